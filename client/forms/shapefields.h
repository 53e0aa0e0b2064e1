// Decoration fields: a line, a rectangle, a rounded rectangle and an oval. They carry no
// value, take no input and draw on the box rectangle.
#pragma once

#include <cstdint>

#include "client/forms/field.h"

inline constexpr int32_t kClassIdLineField = 23;
inline constexpr int32_t kClassIdRectField = 24;
inline constexpr int32_t kClassIdRoundRectField = 25;
inline constexpr int32_t kClassIdOvalField = 26;

class CLineField : public CField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // A changed LineDirection lays the box out again.
  KLErr SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) override;
  // A LineWidth below 1 becomes 1.
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  // End points on the box rectangle; a thick pen grows it; an empty side gets one pixel.
  void RecomputeFrame() override;
  // Etched (grey over white) with the 3-D look, width 1 and no own colours; else ForeClr.
  void DrawContent(int32_t parts) override;

  int16_t LineWidth = 1;
  int16_t LineDirection = 0;  // 0 top left to bottom right, 1 top right to bottom left
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

class CRectField : public CField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void DrawContent(int32_t parts) override;
};

class CRoundRectField : public CField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void DrawContent(int32_t parts) override;
};

class COvalField : public CField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void DrawContent(int32_t parts) override;
};

void RegisterShapeFieldClasses();
