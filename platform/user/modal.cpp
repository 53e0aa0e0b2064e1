#include "platform/user/modal.h"

namespace vell::user {

bool RunModalLoop(const std::function<bool()>& done, const std::function<bool(MSG&)>& filter) {
  MSG msg{};
  while (!done()) {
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
