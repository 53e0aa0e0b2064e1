// The menu bar object, the menu-tree search and the build stack.
#include "runtime/klmenu.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klmenuparse.h"
#include "runtime/klreset.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

// The build in progress: entry 0 is the bar, deeper entries the submenus being filled.
struct BuildState {
  HMENU stack[kKLMenuDepthMax + 1] = {};
  // A depth of -1 means no build is running; BeginSubmenu, EndSubmenu and AppendItem then answer
  // 0. BeginBuild sets it to 0.
  int32_t depth = -1;
};
// Shared by all CKLMenuBar objects, so one build must reach EndBuild before another begins; a
// second BeginBuild would take over the stack.
BuildState gBuild;

// Indexed by command minus kKLFirstColorCommand and filled by AppendItem. An entry stays 0 until
// its item has been appended.
uint32_t gColors[kKLLastColorCommand - kKLFirstColorCommand + 1] = {};
int32_t gColumnLength = 0;

std::string MenuText(HMENU menu, UINT position) {
  char text[256] = {};
  GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
  return text;
}

// The greyed, disabled and checked bits of an item, for keeping its state.
UINT StateBits(HMENU menu, UINT position) {
  UINT state = GetMenuState(menu, position, MF_BYPOSITION);
  // GetMenuState answers -1 for a missing item; without this test every state bit would seem to be
  // set.
  return state == static_cast<UINT>(-1) ? 0 : state & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
}

// Greys and unchecks the command item at `position`; for a submenu, every command item
// inside it instead (the submenu's own item stays usable).
void DisableAt(HMENU menu, int position) {
  if (HMENU sub = GetSubMenu(menu, position)) {
    const int count = GetMenuItemCount(sub);
    for (int i = 0; i < count; ++i) DisableAt(sub, i);
    return;
  }
  EnableMenuItem(menu, static_cast<UINT>(position), MF_BYPOSITION | MF_GRAYED);
  CheckMenuItem(menu, static_cast<UINT>(position), MF_BYPOSITION | MF_UNCHECKED);
}

bool IsOwnTopLevel(HWND hwnd) { return KLIsOwnWindow(hwnd); }

// EnumWindows also reports windows of other programs, hence the ownership test. Returning TRUE
// keeps the enumeration going after a match, since several windows may show the same menu.
BOOL CALLBACK RedrawOne(HWND hwnd, LPARAM menu) {
  if (IsOwnTopLevel(hwnd) && GetMenu(hwnd) == reinterpret_cast<HMENU>(menu)) DrawMenuBar(hwnd);
  return TRUE;
}

}  // namespace

// Searches depth first and returns the position within *holder, not within the bar, so callers
// must pass both on together. The first match wins. An item that opens a submenu is searched
// through but is never itself a match.
int16_t KLFindMenuItem(HMENU menu, int32_t command, HMENU* holder) {
  if (holder) *holder = nullptr;
  // A null menu gives -1, as a failed GetMenuItemCount does, so the loop is skipped and the result
  // is "not found".
  int count = menu ? GetMenuItemCount(menu) : -1;
  for (int i = 0; i < count; ++i) {
    if (HMENU sub = GetSubMenu(menu, i)) {
      int16_t found = KLFindMenuItem(sub, command, holder);
      if (found >= 0) return found;
      continue;
    }
    if (GetMenuItemID(menu, i) == static_cast<UINT>(command)) {
      if (holder) *holder = menu;
      return static_cast<int16_t>(i);
    }
  }
  if (holder) *holder = nullptr;
  return -1;
}

void KLRedrawMenuBars(HMENU menu) {
  if (menu) EnumWindows(RedrawOne, reinterpret_cast<LPARAM>(menu));
}

void KLResetMenusForTest() {
  gBuild = BuildState();
  std::fill(std::begin(gColors), std::end(gColors), 0u);
  gColumnLength = 0;
}

// Works out how many menu rows fit on the screen and keeps the answer: a screen 1080 high with
// rows of 20 gives 54. The result is at least 1 because InsertNear divides by it.
int32_t KLMenuColumnLength() {
  if (gColumnLength == 0) {
    int item = GetSystemMetrics(SM_CYMENU);
    int length = item > 0 ? GetSystemMetrics(SM_CYSCREEN) / item : 0;
    gColumnLength = length > 0 ? length : 1;
  }
  return gColumnLength;
}

// Returns the colour in its stored form, shifted left by 8 bits in AppendItem; commands outside
// the colour range give 0.
uint32_t KLMenuItemColor(int32_t command) {
  if (command < kKLFirstColorCommand || command > kKLLastColorCommand) return 0;
  return gColors[command - kKLFirstColorCommand];
}

// ---- CKLMenuBar ----

CKLMenuBar::CKLMenuBar() = default;

CKLMenuBar::~CKLMenuBar() {
  // DestroyMenu takes the submenus with it, so they need no separate release.
  if (menu_) DestroyMenu(menu_);
  menu_ = nullptr;
}

namespace {

// Enables or greys (`enable_flags`), or checks or unchecks (`check_flags`), the item of
// the command: false when no menu of the tree holds it.
bool SetItemState(HMENU bar, int32_t command, int enable_flags, int check_flags) {
  HMENU holder;
  int16_t pos = KLFindMenuItem(bar, command, &holder);
  if (pos < 0) return false;
  // A negative argument leaves that property alone. Zero cannot serve for this, because MF_ENABLED
  // and MF_UNCHECKED are both 0.
  if (enable_flags >= 0) EnableMenuItem(holder, static_cast<UINT>(pos), MF_BYPOSITION | enable_flags);
  if (check_flags >= 0) CheckMenuItem(holder, static_cast<UINT>(pos), MF_BYPOSITION | check_flags);
  return true;
}

}  // namespace

bool CKLMenuBar::EnableItem(int32_t command) { return SetItemState(menu_, command, MF_ENABLED, -1); }

bool CKLMenuBar::DisableItem(int32_t command) { return SetItemState(menu_, command, MF_GRAYED, -1); }

bool CKLMenuBar::IsItemEnabled(int32_t command) {
  HMENU holder;
  int16_t pos = KLFindMenuItem(menu_, command, &holder);
  // A command that no menu holds counts as enabled.
  if (pos < 0) return true;
  return (GetMenuState(holder, static_cast<UINT>(pos), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED)) == 0;
}

// Works only in the menu that holds the command. With the command at position 3 of 8 items, mode 0
// enables 3 to 7, mode 1 enables 0 to 3, and other modes enable all eight.
void CKLMenuBar::EnableItemRange(int32_t command, int32_t mode) {
  HMENU holder;
  int16_t pos = KLFindMenuItem(menu_, command, &holder);
  if (pos < 0) return;
  int count = GetMenuItemCount(holder);
  int from = mode == 0 ? pos : 0;
  int to = mode == 1 ? pos : count - 1;
  for (int i = from; i <= to; ++i) EnableMenuItem(holder, static_cast<UINT>(i), MF_BYPOSITION | MF_ENABLED);
}

bool CKLMenuBar::CheckItem(int32_t command) { return SetItemState(menu_, command, -1, MF_CHECKED); }

bool CKLMenuBar::UncheckItem(int32_t command) { return SetItemState(menu_, command, -1, MF_UNCHECKED); }

void CKLMenuBar::SetItemTextWithKey(int32_t command, const unsigned char* text) {
  HMENU holder;
  int16_t pos = KLFindMenuItem(menu_, command, &holder);
  if (pos < 0 || !text) return;
  char with_key[256];
  KLPToCStr(with_key, text);
  // A registered shortcut comes first, then a tab part in the new text; only when both are lacking
  // is the key part of the current text carried over.
  if (KLFindShortcut(command) != nullptr) {
    KLAppendShortcutText(command, with_key, 255);
  } else if (std::strchr(with_key, '\t') == nullptr) {
    // A key written into the item's own text (the menu resource's "\tCtrl+Z") stays with
    // the item when only its words change ("Undo Typing").
    const std::string current = MenuText(holder, static_cast<UINT>(pos));
    const size_t tab = current.find('\t');
    if (tab != std::string::npos) KLStrNCat(with_key, current.c_str() + tab, sizeof with_key);
  }
  // ModifyMenuA replaces the state along with the text, so the old grey and check bits are read
  // and passed in again.
  ModifyMenuA(holder, static_cast<UINT>(pos), MF_BYPOSITION | MF_STRING | StateBits(holder, static_cast<UINT>(pos)),
              static_cast<UINT_PTR>(command), with_key);
}

void CKLMenuBar::GetItemText(int32_t command, unsigned char* text, int32_t maximum) {
  if (!text) return;
  // Set before the search, so an unknown command yields an empty string. For a known one the text
  // includes any tab and key part.
  text[0] = 0;
  HMENU holder;
  int16_t pos = KLFindMenuItem(menu_, command, &holder);
  if (pos < 0) return;
  KLCToPStrN(text, MenuText(holder, static_cast<UINT>(pos)).c_str(), maximum);
}

void CKLMenuBar::DisableAll() {
  if (!menu_) return;
  int first = FirstAppPosition();
  int last = LastAppPosition();
  // The range ends at LastAppPosition, so the last item of the bar stays usable: of 8 items
  // without a maximized child, 0 to 6 are disabled.
  for (int i = first; i <= last; ++i) DisableAt(menu_, i);
}

KLErr CKLMenuBar::Load() {
  // The old menu is destroyed only once the resource has loaded. If there is no such resource, the
  // bar is built from string lists instead, and the result is kNoErr either way.
  if (HMENU loaded = LoadMenuA(KLGetResourceInstance(), "MenuBar")) {
    if (menu_) DestroyMenu(menu_);
    menu_ = loaded;
    added_position_ = 0;
    has_added_ = false;
    return kNoErr;
  }
  KLBuildMenusFromLists(this);
  return kNoErr;
}

// While an MDI child is maximized, Windows puts its system menu into the bar as a bitmap item at
// position 0. The failure value -1 has all bits set, so it is ruled out before MF_BITMAP is
// tested.
bool CKLMenuBar::HasMaximizedChild() const {
  if (!menu_ || GetMenuItemCount(menu_) < 1) return false;
  UINT state = GetMenuState(menu_, 0, MF_BYPOSITION);
  return state != static_cast<UINT>(-1) && (state & MF_BITMAP);
}

int32_t CKLMenuBar::FirstAppPosition() const { return HasMaximizedChild() ? 1 : 0; }

// A maximized child adds one item on the left and three on the right. A bar of 8 items ends at 8 -
// 2 = 6; with the child it has 12 and ends at 12 - 5 = 7, the same menu moved by one. An empty bar
// gives -2, so callers that insert must clamp.
int32_t CKLMenuBar::LastAppPosition() const {
  int count = menu_ ? GetMenuItemCount(menu_) : 0;
  return count - (HasMaximizedChild() ? 5 : 2);
}

int32_t CKLMenuBar::InsertItem(const unsigned char* text, int32_t command, int32_t before_command) {
  return InsertItemFlags(text, command, before_command, false);
}

int32_t CKLMenuBar::InsertItemBefore(const unsigned char* text, int32_t command, int32_t before_command) {
  return InsertItemFlags(text, command, before_command, true);
}

namespace {

// Inserts (or, for the same command, replaces) an item next to `before_command`'s; the
// item is described by the flags and `item` (text or item data).
int32_t InsertNear(HMENU bar, UINT kind, const char* item, int32_t command, int32_t before_command, bool before) {
  HMENU holder;
  int16_t pos = KLFindMenuItem(bar, before_command, &holder);
  if (pos < 0) return -1;
  if (command == before_command) {
    // No state bits are passed, so the replaced item comes out enabled and unchecked.
    return ModifyMenuA(holder, static_cast<UINT>(pos), MF_BYPOSITION | kind, static_cast<UINT_PTR>(command), item)
               ? pos
               : -1;
  }
  UINT at = static_cast<UINT>(before ? pos : pos + 1);
  UINT flags = MF_BYPOSITION | kind;
  int count = GetMenuItemCount(holder);
  // Starts a new column when the existing items fill whole columns: with a length of 54, the 55th
  // item gets the break. The count decides, not the place of insertion.
  if (count > 0 && count % KLMenuColumnLength() == 0) flags |= MF_MENUBREAK;
  return InsertMenuA(holder, at, flags, static_cast<UINT_PTR>(command), item) ? static_cast<int32_t>(at) : -1;
}

}  // namespace

int32_t CKLMenuBar::InsertItemFlags(const unsigned char* text, int32_t command, int32_t before_command,
                                   bool before) {
  char c_text[256] = {};
  if (text) KLPToCStr(c_text, text);
  return InsertNear(menu_, MF_STRING, c_text, command, before_command, before);
}

int32_t CKLMenuBar::InsertOwnerDrawItem(uintptr_t data, int32_t command, int32_t before_command) {
  // With MF_OWNERDRAW Windows does not read this pointer as text; it hands the value back to the
  // owner window as item data when the item is measured or drawn.
  return InsertNear(menu_, MF_OWNERDRAW, reinterpret_cast<const char*>(data), command, before_command, false);
}

// Can change words and command in one step; null text keeps the present words. Unlike
// SetItemTextWithKey it adds no key part, so the text given must contain one if it is to be shown.
int32_t CKLMenuBar::SetItemText(int32_t command, int32_t new_command, const unsigned char* text) {
  HMENU holder;
  int16_t pos = KLFindMenuItem(menu_, command, &holder);
  if (pos < 0) return 0;
  std::string new_text = text ? KLPStrToString(text) : MenuText(holder, static_cast<UINT>(pos));
  return ModifyMenuA(holder, static_cast<UINT>(pos),
                     MF_BYPOSITION | MF_STRING | StateBits(holder, static_cast<UINT>(pos)),
                     static_cast<UINT_PTR>(new_command), new_text.c_str())
             ? 1
             : 0;
}

int32_t CKLMenuBar::SetItemTextFromList(int32_t command, int32_t new_command, int32_t list_id, int32_t number) {
  KLStr255 text;
  KLGetIndString(text, list_id, number);
  return SetItemText(command, new_command, text);
}

int32_t CKLMenuBar::SetItemTextFromListSameId(int32_t command, int32_t list_id, int32_t number) {
  return SetItemTextFromList(command, command, list_id, number);
}

int32_t CKLMenuBar::TruncateAfter(int32_t command) {
  HMENU holder;
  int16_t pos = KLFindMenuItem(menu_, command, &holder);
  if (pos < 0) return -1;
  // A length-prefixed string: the 1 is the length, followed by the single dash.
  static const unsigned char kDash[] = {1, '-'};
  SetItemText(command, command, kDash);
  // Later items move up after each deletion, so the same position is deleted repeatedly: with pos
  // 2 of 6 items, position 3 goes three times. The break prevents an endless loop when a deletion
  // fails.
  while (GetMenuItemCount(holder) > pos + 1) {
    if (!DeleteMenu(holder, static_cast<UINT>(pos + 1), MF_BYPOSITION)) break;
  }
  return 1;
}

// Moves the first popup of a menu resource into the bar. Only one added menu is tracked at a time,
// so a second call answers -1 until RemoveAddedMenu has run.
int32_t CKLMenuBar::AddMenuResource(int32_t menu_id) {
  if (has_added_ || !menu_) return -1;
  HMENU loaded = LoadMenuA(KLGetResourceInstance(), MAKEINTRESOURCEA(menu_id));
  if (!loaded) {
    KLConsolePrintf("Cannot load menu %ld (error %lu).\n", menu_id, static_cast<uint32_t>(GetLastError()));
    return -1;
  }
  HMENU sub = GetSubMenu(loaded, 0);
  std::string title = MenuText(loaded, 0);
  int32_t result = -1;
  // RemoveMenu detaches the popup without destroying it, so it survives the DestroyMenu of the
  // loaded menu below.
  if (sub && RemoveMenu(loaded, 0, MF_BYPOSITION)) {
    int32_t at = LastAppPosition();
    if (at < 0) at = 0;
    if (InsertMenuA(menu_, static_cast<UINT>(at), MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(sub),
                    title.c_str())) {
      added_position_ = at;
      has_added_ = true;
      result = 0;
    } else {
      // After the failed insertion no menu owns the popup, so it has to be destroyed here.
      DestroyMenu(sub);
    }
  }
  DestroyMenu(loaded);
  KLRedrawMenuBars(menu_);
  return result;
}

int32_t CKLMenuBar::AddMenuFromList(int32_t title_command, int32_t insert_mode, int32_t list_id) {
  if (has_added_) return -1;
  KLMenuParser parser{this};
  // Parsing must lie between BeginBuild and EndBuild, as submenus and items are refused outside a
  // build. An insert_mode below 1 empties the bar first.
  BeginBuild(insert_mode);
  KLParseMenuCommand(&parser, title_command, list_id);
  EndBuild();
  KLRedrawMenuBars(menu_);
  return 0;
}

int32_t CKLMenuBar::RemoveAddedMenu() {
  if (!has_added_ || !menu_) return -1;
  // DeleteMenu destroys the popup as well as its item, so no handle is left to release.
  DeleteMenu(menu_, static_cast<UINT>(added_position_), MF_BYPOSITION);
  added_position_ = 0;
  has_added_ = false;
  KLRedrawMenuBars(menu_);
  return 0;
}

bool CKLMenuBar::AttachToWindow(HWND window) {
  if (!menu_ || !SetMenu(window, menu_)) return false;
  ++attach_count_;
  return true;
}

void CKLMenuBar::DetachFromWindow(HWND window) {
  // Windows showing another menu are left alone, which also keeps attach_count_ in step with
  // AttachToWindow.
  if (!menu_ || ::GetMenu(window) != menu_) return;
  // Windows destroys a menu together with the window it is assigned to; taking it off first keeps
  // menu_ usable for other windows.
  SetMenu(window, nullptr);
  if (attach_count_ > 0) --attach_count_;
}

void CKLMenuBar::BeginBuild(int32_t insert_mode) {
  gBuild.depth = 0;
  if (insert_mode >= 1) {
    insert_mode_ = insert_mode;
  } else {
    insert_mode_ = 0;
    added_position_ = 0;
    has_added_ = false;
    // The bar is emptied rather than replaced, so windows it is attached to keep a valid menu
    // handle.
    while (menu_ && GetMenuItemCount(menu_) > 0) {
      if (!DeleteMenu(menu_, 0, MF_BYPOSITION)) break;
    }
  }
  if (!menu_) menu_ = CreateMenu();
  gBuild.stack[0] = menu_;
}

int32_t CKLMenuBar::BeginSubmenu(const unsigned char* title) {
  // The limit is tested before the increment below, so the deepest index used is kKLMenuDepthMax,
  // the last stack entry.
  if (gBuild.depth < 0 || gBuild.depth >= kKLMenuDepthMax || !gBuild.stack[gBuild.depth]) return 0;
  HMENU sub = CreatePopupMenu();
  if (!sub) return 0;
  char c_title[256] = {};
  if (title) KLPToCStr(c_title, title);
  HMENU parent = gBuild.stack[gBuild.depth];
  BOOL ok;
  if (gBuild.depth == 0 && insert_mode_ >= 1) {
    // Only a top-level menu in insert mode is placed by position, just after LastAppPosition;
    // deeper ones are appended to their parent. An empty bar gives -2 + 1 = -1, which is raised to
    // 0.
    int32_t at = LastAppPosition() + 1;
    if (at < 0) at = 0;
    ok = InsertMenuA(parent, static_cast<UINT>(at), MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), c_title);
    if (ok) {
      added_position_ = at;
      has_added_ = true;
    }
  } else {
    ok = AppendMenuA(parent, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), c_title);
  }
  if (!ok) {
    DestroyMenu(sub);
    return 0;
  }
  // The level is entered only on success. After a result of 0 the caller must not call EndSubmenu,
  // or it would close the enclosing menu instead.
  gBuild.stack[++gBuild.depth] = sub;
  return 1;
}

int32_t CKLMenuBar::EndSubmenu() {
  // Level 0 is the bar itself, which only EndBuild closes.
  if (gBuild.depth <= 0) return 0;
  gBuild.stack[gBuild.depth--] = nullptr;
  return 1;
}

int32_t CKLMenuBar::AppendItem(const unsigned char* text, int32_t /*icon*/, uint32_t colour, int32_t /*style*/,
                               int32_t command) {
  if (gBuild.depth < 0 || gBuild.depth > kKLMenuDepthMax) return 0;
  HMENU menu = gBuild.stack[gBuild.depth];
  if (!menu) return 0;
  std::string c_text = text ? KLPStrToString(text) : std::string();
  if (c_text == "-") return AppendMenuA(menu, MF_SEPARATOR, 0, nullptr) ? 1 : 0;
  if (command >= kKLFirstColorCommand && command <= kKLLastColorCommand) {
    // The shift drops the top byte: 0x00336699 is stored as 0x33669900, while the item data below
    // keeps the unshifted colour.
    gColors[command - kKLFirstColorCommand] = colour << 8;
    return AppendMenuA(menu, MF_OWNERDRAW, static_cast<UINT_PTR>(command), reinterpret_cast<LPCSTR>(uintptr_t{colour}))
               ? 1
               : 0;
  }
  char item[256];
  KLStrNCopy(item, c_text.c_str(), 255);
  // Items with a command of 0 or less are appended without looking for a shortcut.
  if (command > 0) KLAppendShortcutText(command, item, 255);
  return AppendMenuA(menu, MF_STRING, static_cast<UINT_PTR>(command), item) ? 1 : 0;
}

int32_t CKLMenuBar::EndBuild() {
  // Only the bookkeeping is cleared; the finished popups already belong to their parent menus.
  gBuild = BuildState();
  return 1;
}
