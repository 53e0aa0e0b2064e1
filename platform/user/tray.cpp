/*
 * Keeps the list of tray icons that Shell_NotifyIconA edits, along with the switches tests use to
 * fail additions or claim the tray is visible. A request is validated, applied by Notify under the
 * tray mutex, and followed by UpdateTrayWindow if it succeeded. That last step must run with the
 * mutex free, because it reads the list back through TrayIcons, which locks it again.
 */
#include "platform/user/tray.h"

#include "platform/user/viewer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

struct Tray {
  std::mutex mu;
  std::vector<TrayIcon> icons;
  int fail_adds = 0;
  bool shown = false;
};

// Never deleted, so the records stay usable while other statics are destroyed at exit.
Tray& T() {
  static Tray* t = new Tray;
  return *t;
}

// Window and id together identify an icon. The iterator is good only while the caller holds the
// mutex.
std::vector<TrayIcon>::iterator FindIcon(Tray& t, HWND hwnd, UINT id) {
  return std::find_if(t.icons.begin(), t.icons.end(), [&](const TrayIcon& i) { return i.hwnd == hwnd && i.id == id; });
}

// Copies just the fields whose flag is set, for additions and changes alike.
void Apply(TrayIcon& icon, const NOTIFYICONDATAA& d) {
  if (d.uFlags & NIF_MESSAGE) icon.callback = d.uCallbackMessage;
  if (d.uFlags & NIF_ICON) icon.icon = d.hIcon;
  if (d.uFlags & NIF_TIP) {
    // At most 63 characters, never read past the field.
    size_t n = 0;
    while (n < 63 && d.szTip[n]) ++n;
    icon.tip.assign(d.szTip, n);
  }
  // Flags accumulate: an icon added with NIF_ICON and later modified with NIF_TIP alone keeps its
  // image and has both flags.
  icon.flags |= d.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
}

}  // namespace

std::vector<TrayIcon> TrayIcons() {
  std::lock_guard<std::mutex> lock(T().mu);
  return T().icons;
}

void ClearTrayIcons() {
  {
    std::lock_guard<std::mutex> lock(T().mu);
    T().icons.clear();
    T().fail_adds = 0;
  }
  UpdateTrayWindow();
}

bool TrayShown() {
  {
    std::lock_guard<std::mutex> lock(T().mu);
    if (T().shown) return true;
  }
  return ViewerRunning();
}

void SetTrayShown(bool shown) {
  std::lock_guard<std::mutex> lock(T().mu);
  T().shown = shown;
}

void FailNextTrayAdds(int count) {
  std::lock_guard<std::mutex> lock(T().mu);
  // A negative count is treated as 0, which cancels any failures still pending.
  T().fail_adds = std::max(count, 0);
}

bool ClickTrayIcon(HWND hwnd, UINT id, UINT mouse_message) {
  UINT callback;
  {
    std::lock_guard<std::mutex> lock(T().mu);
    auto it = FindIcon(T(), hwnd, id);
    if (it == T().icons.end() || !(it->flags & NIF_MESSAGE)) return false;
    // Copied out so that the message is posted after the mutex is released, when the iterator may
    // no longer be used.
    callback = it->callback;
  }
  return PostMessageA(hwnd, callback, id, static_cast<LPARAM>(mouse_message)) != FALSE;
}

}  // namespace vell::user

namespace vell::user {
namespace {

BOOL Notify(DWORD message, PNOTIFYICONDATAA data) {
  Tray& t = T();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = FindIcon(t, data->hWnd, data->uID);
  switch (message) {
    case NIM_ADD: {
      // Tested before the planned failures, so a duplicate or an addition for a dead window does
      // not use one up.
      if (it != t.icons.end() || !IsWindow(data->hWnd)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (t.fail_adds > 0) {
        --t.fail_adds;
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
      }
      TrayIcon icon;
      icon.hwnd = data->hWnd;
      icon.id = data->uID;
      Apply(icon, *data);
      t.icons.push_back(icon);
      return TRUE;
    }
    case NIM_MODIFY:
      if (it == t.icons.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      Apply(*it, *data);
      return TRUE;
    case NIM_DELETE:
      if (it == t.icons.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      t.icons.erase(it);
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

}  // namespace
}  // namespace vell::user

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  using namespace vell::user;
  // A larger structure is accepted and its extra fields ignored; a smaller one would lack fields
  // that are read later.
  if (!data || data->cbSize < sizeof(NOTIFYICONDATAA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BOOL done = Notify(message, data);
  if (done) UpdateTrayWindow();
  return done;
}
