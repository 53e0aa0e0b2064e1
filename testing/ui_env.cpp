/*
 * Isolates a window-system test by pointing VELLORIDGE_DESKTOP at a folder of its own and
 * resetting the window manager and the screen at both ends of the test. PumpPending is the message
 * loop that lets waiting work run without blocking.
 */
#include "testing/ui_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/gdi/screen.h"
#include "platform/user/input.h"
#include "platform/user/testhooks.h"
#include "platform/user/theme.h"

namespace vell::testing {
namespace {

std::atomic<int> gCounter{0};

}  // namespace

UiTestEnvironment::UiTestEnvironment() {
  const char* base = std::getenv("VELL_TEST_TMP");
  std::string root = base && *base ? base : "/tmp";
  ::mkdir(root.c_str(), 0700);
  // The process id separates test programs running at once, and the counter separates environments
  // within one: process 812 uses desktop-812-0, then desktop-812-1. A folder left by an earlier
  // process with the same id is removed next.
  desktop_ = root + "/desktop-" + std::to_string(::getpid()) + "-" + std::to_string(gCounter++);
  std::filesystem::remove_all(desktop_);
  if (const char* v = std::getenv("VELLORIDGE_DESKTOP")) {
    // An empty value and an unset variable differ, so the flag tells the destructor whether to set
    // or unset.
    had_previous_ = true;
    previous_ = v;
  }
  ::setenv("VELLORIDGE_DESKTOP", desktop_.c_str(), 1);
  // Viewers are for people; tests that want one start it themselves.
  ::setenv("VELLORIDGE_VIEWER", "0", 1);
  user::ResetForTests();
  gdi::ResetScreen();
  user::SetInputInjection(true);
}

UiTestEnvironment::~UiTestEnvironment() {
  user::ResetForTests();
  user::SetInputInjection(false);
  gdi::ResetScreen();
  std::error_code ec;
  std::filesystem::remove_all(desktop_, ec);
  if (had_previous_) {
    ::setenv("VELLORIDGE_DESKTOP", previous_.c_str(), 1);
  } else {
    ::unsetenv("VELLORIDGE_DESKTOP");
  }
}

int PumpPending(int max) {
  int n = 0;
  MSG msg;
  while (n < max && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // PeekMessage has already removed the WM_QUIT, so it is posted again with its exit code for
      // an outer loop to find; it isn't counted.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    ++n;
  }
  return n;
}

}  // namespace vell::testing
