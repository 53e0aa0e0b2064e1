/*
 * Stores the installed menu hooks and gives access to a top-level window's menu handle and frame,
 * under the window manager's own mutex.
 */
#include "platform/user/hooks.h"

#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

MenuBarHooks gHooks;
bool gHaveHooks = false;

}  // namespace

void SetMenuBarHooks(const MenuBarHooks* hooks) {
  std::lock_guard<std::mutex> lock(S().mu);
  gHaveHooks = hooks != nullptr;
  gHooks = hooks ? *hooks : MenuBarHooks{};
}

const MenuBarHooks* CurrentMenuBarHooks() { return gHaveHooks ? &gHooks : nullptr; }

HMENU WindowMenu(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  // A window with a parent is a child and has no menu here.
  if (!w || w->parent) return nullptr;
  return w->menu;
}

bool SetWindowMenu(HWND hwnd, HMENU menu) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return false;
    if (w->parent) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    w->menu = menu;
  }
  // Runs after the block above has released the mutex, with the new menu already stored for the
  // layout to use.
  RecalcFrame(H32(hwnd));
  return true;
}

bool RedrawFrame(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return false;
  InvalidateFrameLocked(w);
  return true;
}

}  // namespace vell::user
