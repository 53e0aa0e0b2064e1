/*
 * Reads the tab-separated text a program writes about its windows into records, searches those
 * records, and drives the program with input packets. Parse fills windows and menus, and the
 * finders return pointers into those vectors, so a found window or item lasts only until its tree
 * is parsed again, replaced or destroyed. DeskDriver::Fetch sends a query and polls for the answer
 * file; WaitFor repeats that and keeps the newest parsed tree in last_. ClickBox, ClickButton and
 * ClickRow take their points from last_ without asking again, so a WaitFor has to come before
 * them.
 */
#include "testing/window_tree.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/user/desktop.h"
#include "platform/user/desktop_link.h"
#include "platform/user/input.h"
#include "platform/user/window_tree.h"
#include "platform/win32/user.h"

namespace vell::testing {
namespace {

// Cuts at the tabs first and unescapes each piece afterwards, so a tab that unescaping brings back
// stays inside its field. A line with n tabs gives n + 1 fields, and two tabs in a row leave an
// empty piece between them, which keeps the later fields at their fixed positions.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    out.push_back(vell::user::UnescapeTreeField(line.substr(start, tab == std::string_view::npos ? line.npos : tab - start)));
    if (tab == std::string_view::npos) return out;
    start = tab + 1;
  }
}

// Reading stops at the first character that is no hex digit, and a field without digits gives 0.
uint32_t HexField(const std::string& s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16)); }

// Leaves *r alone unless four numbers were read, so a caller's earlier value survives a failure.
bool RectField(const std::string& s, RECT* r) {
  int v[4] = {};
  if (std::sscanf(s.c_str(), "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
  *r = RECT{v[0], v[1], v[2], v[3]};
  return true;
}

// Folds ASCII letters alone, so the bytes of UTF-8 text pass through and no locale plays a part.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

}  // namespace

// Handles one record per line, its kind in the first field. Unknown kinds and lines with too few
// fields are skipped, and extra fields are ignored except in content lines, which keep them. The
// old records go first, so the tree has changed even when the result is false.
bool WindowTree::Parse(std::string_view text) {
  windows.clear();
  menus.clear();
  pid = 0;
  bool header = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its line feed: end becomes the text's size, start moves past it and
    // the loop stops.
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string> f = Fields(text.substr(start, end - start));
    start = end + 1;
    if (f.empty()) continue;
    if (f[0] == "tree" && f.size() >= 2) {
      header = true;
      pid = static_cast<int32_t>(std::atoi(f[1].c_str()));
    } else if (f[0] == "window" && f.size() >= 11) {
      TreeWindow w;
      w.handle = HexField(f[1]);
      w.parent = HexField(f[2]);
      w.owner = HexField(f[3]);
      w.depth = std::atoi(f[4].c_str());
      w.cls = f[5];
      w.text = f[6];
      (void)RectField(f[7], &w.rect);
      // The flags field is a set of letters in whatever order: "ve" is visible and enabled,
      // without focus and not active.
      w.visible = f[8].find('v') != std::string::npos;
      w.enabled = f[8].find('e') != std::string::npos;
      w.focus = f[8].find('f') != std::string::npos;
      w.active = f[8].find('a') != std::string::npos;
      w.id = std::atol(f[9].c_str());
      w.style = HexField(f[10]);
      windows.push_back(std::move(w));
    } else if (f[0] == "content" && f.size() >= 3) {
      const uint32_t handle = HexField(f[1]);
      // Content belongs to a window already read, so its line must come after the window's; with
      // no such handle it is dropped. Searching from the back finds the most recently listed
      // window first.
      for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (it->handle != handle) continue;
        // The kind becomes element 0 and its fields follow: a line of content, 1a, row, A, B is
        // stored as row, A, B. Content() later drops the kind, so indexes into its results are one
        // lower.
        it->content.emplace_back(f.begin() + 2, f.end());
        break;
      }
    } else if (f[0] == "menu" && f.size() >= 7) {
      TreeMenuItem m;
      m.window = HexField(f[1]);
      m.path = f[2];
      m.command = static_cast<uint32_t>(std::strtoul(f[3].c_str(), nullptr, 10));
      m.text = f[4];
      m.greyed = f[5].find('g') != std::string::npos;
      m.checked = f[5].find('c') != std::string::npos;
      m.separator = f[5].find('s') != std::string::npos;
      m.popup = f[5].find('p') != std::string::npos;
      // An item whose field holds no four numbers counts as not placed and keeps a zero rectangle,
      // so check placed before clicking it.
      m.placed = RectField(f[6], &m.rect);
      menus.push_back(std::move(m));
    }
  }
  return header;
}

const TreeWindow* WindowTree::Window(uint32_t handle) const {
  for (const TreeWindow& w : windows)
    if (w.handle == handle) return &w;
  return nullptr;
}

const TreeWindow* WindowTree::Titled(std::string_view title, bool prefix) const {
  for (const TreeWindow& w : windows) {
    if (!w.visible) continue;
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    if (prefix ? w.text.rfind(title, 0) == 0 : w.text == title) return &w;
  }
  return nullptr;
}

// `within` itself can be the answer, since Family begins with it.
const TreeWindow* WindowTree::OfClass(std::string_view cls, const TreeWindow* within) const {
  const std::string want = Lower(cls);
  if (within != nullptr) {
    for (const TreeWindow* w : Family(*within))
      if (w->visible && Lower(w->cls) == want) return w;
    return nullptr;
  }
  for (const TreeWindow& w : windows)
    if (w.visible && Lower(w.cls) == want) return &w;
  return nullptr;
}

std::vector<const TreeWindow*> WindowTree::Family(const TreeWindow& w) const {
  // Windows are listed depth first: the family is `w` and what follows it deeper.
  std::vector<const TreeWindow*> out;
  // The match is by handle, not by address, so `w` may be a copy or come from an earlier tree; the
  // result still points into this one. A handle no longer listed gives an empty family.
  size_t i = 0;
  while (i < windows.size() && windows[i].handle != w.handle) ++i;
  if (i == windows.size()) return out;
  out.push_back(&windows[i]);
  // With depths 0, 1, 2, 1, 0 the first window's family is the first four: the next 0 ends it.
  for (size_t j = i + 1; j < windows.size() && windows[j].depth > windows[i].depth; ++j) out.push_back(&windows[j]);
  return out;
}

const TreeWindow* WindowTree::Focus() const {
  for (const TreeWindow& w : windows)
    if (w.focus) return &w;
  return nullptr;
}

const TreeWindow* WindowTree::Active() const {
  for (const TreeWindow& w : windows)
    if (w.active) return &w;
  return nullptr;
}

// The lines are copied, so the result stays good after the tree is replaced.
std::vector<std::vector<std::string>> WindowTree::Content(const TreeWindow& w, std::string_view kind) const {
  std::vector<std::vector<std::string>> out;
  for (const TreeWindow* x : Family(w))
    for (const auto& line : x->content)
      if (!line.empty() && line[0] == kind) out.emplace_back(line.begin() + 1, line.end());
  return out;
}

std::vector<std::vector<std::string>> WindowTree::Rows(const TreeWindow& w) const { return Content(w, "row"); }

// With the kind dropped, a box line holds its id at 0, its caption at 2, its state letters at 3
// and its rectangle at 4. An 'r' among the letters rules a box out, but the search goes on to
// later boxes with the same caption.
bool WindowTree::ButtonEnabled(std::string_view title, std::string_view caption) const {
  const TreeWindow* w = Titled(title);
  if (w == nullptr) return false;
  for (const auto& box : Content(*w, "box"))
    if (box.size() >= 4 && box[2] == caption && box[3].find('r') == std::string::npos) return true;
  return false;
}

bool WindowTree::HasRow(const TreeWindow& w, std::string_view text) const {
  for (const auto& row : Rows(w))
    for (const std::string& cell : row)
      if (cell.find(text) != std::string::npos) return true;
  return false;
}

// An empty result can also mean that the box was found and has no text.
std::string WindowTree::BoxText(const TreeWindow& w, long id) const {
  for (const auto& box : Content(w, "box")) {
    // A toolbar's buttons and spacers number themselves from 1 as well.
    if (box.size() < 3 || box[1] == "35" || box[1] == "90") continue;
    if (std::atol(box[0].c_str()) == id) return box[2];
  }
  return {};
}

// The first box with this id and enough fields decides: if its rectangle can't be read the result
// is false, and later boxes are not tried.
bool WindowTree::BoxRect(const TreeWindow& w, long id, RECT* rect) const {
  for (const auto& box : Content(w, "box"))
    if (box.size() >= 5 && std::atol(box[0].c_str()) == id) return RectField(box[4], rect);
  return false;
}

// Rows are numbered from 0 within each window, and a "rowrect" line gives such a number and a
// rectangle. With rows A, B, C and the text B, wanted becomes 1 and the line "rowrect", 1 supplies
// the place. That line must come after its row, since wanted is unknown before. Only the first
// matching row of a window is considered; if it has no rectangle, the search moves to the next
// window.
bool WindowTree::RowRect(const TreeWindow& w, std::string_view text, RECT* rect) const {
  for (const TreeWindow* x : Family(w)) {
    int row = 0;
    int wanted = -1;
    for (const auto& line : x->content) {
      if (line.empty()) continue;
      if (line[0] == "row") {
        for (size_t i = 1; i < line.size() && wanted < 0; ++i)
          if (line[i].find(text) != std::string::npos) wanted = row;
        ++row;
      } else if (line[0] == "rowrect" && line.size() >= 3 && wanted >= 0 && std::atoi(line[1].c_str()) == wanted) {
        return RectField(line[2], rect);
      }
    }
  }
  return false;
}

std::string WindowTree::PaneText(const TreeWindow& w) const {
  std::string out;
  for (const auto& text : Content(w, "text")) {
    if (text.empty()) continue;
    if (!out.empty()) out += '\n';
    // Only the last field of a text line is the text; fields before it are left out.
    out += text.back();
  }
  return out;
}

const TreeWindow* WindowTree::Alert() const {
  for (const TreeWindow& w : windows)
    if (w.depth == 0 && w.visible && w.cls == "#32770") return &w;
  return nullptr;
}

// No alert and an alert without static texts both give an empty string; Alert() tells them apart.
std::string WindowTree::AlertText() const {
  const TreeWindow* alert = Alert();
  if (alert == nullptr) return {};
  std::string out;
  for (const TreeWindow* w : Family(*alert)) {
    if (w == alert || Lower(w->cls) != "static" || w->text.empty()) continue;
    if (!out.empty()) out += '\n';
    out += w->text;
  }
  return out;
}

// Class "#32768" is the system's popup menu window, so leaving it out keeps to menu bars.
// ShownItem asks for that same class to find the open menus.
const TreeMenuItem* WindowTree::BarItem(uint32_t command) const {
  for (const TreeMenuItem& m : menus) {
    const TreeWindow* w = Window(m.window);
    if (m.command == command && !m.popup && !m.separator && w != nullptr && w->cls != "#32768") return &m;
  }
  return nullptr;
}

const TreeMenuItem* WindowTree::BarItemAt(uint32_t window, std::string_view path) const {
  for (const TreeMenuItem& m : menus)
    if (m.window == window && m.path == path) return &m;
  return nullptr;
}

const TreeMenuItem* WindowTree::ShownItem(uint32_t command) const {
  for (const TreeMenuItem& m : menus) {
    const TreeWindow* w = Window(m.window);
    if (m.command == command && m.placed && !m.popup && w != nullptr && w->cls == "#32768" && w->visible) return &m;
  }
  return nullptr;
}

// A window is indented two spaces per level and its content four more: at depth 1 that is 2 and 6.
std::string WindowTree::Describe() const {
  std::string out;
  for (const TreeWindow& w : windows) {
    if (!w.visible) continue;
    out += std::string(static_cast<size_t>(w.depth) * 2, ' ') + w.cls + " \"" + w.text + "\"";
    if (w.focus) out += " (focus)";
    if (!w.enabled) out += " (disabled)";
    out += '\n';
    for (const auto& line : w.content) {
      out += std::string(static_cast<size_t>(w.depth) * 2 + 4, ' ');
      for (size_t i = 0; i < line.size(); ++i) out += (i ? " | " : "") + line[i];
      out += '\n';
    }
  }
  return out;
}

// desktop_id_ is worked out from folder_, as the parameter has been moved from by then. folder_
// must therefore stay declared before desktop_id_.
DeskDriver::DeskDriver(std::string desktop_folder, pid_t pid)
    : folder_(std::move(desktop_folder)), desktop_id_(vell::user::Desktop(folder_).Id()), pid_(pid) {}

bool DeskDriver::Fetch(WindowTree* tree, int seconds) {
  // The process id fills the high half and the counter the low one, so test processes running
  // together ask under different numbers: process 5's third request is 0x500000003.
  const uint64_t request = (static_cast<uint64_t>(::getpid()) << 32) | next_request_++;
  const std::string path = vell::user::WindowTreeAnswerPath(folder_, pid_, request);
  vell::user::LinkPacket p;
  p.kind = vell::user::LinkKind::kQuery;
  p.message = vell::user::kWindowTreeQuery;
  p.request = request;
  if (!vell::user::SendLinkPacketTo(desktop_id_, pid_, p)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text;
    if (vell::user::ReadWholeFile(path, &text)) {
      ::unlink(path.c_str());
      // The first file read settles the call: text without a "tree" line gives false at once, with
      // no further waiting.
      return tree->Parse(text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Asks at least once, even with a limit of 0, and may overrun the limit because a single Fetch can
// wait 3 seconds. When a Fetch fails, last_ keeps the tree before it.
bool DeskDriver::WaitFor(const std::function<bool(const WindowTree&)>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  do {
    // A question asked before the program had windows is never answered: ask again.
    WindowTree tree;
    if (Fetch(&tree, 3)) {
      // The tree moves into last_ before `done` sees it, so pointers that `done` picks out stay
      // valid after the return, until the next tree is stored.
      last_ = std::move(tree);
      if (done(last_)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

const TreeWindow* DeskDriver::WaitForWindow(std::string_view title, bool prefix, int seconds) {
  if (!WaitFor([&](const WindowTree& t) { return t.Titled(title, prefix) != nullptr; }, seconds)) return nullptr;
  return last_.Titled(title, prefix);
}

// Packs x into the low 32 bits of lparam and y into the high ones. Going through uint32_t keeps a
// negative x from spreading its sign over y: (-1, 2) becomes 0x00000002FFFFFFFF.
bool DeskDriver::SendInput(UINT message, uint64_t wparam, POINT point) {
  vell::user::LinkPacket p;
  p.kind = vell::user::LinkKind::kInput;
  p.message = message;
  p.wparam = wparam;
  p.lparam = static_cast<uint64_t>(static_cast<uint32_t>(point.x)) |
             (static_cast<uint64_t>(static_cast<uint32_t>(point.y)) << 32);
  return vell::user::SendLinkPacketTo(desktop_id_, pid_, p);
}

bool DeskDriver::Key(int vk, bool ctrl, bool shift, bool alt) {
  bool ok = true;
  if (alt) ok = ok && SendInput(WM_KEYDOWN, VK_MENU, POINT{});
  if (ctrl) ok = ok && SendInput(WM_KEYDOWN, VK_CONTROL, POINT{});
  if (shift) ok = ok && SendInput(WM_KEYDOWN, VK_SHIFT, POINT{});
  ok = ok && SendInput(WM_KEYDOWN, static_cast<uint64_t>(vk), POINT{}) &&
       SendInput(WM_KEYUP, static_cast<uint64_t>(vk), POINT{});
  // The release stands before `&& ok` so that it is sent even after a failure; otherwise a
  // modifier could stay held for the keys that follow. Releases run in the reverse order of the
  // presses.
  if (shift) ok = SendInput(WM_KEYUP, VK_SHIFT, POINT{}) && ok;
  if (ctrl) ok = SendInput(WM_KEYUP, VK_CONTROL, POINT{}) && ok;
  if (alt) ok = SendInput(WM_KEYUP, VK_MENU, POINT{}) && ok;
  return ok;
}

// Works byte by byte and stops at the first one that fails; the keys before it have already been
// sent.
bool DeskDriver::Type(std::string_view text) {
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    bool ok;
    if (c == '\r' || c == '\n') {
      ok = Key(VK_RETURN);
    } else if (c == '\t') {
      ok = Key(VK_TAB);
    } else if (c == '\b') {
      ok = Key(VK_BACK);
    } else if (c == 0x1B) {
      ok = Key(VK_ESCAPE);
    } else if (c >= 1 && c <= 26) {
      // Code 3 becomes 'C' with Control. Return, Tab and Backspace also lie between 1 and 26, so
      // they have to be tested before this branch.
      ok = Key('A' + c - 1, true);
    } else {
      int vk = 0;
      bool shift = false;
      if (!vell::user::KeyOfCharacter(ch, &vk, &shift)) return false;
      ok = Key(vk, false, shift);
    }
    if (!ok) return false;
  }
  return true;
}

bool DeskDriver::ClickAt(POINT screen, bool twice, bool right) {
  const UINT down = right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
  const UINT up = right ? WM_RBUTTONUP : WM_LBUTTONUP;
  // Two clicks at one spot closer together than the double-click time are one double click:
  // a second single click there waits as long as a hand would.
  const auto now = std::chrono::steady_clock::now();
  // With the last click at (50, 50) 200 ms ago, a click at (53, 48) waits another 400 ms, while
  // one at (55, 50) goes out at once.
  if (std::abs(screen.x - last_click_.x) <= 4 && std::abs(screen.y - last_click_.y) <= 4 &&
      now - last_click_time_ < std::chrono::milliseconds(kDoubleClickMillis)) {
    std::this_thread::sleep_until(last_click_time_ + std::chrono::milliseconds(kDoubleClickMillis));
  }
  bool ok = SendInput(WM_MOUSEMOVE, 0, screen);
  // The two clicks of a double click follow each other without a pause, to stay within the
  // double-click time.
  for (int i = 0; i < (twice ? 2 : 1) && ok; ++i) ok = SendInput(down, 0, screen) && SendInput(up, 0, screen);
  last_click_ = screen;
  // Taken after the sends, so the next wait counts from the last release.
  last_click_time_ = std::chrono::steady_clock::now();
  return ok;
}

bool DeskDriver::Drag(POINT from, POINT to, bool ctrl) {
  constexpr int kSteps = 6;
  // The program takes each step before the next comes, as it would from a hand.
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(120)); };
  bool ok = (!ctrl || SendInput(WM_KEYDOWN, VK_CONTROL, POINT{})) && SendInput(WM_MOUSEMOVE, 0, from) &&
            SendInput(WM_LBUTTONDOWN, MK_LBUTTON, from);
  pause();
  for (int i = 1; i <= kSteps && ok; ++i) {
    // Multiplying before dividing makes the last step land exactly on `to`: from 0 to 100 the
    // steps are 16, 33, 50, 66, 83, 100.
    const POINT at{from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps};
    ok = SendInput(WM_MOUSEMOVE, MK_LBUTTON, at);
    pause();
  }
  ok = ok && SendInput(WM_LBUTTONUP, 0, to);
  if (ctrl) ok = SendInput(WM_KEYUP, VK_CONTROL, POINT{}) && ok;
  // Forgets the last click's place, so a click after the drag isn't held back on its account.
  last_click_ = POINT{-100, -100};
  return ok;
}

bool DeskDriver::Click(const TreeWindow& w, int x, int y, bool twice, bool right) {
  // Both values must be negative to mean the centre; a single negative one is an offset outside
  // the window.
  const POINT at = x < 0 && y < 0 ? Centre(w.rect) : POINT{w.rect.left + x, w.rect.top + y};
  return ClickAt(at, twice, right);
}

bool DeskDriver::ClickBox(std::string_view title, long id) {
  const TreeWindow* w = last_.Titled(title);
  RECT r{};
  return w != nullptr && last_.BoxRect(*w, id, &r) && ClickAt(Centre(r));
}

// The state letters are not looked at, so a button that ButtonEnabled rejects is clicked too; true
// means that the input was sent.
bool DeskDriver::ClickButton(std::string_view title, std::string_view caption) {
  const TreeWindow* w = last_.Titled(title);
  if (w == nullptr) return false;
  for (const auto& box : last_.Content(*w, "box")) {
    RECT r{};
    if (box.size() >= 5 && box[2] == caption && RectField(box[4], &r)) return ClickAt(Centre(r));
  }
  return false;
}

// A row from x 100 to 900 is clicked at 260, a narrow one from 100 to 300 at its middle, 200.
bool DeskDriver::ClickRow(std::string_view title, std::string_view text, bool twice) {
  const TreeWindow* w = last_.Titled(title);
  RECT r{};
  if (w == nullptr || !last_.RowRect(*w, text, &r)) return false;
  // Clear of the icon columns at the left, inside the row.
  return ClickAt(POINT{std::min<LONG>(r.left + 160, (r.left + r.right) / 2), (r.top + r.bottom) / 2}, twice);
}

bool DeskDriver::ChooseMenu(uint32_t command) {
  // The bar of the active frame first (an owned window is active while its owner's bar shows).
  auto find = [command](const WindowTree& t) {
    const TreeMenuItem* found = nullptr;
    for (const TreeMenuItem& m : t.menus) {
      const TreeWindow* w = t.Window(m.window);
      if (m.command != command || m.popup || w == nullptr || w->cls == "#32768" || !w->visible) continue;
      // The first match stands until one in an active window replaces it.
      if (found == nullptr || w->active) found = &m;
    }
    return found;
  };
  auto barTitle = [](const WindowTree& t, const TreeMenuItem& m) {
    // Path "2.4.1" gives the title "2"; a path without a dot is its own title.
    const TreeMenuItem* title = t.BarItemAt(m.window, m.path.substr(0, m.path.find('.')));
    return title != nullptr && title->placed ? title : nullptr;
  };
  // Menus a program fills as it goes (the ones a login adds) are waited for a while.
  if (!WaitFor([&](const WindowTree& t) {
        const TreeMenuItem* m = find(t);
        return m != nullptr && barTitle(t, *m) != nullptr;
      }, 30))
    return false;
  // A copy, because the waits below replace last_ while item and title still point into this tree.
  const WindowTree tree = last_;
  // Whether the item is greyed is seen once its menu shows (programs set it then).
  const TreeMenuItem* item = find(tree);
  const std::string top = item->path.substr(0, item->path.find('.'));
  const TreeMenuItem* title = barTitle(tree, *item);
  if (!ClickAt(Centre(title->rect))) return false;
  // An item in a submenu: each submenu on the way opens by a click on its item.
  for (size_t dot = item->path.find('.', top.size() + 1); dot != std::string::npos;
       dot = item->path.find('.', dot + 1)) {
    const TreeMenuItem* sub = tree.BarItemAt(item->window, item->path.substr(0, dot));
    if (sub == nullptr) return false;
    // The bar's item and the one in the open popup belong to different windows, so they are
    // matched by text.
    const std::string text = sub->text;
    const TreeMenuItem* opener = nullptr;
    if (!WaitFor([&](const WindowTree& t) {
          for (const TreeMenuItem& m : t.menus) {
            const TreeWindow* w = t.Window(m.window);
            if (m.popup && m.placed && m.text == text && w != nullptr && w->cls == "#32768" && w->visible) {
              // Points into last_, which is good for the click below but not beyond the next wait.
              opener = &m;
              return true;
            }
          }
          return false;
        }, 20))
      return false;
    if (!ClickAt(Centre(opener->rect))) return false;
  }
  const TreeMenuItem* shown = nullptr;
  if (!WaitFor([&](const WindowTree& t) { return (shown = t.ShownItem(command)) != nullptr; }, 20)) return false;
  if (shown->greyed) {
    (void)Key(VK_ESCAPE);
    (void)Key(VK_ESCAPE);
    return false;
  }
  // The handle is copied out because `shown` dangles once the wait below stores a new tree.
  const uint32_t menu = shown->window;
  if (!ClickAt(Centre(shown->rect))) return false;
  // The choice is made once its menu has closed: the command is then queued ahead of any
  // input sent after this, so a click computed from a later tree lands where that tree shows.
  // (A command that keeps the program busy for long only delays this; the steps after it
  // wait for what they need.)
  (void)WaitFor([menu](const WindowTree& t) {
    const TreeWindow* w = t.Window(menu);
    return w == nullptr || !w->visible;
  }, 20);
  // True says that the item was clicked, even if the menu was still showing when the wait ran out.
  return true;
}

}  // namespace vell::testing
