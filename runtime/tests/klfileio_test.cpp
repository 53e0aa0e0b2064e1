// Disk file I/O: open, read through the read-ahead block, write, seek, truncate, close,
// statistics and trace lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/kliorequest.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klfileio.h"
#include "runtime/tests/klfile_fixture.h"
#include "testing/console_capture.h"
#include "testing/result_matchers.h"
#include "testing/temp_folder.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using vell::testing::ConsoleCapture;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::TempDataFolder;

using FilePtr = vell::testing::KLFilePtr<CDiskFile>;

// The byte at offset i is 'a' + i % 26, so data from a wrong offset shows unless the error is a
// multiple of 26. A block is 4096 = 157 * 26 + 14 bytes, so offset 4096 holds 'o' and mixed-up
// neighbouring blocks differ.
std::string Bytes(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

FilePtr FileAt(const char* name) { return vell::testing::DiskFileAt("C:\\", name); }

// A running count, so the tests sample it after Open or Seek and compare differences.
uint32_t SystemReads() { return KLGetWorkerOpStats(kKLIORead).count; }

// Read-ahead blocks of 4096 bytes with room for several.
class FileIO : public ::testing::Test {
 protected:
  // Sets block size and budget before a test opens a file, as a file gets its block in Open. In
  // use plus one block must stay below the limit, so 65536 leaves room for 15 blocks: 14 * 4096 +
  // 4096 = 61440 passes, 15 * 4096 + 4096 = 65536 does not.
  FileIO() {
    KLSetFileBufferSize(4096);
    KLSetFileBufferLimit(65536);
    KLFileTraceMask = 0;
  }
  // These settings outlive the fixture object, so they are put back even when an ASSERT leaves a
  // test early with tracing on. The file objects are locals of the test body and are gone by now,
  // their blocks released.
  ~FileIO() override {
    KLSetFileBufferLimit(0);
    KLFileTraceMask = 0;
  }
  TempDataFolder dir_;
};

TEST_F(FileIO, OpenChecksAccessAndReportsMissingFiles) {
  ConsoleCapture console;
  ASSERT_TRUE(dir_.WriteFile("present.txt", "x"));
  FilePtr f = FileAt("present.txt");
  // Access bits 0 fail the assertion; Open prints it, returns an error and leaves the object
  // closed, so the same object can be opened further down.
  EXPECT_THAT(f->Open(0, 0), HasCode(kKLErrProgram));
  EXPECT_TRUE(console.Contains("Assertion failed: ((AccessBits&fsRead)|(AccessBits&fsWrite)), file "));
  EXPECT_EQ(f->IsOpen(), 0);

  KLFileTraceMask = kKLTraceOpenClose;
  console.Clear();
  FilePtr missing = FileAt("missing.txt");
  EXPECT_THAT(missing->Open(kKLRead, kKLShareAll), HasCode(kKLErrFileNotFound));
  // Win32 error 2 is file not found; the trace shows the system's number while the caller gets the
  // library's own code. Only the open/close trace is on, so the whole text can be compared.
  EXPECT_EQ(console.Text(), "KLFile: Open(\"C:\\missing.txt\")R/O SH-RW - error 2 (00000002h)\n");
  EXPECT_EQ(missing->IsOpen(), 0);

  console.Clear();
  ASSERT_THAT(f->Open(kKLReadWrite, kKLShareNone), IsOk());
  EXPECT_THAT(console.Text(), HasSubstr("KLFile: Open(\"C:\\present.txt\")R/W DENYALL - OK ("));
  EXPECT_THAT(console.Text(), EndsWith("h) [+1]\n"));
  EXPECT_THAT(f->Open(kKLRead, kKLShareAll), HasCode(kKLErrFileAlreadyOpen));
  // Another object meets the refused sharing.
  FilePtr other = FileAt("PRESENT.TXT");
  // The upper-case name reaches the same file; if case mattered, this would report a missing file
  // instead.
  EXPECT_THAT(other->Open(kKLRead, kKLShareAll), HasCode(kKLErrAccessDenied));
  console.Clear();
  EXPECT_THAT(f->Close(), IsOk());
  EXPECT_THAT(console.Text(), ::testing::MatchesRegex("KLFile\\[[0-9A-F]{8}\\]: CLOSE -- OK \\[\\+0\\]\n"));
  EXPECT_THAT(f->Close(), HasCode(kKLErrFileNotOpen));
}

TEST_F(FileIO, SmallReadsAreServedFromTheBlock) {
  ASSERT_TRUE(dir_.WriteFile("hundred.bin", Bytes(100)));
  FilePtr f = FileAt("hundred.bin");
  ASSERT_THAT(f->Open(kKLRead, kKLShareAll), IsOk());
  ASSERT_NE(f->readAhead().block, nullptr);
  EXPECT_EQ(f->readAhead().capacity, 4096u);
  KLGetFileStatistics(nullptr, 1);

  ConsoleCapture console;
  KLFileTraceMask = kKLTraceIO;
  char buf[256];
  int32_t n = 10;
  const uint32_t before = SystemReads();
  ASSERT_THAT(f->Read(buf, &n), IsOk());
  EXPECT_EQ(n, 10);
  EXPECT_EQ(std::string(buf, 10), Bytes(10));
  EXPECT_THAT(console.Text(), HasSubstr(": READ [@"));
  EXPECT_THAT(console.Text(), EndsWith("10 (Ah) -- OK 10 (Ah)\n"));
  // The caller asked for 10 bytes, but the fill took in the whole 100-byte file, since it fits in
  // one block. That makes the next read a hit.
  EXPECT_EQ(f->readAhead().valid, 100u);

  console.Clear();
  n = 10;
  ASSERT_THAT(f->Read(buf, &n), IsOk());  // a hit: no system call, no trace line
  EXPECT_EQ(std::string(buf, 10), Bytes(20).substr(10));
  EXPECT_EQ(console.Text(), "");
  EXPECT_EQ(SystemReads(), before + 1);
  EXPECT_EQ(f->position(), 20u);

  KLFileStatistics s;
  KLGetFileStatistics(&s, 0);
  EXPECT_EQ(s.reads, 2u);
  EXPECT_EQ(s.readsWithoutTransfer, 1u);
  EXPECT_EQ(s.readsAtOnce, 1u);
  EXPECT_EQ(s.bytesRead, 20u);

  // Past the end: what there is, and 4107.
  ASSERT_EQ(f->Seek(0, 0), 0);
  console.Clear();
  n = 200;
  // A short read gives both data and an error: 200 bytes asked for, 100 delivered, and the
  // end-of-file code. Callers must look at n before dropping the buffer.
  EXPECT_THAT(f->Read(buf, &n), HasCode(kKLErrEndOfFile));
  EXPECT_EQ(n, 100);
  EXPECT_THAT(console.Text(), EndsWith("-- PARTIAL 100 (64h)\n"));

  // Backward beyond the end: nothing.
  EXPECT_EQ(f->Seek(150, 0), 150);
  EXPECT_EQ(f->Seek(120, 0), 120);
  // Going from 150 back to 120 sets the direction to 1, backward. The file ends at 100, so the
  // read at 120 must yield nothing, even though there are bytes below the position.
  EXPECT_EQ(f->readAhead().direction, 1);
  n = 10;
  EXPECT_THAT(f->Read(buf, &n), HasCode(kKLErrEndOfFile));
  EXPECT_EQ(n, 0);

  n = -1;
  EXPECT_THAT(f->Read(buf, &n), HasCode(kKLErrProgram));
  EXPECT_TRUE(console.Contains("Assertion failed: *len>=0L, file "));
  n = 0;
  EXPECT_THAT(f->Read(buf, &n), IsOk());
}

TEST_F(FileIO, ReadingBackwardCostsOneSystemReadPerBlock) {
  const std::string data = Bytes(5 * 4096);
  ASSERT_TRUE(dir_.WriteFile("big.bin", data));
  FilePtr f = FileAt("big.bin");
  ASSERT_THAT(f->Open(kKLRead, kKLShareAll), IsOk());
  const uint32_t before = SystemReads();
  std::string back;
  // Starts at 20470 and steps down to 0, which makes 2048 reads of 10 bytes. After a read the
  // position is at + 10, so the next seek goes back 20 bytes.
  for (int32_t at = static_cast<int32_t>(data.size()) - 10; at >= 0; at -= 10) {
    ASSERT_EQ(f->Seek(at, 0), at);
    char buf[10];
    int32_t n = 10;
    ASSERT_THAT(f->Read(buf, &n), IsOk());
    back.insert(0, buf, 10);
  }
  EXPECT_EQ(back, data.substr(data.size() % 10));
  // Five blocks, plus the first read (a forward fill: the first seek moved forward) and
  // pieces that straddle a block's edge.
  EXPECT_LE(SystemReads() - before, 7u);
  // Forward again from the start, after that backward seek: the block fills forward once
  // reading goes on past it.
  ASSERT_EQ(f->Seek(0, 0), 0);
  const uint32_t forward = SystemReads();
  std::string again;
  for (int i = 0; i < 2048; ++i) {
    char buf[10];
    int32_t n = 10;
    ASSERT_THAT(f->Read(buf, &n), IsOk());
    again.append(buf, 10);
  }
  EXPECT_EQ(again, data);
  EXPECT_LE(SystemReads() - forward, 6u);
}

TEST_F(FileIO, WritesSeeksAndTruncation) {
  FilePtr f = FileAt("w.bin");
  EXPECT_THAT(f->Write("abc", 0), IsOk());  // zero bytes: fine even when closed
  EXPECT_THAT(f->Write("abc", 3), HasCode(kKLErrFileNotOpen));
  ASSERT_TRUE(dir_.WriteFile("w.bin", ""));
  ASSERT_THAT(f->Open(kKLReadWrite, kKLShareNone), IsOk());
  ASSERT_THAT(f->WriteCString("hello world"), IsOk());
  EXPECT_EQ(f->Sense(), 11);

  // A write empties the block, so reads see the new bytes.
  ASSERT_EQ(f->Seek(0, 0), 0);
  char buf[32] = {};
  int32_t n = 5;
  // Loads the old bytes into the block; without this read the check after the write could not
  // reveal stale data.
  ASSERT_THAT(f->Read(buf, &n), IsOk());
  ASSERT_EQ(f->Seek(0, 0), 0);
  ASSERT_THAT(f->Write("HELLO", 5), IsOk());
  ASSERT_EQ(f->Seek(0, 0), 0);
  n = 11;
  ASSERT_THAT(f->Read(buf, &n), IsOk());
  EXPECT_EQ(std::string(buf, 11), "HELLO world");

  EXPECT_EQ(f->Seek(5, 0), 5);
  EXPECT_EQ(f->Seek(-10, 1), -1);
  EXPECT_EQ(f->Sense(), 5);
  EXPECT_EQ(f->Seek(-1, 2), 10);
  EXPECT_EQ(f->Seek(-20, 2), -1);
  EXPECT_EQ(f->GetSize(), 11u);
  EXPECT_EQ(f->Sense(), 10);  // the size query keeps the position

  // ReadAt mode 3 leaves the position; mode 0 moves it past the data; mode 1 is relative.
  n = 5;
  ASSERT_THAT(f->ReadAt(buf, &n, 6, 3), IsOk());
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(f->Sense(), 10);
  n = 3;
  ASSERT_THAT(f->ReadAt(buf, &n, 1, 0), IsOk());
  EXPECT_EQ(f->Sense(), 4);
  n = 2;
  // Relative to 4, offset 2 reads at 6 and leaves the position at 8.
  ASSERT_THAT(f->ReadAt(buf, &n, 2, 1), IsOk());
  EXPECT_EQ(std::string(buf, 2), "wo");
  EXPECT_EQ(f->Sense(), 8);
  n = 5;
  // From 8, three of the 11 bytes remain; the position ends at 11, and the refused mode 2 call
  // below does not move it.
  EXPECT_THAT(f->ReadAt(buf, &n, 8, 0), HasCode(kKLErrEndOfFile));
  EXPECT_EQ(n, 3);
  EXPECT_THAT(f->ReadAt(buf, &n, 0, 2), HasCode(kKLErrProgram));
  ASSERT_THAT(f->WriteAt("XY", 2, 20, 3), IsOk());  // beyond the end, position kept
  EXPECT_EQ(f->Sense(), 11);
  EXPECT_EQ(f->GetSize(), 22u);
  EXPECT_THAT(f->WriteAt("XY", 2, 0, 4), HasCode(kKLErrProgram));
  EXPECT_THAT(f->WriteAt("XY", -1, 0, 0), HasCode(kKLErrProgram));

  // Cutting the file from 22 to 4 bytes leaves the position at 11, now past the end.
  ASSERT_THAT(f->SetEOF(4), IsOk());
  EXPECT_EQ(f->Sense(), 11);
  EXPECT_EQ(f->GetSize(), 4u);
  ASSERT_THAT(f->Flush(), IsOk());
  ASSERT_THAT(f->Close(), IsOk());
  EXPECT_EQ(f->position(), 0u);
  EXPECT_EQ(dir_.ReadFile("w.bin"), "HELL");
  EXPECT_THAT(f->SetEOF(1), HasCode(kKLErrFileNotOpen));
  EXPECT_THAT(f->Flush(), HasCode(kKLErrFileNotOpen));
  EXPECT_THAT(f->FlushNoError(), IsOk());
  EXPECT_EQ(f->Sense(), -1);
  EXPECT_EQ(f->Seek(3, 0), 3);  // modes 0 and 1 work closed
  EXPECT_EQ(f->Seek(0, 2), -1);

  // The size of a closed file: opened and closed again.
  EXPECT_EQ(f->GetSize(), 4u);
  EXPECT_EQ(f->IsOpen(), 0);
  EXPECT_EQ(KLGetOpenFileCount(), 0u);
  FilePtr none = FileAt("none.bin");
  // A missing file also gives 0, so the size alone cannot tell it from an empty one.
  EXPECT_EQ(none->GetSize(), 0u);
}

TEST_F(FileIO, OverlappedObjectsTransferThroughTheirRecords) {
  ASSERT_TRUE(dir_.WriteFile("ov.bin", Bytes(50)));
  FilePtr f = FileAt("ov.bin");
  // Win32 fixes overlapped mode when the handle is created, so this comes before Open.
  f->SetOverlapped(1);
  ASSERT_THAT(f->Open(kKLReadWrite, kKLShareAll), IsOk());
  char buf[64];
  int32_t n = 20;
  ASSERT_EQ(f->Seek(40, 0), 40);
  EXPECT_THAT(f->Read(buf, &n), HasCode(kKLErrEndOfFile));
  EXPECT_EQ(n, 10);
  ASSERT_THAT(f->WriteAt("ZZ", 2, 0, 0), IsOk());
  EXPECT_EQ(f->Sense(), 2);
  ASSERT_THAT(f->SetEOF(30), IsOk());
  EXPECT_EQ(f->GetSize(), 30u);
  n = 4;
  ASSERT_THAT(f->ReadAt(buf, &n, 0, 3), IsOk());
  EXPECT_EQ(std::string(buf, 4), "ZZcd");
  n = 4;
  // Win32 can report an overlapped read at the end of the file as an error where a plain read
  // succeeds with 0 bytes; the caller gets the end-of-file code here too.
  EXPECT_THAT(f->ReadAt(buf, &n, 30, 3), HasCode(kKLErrEndOfFile));
  EXPECT_EQ(n, 0);
  ASSERT_THAT(f->Flush(), IsOk());
  ASSERT_THAT(f->Close(), IsOk());
}

TEST_F(FileIO, TheBlockBudgetAndTheCounters) {
  ASSERT_TRUE(dir_.WriteFile("a", "a"));
  ASSERT_TRUE(dir_.WriteFile("b", "b"));
  KLSetFileBufferLimit(8192);  // room for one block only: in use plus a block must stay below
  FilePtr a = FileAt("a"), b = FileAt("b");
  KLWorkerFileStatistics w;
  KLGetWorkerStatistics(nullptr, 1);
  // The first file takes a block because 0 + 4096 is below 8192. For the second, 4096 + 4096
  // equals the limit, so it gets none; its Open succeeds all the same.
  ASSERT_THAT(a->Open(kKLRead, kKLShareAll), IsOk());
  ASSERT_THAT(b->Open(kKLRead, kKLShareAll), IsOk());
  EXPECT_NE(a->readAhead().block, nullptr);
  EXPECT_EQ(b->readAhead().block, nullptr);
  uint32_t size = 0, in_use = 0, limit = 0;
  KLGetFileBufferSettings(&size, &in_use, &limit);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(in_use, 4096u);
  EXPECT_EQ(limit, 8192u);
  char c;
  int32_t n = 1;
  ASSERT_THAT(b->Read(&c, &n), IsOk());  // without a block, straight into the buffer
  EXPECT_EQ(c, 'b');
  KLGetWorkerStatistics(&w, 0);
  EXPECT_EQ(w.openFiles, 2u);
  EXPECT_EQ(w.counters.opens, 2u);
  EXPECT_EQ(w.counters.bytesRead, 1u);
  KLGetWorkerStatistics(nullptr, 1);  // the reset keeps the open-file count
  KLGetWorkerStatistics(&w, 0);
  EXPECT_EQ(w.counters.opens, 0u);
  EXPECT_EQ(w.openFiles, 2u);
  a.reset();  // destruction closes and releases the block
  KLGetFileBufferSettings(nullptr, &in_use, nullptr);
  // The second file got no block, so releasing the first one's brings both figures to 0, while the
  // second stays open and is the one file still counted.
  EXPECT_EQ(in_use, 0u);
  EXPECT_EQ(KLGetFileBufferCount(), 0u);
  EXPECT_EQ(KLGetOpenFileCount(), 1u);
}

}  // namespace
