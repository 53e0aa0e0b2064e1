// The settings code's resource routines: the settings document's resources before the
// program's while it is the current one, the image names a picture choice offers, file
// objects compared, and files placed in the program folder by bare names only.
#include "client/desk/settingsres.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "client/desk/settingsdoc.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klrestypes.h"
#include "testing/temp_folder.h"

namespace {

const KLOSType kText = KLFourCC("TEXT");

class SettingsResTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(data_.Host("Settings").c_str(), 0700), 0);
    CKLFile* f = KLNewFile();
    ASSERT_EQ(SetToProgramFile(f, "Settings", "Home.qv"), 0);
    ASSERT_EQ(WriteSettingsDocument(f, "CONNVIA = \"TCP\"\r"), 0);
    doc_ = new CSettingsRez;
    doc_->AddRef();
    ASSERT_EQ(doc_->OpenDocument(&f), 0);
  }
  void TearDown() override {
    SetSettingsResSource(nullptr);
    CSettingsRez::Release(&doc_);
  }
  void Add(KLOSType type, int32_t id, const std::string& name, const std::string& data) {
    KLHandle h = 0;
    ASSERT_EQ(KLPtrToHand(data.data(), &h, static_cast<uint32_t>(data.size())), 0);
    unsigned char pname[256] = {static_cast<unsigned char>(name.size())};
    name.copy(reinterpret_cast<char*>(pname + 1), name.size());
    ASSERT_EQ(doc_->AddResource(h, type, id, name.empty() ? nullptr : pname), 0);
  }
  static std::string Images(int32_t size, const char* current, int32_t* count) {
    std::string buffer(static_cast<size_t>(size), '\x7f');
    unsigned char pcurrent[256] = {};
    if (current != nullptr) {
      pcurrent[0] = static_cast<unsigned char>(std::strlen(current));
      std::memcpy(pcurrent + 1, current, pcurrent[0]);
    }
    *count = ListImageNames(buffer.data(), size, current != nullptr ? pcurrent : nullptr);
    return buffer.c_str();
  }
  vell::testing::TempDataFolder data_;
  CSettingsRez* doc_ = nullptr;
};

TEST_F(SettingsResTest, TheDocumentsResourcesComeFirstWhileItIsInTheChain) {
  Add(kText, 700, "", "from the document");
  EXPECT_EQ(KLGetResourceSize(kText, 700), -1);
  SetSettingsResSource(doc_);
  EXPECT_EQ(SettingsResSource(), doc_);
  EXPECT_EQ(doc_->refCount(), 2) << "the chain holds a reference";
  EXPECT_EQ(KLGetResourceSize(kText, 700), 17);
  SetSettingsResSource(nullptr);
  EXPECT_EQ(SettingsResSource(), nullptr);
  EXPECT_EQ(doc_->refCount(), 1);
  EXPECT_EQ(KLGetResourceSize(kText, 700), -1);
  // A chain reset from outside lets go of it; setting it again still works.
  SetSettingsResSource(doc_);
  (void)KLSetResSource(kSettingsResSlot, nullptr);
  EXPECT_EQ(SettingsResSource(), nullptr);
}

TEST_F(SettingsResTest, ImageNamesListTheCurrentOneThenNamedPicturesThenTheImagesFolder) {
  Add(KLFourCC("PICT"), 128, "Logo", "p");
  Add(KLFourCC("JPEG"), 129, "Sky", "j");
  Add(KLFourCC("PNGf"), 130, "", "unnamed");
  Add(KLFourCC("GIFf"), 131, "Wave", "g");
  Add(kText, 132, "Notes", "not a picture");
  SetSettingsResSource(doc_);
  ASSERT_EQ(::mkdir(data_.Host("Images").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(data_.Host("Images/old").c_str(), 0700), 0);
  std::ofstream(data_.Host("Images/beach.png")) << "x";

  int32_t count = 0;
  EXPECT_EQ(Images(200, "Sky", &count), "Sky;Logo;Wave;beach.png;");
  EXPECT_EQ(count, 4);
  EXPECT_EQ(Images(200, nullptr, &count), "Logo;Sky;Wave;beach.png;");
  EXPECT_EQ(count, 4);
  // Names that no longer fit end the list; a current name that does not fit is refused.
  EXPECT_EQ(Images(12, "Sky", &count), "Sky;Logo;");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Images(4, "Sky", &count), "");
  EXPECT_EQ(count, -1);
}

TEST_F(SettingsResTest, FilesAreComparedByPathRegardlessOfCase) {
  CKLFile* a = KLNewFile();
  CKLFile* b = KLNewFile();
  ASSERT_EQ(SetToProgramFile(a, "Settings", "Home.qv"), 0);
  ASSERT_EQ(SetToProgramFile(b, "Settings", "HOME.QV"), 0);
  EXPECT_TRUE(SameSettingsFile(a, b));
  ASSERT_EQ(SetToProgramFile(b, nullptr, "Home.qv"), 0);
  EXPECT_FALSE(SameSettingsFile(a, b)) << "the same name in another folder";
  EXPECT_FALSE(SameSettingsFile(a, nullptr));
  a->Delete();
  b->Delete();
}

TEST_F(SettingsResTest, ProgramFilesTakeBareNamesOnly) {
  CKLFile* f = KLNewFile();
  char path[1024] = {};
  EXPECT_NE(SetToProgramFile(f, "Images", "beach.png"), 0) << "no such folder";
  ASSERT_EQ(::mkdir(data_.Host("Images").c_str(), 0700), 0);
  ASSERT_EQ(SetToProgramFile(f, "Images", "beach.png"), 0);
  ASSERT_EQ(f->GetFullPath(path, sizeof path), 0);
  EXPECT_NE(std::string(path).find("Images"), std::string::npos) << path;
  for (const char* bad : {"../x", "a/b", "a\\b", "C:x", "..", ""}) EXPECT_EQ(SetToProgramFile(f, nullptr, bad), 4105) << bad;
  EXPECT_EQ(SetToProgramFile(f, "..", "x"), 4105);
  f->Delete();
}

}  // namespace
