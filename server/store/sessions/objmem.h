// In-memory object data (SM blocks), guarded plain blocks (QVPtr) and the memory bill of
// the current session.
//
// An SM holds an object's data (everything after its header) while the object is edited:
// a relocatable handle that grows in steps of 4096 bytes and never shrinks. A QVPtr is a
// plain block preceded by its size and a guard key. Both may be billed to the session that
// made them: an allocation that would reach the session's memLimit is refused with 1092
// ("Session memory limit reached"). With no current session (system tasks) nothing is
// billed and every allocation is allowed.
//
// Log prefix of bad-pointer reports: "QVS: ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"
#include "runtime/klmemory.h"

// Debug switches of the store (set from the server's debug level, the console's switches
// and the "Debug" section of the INI file).
struct StoreDebugSwitches {
  int32_t level = 2;        // 2 normal, 7 everything
  bool memTrace = false;    // every bill and credit
  bool storeTrace = false;  // SM writes and loads
  bool fileIO = false;      // "File I/O debug": object opens
};
extern StoreDebugSwitches gStoreDebug;

inline constexpr uint32_t kSMTag = 0x534D424B;     // an SM that exists
inline constexpr uint32_t kQVPtrKey = 0x51565054;  // guard word of every live QVPtr
inline constexpr int32_t kSMGrowStep = 4096;

// 24 bytes, embedded in the record that owns it.
struct SM {
  KLHandle handle;
  int32_t allocated;  // bytes in the handle
  uint32_t length;    // bytes in use from offset 0
  uint32_t tag;       // kSMTag while the block exists, 0 after disposal
  uint32_t flags;     // data flags carried with the contents
  uint32_t billed;    // 1: the allocation is billed to the session that made it
};
static_assert(sizeof(SM) == 24);

// Whether the block exists (a null pointer is not one).
inline bool SMValid(const SM* sm) { return sm != nullptr && sm->tag == kSMTag; }

// A block of `size` bytes with `length` in use (bytes undefined). With `billed`, the size is
// billed first. 0; 1016 for a null sm, a negative size or a length beyond the size; 1092
// when the allowance refuses (nothing allocated); 1002 when no handle can be had (the bill
// is credited back). On failure *sm is left as it was.
KLErr smNew(uint32_t length, int32_t size, SM* sm, bool billed);
// Credits the allocation when billed, frees the handle and clears the tag. 0, or 1016 for a
// block that does not exist.
KLErr smDispose(SM* sm);
// Copies `count` bytes at `offset` out. 0, or 1016 for a block that does not exist, a
// negative offset or count, or a range past the length (nothing copied).
KLErr smRead(const SM* sm, int32_t offset, int32_t count, void* destination);
// Replaces `replaced` bytes at `offset` by `count` bytes from `source` (insertion: replaced
// 0; deletion: count 0). 0; 1016 for a block that does not exist, a negative offset, count or
// replaced count, a null source with count > 0 or a resulting length below 0; 1020 when the
// offset or the replaced range lies past the length; 1092 when the growth is refused; 1002
// when the handle cannot grow (the bill for the growth is credited back). On failure the
// block and the bill are as they were.
KLErr smWrite(SM* sm, int32_t offset, int32_t count, int32_t replaced, const void* source);
// 0 when the block exists, else 1 (logged as "SM integrity error" above debug level 0).
KLErr smCheck(const SM* sm);
// A new block of the source's allocated size holding its bytes, length and flags. The codes
// of smNew; 1016 when the source does not exist.
KLErr smCopy(const SM* source, SM* destination, bool billed);
// The bytes of the block (locks its handle); null for a block that does not exist. Pair with
// smUnlock before anything that may resize it.
uint8_t* smLock(const SM* sm);
void smUnlock(const SM* sm);

// ---- Session memory ----

// Adds n to the current session's memUsed (nothing without a current session).
void BillSessionMemory(int32_t n);
void CreditSessionMemory(int32_t n);
// Without a current session: true. Refused (false, nothing billed) when memUsed + n
// reaches memLimit; else bills n and answers true.
bool TryBillSessionMemory(int32_t n);

// ---- QVPtr ----

// A zeroed block of `size` bytes billed to the current session; null when the allowance
// refuses or memory is short (the bill is credited back then).
void* NewQVPtr(uint32_t size);
// The stored size; 0 (reported "QVS: Bad QVPtr ...") for a pointer that is not a live QVPtr.
uint32_t QVPtrSize(const void* p);
// Null: reported "QVS: NULL QVPtr". A pointer that is not a live QVPtr (never made, or
// disposed already): reported "QVS: Dispos bad QVPtr ..." and nothing freed. Otherwise
// credits the size when `credit` is set, clears the key and frees the block.
void DisposeQVPtr(void* p, bool credit);
inline void ReleaseQVPtr(void* p) { DisposeQVPtr(p, true); }
// Bills or credits the block's stored size to the current session.
void BillQVPtr(const void* p);
void CreditQVPtr(const void* p);
// Live QVPtr blocks (diagnostics and tests).
size_t QVPtrLiveCount();

// Resets the switches and frees every live QVPtr without billing (tests, server stop).
void ResetObjMem();
