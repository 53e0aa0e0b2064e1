// The modal loop every nested loop of the window system is made of (move and size tracking,
// scroll-bar tracking, and the dialog, message-box and menu loops built on the window
// manager). It runs the calling thread's messages through the one retrieval core, so timers,
// sent messages and paints keep flowing inside it.
#pragma once

#include <functional>

#include "platform/win32/user.h"

namespace vell::user {

// Retrieves, translates and dispatches messages until `done` answers true (asked before each
// message). `filter`, when given, sees every message first and answers true when it has
// handled it (it is then not dispatched). WM_QUIT ends the loop at once and is posted again so
// the loop around this one sees it; the answer is then false.
bool RunModalLoop(const std::function<bool()>& done, const std::function<bool(MSG&)>& filter = {});

}  // namespace vell::user
