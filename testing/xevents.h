// A test's own connection to an X server, to give a program's X window what a user's mouse
// and keyboard would (events sent to the window) and to read back what the window shows.
// libX11 is loaded at run time: ok() is false where it is missing or the display is not there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vell::testing {

class XEvents {
 public:
  explicit XEvents(const std::string& display);
  ~XEvents();
  XEvents(const XEvents&) = delete;
  XEvents& operator=(const XEvents&) = delete;

  bool ok() const { return display_ != nullptr; }
  // The first top-level window mapped on the screen (a program's viewer window), 0 when none.
  unsigned long TopWindow();
  // A button press and release at (x, y) of the window: the left button, or the right one.
  bool Click(unsigned long window, int x, int y, bool right = false);
  // What a window manager sends when the window's close box is clicked.
  bool CloseBox(unsigned long window);
  // A key pressed and released, by its keysym name ("Return", "Tab", "Left", "F3", "n"), with Control and
  // Shift held around it when asked, as a keyboard gives them: the modifier's own key goes
  // down first and up last.
  bool Key(unsigned long window, const char* keysym, bool control = false, bool shift = false);
  // Printable ASCII text, each character as its key (Shift held for the shifted ones).
  bool Type(unsigned long window, const std::string& text);
  // The window's pixels in `width` x `height` from its top left corner (0x00RRGGBB, row by
  // row), read back from the X server.
  bool Capture(unsigned long window, int width, int height, std::vector<uint32_t>* pixels);

 private:
  bool KeyEvent(unsigned long window, unsigned long keysym, bool press, unsigned state);
  bool Send(unsigned long window, long mask, void* event);

  void* lib_ = nullptr;
  void* display_ = nullptr;
  struct Calls;
  Calls* calls_ = nullptr;
};

}  // namespace vell::testing
