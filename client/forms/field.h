// CField: the base of every box that shows or edits a value, and CVariableDataField, the
// field whose value is a block of bytes (the text handle h). Field classes derive from
// these, follow the pattern of formclasses.h and keep the box operations' slots (box.h
// lists the names fields know them by).
#pragma once

#include <cstdint>

#include "client/objects/box.h"

inline constexpr int32_t kClassIdField = 14;
inline constexpr int32_t kClassIdVariableDataField = 15;

// The program's own cursor over an editable field.
inline constexpr int32_t kCursorField = 132;

class CField : public CBox {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // The box's rectangles; then, unless the parent is a fixed list, the content rectangle
  // inset by 2 on every side.
  void RecomputeFrame() override;
  // Cursor 137 on a read-only field (0x80), else 132.
  void AdjustCursor() override;
  // A key starts editing on an enabled field that is not read-only; space not with 0x200.
  int32_t WantsKey(int32_t character, int32_t key) override;
  // Copy (19) unless 0x200000: the data as text on the clipboard; answers 1 even when
  // there was nothing to copy. Other commands: 0.
  int32_t DoCommand(int32_t command) override;
  // Without an open editor: Copy enabled, and Cut and Paste when the field is enabled.
  void UpdateMenus() override;

  // The band of one line of text inside the content rectangle, with the box's font selected.
  void GetTextBand(RECT* band);
};

class CVariableDataField : public CField {
 public:
  // h starts as an empty handle (never null in a live object).
  CVariableDataField();
  ~CVariableDataField() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // The same bytes again: nothing changes, the length is answered. Otherwise h takes a
  // copy (-1 when memory fails, h unchanged) and the content is redrawn.
  int32_t SetData(const void* bytes, int32_t length) override;
  int32_t GetData(void* buffer, int32_t maximum) override;
  int32_t GetDataSize() override;
  void GetValueProperty(int32_t* id, int32_t* type) override;

  KLHandle h = 0;  // owned: the value's bytes, no length prefix or terminator
};
