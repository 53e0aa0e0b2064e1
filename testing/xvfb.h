// An X server of a test's own (Xvfb), for tests that show the screen in a real X11 window.
#pragma once

#include <sys/types.h>

#include <string>

namespace vell::testing {

// Starts Xvfb on a display number it picks itself (1024 x 768, 24 bits); display() is empty
// when Xvfb is not installed or did not start. Stopped by the destructor.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }
  // Whether Xvfb is installed where it is looked for.
  static bool Installed();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace vell::testing
