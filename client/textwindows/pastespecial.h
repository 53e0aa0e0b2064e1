// The "Paste Special" window (template 314): a list of the data forms the clipboard offers,
// by their display names; OK (or a double click on a row) pastes the clipboard in the
// chosen form.
#pragma once

#include <cstdint>

#include "client/textwindows/texttoolwindow.h"

inline constexpr int32_t kPasteSpecialTemplate = 314;
inline constexpr int32_t kPasteSpecialList = 1000;
// The most data forms the list shows.
inline constexpr int32_t kPasteSpecialMaxTypes = 28;

class CPasteSpecialWindow;

class CPasteSpecialForm : public CTextToolForm {
 public:
  explicit CPasteSpecialForm(CPasteSpecialWindow* window);
  // The current row of the list gives the chosen data type (rows below 28).
  void Choose();
  // 257 chooses and acts as 100; 100 pastes the chosen form; 100, 4 and 101 close.
  int32_t DoCommand(int32_t command) override;
  void OnBoxDefault(int32_t x, int32_t y, CBox* box) override;

  int32_t types[kPasteSpecialMaxTypes] = {};
  int32_t chosen = 0;  // 0 while none is chosen
};

class CPasteSpecialWindow : public CTextToolWindow {
 public:
  using CTextToolWindow::CTextToolWindow;
  // One row per data form of the clipboard (at most 28) with its display name. 1, or 0
  // without a form or pane.
  int32_t FillTypes();
  int32_t DoCommand(int32_t command) override;
  CPasteSpecialForm* SpecialForm() const { return static_cast<CPasteSpecialForm*>(Form()); }
};

// Opens the window on the pane and fills it; null (nothing left open) on any failure.
CWin* OpenPasteSpecial(CTextPane* pane);
