// The colour palette popup: a small form of colour cells (template 153 or the owner's own)
// in a popup window under a colour field, a cell for the last custom colour, and the
// system's colour chooser behind command 57. A choice posts command 251 to the popup's
// window, which completes the popup into the owner; 255 closes it without one.
#pragma once

#include <cstdint>

#include "client/forms/choicepopup.h"
#include "client/forms/form.h"
#include "client/forms/shapefields.h"

inline constexpr int32_t kPaletteTemplate = 153;
inline constexpr int32_t kCmdOtherColour = 57;
// Cells 1000-1015 hold the fixed colours; 1016 shows the last custom colour.
inline constexpr int32_t kPaletteFirstCell = 1000;
inline constexpr int32_t kPaletteCustomCell = 1016;

// The last colour picked in the chooser that is none of the palette's cells (0xRRGGBB00),
// 0 until there is one; it lasts for the program's run.
extern uint32_t gCustomColour;

class CPaletteWind;

class CColourPalettePopup : public CForm, public CChoicePopup {
 public:
  // Opens the popup window with its top-left at a screen point: the answer of building the
  // form (the palette's template 153 when the given one is missing; -1 when that is
  // missing too, and nothing is shown). `colour` is the current colour (0xRRGGBB00).
  static KLErr Open(int32_t templateId, POINT screen, uint32_t colour, CBox* owner, CColourPalettePopup** out);

  void Click(POINT local) override;
  int32_t DoKey(int32_t character, int32_t key) override;
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;
  void ResignTarget() override;
  // The owner's long value becomes the chosen colour; its form is marked changed.
  void Complete() override;

  // The chosen colour as four bytes: 4, or 0 for any other length.
  int32_t SetData(const void* bytes, int32_t length);
  int32_t GetData(void* buffer, int32_t length);
  CWin* Window() const;

  uint32_t chosen = 0;  // 0xRRGGBB00
  int32_t busy = 0;     // the colour chooser is open

 private:
  // Posts a command to the popup's window: 251 completes, 255 closes.
  void PostToWindow(int32_t command);
  void RememberCustom(uint32_t colour);
  CBox* CellAt(int32_t x, int32_t y);
};
