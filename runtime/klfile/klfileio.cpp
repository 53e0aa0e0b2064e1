// Disk file I/O: open, read (with the read-ahead block), write, position, truncate,
// flush and close, each system call made directly or as an I/O request; the trace lines
// and the two sets of traffic counters.

#include "runtime/klfile/klfileio.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/klconsole.h"
#include "runtime/kliorequest.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klfile/klrecordfile.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klmemory.h"

// Moves a CDiskFile's bytes between caller memory and the system, with the logical position held
// in position_; the system file pointer is set anew before each direct transfer. Open gets the
// handle and may attach a read-ahead block within a library-wide byte budget. Read serves from
// that block or refills it, while ReadAt goes straight to the caller's buffer. Write, WriteAt and
// SetEOF empty the block first, so a later Read cannot return old bytes. Each transfer goes
// through KLDiskFileIO: Prepare, then Submit, then a look at the request's status and count.
// Traffic is counted per thread and read against two separate baselines.
uint32_t KLFileTraceMask = 0;

namespace {

constexpr uint32_t kCounterMax = 0x7FFFFFFF;
constexpr int32_t kStreamPathRoom = 276;

uint32_t gBlockSize = 4096;
// While this is 0, AttachBlock refuses each block and reads go straight to the system;
// KLSetFileBufferLimit must raise it before an Open can get one.
uint32_t gBlockLimit = 0;
uint32_t gBlockBytesInUse = 0;
uint32_t gBlockCount = 0;

// The nine counters are kept per thread and summed when read: a read served from the
// read-ahead block then costs three plain additions to memory no other thread writes,
// instead of six locked updates of shared words. Each set is reported as the sum since its
// last reset (a baseline), stopping at 0x7FFFFFFF.
constexpr size_t kCounterCount = sizeof(KLFileStatistics) / sizeof(uint32_t);

// The words are 64 bits wide, so the 0x7FFFFFFF cap is applied only when a set is read. They are
// atomic because ReadSet loads them from another thread while the owner is still counting.
struct ThreadCounters {
  std::atomic<uint64_t> n[kCounterCount] = {};
};

std::mutex gCountersMutex;
// The list is built on the first call, so counting also works from code that runs before this
// file's own dynamic initialisation. Hold gCountersMutex while using it.
std::vector<ThreadCounters*>& LiveCounters() {
  static std::vector<ThreadCounters*> live;
  return live;
}
uint64_t gRetired[kCounterCount] = {};      // counts of threads that have ended
uint64_t gBaseline[2][kCounterCount] = {};  // [0] the first set, [1] the worker set

// A thread's counters; at its end they join the retired totals.
struct CounterSlot {
  ThreadCounters* counters = nullptr;
  ~CounterSlot() {
    if (counters == nullptr) return;
    // One lock covers both adding to the retired totals and leaving the live list. ReadSet
    // therefore finds these counts in exactly one of the two places, never in both or neither.
    std::lock_guard lock(gCountersMutex);
    for (size_t i = 0; i < kCounterCount; ++i) gRetired[i] += counters->n[i].load(std::memory_order_relaxed);
    auto& live = LiveCounters();
    live.erase(std::find(live.begin(), live.end(), counters));
    delete counters;
  }
};
thread_local CounterSlot tCounters;

// The lock is taken only on a thread's first count, to join the live list; later calls just return
// the thread's own pointer.
ThreadCounters& MyCounters() {
  if (tCounters.counters == nullptr) {
    auto* c = new ThreadCounters();
    std::lock_guard lock(gCountersMutex);
    LiveCounters().push_back(c);
    tCounters.counters = c;
  }
  return *tCounters.counters;
}

const KLFileStatistics kProbe{};

// Turns a pointer to member into a word index by measuring its distance from the start of kProbe:
// a field at byte 8 gives 8 / 4 = 2. This and the memcpy in ReadSet need KLFileStatistics to hold
// nothing but uint32_t fields.
size_t IndexOf(uint32_t KLFileStatistics::*counter) {
  return static_cast<size_t>(reinterpret_cast<const char*>(&(kProbe.*counter)) -
                             reinterpret_cast<const char*>(&kProbe)) /
         sizeof(uint32_t);
}

// Counts in both sets (only this thread writes its own words).
inline void Count(uint32_t KLFileStatistics::*counter, uint32_t n = 1) {
  std::atomic<uint64_t>& word = MyCounters().n[IndexOf(counter)];
  // A separate load and store is enough because no other thread writes this word; with a second
  // writer, counts would be lost.
  word.store(word.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// The set's counters since its last reset; with reset, the next start from now.
void ReadSet(int set, KLFileStatistics* out, bool reset) {
  uint64_t sum[kCounterCount];
  // Held to the end, so no thread can join or retire between the summing and the new baseline.
  std::lock_guard lock(gCountersMutex);
  for (size_t i = 0; i < kCounterCount; ++i) sum[i] = gRetired[i];
  for (const ThreadCounters* c : LiveCounters()) {
    for (size_t i = 0; i < kCounterCount; ++i) sum[i] += c->n[i].load(std::memory_order_relaxed);
  }
  if (out != nullptr) {
    uint32_t words[kCounterCount];
    for (size_t i = 0; i < kCounterCount; ++i) {
      // Counts only grow and a baseline is an earlier sum, so the subtraction cannot wrap. With a
      // sum of 500 and a baseline of 200 the set reports 300, while the other set still measures
      // from its own baseline.
      const uint64_t since = sum[i] - gBaseline[set][i];
      words[i] = since > kCounterMax ? kCounterMax : static_cast<uint32_t>(since);
    }
    std::memcpy(out, words, sizeof words);
  }
  // The unclipped sum is stored, so counting restarts correctly even after the reported value has
  // reached its cap. A null out with reset set just moves the baseline.
  if (reset) std::memcpy(gBaseline[set], sum, sizeof sum);
}

uint32_t gOpenFiles = 0;  // changed atomically: worker threads open and close too

// Adds n to a word, stopping at 0x7FFFFFFF.
void AddSaturating(uint32_t* word, uint32_t n) {
  uint32_t old = __atomic_load_n(word, __ATOMIC_RELAXED);
  uint32_t next;
  // A failed exchange reloads old with the current value, and next is worked out again, so
  // additions by two threads both count. Adding 5 to 0x7FFFFFFE gives 0x7FFFFFFF.
  do {
    uint64_t sum = static_cast<uint64_t>(old) + n;
    next = sum > kCounterMax ? kCounterMax : static_cast<uint32_t>(sum);
  } while (!__atomic_compare_exchange_n(word, &old, next, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
}

// Prints only when the caller's bit is set in KLFileTraceMask, so a mask of 0 silences all trace
// lines. Flushing each piece keeps the output up to date if the process stops during the next
// system call.
void VTrace(uint32_t bit, const char* format, va_list args) {
  if (!(KLFileTraceMask & bit)) return;
  KLConsoleVPrintf(0, format, args);
  std::fflush(stdout);
}

// Values as the 32-bit trace lines show them.
uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Only prints; execution goes on, so each caller must return its own error afterwards.
void AssertionLine(const char* expression, int line) {
  KLConsolePrintf("Assertion failed: %s, file %s, line %d\n", expression, "klfileio.cpp", line);
}

// The comma expression runs KLInitFileErrorMode while the program's static objects are being
// initialised; the variable itself exists only to trigger that call.
const bool gErrorModeSet = (KLInitFileErrorMode(), true);

}  // namespace

// The helpers of CDiskFile's I/O (a friend of the class).
struct KLDiskFileIO {
  static void AttachBlock(CDiskFile* f) {
    KLReadAhead& ra = f->read_ahead_;
    ra.start = 0;
    ra.valid = 0;
    if (ra.block || gBlockSize == 0) return;
    // The sum must stay below the limit, not equal it: with 4096-byte blocks and a limit of 8192,
    // the first file gets a block and the second does not. The 64-bit sum keeps a large block size
    // from wrapping past the test.
    if (static_cast<uint64_t>(gBlockBytesInUse) + gBlockSize >= gBlockLimit) return;
    ra.block = static_cast<uint8_t*>(KLNewPtr(gBlockSize));
    // Having no block is not an error: Open still succeeds and Read transfers directly.
    if (!ra.block) return;
    ++gBlockCount;
    gBlockBytesInUse += gBlockSize;
    // The block remembers its own size, because KLSetFileBufferSize may change gBlockSize while it
    // is attached.
    ra.capacity = gBlockSize;
  }

  static void ReleaseBlock(CDiskFile* f) {
    KLReadAhead& ra = f->read_ahead_;
    if (!ra.block) return;
    --gBlockCount;
    KLDisposePtr(ra.block);
    ra.block = nullptr;
    // Subtracts the size recorded at attach time, not the present gBlockSize, so the budget
    // returns to what it was. This must come before capacity is cleared.
    gBlockBytesInUse -= ra.capacity;
    ra.capacity = 0;
    ra.start = 0;
    ra.valid = 0;
  }

  // Forgets the data but keeps the memory; with valid at 0, no read of one byte or more can match
  // the block.
  static void EmptyBlock(CDiskFile* f) {
    f->read_ahead_.start = 0;
    f->read_ahead_.valid = 0;
  }

  // Sets the system file pointer for a direct (not overlapped) transfer.
  static KLErr PlaceFilePointer(CDiskFile* f, uint32_t start) {
    LONG high = 0;
    // 0xFFFFFFFF is both the failure value and a possible low word of a position, so only the last
    // error tells them apart. It is cleared first so that an older error is not taken for this
    // call's. Passing high makes the system read the low word as unsigned, so starts from 2 GB
    // upward work.
    SetLastError(0);
    if (SetFilePointer(f->file_handle_, static_cast<LONG>(start), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != 0) {
      return kKLErrSeek;
    }
    return 0;
  }

  // Prepares a Read or Write request of `count` bytes at `start`: with the overlapped
  // flag the start travels in the request's overlapped record, else the file pointer is
  // set now (4128 when that fails).
  static KLErr Prepare(CDiskFile* f, KLIORequest* r, uint32_t operation, void* buffer, uint32_t count,
                       uint32_t start) {
    KLIORequestInit(r);
    r->operation = operation;
    r->handle = f->file_handle_;
    r->count = count;
    r->p1 = buffer;
    if (f->overlapped_) {
      r->overlapped.Offset = start;
      r->overlapped.OffsetHigh = 0;
      // The request now points into itself, so it must not be copied or moved between Prepare and
      // the end of Submit.
      r->p2 = &r->overlapped;
      return 0;
    }
    return PlaceFilePointer(f, start);
  }

  // Performs a prepared request and waits for it; its status and count are filled.
  static void Submit(CDiskFile* f, KLIORequest* r) {
    (void)KLIORequestSubmit(r, KLIOFileOperation, KLMayUseWorker(f->overlapped_));
  }

  // Runs a request of the object's handle without data (flush, close, set end).
  static uint32_t Simple(CDiskFile* f, uint32_t operation, uint32_t a1 = 0) {
    KLIORequest r;
    KLIORequestInit(&r);
    r.operation = operation;
    r.handle = f->file_handle_;
    r.a1 = a1;
    return KLIORequestSubmit(&r, KLIOFileOperation, KLMayUseWorker(f->overlapped_));
  }
};

// ---- Library-wide settings and statistics ----

void KLSetFileBufferSize(uint32_t bytes) { gBlockSize = bytes; }
// The limit is tested only when a block is attached; lowering it frees none of the blocks already
// in use.
void KLSetFileBufferLimit(uint32_t bytes) { gBlockLimit = bytes; }

void KLGetFileBufferSettings(uint32_t* size, uint32_t* inUse, uint32_t* limit) {
  if (size) *size = gBlockSize;
  if (inUse) *inUse = gBlockBytesInUse;
  if (limit) *limit = gBlockLimit;
}

uint32_t KLGetFileBufferCount() { return gBlockCount; }

void KLGetFileStatistics(KLFileStatistics* counters, uint32_t reset) { ReadSet(0, counters, reset != 0); }

void KLGetWorkerStatistics(KLWorkerFileStatistics* counters, uint32_t reset) {
  ReadSet(1, counters ? &counters->counters : nullptr, reset != 0);
  // The open file count is the present number and is not affected by a reset.
  if (counters) counters->openFiles = __atomic_load_n(&gOpenFiles, __ATOMIC_RELAXED);
}

uint32_t KLGetOpenFileCount() { return __atomic_load_n(&gOpenFiles, __ATOMIC_RELAXED); }

void KLFileStatsNoteReadAtOnce() { Count(&KLFileStatistics::readsAtOnce); }
void KLFileStatsNoteWriteAtOnce() { Count(&KLFileStatistics::writesAtOnce); }

// With this mode the system returns critical errors, such as a drive with no disk in it, to the
// failing call instead of showing a dialog box and waiting.
void KLInitFileErrorMode() { SetErrorMode(SEM_FAILCRITICALERRORS); }

void KLFileTrace(KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  va_list args;
  va_start(args, runtime_format);
  VTrace(kKLTraceOpenClose, format, args);
  va_end(args);
}

void KLFileTraceIO(KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  va_list args;
  va_start(args, runtime_format);
  VTrace(kKLTraceIO, format, args);
  va_end(args);
}

void KLFileTraceDetail(KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  va_list args;
  va_start(args, runtime_format);
  VTrace(kKLTraceDetail, format, args);
  va_end(args);
}

// ---- CDiskFile ----

CDiskFile::~CDiskFile() {
  (void)Close(0);
  (void)FindClose();
  // Close has already released the block of an open file, and a second release does nothing
  // because the pointer is then null.
  KLDiskFileIO::ReleaseBlock(this);
}

int CDiskFile::IsOpen() { return file_handle_ != INVALID_HANDLE_VALUE; }

KLErr CDiskFile::Open(uint32_t access, uint32_t share) {
  // Counted before the checks, so failed attempts are included, as are the temporary opens made by
  // GetSize.
  Count(&KLFileStatistics::opens);
  if (IsOpen()) return kKLErrFileAlreadyOpen;
  char path[kStreamPathRoom];
  KL_TRY(GetFullPath(path, kStreamPathRoom));
  KLFileTrace("KLFile: Open(\"%s\")", path);
  // Done after the trace line, which therefore shows the path without the stream suffix.
  if (fork_ == kKLResourceFork) KL_TRY(KLAppendForkStream(path, fork_));
  read_ahead_.start = 0;
  read_ahead_.valid = 0;
  read_ahead_.direction = 0;
  // Clearing busy puts a block back into use after a failed refill.
  read_ahead_.busy = 0;
  if (!(access & kKLReadWrite)) {
    AssertionLine("((AccessBits&fsRead)|(AccessBits&fsWrite))", __LINE__);
    return kKLErrProgram;
  }
  KLFileTrace("%s", (access & kKLReadWrite) == kKLReadWrite ? "R/W" : (access & kKLWrite) ? "W/O" : "R/O");
  KLFileTrace("%s", share == 1 ? " SH-W" : share == 2 ? " SH-R" : share == 3 ? " DENYALL" : " SH-RW");

  const DWORD rights = ((access & kKLRead) ? GENERIC_READ : 0) | ((access & kKLWrite) ? GENERIC_WRITE : 0);
  // The flags state what other openers may do: 1 lets them write, 2 lets them read, 3 shuts them
  // out, and other values allow both.
  const DWORD sharing = share == 1   ? FILE_SHARE_WRITE
                        : share == 2 ? FILE_SHARE_READ
                        : share == 3 ? 0
                                     : FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = INVALID_HANDLE_VALUE;
  uint32_t status = 0;
  if (overlapped_) {
    KLFileTrace("\n");
    KLIORequest r;
    KLIORequestInit(&r);
    r.operation = kKLIOOpen;
    r.p1 = path;
    r.a1 = rights;
    r.a2 = sharing;
    // The handle must be opened in the same manner as overlapped_ says, since Prepare uses that
    // flag to choose between an offset in the request and the file pointer.
    r.a3 = FILE_FLAG_OVERLAPPED;
    status = KLIORequestSubmit(&r, KLIOFileOperation, KLMayUseWorker(overlapped_));
    h = r.handle;
  } else {
    // OPEN_EXISTING means that a missing file is an error and is never created here.
    h = CreateFileA(path, rights, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
    status = (h == INVALID_HANDLE_VALUE) ? GetLastError() : 0;
  }
  if (status != 0 || h == INVALID_HANDLE_VALUE) {
    // A request may report success yet carry no handle; giving it an error code keeps the caller
    // from seeing a successful open on a closed object.
    if (status == 0) status = ERROR_INVALID_HANDLE;
    KLFileTrace(" - error %lu (%08lxh)\n", status, status);
    return KLMapFileError(status);
  }
  // Object state and the open count change only from here on, so a failed open leaves the file
  // closed with nothing to undo.
  file_handle_ = h;
  KLDiskFileIO::AttachBlock(this);
  AddSaturating(&gOpenFiles, 1);
  KLFileTrace(" - OK (%08lXh) [+%lu]\n", Low32(h), KLGetOpenFileCount());
  return 0;
}

KLErr CDiskFile::Read(void* buffer, int32_t* length) {
  if (!IsOpen()) return kKLErrFileNotOpen;
  if (!length || *length < 0) {
    AssertionLine("*len>=0L", __LINE__);
    return kKLErrProgram;
  }
  Count(&KLFileStatistics::reads);
  if (*length == 0) {
    // An empty read counts as a read served without a system call, and touches neither buffer nor
    // position.
    Count(&KLFileStatistics::readsWithoutTransfer);
    return 0;
  }
  const uint32_t wanted = static_cast<uint32_t>(*length);
  KLReadAhead& ra = read_ahead_;
  // A request larger than the block bypasses it and goes to the caller's buffer. The block's data
  // stays valid then, as the file has not changed.
  const bool use_block = ra.block && wanted <= ra.capacity && ra.busy == 0;
  // The whole range must lie in the block; a partial overlap leads to a new fill. With start 8192
  // and valid 4096, a read of 288 bytes at 12000 ends at 12288 and is a hit, while 289 bytes is a
  // miss. The 64-bit sums keep positions near 4 GB from wrapping.
  if (use_block && position_ >= ra.start &&
      static_cast<uint64_t>(position_) + wanted <= static_cast<uint64_t>(ra.start) + ra.valid) {
    std::memcpy(buffer, ra.block + (position_ - ra.start), wanted);
    position_ += wanted;
    Count(&KLFileStatistics::readsWithoutTransfer);
    Count(&KLFileStatistics::bytesRead, wanted);
    return 0;
  }

  uint32_t start = position_;
  uint32_t count = wanted;
  void* target = buffer;
  if (use_block) {
    // A read that continues right after the block's data moves forward, whatever the last
    // seek did: filling backward there would cost a system read per read.
    if (ra.direction != 0 && ra.valid != 0 && position_ == ra.start + ra.valid) ra.direction = 0;
    if (ra.direction != 0) {
      // Backward: the block ends where the requested range ends.
      uint64_t end = static_cast<uint64_t>(position_) + wanted;
      // With a capacity of 4096, a read of 100 bytes at 10000 ends at 10100, so filling starts at
      // 6004 and the next reads further back are hits. Near the beginning of the file the start
      // stops at 0.
      start = end > ra.capacity ? static_cast<uint32_t>(end - ra.capacity) : 0;
    }
    // The whole block is requested even for a small read; fewer bytes are normal near the end of
    // the file, so n is judged against wanted further down.
    count = ra.capacity;
    target = ra.block;
    ++ra.busy;
  }

  KLIORequest r;
  if (!KLDiskFileIO::Prepare(this, &r, kKLIORead, target, count, start).ok()) {
    *length = 0;
    return kKLErrSeek;
  }
  KLFileTraceIO("CDiskFile[%08lX]: READ [@%08lXh] %lu (%lXh) -- ", Low32(file_handle_), Low32(buffer), wanted,
                wanted);
  KLDiskFileIO::Submit(this, &r);
  if (r.status != 0) {
    // A failed refill leaves the block busy: out of use until the next Open.
    KLFileTraceIO("FAILED! %lu (%lXh)\n", 0u, 0u);
    *length = 0;
    return KLMapFileError(r.status);
  }
  const uint32_t n = r.count;
  if (!use_block) {
    KLFileTraceIO("%s %lu (%lXh)\n", n < wanted ? "PARTIAL" : "OK", n, n);
    *length = static_cast<int32_t>(n);
    position_ += n;
    Count(&KLFileStatistics::bytesRead, n);
    // A short read still delivers its bytes and moves the position; the caller gets the
    // end-of-file code together with the actual length.
    return n < wanted ? kKLErrEndOfFile : 0;
  }

  ra.start = start;
  ra.valid = n;
  if (ra.busy) --ra.busy;
  // k is how far into the block the caller's range begins: 0 after a forward fill, 10000 - 6004 =
  // 3996 in the backward example.
  const uint32_t k = position_ - start;
  uint32_t delivered = wanted;
  KLErr result = 0;
  // The fill must cover the k bytes before the range as well as the range itself. With k = 3996
  // and wanted = 100, a fill of 4000 bytes delivers 4 and reports end of file; one of 3996 or less
  // delivers none.
  if (static_cast<uint64_t>(n) < static_cast<uint64_t>(wanted) + k) {
    delivered = n > k ? n - k : 0;
    KLFileTraceIO("PARTIAL %lu (%lXh)\n", delivered, delivered);
    result = kKLErrEndOfFile;
  } else {
    KLFileTraceIO("OK %lu (%lXh)\n", wanted, wanted);
  }
  position_ += delivered;
  if (delivered) std::memcpy(buffer, ra.block + k, delivered);
  Count(&KLFileStatistics::bytesRead, delivered);
  *length = static_cast<int32_t>(delivered);
  return result;
}

KLErr CDiskFile::Write(const void* buffer, int32_t length) {
  // Tested before IsOpen, so an empty write succeeds even on a closed file and is not counted.
  if (length == 0) return 0;
  if (!IsOpen()) return kKLErrFileNotOpen;
  if (length < 0) {
    AssertionLine("len>=0L", __LINE__);
    return kKLErrProgram;
  }
  Count(&KLFileStatistics::writes);
  // Emptied before the transfer, so that even a failed or partial write leaves no doubtful data to
  // read from.
  KLDiskFileIO::EmptyBlock(this);
  const uint32_t wanted = static_cast<uint32_t>(length);
  KLFileTraceIO("KLFile[%08lX]: WRITE [@%08lXh] %lu (%lXh) -- ", Low32(file_handle_), Low32(buffer), wanted, wanted);
  if (overlapped_) KLFileTraceIO("\n");
  KLIORequest r;
  KL_TRY(KLDiskFileIO::Prepare(this, &r, kKLIOWrite, const_cast<void*>(buffer), wanted, position_));
  KLDiskFileIO::Submit(this, &r);
  if (r.status != 0) {
    const KLErr code = KLMapFileStepError(KLFileStep::kWrite, r.status);
    KLFileTraceIO("FAILED (%u)! %lu (%lXh)\n", static_cast<uint32_t>(code.code()), 0u, 0u);
    return code;
  }
  const uint32_t n = r.count;
  // A short write moves the position past what was written, then returns an error and adds nothing
  // to bytesWritten. A failed request has already returned with the position unchanged.
  position_ += n;
  if (n < wanted) {
    KLFileTraceIO("FAILED! %lu (%lXh)\n", n, n);
    return kKLErrFileWrite;
  }
  KLFileTraceIO("OK %lu (%lXh)\n", n, n);
  Count(&KLFileStatistics::bytesWritten, n);
  return 0;
}

// Mode 0 reads at offset and moves the position to the end of the data, mode 1 does so relative to
// the position, and mode 3 reads at offset and leaves the position alone. The block is neither
// used nor changed.
KLErr CDiskFile::ReadAt(void* buffer, int32_t* length, uint32_t offset, int32_t mode) {
  uint32_t start;
  if (mode == 0 || mode == 3) {
    start = offset;
  } else if (mode == 1) {
    // Unsigned addition wraps, so a negative distance can be passed as its 32-bit pattern:
    // position 100 plus 0xFFFFFFFC gives 96.
    start = position_ + offset;
  } else {
    return kKLErrProgram;
  }
  if (!IsOpen()) return kKLErrFileNotOpen;
  if (!length || *length < 0) {
    AssertionLine("*len>=0L", __LINE__);
    return kKLErrProgram;
  }
  Count(&KLFileStatistics::reads);
  if (*length == 0) {
    Count(&KLFileStatistics::readsWithoutTransfer);
    return 0;
  }
  const uint32_t wanted = static_cast<uint32_t>(*length);
  KLIORequest r;
  if (!KLDiskFileIO::Prepare(this, &r, kKLIORead, buffer, wanted, start).ok()) {
    *length = 0;
    return kKLErrSeek;
  }
  KLFileTraceIO("CDiskFile[%08lX]: READ(At) at %lu [into %08lXh] %lu (%lXh) -- ", Low32(file_handle_), start,
                Low32(buffer), wanted, wanted);
  KLDiskFileIO::Submit(this, &r);
  if (r.status != 0) {
    KLFileTraceIO("FAILED! %lu (%lXh)\n", 0u, 0u);
    *length = 0;
    return KLMapFileError(r.status);
  }
  const uint32_t n = r.count;
  KLFileTraceIO("%s %lu (%lXh)\n", n < wanted ? "PARTIAL" : "OK", n, n);
  *length = static_cast<int32_t>(n);
  // Mode 3 may still have moved the system file pointer on a direct handle; that does no harm,
  // because the next transfer sets it again from its own start.
  if (mode != 3) position_ = start + n;
  return n < wanted ? kKLErrEndOfFile : 0;
}

// The modes work as in ReadAt, and the block is emptied in each of them, since the written range
// may overlap it.
KLErr CDiskFile::WriteAt(const void* buffer, int32_t length, uint32_t offset, int32_t mode) {
  if (length == 0) return 0;
  uint32_t start;
  if (mode == 0 || mode == 3) {
    start = offset;
  } else if (mode == 1) {
    start = position_ + offset;
  } else {
    return kKLErrProgram;
  }
  if (!IsOpen()) return kKLErrFileNotOpen;
  if (length < 0) {
    AssertionLine("len>=0L", __LINE__);
    return kKLErrProgram;
  }
  Count(&KLFileStatistics::writes);
  KLDiskFileIO::EmptyBlock(this);
  const uint32_t wanted = static_cast<uint32_t>(length);
  KLFileTraceIO("KLFile[%08lX]: WRITE(At) at %lu [from %08lXh] %lu (%lXh) -- ", Low32(file_handle_), start,
                Low32(buffer), wanted, wanted);
  if (overlapped_) KLFileTraceIO("\n");
  KLIORequest r;
  KL_TRY(KLDiskFileIO::Prepare(this, &r, kKLIOWrite, const_cast<void*>(buffer), wanted, start));
  KLDiskFileIO::Submit(this, &r);
  if (r.status != 0) {
    const KLErr code = KLMapFileStepError(KLFileStep::kWrite, r.status);
    KLFileTraceIO("FAILED (%u)! %lu (%lXh)\n", static_cast<uint32_t>(code.code()), 0u, 0u);
    return code;
  }
  const uint32_t n = r.count;
  if (mode != 3) position_ = start + n;
  if (n < wanted) {
    KLFileTraceIO("FAILED! %lu (%lXh)\n", n, n);
    return kKLErrFileWrite;
  }
  KLFileTraceIO("OK %lu (%lXh)\n", n, n);
  Count(&KLFileStatistics::bytesWritten, n);
  return 0;
}

int32_t CDiskFile::Seek(int32_t offset, int32_t mode) {
  const uint32_t u = static_cast<uint32_t>(offset);
  KLFileTraceIO("KLFile[%08lX]: SEEK(%lu,%s) [%08lXh] -- ", Low32(file_handle_), u,
                mode == 0 ? "BOF" : mode == 2 ? "EOF" : "REL", u);
  // Only a seek from the end needs the handle; the other modes just do arithmetic on position_ and
  // make no system call.
  if (mode == 2 && !IsOpen()) return -1;
  int32_t target;
  if (mode == 1) {
    // The sum is taken unsigned and then read as signed: from position 10, an offset of -30 gives
    // -20, which the test below refuses with the position unchanged.
    target = static_cast<int32_t>(position_ + u);
  } else if (mode == 2) {
    target = KLIOSeek(file_handle_, offset, 2, overlapped_);
    if (target == -1) {
      KLFileTraceIO("FAILED!\n");
      return -1;
    }
  } else {
    target = offset;
  }
  if (target < 0) return -1;
  const uint32_t old = position_;
  position_ = static_cast<uint32_t>(target);
  // A backward move makes the next refill end at the requested range instead of starting there.
  // The block itself is kept, since Read checks whether the new position lies inside it.
  read_ahead_.direction = position_ < old ? 1 : 0;
  KLFileTraceIO("OK - OK (%lu, %08lXh)\n", position_, position_);
  return target;
}

int32_t CDiskFile::Sense() {
  if (!IsOpen()) {
    KLFileTraceIO("CDiskFile: Sense -- File NOT open!\n");
    return -1;
  }
  KLFileTraceIO("CDiskFile[%08lX]: Sense -- OK (%lu, %08lXh)\n", Low32(file_handle_), position_, position_);
  return static_cast<int32_t>(position_);
}

KLErr CDiskFile::SetEOF(uint32_t length) {
  KLFileTraceIO("KLFile[%08lX]: SETEOF %lu (%08lXh) -- ", Low32(file_handle_), length, length);
  // Bytes beyond a new, shorter end could otherwise still be served from the block. position_ is
  // not adjusted and may lie past the new end.
  KLDiskFileIO::EmptyBlock(this);
  if (!IsOpen()) {
    KLFileTraceIO("NOT OPEN!\n");
    return kKLErrFileNotOpen;
  }
  uint32_t status = 0;
  if (overlapped_) {
    KLFileTraceIO("\n");
    status = KLDiskFileIO::Simple(this, kKLIOSetEOF, length);
  } else {
    LONG high = 0;
    SetLastError(0);
    // SetEndOfFile cuts or extends at the system file pointer, so the pointer has to be placed
    // first; if that fails, the file is left at its old length.
    if (SetFilePointer(file_handle_, static_cast<LONG>(length), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != 0) {
      status = GetLastError();
    } else if (!SetEndOfFile(file_handle_)) {
      status = GetLastError();
    }
  }
  if (status != 0) {
    const KLErr code = KLMapFileStepError(KLFileStep::kWrite, status);
    KLFileTraceIO("FAILED! (%lu, %lX)\n", static_cast<uint32_t>(code.code()), static_cast<uint32_t>(code.code()));
    return code;
  }
  KLFileTraceIO("SUCCESS!\n");
  return 0;
}

KLErr CDiskFile::Close(uint32_t) {
  if (!IsOpen()) return kKLErrFileNotOpen;
  KLFileTrace("KLFile[%08lX]: CLOSE -- ", Low32(file_handle_));
  KLDiskFileIO::EmptyBlock(this);
  // Frees the memory and gives its bytes back to the shared budget, so another file can attach a
  // block at its next Open.
  KLDiskFileIO::ReleaseBlock(this);
  uint32_t status = 0;
  if (overlapped_) {
    KLFileTrace("\n");
    status = KLDiskFileIO::Simple(this, kKLIOClose);
  } else if (!CloseHandle(file_handle_)) {
    status = GetLastError();
  }
  // The handle is gone whether or not the close reported an error (the system releases the
  // descriptor either way), so the file no longer counts as open.
  file_handle_ = INVALID_HANDLE_VALUE;
  // The test keeps a count of 0 from wrapping round to a huge number.
  if (KLGetOpenFileCount()) __atomic_sub_fetch(&gOpenFiles, 1, __ATOMIC_RELAXED);
  position_ = 0;
  if (status != 0) {
    KLFileTrace("FAILED!\n");
    return KLMapFileStepError(KLFileStep::kClose, status);
  }
  KLFileTrace("OK [+%lu]\n", KLGetOpenFileCount());
  return 0;
}

KLErr CDiskFile::Flush() {
  if (!IsOpen()) return kKLErrFileNotOpen;
  // A write-ahead journal reaches the disk before any data it may guard.
  KLRunSyncBarrier();
  uint32_t status = 0;
  if (overlapped_) {
    status = KLDiskFileIO::Simple(this, kKLIOFlush);
  } else if (!FlushFileBuffers(file_handle_)) {
    status = GetLastError();
  }
  return KLMapFileStepError(KLFileStep::kSync, status);
}

// Keeps the barrier-then-sync order of Flush, but hands the handle to KLIOSyncFile whatever
// overlapped_ says.
KLErr CDiskFile::FlushOnWorker() {
  if (!IsOpen()) return kKLErrFileNotOpen;
  KLRunSyncBarrier();
  return KLMapFileStepError(KLFileStep::kSync, KLIOSyncFile(file_handle_));
}

// Drops the result of Flush, including the one for a file that is not open, and returns 0 in each
// case.
KLErr CDiskFile::FlushNoError() {
  (void)Flush();
  return 0;
}

// Finds the size by seeking to the end, opening a closed file for the duration of the query. A
// result of 0 may mean an empty file or a failed open or seek.
uint32_t CDiskFile::GetSize() {
  const bool was_open = IsOpen();
  const uint32_t saved = position_;
  const int16_t direction = read_ahead_.direction;
  // Shared for both reading and writing, so that the brief open gets in the way of other users of
  // the file as little as possible.
  if (!was_open && !Open(kKLRead, kKLShareAll).ok()) return 0;
  const int32_t size = Seek(0, 2);
  if (was_open) {
    (void)Seek(static_cast<int32_t>(saved), 0);
    read_ahead_.direction = direction;  // a size query is not a backward move
  } else {
    (void)Close(0);
  }
  return size == -1 ? 0 : static_cast<uint32_t>(size);
}
