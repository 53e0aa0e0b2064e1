#include "client/objects/windowlist.h"

#include <vector>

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

