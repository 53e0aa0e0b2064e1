// The text fields: CStringField edits its bytes in place; CFloatRightString hangs its text
// from the top right corner; CPathPicker adds a browse button that fills in a file's path;
// CTitledBox is a titled groove around other boxes; COwnerDraw leaves its drawing to the
// form and carries its bytes on the text channel.
#pragma once

#include <cstdint>
#include <string>

#include "client/forms/field.h"

inline constexpr int32_t kClassIdOwnerDraw = 16;
inline constexpr int32_t kClassIdFloatRightString = 18;
inline constexpr int32_t kClassIdTitledBox = 19;
inline constexpr int32_t kClassIdPathPicker = 62;

// Side-data key that sets a string field's text.
inline constexpr int32_t kStringTextKey = 100;
// The width of a path picker's browse button.
inline constexpr int32_t kBrowseButtonWidth = 15;

class CStringField : public CVariableDataField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Key 100 sets the text; other keys are the box's.
  KLErr SetExtraData(int32_t key, const void* bytes, int32_t length) override;
  // One line of the text (its first 255 bytes) plus 8, one line high, grown by 3 on every
  // side; right-aligned fields keep the right edge. Multi-line fields: 0.
  int32_t GetNaturalSize(RECT* rect) override;
  void DrawContent(int32_t parts) override;
  CPane* CreateEditor() override;
  // The editor's text into h: 0, or 6001 when it cannot be read or h cannot grow.
  int32_t EndEdit(CPane* editor) override;

  // The text as a string (at most `maximum` bytes).
  std::string Text(int32_t maximum = INT32_MAX);

  int32_t MaxChars = 0;  // the editor takes at most this many characters; 0: no limit
};

class CFloatRightString : public CStringField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void DrawContent(int32_t parts) override;
};

class CPathPicker : public CStringField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Entry-field frame.
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  // The browse button takes the last 15 pixels on the right.
  void RecomputeFrame() override;
  void Click(int32_t x, int32_t y) override;
  void DrawContent(int32_t parts) override;
  // A press on the button runs the browse dialog (no editor); elsewhere the text editor.
  CPane* CreateEditor() override;

  POINT press{-1, -1};
  RECT button{};
};

class CTitledBox : public CVariableDataField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Read-only, never takes input, no entry frame.
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  // The box's rectangles without a field's inset.
  void RecomputeFrame() override;
  void DrawContent(int32_t parts) override;
};

class COwnerDraw : public CVariableDataField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // The data channel holds nothing; the bytes travel on the text channel.
  int32_t SetData(const void* bytes, int32_t length) override;
  int32_t GetData(void* buffer, int32_t maximum) override;
  int32_t GetDataSize() override { return 0; }
  int32_t SetText(const void* bytes, int32_t length) override;
  int32_t GetText(void* buffer, int32_t maximum) override;
  int32_t GetTextSize() override;
  void GetValueProperty(int32_t* id, int32_t* type) override;
  void DrawContent(int32_t parts) override;
};

void RegisterStringFieldClasses();
