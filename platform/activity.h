// Waiting for something to happen instead of sleeping a fixed time: a server whose work all
// comes from its sockets and its worker threads rests here when it has nothing to do, and is
// back at work as soon as input arrives rather than after its next sleep.
//
// Sockets are watched edge-triggered: a wait ends when input arrives, not while input that
// arrived before is still unread, so a task that leaves data for later does not keep the
// server from resting. A closed socket leaves the set by itself.
#pragma once

#include <cstdint>

namespace vell::platform {

// Adds a descriptor to the watched set (input, room to send again after a full buffer, a
// finished connect, a peer's close, an error), or changes its owner when it is in the set
// already. The owner is a value the waits report with its descriptor's activity (0: none).
// Ignored when the set cannot be had or the descriptor cannot be watched (the waits then end
// by time only).
void WatchForActivity(int fd, uint64_t owner = 0);

// Ends the WaitForActivity in progress, or the next one, at once. Any thread may call it (a
// worker that completed a request, a thread that queued something for the waiting one).
void NoteActivity();

// Called once for each watched descriptor that had activity, with its owner.
using ActivitySeen = void (*)(uint64_t owner);

// Waits up to `millis` ms for activity on a watched descriptor or a NoteActivity (a signal
// also ends it); `seen` (when given) hears of each descriptor's activity. True when something
// came, false after the whole wait. Under a manual clock (tests) nothing blocks: true at once
// when a descriptor had activity or a NoteActivity is pending, else the clock advances by
// `millis` and the answer is false.
bool WaitForActivity(uint32_t millis, ActivitySeen seen = nullptr);

// Looks without waiting: `seen` hears of each descriptor that had activity since the last
// look or wait (a NoteActivity is left for the next wait). True when any had.
bool PollActivity(ActivitySeen seen);

// Reads only when input may wait. A descriptor watched with an owner (a server task that the
// waits wake on its input) is gated: once its reader found it empty, it is asked again only
// after a wait or a look reported input on it, a peer's close or an error. Any other
// descriptor is always asked. `edges` is the mark's count at the look, for NoteInputDrained.
struct InputLook {
  bool ask = true;
  uint32_t edges = 0;
};
InputLook LookForInput(int fd);

// The reader that looked with `look` found the socket empty (a recv that would block, or one
// that gave less than the room offered). Input reported since the look still counts.
void NoteInputDrained(int fd, const InputLook& look);

}  // namespace vell::platform
