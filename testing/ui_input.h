// Input for window-system tests: mouse and keys injected at screen points through the
// window manager's hit-testing, then the queue pumped (testing/ui_env.h must be active, it
// turns injection on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/user/input.h"
#include "platform/win32/user.h"

namespace vell::testing {

// The screen point of a point in a window's client area.
POINT ClientPoint(HWND hwnd, int x, int y);

// Each of these injects and then runs what is waiting (PumpPending). False when the event was
// dropped (no window there, a disabled window, or injection off).
bool MouseMoveTo(POINT screen);
bool ClickAt(POINT screen, int button = 0);  // 0 left, 1 right, 2 middle
bool DoubleClickAt(POINT screen);
bool PressKey(int virtual_key);
// Types text on the US layout (Shift as needed); false for a character it lacks.
bool TypeText(const std::string& text);

// Injection without pumping, for tests that look at the queue in between.
bool MouseButton(POINT screen, bool down, int button = 0);
bool KeyDown(int virtual_key);
bool KeyUp(int virtual_key);

// Input spread over time on the test clock, for what a program does while a button is held:
// drags, auto-repeat, a press that waits, a drag into a popup. Build it, then Play it:
//
//   ScopedManualClock clock;
//   InputScript()
//       .Press(ClientPoint(list, 5, 5))      // at the clock's now
//       .Wait(300).MoveTo(ClientPoint(list, 5, 40))
//       .Wait(100).Release()
//       .Play();
//
// Each event is scheduled for its time (platform/user/input.h). A loop that follows the mouse
// while the button is down (GetAsyncKeyState(VK_LBUTTON) once a round, GetCursorPos, the tick
// count, and a Sleep of its own or none) sees time pass a step a round (kMousePollMillis when
// it does not rest) and the events arrive when their time comes; a modal loop waiting in
// GetMessage is woken at each event's time; messages carry the events' times. Scripts end with the buttons up, or a loop waiting for the release
// never ends. Use it under a ScopedManualClock (under the real clock it plays in real time).
class InputScript {
 public:
  InputScript& MoveTo(POINT screen);
  // The mouse moves to the point and the button goes down there.
  InputScript& Press(POINT screen, int button = 0);
  // The button comes up where the mouse is (or moves to the point first).
  InputScript& Release(int button = 0);
  InputScript& Release(POINT screen, int button = 0);
  InputScript& Key(int virtual_key, bool down);
  // Time passing before the next event.
  InputScript& Wait(uint32_t millis);

  // Schedules the events from the clock's now, then runs the thread's messages until every
  // event is delivered and nothing waits: between events the clock moves to the next event
  // or the next timer of the thread, whichever comes first, so timers fire on time. False
  // when an event could not be scheduled (injection off). The clock time at the end is the
  // time of the last event.
  bool Play();

  // When the script's last event is due, in milliseconds after the start.
  uint64_t Length() const { return at_; }

 private:
  struct Step {
    user::InputEvent event;
    uint64_t offset;
  };
  std::vector<Step> steps_;
  uint64_t at_ = 0;
  POINT where_{};
};

}  // namespace vell::testing
