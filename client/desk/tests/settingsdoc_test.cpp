// Settings documents on disk: written, read, rewritten, found by bare name only.
#include "client/desk/settingsdoc.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "client/desk/settingstext.h"
#include "runtime/klmemory.h"
#include "testing/temp_folder.h"

namespace {

class SettingsDocTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(data_.Host("Settings").c_str(), 0700), 0); }

  // A file object for "Settings\<name>"; the caller's.
  static CKLFile* InSettings(const char* name) {
    CKLFile* f = KLNewFile();
    EXPECT_EQ(SetToSettingsFolder(f), 0);
    EXPECT_EQ(f->SetName(name, 0), 0);
    return f;
  }
  static CSettingsRez* Open(const char* name, KLErr* result) {
    CKLFile* f = InSettings(name);
    auto* doc = new CSettingsRez;
    doc->AddRef();
    *result = doc->OpenDocument(&f);
    if (f != nullptr) f->Delete();
    return doc;
  }
  static std::string Text(CSettingsRez* doc) {
    KLHandle h = 0;
    EXPECT_EQ(GetSettingsResource(&h, doc), 0);
    KLUniqueHandle owner(h);
    KLHandleLock lock(h);
    return std::string(lock.chars());
  }

  vell::testing::TempDataFolder data_;
};

TEST_F(SettingsDocTest, WrittenDocumentReadsBackAndIsRewritten) {
  CKLFile* f = InSettings("Home.qv");
  ASSERT_EQ(WriteSettingsDocument(f, "SERVER = \"a\"\r"), 0);
  f->Delete();
  KLErr e = 0;
  CSettingsRez* doc = Open("Home.qv", &e);
  ASSERT_EQ(e, 0);
  EXPECT_TRUE(doc->writable());
  EXPECT_EQ(Text(doc), "SERVER = \"a\"\r");

  KLHandle text = 0;
  ASSERT_EQ(KLPtrToHand("SERVER = \"b\"\r", &text, 14), 0);
  EXPECT_EQ(PutSettingsResource(text, doc), 0);
  KLDispose(&text);
  CSettingsRez::Release(&doc);
  EXPECT_EQ(doc, nullptr);

  doc = Open("Home.qv", &e);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(Text(doc), "SERVER = \"b\"\r");
  CSettingsRez::Release(&doc);
  // The document may hold a saved password: only its owner reads it.
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data_.Host("Settings"))) {
    if (!entry.is_regular_file()) continue;
    ++files;
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
  }
  EXPECT_GE(files, 1);
}

TEST_F(SettingsDocTest, MissingResourceAndMissingDocument) {
  KLHandle h = 0;
  EXPECT_EQ(GetSettingsResource(&h, nullptr), 4043);
  EXPECT_EQ(PutSettingsResource(h, nullptr), 4043);
  CKLFile* f = InSettings("Empty.qv");
  {
    CRezFmt rez;
    f->SetFork(kKLResourceFork);
    ASSERT_EQ(rez.Create(&f, kSettingsFileType, kSettingsCreator), 0);
  }
  if (f) f->Delete();
  KLErr e = 0;
  CSettingsRez* doc = Open("Empty.qv", &e);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(Text(doc), "");  // one zero byte
  CSettingsRez::Release(&doc);
}

TEST_F(SettingsDocTest, SharedResourcePartLivesUntilTheLastRelease) {
  CKLFile* f = InSettings("S.qv");
  ASSERT_EQ(WriteSettingsDocument(f, "CONNVIA = \"TCP-IP.QVP\"\r"), 0);
  f->Delete();
  static int deleted = 0;
  deleted = 0;
  CSettingsRez::SetDeletedHook([](CSettingsRez*) { ++deleted; });
  KLErr e = 0;
  CSettingsRez* first = Open("S.qv", &e);
  ASSERT_EQ(e, 0);
  CSettingsRez* second = first;
  second->AddRef();
  CSettingsRez::Release(&first);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(Text(second), "CONNVIA = \"TCP-IP.QVP\"\r");
  CSettingsRez::Release(&second);
  EXPECT_EQ(deleted, 1);
  CSettingsRez::SetDeletedHook(nullptr);
}

TEST_F(SettingsDocTest, FindSettingsFileTakesBareNamesOnly) {
  ASSERT_TRUE(data_.WriteFile("Settings/Home.qv", ""));
  ASSERT_TRUE(data_.WriteFile("secret.qv", ""));
  CKLFile* f = KLNewFile();
  KLStr255 name;
  KLPStrSet(name, "Home.qv");
  EXPECT_EQ(FindSettingsFile(f, name), 0);
  for (const char* bad : {"..\\secret.qv", "../secret.qv", "C:\\secret.qv", "C:secret.qv", "/tmp/x.qv", "Nope.qv"}) {
    KLPStrSet(name, bad);
    EXPECT_EQ(FindSettingsFile(f, name), 4105) << bad;
  }
  f->Delete();
}

}  // namespace
