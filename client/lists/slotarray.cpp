// The slot array behind every list source.
#include "client/lists/slotarray.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

// Keeps fixed-size records in one relocatable block and reaches a row through Slot, which checks
// the index and asks Base for the address. Base locks the block on first use and caches the
// address, so the block stays locked until UnlockSlots; code that resizes or frees it unlocks
// first, since the address may change. SetSlot grows the block, CompactSlots shrinks it, and
// SortSlotsMode rearranges whole slots through a temporary copy. A derived class gives the order
// by overriding CompareSlotsForSort.
CSlotArray::CSlotArray(int32_t columnCount, int32_t recordSize)
    : columnCount_(columnCount), recordSize_(std::max(recordSize, 0)), stride_(StrideFor(std::max(recordSize, 0))) {}

CSlotArray::~CSlotArray() { ClearSlots(); }

// While the block is locked, the cached address is returned. A failed lock leaves isLocked_ at 0,
// so the next call tries again.
uint8_t* CSlotArray::Base() {
  if (block_ == 0) return nullptr;
  if (isLocked_ == 0) {
    lockedBase_ = static_cast<uint8_t*>(KLHLock(block_, &savedLockState_));
    if (lockedBase_ == nullptr) return nullptr;
    isLocked_ = 1;
  }
  return lockedBase_;
}

uint8_t* CSlotArray::Slot(int32_t row) {
  if (row < 0 || row >= slotCount_) return nullptr;
  uint8_t* base = Base();
  return base == nullptr ? nullptr : base + static_cast<size_t>(row) * static_cast<size_t>(stride_);
}

uint8_t* CSlotArray::GetSlotPtr(int32_t row) {
  uint8_t* slot = Slot(row);
  return slot != nullptr && slot[0] != 0 ? slot + 2 : nullptr;
}

KLErr CSlotArray::SetSlot(int32_t row, const void* record) {
  if (row < 0) return kListErrNoRow;
  // Worked out in 64 bits because the product can pass the 32-bit size argument. A 10-byte record
  // has a stride of 16, so row 4 needs 80 bytes.
  const uint64_t wanted = (static_cast<uint64_t>(row) + 1) * static_cast<uint64_t>(stride_);
  if (block_ == 0) {
    if (wanted > UINT32_MAX) return kListErrNoRoom;
    block_ = KLNewHandleClear(static_cast<uint32_t>(wanted));
    if (block_ == 0) return kListErrNoRoom;
    slotCount_ = row + 1;
  } else if (row >= slotCount_) {
    if (wanted > UINT32_MAX) return kKLErrMemFull;
    UnlockSlots();
    // Read before the resize, as the zeroing below starts at the old end. Going from 2 rows to row
    // 4 with stride 16 clears bytes 32 to 79, so rows 2 and 3 read as unused.
    const uint32_t oldSize = KLGetHandleSize(block_);
    KL_TRY(KLSetHandleSize(block_, static_cast<uint32_t>(wanted)));
    slotCount_ = row + 1;
    uint8_t* base = Base();
    if (base == nullptr) return kListErrNoRow;
    std::memset(base + oldSize, 0, static_cast<size_t>(wanted - oldSize));
  }
  uint8_t* slot = Slot(row);
  if (slot == nullptr) return kListErrNoRow;
  std::memcpy(slot + 2, record, static_cast<size_t>(recordSize_));
  slot[0] = 1;
  return kNoErr;
}

KLErr CSlotArray::GetSlotData(int32_t row, void* buffer) {
  uint8_t* slot = Slot(row);
  if (slot == nullptr) return kListErrNoRow;
  std::memcpy(buffer, slot + 2, static_cast<size_t>(recordSize_));
  return slot[0] != 0 ? kNoErr : kListErrNoRow;
}

int CSlotArray::IsSlotUsed(int32_t row) {
  uint8_t* slot = Slot(row);
  return slot != nullptr && slot[0] != 0 ? 1 : 0;
}

void CSlotArray::FreeSlot(int32_t row) {
  if (uint8_t* slot = Slot(row)) slot[0] = 0;
}

uint8_t CSlotArray::GetSlotMark(int32_t row) {
  uint8_t* slot = Slot(row);
  return slot != nullptr ? slot[1] : 0;
}

uint8_t CSlotArray::SetSlotMark(int32_t row, uint8_t value) {
  uint8_t* slot = Slot(row);
  if (slot == nullptr) return 0;
  const uint8_t old = slot[1];
  slot[1] = value;
  return old;
}

void CSlotArray::SetAllMarks(uint8_t value) {
  for (int32_t row = 0; row < slotCount_; ++row) (void)SetSlotMark(row, value);
}

void CSlotArray::LockSlots() { (void)Base(); }

void CSlotArray::UnlockSlots() {
  if (isLocked_ == 0) return;
  KLHUnlock(block_, savedLockState_);
  isLocked_ = 0;
  lockedBase_ = nullptr;
}

void CSlotArray::ClearSlots() {
  UnlockSlots();
  KLDispose(&block_);
  slotCount_ = 0;
}

KLErr CSlotArray::CompactSlots() {
  uint8_t* base = Base();
  if (base == nullptr) return kNoErr;
  const size_t stride = static_cast<size_t>(stride_);
  int32_t to = 0;
  for (int32_t from = 0; from < slotCount_; ++from) {
    uint8_t* src = base + from * stride;
    if (src[0] == 0) continue;
    // With rows used, free, used, the third record moves to slot 1 and the count ends at 2. Since
    // to never passes from, no unread record is overwritten.
    if (to != from) {
      uint8_t* dst = base + to * stride;
      dst[0] = src[0];  // the mark byte stays with its position
      std::memcpy(dst + 2, src + 2, stride - 2);
    }
    ++to;
  }
  slotCount_ = to;
  UnlockSlots();
  return KLSetHandleSize(block_, static_cast<uint32_t>(to * stride));
}

int32_t CSlotArray::CountLeadingUsed() {
  int32_t n = 0;
  while (n < slotCount_ && IsSlotUsed(n)) ++n;
  return n;
}

// Treats all rows as equal, so without an override a sort only moves the unused slots behind the
// used ones.
int32_t CSlotArray::CompareSlotsForSort(int32_t, int32_t, int32_t, int32_t) { return 0; }

KLErr CSlotArray::SortSlots(int32_t key1, int32_t key2, int32_t key3) { return SortSlotsMode(key1, key2, key3, 0); }

KLErr CSlotArray::SortSlotsMode(int32_t key1, int32_t key2, int32_t key3, int32_t mode) {
  if (slotCount_ < 2 || Base() == nullptr) return kNoErr;
  const size_t stride = static_cast<size_t>(stride_);
  try {
    std::vector<int32_t> order(static_cast<size_t>(slotCount_));
    std::iota(order.begin(), order.end(), 0);
    // Row numbers are sorted, not slots, so each compare finds its rows at their old positions.
    const auto usedEnd = std::stable_partition(order.begin(), order.end(), [this](int32_t r) { return IsSlotUsed(r) != 0; });
    const int32_t keys[3] = {key1, key2, key3};
    std::stable_sort(order.begin(), usedEnd, [&](int32_t a, int32_t b) {
      for (int32_t key : keys) {
        if (key < 0) continue;
        if (const int32_t c = CompareSlotsForSort(a, b, key, mode); c != 0) return c < 0;
      }
      return false;
    });
    // Whole slots are copied, so the mark byte travels with its record here, unlike in
    // CompactSlots. The block is written only once this copy is complete, so a failed allocation
    // leaves the rows as they were.
    std::vector<uint8_t> sorted(order.size() * stride);
    uint8_t* base = Base();  // a row compare may have unlocked or moved nothing; re-read
    if (base == nullptr) return kListErrNoRow;
    for (size_t i = 0; i < order.size(); ++i) {
      std::memcpy(sorted.data() + i * stride, base + static_cast<size_t>(order[i]) * stride, stride);
    }
    std::memcpy(base, sorted.data(), sorted.size());
  } catch (const std::bad_alloc&) {
    return kKLErrMemFull;
  }
  return kNoErr;
}
