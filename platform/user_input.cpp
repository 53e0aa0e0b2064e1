// Stand-ins for key state, cursors and beeps until the window system and input exist.
#include <atomic>

#include "platform/win32/kernel.h"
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

SHORT GetAsyncKeyState(int) { return 0; }
SHORT GetKeyState(int) { return 0; }

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  uintptr_t id = reinterpret_cast<uintptr_t>(name);
  bool system = !instance && id > 0 && id <= 0xFFFF &&
                (id == 32512 || id == 32513 || id == 32514 || id == 32515 || id == 32641);
  if (!system) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return CursorFromId(static_cast<WORD>(id));
}

HCURSOR SetCursor(HCURSOR cursor) { return gCursor.exchange(cursor); }

HCURSOR GetCursor() { return gCursor.load(); }

BOOL MessageBeep(UINT type) {
  gLastBeep = type;
  ++gBeeps;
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
