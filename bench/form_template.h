// The large form template of the forms benchmarks: text fields in a grid and one list.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/objects/box.h"
#include "client/objects/propstream.h"
#include "runtime/klmemory.h"

namespace benchform {

// Builds a form template in memory as a property stream and returns its bytes. Writes go through a
// helper that stops the program on error, so a caller never gets a partial template. The stream
// nests: form properties, a list of boxes, and inside the last box a list of rows.
inline constexpr int32_t kColumns = 20;
inline constexpr int32_t kBoxWidth = 80;
inline constexpr int32_t kBoxHeight = 18;

inline void Item(CPropStream& s, int32_t id, const void* data, int32_t length, int32_t type) {
  if (s.WriteItem(id, data, length, type) != kNoErr) std::abort();
}

// A version-3 template with `boxes` text fields (class 15, ids from `firstId`) in a grid, and a
// list (id 5000) of 10 rows.
inline std::vector<uint8_t> MakeGridTemplate(int32_t boxes, int32_t firstId = 1) {
  CPropStream s;
  const int16_t paneClass = 13, fieldClass = 15, listClass = 37, rowClass = 15;
  // Rounds up, so a partly filled last row still gets its height: 45 boxes make 3 rows and a form
  // 254 high.
  const int32_t rows = (boxes + kColumns - 1) / kColumns;
  const PropRect form{0, 0, kColumns * kBoxWidth, rows * kBoxHeight + 200};
  Item(s, 250, &paneClass, 2, kPropTypeShort);
  Item(s, 2, &form, 16, kPropTypeRect);
  if (s.BeginList() != kNoErr) std::abort();
  for (int32_t i = 0; i < boxes; ++i) {
    // Keep firstId + boxes - 1 within int16_t and the range clear of 5000, the list's id.
    const int16_t id = static_cast<int16_t>(i + firstId);
    const int32_t x = (i % kColumns) * kBoxWidth, y = (i / kColumns) * kBoxHeight;
    // Leaves a gap of 2 between neighbours: i = 21 gives {80, 18, 158, 34}.
    const PropRect r{x, y, x + kBoxWidth - 2, y + kBoxHeight - 2};
    const uint32_t attrs = kBoxEditable;
    const std::string text = "Field " + std::to_string(i);
    Item(s, 250, &fieldClass, 2, kPropTypeShort);
    Item(s, 1, &id, 2, kPropTypeShort);
    Item(s, 2, &r, 16, kPropTypeRect);
    Item(s, 3, &attrs, 4, kPropTypeULong);
    Item(s, 9, text.data(), static_cast<int32_t>(text.size()), kPropTypeText);
  }
  const int16_t listId = 5000;
  const PropRect listRect{0, rows * kBoxHeight + 10, 300, rows * kBoxHeight + 150};
  Item(s, 250, &listClass, 2, kPropTypeShort);
  Item(s, 1, &listId, 2, kPropTypeShort);
  Item(s, 2, &listRect, 16, kPropTypeRect);
  Item(s, 4, &rowClass, 2, kPropTypeShort);
  if (s.BeginList() != kNoErr) std::abort();
  for (int32_t i = 0; i < 10; ++i) Item(s, 250, &rowClass, 2, kPropTypeShort);
  // The first EndList closes the rows, the second the form's boxes.
  if (s.EndList() != kNoErr || s.EndList() != kNoErr || s.WriteEnd() != kNoErr) std::abort();
  KLHandleLock lock(s.Data());
  // Copied while the handle is locked, since s is destroyed on return.
  return std::vector<uint8_t>(lock.bytes(), lock.bytes() + s.Used());
}

}  // namespace benchform
