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

// How many modal loops of the calling thread run now: this loop, modal dialogs and message
// boxes, tracked menus and drags each count while they run. 0 outside them. The program's
// modal state is read from it.
int ModalLoopDepth();

// Counts one modal loop for its lifetime (each of the loops above holds one).
class ModalLoopScope {
 public:
  ModalLoopScope();
  ~ModalLoopScope();
  ModalLoopScope(const ModalLoopScope&) = delete;
  ModalLoopScope& operator=(const ModalLoopScope&) = delete;
};

}  // namespace vell::user
