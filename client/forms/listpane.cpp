/*
 * Wraps a system list box as a pane, used inside a form or as a popup in its own top-level window.
 * OpenPopup creates the windows, has the client fill the list and selects the box's value;
 * HandleMessage then turns mouse and key input into Accept calls or EndPopup, which posts one
 * command to the owner. Nearly all item access goes through Send, so it needs the window to exist.
 * Owner-draw requests reach the popup window, which passes them to the pane and on to the client.
 * CListEditor is the client that writes a picked row's text into a box.
 */
#include "client/forms/listpane.h"

#include <algorithm>
#include <cstring>

#include "client/forms/fieldsupport.h"
#include "client/forms/form.h"
#include "client/objects/box.h"
#include "client/objects/drawport.h"
#include "client/objects/hwndtable.h"
#include "client/objects/mouse.h"
#include "platform/win32/dialogs.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"

int32_t gPopupEntered = 0;

namespace {

constexpr int32_t kDefaultPopupWidth = 240;
constexpr int32_t kDefaultPopupExtraHeight = 162;
// AddText cuts longer texts to this many bytes, and the local text buffers are sized from it.
constexpr size_t kItemTextMax = 255;

// Either multiple-selection flag sets both list box styles, which is why later code tests the two
// flags together. Texts win over owner drawing: flags 0x50 give a list box with strings and no
// owner-draw style.
DWORD ListStyle(int32_t flags) {
  DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_VSCROLL | WS_HSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
  if (flags & (kListMultiple | kListExtended)) style |= LBS_MULTIPLESEL | LBS_EXTENDEDSEL;
  if (flags & kListColumns) style |= LBS_MULTICOLUMN;
  if (flags & kListTexts) style |= LBS_HASSTRINGS;
  if (flags & kListBorder) style |= WS_BORDER;
  if ((flags & kListOwnerDraw) && !(flags & kListTexts)) style |= LBS_OWNERDRAWFIXED;
  return style;
}

// A tick counts as 16 ms, so the 275 ms drag delay is first met at 18 ticks, or 288 ms.
uint32_t NowMillis() { return KLTickCount() * 16; }

}  // namespace

void LogListDataLength(const char* who, int32_t length) {
  if (std::strcmp(who, "CListEditor") == 0) {
    KLConsolePrintf("CListEditor::SetData unexpected data length %ld\n", static_cast<int32_t>(length));
  } else {
    KLConsolePrintf("CListPane::GetData unsupported len %ld\n", static_cast<int32_t>(length));
  }
}

// This default writes nothing into a box; a client that wants the picked row stored overrides it
// and ends the popup itself.
void CPopupClient::Accept(CListPane* list) { list->EndPopup(kCmdPopupAccept); }

CListPane::CListPane() {
  font = CreateFontIndirectA(&PortFontDescription());
}

void ReleasePopupWindow(CWin* pane, CWin* window) {
  // The pane's own window goes before the popup window that holds it.
  pane->Remove();
  if (pane->hwnd != nullptr) {
    // A pane calls this from its destructor, so its table entries, its hwnd and its window
    // procedure are undone before DestroyWindow. Messages sent during the destruction then go to
    // the control's earlier procedure and not to a half-destroyed object.
    HWND h = pane->hwnd;
    while (HwndTableLookup(h) != nullptr) HwndTableRemove(h);
    pane->hwnd = nullptr;
    if (pane->previousProc != nullptr) SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pane->previousProc));
    DestroyWindow(h);
  }
  if (window != nullptr) CPropertyRoot::Dispose(window);
}

CListPane::~CListPane() {
  delete guard;
  guard = nullptr;
  if (popup != nullptr) {
    CWin* window = popup;
    // With its list cleared, the popup window no longer forwards owner-draw messages to the pane
    // while it is torn down.
    static_cast<CListPopupWindow*>(window)->list = nullptr;
    popup = nullptr;
    ReleasePopupWindow(this, window);
  }
  // The font goes after the popup's list box, which was still using it.
  if (font != nullptr) DeleteObject(font);
}

LRESULT CListPane::ControlProc(UINT message, WPARAM wparam, LPARAM lparam) {
  // Without a window the answer is 0, not LB_ERR, so GetCount reports an empty list.
  if (hwnd == nullptr) return 0;
  return DefaultProc(message, wparam, lparam);
}

LRESULT CListPane::Send(UINT message, WPARAM wparam, LPARAM lparam) { return ControlProc(message, wparam, lparam); }

int32_t CListPane::Create(CView* parentView, int32_t newFlags, const RECT& rect, CPopupClient* newClient,
                          CCommander* newOwner) {
  flags = newFlags;
  client = newClient;
  owner = newOwner;
  RECT r = rect;
  CView* host = parentView;
  if (IsPopup()) {
    auto* window = new CListPopupWindow;
    // Must be set before the list box is made: an owner-drawn list box asks its parent for the
    // item size during creation, and the popup window answers only when it has a list.
    window->list = this;
    window->mdiChild = 0;
    window->acceptFocus = 0;
    if (window->Create(nullptr, "", WS_POPUP | WS_BORDER, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, nullptr, &rect, 0, 0,
                       nullptr, owner, 0) != 0) {
      // The window is not yet stored in popup, so the destructor would not find it and it is
      // disposed of here.
      CPropertyRoot::Dispose(window);
      return -1;
    }
    popup = window;
    RECT clientRect{};
    // The border takes part of the popup's rectangle, so the list box is sized to the client area
    // that remains.
    GetClientRect(window->hwnd, &clientRect);
    r = clientRect;
    host = window;
    guard = new PopupGuard(owner);
  }
  mdiChild = 0;
  if (CWin::Create("LISTBOX", "", ListStyle(flags), 0, nullptr, &r, kFieldListPaneId, 0x7000, host,
                   owner != nullptr ? owner : host, 0) != 0) {
    return -1;
  }
  whichView = kViewChoiceList;
  SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  // The popup appears only now, when the list box is inside it and has its font.
  if (popup != nullptr) popup->Show();
  return 0;
}

int32_t CListPane::OpenPopup(CView* ownerPane, int32_t newFlags, const RECT& rect, CBox* box, HFONT listFont,
                             CPopupClient* newClient, int32_t itemHeight, int32_t columnWidth) {
  RECT r = rect;
  // A rectangle of 10, 50, 10, 50 becomes 240 wide, with right at 250; with a caption of 23 pixels
  // its bottom lands at 50 + 23 + 162 = 235.
  if (r.right == r.left) r.right = r.left + kDefaultPopupWidth;
  if (r.bottom == r.top) r.bottom = r.top + GetSystemMetrics(SM_CYCAPTION) + kDefaultPopupExtraHeight;
  auto* pane = static_cast<CWin*>(ownerPane);
  if (pane != nullptr && pane->hwnd != nullptr) {
    // Takes the top left corner from pane to client to screen coordinates and shifts the rectangle
    // by the difference, keeping its size. With the view at 5, a left edge of 25 is client 20; if
    // the client area starts at screen 100, that is 120 and the shift is 95.
    POINT tl{r.left - pane->viewRect.left, r.top - pane->viewRect.top};
    ClientToScreen(pane->hwnd, &tl);
    OffsetRect(&r, tl.x - r.left, tl.y - r.top);
  }
  if (listFont != nullptr) {
    // The font is rebuilt from its description, so the pane owns its copy and the caller keeps
    // listFont. If the description can't be read, the earlier font stays.
    LOGFONTA description{};
    if (GetObjectA(listFont, sizeof description, &description) != 0) {
      if (font != nullptr) DeleteObject(font);
      font = CreateFontIndirectA(&description);
    }
  }
  if (Create(nullptr, newFlags | kListPopup, r, newClient, ownerPane) != 0) return -1;
  SetItemSize(itemHeight, columnWidth);
  // Filling has to follow Create, because items are added by messages to the window, and precede
  // SetData, which searches the items for the value.
  if (client != nullptr) client->Fill(this);
  int32_t value = 0;
  if (box != nullptr && box->GetLong(&value)) (void)SetData(&value, 4);
  // Read back from the list rather than taken from the box, so it is -1 when no row matched the
  // box's value.
  openValue = CurrentValue();
  tracking = 1;
  openMillis = NowMillis();
  gPopupEntered = 0;
  return 0;
}

void CListPane::EndPopup(int32_t command) {
  // The first ending wins. Losing the focus after an accept therefore can't send a cancel as well,
  // and since nothing here resets the flag, a pane serves one popup.
  if (ended) return;
  ended = 1;
  tracking = 0;
  if (owner != nullptr) (void)PostObjectCommand(owner, command, 0);
}

int32_t CListPane::AddItem(int32_t value) {
  // The value is widened without its sign, so in a 64-bit build -1 is stored as 0xFFFFFFFF and is
  // not mistaken for LB_ERR when read back.
  return static_cast<int32_t>(Send(LB_ADDSTRING, 0, static_cast<LPARAM>(static_cast<uint32_t>(value))));
}

int32_t CListPane::AddText(const char* text, int32_t length) {
  // The copy supplies the terminating zero that the list box needs and the caller's text may lack.
  // A negative length gives an empty item.
  std::string s(text, static_cast<size_t>(std::clamp<int32_t>(length, 0, kItemTextMax)));
  return static_cast<int32_t>(Send(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str())));
}

int32_t CListPane::AddText(const unsigned char* pstring) {
  // The first byte is the length: 3, 'a', 'b', 'c' adds "abc".
  return AddText(reinterpret_cast<const char*>(pstring + 1), pstring[0]);
}

// The message answers how many items are left, so 0 after deleting the last one is still success.
int32_t CListPane::DeleteItem(int32_t index) { return Send(LB_DELETESTRING, static_cast<WPARAM>(index)) == LB_ERR ? 0 : 1; }
void CListPane::Clear() { (void)Send(LB_RESETCONTENT); }
int32_t CListPane::GetCount() { return std::max<int32_t>(0, static_cast<int32_t>(Send(LB_GETCOUNT))); }

void CListPane::SetCount(int32_t n) {
  if (flags & kListTexts) return;
  // The list only grows: a smaller n removes nothing. A failed add stops the loop, since the count
  // would not rise any more.
  while (GetCount() < n) {
    if (AddItem(0) < 0) break;
  }
}

int32_t CListPane::GetItem(int32_t index, void* buffer, int32_t maximum) {
  if (flags & kListOwnerDraw) {
    // An owner-drawn item is copied as its whole 4-byte value or not at all.
    if (maximum < 4) return 0;
    const LRESULT v = Send(LB_GETITEMDATA, static_cast<WPARAM>(index));
    if (v == LB_ERR) return 0;
    const int32_t value = static_cast<int32_t>(v);
    std::memcpy(buffer, &value, 4);
    return 4;
  }
  const LRESULT length = Send(LB_GETTEXTLEN, static_cast<WPARAM>(index));
  if (length == LB_ERR || length < 0) return 0;
  // One byte more than the length, because LB_GETTEXT also writes a terminating zero.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  if (Send(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data())) == LB_ERR) return 0;
  // The copy has no terminator, so callers must use the returned length: "HELLO" with a maximum of
  // 3 gives "HEL" and 3.
  const int32_t n = std::min<int32_t>(static_cast<int32_t>(length), maximum);
  std::memcpy(buffer, text.data(), static_cast<size_t>(std::max(n, 0)));
  return std::max(n, 0);
}

int32_t CListPane::SetItem(int32_t index, const void* data, int32_t length) {
  if (!(flags & kListTexts)) {
    int32_t value = 0;
    // Two bytes are widened without sign, so 0xFFFF is stored as 65535. SetData still finds that
    // item from two bytes, because it then compares only the low 16 bits.
    if (length == 2) {
      uint16_t v16;
      std::memcpy(&v16, data, 2);
      value = v16;
    } else if (length >= 4) {
      std::memcpy(&value, data, 4);
    }
    return SetItemValue(index, value);
  }
  return AddText(static_cast<const char*>(data), length) >= 0 ? 1 : 0;
}

int32_t CListPane::GetItemValue(int32_t index) {
  const LRESULT v = Send(LB_GETITEMDATA, static_cast<WPARAM>(index));
  // A failed read gives 0, which can't be told from an item whose value is 0.
  return v == LB_ERR ? 0 : static_cast<int32_t>(v);
}

int32_t CListPane::SetItemValue(int32_t index, int32_t value) {
  return Send(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(static_cast<uint32_t>(value))) == LB_ERR ? 0
                                                                                                                 : 1;
}

int32_t CListPane::GetSelection(int32_t* out, int32_t maximum) {
  if (flags & (kListMultiple | kListExtended)) {
    std::vector<int> items(static_cast<size_t>(std::max(maximum, 0)));
    // The vector's size is the limit given to the list box, so the count returned never exceeds
    // what out can hold.
    const LRESULT n = Send(LB_GETSELITEMS, static_cast<WPARAM>(items.size()), reinterpret_cast<LPARAM>(items.data()));
    if (n == LB_ERR) return 0;
    for (LRESULT i = 0; i < n; ++i) out[i] = items[static_cast<size_t>(i)];
    return static_cast<int32_t>(n);
  }
  const LRESULT current = Send(LB_GETCURSEL);
  if (current == LB_ERR || current < 0) return 0;
  // With a maximum of 0 the answer is still 1 for a selected row, but no index is stored.
  if (maximum > 0) out[0] = static_cast<int32_t>(current);
  return 1;
}

// Index -1 with on 0 clears the selection in both modes. A single-selection list selects only when
// on is exactly 1 and clears for other values.
void CListPane::Select(int32_t index, int32_t on) {
  if (flags & (kListMultiple | kListExtended)) {
    (void)Send(LB_SETSEL, on ? TRUE : FALSE, static_cast<LPARAM>(index));
  } else {
    (void)Send(LB_SETCURSEL, on == 1 ? static_cast<WPARAM>(index) : static_cast<WPARAM>(-1));
  }
}

// Both indexes are packed into 16 bits each, so rows above 65535 can't be addressed.
// Single-selection lists ignore the call.
void CListPane::SelectRange(int32_t first, int32_t last, int32_t on) {
  if (!(flags & (kListMultiple | kListExtended))) return;
  (void)Send(LB_SELITEMRANGE, on ? TRUE : FALSE, MAKELPARAM(first, last));
}

void CListPane::SelectByValue(int32_t value) {
  // Meant for lists that hold values: an unsorted owner-drawn list box compares the number with
  // its item data, searching from the top, while a list with strings would take it for a text
  // pointer.
  if (Send(LB_SELECTSTRING, static_cast<WPARAM>(-1), static_cast<LPARAM>(static_cast<uint32_t>(value))) == LB_ERR) {
    Select(-1, 0);
  }
}

int32_t CListPane::HasSelection() {
  if (flags & (kListMultiple | kListExtended)) return std::max<int32_t>(0, static_cast<int32_t>(Send(LB_GETSELCOUNT)));
  const LRESULT current = Send(LB_GETCURSEL);
  return current != LB_ERR && current >= 0 ? 1 : 0;
}

int32_t CListPane::GetTopIndex() { return static_cast<int32_t>(Send(LB_GETTOPINDEX)); }
void CListPane::SetTopIndex(int32_t index) { (void)Send(LB_SETTOPINDEX, static_cast<WPARAM>(index)); }

void CListPane::SetItemSize(int32_t height, int32_t columnWidth) {
  // A size of 0 or less keeps what the list box already uses.
  if (height > 0) (void)Send(LB_SETITEMHEIGHT, 0, MAKELPARAM(height, 0));
  if (columnWidth > 0) (void)Send(LB_SETCOLUMNWIDTH, static_cast<WPARAM>(columnWidth));
}

void CListPane::GetItemSize(int32_t index, int32_t* width, int32_t* height) {
  RECT r{};
  if (Send(LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)) == LB_ERR) r = RECT{};
  *width = r.right - r.left;
  *height = r.bottom - r.top;
}

int32_t CListPane::GetItemHeight() { return static_cast<int32_t>(Send(LB_GETITEMHEIGHT)); }

void CListPane::InvalidateItem(int32_t index) {
  RECT r{};
  if (Send(LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)) != LB_ERR && hwnd != nullptr) {
    InvalidateRect(hwnd, &r, FALSE);
  }
}

void CListPane::SetRedraw(int32_t on) {
  (void)Send(WM_SETREDRAW, on ? TRUE : FALSE);
  if (on && hwnd != nullptr) {
    // Changes made while drawing was off have not been painted, so the whole list is invalidated
    // and updated at once.
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
  }
}

int32_t CListPane::CurrentValue() {
  // A multiple-selection list has no single current selection, so the row with the caret stands
  // for it.
  LRESULT index = (flags & (kListMultiple | kListExtended)) ? Send(LB_GETCARETINDEX) : Send(LB_GETCURSEL);
  if (index == LB_ERR || index < 0) return -1;
  if (flags & kListTexts) return static_cast<int32_t>(index);
  return GetItemValue(static_cast<int32_t>(index));
}

int32_t CListPane::HasChanged() {
  // Only the low 16 bits count: 1 at opening and 65537 now is no change.
  return static_cast<int16_t>(CurrentValue()) != static_cast<int16_t>(openValue) ? 1 : 0;
}

int32_t CListPane::GetData(void* buffer, int32_t length) {
  if (length != 2 && length != 4) {
    LogListDataLength("CListPane", length);
    return length;
  }
  // The index is checked here because the -1 that CurrentValue gives for no item could also be an
  // item's value; returning 0 keeps the two apart.
  LRESULT index = (flags & (kListMultiple | kListExtended)) ? Send(LB_GETCARETINDEX) : Send(LB_GETCURSEL);
  if (index == LB_ERR || index < 0) return 0;
  const int32_t value = (flags & kListTexts) ? static_cast<int32_t>(index) : GetItemValue(static_cast<int32_t>(index));
  if (length == 2) {
    const int16_t v16 = static_cast<int16_t>(value);
    std::memcpy(buffer, &v16, 2);
  } else {
    std::memcpy(buffer, &value, 4);
  }
  return length;
}

int32_t CListPane::SetData(const void* buffer, int32_t length) {
  if (length != 2 && length != 4) return 0;
  int32_t value = 0;
  if (length == 2) {
    int16_t v16;
    std::memcpy(&v16, buffer, 2);
    value = v16;
  } else {
    std::memcpy(&value, buffer, 4);
  }
  if (flags & kListTexts) {
    // The row number is cut to 16 bits even when four bytes came in, so 65537 selects row 1.
    Select(static_cast<int16_t>(value), 1);
    return length;
  }
  const int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t item = GetItemValue(i);
    // Two bytes match on the low half alone, so 5 finds an item holding 65541. The first match
    // wins among duplicates, and without a match the selection is cleared.
    if (length == 2 ? static_cast<int16_t>(item) == static_cast<int16_t>(value) : item == value) {
      Select(i, 1);
      return length;
    }
  }
  Select(-1, 0);
  return length;
}

int32_t CListPane::CompareItems(const void* a, int32_t aLength, const void* b, int32_t bLength) {
  const int32_t n = std::min(aLength, bLength);
  // Bytes compare as unsigned: "b" comes after "abc", while "ab" ties over two bytes and comes
  // first as the shorter.
  const int c = std::memcmp(a, b, static_cast<size_t>(std::max(n, 0)));
  if (c != 0) return c < 0 ? -1 : 1;
  return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

void CListPane::DrawItem(int32_t selected, const RECT& rect, int32_t /*part*/, int32_t index, int32_t value,
                         int32_t /*length*/) {
  if (client != nullptr) client->DrawItem(this, selected, rect, index, value);
}

void CListPane::DrawContents() {
  const int32_t count = GetCount();
  const int32_t top = std::max(0, GetTopIndex());
  RECT clientRect{};
  if (hwnd != nullptr) GetClientRect(hwnd, &clientRect);
  // Starts at the row scrolled to the top and stops at the first one that begins below the client
  // area, so a partly visible last row is still drawn.
  for (int32_t i = top; i < count; ++i) {
    RECT r{};
    if (Send(LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)) == LB_ERR) break;
    if (r.top >= clientRect.bottom) break;
    if (flags & kListOwnerDraw) {
      DrawItem(0, r, 0, i, GetItemValue(i), 4);
    } else {
      char text[kItemTextMax + 1];
      const int32_t n = GetItem(i, text, kItemTextMax);
      PortDrawTextInRect(text, n, &r, 0);
    }
  }
}

int32_t CListPane::DoKey(int32_t character, int32_t key) {
  if (!IsPopup()) return CPane::DoKey(character, key);
  // Both arguments are tested because a key press arrives from HandleMessage with character 0.
  // Accepting here posts the command directly to the owner, without a call to the client's Accept.
  if (key == VK_RETURN || character == 13 || character == kKeyEnterCode || key == kKeyEnterCode) {
    EndPopup(kCmdPopupAccept);
    return 1;
  }
  if (key == VK_ESCAPE || character == 27) {
    EndPopup(kCmdPopupCancel);
    return 1;
  }
  return 0;
}

void CListPane::ResignTarget() {
  CPane::ResignTarget();
  if (IsPopup()) EndPopup(kCmdPopupCancel);
}

LRESULT CListPane::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_KEYDOWN: {
      if (!IsPopup()) {
        NoteInputEvent(WM_KEYDOWN, 0, POINT{}, GetMessageTime());
        // In a form the pane's key handling comes first, and the list box sees only keys it did
        // not take.
        if (DoKey(0, static_cast<int32_t>(wparam))) return 0;
        return ControlProc(message, wparam, lparam);
      }
      // In a popup the list box goes first, so arrow keys move the selection before DoKey looks
      // for Return or Escape.
      const LRESULT result = ControlProc(message, wparam, lparam);
      (void)DoKey(0, static_cast<int32_t>(wparam));
      return result;
    }
    case WM_CHAR:
      // These keys were already handled at key down, so their characters are kept from the list
      // box.
      if (IsPopup() && (wparam == 13 || wparam == 27)) return 0;
      return ControlProc(message, wparam, lparam);
    case WM_LBUTTONDOWN: {
      clicked = 1;
      // The list box must handle the press first, so that the clicked row is the selected one when
      // Accept reads it.
      const LRESULT result = ControlProc(message, wparam, lparam);
      if (IsPopup() && !ended) {
        RECT r{};
        GetClientRect(hwnd, &r);
        const int32_t x = static_cast<int16_t>(LOWORD(lparam));
        // A press in the rightmost strip, as wide as a scroll bar, picks no row: with a client
        // width of 200 and a bar of 17, that is x from 183. The touched flag then keeps the button
        // release from ending the popup.
        if (x >= r.right - GetSystemMetrics(SM_CXVSCROLL)) {
          touched = 1;
        } else if (client != nullptr) {
          client->Accept(this);
        }
      }
      return result;
    }
    case WM_LBUTTONDBLCLK: {
      const LRESULT result = ControlProc(message, wparam, lparam);
      OnDoubleClick(CurrentValue());
      if (IsPopup() && client != nullptr && !ended) client->Accept(this);
      return result;
    }
    case WM_MOUSEMOVE: {
      if (IsPopup() && !clicked && (wparam & MK_LBUTTON)) {
        gPopupEntered = 1;
        // The button was pressed outside the list, so the list box never saw it go down. A press
        // passed straight to the control makes it follow the drag, while clicked stays 0 and no
        // row is accepted yet.
        if (NowMillis() - openMillis >= kPopupDragInMillis) (void)ControlProc(WM_LBUTTONDOWN, wparam, lparam);
      }
      return ControlProc(message, wparam, lparam);
    }
    case WM_LBUTTONUP: {
      const LRESULT result = ControlProc(message, wparam, lparam);
      // The sign matters, since a release left of or above the list has negative coordinates: a
      // low word of 0xFFFB is -5, which falls outside and cancels.
      const POINT p{static_cast<int16_t>(LOWORD(lparam)), static_cast<int16_t>(HIWORD(lparam))};
      OnMouseUp(p);
      if (IsPopup() && !ended && !touched) {
        RECT r{};
        GetClientRect(hwnd, &r);
        if (PtInRect(&r, p)) {
          if (client != nullptr) client->Accept(this);
        } else {
          EndPopup(kCmdPopupCancel);
        }
      } else if (!IsPopup() && client != nullptr && clicked) {
        // Cleared so that each press inside the list leads to one Accept, and a release without
        // such a press to none.
        clicked = 0;
        client->Accept(this);
      }
      return result;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_DESTROY:
      return CWin::HandleMessage(message, wparam, lparam);
    default:
      return ControlProc(message, wparam, lparam);
  }
}

LRESULT CListPopupWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_MEASUREITEM && list != nullptr) {
    auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
    item->itemWidth = kListOwnerDrawItemSize;
    item->itemHeight = kListOwnerDrawItemSize;
    return TRUE;
  }
  if (message == WM_DRAWITEM && list != nullptr) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
    // An empty list box sends item -1 to have its focus shown; there is no row to draw.
    if (item->itemID == static_cast<UINT>(-1)) return TRUE;
    // The depth is noted so that PortUnfocus runs only if PortFocus really added a level.
    const int32_t depth = PortFocusDepth();
    PortFocus(item->hDC);
    HPALETTE palette = PortPalette();
    HPALETTE oldPalette = palette != nullptr ? SelectPalette(item->hDC, palette, FALSE) : nullptr;
    // Item text is placed on its baseline and advances the current position, so drawing code must
    // set that position first.
    SetTextAlign(item->hDC, TA_BASELINE | TA_UPDATECP);
    list->DrawItem((item->itemState & ODS_SELECTED) ? 1 : 0, item->rcItem, static_cast<int32_t>(item->itemAction),
                   static_cast<int32_t>(item->itemID), static_cast<int32_t>(item->itemData), 4);
    if (oldPalette != nullptr) SelectPalette(item->hDC, oldPalette, FALSE);
    if (PortFocusDepth() > depth) PortUnfocus(false);
    return TRUE;
  }
  return CWin::HandleMessage(message, wparam, lparam);
}

// --- CListEditor ---

CListEditor::~CListEditor() = default;

void CListEditor::Commit(CListPane* pane) {
  int32_t v = 0;
  // Without a current item GetData returns 0, so the box keeps its value and the form is not told.
  if (pane->GetData(&v, 4) != 4 || box == nullptr) return;
  (void)box->SetLong(v);
  NotifyBoxChanged(box);
}

void CListEditor::Accept(CListPane* pane) {
  char text[kItemTextMax + 1];
  int32_t index = 0;
  if (pane->GetSelection(&index, 1) == 1 && box != nullptr) {
    const int32_t n = pane->GetItem(index, text, kItemTextMax);
    (void)box->SetText(text, n);
  }
  // The popup ends even when no row is selected, and the text is in the box before the command is
  // posted.
  pane->EndPopup(kCmdPopupAccept);
}

int32_t CListEditor::SetData(const void* buffer, int32_t length) {
  if (length == 2 || length == 4) {
    if (list != nullptr) (void)list->SetData(buffer, length);
    // Only four-byte values are remembered. After 7 in four bytes and 9 in two, a call with length
    // 3 selects 7 again and returns 0.
    if (length == 4) std::memcpy(&value, buffer, 4);
    return length;
  }
  LogListDataLength("CListEditor", length);
  if (list != nullptr) (void)list->SetData(&value, 4);
  return 0;
}
