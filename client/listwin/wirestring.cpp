/*
 * Turns a length-prefixed text into a slot's length byte and zero-padded bytes by way of a stack
 * buffer. The record is read completely before the slot is first written, which is what lets the
 * two overlap.
 */
#include "client/listwin/wirestring.h"

#include <algorithm>
#include <cstring>

#include "runtime/klcodepage.h"

namespace {

constexpr size_t kSlotMax = 255;
// Each character may grow to three bytes in the current code page.
constexpr size_t kConvertedMax = kSlotMax * 3;
constexpr int32_t kConvertMode = 5;

}  // namespace

uint8_t StoreWireString(const uint8_t* record, size_t received, size_t offset, uint8_t* slot, size_t max,
                        uint16_t codePage, bool convert) {
  max = std::min(max, kSlotMax);
  const size_t arrived = received > offset + 1 ? received - offset - 1 : 0;
  const size_t claimed = received > offset ? record[offset] : 0;
  // With 5 bytes received and offset 2, two text bytes arrived, so a claimed 250 becomes 2.
  const size_t n = std::min({claimed, max, arrived});
  char converted[kConvertedMax];
  size_t kept = n;
  if (convert) {
    uint16_t room = sizeof converted;
    (void)KLConvertText(record + offset + 1, static_cast<uint16_t>(n), codePage, converted, &room, KLCurrentCodePage(),
                        kConvertMode);
    kept = std::min<size_t>(room, max);
  } else {
    std::memcpy(converted, record + offset + 1, n);
  }
  slot[0] = static_cast<uint8_t>(kept);
  std::memset(slot + 1, 0, max);
  std::memcpy(slot + 1, converted, kept);
  return static_cast<uint8_t>(kept);
}
