#include "client/objects/windowlist.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/menus.h"
#include "platform/win32/user.h"

int32_t RaiseAllWindows() {
  constexpr size_t kMaxRaised = 100;
  std::vector<HWND> shown;
  for (HWND h = GetWindow(GetDesktopWindow(), GW_CHILD); h != nullptr && shown.size() < kMaxRaised;
       h = GetWindow(h, GW_HWNDNEXT)) {
    if (IsWindowVisible(h) && WinFromHandle(h) != nullptr) shown.push_back(h);
  }
  // From the last to the first, so that the first ends on top as it was.
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) (void)SetForegroundWindow(*it);
  return static_cast<int32_t>(shown.size());
}

int32_t ForEachWindow(WindowCallback callback, void* data) {
  int32_t count = 0;
  std::vector<HWND> order;
  if (gMdiClientWindow != nullptr) {
    for (HWND h = GetWindow(gMdiClientWindow, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) order.push_back(h);
  }
  for (HWND h = GetTopWindow(nullptr); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) order.push_back(h);
  for (HWND h : order) {
    CWin* win = WinFromHandle(h);
    if (win == nullptr) continue;
    ++count;
    if (callback(win, data) == 1) break;
  }
  return count;
}

namespace {

struct OwnedList {
  HMENU menu = nullptr;
  std::vector<HWND> windows;
  std::vector<std::string> titles;
};
OwnedList gOwned;

// A window of someone else's beside the program's: top-level, owned by the frame, shown, with a
// caption; not one of the program's windows and not a dialog (those come and go on their own).
bool IsOwnedViewer(HWND h, HWND frame) {
  if (GetWindow(h, GW_OWNER) != frame || !IsWindowVisible(h) || WinFromHandle(h) != nullptr) return false;
  if ((static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)) & WS_CAPTION) != WS_CAPTION) return false;
  char cls[16] = {};
  (void)GetClassNameA(h, cls, sizeof cls);
  return std::string(cls) != "#32770";
}

// The position of the item with `command`, or -1.
int PositionOf(HMENU menu, int32_t command) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i)
    if (GetMenuItemID(menu, i) == static_cast<UINT>(command)) return i;
  return -1;
}

// Our items and the separator before them go; the document list after them stays as it is.
void RemoveListed() {
  if (gOwned.menu == nullptr || !IsMenu(gOwned.menu)) return;
  const int first = PositionOf(gOwned.menu, kFirstOwnedWindowItem);
  for (int32_t i = 0; i < kOwnedWindowItems; ++i)
    (void)DeleteMenu(gOwned.menu, static_cast<UINT>(kFirstOwnedWindowItem + i), MF_BYCOMMAND);
  if (first > 0 && GetMenuItemID(gOwned.menu, first - 1) == 0) (void)DeleteMenu(gOwned.menu, static_cast<UINT>(first - 1), MF_BYPOSITION);
}

}  // namespace

HMENU WindowMenuOf(HWND frame) {
  HMENU bar = GetMenu(frame);
  const int count = bar != nullptr ? GetMenuItemCount(bar) : 0;
  return count >= 2 ? GetSubMenu(bar, count - 2) : nullptr;
}

void ListOwnedWindows(HWND frame) {
  HMENU menu = frame != nullptr ? WindowMenuOf(frame) : nullptr;
  std::vector<HWND> windows;
  std::vector<std::string> titles;
  for (HWND h = GetTopWindow(nullptr); h != nullptr && windows.size() < kOwnedWindowItems; h = GetWindow(h, GW_HWNDNEXT)) {
    if (frame == nullptr || !IsOwnedViewer(h, frame)) continue;
    char title[120] = {};
    (void)GetWindowTextA(h, title, sizeof title);
    windows.push_back(h);
    titles.emplace_back(title);
  }
  // Listed in the order they were first seen, so that a click does not reorder the menu.
  std::vector<HWND> ordered;
  std::vector<std::string> orderedTitles;
  for (size_t i = 0; i < gOwned.windows.size(); ++i) {
    auto at = std::find(windows.begin(), windows.end(), gOwned.windows[i]);
    if (at == windows.end()) continue;
    ordered.push_back(*at);
    orderedTitles.push_back(titles[static_cast<size_t>(at - windows.begin())]);
  }
  for (size_t i = 0; i < windows.size(); ++i) {
    if (std::find(ordered.begin(), ordered.end(), windows[i]) != ordered.end()) continue;
    ordered.push_back(windows[i]);
    orderedTitles.push_back(titles[i]);
  }
  if (menu == gOwned.menu && ordered == gOwned.windows && orderedTitles == gOwned.titles) return;
  RemoveListed();
  gOwned.menu = menu;
  gOwned.windows = ordered;
  gOwned.titles = orderedTitles;
  if (menu == nullptr || ordered.empty()) return;
  // Before the document list (its separator and items), which the platform rebuilds at the end.
  const int documents = PositionOf(menu, kFirstDocumentItem);
  UINT at = documents > 0 ? static_cast<UINT>(documents - 1) : static_cast<UINT>(GetMenuItemCount(menu));
  (void)InsertMenuA(menu, at++, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
  for (size_t i = 0; i < ordered.size(); ++i)
    (void)InsertMenuA(menu, at++, MF_BYPOSITION | MF_STRING, static_cast<UINT>(kFirstOwnedWindowItem) + i,
                      orderedTitles[i].c_str());
}

int32_t ChooseOwnedWindow(int32_t command) {
  const int32_t index = command - kFirstOwnedWindowItem;
  if (index < 0 || index >= kOwnedWindowItems) return 0;
  if (static_cast<size_t>(index) >= gOwned.windows.size()) return 1;
  HWND h = gOwned.windows[static_cast<size_t>(index)];
  if (!IsWindow(h)) return 1;
  if (IsIconic(h)) (void)ShowWindow(h, SW_RESTORE);
  (void)SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  (void)SetForegroundWindow(h);
  return 1;
}
