/*
 * Works the Win32 file calls on a temporary host folder that appears as drive C: and checks the
 * outcome from both sides, through the calls and on the host folder itself. Failures are checked
 * in two steps, the result and then GetLastError, which has to be read before another call changes
 * it. ReadAll and List turn an error into text such as "<2>", so an expected failure fits the same
 * comparison as contents or names. Open handles carry share modes that bind later opens, deletes
 * and renames, so tests close them before going on. The later tests cover drives, message texts
 * and the closing of handles that are not files.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/host.h"
#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::TempDataFolder;

// Returns INVALID_HANDLE_VALUE on failure, not null, with the reason in GetLastError. The caller
// closes the handle.
HANDLE OpenFor(const char* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING, DWORD flags = 0) {
  return CreateFileA(path, access, share, nullptr, disposition, flags, nullptr);
}

// Reads once, at most 4096 bytes, so it suits only small test files. A failed open gives the error
// number as text: "<2>" for a missing file.
std::string ReadAll(const char* path) {
  HANDLE h = OpenFor(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (h == INVALID_HANDLE_VALUE) return "<" + std::to_string(GetLastError()) + ">";
  std::string s(4096, 0);
  DWORD n = 0;
  ReadFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
  CloseHandle(h);
  s.resize(n);
  return s;
}

// Opens without sharing and replaces what was there, so it fails while someone else has the file
// open for data. A write that took fewer bytes counts as a failure too. The path may also name a
// stream, as in "a.txt:name".
bool WriteWhole(const char* path, const std::string& bytes) {
  HANDLE h = OpenFor(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
  return ok && n == bytes.size();
}

// Keeps the order in which the search returns the names, since the tests compare that as well. A
// search that finds nothing gives one entry with the error number.
std::vector<std::string> List(const char* pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(pattern, &d);
  if (h == INVALID_HANDLE_VALUE) return {"<" + std::to_string(GetLastError()) + ">"};
  do names.emplace_back(d.cFileName);
  while (FindNextFileA(h, &d));
  // The loop ends on any false answer, so this makes sure that it was the end of the listing. It
  // stands before FindClose, which could change the error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  return names;
}

TEST(Files, CreateReadWriteSeekAndDispositions) {
  TempDataFolder dir;
  HANDLE h = OpenFor("C:\\Notes.txt", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A newly created file reports 0, whereas CREATE_ALWAYS over an existing one succeeds below with
  // ERROR_ALREADY_EXISTS.
  EXPECT_EQ(GetLastError(), 0u);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  // Sixteen bytes were asked for, but only 11 - 6 = 5 lie after the position; a short read at the
  // end is still a success.
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "world");
  // Counts back from the end: 11 - 3 = 8. The next move would lead to 8 - 20 = -12 and is refused.
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 8u);
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
  // Cuts the file at the current position, 5, so "hello world" becomes "hello".
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  ASSERT_TRUE(FlushFileBuffers(h));
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));  // a closed handle is not followed
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(dir.ReadFile("Notes.txt"), "hello");

  // Names are compared without regard to case, so this meets the existing Notes.txt.
  EXPECT_EQ(OpenFor("C:\\NOTES.TXT", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(OpenFor("C:\\missing.txt", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // OPEN_ALWAYS would create a missing file but not a missing folder, and the error tells the two
  // apart: path not found instead of file not found.
  EXPECT_EQ(OpenFor("C:\\nofolder\\a.txt", GENERIC_READ, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // CREATE_ALWAYS on an existing file truncates it and says so; reading a write-only
  // handle is refused.
  h = OpenFor("C:\\notes.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  // The stored case is kept by a rewrite through another case.
  EXPECT_TRUE(dir.Exists("Notes.txt"));
  EXPECT_FALSE(dir.Exists("notes.txt"));
  // Zero also shows that the opens refused above left no handle behind.
  EXPECT_EQ(vell::platform::OpenFileHandleCount(), 0u);
}

// A write the disk takes only in part (here the file-size limit stands in for a full disk):
// the bytes that went in are reported with the error, so that the caller tells a full disk
// from a device that wrote less without one.
TEST(Files, AWriteCutShortByAFullDiskReportsItsBytesAndTheError) {
  TempDataFolder dir;
  HANDLE h = OpenFor("C:\\Full.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error that can be reported.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old;
  // Only the soft limit is lowered, so the old value can be set again. Of the 10 bytes, 4 fit.
  limit.rlim_cur = 4;
  setrlimit(RLIMIT_FSIZE, &limit);
  DWORD n = 0;
  const BOOL ok = WriteFile(h, "0123456789", 10, &n, nullptr);
  // The error is saved and the limit put back before anything is checked, because the limit holds
  // for the whole process, including any file the test program itself writes.
  const DWORD error = GetLastError();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(n, 4u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.ReadFile("Full.bin"), "0123");
}

TEST(Files, OverlappedHandlesTransferAtTheRecordsOffset) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("data.bin", "0123456789"));
  HANDLE h = OpenFor("C:\\data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[8] = {};
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));  // needs a record
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  OVERLAPPED ov{};
  ov.Offset = 7;
  // No count is asked for here; GetOverlappedResult gives it below. The file has 10 bytes, so from
  // offset 7 only 3 of the 8 arrive.
  ASSERT_TRUE(ReadFile(h, buf, 8, nullptr, &ov));
  EXPECT_EQ(std::string(buf, 3), "789");
  ASSERT_TRUE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(n, 3u);

  ov = OVERLAPPED{};
  // The offset equals the size, so nothing is left to read. With a record this is the error
  // ERROR_HANDLE_EOF, and GetOverlappedResult repeats it.
  ov.Offset = 10;
  EXPECT_FALSE(ReadFile(h, buf, 4, &n, &ov));  // at the end
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));

  // Set by hand to stand for a transfer still under way. The FALSE says not to wait, so the call
  // reports it as incomplete.
  ov.Internal = STATUS_PENDING;
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  CloseHandle(h);
}

// Two opens of the same file, one after the other. The second succeeds only if each side's share
// mode allows the access the other one has.
struct ShareCase {
  DWORD first_access, first_share, second_access, second_share;
  bool second_opens;
};

TEST(Files, ShareModesBetweenOpens) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("f", "x"));
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  const ShareCase cases[] = {
      {R, SR, R, SR, true},          // readers that let others read
      {R, SR, W, SR | SW, false},    // the first refuses writers
      {R, SR | SW, W, SR | SW, true},
      {W, SR, R, SR | SW, true},
      {W, SR, R, SR, false},         // the second refuses the first's writing
      {W, SR | SW, R, SR, false},    // the second refuses writers, the first writes
      {R | W, 0, R, SR | SW, false},  // exclusive
      {R, SR | SW, R | W, 0, false},
      {R, SR | SW, 0, 0, true},      // an open without data access is never refused
  };
  for (const auto& c : cases) {
    HANDLE a = OpenFor("C:\\f", c.first_access, c.first_share);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // The other case of the name must lead to the same file, or the share modes would never meet.
    HANDLE b = OpenFor("C:\\F", c.second_access, c.second_share);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second_opens)
        << c.first_access << "/" << c.first_share << " then " << c.second_access << "/" << c.second_share;
    if (b == INVALID_HANDLE_VALUE) {
      // A refusal has to come from the share modes; a file not found would make the row pass for
      // the wrong reason.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    } else {
      CloseHandle(b);
    }
    CloseHandle(a);
  }
  // Nobody deletes or renames a file someone has open.
  HANDLE a = OpenFor("C:\\f", R, SR | SW);
  EXPECT_FALSE(DeleteFileA("C:\\f"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileA("C:\\f", "C:\\g"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(a);
  // The same delete succeeds once the handle is closed, so it was the open handle that stopped it.
  EXPECT_TRUE(DeleteFileA("C:\\f"));
}

// Runs `child` in a forked process that reports through a pipe, then lets the parent
// check while the child still holds its file, and releases the child.
TEST(Files, ShareModesBetweenProcesses) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("shared.dat", "abc"));
  // The first pipe brings the child's answer to the parent, the second keeps the child waiting
  // until the parent has checked.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Opened in the child with no sharing at all, so each open for data in the parent must be
    // refused across the process boundary.
    HANDLE h = OpenFor("C:\\shared.dat", GENERIC_READ | GENERIC_WRITE, 0);
    char ok = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(release[0], &c, 1);
    // Leaves at once, without destructors or exit handlers: the child has a copy of the parent's
    // objects and must not remove the folder that the parent still uses. The handle is not closed
    // here; the end of the process releases the file.
    _exit(0);
  }
  char ok = 0;
  // Blocks until the child has reported, so the checks below run only while it holds the file.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_EQ(OpenFor("C:\\shared.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileA("C:\\shared.dat"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // An open for times only is not refused.
  HANDLE t = OpenFor("C:\\shared.dat", 0, 0);
  EXPECT_NE(t, INVALID_HANDLE_VALUE);
  CloseHandle(t);

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  // Waits for the child to be gone; without this the open below could still meet its share mode.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  HANDLE h = OpenFor("C:\\shared.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(Files, StreamsFollowTheirFileAndNeverShow) {
  TempDataFolder dir;
  ASSERT_TRUE(CreateDirectoryA("C:\\Docs", nullptr));
  ASSERT_TRUE(CreateDirectoryA("C:\\Archive", nullptr));
  ASSERT_TRUE(WriteWhole("C:\\Docs\\Letter.txt", "data"));
  ASSERT_TRUE(WriteWhole("C:\\docs\\letter.txt:AFP_Resource", "fork"));
  // 16 zero bytes and 8 of text; the check after the move skips the first 16 with substr.
  ASSERT_TRUE(WriteWhole("C:\\DOCS\\LETTER.TXT:AFP_AfpInfo", std::string(16, 0) + "TEXTttxt"));
  // On the host a stream is a file of its own beside the main one, under the main file's stored
  // name although it was written through another case. The listing below has to leave it out.
  EXPECT_TRUE(dir.Exists("Docs/Letter.txt:AFP_Resource"));
  EXPECT_EQ(List("C:\\Docs\\*.*"), (std::vector<std::string>{".", "..", "Letter.txt"}));

  // A stream of a missing file creates the file, empty.
  ASSERT_TRUE(WriteWhole("C:\\Docs\\Fresh:AFP_Resource", "r"));
  EXPECT_EQ(dir.ReadFile("Docs/Fresh"), "");

  // Rename within the folder (case only), move to another folder: the streams go along.
  ASSERT_TRUE(MoveFileA("C:\\Docs\\letter.txt", "C:\\Docs\\LETTER.txt"));
  EXPECT_EQ(ReadAll("C:\\Docs\\LETTER.txt:AFP_Resource"), "fork");
  ASSERT_TRUE(MoveFileA("C:\\Docs\\LETTER.txt", "C:\\Archive\\Kept.txt"));
  EXPECT_EQ(ReadAll("C:\\Archive\\Kept.txt"), "data");
  EXPECT_EQ(ReadAll("C:\\Archive\\kept.txt:AFP_Resource"), "fork");
  EXPECT_EQ(ReadAll("C:\\Archive\\Kept.txt:AFP_AfpInfo").substr(16), "TEXTttxt");
  // The host files of the streams must be gone from the old folder, not merely copied to the new
  // one.
  EXPECT_FALSE(dir.Exists("Docs/LETTER.txt:AFP_Resource"));
  EXPECT_FALSE(dir.Exists("Docs/LETTER.txt:AFP_AfpInfo"));
  EXPECT_EQ(List("C:\\Archive\\*"), (std::vector<std::string>{".", "..", "Kept.txt"}));

  // Copies carry the streams; a delete takes them along.
  ASSERT_TRUE(CopyFileA("C:\\Archive\\Kept.txt", "C:\\Docs\\Copy.txt", TRUE));
  EXPECT_EQ(ReadAll("C:\\Docs\\Copy.txt:AFP_Resource"), "fork");
  EXPECT_FALSE(CopyFileA("C:\\Archive\\Kept.txt", "C:\\Docs\\Copy.txt", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  ASSERT_TRUE(DeleteFileA("C:\\Archive\\KEPT.TXT"));
  EXPECT_FALSE(dir.Exists("Archive/Kept.txt:AFP_Resource"));
  EXPECT_FALSE(dir.Exists("Archive/Kept.txt:AFP_AfpInfo"));

  // A stream can go on its own; streams left behind by a file removed outside the
  // system neither stop its folder's removal nor come back on a new file.
  ASSERT_TRUE(DeleteFileA("C:\\Docs\\Copy.txt:AFP_AfpInfo"));
  EXPECT_TRUE(dir.Exists("Docs/Copy.txt"));
  // Removed on the host directly, past the delete that would take the streams along, so the copied
  // resource stream stays behind without a file.
  ASSERT_EQ(::unlink(dir.Host("Docs/Copy.txt").c_str()), 0);
  ASSERT_TRUE(WriteWhole("C:\\Docs\\Copy.txt", "new"));
  // The new file has the old name, yet the stream left from the earlier one is not found: "<2>" is
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(ReadAll("C:\\Docs\\Copy.txt:AFP_Resource"), "<2>");
  ASSERT_TRUE(DeleteFileA("C:\\Docs\\Copy.txt"));
  ASSERT_TRUE(DeleteFileA("C:\\Docs\\Fresh"));
  // A stream whose main file does not exist. The folder must count as empty all the same, or its
  // removal below would fail.
  ASSERT_TRUE(dir.WriteFile("Archive/gone:AFP_Resource", "orphan"));
  EXPECT_TRUE(RemoveDirectoryA("C:\\Archive"));
  EXPECT_TRUE(RemoveDirectoryA("C:\\Docs"));
}

TEST(Files, ListingsAndFolders) {
  TempDataFolder dir;
  // Written out of order and in mixed case, because the listings below must come back sorted
  // without regard to case. The last name also makes the folder Sub.
  for (const char* f : {"b.txt", "A.TXT", "readme", "c.dat", "Sub/x"}) ASSERT_TRUE(dir.WriteFile(f, "1"));
  EXPECT_EQ(List("C:\\*.*"), (std::vector<std::string>{"A.TXT", "b.txt", "c.dat", "readme", "Sub"}));  // no dots at a root
  EXPECT_EQ(List("C:\\*.txt"), (std::vector<std::string>{"A.TXT", "b.txt"}));
  // A pattern ending in a dot matches the names that have no extension, so readme and Sub remain.
  EXPECT_EQ(List("C:\\*."), (std::vector<std::string>{"readme", "Sub"}));
  EXPECT_EQ(List("C:\\?.dat"), (std::vector<std::string>{"c.dat"}));
  EXPECT_EQ(List("C:\\sub"), (std::vector<std::string>{"Sub"}));  // one entry, by name
  // A pattern without a match in an existing folder gives 2, file not found; a missing folder on
  // the next line gives 3, path not found.
  EXPECT_EQ(List("C:\\none.*"), (std::vector<std::string>{"<2>"}));
  EXPECT_EQ(List("C:\\nofolder\\*.*"), (std::vector<std::string>{"<3>"}));
  // With the trailing backslash there is no name to look for, so this fails and does not list the
  // folder.
  EXPECT_EQ(List("C:\\Sub\\"), (std::vector<std::string>{"<2>"}));

  WIN32_FIND_DATAA d;
  // The filter to directories is applied, so Sub comes first though four files match the pattern,
  // and the next call finds nothing more.
  HANDLE h = FindFirstFileExA("C:\\*", FindExInfoStandard, &d, FindExSearchLimitToDirectories, nullptr, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(d.cFileName, "Sub");
  EXPECT_EQ(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(d.cAlternateFileName[0], 0);
  EXPECT_FALSE(FindNextFileA(h, &d));
  FindClose(h);
  // The search handle was closed on the line before, and a second close is refused.
  EXPECT_FALSE(FindClose(h));

  EXPECT_FALSE(CreateDirectoryA("C:\\SUB", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Sub still holds x. The removals that follow give their own errors for a file and for a missing
  // name.
  EXPECT_FALSE(RemoveDirectoryA("C:\\Sub"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryA("C:\\b.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(RemoveDirectoryA("C:\\missing"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA("C:\\Sub"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // A move does not overwrite: the existing target makes it fail.
  EXPECT_FALSE(MoveFileA("C:\\b.txt", "C:\\c.dat"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(OpenFor("C:\\Sub", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  EXPECT_EQ(GetFileAttributesA("C:\\sub"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesA("C:\\nothing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A search for one name (no wildcard) answers from the folder's index of names: every entry
// that differs only in case, in the listing's order, and every change made behind its back.
TEST(Files, SearchesForOneNameFindEveryCaseAndFollowChanges) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("one/Mail.txt", "1"));
  EXPECT_EQ(List("C:\\one\\MAIL.TXT"), std::vector<std::string>({"Mail.txt"}));
  // Asked for before the file exists, so that a miss which was remembered would show when the same
  // name is searched again below.
  EXPECT_EQ(List("C:\\one\\new"), std::vector<std::string>({"<2>"}));
  // Made on the host, where both spellings can stand side by side; this needs a host file system
  // that tells case apart.
  ASSERT_TRUE(dir.WriteFile("one/MAIL.TXT", "2"));
  ASSERT_TRUE(dir.WriteFile("one/NEW", "3"));
  EXPECT_EQ(List("C:\\one\\mail.txt"), std::vector<std::string>({"MAIL.TXT", "Mail.txt"}));
  EXPECT_EQ(List("C:\\one\\new"), std::vector<std::string>({"NEW"}));
  // Also done past the file calls: the index has to notice that an entry went away, not only that
  // one was added.
  ASSERT_EQ(::unlink(dir.Host("one/MAIL.TXT").c_str()), 0);
  EXPECT_EQ(List("C:\\one\\mail.txt"), std::vector<std::string>({"Mail.txt"}));
  EXPECT_EQ(List("C:\\nowhere\\mail.txt"), std::vector<std::string>({"<3>"}));
}

TEST(Files, ReadOnlyFilesAndTimes) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("ro.txt", "keep"));
  ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  // Only read-only was set, yet archive is reported with it.
  EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(OpenFor("C:\\ro.txt", GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileA("C:\\ro.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_HIDDEN));
  // Normal takes the read-only mark away, after which the delete refused above succeeds.
  ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA("C:\\ro.txt"));

  ASSERT_TRUE(dir.WriteFile("t.txt", "t"));
  HANDLE h = OpenFor("C:\\t.txt", GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME created = vell::platform::FileTimeFromUnix(946684800, 0);  // 2000-01-01
  // Has a part below the second as well, so that times cut to whole seconds would fail the
  // comparison.
  FILETIME written = vell::platform::FileTimeFromUnix(1000000000, 500000000);
  ASSERT_TRUE(SetFileTime(h, &created, &written, &written));
  FILETIME c{}, a{}, w{};
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  // A FILETIME is one 64-bit count kept in two halves, so both have to match.
  EXPECT_EQ(c.dwLowDateTime, created.dwLowDateTime);
  EXPECT_EQ(c.dwHighDateTime, created.dwHighDateTime);
  EXPECT_EQ(w.dwLowDateTime, written.dwLowDateTime);
  EXPECT_EQ(w.dwHighDateTime, written.dwHighDateTime);
  CloseHandle(h);

  // A copy keeps the last-write time.
  ASSERT_TRUE(CopyFileA("C:\\t.txt", "C:\\u.txt", FALSE));
  WIN32_FIND_DATAA d;
  HANDLE f = FindFirstFileA("C:\\u.txt", &d);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
  EXPECT_EQ(d.nFileSizeLow, 1u);
  FindClose(f);

  // A folder opens only with backup semantics, for its times.
  HANDLE folder = OpenFor("C:\\", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  // A null pointer leaves that time alone, so only the last write is set here.
  EXPECT_TRUE(SetFileTime(folder, nullptr, nullptr, &written));
  CloseHandle(folder);
}

TEST(Drives, TypesVolumesAndSpace) {
  TempDataFolder dir;
  TempDataFolder net;
  // Another temporary folder was made after dir, so the data folder is set to dir explicitly
  // before C: is checked.
  vell::platform::SetDataFolder(dir.path());
  EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeA("c:"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeA("Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  // Only the root of a drive, with or without the backslash, has a type; a path below it is
  // answered like an unknown drive.
  EXPECT_EQ(GetDriveTypeA("C:\\x"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));

  vell::platform::DriveConfig n;
  n.host_root = net.path();
  n.type = vell::platform::DriveType::kRemote;
  n.label = "SHARED";
  n.serial = 0x1234ABCD;
  n.remote_name = "\\\\server\\share";
  n.total_bytes = 8ull << 30;
  n.free_bytes = 3ull << 30;
  vell::platform::ScopedDrive drive('N', n);
  EXPECT_EQ(GetDriveTypeA("N:\\"), static_cast<UINT>(DRIVE_REMOTE));
  // One bit for each letter, counted from A as bit 0: C is bit 2 and N is bit 13, together 4 +
  // 8192 = 8196.
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 13));

  char label[64], fs[16];
  DWORD serial = 0, max_component = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationA("N:\\", label, sizeof label, &serial, &max_component, &flags, fs, sizeof fs));
  EXPECT_STREQ(label, "SHARED");
  EXPECT_EQ(serial, 0x1234ABCDu);
  EXPECT_EQ(max_component, 255u);
  EXPECT_NE(flags & FILE_NAMED_STREAMS, 0u);
  EXPECT_STREQ(fs, "NTFS");
  EXPECT_FALSE(GetVolumeInformationA("Q:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));

  DWORD spc = 0, bps = 0, free_clusters = 0, total_clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("N:\\", &spc, &bps, &free_clusters, &total_clusters));
  // Widened to 64 bits before multiplying, as 8 GiB does not fit in 32. The product is compared
  // and not the factors, so the split into sectors and clusters stays open.
  EXPECT_EQ(static_cast<uint64_t>(spc) * bps * total_clusters, 8ull << 30);
  EXPECT_EQ(static_cast<uint64_t>(spc) * bps * free_clusters, 3ull << 30);
  ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &free_clusters, &total_clusters));
  // No sizes were configured for C: here, so the test asks only that there are some clusters.
  EXPECT_GT(total_clusters, 0u);

  char remote[32];
  DWORD length = sizeof remote;
  EXPECT_EQ(WNetGetConnectionA("N:", remote, &length), static_cast<DWORD>(NO_ERROR));
  EXPECT_STREQ(remote, "\\\\server\\share");
  length = 4;
  EXPECT_EQ(WNetGetConnectionA("N:", remote, &length), static_cast<DWORD>(ERROR_MORE_DATA));
  // The length comes back as the size needed: 14 characters of the remote name and the terminating
  // zero. The buffer of 4 given here was too small.
  EXPECT_EQ(length, 15u);
  EXPECT_EQ(WNetGetConnectionA("C:", remote, &length), static_cast<DWORD>(ERROR_NOT_CONNECTED));
  EXPECT_EQ(WNetGetConnectionA("C:\\x", remote, &length), static_cast<DWORD>(ERROR_BAD_DEVICE));

  // A drive whose host folder is missing has no root.
  vell::platform::DriveConfig gone;
  gone.host_root = dir.path() + "/not-there";
  vell::platform::ScopedDrive missing('M', gone);
  EXPECT_EQ(GetDriveTypeA("M:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

TEST(SystemMessages, TextsOfErrorNumbers) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the call makes the buffer itself and stores its address, so the argument
  // is really a pointer to text, hence the cast. The caller frees the buffer with LocalFree.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND,
                           0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_GT(n, 2u);
  ASSERT_NE(text, nullptr);
  // The returned length leaves out the terminating zero, so the line break begins at n - 2.
  EXPECT_EQ(std::string(text).substr(n - 2), "\r\n");
  LocalFree(text);
  char small[4];
  // A buffer that is too small gives 0 and an error, not a shortened text.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, small, sizeof small, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Cleared so that the last check can tell that a number without a text allocates nothing; there
  // is then nothing to free.
  text = nullptr;
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 4129, 0,
                           reinterpret_cast<LPSTR>(&text), 0, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(text, nullptr);
}

TEST(Handles, CloseHandleAsksRegisteredClosers) {
  // Static, so that the closer below can reach it without a capture.
  static HANDLE seen = nullptr;
  // A closer answers true only for a handle that is its own, and reports success through an error
  // of 0. This one is not taken away again, so it must go on declining every other value for the
  // rest of the program.
  vell::platform::RegisterHandleCloser([](HANDLE h, DWORD* error) {
    if (h != reinterpret_cast<HANDLE>(0x1234)) return false;
    seen = h;
    *error = 0;
    return true;
  });
  EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(0x1234)));
  EXPECT_EQ(seen, reinterpret_cast<HANDLE>(0x1234));
  // No closer claims this value, so it ends as an invalid handle.
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x5678)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

}  // namespace
