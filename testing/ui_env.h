// A window-system test environment: a desktop of the test's own, injected input allowed, and
// everything reset afterwards; plus pumps that run what is waiting without blocking.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/user.h"

namespace vell::testing {

class UiTestEnvironment {
 public:
  // Makes a fresh desktop folder (under VELL_TEST_TMP, else /tmp) and points
  // VELLORIDGE_DESKTOP at it, turns input injection on and resets the screen and theme.
  // Create it before the test makes its first window.
  UiTestEnvironment();
  // Destroys the test's windows and resets the window manager; removes the desktop folder.
  ~UiTestEnvironment();
  UiTestEnvironment(const UiTestEnvironment&) = delete;
  UiTestEnvironment& operator=(const UiTestEnvironment&) = delete;

  const std::string& desktop() const { return desktop_; }

 private:
  std::string desktop_;
  std::string previous_;
  bool had_previous_ = false;
};

// Dispatches every message that waits now (PeekMessage, TranslateMessage, DispatchMessage),
// paints and due timers included, until none is left or `max` were dispatched. Returns the
// number dispatched. A WM_QUIT ends it and is put back.
int PumpPending(int max = 100000);

}  // namespace vell::testing
