// Test-only resets of the window system's process-wide state (used by testing/ui_env.h).
#pragma once

#include <cstdint>
#include <optional>

namespace vell::user {

// Destroys every window of the calling thread (with the usual messages), kills its timers,
// empties its queue and the quit flag, forgets focus, activation, capture and the caret,
// unregisters every class, clears the key state, the scheduled input, the last click, the
// help requests, the tray icons and the cursor, resets the theme, and drops the desktop so that the next use
// opens VELLORIDGE_DESKTOP again.
void ResetForTests();

// The clock time the calling thread's earliest timer is due, or none.
std::optional<uint64_t> NextTimerDue();

}  // namespace vell::user
