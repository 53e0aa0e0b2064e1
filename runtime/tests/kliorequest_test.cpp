/*
 * Runs file operations through request records, on the calling thread or on a worker thread that
 * receives them as APCs, and checks the codes and results they leave. A test fills a fresh record
 * with the operation, handle, pointers and counts, submits it with a routine, and reads the
 * results from the same record. Status 997 stands for "not finished", and polling or waiting turns
 * it into the final code. Task hooks and worker statistics belong to the whole process, so tests
 * that install hooks reset them at the end and tests that count clear the statistics first.
 */
#include "runtime/kliorequest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/modules.h"
#include "platform/threads.h"
#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "platform/win32/synch.h"
#include "runtime/klfile/klfileio.h"
#include "runtime/kltaskhooks.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/temp_folder.h"

namespace {

using ::testing::HasSubstr;

// Runs one file-system operation through a request, inline (the client's way).
uint32_t RunOp(KLIORequest* r, uint32_t operation) {
  r->operation = operation;
  // The 0 keeps the request on this thread. The result is an error code, 0 for success, while
  // handles, counts and positions come back in the record.
  return KLIORequestSubmit(r, KLIOFileOperation, 0);
}

// Operations write their results over their arguments, so assigning a fresh record before each one
// keeps old results from becoming its input.
KLIORequest Fresh() {
  KLIORequest r;
  KLIORequestInit(&r);
  return r;
}

// An operation on a path or search handle (P1), or on an open file (handle, A1).
uint32_t OnPath(uint32_t operation, void* path) {
  // The record is dropped on return, so this suits operations whose code is all the caller needs.
  KLIORequest r = Fresh();
  r.p1 = path;
  return RunOp(&r, operation);
}
uint32_t OnFile(uint32_t operation, HANDLE file, uint32_t a1 = 0) {
  KLIORequest r = Fresh();
  r.handle = file;
  r.a1 = a1;
  return RunOp(&r, operation);
}

TEST(KLIORequest, InitLeavesAPendingEmptyRequest) {
  KLIORequest r;
  // The record is filled with a nonzero pattern first, so a field that the initialization leaves
  // alone would show.
  std::memset(&r, 0xAB, sizeof r);
  KLIORequestInit(&r);
  EXPECT_EQ(r.status, 997u);
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(r.routine, nullptr);
  EXPECT_EQ(r.p3, nullptr);
  EXPECT_FALSE(KLIORequestPoll(&r));  // not performed
  // Windows has two codes for an unfinished transfer, 996 (incomplete) and 997 (pending). Both the
  // status and the last error turn the first into the second, so callers test for one value.
  KLIORequestSetStatus(&r, 996);
  EXPECT_EQ(KLIORequestStatus(&r), 997u);
  SetLastError(996);
  EXPECT_EQ(KLIOGetLastError(), 997u);
}

TEST(KLIORequest, FileOperationsRunInline) {
  vell::testing::TempDataFolder folder;
  // The statistics and the number of open handles are shared by the process, so later checks
  // compare with these starting values.
  KLFileStatistics before{};
  KLGetFileStatistics(&before, 0);
  size_t open_files = vell::platform::OpenFileHandleCount();

  char path[] = "C:\\notes.txt";
  KLIORequest r = Fresh();
  r.p1 = path;
  EXPECT_EQ(RunOp(&r, kKLIOCreate), 0u);
  EXPECT_EQ(r.handle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(folder.Exists("notes.txt"));
  EXPECT_EQ(OnPath(kKLIOCreate, path), static_cast<uint32_t>(ERROR_FILE_EXISTS));
  EXPECT_EQ(vell::platform::OpenFileHandleCount(), open_files);  // nothing left open

  r = Fresh();
  r.p1 = path;
  // For an open, a1 is the access, a2 the sharing (0 allows none) and a3 the attributes; the new
  // handle comes back in the record.
  r.a1 = GENERIC_READ | GENERIC_WRITE;
  r.a2 = 0;
  r.a3 = FILE_ATTRIBUTE_NORMAL;
  ASSERT_EQ(RunOp(&r, kKLIOOpen), 0u);
  HANDLE file = r.handle;
  ASSERT_NE(file, INVALID_HANDLE_VALUE);

  char data[] = "hello world";
  r = Fresh();
  r.handle = file;
  r.p1 = data;
  r.count = 11;
  EXPECT_EQ(RunOp(&r, kKLIOWrite), 0u);
  EXPECT_EQ(r.count, 11u);

  r = Fresh();
  r.handle = file;
  // A seek takes the distance in a1 and the origin in a2, and leaves the new position in a1.
  r.a1 = 6;
  r.a2 = FILE_BEGIN;
  EXPECT_EQ(RunOp(&r, kKLIOSeek), 0u);
  EXPECT_EQ(r.a1, 6u);

  char buffer[32] = {};
  r = Fresh();
  r.handle = file;
  r.p1 = buffer;
  // The count goes in as the room, 32, and comes back as the bytes read: from offset 6 of 11 only
  // 5 are left, and the short read is still a success.
  r.count = sizeof buffer;
  EXPECT_EQ(RunOp(&r, kKLIORead), 0u);
  EXPECT_EQ(r.count, 5u);
  EXPECT_STREQ(buffer, "world");

  // The a1 of 5 is the new length, which cuts "hello world" to "hello".
  EXPECT_EQ(OnFile(kKLIOSetEOF, file, 5), 0u);
  EXPECT_EQ(OnFile(kKLIOFlush, file), 0u);
  EXPECT_EQ(OnFile(kKLIOClose, file), 0u);
  EXPECT_EQ(folder.ReadFile("notes.txt"), "hello");

  KLFileStatistics after{};
  KLGetFileStatistics(&after, 0);
  EXPECT_EQ(after.readsAtOnce, before.readsAtOnce + 1);
  EXPECT_EQ(after.writesAtOnce, before.writesAtOnce + 1);

  // Folders, listings and deletion.
  char sub[] = "C:\\sub";
  EXPECT_EQ(OnPath(kKLIOMkDir, sub), 0u);
  char pattern[] = "C:\\*.txt";
  WIN32_FIND_DATAA found{};
  r = Fresh();
  r.p1 = pattern;
  r.p2 = &found;
  ASSERT_EQ(RunOp(&r, kKLIOFindFirst), 0u);
  EXPECT_STREQ(found.cFileName, "notes.txt");
  // The search handle arrives in p3 but later calls take it in p1, so it is saved before the
  // record is replaced.
  HANDLE search = r.p3;
  r = Fresh();
  r.p1 = search;
  r.p2 = &found;
  // The folder "sub" does not match the pattern, so the search ends after one name; its handle
  // still has to be closed.
  EXPECT_EQ(RunOp(&r, kKLIOFindNext), static_cast<uint32_t>(ERROR_NO_MORE_FILES));
  EXPECT_EQ(OnPath(kKLIOFindClose, search), 0u);
  EXPECT_EQ(OnPath(kKLIORmDir, sub), 0u);
  EXPECT_EQ(OnPath(kKLIODelete, path), 0u);
  EXPECT_FALSE(folder.Exists("notes.txt"));
  EXPECT_EQ(OnPath(kKLIODelete, path), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(KLIORequest, FailuresLeaveClearResults) {
  vell::testing::TempDataFolder folder;
  KLResetWorkerStatistics();
  KLIORequest r = Fresh();
  r.handle = INVALID_HANDLE_VALUE;
  // The position is set to 1234 beforehand, so the 0 afterwards shows that a failed seek does not
  // leave its argument looking like a result.
  r.a1 = 1234;
  EXPECT_EQ(RunOp(&r, kKLIOSeek), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(r.a1, 0u);

  char buffer[4];
  r = Fresh();
  r.handle = INVALID_HANDLE_VALUE;
  r.p1 = buffer;
  r.count = 4;
  EXPECT_NE(RunOp(&r, kKLIORead), 0u);
  // The 4 that was asked for must not remain, or a caller could take it for bytes read.
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.flags & kKLIOPending, 0u);

  char missing[] = "C:\\missing.txt";
  r = Fresh();
  r.p1 = missing;
  r.a1 = GENERIC_READ;
  EXPECT_EQ(RunOp(&r, kKLIOOpen), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(r.handle, INVALID_HANDLE_VALUE);

  // Unknown operations, and requests without a routine.
  r = Fresh();
  EXPECT_EQ(RunOp(&r, 0), 4110u);
  r = Fresh();
  EXPECT_EQ(RunOp(&r, 18), 4110u);
  r = Fresh();
  EXPECT_EQ(KLIORequestSubmit(&r, nullptr, 0), 4125u);
  EXPECT_EQ(KLGetWorkerOpStats(0).count, 1u);  // code 0 is counted, 18 is not
}

// Claims a running transfer but sets neither the pending flag nor the overlapped state, so nothing
// could ever end a wait for it. Submit has to answer 4125 instead of waiting.
uint32_t ClaimsPendingWithoutTransfer(KLIORequest*) { return 997; }

TEST(KLIORequest, ARoutineMustNotLeaveTheWaitHanging) {
  KLIORequest r = Fresh();
  EXPECT_EQ(KLIORequestSubmit(&r, ClaimsPendingWithoutTransfer, 0), 4125u);
}

// Starts an overlapped transfer that the test completes later.
uint32_t StartPendingTransfer(KLIORequest* r) {
  // While a transfer runs, the Internal member of its overlapped structure holds STATUS_PENDING;
  // together with the flag this makes the claim of 997 believable.
  r->overlapped.Internal = STATUS_PENDING;
  r->flags |= kKLIOPending;
  return 997;
}

TEST(KLIORequest, PendingTransferCompletesWhenItsResultArrives) {
  KLIORequest r = Fresh();
  r.routine = StartPendingTransfer;
  r.count = 100;
  // The request is performed directly, because submitting it would wait for a transfer that this
  // same thread has yet to complete.
  KLIORequestPerform(&r);
  EXPECT_EQ(r.flags & (kKLIOPerformed | kKLIOPending), kKLIOPerformed | kKLIOPending);
  EXPECT_FALSE(KLIORequestPoll(&r));
  EXPECT_FALSE(KLIORequestPoll(&r));

  // The byte count is stored before Internal changes, since leaving STATUS_PENDING is what marks
  // the transfer as ended. The poll then replaces the 100 asked for with 42.
  r.overlapped.InternalHigh = 42;
  r.overlapped.Internal = 0;
  EXPECT_TRUE(KLIORequestPoll(&r));
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.count, 42u);
  EXPECT_EQ(r.flags & kKLIOPending, 0u);

  // A transfer that ends in an error completes with it.
  r = Fresh();
  r.routine = StartPendingTransfer;
  KLIORequestPerform(&r);
  r.overlapped.Internal = ERROR_HANDLE_EOF;
  EXPECT_EQ(KLIORequestWait(&r), static_cast<uint32_t>(ERROR_HANDLE_EOF));

  // Cancelled requests never complete through polling.
  r = Fresh();
  r.routine = KLIOFileOperation;
  KLIORequestPerform(&r);
  EXPECT_TRUE(KLIORequestPoll(&r));
  // The flag holds back even a request that has been performed; the worker's submit routine below
  // relies on this.
  r.flags |= kKLIOCancelled;
  EXPECT_FALSE(KLIORequestPoll(&r));
}

// A stand-in for a task kernel's worker: one thread that performs the requests queued to
// it as APCs, while the submitting thread waits on the request.
struct Worker {
  HANDLE thread = nullptr;
  std::atomic<bool> quit{false};
};

// SleepEx returns after queued APCs have run, and then the loop tests quit. The flag is therefore
// set by an APC too: changing it from outside would not wake the thread.
DWORD WorkerLoop(LPVOID parameter) {
  auto* worker = static_cast<Worker*>(parameter);
  while (!worker->quit) SleepEx(INFINITE, TRUE);
  return 0;
}

// The submit hook has no parameter for the worker, so it finds it here.
Worker* gWorker = nullptr;
std::atomic<DWORD> gRoutineThread{0};

void PerformApc(ULONG_PTR parameter) { KLIORequestPerform(reinterpret_cast<KLIORequest*>(parameter)); }
void QuitApc(ULONG_PTR parameter) { reinterpret_cast<Worker*>(parameter)->quit = true; }

// Status and performed flag are reset first, so a wait cannot take an earlier result for this one.
// The request belongs to the caller, and waiting before the return keeps it alive while the worker
// uses it.
uint32_t SubmitToWorker(KLIORequest* request, KLIORoutine routine, uint32_t mayUseWorker) {
  request->status = 997;
  request->flags &= ~kKLIOPerformed;
  request->routine = routine;
  if (!mayUseWorker) {
    KLIORequestPerform(request);
    return KLIORequestWait(request);
  }
  // The flag has to be set before the APC is queued: the worker may finish at once, and a flag set
  // after that would keep the completed request from ever polling as done.
  request->flags |= kKLIOCancelled;  // handed to a worker, not performed yet
  EXPECT_NE(QueueUserAPC(PerformApc, gWorker->thread, reinterpret_cast<ULONG_PTR>(request)), 0u);
  return KLIORequestWait(request);
}

uint32_t RecordingFileOperation(KLIORequest* request) {
  gRoutineThread = GetCurrentThreadId();
  return KLIOFileOperation(request);
}

TEST(KLIORequest, RequestRunsOnAWorkerThread) {
  vell::testing::TempDataFolder folder;
  KLResetWorkerStatistics();
  ASSERT_TRUE(folder.WriteFile("data.bin", "0123456789"));
  Worker worker;
  gWorker = &worker;
  DWORD worker_id = 0;
  worker.thread = CreateThread(nullptr, 0, WorkerLoop, &worker, 0, &worker_id);
  ASSERT_NE(worker.thread, nullptr);
  KLTaskHooks hooks{};
  hooks.submit = SubmitToWorker;
  KLSetTaskHooks(hooks);

  char path[] = "C:\\data.bin";
  KLIORequest r = Fresh();
  r.operation = kKLIOOpen;
  r.p1 = path;
  r.a1 = GENERIC_READ;
  r.a2 = FILE_SHARE_READ;
  ASSERT_EQ(KLIORequestSubmit(&r, RecordingFileOperation, 1), 0u);
  EXPECT_EQ(gRoutineThread.load(), worker_id);
  HANDLE file = r.handle;

  char buffer[16] = {};
  // The file has 10 bytes, so reads of 4 deliver 4, 4, 2 and then 0, each with code 0.
  for (int i = 0; i < 20; ++i) {
    r = Fresh();
    r.operation = kKLIORead;
    r.handle = file;
    r.p1 = buffer;
    r.count = 4;
    ASSERT_EQ(KLIORequestSubmit(&r, RecordingFileOperation, 1), 0u);
    EXPECT_EQ(r.flags & (kKLIOPerformed | kKLIOCancelled), kKLIOPerformed);
  }
  EXPECT_EQ(r.count, 0u);  // read past the end by now

  // The same request type inline, on this thread.
  r = Fresh();
  r.operation = kKLIOClose;
  r.handle = file;
  // With 0 as the last argument the same hook performs the request on the calling thread, as the
  // recorded thread number shows.
  EXPECT_EQ(KLIORequestSubmit(&r, RecordingFileOperation, 0), 0u);
  EXPECT_EQ(gRoutineThread.load(), GetCurrentThreadId());

  // The hooks go first, so no later request can reach a worker that is a local of this test; the
  // wait below lets its thread end before it is destroyed.
  KLResetTaskHooks();
  ASSERT_NE(QueueUserAPC(QuitApc, worker.thread, reinterpret_cast<ULONG_PTR>(&worker)), 0u);
  EXPECT_EQ(WaitForSingleObject(worker.thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(worker.thread);
  EXPECT_EQ(KLGetWorkerOpStats(kKLIORead).count, 20u);
}

TEST(KLIORequest, WorkerStatisticsPrintAndReset) {
  vell::testing::ScopedManualClock clock;  // durations read 0 ms, however busy the machine
  KLResetWorkerStatistics();
  (void)OnFile(kKLIOFlush, INVALID_HANDLE_VALUE);
  (void)OnFile(kKLIOFlush, INVALID_HANDLE_VALUE);
  EXPECT_EQ(KLGetWorkerOpStats(kKLIOFlush).count, 2u);
  EXPECT_STREQ(KLIOOperationName(kKLIOGetAFPInfo), "GetAFPInfo");

  vell::testing::ConsoleCapture console;
  // The 1 resets the numbers after printing, which is why the second print shows 0 for Flush.
  KLPrintWorkerStatistics(1);
  auto lines = console.Lines();
  // There are two heading lines and one line for each of 17 operations.
  ASSERT_GE(lines.size(), 19u);
  EXPECT_EQ(lines[0], "WORKER STATISTICS:");
  EXPECT_EQ(lines[1], "   Operation:     Count   Latest  Longest    Total  Average (ms)");
  EXPECT_EQ(lines[2], "      Create:        0        0        0        0     0.00");
  EXPECT_EQ(lines[7], "       Flush:        2        0        0        0     0.00");
  EXPECT_EQ(lines[18], "      Delete:        0        0        0        0     0.00");
  EXPECT_THAT(console.Text(), ::testing::Not(HasSubstr("None")));

  console.Clear();
  KLPrintWorkerStatistics(0);
  EXPECT_THAT(console.Text(), HasSubstr("       Flush:        0        0        0        0     0.00"));
}

int gStopWorkers = 0;
int gStartWorkers = 0;
uint32_t KernelStartsWorkers(uint32_t) {
  ++gStartWorkers;
  return 1;
}
uint32_t KernelWorkersRun() { return 1; }
void KernelStopsWorkers() { ++gStopWorkers; }

TEST(KLIOInit, ClientNeverEnablesWorkersAndBindsFindFirstEx) {
  vell::platform::RegisterKernel32Library();
  EXPECT_EQ(KLIOWorkerCount(), 1u);
  KLIOInit(1, 1);
  EXPECT_EQ(KLIOWorkerCount(), 0u);
  EXPECT_EQ(KLIOWorkersEnabled(), 0u);
  EXPECT_EQ(KLIOGetDefaultOverlapped(), 0u);
  EXPECT_TRUE(KLIOHasFindFirstEx());

  // The second call does nothing.
  KLIOSetDefaultOverlapped(1);
  // Had this call done its work, the 0 would have replaced the default of 1 set just before.
  KLIOInit(0, 0);
  EXPECT_EQ(KLIOGetDefaultOverlapped(), 1u);

  // Operation 9 through the extended call.
  vell::testing::TempDataFolder folder;
  ASSERT_TRUE(folder.WriteFile("a.txt", "x"));
  char pattern[] = "C:\\*.txt";
  WIN32_FIND_DATAA found{};
  KLIORequest r = Fresh();
  r.p1 = pattern;
  r.p2 = &found;
  ASSERT_EQ(RunOp(&r, kKLIOFindFirst), 0u);
  EXPECT_STREQ(found.cFileName, "a.txt");
  EXPECT_TRUE(FindClose(r.p3));

  KLTaskHooks hooks{};
  hooks.stopWorkers = KernelStopsWorkers;
  KLSetTaskHooks(hooks);
  // The difference is checked, not the total, because the counter keeps its value between tests.
  const int stops = gStopWorkers;
  KLIOShutdown();
  EXPECT_FALSE(KLIOHasFindFirstEx());
  EXPECT_EQ(gStopWorkers, stops + 1);
  KLResetTaskHooks();
}

TEST(KLIOInit, WorkersNeedTheSystemsThreadFlags) {
  // CKLSysInfo reports 0x30 on NT: without 0x08 the kernel is not even asked.
  KLTaskHooks hooks{};
  // Both hooks would agree to run workers, so the 0x30 flags, which lack 0x08, are what keeps the
  // count at 0.
  hooks.startWorkers = KernelStartsWorkers;
  hooks.workersRunning = KernelWorkersRun;
  KLSetTaskHooks(hooks);
  vell::platform::HideLibrary("KERNEL32.DLL");
  KLIOInit(1, 1);
  EXPECT_EQ(gStartWorkers, 0);
  EXPECT_EQ(KLIOWorkerCount(), 0u);
  EXPECT_FALSE(KLIOHasFindFirstEx());
  vell::platform::ClearHiddenModules();
  KLResetTaskHooks();
}

TEST(KLIOCounting, ClampAndSaturatingIncrement) {
  EXPECT_EQ(KLClampToLong(5), 5u);
  EXPECT_EQ(KLClampToLong(0x80000000u), 0x7FFFFFFFu);
  uint32_t word = 0x7FFFFFFEu;
  EXPECT_EQ(KLIncrementSaturating(&word), 0x7FFFFFFFu);
  EXPECT_EQ(KLIncrementSaturating(&word), 0x7FFFFFFFu);
  // A value already above the limit is brought down to 0x7FFFFFFF and does not wrap round to 0.
  word = 0xFFFFFFFFu;
  EXPECT_EQ(KLIncrementSaturating(&word), 0x7FFFFFFFu);
}

}  // namespace
