// Resource forks and Finder information: written beside a file, read back through the
// information query, carried along when the file moves or is renamed, and gone with it;
// file times set through SetInfo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/file.h"
#include "runtime/kldate.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klrestypes.h"
#include "runtime/tests/klfile_fixture.h"
#include "testing/result_matchers.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::DiskFileAt;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::KLFilePtr;

// Finder information as a stream holds it: 16 bytes, then type and creator.
std::string FinderInfo(const char* type, const char* creator) {
  return std::string(16, '\0') + type + creator + std::string(8, '\0');
}

class KLForkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(data_.WriteFile("docs/keep", "")); }

  // Writes a file's parts through the file layer: the resource fork (Create with fork 1
  // makes the file too), the data fork, and the Finder information stream beside them.
  void MakeMacFile(const char* folder, const char* name, const std::string& data, const std::string& resource,
                   const std::string& finder) {
    auto f = DiskFileAt(folder, name);
    f->SetFork(kKLResourceFork);
    ASSERT_THAT(f->Create(), IsOk());
    ASSERT_THAT(f->Open(kKLWrite, kKLShareNone), IsOk());
    ASSERT_THAT(f->Write(resource.data(), static_cast<int32_t>(resource.size())), IsOk());
    ASSERT_THAT(f->Close(0), IsOk());
    f->SetFork(kKLDataFork);
    ASSERT_THAT(f->Open(kKLWrite, kKLShareNone), IsOk());
    ASSERT_THAT(f->Write(data.data(), static_cast<int32_t>(data.size())), IsOk());
    ASSERT_THAT(f->Close(0), IsOk());
    if (!finder.empty()) {
      const std::string stream = std::string(folder) + "\\" + name + ":AFP_AfpInfo";
      HANDLE h = CreateFileA(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(h, finder.data(), static_cast<DWORD>(finder.size()), &written, nullptr));
      CloseHandle(h);
    }
  }

  // GetInfo with the Macintosh information of the file at folder\name.
  static KLFileInfo InfoOf(const char* folder, const char* name, KLErr* result = nullptr) {
    auto f = DiskFileAt(folder, name);
    KLFileInfo info;
    const KLErr e = f->GetInfo(&info, 2);
    if (result) *result = e;
    return info;
  }

  // The resource fork's bytes through the file layer; empty when it cannot be opened.
  static std::string ResourceOf(const char* folder, const char* name) {
    auto f = DiskFileAt(folder, name);
    f->SetFork(kKLResourceFork);
    if (!f->Open(kKLRead, kKLShareAll).ok()) return "";
    char buffer[256];
    int32_t n = sizeof buffer;
    (void)f->Read(buffer, &n);
    return std::string(buffer, n);
  }

  vell::testing::TempDataFolder data_;
};

TEST_F(KLForkTest, InfoWithoutMacInformationLeavesTheCodesZero) {
  ASSERT_TRUE(data_.WriteFile("docs/plain.txt", "12345"));
  auto f = DiskFileAt("C:\\docs", "PLAIN.TXT");
  KLFileInfo info;
  std::memset(&info, 0x5A, sizeof info);
  ASSERT_THAT(f->GetInfo(&info, 0), IsOk());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.name + 1), info.name[0]), "plain.txt");  // stored case
  EXPECT_EQ(info.dataSize, 5u);
  EXPECT_EQ(info.resourceSize, 0u);
  EXPECT_EQ(info.type, 0u);
  EXPECT_EQ(info.creator, 0u);
  EXPECT_EQ(info.finderFlags, 0);
  EXPECT_NE(info.modificationTime, 0u);
  EXPECT_EQ(f->GetModificationDate(), info.modificationTime);
  EXPECT_EQ(f->IsOpen(), 0);

  // The same query with Macintosh information, for a file without streams: all zero.
  KLErr e;
  info = InfoOf("C:\\docs", "plain.txt", &e);
  EXPECT_THAT(e, IsOk());
  EXPECT_EQ(info.type, 0u);
  EXPECT_EQ(info.resourceSize, 0u);

  EXPECT_THAT(f->GetInfo(nullptr, 0), HasCode(4125));
  auto missing = DiskFileAt("C:\\docs", "missing");
  EXPECT_THAT(missing->GetInfo(&info, 0), HasCode(4105));
  EXPECT_EQ(missing->GetModificationDate(), 0u);
}

TEST_F(KLForkTest, ForkAndFinderInformationAreReadBack) {
  MakeMacFile("C:\\docs", "mac", "data", "resource bytes", FinderInfo("TEXT", "ttxt"));
  KLErr e;
  const KLFileInfo info = InfoOf("C:\\docs", "mac", &e);
  ASSERT_THAT(e, IsOk());
  EXPECT_EQ(info.type, KLFourCC("TEXT"));
  EXPECT_EQ(info.creator, KLFourCC("ttxt"));
  EXPECT_EQ(info.resourceSize, 14u);
  EXPECT_EQ(info.dataSize, 4u);
  EXPECT_EQ(ResourceOf("C:\\docs", "mac"), "resource bytes");
  EXPECT_EQ(data_.ReadFile("docs/mac"), "data");

  // The query itself, as the listing and the request routine use it.
  uint32_t size = 99;
  KLOSType type = 0, creator = 0;
  EXPECT_THAT(KLGetAFPInfo("C:\\docs\\mac", &size, &type, &creator), IsOk());
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(type, KLFourCC("TEXT"));
}

TEST_F(KLForkTest, MissingOrShortFinderInformationCountsAsAbsent) {
  // A resource fork without Finder information reports no fork size either.
  MakeMacFile("C:\\docs", "nofinder", "d", "rrr", "");
  KLErr e;
  KLFileInfo info = InfoOf("C:\\docs", "nofinder", &e);
  EXPECT_THAT(e, IsOk());
  EXPECT_EQ(info.resourceSize, 0u);
  EXPECT_EQ(info.type, 0u);

  // Finder information too short to hold both codes is no information.
  MakeMacFile("C:\\docs", "short", "d", "rrr", std::string(16, '\0') + "TEXTtt");
  info = InfoOf("C:\\docs", "short", &e);
  EXPECT_THAT(e, IsOk());
  EXPECT_EQ(info.type, 0u);
  EXPECT_EQ(info.creator, 0u);
}

TEST_F(KLForkTest, StreamsFollowTheirFileAndGoWithIt) {
  ASSERT_TRUE(data_.WriteFile("other/keep", ""));
  MakeMacFile("C:\\docs", "mac", "data", "fork", FinderInfo("APPL", "QVic"));

  // Moved into another folder: the object follows and the streams come along.
  auto f = DiskFileAt("C:\\docs", "mac");
  auto to = DiskFileAt("C:\\other", "");
  ASSERT_THAT(f->Move(to.get(), nullptr), IsOk());
  char path[256];
  ASSERT_THAT(f->GetFullPath(path, sizeof path), IsOk());
  EXPECT_STREQ(path, "C:\\other\\mac");
  KLErr e;
  KLFileInfo info = InfoOf("C:\\other", "mac", &e);
  EXPECT_EQ(info.type, KLFourCC("APPL"));
  EXPECT_EQ(info.resourceSize, 4u);
  EXPECT_FALSE(data_.Exists("docs/mac"));
  EXPECT_FALSE(data_.Exists("docs/mac:AFP_Resource"));
  EXPECT_FALSE(data_.Exists("docs/mac:AFP_AfpInfo"));

  // Renamed: the same.
  unsigned char new_name[] = "\x07renamed";
  ASSERT_THAT(f->Rename(new_name), IsOk());
  info = InfoOf("C:\\other", "renamed", &e);
  EXPECT_EQ(info.creator, KLFourCC("QVic"));
  EXPECT_EQ(ResourceOf("C:\\other", "renamed"), "fork");

  // Deleted: the streams go too, and a new file of the name starts without them.
  ASSERT_THAT(f->DeleteFile(), IsOk());
  EXPECT_EQ(f->Exists(), 0);
  EXPECT_FALSE(data_.Exists("other/renamed:AFP_Resource"));
  EXPECT_FALSE(data_.Exists("other/renamed:AFP_AfpInfo"));
  ASSERT_THAT(f->Create(), IsOk());
  info = InfoOf("C:\\other", "renamed", &e);
  EXPECT_THAT(e, IsOk());
  EXPECT_EQ(info.type, 0u);
  EXPECT_EQ(ResourceOf("C:\\other", "renamed"), "");
}

TEST_F(KLForkTest, ResourceForkIsCreatedOnlyWithItsFile) {
  ASSERT_TRUE(data_.WriteFile("docs/data-only", "x"));
  auto f = DiskFileAt("C:\\docs", "data-only");
  f->SetFork(kKLResourceFork);
  EXPECT_THAT(f->Create(), HasCode(4106));
  EXPECT_THAT(f->Open(kKLRead, kKLShareAll), HasCode(4105));  // no fork to open
}

TEST_F(KLForkTest, SetInfoAppliesTheTwoTimesOnly) {
  ASSERT_TRUE(data_.WriteFile("docs/t.txt", "abc"));
  KLDateTimeRec made = {2001, 2, 3, 4, 5, 6, 0};
  KLDateTimeRec changed = {2010, 11, 12, 13, 14, 15, 0};
  KLFileInfo info{};
  ASSERT_EQ(KLDateToSeconds(&made, &info.creationTime), 1);
  ASSERT_EQ(KLDateToSeconds(&changed, &info.modificationTime), 1);
  info.type = KLFourCC("TEXT");

  auto f = DiskFileAt("C:\\docs", "t.txt");
  ASSERT_THAT(f->SetInfo(&info), IsOk());
  EXPECT_EQ(f->IsOpen(), 0);
  KLFileInfo back;
  ASSERT_THAT(f->GetInfo(&back, 1), IsOk());
  EXPECT_EQ(back.creationTime, info.creationTime);
  EXPECT_EQ(back.modificationTime, info.modificationTime);
  EXPECT_EQ(back.type, 0u);  // type and creator are not written
  EXPECT_EQ(f->GetModificationDate(), info.modificationTime);

  // On a file open for writing it works through the open handle and leaves it open.
  ASSERT_THAT(f->Open(kKLReadWrite, kKLShareAll), IsOk());
  info.modificationTime += 60;
  EXPECT_THAT(f->SetInfo(&info), IsOk());
  EXPECT_EQ(f->IsOpen(), 1);
  ASSERT_THAT(f->Close(0), IsOk());
  EXPECT_EQ(f->GetModificationDate(), info.modificationTime);

  EXPECT_THAT(f->SetInfo(nullptr), HasCode(4125));
  auto missing = DiskFileAt("C:\\docs", "missing");
  EXPECT_THAT(missing->SetInfo(&info), HasCode(4105));
}

}  // namespace
