/*
 * Translates between the nine colour commands and their colours and draws the matching owner-drawn
 * menu items. Both directions use kColorMenuTable with a byte swap, and the drawing code takes its
 * colour from the same lookup. Drawing runs between PortFocus and PortUnfocus on the item's device
 * context.
 */
#include "client/objects/colormenu.h"

#include "client/objects/drawport.h"
#include "platform/win32/dialogs.h"
#include "runtime/klstrlist.h"

// Black, grey, green, yellow, orange, red, magenta, blue, brown.
const uint32_t kColorMenuTable[9] = {0x00000000, 0x80808000, 0x00800000, 0xFFFF0000, 0xFF800000,
                                     0xFF000000, 0xFF00FF00, 0x0000FF00, 0x80400000};

namespace {

constexpr int32_t kSysMenu = 4;
constexpr int32_t kSysHighlight = 13;
constexpr int32_t kSysGreyText = 17;
constexpr int32_t kTextIndent = 21;
constexpr int32_t kCheckIndent = 7;

}  // namespace

COLORREF MenuCommandToColor(int32_t command) {
  const int32_t index = command >= kCmdFirstColor && command <= kCmdLastColor ? command - kCmdFirstColor : 0;
  // The swap puts red in the low byte: 0xFF800000 becomes 0x000080FF, which is red 255, green 128,
  // blue 0.
  return __builtin_bswap32(kColorMenuTable[index]);
}

int32_t ColorToMenuCommand(COLORREF colour) {
  // Each table entry ends in a zero byte, so a colour with anything in its top byte matches none
  // and gets 0.
  const uint32_t stored = __builtin_bswap32(colour);
  for (int32_t i = 0; i < 9; ++i) {
    if (kColorMenuTable[i] == stored) return kCmdFirstColor + i;
  }
  return 0;
}

void DrawColorMenuItem(const DRAWITEMSTRUCT* item) {
  const COLORREF menuColour = PortGetSysColor(kSysMenu);
  const COLORREF itemColour = MenuCommandToColor(static_cast<int32_t>(item->itemID));
  HDC dc = item->hDC;
  PortFocus(dc);
  const bool selected = (item->itemAction & ODA_SELECT) && (item->itemState & ODS_SELECTED);
  COLORREF back = menuColour, text = itemColour;
  if (item->itemState & ODS_DISABLED) {
    // Grey replaces the item's own colour here, so a disabled item is highlighted with the system
    // colour and not with its own.
    text = PortGetSysColor(kSysGreyText);
    back = selected ? PortGetSysColor(kSysHighlight) : menuColour;
  } else if (selected) {
    back = itemColour;
    text = menuColour;
  }
  HBRUSH brush = CreateSolidBrush(back);
  FillRect(dc, &item->rcItem, brush);
  DeleteObject(brush);
  SetBkColor(dc, back);
  PortSetForeColor(text);
  RECT r = item->rcItem;
  r.left += kTextIndent;
  // The text is length-prefixed: the count is in byte 0 and the characters start at byte 1, so 255
  // characters fill the buffer.
  unsigned char name[256];
  if (KLGetMessagePart(name, 255, static_cast<int32_t>(item->itemID), 0, 0) && name[0] != 0) {
    // Ampersands stay, so the mnemonic is underlined.
    SetTextAlign(dc, TA_TOP | TA_LEFT);
    DrawTextA(dc, reinterpret_cast<const char*>(name + 1), name[0], &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    // DrawTextA needs top-left alignment without TA_UPDATECP, so the baseline alignment is set
    // only after it.
    SetTextAlign(dc, TA_BASELINE | TA_UPDATECP);
  } else {
    PortPaintRect(&r);
  }
  if (item->itemState & ODS_CHECKED) {
    if (HBITMAP check = LoadBitmapA(nullptr, MAKEINTRESOURCEA(OBM_CHECK))) {
      BITMAP info{};
      GetObjectA(check, sizeof info, &info);
      HDC source = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(source, check);
      BitBlt(dc, item->rcItem.left + kCheckIndent, item->rcItem.bottom - info.bmHeight, info.bmWidth, info.bmHeight,
             source, 0, 0, SRCCOPY);
      // The check bitmap has to leave the memory context first, because GDI does not delete a
      // bitmap that is still selected.
      SelectObject(source, old);
      DeleteDC(source);
      DeleteObject(check);
    }
  }
  PortUnfocus(true);
}
