// Relocatable memory handles and plain memory blocks.
//
// Record data lives in relocatable handles: a caller holds a 32-bit KLHandle, locks it to
// reach the bytes, unlocks it when done and may resize it while it is unlocked. Handles
// belong to whoever allocated them and are freed with KLDispose, which also clears the
// caller's variable.
//
// A handle value is  index + ((generation << 16) & 0x0FFF0000) + 0x50000000 : bits 28-31
// hold 5, bits 16-27 the low 12 bits of the generation counter at allocation, bits 0-15
// the table index. Every operation checks all three against the table, so a stale handle
// (its entry freed, or freed and handed to someone else since) never reaches another
// owner's block: operations that answer a code give kKLErrNilHandle, KLHLock and
// KLGetHandleSize give 0, and the rest do nothing.
//
// Not thread-safe: handles are made and used on the program's one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"

typedef uint32_t KLHandle;

// Result codes of the handle operations.
inline constexpr int32_t kKLErrNilHandle = 4801;  // nil, stale or freed handle
inline constexpr int32_t kKLErrMemFull = 4802;    // out of memory
inline constexpr int32_t kKLErrHandleLocked = 4804;

// The table grows 256 entries at a time and stays below 61,440 entries.
inline constexpr uint32_t kKLHandleTableGrowth = 256;
inline constexpr uint32_t kKLHandleTableLimit = 61440;

// A new handle of `size` bytes (contents undefined), or 0 when memory or the table is
// exhausted. A size of 0 allocates no block.
KLHandle KLNewHandle(uint32_t size);
// As KLNewHandle, with the bytes set to zero.
KLHandle KLNewHandleClear(uint32_t size);

// Locks the handle and returns its bytes (a shared, never-written address for a handle of
// size 0). `saved_flags`, when not null, receives the low byte of the flags before the
// call. Returns 0 for a nil or stale handle (saved_flags not written) and for a purged
// one (saved_flags written, nothing changed). There is no lock count.
void* KLHLock(KLHandle h, uint8_t* saved_flags = nullptr);
// Clears the locked flag; `saved_flags` is not used. Nil and stale handles are ignored.
void KLHUnlock(KLHandle h, uint8_t saved_flags = 0);

// Frees the handle in *h and sets *h to 0; nothing when *h is 0. A handle already freed
// (or stale) writes "KLDispose freeing an already free handle %lx" to the console and
// only clears the variable. A locked handle is freed like any other.
void KLDispose(KLHandle* h);

// Resizes an unlocked handle, keeping the bytes up to the smaller size. Returns 0,
// kKLErrNilHandle, kKLErrHandleLocked, or kKLErrMemFull with the handle unchanged.
KLErr KLSetHandleSize(KLHandle h, uint32_t size);
// Logical size; 0 for a nil or stale handle.
uint32_t KLGetHandleSize(KLHandle h);

// A new unlocked handle holding a copy of the bytes, or 0.
KLHandle KLHandToHand(KLHandle h);
// A new handle of n bytes copied from `source` (undefined contents when source is null).
// 0 with *out set; kKLErrMemFull with *out not written; kKLErrNilHandle with *out = 0
// when the new handle cannot be locked.
KLErr KLPtrToHand(const void* source, KLHandle* out, uint32_t n);
// Resizes h to n and copies n bytes in: 0, the resize error, or kKLErrNilHandle when h
// cannot be locked.
KLErr KLPtrToXHand(const void* source, KLHandle h, uint32_t n);
// Appends n bytes at the end of h: 0, the resize error, or kKLErrNilHandle when h cannot
// be locked.
KLErr KLPtrAndHand(const void* source, KLHandle h, uint32_t n);
// Copies min(*count, size) bytes out and sets *count to that number; 0 or kKLErrNilHandle
// (*count set to 0).
KLErr KLHandToPtr(KLHandle h, void* destination, uint32_t* count);
// Removes `count` bytes at `offset`. The resize result, or -1 when the handle cannot be
// locked or the range runs past its end (nothing changed).
KLErr KLHandleDeleteBytes(KLHandle h, uint32_t offset, uint32_t count);

// The purge machinery used by resource readers.
void KLHPurge(KLHandle h);    // marks purgeable; nothing for nil or stale handles
void KLHNoPurge(KLHandle h);  // clears purgeable
int KLHIsLocked(KLHandle h);  // 1 or 0 (0 for nil or stale handles)
int KLHIsPurged(KLHandle h);
// Frees the block of every purgeable, unlocked, not yet purged handle. Returns 1 when the
// bytes freed reach `wanted`, else 0.
int KLPurgeMem(uint32_t wanted);
// Resizes a (purged) handle to n; on success clears the purged flag. The resize code.
KLErr KLReallocateHandle(KLHandle h, uint32_t n);

// Plain blocks from the general-purpose heap (no table entry). KLNewPtr returns 0 on
// failure; KLDisposePtr(nullptr) does nothing.
void* KLNewPtr(uint32_t n);
void KLDisposePtr(void* block);

// Tests: the nth allocation from now (1 = the next) of a handle (new or grown) or a plain
// block fails as if memory were exhausted; 0 disarms it.
void KLFailNthAllocation(uint32_t n);

// Introspection for diagnostics and tests.
uint32_t KLHandleTableCount();      // entries in the table (grows by 256)
uint32_t KLHandlesInUse();          // entries not free
// Gives the table's memory back when no handle is in use (benchmarks and tests that
// measure growth); false, with nothing changed, while any handle is live.
bool KLReleaseHandleTable();

// Locks a handle for the life of the object (RAII over KLHLock / KLHUnlock).
//   KLHandleLock lock(h);
//   if (!lock) return kKLErrNilHandle;
//   std::memcpy(lock.bytes(), src, n);
class KLHandleLock {
 public:
  explicit KLHandleLock(KLHandle h) : h_(h), p_(static_cast<uint8_t*>(KLHLock(h))) {}
  ~KLHandleLock() {
    if (p_) KLHUnlock(h_);
  }
  KLHandleLock(const KLHandleLock&) = delete;
  KLHandleLock& operator=(const KLHandleLock&) = delete;

  explicit operator bool() const { return p_ != nullptr; }
  uint8_t* bytes() const { return p_; }
  char* chars() const { return reinterpret_cast<char*>(p_); }
  uint32_t size() const { return KLGetHandleSize(h_); }

 private:
  KLHandle h_;
  uint8_t* p_;
};

// Owns a handle: disposes of it on destruction.
class KLUniqueHandle {
 public:
  KLUniqueHandle() = default;
  explicit KLUniqueHandle(KLHandle h) : h_(h) {}
  ~KLUniqueHandle() { KLDispose(&h_); }
  KLUniqueHandle(KLUniqueHandle&& o) noexcept : h_(o.release()) {}
  KLUniqueHandle& operator=(KLUniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  KLUniqueHandle(const KLUniqueHandle&) = delete;
  KLUniqueHandle& operator=(const KLUniqueHandle&) = delete;

  KLHandle get() const { return h_; }
  explicit operator bool() const { return h_ != 0; }
  // Gives up ownership; the caller must dispose of the handle.
  KLHandle release() {
    KLHandle h = h_;
    h_ = 0;
    return h;
  }
  void reset(KLHandle h = 0) {
    KLDispose(&h_);
    h_ = h;
  }
  // For out-parameters: disposes of what is held and returns the variable to fill.
  KLHandle* out() {
    KLDispose(&h_);
    return &h_;
  }

 private:
  KLHandle h_ = 0;
};
