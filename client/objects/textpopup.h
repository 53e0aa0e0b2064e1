// CTextPopupMenu: a pop-up menu of plain text items that answers the position of the item
// chosen, whatever command numbers the items were given.
#pragma once

#include <cstdint>

#include "platform/win32/menus.h"
#include "runtime/klobject.h"

inline constexpr int32_t kTextPopupFirstCommand = 10000;
inline constexpr int32_t kTextPopupColumnLength = 24;

class CTextPopupMenu : public CKLObject {
 public:
  // *error: 0, or 6001 when no menu could be made.
  explicit CTextPopupMenu(int32_t* error);
  ~CTextPopupMenu() override;
  CTextPopupMenu(const CTextPopupMenu&) = delete;
  CTextPopupMenu& operator=(const CTextPopupMenu&) = delete;

  // Appends a text (length-prefixed; "-" first makes a separator); every 25th item starts
  // a new column. The system call's result.
  BOOL Append(const unsigned char* text);
  // Inserts a text item before the position; the new counter.
  int32_t Insert(const unsigned char* text, int32_t position);
  // The item's text, at most 255 bytes, length-prefixed; nothing without a menu.
  void GetItemText(int32_t position, unsigned char* text);
  // Shows the menu at the screen point with a check on the given position and waits for a
  // choice: the chosen position, or -1 when the menu was dismissed or could not be shown.
  int32_t Track(int32_t x, int32_t y, int32_t checkedPosition);

  int32_t counter = 0;
  HMENU menu = nullptr;
};
