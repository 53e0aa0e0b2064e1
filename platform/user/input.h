// Keyboard and mouse input: the raw events that the viewer and the test hooks feed in, the
// key state, and the keyboard layout (US) that turns keys into characters.
//
// A raw event is routed when the thread owning its target retrieves messages: mouse events
// are hit-tested then (WM_NCHITTEST, WM_MOUSEACTIVATE, WM_SETCURSOR) and become client or
// non-client mouse messages of the window under the point or of the capture window; keys go
// to the focus window (to the active window as WM_SYSKEY* when nothing has the focus). Input
// to a disabled window, or to a window inside a disabled one, is dropped. Consecutive mouse
// moves are merged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/win32/user.h"

namespace vell::user {

enum class InputKind { kMouseMove, kButtonDown, kButtonUp, kWheel, kKeyDown, kKeyUp };
enum MouseButton { kLeftButton = 0, kRightButton = 1, kMiddleButton = 2 };

struct InputEvent {
  InputKind kind = InputKind::kMouseMove;
  POINT point{};      // screen point of mouse events
  int button = 0;     // MouseButton
  int wheel = 0;      // wheel distance (multiples of WHEEL_DELTA)
  int vk = 0;         // virtual key of key events
  uint32_t tid = 0;   // thread that routes it (filled in when queued)
  bool was_down = false;  // the key was already down (a repeat)
  bool alt = false;       // Alt and Control as they were when the event came
  bool ctrl = false;
  WORD keys = 0;          // MK_ bits when the event came
  DWORD time = 0;     // tick count when queued
};

// Queues a raw event from any thread. The key state and the cursor position change at once.
// False when no window of the program can take it (nothing is queued then).
bool QueueInput(const InputEvent& event);
// The display's own close request (the viewer window's close box), from any thread: taken as
// a click on the close box of the active window, so the program decides as it would for its
// own (a main window usually ends the program). False when no window is active.
bool QueueCloseRequest();

// Input spread over time, for tests of what a program does while a button is held or between
// two keys: an event scheduled for a time of the platform clock is queued (as by QueueInput,
// its key and button state changing then) once the clock reaches that time. The clock reaches
// it in three ways:
// - a thread waiting for its next message (GetMessage, a modal loop) wakes at the time of the
//   next scheduled event, which under a manual clock means the clock is moved there;
// - a look at a mouse button's state (GetAsyncKeyState of VK_LBUTTON, VK_RBUTTON or
//   VK_MBUTTON) is one poll of a loop that follows the mouse. A loop that rests between its
//   polls (Sleep, which a manual clock turns into time passing) moves the clock itself; when
//   no time passed since the previous poll, the poll lets kMousePollMillis pass first (never
//   past the next event). Either way such a loop sees time, the buttons and the cursor move
//   as they would under a user's hand, one step a round;
// - the test moves the clock itself (testing/ui_input.h's InputScript does).
// Retrieving messages and reading the cursor position release what is due without moving
// the clock. Scheduling needs the injection switch; false without it.
inline constexpr uint32_t kMousePollMillis = 16;
bool ScheduleInput(const InputEvent& event, uint64_t due_millis);
// Queues every scheduled event whose time has come.
void ReleaseDueInput();
// One poll of the mouse: see above.
void PollScheduledInput();
size_t ScheduledInputCount();
std::optional<uint64_t> NextScheduledInput();
void ClearScheduledInput();

// Key state: bit 15 while down, bit 0 toggled by each press. KeyState is the state as of the
// key message the thread last retrieved (GetKeyState's answer; TranslateMessage reads it);
// AsyncKeyState is the state now, input still queued included (GetAsyncKeyState's).
SHORT KeyState(int virtual_key);
SHORT AsyncKeyState(int virtual_key);
void ClearKeyState();
// Forgets the last click, so that the next press is never the second of a double click.
void ForgetLastClick();
// Brings KeyState up to a key message being retrieved.
void NoteKeyMessage(const MSG& msg);
// The MK_ bits of the buttons and Shift/Control now.
WPARAM MouseKeyFlags();

// The character a key makes with the current Shift, Caps Lock and Control state (US layout);
// 0 when it makes none.
int CharacterOfKey(int virtual_key);
// The key and Shift state that type a character; false for characters the layout lacks.
bool KeyOfCharacter(char ch, int* virtual_key, bool* shift);
// Scan code of a key (set 1), with the extended-key flag in bit 8.
unsigned ScanCodeOfKey(int virtual_key);

// The test-only switch of the injection calls below: off by default, so a program never
// takes injected input unless a test turned it on.
void SetInputInjection(bool enabled);
bool InputInjectionEnabled();
// Injection at screen points (false when the switch is off or nothing takes the event).
bool InjectMouseMove(POINT screen);
bool InjectMouseButton(POINT screen, int button, bool down);
bool InjectMouseWheel(POINT screen, int distance);
bool InjectKey(int virtual_key, bool down);

}  // namespace vell::user
