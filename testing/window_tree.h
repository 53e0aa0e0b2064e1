// What a person sees of a program running on a test's desktop, and the hands that drive it:
// the window tree the program writes when asked (platform/user/window_tree.h) read into
// records, helpers that find windows, list rows, box texts and alerts in it, and keyboard,
// mouse and menu input sent over the desktop link into the program's input stream.
// Programs on several desktops can be driven at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/user.h"

namespace vell::testing {

struct TreeWindow {
  uint32_t handle = 0;
  uint32_t parent = 0;
  uint32_t owner = 0;
  int depth = 0;
  std::string cls;
  std::string text;
  RECT rect{};  // on the screen
  bool visible = false;
  bool enabled = false;
  bool focus = false;
  bool active = false;
  long id = 0;
  uint32_t style = 0;
  // What the program's describers said: each line a kind ("row", "box", "text" ...) and fields.
  std::vector<std::vector<std::string>> content;
};

struct TreeMenuItem {
  uint32_t window = 0;  // the top-level window of a menu bar, or a popup menu's window
  std::string path;     // "2.4": the fifth item of the third menu (of the bar)
  uint32_t command = 0;
  std::string text;
  bool greyed = false;
  bool checked = false;
  bool separator = false;
  bool popup = false;
  bool placed = false;  // the rectangle is where the item shows now
  RECT rect{};          // on the screen
};

class WindowTree {
 public:
  // False for a text that is not a window tree.
  bool Parse(std::string_view text);

  const TreeWindow* Window(uint32_t handle) const;
  // The first visible window whose text is `title` (or starts with it, with `prefix`).
  const TreeWindow* Titled(std::string_view title, bool prefix = false) const;
  // The first visible window of a class (compared without regard to case) inside `within`
  // (anywhere when null).
  const TreeWindow* OfClass(std::string_view cls, const TreeWindow* within = nullptr) const;
  // `w` and every window inside it.
  std::vector<const TreeWindow*> Family(const TreeWindow& w) const;
  const TreeWindow* Focus() const;
  const TreeWindow* Active() const;
  // The content lines of a kind of `w` and the windows inside it (the kind not repeated).
  std::vector<std::vector<std::string>> Content(const TreeWindow& w, std::string_view kind) const;
  // The rows of the list panes inside `w`: each row's column texts as shown.
  std::vector<std::vector<std::string>> Rows(const TreeWindow& w) const;
  // Whether a row of the lists inside `w` has a column text containing `text`.
  bool HasRow(const TreeWindow& w, std::string_view text) const;
  // Whether the window titled `title` shows a button (a form box, a toolbar's among them)
  // reading `caption` that takes clicks: toolbars' buttons follow their commands' states.
  bool ButtonEnabled(std::string_view title, std::string_view caption) const;
  // The text of form box `id` inside `w` (the first one found, buttons and toolbar spacers
  // left out: toolbars number theirs from 1 too); empty when none.
  std::string BoxText(const TreeWindow& w, long id) const;
  // Where form box `id` inside `w` lies on the screen; false when there is none.
  bool BoxRect(const TreeWindow& w, long id, RECT* rect) const;
  // Where the first shown row of the lists inside `w` with a cell containing `text` lies on
  // the screen; false when no such row shows.
  bool RowRect(const TreeWindow& w, std::string_view text, RECT* rect) const;
  // The text of the text panes inside `w`, joined by line feeds.
  std::string PaneText(const TreeWindow& w) const;
  // The visible message box or dialog nearest the top (class "#32770"), else null; its title is
  // its text, the message its static controls' texts joined by line feeds.
  const TreeWindow* Alert() const;
  std::string AlertText() const;
  // The menu bar's item for a command (of the first window with a bar that has it).
  const TreeMenuItem* BarItem(uint32_t command) const;
  // The menu bar's item at a path ("2" a menu's title, "2.4" an item in it).
  const TreeMenuItem* BarItemAt(uint32_t window, std::string_view path) const;
  // An item of a popup menu shown now.
  const TreeMenuItem* ShownItem(uint32_t command) const;
  // A readable list of the visible windows, for failure messages.
  std::string Describe() const;

  std::vector<TreeWindow> windows;
  std::vector<TreeMenuItem> menus;
  int32_t pid = 0;
};

// A program on a desktop, seen and driven as a person would.
class DeskDriver {
 public:
  DeskDriver(std::string desktop_folder, pid_t pid);

  // Asks the program for its window tree and waits for the answer (at most `seconds`).
  bool Fetch(WindowTree* tree, int seconds = 20);
  // Asks again and again until `done` holds for the tree (at most `seconds`, a bound for a
  // loaded machine, not a time the test relies on). The last tree is in last().
  bool WaitFor(const std::function<bool(const WindowTree&)>& done, int seconds = 30);
  // Waits for a visible window titled `title`; null when none came.
  const TreeWindow* WaitForWindow(std::string_view title, bool prefix = false, int seconds = 30);
  const WindowTree& last() const { return last_; }

  // Keys as a keyboard gives them, to wherever the focus is when the program takes them:
  // characters (upper case and symbols with Shift; \r Return, \t Tab, \b Backspace, \x1b
  // Escape, other control characters as Control and a letter).
  bool Type(std::string_view text);
  bool Key(int virtual_key, bool ctrl = false, bool shift = false, bool alt = false);
  // A click of the left button (twice for a double click) at a point on the screen, or at a
  // point of a window (relative to its top-left corner; its centre when x and y are -1).
  bool ClickAt(POINT screen, bool twice = false, bool right = false);
  bool Click(const TreeWindow& w, int x = -1, int y = -1, bool twice = false, bool right = false);
  // Drags with the left button from one point of the screen to another as a hand does: the
  // button goes down, the mouse moves there in steps, a pause over the target, the button
  // comes up. Ctrl held throughout with `ctrl` (a copy).
  bool Drag(POINT from, POINT to, bool ctrl = false);
  // Clicks form box `id` of the window titled `title` (in the last tree); false when it is
  // not there.
  bool ClickBox(std::string_view title, long id);
  // Clicks the button (a form box showing `caption`, a toolbar's among them) of the window
  // titled `title`.
  bool ClickButton(std::string_view title, std::string_view caption);
  // Clicks (twice: opens) the row of the window titled `title` whose cells hold `text`.
  bool ClickRow(std::string_view title, std::string_view text, bool twice = false);
  // Chooses a command of the active frame's menu bar with the mouse: a click on the menu's
  // title, then one on each submenu on the way, then one on the item in the menu that opens.
  // False when the bar has no such item, it is greyed or the menu did not show it.
  bool ChooseMenu(uint32_t command);

 private:
  bool SendInput(UINT message, uint64_t wparam, POINT point);

  // Longer than the window system's double-click time.
  static constexpr int kDoubleClickMillis = 600;

  std::string folder_;
  uint64_t desktop_id_;
  pid_t pid_;
  uint64_t next_request_ = 1;
  WindowTree last_;
  POINT last_click_{-100, -100};
  std::chrono::steady_clock::time_point last_click_time_{};
};

}  // namespace vell::testing
