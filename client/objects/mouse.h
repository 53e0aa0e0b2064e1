// The mouse and the input state of the last event: what forms and panes ask while they
// handle a click (which button, Shift and Control, when and where), and the loops that
// follow the mouse while its button is held.
//
// A held-button loop reads the thread's mouse messages as they come (so input queued ahead
// is taken in order) and looks at the button once a round (GetAsyncKeyState: one poll of
// the mouse, which lets input scheduled on a test clock arrive at its time, see
// platform/user/input.h); a round in which no time passed rests one tick.
#pragma once

#include <cstdint>

#include "platform/win32/user.h"

// The state of the last key or mouse event a window took.
struct EventState {
  uint32_t time = 0;       // ticks (message time / 16)
  int32_t control = 0;
  int32_t shift = 0;
  int32_t rightButton = 0;  // the last mouse-down was the right button
  POINT point{};            // screen point of the last mouse-down
  uint32_t releaseTime = 0;  // ticks of the last button release
  POINT releasePoint{};
};
extern EventState gEventState;

// Records a key or mouse-down message into gEventState.
void NoteInputEvent(UINT message, WPARAM wparam, POINT screen, DWORD messageTime);
// Records a button release.
void NoteMouseRelease(POINT screen, DWORD messageTime);
// The event state's modifiers as form-event bits: Shift 1, Control 2.
int32_t EventModifiers();

// Whether the primary button is down now (swapped buttons honoured).
int32_t MouseButtonDown();
void GetMouseScreen(POINT* out);
// Whether a mouse message waits for the thread (input queued behind the one being handled).
int32_t MouseInputPending();
// One round of a held-button loop: takes the next waiting mouse message of the thread, or
// polls the button. *screen is the pointer's screen position. 1 while the button is still
// held, 0 once it was released (the release is recorded).
int32_t PollHeldMouse(POINT* screen);
// While the button stays down, waits until the pointer has moved more than 8 pixels from
// where it was: 1 when it moved with the button still down (a drag begins), else 0.
int32_t WaitMouseMoved();
// The double-click time in ticks.
uint32_t GetDblTime();
