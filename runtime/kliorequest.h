// I/O requests: every blocking call of the runtime into the file system (and a few WinSock
// calls) is packaged as a KLIORequest, handed to an operation routine and waited for.
//
// In the client the routine runs at once on the calling thread. A program with a task
// kernel registers its own submit hook (runtime/kltaskhooks.h) and may run the routine on a
// worker thread while the caller waits; the request's status and flags are then the only
// state the two threads share (see KLIORequestPerform and KLIORequestPoll).
//
// Statuses 996 (incomplete) and 997 (pending) are one state: wherever a status is stored,
// 996 is stored as 997.
#pragma once

#include <cstdint>

#include "platform/win32/file.h"
#include "platform/win32/types.h"

struct KLIORequest;
// Runs the operation of a request and returns its status: 0, a system error number or a
// KLErr code. It returns 996/997 only after starting an overlapped transfer and setting
// kKLIOPending.
typedef uint32_t (*KLIORoutine)(KLIORequest* request);

struct KLIORequest {
  uint32_t status;         // 0 success; 997 not complete; else a system error or KLErr code
  HANDLE handle;           // the file worked on; Open stores the new handle here
  OVERLAPPED overlapped;   // used when a transfer is overlapped (P2 points at it)
  uint32_t count;          // bytes to transfer; afterwards the bytes transferred
  uint32_t flags;          // kKLIOPerformed | kKLIOPending | kKLIOCancelled
  KLIORoutine routine;
  uint32_t operation;      // interpreted by the routine (kKLIOCreate ... for files)
  uint32_t a1;
  uint32_t a2;
  uint32_t a3;
  uint32_t spare;
  void* p1;
  void* p2;
  void* p3;
  void* p4;
};

inline constexpr uint32_t kKLIOPerformed = 0x1;  // the routine has run
inline constexpr uint32_t kKLIOPending = 0x2;    // an overlapped transfer awaits collection
// Cancelled; a task kernel also uses it for "handed to a worker, not performed yet".
inline constexpr uint32_t kKLIOCancelled = 0x4;

// Operation codes of KLIOFileOperation.
enum KLIOFileOp : uint32_t {
  kKLIONone = 0,
  kKLIOCreate = 1,      // P1 path: create new (no sharing, random access), close at once
  kKLIOOpen = 2,        // P1 path, A1 access, A2 share, A3 flags and attributes -> handle
  kKLIOSeek = 3,        // handle, A1 distance, A2 method -> A1 new position (0 on failure)
  kKLIORead = 4,        // handle, count, P1 buffer, P2 overlapped or null -> count
  kKLIOWrite = 5,       // handle, count, P1 buffer, P2 overlapped or null -> count
  kKLIOFlush = 6,       // handle
  kKLIOClose = 7,       // handle
  kKLIOSetEOF = 8,      // handle, A1 length
  kKLIOFindFirst = 9,   // P1 pattern, P2 find data, A1 search option -> P3 search handle
  kKLIOFindNext = 10,   // P1 search handle, P2 find data
  kKLIOFindClose = 11,  // P1 search handle
  kKLIOGetAFPInfo = 12, // P1 path -> P2 fork size, P3 type, P4 creator
  kKLIOVolInfo = 13,    // A1 drive, A2 mask, P1 record
  kKLIOMkDir = 14,      // P1 path
  kKLIORmDir = 15,      // P1 path
  kKLIOSetInfo = 16,    // handle, P1/P2/P3 creation, last-access, last-write time (each may be null)
  kKLIODelete = 17,     // P1 path
};
inline constexpr uint32_t kKLIOOperationCount = 18;  // statistics rows 0-17

// ---- Life cycle ----

// Every field zero, then status 997.
void KLIORequestInit(KLIORequest* request);
// Status 997, performed cleared, routine stored; performs and waits (or hands the request to
// the task kernel's submit hook). Returns the final status.
uint32_t KLIORequestSubmit(KLIORequest* request, KLIORoutine routine, uint32_t mayUseWorker);
// Status := routine(request) (4125 without a routine), then cancelled cleared and performed
// set, after the status, so another thread polling the request sees a final status.
void KLIORequestPerform(KLIORequest* request);
// Polls until complete, stores the status back through KLIORequestSetStatus and returns it.
uint32_t KLIORequestWait(KLIORequest* request);
// Not complete while cancelled or not performed; collects a finished overlapped transfer;
// complete when the status is neither 996 nor 997.
bool KLIORequestPoll(KLIORequest* request);
uint32_t KLIORequestStatus(const KLIORequest* request);
void KLIORequestSetStatus(KLIORequest* request, uint32_t status);
// GetLastError with 996 answered as 997.
uint32_t KLIOGetLastError();

// ---- The file-system routine ----

// Performs operation 1-17 (see KLIOFileOp); 4110 for any other code. Times codes 0-17 in the
// worker statistics.
uint32_t KLIOFileOperation(KLIORequest* request);

// ---- Worker statistics ----

struct KLWorkerOpStats {
  uint32_t count;    // operations performed
  uint32_t latest;   // milliseconds of the last one
  uint32_t total;    // milliseconds of all
  uint32_t longest;  // milliseconds of the longest
};

void KLResetWorkerStatistics();
// "WORKER STATISTICS:" and one line per operation 1-17 on the console; then zeroes the table
// when reset is nonzero.
void KLPrintWorkerStatistics(uint32_t reset);
// Copies row `operation` (0-17); zeros for another code.
KLWorkerOpStats KLGetWorkerOpStats(uint32_t operation);
// The operation's name as printed ("None", "Create" ... "Delete"); "" for another code.
const char* KLIOOperationName(uint32_t operation);

// ---- The I/O layer ----

// Starts the layer once (later calls do nothing): enables workers when the system reports
// threads (CKLSysInfo flags 0x38), both arguments are nonzero and the task kernel's workers
// run after KLTaskStartWorkers(1); then reads [ZUDarid] WWorkers. On an NT-kind system of
// version 4.0 or later binds FindFirstFileExA from "KERNEL32.DLL" for operation 9.
void KLIOInit(uint32_t first, uint32_t second);
// The server's way to its I/O workers, since no system information carries the 0x08 that
// KLIOInit asks for: reads [ZUDarid] WWorkers (`fallback`, 0 for the server, when it is not
// set) and, when it asks for workers, starts the task kernel's (KLTaskStartWorkers(1)) and
// enables them. The default worker flag of new file objects stays as it is, so only the
// syncs that ask (KLIOSyncFile) and the requests and file objects that ask go to a worker.
// 0 when none were asked for (every sync stays on the task loop), 1 when they run, -1 when
// they were asked for and no worker thread started.
int KLIOStartSyncWorkers(int32_t fallback = 0);
// Forgets the bound function, frees its library and stops the task kernel's workers.
void KLIOShutdown();

// Worker count (1 at start; 0 when KLIOInit found no workers).
uint32_t KLIOWorkerCount();
uint32_t KLIOWorkersEnabled();
// The overlapped-files flag new file objects copy (0 at start; 1 once workers run).
uint32_t KLIOGetDefaultOverlapped();
void KLIOSetDefaultOverlapped(uint32_t flag);
// True while operation 9 uses the extended find-first call.
bool KLIOHasFindFirstEx();

// A file's durable sync (operation 6, counted in the worker statistics), which waits for the
// disk: on an I/O worker while the workers run (the calling task waits there and the other
// tasks go on), else on the calling thread. 0, or the system's error number.
uint32_t KLIOSyncFile(HANDLE file);
// The same for the entries of a folder (a Windows path).
uint32_t KLIOSyncFolder(const char* folder);

// ---- Counting helpers of the file statistics ----

// The value capped at 0x7FFFFFFF.
uint32_t KLClampToLong(uint32_t value);
// Adds 1 and caps the word at 0x7FFFFFFF; returns the new value.
uint32_t KLIncrementSaturating(uint32_t* word);
