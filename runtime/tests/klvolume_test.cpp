// Volumes and drives, the directory search and the error map.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/host.h"
#include "platform/launch.h"
#include "platform/threads.h"
#include "runtime/klexcept.h"
#include "runtime/kliorequest.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klprintf.h"
#include "runtime/tests/klexcept_fixture.h"
#include "testing/console_capture.h"
#include "testing/result_matchers.h"
#include "testing/temp_folder.h"

namespace {

using ::testing::ElementsAre;
using vell::platform::DriveConfig;
using vell::platform::DriveType;
using vell::platform::ScopedDrive;
using vell::testing::ConsoleCapture;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::ProgramWithIni;
using vell::testing::TempDataFolder;

// Collects the lines of KLLogf.
std::vector<std::string> gLogLines;
// Expands the format and its arguments into finished text, so tests can compare whole lines. The
// two numbers passed with a message are ignored.
void CollectLog(int32_t, int32_t, const char* format, va_list args) {
  char line[512];
  KLvsnprintf(line, sizeof line, format, args);
  gLogLines.emplace_back(line);
}

// Collects log lines while it lives. The lines sit in a global that the constructor empties, so a
// second object would wipe those of the first, and the destructor removes the hook for the whole
// process.
class LogLines {
 public:
  LogLines() {
    gLogLines.clear();
    KLSetLogHook(&CollectLog);
  }
  ~LogLines() { KLSetLogHook(nullptr); }
  const std::vector<std::string>& lines() const { return gLogLines; }
};

// Reads a string stored as a length byte followed by that many characters, with no need for a NUL.
std::string PString(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

TEST(FileErrors, TheMapOfSystemErrors) {
  LogLines log;
  struct Row {
    int32_t code;
    std::vector<uint32_t> errors;
  };
  // One row per file code, listing the system errors that must map to it. The log must stay empty
  // for the whole table, so a known error is converted silently.
  const Row rows[] = {
      {0, {0}},
      {4101, {20, 21, 22, 23, 24, 26, 27, 30, 31, 107}},
      {4102, {28, 29}},
      {4130, {39, 112}},
      {4103, {111, 122, 154, 206, 275}},
      {4105, {2, 3, 51, 55, 67, 123, 125, 126, 127, 128, 136, 137, 161, 187, 203}},
      {4106, {52, 80, 85, 183}},
      {4107, {18, 38, 259}},
      {4108, {8, 14, 1455}},
      {4110, {50, 119, 120}},
      {4111, {110}},
      {4112, {82}},
      {4116, {17}},
      {4117, {5,   12,  16,  32,  33,  65,  86,  101, 102, 104, 108, 121, 133, 134, 135, 138,  139,  140,  141, 142,
              143, 144, 145, 146, 148, 149, 150, 162, 167, 170, 207, 210, 212, 998, 1326, 1327, 1328, 1329, 1330, 1331,
              1380, 1385}},
      {4119, {15, 1005, 1231, 1785}},
      {4121, {4, 36, 84, 89, 100, 103, 106, 113, 147, 152, 155, 164, 214, 277, 298, 1450, 1451, 1452, 1453, 1454,
              1816}},
      {4123, {19}},
      {4125, {1,   6,   7,   9,   10,  13,  87,  114, 117, 118, 124, 130, 151, 153, 157, 158, 159, 160, 173, 174,
              180, 186, 208, 209, 215, 254, 255, 266, 267}},
      {4126, {53, 54, 56, 57, 58, 59, 60, 61, 62, 63, 64, 66, 68, 69, 70, 71, 72, 88}},
      {4127, {11, 129, 182, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202}},
      {4128, {25, 131, 132}},
  };
  for (const Row& row : rows) {
    for (uint32_t e : row.errors) EXPECT_THAT(KLMapFileError(e), HasCode(row.code)) << "system error " << e;
  }
  EXPECT_TRUE(log.lines().empty());

  // 65541 is 0x10005; its low half is 5, which the table maps to 4117.
  EXPECT_THAT(KLMapFileError(65536 + 5), HasCode(4117));  // the low 16 bits decide
  EXPECT_THAT(KLMapFileError(4105), HasCode(4105));       // already a file code
  EXPECT_THAT(KLMapFileError(4128), HasCode(4128));
  EXPECT_TRUE(log.lines().empty());

  // Gives the same code as the network-like row of 4126 but also logs a message, which is why it
  // is not in the table.
  EXPECT_THAT(KLMapFileError(1392), HasCode(4126));
  EXPECT_THAT(log.lines(), ElementsAre("*** File system damage discovered - run CHKDSK ***"));

  // Lines add up from call to call, so the list is emptied before an exact comparison. 4129 lies
  // next to accepted file codes but is not passed through, and as there is no system text for it,
  // one line is logged.
  gLogLines.clear();
  EXPECT_THAT(KLMapFileError(4129), HasCode(4113));
  EXPECT_THAT(log.lines(), ElementsAre("Unrecognized file system error code: 4129 (00001021h)"));

  // An unknown error the system has a text for: the text follows, without its line end.
  gLogLines.clear();
  EXPECT_THAT(KLMapFileError(1359), HasCode(4113));
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], "Unrecognized file system error code: 1359 (0000054Fh)");
  EXPECT_THAT(log.lines()[1], ::testing::MatchesRegex("Windows error 1359 is \"[^\r\n]+\""));
}

TEST(FileErrors, FserrAddsATraceback) {
  // The setting is supplied by a temporary ini file for the length of this test.
  ProgramWithIni program("[Debug]\r\nFSERR=1\r\n");
  LogLines log;
  ConsoleCapture console;
  // The low 16 bits of 70000 are 4464, which is in no row of the table, so this takes the path for
  // unknown errors, where the traceback is added.
  EXPECT_THAT(KLMapFileError(70000), HasCode(4113));
  EXPECT_TRUE(console.Contains("Traceback is")) << console.Text();
}

TEST(Drives, VolumeReferencesAndLetters) {
  ConsoleCapture console;
  uint16_t v = 0;
  // A volume reference is the drive index plus 2, so 0 gives 2 and 23 gives 25. Index 24 reports
  // 4107, while a negative index is a bad argument, 4125.
  EXPECT_THAT(KLDriveToVolume(0, &v), IsOk());
  EXPECT_EQ(v, 2);
  EXPECT_THAT(KLDriveToVolume(23, &v), IsOk());
  EXPECT_EQ(v, 25);
  EXPECT_THAT(KLDriveToVolume(24, &v), HasCode(4107));
  EXPECT_THAT(KLDriveToVolume(-1, &v), HasCode(4125));
  EXPECT_THAT(KLDriveToVolume(2, nullptr), HasCode(4125));
  // Comparing the whole text also proves that the failures for 24 and -1 printed nothing; the null
  // pointer alone triggers the assertion.
  EXPECT_EQ(console.Text(), "Assertion failed: pDrive != 0, file klfile\\Src\\Win32\\klfile32, line 71\n");

  char name[3];
  EXPECT_THAT(KLDriveLetterName(2, name), IsOk());
  EXPECT_STREQ(name, "C:");
  // Letters reach to index 25, unlike volume references, which stop at 23.
  EXPECT_THAT(KLDriveLetterName(26, name), HasCode(4118));
  EXPECT_THAT(KLDriveLetterName(-1, name), HasCode(4118));
}

TEST(Drives, KindsAndTheSkipList) {
  // Lower case and a space after the comma are accepted; the message below shows the list as D:
  // Q:.
  ProgramWithIni program("[ZUDarid]\r\nSkipVol=d, q\r\n");
  DriveConfig cd, floppy, removable, net;
  cd.host_root = floppy.host_root = removable.host_root = net.host_root = vell::platform::DataFolder();
  cd.type = DriveType::kCdRom;
  // A: and E: get the same type, so the different kinds expected below must come from the letter.
  floppy.type = removable.type = DriveType::kRemovable;
  net.type = DriveType::kRemote;
  // D: and Q: are mapped as working CD drives. If they report no drive, that can come only from
  // the skip list and not from a missing mapping.
  ScopedDrive a('A', floppy), e('E', removable), f('F', cd), n('N', net), d('D', cd), q('Q', cd);
  ConsoleCapture console;
  EXPECT_EQ(KLGetDriveKind(0), kKLDriveFloppy);
  // The list is read, and its message printed, at the first question about a drive.
  EXPECT_EQ(console.Text(), "INI directive to ignore (mark as offline) volumes D: Q:\n");
  console.Clear();
  EXPECT_EQ(KLGetDriveKind(1), kKLDriveNone);  // not mapped
  EXPECT_EQ(KLGetDriveKind(2), kKLDriveFixed);
  EXPECT_EQ(KLGetDriveKind(3), kKLDriveNone);  // skipped
  EXPECT_EQ(KLGetDriveKind(4), kKLDriveRemovable);
  EXPECT_EQ(KLGetDriveKind(5), kKLDriveCDROM);
  EXPECT_EQ(KLGetDriveKind(13), kKLDriveNetwork);
  EXPECT_EQ(KLGetDriveKind(16), kKLDriveNone);
  EXPECT_EQ(KLGetDriveKind(26), kKLDriveNone);
  EXPECT_TRUE(KLIsDriveAvailable(2));
  EXPECT_FALSE(KLIsDriveAvailable(3));
  EXPECT_EQ(console.Text(), "");  // the list is read once

  KLVolumeInfo info;
  // A skipped drive fails with 4119 before any information is returned.
  EXPECT_THAT(KLGetVolumeInfo(3, 0xFFFF, &info), HasCode(4119));
  // The drive index is filled in along with the flags and kind that this mask requests.
  EXPECT_THAT(KLGetVolumeInfo(5, 0x08, &info), IsOk());
  EXPECT_EQ(info.flags, 0x0Cu);
  EXPECT_EQ(info.kind, kKLDriveCDROM);
  EXPECT_EQ(info.drive, 5);
}

TEST(Drives, VolumeInformation) {
  TempDataFolder dir;
  DriveConfig c;
  c.host_root = dir.path();
  c.serial = 0xCAFE0001;
  c.total_bytes = 10ull << 20;
  c.free_bytes = 4ull << 20;
  ScopedDrive drive('C', c);

  KLVolumeInfo info;
  // This mask requests every field checked below, in contrast to the narrow masks that follow.
  ASSERT_THAT(KLGetVolumeInfo(2, 0x7FF, &info), IsOk());
  EXPECT_EQ(info.drive, 2);
  EXPECT_EQ(info.kind, kKLDriveFixed);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(PString(info.driveName), "C:");
  // With no label, the drive letter between dashes takes its place. A local drive has no remote
  // name, so its network name is the volume name in square brackets.
  EXPECT_EQ(PString(info.volumeName), "-C-");  // an empty label
  EXPECT_EQ(PString(info.networkName), "[-C-]");
  EXPECT_EQ(info.serialNumber, 0xCAFE0001u);
  EXPECT_EQ(info.sizeKB, 10u * 1024);
  EXPECT_EQ(info.freeKB, 4u * 1024);
  // Zeros far beyond the short texts show that the name fields are cleared and hold no leftovers.
  EXPECT_EQ(info.volumeName[255], 0);
  EXPECT_EQ(info.networkName[171], 0);

  // Only what the mask asks for; the sizes alone skip the volume query.
  ASSERT_THAT(KLGetVolumeInfo(2, 0x20, &info), IsOk());
  EXPECT_EQ(info.driveName[0], 0);
  EXPECT_EQ(info.kind, 0u);
  EXPECT_EQ(info.sizeKB, 10u * 1024);
  ASSERT_THAT(KLGetVolumeInfo(2, 0x02, &info), IsOk());
  EXPECT_EQ(info.sizeKB, 0u);

  c.label = "Mail.Disk.2";
  // Maps C: again while the first mapping is still alive; the newer one, with the label, is the
  // one that answers.
  ScopedDrive labelled('C', c);
  ASSERT_THAT(KLGetVolumeInfo(2, 0x06, &info), IsOk());
  EXPECT_EQ(PString(info.volumeName), "MailDisk.2");  // the first dot only
  EXPECT_EQ(PString(info.networkName), "[MailDisk.2]");

  // A network drive reports its remote name.
  DriveConfig n = c;
  n.type = DriveType::kRemote;
  n.remote_name = "\\\\hub\\post";
  ScopedDrive net('N', n);
  ASSERT_THAT(KLGetVolumeInfo(13, 0x04, &info), IsOk());
  EXPECT_EQ(PString(info.networkName), "\\\\hub\\post");
  char remote[172];
  EXPECT_THAT(KLGetNetworkName(13, remote), IsOk());
  EXPECT_STREQ(remote, "\\\\hub\\post");
  // A local drive is refused with 4119 rather than given an empty name.
  EXPECT_THAT(KLGetNetworkName(2, remote), HasCode(4119));
  // 200 characters do not fit the 172-byte name, and both ways of asking report 4103 instead of
  // cutting it.
  n.remote_name = std::string(200, 'r');
  ScopedDrive long_net('N', n);
  EXPECT_THAT(KLGetNetworkName(13, remote), HasCode(4103));
  EXPECT_THAT(KLGetVolumeInfo(13, 0x04, &info), HasCode(4103));

  // Through a request, as a worker would run it.
  ASSERT_THAT(KLVolumeInfoRequest(2, 0, 0x100, &info), IsOk());
  EXPECT_EQ(info.serialNumber, 0xCAFE0001u);
}

TEST(Drives, SpaceInKilobytes) {
  TempDataFolder dir;
  DriveConfig c;
  c.host_root = dir.path();
  // The extra 4096 bytes must appear as exactly 4 KB more: 3 x 1024 x 1024 + 4.
  c.total_bytes = (3ull << 30) + 4096;
  c.free_bytes = 1ull << 30;
  ScopedDrive drive('C', c);
  uint32_t free_kb = 0, size_kb = 0;
  ASSERT_THAT(KLGetDriveSpace(2, &free_kb, &size_kb), IsOk());
  EXPECT_EQ(free_kb, 1024u * 1024);
  EXPECT_EQ(size_kb, 3u * 1024 * 1024 + 4);
  // The caller may pass null for the free space when it wants the size alone.
  ASSERT_THAT(KLGetDriveSpace(2, nullptr, &size_kb), IsOk());

  // A disk beyond what 32 bits of kilobytes hold reports the most they can.
  c.total_bytes = 10ull << 40;
  c.free_bytes = 9ull << 40;
  ScopedDrive huge('C', c);
  ASSERT_THAT(KLGetDriveSpace(2, &free_kb, &size_kb), IsOk());
  EXPECT_EQ(free_kb, 0xFFFFFFFFu);
  EXPECT_EQ(size_kb, 0xFFFFFFFFu);

  // An index past the last letter and a letter with no drive both give 4105.
  EXPECT_THAT(KLGetDriveSpace(26, &free_kb, &size_kb), HasCode(4105));
  EXPECT_THAT(KLGetDriveSpace(16, &free_kb, &size_kb), HasCode(4105));
}

TEST(DirectorySearch, EntriesAndTheirEnd) {
  TempDataFolder dir;
  // Writing a file creates its folder, and removing the file again leaves the folder empty for the
  // search.
  ASSERT_TRUE(dir.WriteFile("Empty/.keep-none", ""));
  ASSERT_EQ(::unlink(dir.Host("Empty/.keep-none").c_str()), 0);
  ASSERT_TRUE(dir.WriteFile("Full/one.txt", "1"));
  ASSERT_TRUE(dir.WriteFile("Full/Sub/x", ""));
  const std::string long_name(40, 'L');
  ASSERT_TRUE(dir.WriteFile("Full/" + long_name, "22"));

  HANDLE search = nullptr;
  KLDirEntry e;
  // An empty folder and a missing one both end with 4107, so a caller cannot tell them apart by
  // the code. The handle becomes INVALID_HANDLE_VALUE and the entry's name is emptied.
  EXPECT_THAT(KLFindFirst("C:\\Empty\\*.*", 0, &search, &e, 0), HasCode(4107));
  EXPECT_EQ(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(e.name[0], 0);
  EXPECT_THAT(KLFindFirst("C:\\Missing\\*.*", 0, &search, &e, 0), HasCode(4107));

  std::vector<std::string> names;
  ASSERT_THAT(KLFindFirst("C:\\Full\\*.*", 0, &search, &e, 0), IsOk());
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  KLErr r = 0;
  // KLFindFirst has already delivered an entry, so the body must run once before KLFindNext is
  // called.
  do {
    names.emplace_back(e.name);
    if (names.back() == "Sub") {
      EXPECT_EQ(e.attributes & kKLAttrFolder, kKLAttrFolder);
    }
    if (names.back() == "one.txt") {
      EXPECT_EQ(e.dataSize, 1u);
      EXPECT_EQ(e.attributes, kKLAttrArchive);
      EXPECT_GT(e.modificationTime, 0u);
    }
    // Takes the address of the handle because it closes the search at the end and marks the handle
    // invalid. A further call is then a bad argument, 4125, and not another 4107.
    r = KLFindNext(&search, &e, 0);
  } while (r.ok());
  EXPECT_THAT(r, HasCode(4107));
  EXPECT_EQ(search, INVALID_HANDLE_VALUE);  // closed at the end
  EXPECT_THAT(KLFindNext(&search, &e, 0), HasCode(4125));
  // No "." or ".."; a name of 32 or more characters is cut to 31 (there are no short names).
  EXPECT_THAT(names, ElementsAre(long_name.substr(0, 31), "one.txt", "Sub"));

  // Folders only, where the system offers the extended search (bound by KLIOInit).
  vell::platform::RegisterKernel32Library();
  // Must follow the registration of the library, since this call looks up the extended search.
  KLIOInit(0, 0);
  ASSERT_TRUE(KLIOHasFindFirstEx());
  ASSERT_THAT(KLFindFirst("C:\\Full\\*", 0, &search, &e, kKLListFoldersOnly), IsOk());
  EXPECT_STREQ(e.name, "Sub");
  ConsoleCapture console;
  EXPECT_THAT(KLFindClose(&search, 0), IsOk());
  // The first close has invalidated the handle, so the second gives 4125 without printing. The
  // null pointer gives the same code but does print the assertion, which is the one line expected.
  EXPECT_THAT(KLFindClose(&search, 0), HasCode(4125));
  EXPECT_THAT(KLFindClose(nullptr, 0), HasCode(4125));
  EXPECT_EQ(console.Text(), "Assertion failed: phFind != 0, file klfile\\Src\\Win32\\klfile32, line 454\n");

  // One path's entry.
  ASSERT_THAT(KLGetDirEntry("C:\\FULL\\ONE.TXT", &e, 0), IsOk());
  EXPECT_STREQ(e.name, "one.txt");
  // Asking for one missing path gives 4105, unlike a search that finds nothing, which gives 4107.
  EXPECT_THAT(KLGetDirEntry("C:\\Full\\none.txt", &e, 0), HasCode(4105));
  EXPECT_GT(KLGetModificationTime("C:\\Full\\one.txt", 0), 0u);
  // The time is returned directly, so a failure shows as 0 and no error code is available.
  EXPECT_EQ(KLGetModificationTime("C:\\Full\\none.txt", 0), 0u);
  console.Clear();
  EXPECT_THAT(KLGetDirEntry("C:\\Full\\one.txt", nullptr, 0), HasCode(4125));
  EXPECT_EQ(console.Text(), "Assertion failed: pffd != 0, file klfile\\Src\\Win32\\klfile32, line 580\n");
}

TEST(DirectorySearch, HugeFilesAndMacintoshInformation) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("huge.bin", ""));
  // 5 GB does not fit a 32-bit size, so the entry reports the largest value instead of the low 32
  // bits, which would read as 1 GB.
  ASSERT_EQ(::truncate(dir.Host("huge.bin").c_str(), 5ll << 30), 0);  // sparse
  KLDirEntry e;
  ASSERT_THAT(KLGetDirEntry("C:\\huge.bin", &e, 0), IsOk());
  EXPECT_EQ(e.dataSize, 0xFFFFFFFFu);

  ASSERT_TRUE(dir.WriteFile("doc.txt", "abc"));
  // The information stream holds 32 bytes here: 16 of zero, the type at offset 16, the creator at
  // 20, then 8 more of zero.
  ASSERT_TRUE(dir.WriteFile("doc.txt:AFP_AfpInfo", std::string(16, '\0') + "TEXTttxt" + std::string(8, '\0')));
  ASSERT_TRUE(dir.WriteFile("doc.txt:AFP_Resource", std::string(300, 'r')));
  ASSERT_THAT(KLGetPathEntry("C:\\DOC.TXT", &e, 0), IsOk());
  EXPECT_STREQ(e.name, "doc.txt");
  // The size of the data is that of the main file alone; the resource stream is reported
  // separately as 300.
  EXPECT_EQ(e.dataSize, 3u);
  EXPECT_EQ(e.resourceSize, 300u);
  EXPECT_EQ(e.type, KLFourCC("TEXT"));
  EXPECT_EQ(e.creator, KLFourCC("ttxt"));
  // The length byte is a literal of its own because C is a hex digit and would otherwise be read
  // as part of the escape. It is 10, the length of C:\doc.txt.
  const unsigned char ppath[] = "\x0A" "C:\\doc.txt";
  ASSERT_THAT(KLGetPathEntryP(ppath, &e, 0), IsOk());
  // This variant takes a path with a length byte and returns the entry's name in the same form.
  EXPECT_EQ(PString(reinterpret_cast<const unsigned char*>(e.name)), "doc.txt");
  EXPECT_THAT(KLGetPathEntry("C:\\gone.txt", &e, 0), HasCode(4105));
}

TEST(Launching, DocumentsOpenWithTheirProgram) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("Letter.txt", "x"));
  // A command that does nothing and succeeds stands in for the program that opens documents.
  vell::platform::SetDocumentOpener({"true"});
  EXPECT_THAT(KLLaunchDocument("C:\\letter.txt", "-p 1"), IsOk());
  // A missing document is reported as 4105 even though an opener is set, so it differs from the
  // case of a missing program below.
  EXPECT_THAT(KLLaunchDocument("C:\\none.txt", ""), HasCode(4105));
  vell::platform::SetDocumentOpener({"/no/such/opener"});
  EXPECT_THAT(KLLaunchDocument("C:\\letter.txt", ""), HasCode(4101));  // no program for it
  // The system out of resources (a shell result of 0) is a failure, not success: an
  // argument longer than the system takes makes the start fail that way.
  vell::platform::SetDocumentOpener({"true"});
  EXPECT_THAT(KLLaunchDocument("C:\\letter.txt", std::string(300000, 'a').c_str()), HasCode(4127));
}

TEST(Seeking, ThroughARequest) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("s.bin", "0123456789"));
  HANDLE h = CreateFileA("C:\\s.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The third argument is the origin: 0 the start, 1 the current position, 2 the end. From 4,
  // moving by 2 gives 6, and one before the end of ten bytes is 9.
  EXPECT_EQ(KLIOSeek(h, 4, 0, 0), 4);
  EXPECT_EQ(KLIOSeek(h, 2, 1, 0), 6);
  EXPECT_EQ(KLIOSeek(h, -1, 2, 0), 9);
  // 9 - 20 would lie before the start of the file, so the result is -1.
  EXPECT_EQ(KLIOSeek(h, -20, 1, 0), -1);
  // An unknown origin returns the error code itself, so this function passes both positions and
  // codes through the same result.
  EXPECT_EQ(KLIOSeek(h, 0, 5, 0), 4125);
  CloseHandle(h);
}

}  // namespace
