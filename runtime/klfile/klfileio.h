// Library-wide state of the disk file I/O: the read-ahead budget, the traffic counters,
// the trace mask and its trace lines.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "runtime/klformatcheck.h"

// ---- Read-ahead blocks ----

// Size of the block each open file gets (default 4096) and the limit on the bytes of all
// blocks together (default 0: no blocks are made). The client sets 16324 and 655360.
void KLSetFileBufferSize(uint32_t bytes);
void KLSetFileBufferLimit(uint32_t bytes);
// Each non-null out-parameter receives its value.
void KLGetFileBufferSettings(uint32_t* size, uint32_t* inUse, uint32_t* limit);
// Number of blocks attached now.
uint32_t KLGetFileBufferCount();

// ---- Statistics ----

// The nine counters of file traffic, in this order; each saturates at 0x7FFFFFFF.
struct KLFileStatistics {
  uint32_t opens;
  uint32_t reads;
  uint32_t readsWithoutTransfer;  // zero length, or served from the read-ahead block
  uint32_t readsAtOnce;           // completed by the system at once (counted by the request routine)
  uint32_t bytesRead;
  uint32_t writes;
  uint32_t zeroWrites;
  uint32_t writesAtOnce;
  uint32_t bytesWritten;
};
static_assert(sizeof(KLFileStatistics) == 36);

// The second set, read and reset independently, followed by the open-file count.
struct KLWorkerFileStatistics {
  KLFileStatistics counters;
  uint32_t openFiles;
};
static_assert(sizeof(KLWorkerFileStatistics) == 40);

// Copies the nine counters when `counters` is not null; zeroes them when reset != 0.
void KLGetFileStatistics(KLFileStatistics* counters, uint32_t reset);
// Copies the second set and the open-file count when `counters` is not null; reset
// zeroes the nine counters and keeps the open-file count.
void KLGetWorkerStatistics(KLWorkerFileStatistics* counters, uint32_t reset);
// Files opened by the layer and not yet closed.
uint32_t KLGetOpenFileCount();

// Called by the file-system request routine (runtime/kliorequest.h) when the system
// completed a read or a write at once: raises that counter in both sets.
void KLFileStatsNoteReadAtOnce();
void KLFileStatsNoteWriteAtOnce();

// ---- Error mode ----

// Makes the system fail critical errors (a missing disk or medium) with an error code
// instead of a dialog box. Runs before the program's own code.
void KLInitFileErrorMode();

// ---- Trace lines ----

// Bit 1 enables the open, create and close lines, bit 2 the data-operation lines (read,
// write, seek, sense, set end, move, rename), bit 4 the detail lines. 0 at start.
extern uint32_t KLFileTraceMask;
inline constexpr uint32_t kKLTraceOpenClose = 1;
inline constexpr uint32_t kKLTraceIO = 2;
inline constexpr uint32_t kKLTraceDetail = 4;

// printf-style lines to the console (KLConsoleVPrintf), then standard output is flushed;
// a line whose bit is not set is not formatted at all. The typed forms test the bit inline, so
// a trace line costs one load and a branch while tracing is off.
void KLFileTrace(KLRuntimeFormat format, ...);
template <class... Args>
void KLFileTrace(KLFormat<Args...> format, Args... args) {
  if (KLFileTraceMask & kKLTraceOpenClose) [[unlikely]]
    KLFileTrace(KLRuntimeFormat(format.text), args...);
}
void KLFileTraceIO(KLRuntimeFormat format, ...);
template <class... Args>
void KLFileTraceIO(KLFormat<Args...> format, Args... args) {
  if (KLFileTraceMask & kKLTraceIO) [[unlikely]]
    KLFileTraceIO(KLRuntimeFormat(format.text), args...);
}
void KLFileTraceDetail(KLRuntimeFormat format, ...);
template <class... Args>
void KLFileTraceDetail(KLFormat<Args...> format, Args... args) {
  if (KLFileTraceMask & kKLTraceDetail) [[unlikely]]
    KLFileTraceDetail(KLRuntimeFormat(format.text), args...);
}
