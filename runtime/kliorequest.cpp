// I/O requests, the file-system operation routine, worker statistics and the start and
// stop of the I/O layer.
#include "runtime/kliorequest.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/filesystem.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfileio.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klreset.h"
#include "runtime/klsys.h"
#include "runtime/kltaskhooks.h"

namespace {

// Turns file-system calls into requests whose outcome is stored in the request itself. The submit
// hook has a routine run through KLIORequestPerform, which stores the status and then publishes
// the flags; KLIORequestPoll reads them in the reverse order and collects overlapped transfers.
// KLIOFileOperation is the routine for files and times each operation it accepts into a table
// guarded by a mutex. The start and stop functions set the worker settings that decide whether
// syncs may leave the calling thread.
constexpr uint32_t kStatusPending = 997;
constexpr uint32_t kStatusIncomplete = 996;
constexpr uint32_t kErrNotImplemented = 4110;  // "File feature not implemented"
constexpr uint32_t kErrProgram = 4125;         // "Program error"

// Indexed by operation code, so the order must follow KLIOFileOp; a new operation needs its name
// at the same position.
const char* const kOperationNames[kKLIOOperationCount] = {
    "None",      "Create",    "Open",       "Seek",    "Read",  "Write",  "Flush",   "Close",  "SetEOF",
    "FindFirst", "FindNext",  "FindClose",  "GetAFPInfo", "VolInfo", "MkDir", "RmDir", "SetInfo", "Delete",
};

// Guards gStats, since a routine may run on a worker while another thread prints or resets the
// table.
std::mutex gStatsMutex;
KLWorkerOpStats gStats[kKLIOOperationCount];

// Settings of the I/O layer.
uint32_t gWorkerCount = 1;
uint32_t gWorkersEnabled = 0;
uint32_t gDefaultOverlapped = 0;
bool gStarted = false;
HMODULE gKernel32 = nullptr;
typedef HANDLE (*FindFirstFileExProc)(LPCSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
FindFirstFileExProc gFindFirstFileEx = nullptr;

// The acquire load pairs with the release store in SetFlags: a thread that sees kKLIOPerformed
// also sees the status and results written before it. The const_cast is there because the
// atomic_ref is made over a non-const word; nothing is written through it.
uint32_t Flags(const KLIORequest* request) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(request->flags)).load(std::memory_order_acquire);
}

void SetFlags(KLIORequest* request, uint32_t flags) {
  std::atomic_ref<uint32_t>(request->flags).store(flags, std::memory_order_release);
}

// Indexes the table unchecked, so the caller must have checked the code. Durations 5, 12 and 3
// leave count 3, latest 3, total 20 and longest 12.
void Record(uint32_t operation, uint32_t duration) {
  std::lock_guard lock(gStatsMutex);
  KLWorkerOpStats& row = gStats[operation];
  ++row.count;
  row.latest = duration;
  row.total += duration;
  if (duration > row.longest) row.longest = duration;
}

// A read or write: count becomes the bytes moved; a transfer the system keeps going sets
// the pending flag; one it finished at once is counted in the file statistics.
uint32_t Transfer(KLIORequest* r, bool write) {
  DWORD done = 0;
  LPOVERLAPPED overlapped = static_cast<LPOVERLAPPED>(r->p2);
  BOOL ok = write ? WriteFile(r->handle, r->p1, r->count, &done, overlapped)
                  : ReadFile(r->handle, r->p1, r->count, &done, overlapped);
  if (ok) {
    r->count = done;
    if (write) KLFileStatsNoteWriteAtOnce();
    else KLFileStatsNoteReadAtOnce();
    return 0;
  }
  // Clears the requested size so that a failed transfer reports no bytes; for a pending one,
  // KLIORequestPoll fills in the real count later.
  r->count = 0;
  uint32_t error = KLIOGetLastError();
  // A plain write is enough here, because the routine runs before KLIORequestPerform publishes the
  // flags, and that step keeps this bit.
  if (error == kStatusPending) r->flags |= kKLIOPending;
  return error;
}

uint32_t Perform(KLIORequest* r) {
  // Must be called straight after the failing call, before another system call can replace the
  // thread's last error.
  auto fail = [] { return KLIOGetLastError(); };
  switch (r->operation) {
    case kKLIOCreate: {
      // CREATE_NEW makes an existing file an error instead of emptying it. The handle serves only
      // to create the file, so success leaves the request with an invalid handle and a separate
      // open is needed.
      HANDLE h = CreateFileA(static_cast<LPCSTR>(r->p1), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
      if (h == INVALID_HANDLE_VALUE) return fail();
      if (!CloseHandle(h)) return fail();
      r->handle = INVALID_HANDLE_VALUE;
      return 0;
    }
    case kKLIOOpen:
      r->handle = CreateFileA(static_cast<LPCSTR>(r->p1), r->a1, r->a2, nullptr, OPEN_EXISTING, r->a3, nullptr);
      return r->handle == INVALID_HANDLE_VALUE ? fail() : 0;
    case kKLIOSeek: {
      // The distance is signed although a1 is unsigned: 0xFFFFFFF6 with FILE_CURRENT moves back 10
      // bytes.
      DWORD position = SetFilePointer(r->handle, static_cast<LONG>(r->a1), nullptr, r->a2);
      if (position == INVALID_SET_FILE_POINTER) {
        r->a1 = 0;
        return fail();
      }
      r->a1 = position;
      return 0;
    }
    case kKLIORead:
    case kKLIOWrite: return Transfer(r, r->operation == kKLIOWrite);
    case kKLIOFlush: return FlushFileBuffers(r->handle) ? 0 : fail();
    case kKLIOClose: return CloseHandle(r->handle) ? 0 : fail();
    case kKLIOSetEOF:
      // SetEndOfFile cuts or extends at the file pointer, so the pointer has to move first. It
      // stays at the new end afterwards.
      if (SetFilePointer(r->handle, static_cast<LONG>(r->a1), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        return fail();
      }
      return SetEndOfFile(r->handle) ? 0 : fail();
    case kKLIOFindFirst: {
      HANDLE h;
      // The search option in a1 takes effect only through the extended call; the plain one has no
      // such parameter and ignores it.
      if (gFindFirstFileEx) {
        h = gFindFirstFileEx(static_cast<LPCSTR>(r->p1), FindExInfoStandard, r->p2,
                             static_cast<FINDEX_SEARCH_OPS>(r->a1), nullptr, 0);
      } else {
        h = FindFirstFileA(static_cast<LPCSTR>(r->p1), static_cast<LPWIN32_FIND_DATAA>(r->p2));
      }
      // Stored on failure too, so p3 then holds INVALID_HANDLE_VALUE and must not be passed to
      // FindNext or FindClose.
      r->p3 = h;
      return h == INVALID_HANDLE_VALUE ? fail() : 0;
    }
    case kKLIOFindNext:
      return FindNextFileA(static_cast<HANDLE>(r->p1), static_cast<LPWIN32_FIND_DATAA>(r->p2)) ? 0 : fail();
    case kKLIOFindClose: return FindClose(static_cast<HANDLE>(r->p1)) ? 0 : fail();
    case kKLIOGetAFPInfo:
      return static_cast<uint32_t>(KLGetAFPInfo(static_cast<const char*>(r->p1), static_cast<uint32_t*>(r->p2),
                                                static_cast<KLOSType*>(r->p3), static_cast<KLOSType*>(r->p4)).code());
    case kKLIOVolInfo:
      return static_cast<uint32_t>(
          KLGetVolumeInfo(static_cast<int16_t>(r->a1), r->a2, static_cast<KLVolumeInfo*>(r->p1)).code());
    case kKLIOMkDir: return CreateDirectoryA(static_cast<LPCSTR>(r->p1), nullptr) ? 0 : fail();
    case kKLIORmDir: return RemoveDirectoryA(static_cast<LPCSTR>(r->p1)) ? 0 : fail();
    case kKLIOSetInfo:
      return SetFileTime(r->handle, static_cast<const FILETIME*>(r->p1), static_cast<const FILETIME*>(r->p2),
                         static_cast<const FILETIME*>(r->p3))
                 ? 0
                 : fail();
    case kKLIODelete: return DeleteFileA(static_cast<LPCSTR>(r->p1)) ? 0 : fail();
    // kKLIONone lands here as well; KLIOFileOperation still counts it in row 0.
    default: return kErrNotImplemented;
  }
}

}  // namespace

// ---- Life cycle ----

void KLIORequestInit(KLIORequest* request) {
  // Zeroing also prepares the OVERLAPPED, which then means file offset 0 and no event.
  std::memset(request, 0, sizeof *request);
  request->status = kStatusPending;
}

uint32_t KLIORequestSubmit(KLIORequest* request, KLIORoutine routine, uint32_t mayUseWorker) {
  return KLGetTaskHooks().submit(request, routine, mayUseWorker);
}

void KLIORequestPerform(KLIORequest* request) {
  // A missing routine becomes a final error status, so a waiting caller still gets an answer.
  uint32_t status = request->routine ? request->routine(request) : kErrProgram;
  KLIORequestSetStatus(request, status);
  // The status is in place before the request counts as performed.
  SetFlags(request, (request->flags & ~kKLIOCancelled) | kKLIOPerformed);
}

// The status may be read only once the flags show the routine has run; before that another thread
// may still be writing it.
bool KLIORequestPoll(KLIORequest* request) {
  const uint32_t flags = Flags(request);
  if (flags & kKLIOCancelled) return false;
  if (!(flags & kKLIOPerformed)) return false;
  // The system keeps STATUS_PENDING in Internal while the transfer runs, so this check spares a
  // system call on each early poll.
  if ((flags & kKLIOPending) &&
      std::atomic_ref<ULONG_PTR>(request->overlapped.Internal).load(std::memory_order_acquire) != STATUS_PENDING) {
    DWORD done = 0;
    // FALSE asks for the result without blocking; if the transfer is still unfinished, the pending
    // flag stays and a later poll tries again.
    if (GetOverlappedResult(request->handle, &request->overlapped, &done, FALSE)) {
      request->count = done;
      request->status = 0;
    } else {
      uint32_t error = KLIOGetLastError();
      if (error == kStatusPending) return false;
      request->status = error;
    }
    // Cleared after status and count are stored, so the transfer is collected once and later polls
    // go by the status alone.
    SetFlags(request, Flags(request) & ~kKLIOPending);
  }
  return request->status != kStatusPending && request->status != kStatusIncomplete;
}

uint32_t KLIORequestWait(KLIORequest* request) {
  while (!KLIORequestPoll(request)) {
    // A routine that answered "pending" without starting a transfer would hold the wait
    // for ever: that is a program error, reported as one.
    const uint32_t flags = Flags(request);
    // The second poll matters because the request may have completed between the loop's poll and
    // this read of the flags; without it a finished request could be reported as a program error.
    if ((flags & kKLIOPerformed) && !(flags & (kKLIOPending | kKLIOCancelled)) && !KLIORequestPoll(request)) {
      request->status = kErrProgram;
      break;
    }
  }
  KLIORequestSetStatus(request, KLIORequestStatus(request));
  return request->status;
}

uint32_t KLIORequestStatus(const KLIORequest* request) { return request->status; }

void KLIORequestSetStatus(KLIORequest* request, uint32_t status) {
  request->status = status == kStatusIncomplete ? kStatusPending : status;
}

uint32_t KLIOGetLastError() {
  uint32_t error = GetLastError();
  return error == kStatusIncomplete ? kStatusPending : error;
}

// ---- The file-system routine ----

uint32_t KLIOFileOperation(KLIORequest* request) {
  const uint32_t operation = request->operation;
  // Keeps an unknown code from indexing past the statistics table.
  if (operation >= kKLIOOperationCount) return kErrNotImplemented;
  const uint32_t start = GetTickCount();
  uint32_t status = Perform(request);
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives 32
  // ms. For an overlapped transfer this covers only starting it, not its completion.
  Record(operation, GetTickCount() - start);
  return status;
}

// ---- Worker statistics ----

void KLResetWorkerStatistics() {
  std::lock_guard lock(gStatsMutex);
  std::memset(gStats, 0, sizeof gStats);
}

void KLPrintWorkerStatistics(uint32_t reset) {
  KLWorkerOpStats rows[kKLIOOperationCount];
  {
    // Copies the rows under the lock and prints from the copy, so slow console output does not
    // hold up threads recording operations.
    std::lock_guard lock(gStatsMutex);
    std::memcpy(rows, gStats, sizeof rows);
  }
  KLConsolePrintf("WORKER STATISTICS:\n");
  KLConsolePrintf("   Operation:     Count   Latest  Longest    Total  Average (ms)\n");
  for (uint32_t op = 1; op < kKLIOOperationCount; ++op) {
    const KLWorkerOpStats& r = rows[op];
    // Guards against dividing by zero for unused operations; a total of 7 ms over 2 calls prints
    // as 3.50.
    double average = r.count ? static_cast<double>(r.total) / r.count : 0.0;
    KLConsolePrintf("  %10.10s: %8lu %8lu %8lu %8lu %8.2f\n", kOperationNames[op], r.count, r.latest, r.longest,
                    r.total, average);
  }
  if (reset) KLResetWorkerStatistics();
}

KLWorkerOpStats KLGetWorkerOpStats(uint32_t operation) {
  if (operation >= kKLIOOperationCount) return {};
  std::lock_guard lock(gStatsMutex);
  return gStats[operation];
}

const char* KLIOOperationName(uint32_t operation) {
  return operation < kKLIOOperationCount ? kOperationNames[operation] : "";
}

// ---- The I/O layer ----

void KLIOInit(uint32_t first, uint32_t second) {
  if (gStarted) return;
  gStarted = true;
  CKLSysInfo& info = KLSysInfo();
  // The comma expression starts the workers only after the flag and argument tests pass, then
  // checks that one really runs. All three bits of 0x38 are required; 0x30 alone fails.
  if (info.TestFlags(0x38) == 0x38 && first && second && (KLTaskStartWorkers(1), KLTaskWorkersRunning() != 0)) {
    gDefaultOverlapped = 1;
    gWorkersEnabled = 1;
    // A setting of 0 leaves the enabled flag at 1 but the count at 0, which is why SyncsOnWorker
    // tests both.
    gWorkerCount = static_cast<uint32_t>(KLGetProfileInt("ZUDarid", "WWorkers", static_cast<int32_t>(gWorkerCount)));
  } else {
    gWorkerCount = 0;
    gDefaultOverlapped = 0;
    gWorkersEnabled = 0;
  }
  if (info.GetKind() == kKLSysWinNT && info.GetVersion() >= 4000) {
    gKernel32 = LoadLibraryA("KERNEL32.DLL");
    if (gKernel32) {
      // A null result is fine: FindFirst then uses FindFirstFileA.
      FARPROC found = GetProcAddress(gKernel32, "FindFirstFileExA");
      // An entry point comes back in the generic form; it is the function named.
      gFindFirstFileEx = reinterpret_cast<FindFirstFileExProc>(reinterpret_cast<void*>(found));
    }
  }
}

int KLIOStartSyncWorkers(int32_t fallback) {
  // Off unless asked: a task that waits on a worker lets every other task run in the middle
  // of what it was doing, and only the journal's group commit is known to hold nothing then.
  const int32_t wanted = KLGetProfileInt("ZUDarid", "WWorkers", fallback);
  if (wanted <= 0) return 0;
  (void)KLTaskStartWorkers(1);
  // Returns before touching the settings, so syncs stay on the calling thread if they did before.
  if (KLTaskWorkersRunning() == 0) return -1;
  gWorkerCount = static_cast<uint32_t>(wanted);
  gWorkersEnabled = 1;
  return 1;
}

void KLResetIOForTest() {
  KLIOShutdown();
  // Lets the next KLIOInit run in full again; KLIOShutdown alone leaves the layer marked as
  // started.
  gStarted = false;
  gWorkerCount = 1;
  gWorkersEnabled = 0;
  gDefaultOverlapped = 0;
  KLResetWorkerStatistics();
}

void KLIOShutdown() {
  // Dropped before the library is released, so the pointer never outlasts the reference that
  // KLIOInit took.
  gFindFirstFileEx = nullptr;
  if (gKernel32) (void)FreeLibrary(gKernel32);
  gKernel32 = nullptr;
  KLTaskStopWorkers();
}

namespace {

uint32_t SyncsOnWorker() { return gWorkersEnabled && gWorkerCount != 0 ? 1 : 0; }

// A folder's sync, the folder's path in P1.
uint32_t SyncFolderOperation(KLIORequest* r) {
  // Runs as its own routine, not through KLIOFileOperation, so folder syncs do not appear in the
  // worker statistics.
  return vell::platform::Files().FolderSync(static_cast<const char*>(r->p1));
}

}  // namespace

uint32_t KLIOSyncFile(HANDLE file) {
  // The request lives on this stack frame, so the submit hook must not return until the routine
  // has finished with it, even when a worker runs it.
  KLIORequest r;
  KLIORequestInit(&r);
  r.operation = kKLIOFlush;
  r.handle = file;
  return KLIORequestSubmit(&r, KLIOFileOperation, SyncsOnWorker());
}

uint32_t KLIOSyncFolder(const char* folder) {
  KLIORequest r;
  KLIORequestInit(&r);
  r.p1 = const_cast<char*>(folder);
  return KLIORequestSubmit(&r, SyncFolderOperation, SyncsOnWorker());
}

uint32_t KLIOWorkerCount() { return gWorkerCount; }
uint32_t KLIOWorkersEnabled() { return gWorkersEnabled; }
uint32_t KLIOGetDefaultOverlapped() { return gDefaultOverlapped; }
void KLIOSetDefaultOverlapped(uint32_t flag) { gDefaultOverlapped = flag; }
bool KLIOHasFindFirstEx() { return gFindFirstFileEx != nullptr; }

// ---- Counting helpers ----

uint32_t KLClampToLong(uint32_t value) { return value > 0x7FFFFFFFu ? 0x7FFFFFFFu : value; }

// 0x7FFFFFFE becomes 0x7FFFFFFF and stays there; a word already above the cap is pulled back to
// it.
uint32_t KLIncrementSaturating(uint32_t* word) {
  if (*word < 0x7FFFFFFFu) ++*word;
  else *word = 0x7FFFFFFFu;
  return *word;
}
