// The handle table behind KLHandle and the plain block allocator.
#include "runtime/klmemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/klconsole.h"
#include "runtime/klreset.h"

namespace {

constexpr uint16_t kFlagFree = 0x1;
constexpr uint16_t kFlagLocked = 0x2;
constexpr uint16_t kFlagPurgeable = 0x4;
constexpr uint16_t kFlagPurged = 0x8;
constexpr uint16_t kEndOfList = 0xFFFF;

constexpr uint32_t kHandleTag = 0x50000000;
constexpr uint32_t kTagMask = 0xF0000000;
constexpr uint32_t kGenerationMask = 0x0FFF0000;

struct KLHandleEntry {
  uint32_t allocated_size;
  uint32_t logical_size;
  uint8_t* block;
  uint16_t flags;
  uint16_t link;  // free: next free index; in use: generation counter at allocation
};

KLHandleEntry* gTable = nullptr;
uint16_t gCount = 0;
uint32_t gCapacity = 0;  // entries the table's memory can hold
uint16_t gFreeHead = kEndOfList;
uint16_t gGeneration = 0;
uint32_t gInUse = 0;

// The block of every empty handle; nothing is ever written through it.
alignas(16) unsigned char gEmptyBlock[16];

uint32_t HandleValue(uint16_t index, uint16_t generation) {
  return index + ((static_cast<uint32_t>(generation) << 16) & kGenerationMask) + kHandleTag;
}

// The in-use entry the handle names, or null for a nil, malformed, freed or stale handle.
KLHandleEntry* Lookup(KLHandle h) {
  if ((h & kTagMask) != kHandleTag) return nullptr;
  uint32_t index = h & 0xFFFF;
  if (index >= gCount) return nullptr;
  KLHandleEntry* e = &gTable[index];
  if (e->flags & kFlagFree) return nullptr;
  if (((static_cast<uint32_t>(e->link) << 16) & kGenerationMask) != (h & kGenerationMask)) return nullptr;
  return e;
}

// The table's entry count grows 256 at a time, but its memory is reserved for the largest
// table at the first growth (1.4 MB of address space; pages are only touched as entries
// come into use), so growing never copies the array or moves entries and the table does
// not fragment the heap. When that reservation fails, the array grows to the exact count.
bool GrowTable() {
  uint32_t new_count = static_cast<uint32_t>(gCount) + kKLHandleTableGrowth;
  if (new_count >= kKLHandleTableLimit) return false;
  if (new_count > gCapacity) {
    constexpr uint32_t kMaxEntries = kKLHandleTableLimit - kKLHandleTableGrowth;
    uint32_t want = kMaxEntries;
    auto* grown = static_cast<KLHandleEntry*>(std::realloc(gTable, want * sizeof(KLHandleEntry)));
    if (!grown) {
      want = new_count;
      grown = static_cast<KLHandleEntry*>(std::realloc(gTable, want * sizeof(KLHandleEntry)));
    }
    if (!grown) return false;
    gTable = grown;
    gCapacity = want;
  }
  KLHandleEntry* grown = gTable;
  for (uint32_t i = gCount; i < new_count; ++i) {
    grown[i] = KLHandleEntry{0, 0, nullptr, kFlagFree, static_cast<uint16_t>(i + 1)};
  }
  grown[new_count - 1].link = kEndOfList;
  gFreeHead = gCount;
  gCount = static_cast<uint16_t>(new_count);
  return true;
}

uint8_t* BlockOf(const KLHandleEntry* e) { return e->block ? e->block : gEmptyBlock; }

// Allocations left before the one that is made to fail (0: none is). Tests arm it.
std::atomic<uint32_t> gFailCountdown{0};

// True when this allocation is the one chosen to fail.
bool ChosenToFail() {
  uint32_t left = gFailCountdown.load(std::memory_order_relaxed);
  while (left != 0) {
    if (gFailCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
  }
  return false;
}

}  // namespace

void KLFailNthAllocation(uint32_t n) { gFailCountdown.store(n, std::memory_order_relaxed); }

KLHandle KLNewHandle(uint32_t size) {
  if (gFreeHead == kEndOfList && !GrowTable()) return 0;
  if (gFreeHead >= gCount || !(gTable[gFreeHead].flags & kFlagFree)) return 0;
  if (ChosenToFail()) return 0;
  uint8_t* block = nullptr;
  if (size > 0) {
    block = static_cast<uint8_t*>(std::malloc(size));
    if (!block) return 0;
  }
  uint16_t index = gFreeHead;
  KLHandleEntry* e = &gTable[index];
  gFreeHead = e->link;
  *e = KLHandleEntry{size, size, block, 0, gGeneration};
  KLHandle h = HandleValue(index, gGeneration);
  ++gGeneration;
  ++gInUse;
  return h;
}

KLHandle KLNewHandleClear(uint32_t size) {
  KLHandle h = KLNewHandle(size);
  if (h) {
    KLHandleEntry* e = Lookup(h);
    if (e->block) std::memset(e->block, 0, size);
  }
  return h;
}

void* KLHLock(KLHandle h, uint8_t* saved_flags) {
  KLHandleEntry* e = Lookup(h);
  if (!e) return nullptr;
  if (saved_flags) *saved_flags = static_cast<uint8_t>(e->flags);
  if (e->flags & kFlagPurged) return nullptr;
  e->flags |= kFlagLocked;
  return BlockOf(e);
}

void KLHUnlock(KLHandle h, uint8_t /*saved_flags*/) {
  if (KLHandleEntry* e = Lookup(h)) e->flags &= static_cast<uint16_t>(~kFlagLocked);
}

void KLDispose(KLHandle* h) {
  if (!h || *h == 0) return;
  KLHandleEntry* e = Lookup(*h);
  if (!e) {
    // Freed already, or stale: the entry may belong to someone else now.
    KLConsolePrintf("KLDispose freeing an already free handle %lx\n", static_cast<uint32_t>(*h));
    *h = 0;
    return;
  }
  uint16_t index = static_cast<uint16_t>(*h & 0xFFFF);
  std::free(e->block);
  e->block = nullptr;
  e->flags = kFlagFree;
  e->link = gFreeHead;
  gFreeHead = index;
  --gInUse;
  *h = 0;
}

KLErr KLSetHandleSize(KLHandle h, uint32_t size) {
  KLHandleEntry* e = Lookup(h);
  if (!e) return kKLErrNilHandle;
  if (e->flags & kFlagLocked) return kKLErrHandleLocked;
  uint8_t* block;
  if (size > e->allocated_size && ChosenToFail()) return kKLErrMemFull;
  if (!e->block) {
    block = size ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
  } else if (e->allocated_size == size) {
    block = e->block;
  } else if (size == 0) {
    std::free(e->block);
    block = nullptr;
  } else {
    block = static_cast<uint8_t*>(std::realloc(e->block, size));
  }
  if (size > 0 && !block) return kKLErrMemFull;
  e->block = block;
  e->allocated_size = size;
  e->logical_size = size;
  return kNoErr;
}

uint32_t KLGetHandleSize(KLHandle h) {
  const KLHandleEntry* e = Lookup(h);
  return e ? e->logical_size : 0;
}

KLHandle KLHandToHand(KLHandle h) {
  KLHandleLock source(h);
  if (!source) return 0;
  uint32_t size = KLGetHandleSize(h);
  KLHandle copy = KLNewHandle(size);
  if (!copy) return 0;
  if (size) std::memcpy(Lookup(copy)->block, source.bytes(), size);
  return copy;
}

KLErr KLPtrToHand(const void* source, KLHandle* out, uint32_t n) {
  KLHandle h = KLNewHandle(n);
  if (!h) return kKLErrMemFull;
  {
    KLHandleLock lock(h);
    if (!lock) {
      KLDispose(&h);
      *out = 0;
      return kKLErrNilHandle;
    }
    if (source && n) std::memcpy(lock.bytes(), source, n);
  }
  *out = h;
  return kNoErr;
}

KLErr KLPtrToXHand(const void* source, KLHandle h, uint32_t n) {
  KL_TRY(KLSetHandleSize(h, n));
  KLHandleLock lock(h);
  if (!lock) return kKLErrNilHandle;
  if (n) std::memmove(lock.bytes(), source, n);
  return kNoErr;
}

KLErr KLPtrAndHand(const void* source, KLHandle h, uint32_t n) {
  uint32_t old_size = KLGetHandleSize(h);
  if (static_cast<uint64_t>(old_size) + n > 0xFFFFFFFFu) return kKLErrMemFull;
  KL_TRY(KLSetHandleSize(h, old_size + n));
  KLHandleLock lock(h);
  if (!lock) return kKLErrNilHandle;
  if (n) std::memmove(lock.bytes() + old_size, source, n);
  return kNoErr;
}

KLErr KLHandToPtr(KLHandle h, void* destination, uint32_t* count) {
  KLHandleLock lock(h);
  if (!lock) {
    *count = 0;
    return kKLErrNilHandle;
  }
  uint32_t size = lock.size();
  if (*count > size) *count = size;
  if (*count) std::memmove(destination, lock.bytes(), *count);
  return kNoErr;
}

KLErr KLHandleDeleteBytes(KLHandle h, uint32_t offset, uint32_t count) {
  uint32_t size;
  {
    KLHandleLock lock(h);
    if (!lock) return -1;
    size = lock.size();
    if (offset > size || count > size - offset) return -1;
    std::memmove(lock.bytes() + offset, lock.bytes() + offset + count, size - offset - count);
  }
  return KLSetHandleSize(h, size - count);
}

void KLHPurge(KLHandle h) {
  if (KLHandleEntry* e = Lookup(h)) e->flags |= kFlagPurgeable;
}

void KLHNoPurge(KLHandle h) {
  if (KLHandleEntry* e = Lookup(h)) e->flags &= static_cast<uint16_t>(~kFlagPurgeable);
}

int KLHIsLocked(KLHandle h) {
  const KLHandleEntry* e = Lookup(h);
  return e && (e->flags & kFlagLocked) ? 1 : 0;
}

int KLHIsPurged(KLHandle h) {
  const KLHandleEntry* e = Lookup(h);
  return e && (e->flags & kFlagPurged) ? 1 : 0;
}

int KLPurgeMem(uint32_t wanted) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < gCount; ++i) {
    KLHandleEntry* e = &gTable[i];
    if ((e->flags & 0xF) != kFlagPurgeable) continue;
    std::free(e->block);
    e->block = nullptr;
    e->flags |= kFlagPurged;
    total += e->allocated_size;
  }
  return total >= wanted ? 1 : 0;
}

KLErr KLReallocateHandle(KLHandle h, uint32_t n) {
  KLErr err = KLSetHandleSize(h, n);
  if (err.ok()) Lookup(h)->flags &= static_cast<uint16_t>(~kFlagPurged);
  return err;
}

void* KLNewPtr(uint32_t n) { return ChosenToFail() ? nullptr : std::malloc(n ? n : 1); }

void KLDisposePtr(void* block) { std::free(block); }

uint32_t KLHandleTableCount() { return gCount; }

uint32_t KLHandlesInUse() { return gInUse; }

void KLResetHandlesForTest() {
  // Only an empty table starts over: a live handle's owner may still use it.
  if (KLReleaseHandleTable()) gGeneration = 0;
}

bool KLReleaseHandleTable() {
  if (gInUse != 0) return false;
  std::free(gTable);
  gTable = nullptr;
  gCount = 0;
  gCapacity = 0;
  gFreeHead = kEndOfList;
  return true;
}
