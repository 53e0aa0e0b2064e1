// The file layer over the in-memory and fault-injecting file systems: what a crash keeps,
// failures reaching the disk file's callers, whole files written durably, failing
// allocations, and the traffic counters of several threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/filesystem.h"
#include "platform/win32/errors.h"
#include "platform/win32/file.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klfileio.h"
#include "runtime/klfile/klrecordfile.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klmemory.h"
#include "runtime/tests/klfile_fixture.h"
#include "testing/faultfs.h"
#include "testing/memfs.h"
#include "testing/result_matchers.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::DiskFileAt;
using vell::testing::FaultFiles;
using vell::testing::FileOp;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::MemFiles;

// A data folder for the drive map (drive C:) and, over it, the file system of the test.
class UseFiles {
 public:
  explicit UseFiles(vell::platform::FileSystem* fs) : files_(fs) {}

 private:
  // Members are built in this order and destroyed in reverse, so files_ lives wholly within the
  // life of folder_.
  vell::testing::TempDataFolder folder_;
  vell::testing::UseFiles files_;
};

// Creates the file when it is missing, writes bytes from offset 0 and flushes only if sync is set.
// The folder itself is not synced, so a new file's entry can still be lost in a crash until the
// caller runs KLSyncFolder.
KLErr WriteFile(const char* folder, const char* name, const std::string& bytes, bool sync) {
  auto f = DiskFileAt(folder, name);
  if (!f->Exists()) KL_TRY(f->Create());
  KL_TRY(f->Open(kKLWrite, kKLShareNone));
  KLErr e = f->WriteAt(bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0);
  // Ends the file at the new length, since a shorter text over a longer one would keep the old
  // tail.
  if (e.ok()) e = f->SetEOF(static_cast<uint32_t>(bytes.size()));
  if (e.ok() && sync) e = f->Flush();
  // The file is closed even after a failed write, cut or flush; the earlier error wins, and a
  // close error is returned only when the rest went well.
  const KLErr closed = f->Close();
  return e.ok() ? closed : e;
}

TEST(MemFilesCrash, KeepsOnlyWhatWasSynced) {
  MemFiles mem;
  UseFiles use(&mem);
  ASSERT_TRUE(CreateDirectoryA("C:\\D", nullptr));
  // Makes the entry of D itself durable; without it the crash would take the folder and both
  // files.
  ASSERT_THAT(KLSyncFolder("C:\\"), IsOk());
  ASSERT_THAT(WriteFile("C:\\D", "synced", "one", true), IsOk());
  ASSERT_THAT(WriteFile("C:\\D", "unsynced", "two", false), IsOk());
  // Makes both names durable, including that of the file whose data was not flushed.
  ASSERT_THAT(KLSyncFolder("C:\\D"), IsOk());
  ASSERT_THAT(WriteFile("C:\\D", "synced", "three", false), IsOk());  // data not synced again
  ASSERT_TRUE(MoveFileA("C:\\D\\unsynced", "C:\\D\\renamed"));        // folder not synced again
  ASSERT_TRUE(CreateDirectoryA("C:\\D\\Sub", nullptr));
  mem.Crash();
  EXPECT_EQ(mem.Contents("C:\\D\\synced"), "one");
  EXPECT_TRUE(mem.FileExists("C:\\D\\unsynced"));
  EXPECT_EQ(mem.Contents("C:\\D\\unsynced"), "");  // its entry survived, its data did not
  EXPECT_FALSE(mem.FileExists("C:\\D\\renamed"));
  EXPECT_FALSE(mem.FolderExists("C:\\D\\Sub"));
}

TEST(MemFilesCrash, AFolderNeverSyncedInItsParentGoesWithEverythingInIt) {
  MemFiles mem;
  UseFiles use(&mem);
  ASSERT_TRUE(CreateDirectoryA("C:\\New", nullptr));
  // The durable write does not sync the parent of New, so its success says nothing about the
  // folder's own entry.
  ASSERT_THAT(KLWriteFileDurably("C:\\New", "f", "f.tmp", "x", 1), IsOk());
  mem.Crash();
  EXPECT_FALSE(mem.FolderExists("C:\\New"));
}

TEST(DurableWrite, ACrashAtAnyPointLeavesTheOldOrTheNewFile) {
  for (bool keepUnsynced : {false, true}) {
    // n has no upper bound here: each round lets the write get further before the stop, and the
    // first round that runs to its end breaks the loop, so the number of stop points need not be
    // known.
    for (uint32_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      MemFiles mem;
      mem.PutDurable("C:\\D\\file", "old contents");
      FaultFiles fault(mem);
      UseFiles use(&fault);
      fault.StopAfterWrites(n);
      const KLErr e = KLWriteFileDurably("C:\\D", "file", "file.tmp", "new contents!", 13);
      const bool stopped = fault.Stopped();
      if (!stopped) {
        EXPECT_THAT(e, IsOk());
      }
      // With keepUnsynced the disk stays as the stop left it, as after a killed process; otherwise
      // all that was not synced is dropped, as after a power loss.
      if (!keepUnsynced) mem.Crash();
      const std::string now = mem.Contents("C:\\D\\file");
      EXPECT_TRUE(now == "old contents" || now == "new contents!") << now;
      if (!stopped) {
        mem.Crash();
        EXPECT_EQ(mem.Contents("C:\\D\\file"), "new contents!");  // done means durable
        break;
      }
    }
  }
}

// A new file made durably is absent or whole after a stop at any change to the disk, as a
// machine (only what was synced) or as a killed process (all that was done); a name that is
// taken is left alone.
TEST(DurableCreate, AStopAtAnyChangeLeavesNoFileOrTheWholeOne) {
  for (bool keepUnsynced : {false, true}) {
    for (uint32_t n = 1;; ++n) {
      SCOPED_TRACE(std::to_string(n) + (keepUnsynced ? ", process killed" : ", machine"));
      MemFiles mem;
      mem.PutDurable("C:\\D\\other", "x");
      FaultFiles fault(mem);
      UseFiles use(&fault);
      fault.StopAfterChanges(n);
      const KLErr e = KLCreateFileDurably("C:\\D", "file", "file.NEW", "contents", 8);
      const bool stopped = fault.Stopped();
      if (!keepUnsynced) mem.Crash();
      // Absence is allowed after a stop, but a file under the final name must be whole; a partial
      // one may exist only as file.NEW.
      if (mem.FileExists("C:\\D\\file")) {
        EXPECT_EQ(mem.Contents("C:\\D\\file"), "contents");
      }
      if (!stopped) {
        EXPECT_THAT(e, IsOk());
        mem.Crash();
        EXPECT_EQ(mem.Contents("C:\\D\\file"), "contents") << "done means durable";
        EXPECT_FALSE(mem.FileExists("C:\\D\\file.NEW"));
        // Guards the test itself: if changes were not counted, the first round would end unstopped
        // and no stop would have been tried.
        EXPECT_GT(fault.Changes(), 3u);
        break;
      }
    }
  }
  MemFiles mem;
  mem.PutDurable("C:\\D\\file", "old");
  UseFiles use(&mem);
  EXPECT_THAT(KLCreateFileDurably("C:\\D", "file", "file.NEW", "new", 3), HasCode(kKLErrFileExists));
  EXPECT_EQ(mem.Contents("C:\\D\\file"), "old");
  EXPECT_FALSE(mem.FileExists("C:\\D\\file.NEW"));
}

// Each fault reaches the disk file's caller as the code of its step, a full disk as its own
// whatever the step; the old file stays.
TEST(DurableWrite, FailuresReachTheCallerAsTheirStepsCodesAndLeaveTheOldFile) {
  struct Case {
    FileOp op;
    DWORD error;
    int32_t code;
  };
  const Case cases[] = {
      {FileOp::kOpen, ERROR_ACCESS_DENIED, kKLErrAccessDenied},
      {FileOp::kWrite, ERROR_GEN_FAILURE, kKLErrFileWrite},
      {FileOp::kWrite, ERROR_DISK_FULL, kKLErrDiskFull},
      {FileOp::kSync, ERROR_GEN_FAILURE, kKLErrFileSync},
      {FileOp::kSync, ERROR_HANDLE_DISK_FULL, kKLErrDiskFull},
      {FileOp::kClose, ERROR_GEN_FAILURE, kKLErrFileClose},
      {FileOp::kClose, ERROR_DISK_FULL, kKLErrDiskFull},
      {FileOp::kMove, ERROR_GEN_FAILURE, kKLErrFileRename},
      {FileOp::kMove, ERROR_SHARING_VIOLATION, kKLErrAccessDenied},
      {FileOp::kFolderSync, ERROR_NOT_READY, kKLErrFileSync},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    SCOPED_TRACE(c.error);
    MemFiles mem;
    mem.PutDurable("C:\\D\\file", "old");
    FaultFiles fault(mem);
    UseFiles use(&fault);
    fault.FailNth(c.op, 1, c.error);
    const uint32_t openBefore = KLGetOpenFileCount();
    EXPECT_THAT(KLWriteFileDurably("C:\\D", "file", "file.tmp", "new", 3), HasCode(c.code));
    // The folder is synced after the move, so when that step fails the new file already has the
    // name and the old contents cannot be asked for.
    if (c.op != FileOp::kFolderSync) {
      EXPECT_EQ(mem.Contents("C:\\D\\file"), "old");
      EXPECT_FALSE(mem.FileExists("C:\\D\\file.tmp"));
    }
    EXPECT_EQ(mem.OpenHandles(), 0u);
    EXPECT_EQ(KLGetOpenFileCount(), openBefore) << "a failed close still ends the file's count";
  }
}

TEST(DurableWrite, ShortWritesAreWriteErrorsAndAFullDiskIsItsOwn) {
  MemFiles mem;
  FaultFiles fault(mem);
  UseFiles use(&fault);
  fault.ShortWriteNth(1, 2);
  EXPECT_THAT(WriteFile("C:\\", "f", "abcdef", true), HasCode(kKLErrFileWrite));
  fault.Reset();
  fault.DiskFullAfter(0);
  EXPECT_THAT(WriteFile("C:\\", "g", "abcdef", true), HasCode(kKLErrDiskFull));
}

TEST(DurableWrite, AReplaceOnTheHostKeepsTheNameAndTheOldFileAsALink) {
  // No other file system is installed here, so the link, the replace and the folder sync run on
  // the host's.
  vell::testing::TempDataFolder folder;
  folder.WriteFile("a.new", "new");
  folder.WriteFile("a.fid", "old");
  // This comes first: it keeps the old file under a second name, so a.old still reads "old" after
  // the replace gives the name a.fid to the new one.
  ASSERT_THAT(KLLinkOrCopyFile("C:\\a.fid", "C:\\a.old"), IsOk());
  ASSERT_THAT(KLReplaceFile("C:\\a.new", "C:\\a.fid"), IsOk());
  ASSERT_THAT(KLSyncFolder("C:\\"), IsOk());
  EXPECT_EQ(folder.ReadFile("a.fid"), "new");
  EXPECT_EQ(folder.ReadFile("a.old"), "old");
  EXPECT_THAT(KLLinkOrCopyFile("C:\\a.fid", "C:\\a.old"), HasCode(kKLErrFileExists));
  // Plain renames still refuse to replace.
  EXPECT_FALSE(MoveFileA("C:\\a.old", "C:\\a.fid"));
}

// A journal's records appended without a sync outlast a crash once any other file's data is
// synced after them (the sync barrier syncs the journal first); without the barrier they go.
TEST(RecordFile, AppendsReachTheDiskBeforeAnyLaterSyncOfAnotherFile) {
  static KLRecordFile* journal = nullptr;  // the barrier's journal
  for (bool barrier : {true, false}) {
    SCOPED_TRACE(barrier);
    MemFiles mem;
    UseFiles use(&mem);
    ASSERT_TRUE(CreateDirectoryA("C:\\D", nullptr));
    ASSERT_THAT(KLSyncFolder("C:\\"), IsOk());
    KLRecordFile file;
    // The lambda below captures nothing and so reaches the journal through the static pointer,
    // which each round aims at its own file.
    journal = &file;
    ASSERT_THAT(file.Reset("C:\\D", "journal", "journal.tmp", {'h', 'e', 'a', 'd'}), IsOk());
    EXPECT_FALSE(file.Unsynced());
    if (barrier) KLSetSyncBarrier([] { (void)journal->Sync(); });
    ASSERT_THAT(file.Append("one", 3, false), IsOk());
    ASSERT_THAT(file.Append("two", 3, false), IsOk());
    EXPECT_TRUE(file.Unsynced());
    // 4 bytes of head and two records of 3 make 10; unsynced bytes count too.
    EXPECT_EQ(file.Size(), 10u);
    // The flush in WriteFile is what sets off the barrier, which syncs the journal before the data
    // of guarded.
    ASSERT_THAT(WriteFile("C:\\D", "guarded", "read mark", true), IsOk());
    ASSERT_THAT(KLSyncFolder("C:\\D"), IsOk());
    EXPECT_EQ(file.Unsynced(), !barrier);
    // A barrier left in place would outlast the round and follow journal to a file object that is
    // gone.
    KLSetSyncBarrier(nullptr);
    mem.Crash();
    EXPECT_EQ(mem.Contents("C:\\D\\journal"), barrier ? "headonetwo" : "head");
    EXPECT_EQ(mem.Contents("C:\\D\\guarded"), "read mark");
  }
}

TEST(RecordFile, ReadsWholeFilesAndAnswersForMissingOrClosedOnes) {
  MemFiles mem;
  UseFiles use(&mem);
  mem.PutDurable("C:\\D\\journal", "abc");
  std::vector<uint8_t> bytes;
  ASSERT_THAT(KLRecordFile::ReadWhole("C:\\D", "journal", 16, &bytes), IsOk());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
  // 3 bytes over a limit of 2 are refused, and the vector is emptied, so the bytes of the earlier
  // read do not linger.
  EXPECT_THAT(KLRecordFile::ReadWhole("C:\\D", "journal", 2, &bytes), HasCode(kKLErrFileMemory));
  EXPECT_TRUE(bytes.empty());
  // A missing file reads as an empty one, without an error.
  ASSERT_THAT(KLRecordFile::ReadWhole("C:\\D", "none", 16, &bytes), IsOk());
  EXPECT_TRUE(bytes.empty());
  KLRecordFile closed;
  // Without an open file an append fails, as its bytes would be lost, while a sync has nothing to
  // do and succeeds.
  EXPECT_THAT(closed.Append("x", 1, true), HasCode(kKLErrFileNotOpen));
  EXPECT_THAT(closed.Sync(), IsOk());
  // A reset starts the file again with exactly its bytes, and appends follow them.
  KLRecordFile file;
  ASSERT_THAT(file.Reset("C:\\D", "journal", "journal.tmp", {}), IsOk());
  ASSERT_THAT(file.Append("xy", 2, true), IsOk());
  EXPECT_FALSE(file.Unsynced());
  mem.Crash();
  EXPECT_EQ(mem.Contents("C:\\D\\journal"), "xy");
  EXPECT_FALSE(mem.FileExists("C:\\D\\journal.tmp"));
}

TEST(FailingAllocation, TheChosenAllocationFailsAndOnlyThatOne) {
  // Counting starts at this call: the second allocation fails and the third works again, so the
  // fault is spent once it has struck.
  KLFailNthAllocation(2);
  KLHandle first = KLNewHandle(8);
  KLHandle second = KLNewHandle(8);
  void* third = KLNewPtr(8);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(second, 0u);
  EXPECT_NE(third, nullptr);
  KLFailNthAllocation(1);
  // Growing from 8 to 64 bytes needs an allocation; when it fails, the handle stays valid at its
  // old size.
  EXPECT_THAT(KLSetHandleSize(first, 64), HasCode(kKLErrMemFull));
  EXPECT_EQ(KLGetHandleSize(first), 8u);
  KLDispose(&first);
  KLDisposePtr(third);
}

TEST(FileStatistics, CountsOfEveryThreadAreSummedAndEachSetResetsAlone) {
  MemFiles mem;
  UseFiles use(&mem);
  mem.PutDurable("C:\\f", "0123456789");
  // A null result with a reset flag of 1 just clears the counts, so earlier tests do not show in
  // the sums.
  KLGetFileStatistics(nullptr, 1);
  KLGetWorkerStatistics(nullptr, 1);
  auto readTwice = [] {
    auto f = DiskFileAt("C:\\", "f");
    ASSERT_THAT(f->Open(kKLRead, kKLShareAll), IsOk());
    char b[5];
    for (int i = 0; i < 2; ++i) {
      int32_t n = 5;
      ASSERT_THAT(f->Read(b, &n), IsOk());
    }
    ASSERT_THAT(f->Close(), IsOk());
  };
  // Each run makes 1 open and 2 reads of 5 bytes, so two runs give 2 opens, 4 reads and 20 bytes.
  readTwice();
  std::thread other(readTwice);
  other.join();  // its counts outlive it
  KLFileStatistics s{};
  KLGetFileStatistics(&s, 1);
  EXPECT_EQ(s.opens, 2u);
  EXPECT_EQ(s.reads, 4u);
  EXPECT_EQ(s.bytesRead, 20u);
  KLGetFileStatistics(&s, 0);
  EXPECT_EQ(s.reads, 0u);
  KLWorkerFileStatistics w{};
  KLGetWorkerStatistics(&w, 0);
  EXPECT_EQ(w.counters.reads, 4u);  // the second set was not reset
}

}  // namespace
