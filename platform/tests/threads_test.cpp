/*
 * Exercises events, waits, threads, queued APCs and the interlocked operations through their Win32
 * calls. Most waits use a timeout of 0 to read a state without blocking; the infinite ones rely on
 * another thread to signal or end. Worker functions get their data through the one pointer
 * parameter and answer through the thread's exit code, so objects on the test's stack must outlive
 * the thread, which the tests ensure by waiting for it first.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/win32/kernel.h"
#include "platform/win32/synch.h"
#include "testing/manual_clock.h"

namespace {

TEST(Events, AutoResetAndManualReset) {
  HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(automatic, nullptr);
  ASSERT_NE(manual, nullptr);

  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(automatic));
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // the wait took the signal

  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  HANDLE both[] = {automatic, manual};
  ASSERT_TRUE(SetEvent(manual));
  // Only the manual event is set, so waiting for any of the two answers index 1. Waiting for both
  // then times out, and the manual event stays set.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(automatic));
  // A wait for all answers WAIT_OBJECT_0 with no index added. It also consumes the automatic
  // event, which the next line shows.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

  size_t open = vell::platform::OpenSynchHandleCount();
  EXPECT_TRUE(CloseHandle(automatic));
  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_EQ(vell::platform::OpenSynchHandleCount(), open - 2);
}

TEST(Events, ForeignAndClosedHandlesAreRefused) {
  int not_a_handle = 0;
  SetLastError(0);
  EXPECT_FALSE(SetEvent(&not_a_handle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(&not_a_handle, 0), WAIT_FAILED);
  // A count of zero is an invalid parameter, not a wait that is met at once.
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // The first close succeeds and the second is refused: a closed handle is no longer known, so
  // SetEvent turns it down as well.
  ASSERT_TRUE(vell::platform::CloseSynchHandle(event));
  EXPECT_FALSE(vell::platform::CloseSynchHandle(event));
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "Global\\Name"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// With the manual clock in place a timed wait moves the clock on by its timeout: 500 ms for the
// event and 250 for the sleep make 750, with no real delay.
TEST(Events, TimedWaitUnderManualClockAdvancesInsteadOfWaiting) {
  vell::testing::ScopedManualClock clock;
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD before = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(event, 500), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount() - before, 500u);
  EXPECT_EQ(SleepEx(250, TRUE), 0u);
  EXPECT_EQ(GetTickCount() - before, 750u);
  CloseHandle(event);
}

// Returns the value after the increment, so starting from 41 the thread's exit code is 42.
DWORD AddOne(LPVOID parameter) {
  auto* value = static_cast<std::atomic<int>*>(parameter);
  return static_cast<DWORD>(++*value);
}

TEST(Threads, SuspendedThreadRunsAfterResume) {
  std::atomic<int> value{41};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 32768, AddOne, &value, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // Still 41, since a thread created suspended has not entered its function. That makes the checks
  // up to ResumeThread free of races.
  EXPECT_EQ(value.load(), 41);
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
  // 16 lies above THREAD_PRIORITY_TIME_CRITICAL, which is 15 and the highest level.
  EXPECT_FALSE(SetThreadPriority(thread, 16));

  // Returns the suspend count before the call, so 1 means that the thread now runs. After its end
  // the same call gives 0.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(ResumeThread(thread), 0u);
  EXPECT_TRUE(CloseHandle(thread));
}

// What an APC leaves behind: the thread it ran on and how often it ran. The fields are atomic
// because the APC may write them on a thread other than the one that reads them.
struct ApcWorker {
  std::atomic<DWORD> apc_thread{0};
  std::atomic<int> apcs{0};
};

void RecordApc(ULONG_PTR parameter) {
  auto* worker = reinterpret_cast<ApcWorker*>(parameter);
  worker->apc_thread = GetCurrentThreadId();
  ++worker->apcs;
}

// Sleeps alertably until one APC has run; answers what the sleep returned.
DWORD SleepForApc(LPVOID) { return SleepEx(INFINITE, TRUE); }

TEST(Threads, QueuedApcRunsOnItsThreadDuringAnAlertableSleep) {
  ApcWorker worker;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, SleepForApc, nullptr, 0, &id);
  ASSERT_NE(thread, nullptr);
  // The thread may not have reached its sleep yet. The order does not matter, because an APC
  // queued early waits for the alertable sleep and ends it then.
  ASSERT_NE(QueueUserAPC(RecordApc, thread, reinterpret_cast<ULONG_PTR>(&worker)), 0u);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, WAIT_IO_COMPLETION);
  EXPECT_EQ(worker.apc_thread.load(), id);
  EXPECT_EQ(worker.apcs.load(), 1);
  // An ended thread takes no more.
  EXPECT_EQ(QueueUserAPC(RecordApc, thread, reinterpret_cast<ULONG_PTR>(&worker)), 0u);
  CloseHandle(thread);
}

TEST(Threads, ApcsWaitForAnAlertableWait) {
  ApcWorker worker;
  ASSERT_NE(QueueUserAPC(RecordApc, GetCurrentThread(), reinterpret_cast<ULONG_PTR>(&worker)), 0u);
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // not alertable: the APC stays queued
  EXPECT_EQ(worker.apcs.load(), 0);
  // The event is set, yet the alertable wait reports the APC instead: pending APCs come before the
  // state of the object.
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(worker.apcs.load(), 1);
  EXPECT_EQ(worker.apc_thread.load(), GetCurrentThreadId());
  // The queue is empty again, so the sleep runs out normally and gives 0 rather than
  // WAIT_IO_COMPLETION.
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
  CloseHandle(event);
}

DWORD SetLater(LPVOID parameter) {
  SetEvent(static_cast<HANDLE>(parameter));
  return 0;
}

TEST(Threads, InfiniteWaitEndsWhenAnotherThreadSignals) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, SetLater, event, 0, nullptr);
  // Works whichever side comes first: an automatic event set before the wait starts stays set
  // until a wait takes it.
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(event);

  // Increment and decrement return the new value, exchange and compare-exchange the old one. The
  // counter goes 5, 6, 9, 1, 0; the compare-exchange stores 9 because it found the expected 6.
  volatile LONG counter = 5;
  EXPECT_EQ(InterlockedIncrement(&counter), 6);
  EXPECT_EQ(InterlockedCompareExchange(&counter, 9, 6), 6);
  EXPECT_EQ(InterlockedExchange(&counter, 1), 9);
  EXPECT_EQ(InterlockedDecrement(&counter), 0);
}

}  // namespace
