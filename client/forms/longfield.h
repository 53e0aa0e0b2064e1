// CLongField holds one signed 32-bit number with a display scale, a range, a step and an
// optional display format; alone in a form it is an invisible number holder. CGauge shows
// its number as a horizontal bar between Min and Max.
#pragma once

#include <cstdint>

#include "client/forms/field.h"

inline constexpr int32_t kClassIdLongField = 20;
inline constexpr int32_t kClassIdGauge = 22;

// The value of a field whose text names no choice and is no number.
inline constexpr int32_t kNoChoiceValue = 0x7FFFFFFF;

class CLongField : public CField {
 public:
  // Disposes of the format.
  ~CLongField() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t GetLong(int32_t* value) override;
  // 1 when the value changed (the content is redrawn), else 0.
  int32_t SetLong(int32_t value) override;
  void GetValueProperty(int32_t* id, int32_t* type) override;

  // The display format (hSprintfFmt) as text; empty when none.
  std::string DisplayFormat();

  int32_t Value = 0;
  int32_t Multiplier = 0;  // the number shown is Value / Multiplier; 0 counts as 1
  int32_t Min = 0;         // Min and Max both 0: no range
  int32_t Max = 0;
  int32_t Increment = 0;   // 0 counts as 1
  KLHandle hSprintfFmt = 0;  // owned; a printf format of one number, or none
};

class CGauge : public CLongField {
 public:
  CGauge();
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Read-only with an entry frame; a template's Max of 0x7FFFFFFF with Min 0 becomes 100.
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  // The bar: (Value - Min) * 100 / (Max - Min) percent of the content (Max <= Min is
  // corrected to Min + 100 first).
  void DrawContent(int32_t parts) override;
};

void RegisterLongFieldClasses();
