// CNumericEditPane: the in-place editor of numeric fields and of the font-size selector. It
// holds the value times a scale, lets only digits and '-' be typed, steps with the arrow
// keys (Ctrl: to the end of the range), and refuses to close on a number outside its range.
#pragma once

#include <cstdint>

#include "client/objects/editpane.h"

class CBox;

// Step commands of the numeric editor.
inline constexpr int32_t kCmdStepUp = 103;
inline constexpr int32_t kCmdStepDown = 104;
// The message shown for a typed number outside the range.
inline constexpr int32_t kMsgValueOutOfRange = 7008;

class CNumericEditPane : public CEditPane {
 public:
  CNumericEditPane() { multiLine = 0; }

  // The form closes the editor only on a number within the range (Validate).
  int32_t CanClose() override { return Validate(); }
  // 103 steps up, 104 down; the rest goes to the edit pane.
  int32_t DoCommand(int32_t command) override;
  // Up gives 103 and Down 104; of the printable characters only digits and '-' reach the
  // text; editing keys pass.
  int32_t DoKey(int32_t character, int32_t key) override;

  // The value as 4 bytes: SetData shows it (and scrolls to the start), GetData reads it.
  // Each answers 4, or 0 for another length.
  int32_t SetData(const void* bytes, int32_t length);
  int32_t GetData(void* buffer, int32_t length);
  int32_t GetDataSize() { return 4; }

  // 1 when the typed number fits the range (and, scaled, 32 bits); otherwise message 7008
  // names the range in shown units and the answer is 0.
  int32_t Validate();
  // The value; a modified text is read first (the typed number times the scale, when that
  // fits 32 bits).
  int32_t GetValue();
  // The first 11 characters of the text as a signed decimal number.
  int64_t GetTypedNumber();
  // Stores the value and shows value / scale, or "!" without a scale.
  void SetValue(int32_t newValue);
  void SetRange(int32_t newMinimum, int32_t newMaximum) {
    minimum = newMinimum;
    maximum = newMaximum;
  }
  void SetScale(int32_t newScale, int32_t newStep) {
    scale = newScale;
    step = newStep;
  }
  void SetOwner(CBox* box) { ownerBox = box; }

  int32_t value = 0;
  int32_t minimum = INT32_MIN;
  int32_t maximum = INT32_MAX;
  int32_t scale = 0;
  int32_t step = 0;
  CBox* ownerBox = nullptr;  // the size selector's owner; not owned
};
