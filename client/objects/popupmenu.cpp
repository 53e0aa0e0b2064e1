/*
 * Builds a Win32 pop-up menu out of the commands a target enables, shows it and dispatches the
 * chosen one. While ShowContextMenu has the pop-up standing in gMenuBar, the EnableItem, CheckItem
 * and EnableItemRange calls made on that global add to the pop-up and leave the real bar alone.
 * Texts come from the command strings first and from the source bar second. The bar is refreshed
 * before the swap, because submenu states are copied from it.
 */
#include "client/objects/popupmenu.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "client/objects/commander.h"
#include "platform/win32/menus.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kCmdSkipFrom = 260, kCmdSkipTo = 261;
constexpr int32_t kCmdAppContextItems = 267;

std::string MenuText(HMENU menu, UINT item, UINT flags) {
  char text[256] = {};
  const int n = GetMenuStringA(menu, item, text, sizeof text, flags);
  return std::string(text, size_t(std::max(n, 0)));
}

}  // namespace

void CommandText(int32_t command, unsigned char* text) {
  text[0] = 0;
  constexpr int32_t kCommandsNamed = 1024;
  if (command <= 0 || command >= kCommandsNamed) return;
  // A string id as a list and an item of 16.
  const int32_t id = kCommandStringsBase + command;
  // Items count from 1, hence the + 1: command 268 gives id 22796, so list 1424, item 13.
  if (!KLGetIndString(text, id / 16, id % 16 + 1)) {
    text[0] = 0;
    return;
  }
  // A text with variants ("Save &Attachment...;Do&wnload...") names the command by its first.
  const unsigned char* end = static_cast<const unsigned char*>(std::memchr(text + 1, ';', text[0]));
  // Cutting the length byte is enough, as the bytes behind it no longer count: the example's
  // length drops to 19, the size of "Save &Attachment...".
  if (end != nullptr) text[0] = static_cast<unsigned char>(end - (text + 1));
}

CPopupMenu* CPopupMenu::Create(CKLMenuBar* source) {
  auto* menu = new (std::nothrow) CPopupMenu;
  if (menu == nullptr) return nullptr;
  menu->source_ = source;
  menu->popup_ = CreatePopupMenu();
  if (menu->popup_ == nullptr) {
    delete menu;
    return nullptr;
  }
  return menu;
}

CPopupMenu::~CPopupMenu() {
  // DestroyMenu takes submenus along, so the copies EnableItemRange appended need no list of their
  // own.
  if (popup_ != nullptr) DestroyMenu(popup_);
}

int32_t CPopupMenu::ItemCount() const { return popup_ != nullptr ? GetMenuItemCount(popup_) : 0; }

bool CPopupMenu::Holds(int32_t command) const {
  HMENU holder = nullptr;
  return KLFindMenuItem(popup_, command, &holder) >= 0;
}

void CPopupMenu::AppendSeparator() {
  // Never two in a row, nor one first.
  const int n = GetMenuItemCount(popup_);
  if (n <= 0 || (GetMenuState(popup_, UINT(n - 1), MF_BYPOSITION) & MF_SEPARATOR) != 0) return;
  (void)AppendMenuA(popup_, MF_SEPARATOR, 0, nullptr);
}

bool CPopupMenu::EnableItem(int32_t command) {
  // Tested ahead of skipping_, or 261 could never end a block. There is one flag and no depth: the
  // first 261 ends the block however many 260s came before.
  if (command == kCmdSkipFrom || command == kCmdSkipTo) {
    skipping_ = command == kCmdSkipFrom;
    return true;
  }
  if (skipping_ || popup_ == nullptr) return true;
  if (command == 0) {
    AppendSeparator();
    return true;
  }
  if (Holds(command)) return true;
  unsigned char text[256] = {};
  CommandText(command, text);
  if (text[0] == 0 && source_ != nullptr) source_->GetItemText(command, text, 255);
  if (text[0] == 0) {
    AppendSeparator();
    return true;
  }
  const std::string shown(reinterpret_cast<char*>(text + 1), text[0]);
  (void)AppendMenuA(popup_, MF_STRING, UINT_PTR(command), shown.c_str());
  return true;
}

bool CPopupMenu::DisableItem(int32_t) { return false; }

bool CPopupMenu::IsItemEnabled(int32_t command) { return Holds(command); }

bool CPopupMenu::CheckItem(int32_t command) {
  HMENU holder = nullptr;
  // The position counts within holder, which may be a copied submenu, so the tick goes to holder
  // and not to popup_.
  const int16_t at = popup_ != nullptr ? KLFindMenuItem(popup_, command, &holder) : -1;
  if (at < 0 || holder == nullptr) return false;
  (void)CheckMenuItem(holder, UINT(at), MF_BYPOSITION | MF_CHECKED);
  return true;
}

void CPopupMenu::GetItemText(int32_t command, unsigned char* text, int32_t maximum) {
  if (source_ != nullptr) {
    source_->GetItemText(command, text, maximum);
  } else if (maximum >= 0) {
    text[0] = 0;
  }
}

void CPopupMenu::EnableItemRange(int32_t command, int32_t mode) {
  if (source_ == nullptr || source_->GetMenu() == nullptr || popup_ == nullptr || skipping_) return;
  HMENU holder = nullptr;
  const int16_t at = KLFindMenuItem(source_->GetMenu(), command, &holder);
  if (at < 0 || holder == nullptr) return;
  // Two commands of one submenu bring it in once.
  if (std::find(copied_.begin(), copied_.end(), holder) != copied_.end()) return;
  // The submenu's title: the item that opens it in its parent.
  std::string title;
  HMENU parent = nullptr;
  // Depth-first search for the item that opens holder; a std::function because a lambda has no
  // name to call itself by. If the command sits directly on the bar, no item opens holder and
  // nothing is added.
  const std::function<bool(HMENU)> findParent = [&](HMENU menu) {
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      HMENU sub = GetSubMenu(menu, i);
      if (sub == nullptr) continue;
      if (sub == holder) {
        parent = menu;
        title = MenuText(menu, UINT(i), MF_BYPOSITION);
        return true;
      }
      if (findParent(sub)) return true;
    }
    return false;
  };
  if (!findParent(source_->GetMenu()) || parent == nullptr) return;
  HMENU copy = CreatePopupMenu();
  if (copy == nullptr) return;
  const int count = GetMenuItemCount(holder);
  // With the command at position 2 of 5 items, mode 0 copies 2 to 4, mode 1 copies 0 to 2 and
  // other modes 0 to 4.
  const int first = mode == 0 ? at : 0, last = mode == 1 ? at : count - 1;
  for (int i = first; i <= last && i < count; ++i) {
    const UINT state = GetMenuState(holder, UINT(i), MF_BYPOSITION);
    if ((state & MF_SEPARATOR) != 0) {
      (void)AppendMenuA(copy, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const UINT id = GetMenuItemID(holder, i);
    if (id == UINT(-1)) continue;  // a deeper submenu stays behind
    const std::string text = MenuText(holder, UINT(i), MF_BYPOSITION);
    (void)AppendMenuA(copy, MF_STRING | (state & (MF_GRAYED | MF_DISABLED | MF_CHECKED)), id, text.c_str());
  }
  (void)AppendMenuA(popup_, MF_POPUP, reinterpret_cast<UINT_PTR>(copy), title.c_str());
  // Noted at the end, so a return above leaves a later command of the submenu free to try again.
  copied_.push_back(holder);
}

int32_t CPopupMenu::Track(HWND owner, int32_t x, int32_t y) {
  if (popup_ == nullptr || GetMenuItemCount(popup_) <= 0) return 0;
  // TPM_RETURNCMD hands the command back as the result instead of sending it to the owner, so
  // ShowContextMenu can delete the pop-up before it dispatches.
  return int32_t(TrackPopupMenu(popup_, TPM_RIGHTBUTTON | TPM_RETURNCMD, x, y, 0, owner, nullptr));
}

int32_t ShowContextMenu(CCommander* target, HWND owner, POINT at) {
  if (target == nullptr || gMenuBar == nullptr) return 0;
  CPopupMenu* popup = CPopupMenu::Create(gMenuBar);
  if (popup == nullptr) return 0;
  // The normal menus first, as the target and its chain would have them.
  gMenuBar->DisableAll();
  target->UpdateMenus();
  CKLMenuBar* bar = gMenuBar;
  gMenuBar = popup;
  CCommander* next = target->NextHandler();
  // Without the cut, handlers further along the chain could add their commands to the pop-up too.
  target->SetNextHandler(nullptr);
  if (target == gApplication) {
    target->UpdateMenus();
    (void)target->DoCommand(kCmdAppContextItems);
  } else {
    // The target's own context states (a list offers what its selected items allow); a
    // target that passes the command by offers its menu states.
    if (target->DoCommand(kCmdContextMenuStates) == 0) target->UpdateMenus();
  }
  // Chain and bar are put back before Track, whose modal loop lets other code of the program run.
  target->SetNextHandler(next);
  gMenuBar = bar;
  const int32_t command = popup->Track(owner, at.x, at.y);
  delete popup;
  if (command != 0) (void)DispatchCommand(command);
  return command;
}
