/*
 * Builds a native pop-up menu from length-prefixed texts and reports the choice as a position.
 * Append and Insert hand out provisional command numbers that can repeat. Track renumbers the
 * items by position just before showing the menu, so the number it reads back identifies one item.
 */
#include "client/objects/textpopup.h"

#include <algorithm>
#include <string>

#include "client/objects/win.h"

namespace {

constexpr int32_t kErrNoMemory = 6001;

// The first byte is the length, so the bytes 3, 'C', 'u', 't' give "Cut"; null gives an empty
// string.
std::string TextOf(const unsigned char* text) {
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : std::string();
}

}  // namespace

CTextPopupMenu::CTextPopupMenu(int32_t* error) : menu(CreatePopupMenu()) {
  *error = menu != nullptr ? 0 : kErrNoMemory;
}

CTextPopupMenu::~CTextPopupMenu() {
  if (menu != nullptr) DestroyMenu(menu);
  menu = nullptr;
}

BOOL CTextPopupMenu::Append(const unsigned char* text) {
  if (menu == nullptr) return FALSE;
  ++counter;
  UINT flags = MF_STRING;
  // With appends alone, the 25th item finds counter at 25, so it goes back to 1 and the item opens
  // a column; the numbers start over with it.
  if (counter > kTextPopupColumnLength) {
    counter = 1;
    flags |= MF_MENUBREAK;
  }
  const std::string s = TextOf(text);
  if (!s.empty() && s[0] == '-') flags = (flags & ~static_cast<UINT>(MF_STRING)) | MF_SEPARATOR;
  return AppendMenuA(menu, flags, static_cast<UINT_PTR>(kTextPopupFirstCommand + counter), s.c_str());
}

int32_t CTextPopupMenu::Insert(const unsigned char* text, int32_t position) {
  if (menu != nullptr) {
    const std::string s = TextOf(text);
    // Uses counter before it is raised, so the number can equal the last appended item's until
    // Track renumbers.
    InsertMenuA(menu, static_cast<UINT>(position), MF_BYPOSITION | MF_STRING,
                static_cast<UINT_PTR>(kTextPopupFirstCommand + counter), s.c_str());
  }
  return ++counter;
}

void CTextPopupMenu::GetItemText(int32_t position, unsigned char* text) {
  if (menu == nullptr) return;
  char buffer[256] = {};
  const int n = GetMenuStringA(menu, static_cast<UINT>(position), buffer, sizeof buffer, MF_BYPOSITION);
  text[0] = static_cast<unsigned char>(n > 0 ? std::min(n, 255) : 0);
  for (int i = 0; i < text[0]; ++i) text[1 + i] = static_cast<unsigned char>(buffer[i]);
}

int32_t CTextPopupMenu::Track(int32_t x, int32_t y, int32_t checkedPosition) {
  if (menu == nullptr) return -1;
  int32_t chosen = 0;
  // Every item is numbered by its position, keeping its text, column break and separator.
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    char buffer[256] = {};
    GetMenuStringA(menu, static_cast<UINT>(i), buffer, sizeof buffer, MF_BYPOSITION);
    // ModifyMenuA replaces the item's whole state, so the break and separator bits must be passed
    // again; a check left by an earlier Track is dropped here.
    const UINT kept = state & (MF_MENUBREAK | MF_SEPARATOR);
    ModifyMenuA(menu, static_cast<UINT>(i), MF_BYPOSITION | (kept != 0 ? kept : MF_STRING),
                static_cast<UINT_PTR>(kTextPopupFirstCommand + i), buffer);
  }
  CheckMenuItem(menu, static_cast<UINT>(checkedPosition), MF_BYPOSITION | MF_CHECKED);
  HWND owner = gMainFrame != nullptr ? gMainFrame->hwnd : nullptr;
  if (!TrackPopupMenu(menu, 0, x, y, 0, owner, nullptr)) return -1;
  // The choice was posted to the owner: take it out so the frame never handles it.
  MSG msg{};
  if (PeekMessageA(&msg, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE)) chosen = LOWORD(msg.wParam);
  // A dismissed menu posts no command and leaves chosen at 0, which gives -1; command 10002 gives
  // position 2.
  return chosen >= kTextPopupFirstCommand ? chosen - kTextPopupFirstCommand : -1;
}
