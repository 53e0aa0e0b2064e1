/*
 * Runs a blocking message loop and keeps a per-thread count of the modal loops now running.
 */
#include "platform/user/modal.h"

namespace vell::user {

namespace {
thread_local int gModalDepth = 0;
}  // namespace

int ModalLoopDepth() { return gModalDepth; }
ModalLoopScope::ModalLoopScope() { ++gModalDepth; }
ModalLoopScope::~ModalLoopScope() { --gModalDepth; }

bool RunModalLoop(const std::function<bool()>& done, const std::function<bool(MSG&)>& filter) {
  ModalLoopScope modal;
  MSG msg{};
  while (!done()) {
    // This blocks, so `done` is asked again only after a message has been handled.
    if (!GetMessageA(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (filter && filter(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return true;
}

}  // namespace vell::user
