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
// finished connect, a peer's close, an error). Ignored when the
// set cannot be had or the descriptor cannot be watched (the waits then end by time only).
void WatchForActivity(int fd);

// Ends the WaitForActivity in progress, or the next one, at once. Any thread may call it (a
// worker that completed a request, a thread that queued something for the waiting one).
void NoteActivity();

// Waits up to `millis` ms for input on a watched descriptor or a NoteActivity (a signal also
// ends it). True when something came, false after the whole wait. Under a manual clock (tests)
// nothing blocks: true at once when a NoteActivity is pending, else the clock advances by
// `millis` and the answer is false.
bool WaitForActivity(uint32_t millis);

}  // namespace vell::platform
