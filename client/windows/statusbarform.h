// StatusBarForm: the toolbar form at the bottom of a window that shows a text box (Cmd 2) and
// a number box (Cmd 3), filled through the window's status operation, or a one-line message
// drawn across the whole bar. StatusBarHolder owns a window's status bar.
#pragma once

#include <cstdint>

#include "client/windows/toolbarform.h"

inline constexpr int32_t kClassIdStatusBarForm = 57;

// Kinds of SetStatus.
enum : int32_t {
  kStatusText = 2,
  kStatusNumber = 3,
  kStatusMessage = 4,
};

class StatusBarForm : public ToolBarForm {
 public:
  StatusBarForm();
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void Draw(const RECT& area) override;
  void ParentResized(int32_t dh, int32_t dv) override;
  void Click(POINT local) override;

  // Builds from 'QVsb' id and finds the two boxes: 0 or LoadToolbar's error.
  KLErr Load(int32_t id, const RECT& rect, CTBWind* owner);
  // Splits the width between the text box (65% from its left, but leaving the number box its
  // designed width when there is more) and the number box.
  void Layout(int32_t barWidth);
  // kind 2: data a length-prefixed text; 3: a 32-bit number; 4: a message over the bar (empty
  // or none removes it). Nothing without the box of that kind.
  void SetStatus(int32_t kind, const void* data);
  // Draws the stored message (replaced by the text when one is given) over the bar.
  void DrawMessage(const unsigned char* text);

  int32_t messageShown = 0;
  int32_t numberWidth = 100;
  CBox* textBox = nullptr;    // not owned
  CBox* numberBox = nullptr;  // not owned
  unsigned char message[256] = {};
};

class StatusBarHolder : public ToolbarHolder {
 public:
  StatusBarHolder() : ToolbarHolder(0) {}
  // Builds the bar from 'QVsb' id along the bottom of the rectangle: 1, or 0 (logged "StatBar
  // ID = %d not found") when it cannot be loaded.
  int32_t CreateBar(CTBWind* owner, int32_t id, int32_t edgeColour, const RECT& rect);
  // The text of the box with the id: 1, or 0 without such a box.
  int32_t GetFieldText(int32_t field, unsigned char* text, int32_t maximum);
  // Sets the text of the box with the id (nothing when unchanged): 1, or 0 without a box.
  int32_t SetFieldText(int32_t field, const unsigned char* text);
  void RelayoutBar(const RECT& rect);
  StatusBarForm* bar() const { return static_cast<StatusBarForm*>(form); }
};
