#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/host.h"
#include "platform/win32/errors.h"
#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "testing/temp_folder.h"

namespace {

using vell::platform::DriveConfig;
using vell::platform::HostLocation;
using vell::platform::ScopedDrive;
using vell::platform::StreamKind;
using vell::platform::WindowsPath;
using vell::testing::TempDataFolder;

struct ParseCase {
  const char* input;
  bool wildcards;
  DWORD error;
  const char* canonical;  // FormatWindowsPath of the result when error is 0
};

TEST(WindowsPaths, ParseAndNormalise) {
  const std::string long_name(256, 'x');
  const std::string long_path = "C:\\" + long_name;
  const ParseCase cases[] = {
      {"C:\\a\\b", false, 0, "C:\\a\\b"},
      {"c:/a/./b/", false, 0, "C:\\a\\b"},
      {"a\\b", false, 0, "C:\\a\\b"},                  // relative: from the root of C:
      {"\\a\\..\\..\\..\\b", false, 0, "C:\\b"},        // ".." stops at the root
      {"D:x", false, 0, "D:\\x"},
      {"C:\\a\\b. .", false, 0, "C:\\a\\b"},           // trailing dots and spaces dropped
      {"C:", false, 0, "C:\\"},
      {"C:\\a\\f.txt:afp_resource", false, 0, "C:\\a\\f.txt:AFP_Resource"},
      {"C:\\f:AFP_AfpInfo:$DATA", false, 0, "C:\\f:AFP_AfpInfo"},
      {"C:\\a\\*.*", true, 0, "C:\\a\\*.*"},
      {"C:\\a\\*.", true, 0, "C:\\a\\*."},             // a pattern keeps its dot
      {"", false, ERROR_PATH_NOT_FOUND, nullptr},
      {"\\\\server\\share\\f", false, ERROR_BAD_NETPATH, nullptr},
      {"C:\\a:b\\c", false, ERROR_INVALID_NAME, nullptr},
      {"C:\\f:Zone.Identifier", false, ERROR_INVALID_NAME, nullptr},
      {"C:\\:AFP_Resource", false, ERROR_INVALID_NAME, nullptr},
      {"C:\\..:AFP_Resource", false, ERROR_INVALID_NAME, nullptr},
      {"C:\\a\\*.*", false, ERROR_INVALID_NAME, nullptr},
      {"C:\\*\\b", true, ERROR_INVALID_NAME, nullptr},  // wildcards only in the last part
      {"C:\\a|b", false, ERROR_INVALID_NAME, nullptr},
      {"C:\\a\tb", false, ERROR_INVALID_NAME, nullptr},
      {long_path.c_str(), false, ERROR_FILENAME_EXCED_RANGE, nullptr},
  };
  for (const auto& c : cases) {
    WindowsPath wp;
    EXPECT_EQ(vell::platform::ParseWindowsPath(c.input, &wp, c.wildcards), c.error) << c.input;
    if (c.error == 0 && c.canonical) {
      EXPECT_EQ(vell::platform::FormatWindowsPath(wp), c.canonical) << c.input;
    }
  }
}

TEST(WindowsPaths, ResolveMatchesCaseInsensitivelyAndKeepsTheStoredCase) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("Post/Users.DAT", "x"));
  HostLocation loc;
  ASSERT_EQ(vell::platform::ResolveWindowsPath("c:\\POST\\users.dat", &loc), 0u);
  EXPECT_TRUE(loc.exists);
  EXPECT_FALSE(loc.is_folder);
  EXPECT_EQ(loc.path, dir.Host("Post/Users.DAT"));
  EXPECT_EQ(loc.name, "Users.DAT");

  // A missing last component keeps the case it was given; a missing folder on the way
  // and a file used as a folder are "path not found".
  ASSERT_EQ(vell::platform::ResolveWindowsPath("C:\\post\\New.Txt", &loc), 0u);
  EXPECT_FALSE(loc.exists);
  EXPECT_EQ(loc.path, dir.Host("Post/New.Txt"));
  EXPECT_EQ(vell::platform::ResolveWindowsPath("C:\\nowhere\\x", &loc), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(vell::platform::ResolveWindowsPath("C:\\Post\\Users.dat\\x", &loc),
            static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(vell::platform::ResolveWindowsPath("Q:\\x", &loc), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // Streams are side files beside the file, named with its stored case.
  ASSERT_EQ(vell::platform::ResolveWindowsPath("C:\\POST\\USERS.DAT:AFP_Resource", &loc), 0u);
  EXPECT_EQ(loc.stream, StreamKind::kResource);
  EXPECT_EQ(loc.stream_path, dir.Host("Post/Users.DAT:AFP_Resource"));
  EXPECT_FALSE(loc.stream_exists);
  EXPECT_EQ(vell::platform::HostPathFromWindows("C:\\post\\users.dat:AFP_AfpInfo"),
            dir.Host("Post/Users.DAT:AFP_AfpInfo"));
}

// A resolved item's folder is kept, so the next item there costs one stat of the folder: a
// folder changed under the same path since (renamed away, replaced by another, replaced by a
// link out of the root) is walked afresh.
TEST(WindowsPaths, AKeptFolderThatChangedIsWalkedAgain) {
  TempDataFolder dir;
  TempDataFolder outside;
  vell::platform::SetDataFolder(dir.path());
  ASSERT_TRUE(dir.WriteFile("U/Box/a.txt", "a"));
  ASSERT_TRUE(outside.WriteFile("a.txt", "s"));
  HostLocation loc;
  ASSERT_EQ(vell::platform::ResolveWindowsPath("C:\\u\\box\\a.txt", &loc), 0u);
  EXPECT_TRUE(loc.exists);
  ASSERT_EQ(vell::platform::ResolveWindowsPath("C:\\u\\box\\a.txt", &loc), 0u);  // through the kept folder
  EXPECT_EQ(loc.path, dir.Host("U/Box/a.txt"));

  ASSERT_EQ(::rename(dir.Host("U/Box").c_str(), dir.Host("U/Old").c_str()), 0);
  ASSERT_EQ(vell::platform::ResolveWindowsPath("C:\\u\\box\\a.txt", &loc), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  ASSERT_TRUE(dir.WriteFile("U/BOX/b.txt", "b"));  // another folder, in another case
  ASSERT_EQ(vell::platform::ResolveWindowsPath("C:\\u\\box\\b.txt", &loc), 0u);
  EXPECT_TRUE(loc.exists);
  EXPECT_EQ(loc.path, dir.Host("U/BOX/b.txt"));
  ASSERT_EQ(vell::platform::ResolveWindowsPath("C:\\u\\box\\a.txt", &loc), 0u);
  EXPECT_FALSE(loc.exists);

  // The kept folder swapped for a link out of the root: refused, as it is on a first walk.
  ASSERT_EQ(::rename(dir.Host("U/BOX").c_str(), dir.Host("U/Gone").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.Host("U/BOX").c_str()), 0);
  EXPECT_EQ(vell::platform::ResolveWindowsPath("C:\\u\\box\\a.txt", &loc), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(WindowsPaths, NeverLeaveTheRoot) {
  TempDataFolder dir;
  TempDataFolder outside;  // another folder, not under C:
  ASSERT_TRUE(outside.WriteFile("secret.txt", "s"));
  vell::platform::SetDataFolder(dir.path());
  ASSERT_TRUE(dir.WriteFile("inner/a.txt", "a"));

  // ".." cannot climb above the drive's root.
  EXPECT_EQ(vell::platform::HostPathFromWindows("C:\\..\\..\\..\\inner\\a.txt"), dir.Host("inner/a.txt"));

  // A link that leads outside the root is refused; one that stays inside is followed.
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.Host("escape").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Host("inner").c_str(), dir.Host("alias").c_str()), 0);
  HostLocation loc;
  EXPECT_EQ(vell::platform::ResolveWindowsPath("C:\\escape\\secret.txt", &loc), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(vell::platform::ResolveWindowsPath("C:\\escape\\new.txt", &loc), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(vell::platform::HostPathFromWindows("C:\\escape\\secret.txt"), "");
  ASSERT_EQ(vell::platform::ResolveWindowsPath("C:\\alias\\a.txt", &loc), 0u);
  EXPECT_TRUE(loc.exists);
  // Listings show only what can be reached.
  std::vector<std::string> names;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA("C:\\*", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do names.emplace_back(d.cFileName);
  while (FindNextFileA(h, &d));
  FindClose(h);
  EXPECT_EQ(names, (std::vector<std::string>{"alias", "inner"}));

  // Only plain files open: a FIFO placed under the root is refused, not waited on.
  ASSERT_EQ(::mkfifo(dir.Host("pipe").c_str(), 0600), 0);
  EXPECT_EQ(CreateFileA("C:\\pipe", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(WindowsPaths, NamesFromOutsideStayUnderTheirFolder) {
  std::string out;
  EXPECT_EQ(vell::platform::JoinOutsideName("C:\\post", "sub\\mail.txt", &out), 0u);
  EXPECT_EQ(out, "C:\\post\\sub\\mail.txt");
  EXPECT_EQ(vell::platform::JoinOutsideName("C:\\post\\", "a.txt", &out), 0u);
  EXPECT_EQ(out, "C:\\post\\a.txt");
  for (const char* bad : {"..\\x", "a\\..\\..\\x", "\\x", "/x", "C:x", "D:\\x", "\\\\srv\\s", "x:AFP_Resource",
                          "..", ". .", "a/.../b"}) {
    EXPECT_EQ(vell::platform::JoinOutsideName("C:\\post", bad, &out), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << bad;
    EXPECT_EQ(out, "") << bad;
  }
  EXPECT_EQ(vell::platform::JoinOutsideName("C:\\post", "a*b", &out), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(vell::platform::JoinOutsideName("C:\\post", "", &out), static_cast<DWORD>(ERROR_INVALID_NAME));

  EXPECT_TRUE(vell::platform::IsPlainFileName("Report 1.txt"));
  const std::string too_long(256, 'x');
  for (const char* bad : {"", ".", "..", "a\\b", "a/b", "a:b", "a?", "a.", too_long.c_str()}) {
    EXPECT_FALSE(vell::platform::IsPlainFileName(bad)) << bad;
  }
}

TEST(WindowsPaths, DriveMapAndFullPaths) {
  TempDataFolder dir;
  TempDataFolder other;
  DriveConfig d;
  d.host_root = other.path() + "/";
  ScopedDrive drive('d', d);
  vell::platform::SetDataFolder(dir.path());
  EXPECT_EQ(vell::platform::DriveHostRoot('D'), other.path());
  EXPECT_EQ(vell::platform::HostPathFromWindows("d:\\x\\..\\Y"), other.path() + "/Y");
  EXPECT_EQ(vell::platform::HostPathFromWindows("\\x"), dir.path() + "/x");
  EXPECT_EQ(vell::platform::WindowsPathFromHost(other.path() + "/x/y"), "D:\\x\\y");
  EXPECT_EQ(vell::platform::WindowsPathFromHost(dir.path()), "C:\\");
  EXPECT_EQ(vell::platform::WindowsPathFromHost("/nowhere/at/all"), "");
  {
    // A drive on the host's root: paths keep their first separator, a folder inside the data
    // folder keeps C:, and names resolve without a doubled slash.
    DriveConfig root;
    root.host_root = "/";
    ScopedDrive z('z', root);
    EXPECT_EQ(vell::platform::WindowsPathFromHost("/nowhere/at/all"), "Z:\\nowhere\\at\\all");
    EXPECT_EQ(vell::platform::WindowsPathFromHost("/"), "Z:\\");
    EXPECT_EQ(vell::platform::WindowsPathFromHost(dir.path() + "/x"), "C:\\x");
    EXPECT_EQ(vell::platform::HostPathFromWindows(vell::platform::WindowsPathFromHost(other.path())), other.path());
  }
  EXPECT_EQ(vell::platform::FullWindowsPath("a\\..\\b/c"), "C:\\b\\c");
  char full[MAX_PATH];
  char* file_part = nullptr;
  EXPECT_EQ(GetFullPathNameA("x/../Docs\\Letter.txt", sizeof full, full, &file_part), 18u);
  EXPECT_STREQ(full, "C:\\Docs\\Letter.txt");
  EXPECT_STREQ(file_part, "Letter.txt");
  EXPECT_EQ(GetFullPathNameA("d:\\Docs\\", sizeof full, full, &file_part), 8u);
  EXPECT_STREQ(full, "D:\\Docs\\");
  EXPECT_EQ(file_part, nullptr);
  EXPECT_EQ(GetFullPathNameA("C:\\Docs\\Letter.txt", 5, full, nullptr), 19u);  // the size needed
}

}  // namespace
