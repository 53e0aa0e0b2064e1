/*
 * Drives the window system with synthetic mouse and key events. The plain helpers inject at once,
 * and most then pump so that handlers have run on return. InputScript instead records events with
 * offsets from a common start, and Play schedules them all before it moves the clock from one due
 * time to the next.
 */
#include "testing/ui_input.h"

#include "platform/clock.h"
#include "platform/user/input.h"
#include "platform/user/testhooks.h"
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
  // The injection stands left of && so that it runs even after an earlier failure; the other way
  // round, a failed press would skip the release.
  ok = user::InjectMouseButton(screen, button, true) && ok;
  ok = user::InjectMouseButton(screen, button, false) && ok;
  PumpPending();
  return ok;
}

bool DoubleClickAt(POINT screen) {
  // No mouse move is injected here, and the queue isn't pumped between the two clicks, so handlers
  // reached through the pump see them only after the fourth event.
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
    // Typing stops at the first character without a key; those before it have already been typed
    // and pumped.
    if (!user::KeyOfCharacter(c, &vk, &shift)) return false;
    // Shift goes down before the key and comes up after it, so "A" gives Shift down, A down, A up,
    // Shift up.
    if (shift) ok = user::InjectKey(VK_SHIFT, true) && ok;
    ok = user::InjectKey(vk, true) && ok;
    ok = user::InjectKey(vk, false) && ok;
    if (shift) ok = user::InjectKey(VK_SHIFT, false) && ok;
    PumpPending();
  }
  return ok;
}

InputScript& InputScript::MoveTo(POINT screen) {
  user::InputEvent e;
  e.kind = user::InputKind::kMouseMove;
  e.point = screen;
  // Remembered so that a later Release without a point comes up where the script last put the
  // mouse.
  where_ = screen;
  steps_.push_back(Step{e, at_});
  return *this;
}

InputScript& InputScript::Press(POINT screen, int button) {
  MoveTo(screen);
  user::InputEvent e;
  e.kind = user::InputKind::kButtonDown;
  e.point = screen;
  e.button = button;
  steps_.push_back(Step{e, at_});
  return *this;
}

InputScript& InputScript::Release(int button) { return Release(where_, button); }

InputScript& InputScript::Release(POINT screen, int button) {
  if (screen.x != where_.x || screen.y != where_.y) MoveTo(screen);
  user::InputEvent e;
  e.kind = user::InputKind::kButtonUp;
  e.point = screen;
  e.button = button;
  steps_.push_back(Step{e, at_});
  return *this;
}

InputScript& InputScript::Key(int virtual_key, bool down) {
  user::InputEvent e;
  e.kind = down ? user::InputKind::kKeyDown : user::InputKind::kKeyUp;
  e.vk = virtual_key;
  steps_.push_back(Step{e, at_});
  return *this;
}

InputScript& InputScript::Wait(uint32_t millis) {
  // Only the offset for later steps moves; nothing sleeps while the script is built. Press,
  // Wait(300), MoveTo, Wait(100), Release gives offsets 0, 0, 300, 400, 400 when the release is at
  // the same point.
  at_ += millis;
  return *this;
}

bool InputScript::Play() {
  platform::ClockSource& clock = platform::Clock();
  const uint64_t start = clock.MonotonicMillis();
  for (const Step& s : steps_) {
    if (!user::ScheduleInput(s.event, start + s.offset)) return false;
  }
  // Handles what already waits before the clock advances. A handler may run a modal loop of its
  // own here and consume scheduled events, which is why the loop below asks for the next one each
  // round.
  PumpPending();
  while (std::optional<uint64_t> next = user::NextScheduledInput()) {
    uint64_t now = clock.MonotonicMillis();
    uint64_t to = *next;
    // A timer due before the next event is served first. With now at 1000, input due at 1300 and a
    // timer at 1120, the clock sleeps 120 and the pump can run the timer. An overdue timer, say at
    // 990, is raised to now, so the subtraction below can't wrap and no sleep happens.
    if (std::optional<uint64_t> timer = user::NextTimerDue(); timer && *timer < to) to = std::max(*timer, now);
    if (to > now) clock.SleepMillis(static_cast<uint32_t>(to - now));
    user::ReleaseDueInput();
    PumpPending();
  }
  // Covers a Wait after the last event: the clock is brought to the script's full length unless
  // handlers have already taken it further.
  uint64_t end = start + at_;
  uint64_t now = clock.MonotonicMillis();
  if (end > now) clock.SleepMillis(static_cast<uint32_t>(end - now));
  PumpPending();
  return true;
}

}  // namespace vell::testing
