// What the font picker offers: the font table's names as a choice list, and the edit pane
// in which a font name is typed on a toolbar (its command, 4000 + the font's number, goes to
// the window that had the focus).
#pragma once

#include <cstdint>

#include "client/objects/editpane.h"
#include "runtime/klerr.h"

inline constexpr int32_t kCmdFontBase = 4000;

// Fills *list (made when 0) with every name of the font table, each followed by ";": 0, or
// the memory error of its first allocation (the list is then 0). A failed growth stops at
// the names so far.
KLErr BuildFontNameList(KLHandle* list);

class CFontNameEditPane : public CEditPane {
 public:
  // Remembers the target (the application's target when it is a view, else none) and opens
  // the pane with at most 32000 characters and the text. 0, or -1 when no window was made.
  int32_t Open(CView* parentView, const RECT& rect, CCommander* next, const char* text, int32_t length);
  // An ending key gives the focus back to the target while it is open (its answer), or goes
  // nowhere (0); others are typed.
  int32_t DoKey(int32_t character, int32_t key) override;
  // A typed name posts 4000 + its font number to the target; the pane's own window is told
  // to close (255).
  void ResignTarget() override;
  void UpdateMenus() override;

  CCommander* target = nullptr;  // not owned: checked to be open before use
};
