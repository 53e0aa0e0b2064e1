// Path utilities: the separator, bare-drive and length rules as tables, and the two
// routines that ask the file system (existence and folder tests) on a temporary drive.
#include "runtime/klfile/klpath.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/drives.h"
#include "runtime/klcodepage.h"
#include "testing/result_matchers.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::HasCode;
using vell::testing::IsOk;

struct AppendCase {
  const char* path;
  const char* name;
  const char* expected;  // nullptr: refused
};

TEST(KLPathTest, AppendJoinsWithOneSeparator) {
  // A bare drive gets no separator, because "C:\b" names something other than the drive-relative
  // "C:b".
  const AppendCase cases[] = {
      {"C:\\a", "b", "C:\\a\\b"},
      {"C:\\a\\", "\\b", "C:\\a\\b"},
      {"C:\\a\\", "b", "C:\\a\\b"},
      {"C:\\a", "\\b", "C:\\a\\b"},
      {"C:", "b", "C:b"},
      {"", "b", "b"},
      {"C:\\", "b.txt", "C:\\b.txt"},
  };
  for (const AppendCase& c : cases) {
    char path[256];
    std::strcpy(path, c.path);
    // Success is reported by returning the path pointer that was passed in.
    EXPECT_EQ(KLPathAppend(path, c.name), path) << c.path << " + " << c.name;
    EXPECT_STREQ(path, c.expected) << c.path << " + " << c.name;
  }
}

TEST(KLPathTest, AppendRefusesWhatDoesNotFit) {
  char path[256];
  const std::string folder = "C:\\" + std::string(200, 'f');  // 203 characters
  std::strcpy(path, folder.c_str());
  // 203 + separator + 51 = 255 characters: refused, the separator stays.
  EXPECT_EQ(KLPathAppend(path, std::string(51, 'n').c_str()), nullptr);
  // A refused call can still change the path: the next append starts from 204 characters, not 203.
  EXPECT_EQ(std::string(path), folder + "\\");
  // 204 + 50 = 254 characters fit.
  EXPECT_EQ(KLPathAppend(path, std::string(50, 'n').c_str()), path);
  EXPECT_EQ(std::strlen(path), 254u);

  // A full buffer cannot even take the separator; nothing is written past it.
  char full[257];
  std::memset(full, 'x', sizeof full);
  std::strcpy(full, ("C:\\" + std::string(252, 'g')).c_str());
  // 3 + 252 = 255 characters and the terminator fill indexes 0 to 255. Index 256 is a guard byte
  // that an overrun would change.
  full[256] = '#';
  EXPECT_EQ(KLPathAppend(full, "n"), nullptr);
  EXPECT_EQ(full[256], '#');
  EXPECT_EQ(std::strlen(full), 255u);

  // A null path or name leaves the path as it is.
  std::strcpy(path, "C:\\a");
  // The result is the first argument in both calls, so a null path gives null, the same result as
  // a refusal.
  EXPECT_EQ(KLPathAppend(path, nullptr), path);
  EXPECT_EQ(KLPathAppend(nullptr, "b"), nullptr);
  EXPECT_STREQ(path, "C:\\a");
}

TEST(KLPathTest, DriveAndTrailingSeparatorRules) {
  struct Case {
    void (*routine)(char*);
    const char* path;
    const char* expected;
  };
  // "C:" alone means the drive's current folder, so fixing or stripping turns it into the root
  // "C:\", and the root keeps its separator. Cutting "C:b.exe" leaves "C:" without one, and a path
  // with no drive has no root to cut to and stays whole.
  const Case cases[] = {
      {KLPathFixDrive, "C:", "C:\\"},        {KLPathFixDrive, "C:\\x", "C:\\x"},
      {KLPathFixDrive, "ab", "ab"},          {KLPathStripTrailing, "C:\\a\\", "C:\\a"},
      {KLPathStripTrailing, "C:\\", "C:\\"}, {KLPathStripTrailing, "C:", "C:\\"},
      {KLPathCutToFolder, "C:\\a\\b.exe", "C:\\a"},
      {KLPathCutToFolder, "C:b.exe", "C:"},  {KLPathCutToFolder, "b.exe", ""},
      {KLPathDriveRoot, "D:\\x\\y", "D:\\"}, {KLPathDriveRoot, "\\x\\y", "\\x\\y"},
  };
  for (const Case& c : cases) {
    char path[256];
    // The routines edit in place, so each case needs a writable copy.
    std::strcpy(path, c.path);
    c.routine(path);
    EXPECT_STREQ(path, c.expected) << c.path;
  }
}

TEST(KLPathTest, SplitPathGivesFolderAndName) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  // The root keeps its separator, since "C:" would mean another folder; a trailing separator
  // leaves the name empty.
  const Case cases[] = {
      {"C:\\a\\b.txt", "C:\\a", "b.txt"},
      {"C:\\b.txt", "C:\\", "b.txt"},
      {"b.txt", "", "b.txt"},
      {"C:\\a\\b\\", "C:\\a\\b", ""},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that an output the routine did not write would show up.
    char folder[256] = "junk";
    char name[32] = "junk";
    KLSplitPath(c.path, folder, name);
    EXPECT_STREQ(folder, c.folder) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
  }
  // Either output may be missing.
  char name[32];
  KLSplitPath("C:\\a\\b.txt", nullptr, name);
  EXPECT_STREQ(name, "b.txt");
}

TEST(KLPathTest, SplitPathCutsALongNameWithoutShortForm) {
  // There are no 8.3 names here: a last component of 40 characters is cut to 31.
  const std::string long_name(40, 'L');
  char folder[256];
  char name[32];
  KLSplitPath(("C:\\a\\" + long_name).c_str(), folder, name);
  EXPECT_STREQ(folder, "C:\\a");
  EXPECT_EQ(std::string(name), long_name.substr(0, 31));
}

TEST(KLPathTest, CleanFileNameDropsForbiddenCharacters) {
  struct Case {
    const char* name;
    int keep;
    const char* expected;
  };
  // A nonzero keep lets the path characters colon, slash and backslash through; the star, angle
  // brackets, bar and quotes are dropped in both modes.
  const Case cases[] = {
      {"a:b*c", 0, "abc"},
      {"a:b*c", 1, "a:bc"},
      {"a*b?c", 0, "abc"},
      {"<x>|\"y\"/z\\", 0, "xyz"},
      {"<x>|\"y\"/z\\", 1, "xy/z\\"},
  };
  for (const Case& c : cases) {
    char name[256];
    std::strcpy(name, c.name);
    KLCleanFileName(name, c.keep);
    EXPECT_STREQ(name, c.expected) << c.name << " keep " << c.keep;
  }
  // The limit counts what is scanned, dropped characters included.
  char name[256];
  std::strcpy(name, ("**" + std::string(40, 'n')).c_str());
  KLCleanFileName(name, 0);
  // With keep 0 the scan stops after 31 characters: two stars and 29 letters.
  EXPECT_EQ(std::string(name), std::string(29, 'n'));
  std::strcpy(name, std::string(255, 'p').c_str());
  KLCleanFileName(name, 1);
  // With keep 1 that limit of 31 does not apply.
  EXPECT_EQ(std::strlen(name), 255u);
}

TEST(KLPathTest, CleanFileNameKeepsDoubleByteCharactersWhole) {
  // The code page is a shared setting that decides which bytes start a double-byte character, so
  // the old value is put back at the end.
  const uint16_t previous = KLSetCodePage(932);
  // 0x83 0x5C is one Shift-JIS character whose trail byte is a backslash.
  char name[64];
  // The literal is split because b is a hex digit and would otherwise join the \x5C escape.
  std::strcpy(name, "a\x83\x5C" "b");
  KLCleanFileName(name, 0);
  EXPECT_STREQ(name, "a\x83\x5C" "b");
  // 30 single bytes, then a double-byte character that would end at 32: cut before it.
  std::string text = std::string(30, 'q') + "\x83\x41";
  std::strcpy(name, text.c_str());
  KLCleanFileName(name, 0);
  // Cutting at exactly 31 would leave the lead byte 0x83 without its trail byte.
  EXPECT_EQ(std::string(name), std::string(30, 'q'));
  // The separator search steps over the same trail byte.
  std::strcpy(name, "C:\\x\x83\x5Cy");
  // Offset 2 is the separator after the drive; a search byte by byte would stop at offset 5,
  // inside the double-byte character.
  EXPECT_EQ(KLStrRChrMB(name, '\\'), name + 2);
  KLSetCodePage(previous);
}

TEST(KLPathTest, DriveIndexAndPathComponents) {
  EXPECT_EQ(KLDriveIndexOfLetter('A'), 0);
  EXPECT_EQ(KLDriveIndexOfLetter('c'), 2);
  EXPECT_EQ(KLDriveIndexOfLetter('Z'), 25);
  EXPECT_EQ(KLDriveIndexOfLetter('1'), -1);

  char out[256];
  EXPECT_THAT(KLGetPathComponent("C:\\a\\b", 0, out), IsOk());
  EXPECT_STREQ(out, "C:");
  EXPECT_THAT(KLGetPathComponent("C:\\a\\b", 2, out), IsOk());
  EXPECT_STREQ(out, "b");
  // Components count from 0, so "C:\a\b" has 0 to 2 and index 3 is one past the last.
  EXPECT_THAT(KLGetPathComponent("C:\\a\\b", 3, out), HasCode(4107));
  EXPECT_THAT(KLGetPathComponent("C:\\a\\\\b", 2, out), HasCode(4107));  // empty component
  EXPECT_THAT(KLGetPathComponent("C:\\a", -1, out), HasCode(4125));
  EXPECT_THAT(KLGetPathComponent(std::string(256, 'x').c_str(), 0, out), HasCode(4125));
  // After the rejected call the output is empty, not left with an earlier component.
  EXPECT_STREQ(out, "");
}

TEST(KLPathTest, ForkStreamNeedsRoomFor13Characters) {
  // Room for 275 characters and the terminator.
  char path[276];
  std::strcpy(path, "C:\\a\\f");
  EXPECT_THAT(KLAppendForkStream(path, 0), IsOk());
  EXPECT_STREQ(path, "C:\\a\\f");
  EXPECT_THAT(KLAppendForkStream(path, 1), IsOk());
  EXPECT_STREQ(path, "C:\\a\\f:AFP_Resource");

  const std::string fits(262, 'x');  // 262 + 13 = 275
  std::strcpy(path, fits.c_str());
  EXPECT_THAT(KLAppendForkStream(path, 1), IsOk());
  std::strcpy(path, std::string(263, 'x').c_str());
  EXPECT_THAT(KLAppendForkStream(path, 1), HasCode(4105));
  // A refused path keeps its length, with no partial suffix.
  EXPECT_EQ(std::strlen(path), 263u);
}

TEST(KLPathTest, FormatStringCutsToTheDestination) {
  char small[6];
  // KLVFormatString takes a va_list, so this variadic wrapper collects the arguments for it.
  auto format = [&](const char* f, ...) {
    va_list args;
    va_start(args, f);
    const int n = KLVFormatString(small, sizeof small, f, args);
    va_end(args);
    return n;
  };
  // The result is the full length of "abc-12345", 9, although just five characters and the
  // terminator fit.
  EXPECT_EQ(format("%s-%d", "abc", 12345), 9);
  EXPECT_STREQ(small, "abc-1");
  // There is no terminator here: the length byte 3 bounds the read.
  unsigned char pstr[] = {3, 'x', 'y', 'z'};
  EXPECT_EQ(format("%#s", pstr), 3);
  EXPECT_STREQ(small, "xyz");
  // The library buffer holds 2047 characters.
  const std::string big(3000, 'b');
  // Here the count itself is limited: 3000 characters report 2047.
  EXPECT_EQ(format("%s", big.c_str()), 2047);
}

TEST(KLPathTest, ExistenceAndFolderTestsAskTheFileSystem) {
  vell::testing::TempDataFolder data;
  ASSERT_TRUE(data.WriteFile("Docs/Report.TXT", "r"));

  EXPECT_EQ(KLPathExists("C:\\docs\\report.txt", 0), 1);  // without regard to case
  EXPECT_EQ(KLPathExists("C:\\docs", 0), 1);
  EXPECT_EQ(KLPathExists("C:\\docs\\missing", 0), 0);
  EXPECT_EQ(KLPathExists("", 0), 0);

  EXPECT_EQ(KLIsFolderIn("C:\\", "Docs", 0), 1);
  EXPECT_EQ(KLIsFolderIn("C:", "docs", 0), 1);
  EXPECT_EQ(KLIsFolderIn("C:\\docs", "report.txt", 0), 0);  // a file
  EXPECT_EQ(KLIsFolderIn("C:\\docs", nullptr, 0), 1);
  EXPECT_EQ(KLIsFolderPath("C:", 0), 1);  // a drive's root
  EXPECT_EQ(KLIsFolderPath("C:\\", 0), 1);
  EXPECT_EQ(KLIsFolderPath("Q:\\", 0), 0);  // no such drive
  const unsigned char pdocs[] = {7, 'C', ':', '\\', 'd', 'o', 'c', 's'};
  EXPECT_EQ(KLIsFolderPathP(pdocs, 0), 1);
}

}  // namespace
