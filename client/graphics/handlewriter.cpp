/*
 * Collects output of unknown length in one growing memory handle. Open has to come first, and
 * locked_ is then the base that Write copies to. Detach passes the handle on, while Close disposes
 * of it.
 */
#include "client/graphics/handlewriter.h"

#include <cstring>

namespace {
constexpr size_t kStartSize = 1024;
constexpr size_t kMaxHandleSize = 0xFFFFFFFFu;
}  // namespace

int CGrowingHandleWriter::Open() {
  Close();
  handle_ = KLNewHandle(kStartSize);
  if (handle_ == 0) return -1;
  locked_ = static_cast<uint8_t*>(KLHLock(handle_));
  if (locked_ == nullptr) {
    KLDispose(&handle_);
    return -1;
  }
  capacity_ = kStartSize;
  written_ = 0;
  return 0;
}

int CGrowingHandleWriter::Write(const void* bytes, size_t count) {
  if (locked_ == nullptr) return 0;
  if (capacity_ - written_ < count) {
    // The extra 1024 bytes spare small writes a resize: a full 1024-byte handle given 10 more
    // bytes grows to 2058.
    const uint64_t want = uint64_t{capacity_} + count + kStartSize;
    if (want > kMaxHandleSize) return 0;
    KLHUnlock(handle_);
    const KLErr err = KLSetHandleSize(handle_, static_cast<uint32_t>(want));
    // Locked again before err is tested, so that after a failed resize the bytes already written
    // can still be reached.
    locked_ = static_cast<uint8_t*>(KLHLock(handle_));
    if (err != 0 || locked_ == nullptr) return 0;
    capacity_ = static_cast<size_t>(want);
  }
  if (count != 0) std::memcpy(locked_ + written_, bytes, count);
  written_ += count;
  return 1;
}

KLHandle CGrowingHandleWriter::Detach() {
  if (handle_ == 0) return 0;
  KLHUnlock(handle_);
  locked_ = nullptr;
  (void)KLSetHandleSize(handle_, static_cast<uint32_t>(written_));  // shrinking cannot fail
  const KLHandle h = handle_;
  handle_ = 0;
  capacity_ = written_ = 0;
  return h;
}

void CGrowingHandleWriter::Close() {
  if (handle_ != 0) KLDispose(&handle_);
  locked_ = nullptr;
  capacity_ = written_ = 0;
}
