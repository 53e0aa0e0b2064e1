// SM blocks, QVPtr blocks and the session memory bill.
#include "server/store/sessions/objmem.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "runtime/klsys.h"
#include "runtime/kltraceback.h"
#include "server/log/srvlog.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"

// Hands out two kinds of memory block and keeps the running session's bill for them. An SM is a
// handle whose contents smWrite edits in place, growing the handle when needed; a QVPtr is a plain
// block with a hidden head of size and key. Both take their allowance through TryBillSessionMemory
// before allocating and credit it back if the allocation fails. Bills and credits go to whichever
// session is current at the call, so a billed block has to be disposed of while the session that
// made it is running.
StoreDebugSwitches gStoreDebug;

namespace {

constexpr size_t kQVPtrHead = 8;  // size word and key word

// Every live QVPtr, so that a stale or foreign pointer is reported without reading memory
// that may already be freed.
std::unordered_set<const void*>& LiveQVPtrs() {
  // Holds the address given to the caller, 8 bytes past the start of the real allocation. NewQVPtr
  // inserts, DisposeQVPtr erases, and ResetObjMem empties it.
  static std::unordered_set<const void*> live;
  return live;
}

// "QVS: <what> (key: %lX, ptr: %lX)" with the whole pointer.
void ReportBadPointer(const char* what, uint32_t key, const void* p) {
  char line[128];
  std::snprintf(line, sizeof(line), "QVS: %s (key: %lX, ptr: %lX)", what, static_cast<unsigned long>(key),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  LogMessage(line);
  KLSysBeep();
  KLTraceback();
}

// Reads a head word lying `back` bytes before the caller's pointer: 8 for the size, 4 for the key.
// The pointer must already be known as live, since nothing is checked here.
uint32_t ReadWord(const void* p, size_t back) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) - back, 4);
  return v;
}

void WriteWord(void* p, size_t back, uint32_t v) { std::memcpy(static_cast<uint8_t*>(p) - back, &v, 4); }

void MemTrace(KLFormat<int, int32_t> format, int32_t n) {
  if (!gStoreDebug.memTrace || CurrentSession == nullptr) return;
  LogPrintf(format, static_cast<int>(CurrentSession->number), n);
}

}  // namespace

// ---- Session memory ----

void BillSessionMemory(int32_t n) {
  if (CurrentSession == nullptr) return;
  CurrentSession->memUsed += n;
  MemTrace("mem: [%d] -bill  %ld bytes\n", n);
}

void CreditSessionMemory(int32_t n) {
  if (CurrentSession == nullptr) return;
  CurrentSession->memUsed -= n;
  MemTrace("mem: [%d] +credit %ld bytes\n", n);
}

bool TryBillSessionMemory(int32_t n) {
  if (CurrentSession == nullptr) return true;
  // Summed in 64 bits so that a large n cannot wrap. Reaching the limit already counts as refused:
  // with memLimit 10000 and memUsed 6000, n = 4000 is turned down and n = 3999 is billed.
  if (static_cast<int64_t>(CurrentSession->memUsed) + n >= CurrentSession->memLimit) return false;
  BillSessionMemory(n);
  return true;
}

// ---- SM ----

KLErr smCheck(const SM* sm) {
  if (SMValid(sm)) return 0;
  if (gStoreDebug.level > 0) LogMessage("SM integrity error");
  return 1;
}

KLErr smNew(uint32_t length, int32_t size, SM* sm, bool billed) {
  if (sm == nullptr || size < 0 || length > static_cast<uint32_t>(size)) return kSrvErrBadSMParameters;
  if (billed && !TryBillSessionMemory(size)) return kSrvErrSessionMemoryLimit;
  const KLHandle h = KLNewHandle(static_cast<uint32_t>(size));
  // A zero handle is a failure only when bytes were asked for; an empty SM may live with handle 0,
  // and smWrite allocates its handle on first growth.
  if (h == 0 && size != 0) {
    if (billed) CreditSessionMemory(size);
    return kSrvErrNoMemory;
  }
  sm->handle = h;
  sm->allocated = size;
  sm->length = length;
  sm->tag = kSMTag;
  sm->flags = 0;
  sm->billed = billed ? 1 : 0;
  return 0;
}

KLErr smDispose(SM* sm) {
  if (!SMValid(sm)) return kSrvErrBadSMParameters;
  // Must come before the fields are cleared, as the credit is the full allocated size, including
  // growth added by smWrite, and not the length in use.
  if (sm->billed) CreditSessionMemory(sm->allocated);
  KLDispose(&sm->handle);
  sm->tag = 0;
  sm->allocated = 0;
  sm->length = 0;
  sm->billed = 0;
  return 0;
}

uint8_t* smLock(const SM* sm) {
  // An empty block may have no handle, so null can also come back for an SM that exists.
  if (!SMValid(sm) || sm->handle == 0) return nullptr;
  return static_cast<uint8_t*>(KLHLock(sm->handle));
}

void smUnlock(const SM* sm) {
  if (SMValid(sm) && sm->handle != 0) KLHUnlock(sm->handle);
}

KLErr smRead(const SM* sm, int32_t offset, int32_t count, void* destination) {
  if (!SMValid(sm) || offset < 0 || count < 0) return kSrvErrBadSMParameters;
  // The 64-bit sum keeps offset + count from overflowing. Reading up to the exact end is allowed:
  // offset 90 and count 10 fit a length of 100, count 11 does not.
  if (static_cast<int64_t>(offset) + count > sm->length) return kSrvErrBadSMParameters;
  if (count == 0) return 0;
  // Tested after the zero count, so an empty read succeeds even with a null destination.
  if (destination == nullptr) return kSrvErrBadSMParameters;
  KLHandleLock lock(sm->handle);
  if (!lock) return kSrvErrBadSMParameters;
  std::memcpy(destination, lock.bytes() + offset, static_cast<size_t>(count));
  return 0;
}

KLErr smWrite(SM* sm, int32_t offset, int32_t count, int32_t replaced, const void* source) {
  if (!SMValid(sm) || offset < 0 || count < 0 || replaced < 0) return kSrvErrBadSMParameters;
  if (count > 0 && source == nullptr) return kSrvErrBadSMParameters;
  const int64_t length = sm->length;
  if (offset > length || static_cast<int64_t>(offset) + replaced > length) return kSrvErrOutsideFile;
  const int64_t newLength = length + count - replaced;
  // Leaves room for one growth step: the rounded size below is less than newLength + 4096, so it
  // still fits the int32_t fields.
  if (newLength < 0 || newLength > INT32_MAX - kSMGrowStep) return kSrvErrBadSMParameters;

  if (newLength > sm->allocated) {
    // Steps are added to the present size, not rounded to multiples of 4096. A block of 100 bytes
    // that needs 150 becomes 4196, and only the growth of 4096 is billed.
    int64_t size = sm->allocated;
    while (size < newLength) size += kSMGrowStep;
    const int32_t growth = static_cast<int32_t>(size - sm->allocated);
    if (sm->billed && !TryBillSessionMemory(growth)) return kSrvErrSessionMemoryLimit;
    bool grown;
    // A block made with size 0 has no handle to resize, so its first growth creates one.
    if (sm->handle == 0) {
      sm->handle = KLNewHandle(static_cast<uint32_t>(size));
      grown = sm->handle != 0;
    } else {
      grown = KLSetHandleSize(sm->handle, static_cast<uint32_t>(size)) == 0;
    }
    if (!grown) {
      // The block stays as it was, so the growth's bill goes back too.
      if (sm->billed) CreditSessionMemory(growth);
      return kSrvErrNoMemory;
    }
    sm->allocated = static_cast<int32_t>(size);
  }
  if (gStoreDebug.storeTrace) {
    LogPrintf("smWrite %ld bytes at %ld replacing %ld\n", static_cast<int32_t>(count), static_cast<int32_t>(offset),
              static_cast<int32_t>(replaced));
  }
  if (sm->handle != 0) {
    KLHandleLock lock(sm->handle);
    if (!lock) return kSrvErrBadSMParameters;
    uint8_t* b = lock.bytes();
    // The bytes behind the replaced range. With length 4000, offset 100, replaced 50 and count
    // 200, the tail is 3850 bytes and moves from 150 to 300, giving a length of 4150.
    const size_t tail = static_cast<size_t>(length - offset - replaced);
    // The tail must move before the new bytes are copied in, or an insertion would overwrite it.
    // The two ranges can overlap, hence memmove.
    if (tail != 0) std::memmove(b + offset + count, b + offset + replaced, tail);
    if (count != 0) std::memcpy(b + offset, source, static_cast<size_t>(count));
  }
  sm->length = static_cast<uint32_t>(newLength);
  return 0;
}

KLErr smCopy(const SM* source, SM* destination, bool billed) {
  if (!SMValid(source)) return kSrvErrBadSMParameters;
  // Built in a local so that *destination stays untouched on failure. A block that *destination
  // already holds is not disposed of here; that is up to the caller.
  SM copy{};
  const int32_t rc = smNew(source->length, source->allocated, &copy, billed);
  if (rc != 0) return rc;
  // An empty source may have handle 0, which could not be locked, and there is nothing to copy
  // anyway.
  if (source->length != 0) {
    KLHandleLock from(source->handle);
    KLHandleLock to(copy.handle);
    if (!from || !to) {
      // The copy was made just above, so disposing of it cannot fail; the lock's failure is
      // what the caller hears.
      (void)smDispose(&copy);
      return kSrvErrBadSMParameters;
    }
    std::memcpy(to.bytes(), from.bytes(), source->length);
  }
  // smNew sets the flags to 0, so they are carried over separately. The billed mark follows this
  // call's argument, not the source.
  copy.flags = source->flags;
  *destination = copy;
  return 0;
}

// ---- QVPtr ----

void* NewQVPtr(uint32_t size) {
  // Keeps size + 8 within INT32_MAX, so neither the addition nor the casts to int32_t for the bill
  // can overflow. The head itself is not billed.
  if (size > static_cast<uint32_t>(INT32_MAX) - kQVPtrHead) return nullptr;
  if (!TryBillSessionMemory(static_cast<int32_t>(size))) return nullptr;
  auto* block = static_cast<uint8_t*>(KLNewPtr(size + kQVPtrHead));
  if (block == nullptr) {
    CreditSessionMemory(static_cast<int32_t>(size));
    return nullptr;
  }
  std::memset(block, 0, size + kQVPtrHead);
  uint8_t* p = block + kQVPtrHead;
  // The size goes 8 bytes and the key 4 bytes before the pointer the caller gets; QVPtrSize and
  // DisposeQVPtr read them at the same distances.
  WriteWord(p, 8, size);
  WriteWord(p, 4, kQVPtrKey);
  LiveQVPtrs().insert(p);
  return p;
}

uint32_t QVPtrSize(const void* p) {
  // Membership is tested first, and the head is read only for a live pointer. For an unknown one
  // the key is reported as 0.
  const bool live = p != nullptr && LiveQVPtrs().count(p) != 0;
  const uint32_t key = live ? ReadWord(p, 4) : 0;
  if (!live || key != kQVPtrKey) {
    ReportBadPointer("Bad QVPtr", key, p);
    return 0;
  }
  return ReadWord(p, 8);
}

void DisposeQVPtr(void* p, bool credit) {
  if (p == nullptr) {
    LogMessage("QVS: NULL QVPtr");
    KLSysBeep();
    KLTraceback();
    return;
  }
  const bool live = LiveQVPtrs().count(p) != 0;
  const uint32_t key = live ? ReadWord(p, 4) : 0;
  if (!live || key != kQVPtrKey) {
    ReportBadPointer("Dispos bad QVPtr", key, p);
    return;
  }
  // The size has to be read before the block is freed. Without `credit` the bytes stay on the
  // session's bill.
  if (credit) CreditSessionMemory(static_cast<int32_t>(ReadWord(p, 8)));
  WriteWord(p, 4, 0);
  LiveQVPtrs().erase(p);
  // The allocator knows the block by its real start, 8 bytes before p.
  KLDisposePtr(static_cast<uint8_t*>(p) - kQVPtrHead);
}

void BillQVPtr(const void* p) {
  const uint32_t n = QVPtrSize(p);
  // 0 means either a bad pointer, already reported by QVPtrSize, or a block of size 0; in both
  // cases there is nothing to bill.
  if (n != 0) BillSessionMemory(static_cast<int32_t>(n));
}

void CreditQVPtr(const void* p) {
  const uint32_t n = QVPtrSize(p);
  if (n != 0) CreditSessionMemory(static_cast<int32_t>(n));
}

size_t QVPtrLiveCount() { return LiveQVPtrs().size(); }

void ResetObjMem() {
  gStoreDebug = StoreDebugSwitches{};
  // Frees without erasing, since changing the set would upset the loop; the clear afterwards drops
  // the stale addresses. Sessions' memUsed is left as it is.
  for (const void* p : LiveQVPtrs()) KLDisposePtr(static_cast<uint8_t*>(const_cast<void*>(p)) - kQVPtrHead);
  LiveQVPtrs().clear();
}
