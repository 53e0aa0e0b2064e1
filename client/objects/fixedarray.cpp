/*
 * Holds an array of equal-sized elements in a memory handle, and a read-only stream over a
 * handle's bytes. The array's block stays locked between calls, with elements_ pointing into it,
 * and only Resize unlocks it. The stream works on its own copy of the data and keeps its position
 * between 0 and the size.
 */
#include "client/objects/fixedarray.h"

#include <cstring>

#include "client/objects/propertyroot.h"

CFixedArray::CFixedArray(int32_t elementSize, int32_t* error) : elementSize_(elementSize > 0 ? elementSize : 1) {
  data_ = KLNewHandle(static_cast<uint32_t>(elementSize_ * kStep));
  if (data_ == 0) {
    *error = kClassLibErrMemory;
    return;
  }
  elements_ = static_cast<uint8_t*>(KLHLock(data_, &savedLock_));
  capacity_ = kStep;
  *error = 0;
}

CFixedArray::~CFixedArray() { KLDispose(&data_); }

CFixedArray4::~CFixedArray4() = default;

// Unlocks, resizes and locks again; false (block and capacity unchanged) on failure.
bool CFixedArray::Resize(int32_t newCapacity) {
  // The block must be unlocked to change size and may move, so it is locked again and elements_
  // renewed even when resizing fails. Element addresses taken before an insertion or removal may
  // no longer hold.
  KLHUnlock(data_, savedLock_);
  const KLErr err = KLSetHandleSize(data_, static_cast<uint32_t>(newCapacity) * static_cast<uint32_t>(elementSize_));
  elements_ = static_cast<uint8_t*>(KLHLock(data_, &savedLock_));
  if (err != kNoErr) return false;
  capacity_ = newCapacity;
  return true;
}

int32_t CFixedArray::Get(int32_t index, void* element) const {
  if (index < 0 || index >= count_) return 0;
  std::memcpy(element, At(index), static_cast<size_t>(elementSize_));
  return 1;
}

int32_t CFixedArray::Set(int32_t index, const void* element) {
  if (index < 0 || index >= count_) return 0;
  std::memcpy(At(index), element, static_cast<size_t>(elementSize_));
  return 1;
}

int32_t CFixedArray::InsertAt(int32_t index, const void* element) {
  if (index < 0 || index > count_ || capacity_ == 0) return 0;
  if (count_ == capacity_ && !Resize(capacity_ + kStep)) return 0;
  // An index equal to count_ moves nothing and appends. With 5 elements and index 2, three
  // elements move up by one place.
  std::memmove(At(index + 1), At(index), static_cast<size_t>(count_ - index) * static_cast<size_t>(elementSize_));
  std::memcpy(At(index), element, static_cast<size_t>(elementSize_));
  ++count_;
  return 1;
}

int32_t CFixedArray::RemoveAt(int32_t index) {
  if (index < 0 || index >= count_) return 0;
  std::memmove(At(index), At(index + 1), static_cast<size_t>(count_ - index - 1) * static_cast<size_t>(elementSize_));
  // The shrink follows the count before the removal; when it fails the block stays larger,
  // which costs memory and nothing else.
  if (count_ < capacity_ - kStep) (void)Resize(capacity_ - kStep);
  --count_;
  return 1;
}

int32_t CFixedArray::Find(const void* element) const {
  for (int32_t i = 0; i < count_; ++i) {
    // Compares raw bytes, so padding inside an element counts too.
    if (std::memcmp(At(i), element, static_cast<size_t>(elementSize_)) == 0) return i;
  }
  return -1;
}

CHandleStream::~CHandleStream() { KLDispose(&data_); }

KLErr CHandleStream::SetData(KLHandle handle) {
  KLHandleLock lock(handle);
  if (!lock) return kClassLibErrMemory;
  KLHandle copy = 0;
  // The copy is made before the old data is disposed of, so a failure leaves the stream as it was.
  KL_TRY(KLPtrToHand(lock.bytes(), &copy, lock.size()));
  KLDispose(&data_);
  data_ = copy;
  position_ = 0;
  return kNoErr;
}

int16_t CHandleStream::Read(void* buffer, int32_t* length) {
  const int32_t left = GetSize() - position_;
  // A read past the end is shortened, not refused: with 10 bytes, position 8 and 5 asked for,
  // *length becomes 2. The caller must look at *length, as the answer is 0 either way.
  if (*length > left) *length = left;
  if (*length < 0) *length = 0;
  if (*length > 0) {
    KLHandleLock lock(data_);
    if (!lock) {
      *length = 0;
    } else {
      std::memcpy(buffer, lock.bytes() + position_, static_cast<size_t>(*length));
      position_ += *length;
    }
  }
  status_ = 0;
  return 0;
}

int16_t CHandleStream::Write(const void* /*buffer*/, int32_t* /*length*/) { return kStreamErrReadOnly; }

int32_t CHandleStream::SetPos(int32_t offset, int32_t mode) {
  // The sum is made in 64 bits so that it can't overflow. With 10 bytes, -3 from the end gives 7;
  // a target outside 0 to 10 leaves the position unchanged.
  int64_t at = offset;
  if (mode == kFromCurrent) at += position_;
  if (mode == kFromEnd) at += GetSize();
  if (at < 0 || at > GetSize()) {
    status_ = kStreamErrPosition;
    return -1;
  }
  position_ = static_cast<int32_t>(at);
  status_ = 0;
  return position_;
}
