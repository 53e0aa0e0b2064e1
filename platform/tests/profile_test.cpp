#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/win32/kernel.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::TempDataFolder;

TEST(PrivateProfile, ReadsKeysCaseInsensitivelyWithDefaults) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("prog.ini", "; comment\r\n[ZUDarid]\r\n  Debug = 3 \r\nName=\"quoted text\"\r\n"
                                         "[Other]\r\nDEBUG=9\r\nNeg=-5\r\n"));
  EXPECT_EQ(GetPrivateProfileIntA("zudarid", "DEBUG", 0, "prog.ini"), 3u);
  EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("Other", "neg", 0, "prog.ini")), -5);
  EXPECT_EQ(GetPrivateProfileIntA("ZUDarid", "Missing", 42, "prog.ini"), 42u);
  EXPECT_EQ(GetPrivateProfileIntA("ZUDarid", "Debug", 7, "absent.ini"), 7u);
  char buf[16];
  EXPECT_EQ(GetPrivateProfileStringA("ZUDarid", "name", "", buf, sizeof buf, "prog.ini"), 11u);
  EXPECT_STREQ(buf, "quoted text");
  // Cut to fit: size - 1 characters.
  char small[5];
  EXPECT_EQ(GetPrivateProfileStringA("ZUDarid", "name", "", small, sizeof small, "prog.ini"), 4u);
  EXPECT_STREQ(small, "quot");
  EXPECT_EQ(GetPrivateProfileStringA("ZUDarid", "none", "dflt", buf, sizeof buf, "prog.ini"), 4u);
  EXPECT_STREQ(buf, "dflt");
}

TEST(PrivateProfile, ListsSectionsAndKeys) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("p.ini", "[A]\nx=1\ny=2\n[B]\n"));
  char buf[32];
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "p.ini");
  EXPECT_EQ(std::string(buf, n), std::string("A\0B\0", 4));
  n = GetPrivateProfileStringA("a", nullptr, "", buf, sizeof buf, "p.ini");
  EXPECT_EQ(std::string(buf, n), std::string("x\0y\0", 4));
}

// A zero byte inside the file ends the name or value it is in: the count matches the C string.
TEST(PrivateProfile, AZeroByteEndsTheValueAndTheName) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("z.ini", std::string("[S\0x]\nk=ab\0cd\nj\0q=1\n", 20)));
  char buf[16];
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buf, sizeof buf, "z.ini"), 2u);
  EXPECT_STREQ(buf, "ab");
  DWORD n = GetPrivateProfileStringA("S", nullptr, "", buf, sizeof buf, "z.ini");
  EXPECT_EQ(std::string(buf, n), std::string("k\0j\0", 4));
  n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "z.ini");
  EXPECT_EQ(std::string(buf, n), std::string("S\0", 2));
}

TEST(PrivateProfile, WritesReplacesAndDeletes) {
  TempDataFolder dir;
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "v1", "w.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "j", "2", "w.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("s", "K", "v2", "w.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("T", "a", "b", "w.ini"));
  EXPECT_EQ(dir.ReadFile("w.ini"), "[S]\r\nk=v2\r\nj=2\r\n[T]\r\na=b\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", nullptr, "w.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("T", nullptr, nullptr, "w.ini"));
  EXPECT_EQ(dir.ReadFile("w.ini"), "[S]\r\nj=2\r\n");
}

// A write goes through a new temporary file of its own: a link planted where a temporary
// file might be is never followed, the file keeps its permissions and nothing is left over.
TEST(PrivateProfile, AWriteFollowsNoPlantedLinkAndLeavesNoTemporaryFile) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("victim.txt", "keep me"));
  ASSERT_TRUE(dir.WriteFile("w.ini", "[S]\r\nk=1\r\n"));
  ASSERT_EQ(::chmod(dir.Host("w.ini").c_str(), 0640), 0);
  for (const char* planted : {"w.ini.tmp~", "w.ini.tmp", "w.ini~"})
    ASSERT_EQ(::symlink(dir.Host("victim.txt").c_str(), dir.Host(planted).c_str()), 0) << planted;
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "2", "w.ini"));
  EXPECT_EQ(dir.ReadFile("w.ini"), "[S]\r\nk=2\r\n");
  EXPECT_EQ(dir.ReadFile("victim.txt"), "keep me");
  struct stat st{};
  ASSERT_EQ(::stat(dir.Host("w.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
  EXPECT_EQ(entries, 5);  // w.ini, the victim and the three links
}

// Files are kept parsed while unchanged; every change shows at the next read: an edit in
// place that keeps the size (seen by its times), a new file put in its place, a write through
// the calls, and the file's removal.
TEST(PrivateProfile, AKeptFileShowsEveryChange) {
  TempDataFolder dir;
  const std::string host = dir.Host("c.ini");
  // Times well in the past: a file changed just now is never kept.
  const auto age = [&host](time_t secondsAgo) {
    timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - secondsAgo;
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
  };
  ASSERT_TRUE(dir.WriteFile("c.ini", "[S]\r\nk=1\r\n"));
  age(100);
  EXPECT_EQ(GetPrivateProfileIntA("S", "k", 0, "c.ini"), 1u);
  EXPECT_EQ(GetPrivateProfileIntA("S", "k", 0, "c.ini"), 1u);
  ASSERT_TRUE(dir.WriteFile("c.ini", "[S]\r\nk=2\r\n"));  // same size
  age(50);
  EXPECT_EQ(GetPrivateProfileIntA("S", "k", 0, "c.ini"), 2u);
  ASSERT_TRUE(dir.WriteFile("n.ini", "[S]\r\nk=3\r\n"));
  ASSERT_EQ(::rename(dir.Host("n.ini").c_str(), host.c_str()), 0);
  EXPECT_EQ(GetPrivateProfileIntA("S", "k", 0, "c.ini"), 3u);
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "4", "c.ini"));
  EXPECT_EQ(GetPrivateProfileIntA("S", "k", 0, "c.ini"), 4u);
  ASSERT_EQ(::unlink(host.c_str()), 0);
  EXPECT_EQ(GetPrivateProfileIntA("S", "k", 9, "c.ini"), 9u);
}

TEST(MulDiv, RoundsAndRefusesZero) {
  EXPECT_EQ(MulDiv(10, 3, 4), 8);   // 7.5 rounds away from zero
  EXPECT_EQ(MulDiv(-10, 3, 4), -8);
  EXPECT_EQ(MulDiv(1 << 30, 8, 4), -1);  // does not fit
  EXPECT_EQ(MulDiv(5, 5, 0), -1);
}

}  // namespace
