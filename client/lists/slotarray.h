// CSlotArray: the rows of a list as fixed-size records in one relocatable block, one slot
// per row. Rows arrive by index and in any order, so a slot may be empty: every slot has a
// used flag and a mark byte (free for the list's owner) in front of its record.
//
// Slot layout (stride bytes): used flag, mark byte, the record, filler up to a multiple of 4.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "runtime/klmemory.h"
#include "runtime/klobject.h"

// "No such row" throughout the lists: out of range, unused, or a block that cannot be locked.
inline constexpr int32_t kListErrNoRow = 7123;
// The first allocation of a list, or a schema definition, could not be made.
inline constexpr int32_t kListErrNoRoom = 6001;

class CSlotArray : public CKLObject {
 public:
  CSlotArray(int32_t columnCount, int32_t recordSize);
  ~CSlotArray() override;
  CSlotArray(const CSlotArray&) = delete;
  CSlotArray& operator=(const CSlotArray&) = delete;

  static constexpr int32_t StrideFor(int32_t recordSize) { return ((recordSize + 2) | 3) + 1; }

  int32_t slotCount() const { return slotCount_; }
  int32_t columnCount() const { return columnCount_; }
  int32_t recordSize() const { return recordSize_; }
  int32_t stride() const { return stride_; }
  bool isLocked() const { return isLocked_ != 0; }

  // The record of a used slot, or null (out of range, unused). Leaves the block locked, so
  // the pointer stays valid until the next operation that resizes or frees the block.
  uint8_t* GetSlotPtr(int32_t row);
  // Copies recordSize bytes into slot `row` and marks it used (the mark byte stays). A row
  // beyond the end grows the block to it, zero-filling the gap. Returns 0; 7123 for a row
  // below 0 or a block that cannot be locked; 6001 when the first block cannot be made;
  // the memory layer's error (4802) when growth fails, with the array as it was.
  KLErr SetSlot(int32_t row, const void* record);
  // Copies the record bytes of slot `row` (also of an unused slot). 0 when the slot is
  // used; 7123 when unused or out of range (the buffer is untouched when out of range).
  KLErr GetSlotData(int32_t row, void* buffer);
  int IsSlotUsed(int32_t row);
  // Clears the used flag; the bytes stay.
  void FreeSlot(int32_t row);
  uint8_t GetSlotMark(int32_t row);
  // Returns the previous mark (0 and nothing changed when out of range).
  uint8_t SetSlotMark(int32_t row, uint8_t value);
  void SetAllMarks(uint8_t value);
  void LockSlots();
  void UnlockSlots();
  // Frees the block; slotCount 0.
  void ClearSlots();
  // Moves the used records, in row order, to the front; slotCount becomes their number and
  // the block shrinks to fit. Returns the resize result.
  KLErr CompactSlots();
  int32_t CountLeadingUsed();
  // Sorts the slots: the used ones by the row compare under key1, then key2, then key3
  // (a negative key is not used; ties keep their order), then the unused ones in their old
  // order. Rows are compared with mode 0 at their positions before the sort. Returns 0, or
  // 4802 when the sort's working memory cannot be had (nothing moved).
  KLErr SortSlots(int32_t key1, int32_t key2, int32_t key3);
  // The same with the row compare in a given mode (1 and 2 ask for the grouped order).
  KLErr SortSlotsMode(int32_t key1, int32_t key2, int32_t key3, int32_t mode);

 protected:
  // The row compare SortSlots uses; CListDataSource hands it to its CompareRows.
  virtual int32_t CompareSlotsForSort(int32_t rowA, int32_t rowB, int32_t key, int32_t mode);

 private:
  uint8_t* Base();
  uint8_t* Slot(int32_t row);  // null when out of range or unlockable

  int32_t slotCount_ = 0;
  int32_t columnCount_;
  int32_t recordSize_;
  int32_t stride_;
  KLHandle block_ = 0;
  uint8_t savedLockState_ = 0;
  uint8_t isLocked_ = 0;
  uint8_t* lockedBase_ = nullptr;
};
