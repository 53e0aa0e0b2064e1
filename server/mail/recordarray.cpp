/*
 * Keeps the count and element size inside the handle itself, so every operation on an existing
 * array starts by reading and checking that header and needs no state elsewhere. Elements are
 * plain bytes at 8 + index * size, and the caller's buffers must hold a full element. Appending
 * grows the handle first and raises the count last, so a failed growth leaves the array as it was.
 */
#include "server/mail/recordarray.h"

#include <cstring>

#include "runtime/klbytes.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint32_t kHeader = 8;
constexpr int32_t kMaxCount = 32767;

struct Head {
  int32_t count = 0;
  int32_t size = 0;
};

// The header, checked against the handle's size; false for a null or damaged array.
bool ReadHead(KLHandle h, Head* out) {
  const uint32_t bytes = KLGetHandleSize(h);
  if (bytes < kHeader) return false;
  const auto* p = static_cast<const uint8_t*>(KLHLock(h));
  if (p == nullptr) return false;
  KLByteReader in(p, kHeader, KLByteOrder::kLittle);
  out->count = in.I16();
  out->size = in.I16();
  KLHUnlock(h);
  // The sign tests come first so that no negative value reaches the product, which is formed in 64
  // bits and cannot wrap. Three elements of 10 bytes need 38 bytes; a larger handle passes too.
  return out->count >= 0 && out->size > 0 && kHeader + uint64_t{static_cast<uint32_t>(out->count)} * out->size <= bytes;
}

}  // namespace

KLHandle NewRecordArray(int32_t elementSize) {
  // The size has to fit the header's signed 16-bit field, and ReadHead refuses a size of 0.
  if (elementSize <= 0 || elementSize > kMaxCount) return 0;
  KLHandle h = KLNewHandleClear(kHeader);
  auto* p = static_cast<uint8_t*>(KLHLock(h));
  if (p == nullptr) {
    KLDispose(&h);
    return 0;
  }
  KLByteWriter w(p, kHeader, KLByteOrder::kLittle);
  (void)w.I16(0);
  (void)w.I16(static_cast<int16_t>(elementSize));
  KLHUnlock(h);
  return h;
}

int32_t RecordArrayCount(KLHandle array) {
  Head head;
  return ReadHead(array, &head) ? head.count : 0;
}

KLErr RecordArrayAppend(KLHandle array, const void* element) {
  Head head;
  if (!ReadHead(array, &head)) return kKLErrNilHandle;
  if (head.count >= kMaxCount) return KLErr(kSrvErrResourceLimit);
  // The pointer is taken only after this call, as a grown block may have moved.
  KLErr e = KLPtrAndHand(element, array, static_cast<uint32_t>(head.size));
  if (!e.ok()) return e;
  auto* p = static_cast<uint8_t*>(KLHLock(array));
  if (p == nullptr) return kKLErrNilHandle;
  // Just the two count bytes are rewritten; the element size behind them stays.
  KLByteWriter w(p, 2, KLByteOrder::kLittle);
  (void)w.I16(static_cast<int16_t>(head.count + 1));
  KLHUnlock(array);
  return kNoErr;
}

KLErr RecordArrayGet(KLHandle array, int32_t index, void* out) {
  Head head;
  // On -1 nothing is written to `out`.
  if (!ReadHead(array, &head) || index < 0 || index >= head.count) return -1;
  const auto* p = static_cast<const uint8_t*>(KLHLock(array));
  if (p == nullptr) return -1;
  std::memcpy(out, p + kHeader + static_cast<size_t>(index) * static_cast<size_t>(head.size), static_cast<size_t>(head.size));
  KLHUnlock(array);
  return 0;
}

void RecordArrayForEach(KLHandle array, void (*each)(int32_t, const void*, void*), void* context) {
  Head head;
  if (!ReadHead(array, &head)) return;
  // The count was read before the loop, so elements the function appends to this same array are
  // not visited. The element pointer is good only during the call.
  for (int32_t i = 0; i < head.count; ++i) {
    // Locked per call: the function may grow other handles.
    const auto* p = static_cast<const uint8_t*>(KLHLock(array));
    if (p == nullptr) return;
    each(i, p + kHeader + static_cast<size_t>(i) * static_cast<size_t>(head.size), context);
    KLHUnlock(array);
  }
}
