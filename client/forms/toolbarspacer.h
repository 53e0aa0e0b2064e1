// CToolbarSpacer: the etched line between toolbar buttons.
#pragma once

#include <cstdint>

#include "client/forms/field.h"

inline constexpr int32_t kClassIdToolbarSpacer = 90;

class CToolbarSpacer : public CField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Frame and content are the Bounds in pane coordinates: no inset.
  void RecomputeFrame() override;
  // The box frame and a two-pixel etched line through the middle: vertical for style 0,
  // horizontal otherwise.
  void DrawContent(int32_t parts) override;
  // The toolbar sets the style to match its orientation.
  void SetStyle(int32_t style) { SpacerStyle = static_cast<int16_t>(style); }

  int16_t SpacerStyle = 0;
};
