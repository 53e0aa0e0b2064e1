// The headless screen shown on an X display of the test's own (Xvfb and the viewer), for
// tests that check a window shows in X11 as it was drawn: the pixels the X server holds for
// the window's area are read back and compared with the screen's, and can be kept as a PNG.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/win32/user.h"

namespace vell::testing {

class Xvfb;

class X11View {
 public:
  // Starts Xvfb and the viewer on it; running() tells whether both came up.
  X11View();
  ~X11View();
  X11View(const X11View&) = delete;
  X11View& operator=(const X11View&) = delete;

  bool running() const { return running_; }
  // Brings the window to the front, waits until the X window shows it and compares what
  // the X server holds for the window's area with the headless screen's pixels. The X
  // server's pixels are written to `png` (a host path) when one is given.
  ::testing::AssertionResult Shows(HWND hwnd, const std::string& png = std::string());

 private:
  std::unique_ptr<Xvfb> server_;
  bool running_ = false;
};

}  // namespace vell::testing
