#include "testing/ui_input.h"

#include "platform/user/input.h"
#include "testing/ui_env.h"

namespace vell::testing {

POINT ClientPoint(HWND hwnd, int x, int y) {
  POINT p{x, y};
  ClientToScreen(hwnd, &p);
  return p;
}

bool MouseMoveTo(POINT screen) {
  bool ok = user::InjectMouseMove(screen);
  PumpPending();
  return ok;
}

bool MouseButton(POINT screen, bool down, int button) { return user::InjectMouseButton(screen, button, down); }

bool ClickAt(POINT screen, int button) {
  bool ok = user::InjectMouseMove(screen);
  ok = user::InjectMouseButton(screen, button, true) && ok;
  ok = user::InjectMouseButton(screen, button, false) && ok;
  PumpPending();
  return ok;
}

bool DoubleClickAt(POINT screen) {
  bool ok = user::InjectMouseButton(screen, 0, true);
  ok = user::InjectMouseButton(screen, 0, false) && ok;
  ok = user::InjectMouseButton(screen, 0, true) && ok;
  ok = user::InjectMouseButton(screen, 0, false) && ok;
  PumpPending();
  return ok;
}

bool KeyDown(int virtual_key) { return user::InjectKey(virtual_key, true); }
bool KeyUp(int virtual_key) { return user::InjectKey(virtual_key, false); }

bool PressKey(int virtual_key) {
  bool ok = user::InjectKey(virtual_key, true);
  ok = user::InjectKey(virtual_key, false) && ok;
  PumpPending();
  return ok;
}

bool TypeText(const std::string& text) {
  bool ok = true;
  for (char c : text) {
    int vk = 0;
    bool shift = false;
    if (!user::KeyOfCharacter(c, &vk, &shift)) return false;
    if (shift) ok = user::InjectKey(VK_SHIFT, true) && ok;
    ok = user::InjectKey(vk, true) && ok;
    ok = user::InjectKey(vk, false) && ok;
    if (shift) ok = user::InjectKey(VK_SHIFT, false) && ok;
    PumpPending();
  }
  return ok;
}

}  // namespace vell::testing
