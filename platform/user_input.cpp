// Key state, cursors and beeps of user32, over the window system's input and viewer.
#include <atomic>

#include "platform/host.h"
#include "platform/user/input.h"
#include "platform/user/viewer.h"
#include "platform/win32/kernel.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/user_input.h"

namespace {

std::atomic<int> gBeeps{0};
std::atomic<UINT> gLastBeep{0};
std::atomic<HCURSOR> gCursor{nullptr};

// Cursor handles are the resource id tagged so they are never null and never a pointer.
HCURSOR CursorFromId(WORD id) {
  return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0xC0000000u | id));
}

}  // namespace

SHORT GetAsyncKeyState(int virtual_key) {
  // A pending interrupt of a program that blocks it is Ctrl+Break held (platform/host.h).
  if (virtual_key == VK_CANCEL && vell::platform::InterruptPending()) return static_cast<SHORT>(0x8000);
  // A look at a mouse button is one poll of a loop that follows the mouse.
  if (virtual_key == VK_LBUTTON || virtual_key == VK_RBUTTON || virtual_key == VK_MBUTTON) {
    vell::user::PollScheduledInput();
  }
  return vell::user::AsyncKeyState(virtual_key);
}
SHORT GetKeyState(int virtual_key) { return vell::user::KeyState(virtual_key); }

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  uintptr_t id = reinterpret_cast<uintptr_t>(name);
  bool system = !instance && id > 0 && id <= 0xFFFF &&
                (id == 32512 || id == 32513 || id == 32514 || id == 32515 || id == 32641);
  if (system) return CursorFromId(static_cast<WORD>(id));
  if (instance) return static_cast<HCURSOR>(LoadImageA(instance, name, IMAGE_CURSOR, 0, 0, 0));
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) { return gCursor.exchange(cursor); }

HCURSOR GetCursor() { return gCursor.load(); }

BOOL MessageBeep(UINT type) {
  gLastBeep = type;
  ++gBeeps;
  vell::user::ViewerBell();
  return TRUE;
}

namespace vell::platform {

int BeepCount() { return gBeeps.load(); }
UINT LastBeepType() { return gLastBeep.load(); }
void ResetBeeps() {
  gBeeps = 0;
  gLastBeep = 0;
}

WORD CursorResourceId(HCURSOR cursor) {
  return static_cast<WORD>(reinterpret_cast<uintptr_t>(cursor) & 0xFFFF);
}

}  // namespace vell::platform
