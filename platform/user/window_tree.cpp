/*
 * Describes the process's windows as lines of tab-separated text and lets another process ask for
 * that text or send input. A query is queued as a special sent message for a window's thread, and
 * that thread builds the text and writes it to an answer file named after the process and the
 * request. The text is built from copies taken under the window state lock, which is released
 * before any control is asked for its contents. Menus have a lock of their own, and the two are
 * taken one after the other, not nested.
 */
#include "platform/user/window_tree.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/codepages.h"
#include "platform/user/input.h"
#include "platform/user/menus.h"
#include "platform/user/wm.h"
#include "platform/win32/dialogs.h"

namespace vell::user {
namespace {

// Null until a describer is set. It is atomic because it may be set on one thread while another is
// building a tree.
std::atomic<WindowContentDescriber> gDescriber{nullptr};

// A message number no window can be sent (real ones fit in 16 bits): a query waiting in a
// thread's queue of sent messages, answered by ProcessSentLocked instead of a procedure.
constexpr UINT kQueryMessage = 0x7FFF0000;

// A copy of what the tree shows of one window, so that the lines can be written after the state
// lock is released, even if the window has gone by then.
struct Snapshot {
  uint32_t handle = 0;
  uint32_t parent = 0;
  uint32_t owner = 0;
  uint32_t thread = 0;
  int depth = 0;
  std::string cls;
  std::string text;
  RECT rect{};
  bool visible = false;
  bool enabled = false;
  LONG_PTR id = 0;
  DWORD style = 0;
  bool password = false;
};

// Adds a window before its children, so a reader can rebuild the nesting from the order and the
// depth. A dead or message-only window is left out together with everything below it. The caller
// holds the state lock.
void SnapshotLocked(uint32_t handle, int depth, std::vector<Snapshot>* out) {
  Window* w = FindLocked(handle);
  if (!w || w->stage == Stage::kDead || w->message_only) return;
  Snapshot s;
  s.handle = w->handle;
  s.parent = w->parent;
  s.owner = w->owner;
  s.thread = w->thread;
  s.depth = depth;
  s.cls = w->cls ? w->cls->name : "";
  s.text = w->text;
  s.rect = WindowScreenRectLocked(w);
  s.visible = IsVisibleLocked(w);
  s.enabled = IsEnabledTreeLocked(w);
  s.id = w->id;
  s.style = w->style;
  // Noted here so that WindowTreeText can leave the text out. The class name is compared in lower
  // case, so "Edit" and "EDIT" count too.
  s.password = LowerAscii(s.cls) == "edit" && (w->style & ES_PASSWORD) != 0;
  out->push_back(std::move(s));
  const std::vector<uint32_t> children = w->children;
  for (uint32_t child : children) SnapshotLocked(child, depth + 1, out);
}

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Writes one line of the tree. Escaping each field keeps a tab or line break inside a window's
// text from being read as the end of a field or line.
void Line(std::string* out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out->push_back('\t');
    // The program's texts are in the ANSI code page; the tree is read as UTF-8.
    out->append(EscapeTreeField(vell::platform::AnsiToUtf8(fields[i])));
  }
  out->push_back('\n');
}

// The letters come in a fixed order: a checked, highlighted item with a submenu gives "cph", a
// plain item an empty string.
std::string MenuFlags(const MenuItem& item) {
  std::string f;
  if ((item.state & MFS_GRAYED) != 0) f += 'g';
  if ((item.state & MFS_CHECKED) != 0) f += 'c';
  if ((item.type & MFT_SEPARATOR) != 0) f += 's';
  if (item.submenu != nullptr) f += 'p';
  if ((item.state & MFS_HILITE) != 0) f += 'h';
  return f;
}

// The items of `menu` and its submenus under `prefix`; rectangles are offset by `origin`
// when `placed` (the menu was laid out where it shows now).
void MenuLines(std::string* out, uint32_t window, HMENU menu, const std::string& prefix, bool placed, POINT origin,
               int depth) {
  // The items are copied so that the menu lock is free again before the recursion below, which
  // takes the same non-recursive mutex.
  std::vector<MenuItem> items;
  {
    std::lock_guard<std::mutex> lock(Menus().mu);
    std::shared_ptr<Menu> m = FindMenuLocked(menu, false);
    if (!m) return;
    items = m->items;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    // The path is made of positions, not ids: the first item of the submenu under the bar's third
    // item is "2.0".
    const std::string path = prefix.empty() ? std::to_string(i) : prefix + "." + std::to_string(i);
    std::string rect;
    if (placed) {
      RECT r = item.rect;
      OffsetRect(&r, origin.x, origin.y);
      rect = RectText(r);
    }
    Line(out, {"menu", Hex(window), path, std::to_string(item.id), item.text, MenuFlags(item), rect});
    // Submenus of the bar are listed with their items; where they show, they are listed again
    // under their popup window.
    if (item.submenu != nullptr && depth < 8) MenuLines(out, window, item.submenu, path, false, POINT{}, depth + 1);
  }
}

// A list box's items: "item", its index, text and 1 when selected.
void ListBoxLines(std::string* out, uint32_t handle) {
  const HWND h = HW(handle);
  // An owner-drawn list without strings keeps numbers for its items, not texts.
  const LONG style = GetWindowLongA(h, GWL_STYLE);
  // For the number-keeping kind, the text query is skipped and the item gets an empty text.
  const bool texts = (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) == 0 || (style & LBS_HASSTRINGS) != 0;
  const LRESULT count = SendMessageA(h, LB_GETCOUNT, 0, 0);
  // At most 1000 items are listed. An error from LB_GETCOUNT is negative and so lists none.
  for (LRESULT i = 0; i < count && i < 1000; ++i) {
    std::string text;
    const LRESULT length = texts ? SendMessageA(h, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) : 0;
    if (length > 0 && length <= 4096) {
      // LB_GETTEXT also writes a terminating null, hence the extra byte. A text over 4096
      // characters is not fetched; its item is still listed, with an empty text.
      text.assign(static_cast<size_t>(length) + 1, '\0');
      const LRESULT got = SendMessageA(h, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
      // Cuts the terminator off again and never keeps more than the announced length, even if the
      // control answers with a larger number.
      text.resize(got > 0 ? std::min<size_t>(static_cast<size_t>(got), static_cast<size_t>(length)) : 0);
    }
    // LB_GETSEL answers -1 on error, so testing for non-zero would report a failed query as
    // selected.
    const bool selected = SendMessageA(h, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0;
    Line(out, {"content", Hex(handle), "item", std::to_string(i), text, selected ? "1" : "0"});
  }
}

}  // namespace

// Stores the kind as the first field. WindowTreeText later puts "content" and the window's handle
// in front of it.
void WindowContent::Add(std::string_view kind, const std::vector<std::string>& fields) {
  std::vector<std::string> line;
  line.reserve(fields.size() + 1);
  line.emplace_back(kind);
  line.insert(line.end(), fields.begin(), fields.end());
  lines_.push_back(std::move(line));
}

void SetWindowContentDescriber(WindowContentDescriber describer) { gDescriber.store(describer); }

// The backslash is doubled so that the text can be restored exactly: a real tab becomes \t, while
// a backslash followed by the letter t becomes \\t.
std::string EscapeTreeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string UnescapeTreeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    // Any other escaped character stands for itself, which is also how a doubled backslash becomes
    // a single one.
    out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c);
  }
  return out;
}

// The process and request numbers keep answers apart: process 42 answering request 7 writes
// tree-42-7 in the desktop folder.
std::string WindowTreeAnswerPath(const std::string& desktop_folder, int32_t pid, uint64_t request) {
  return desktop_folder + "/tree-" + std::to_string(pid) + "-" + std::to_string(request);
}

// Meant to run on a thread that owns windows, since only the calling thread's windows are asked
// for their live text and contents. Windows of other threads appear with their stored text,
// because sending them a message would mean waiting for their threads.
std::string WindowTreeText() {
  State& s = S();
  const uint32_t me = CurrentThread();
  std::vector<Snapshot> windows;
  uint32_t focus = 0, active = 0;
  std::vector<std::pair<uint32_t, HMENU>> bars;
  {
    // Held only while copying. Later steps lock the same mutex again, and it is not recursive.
    std::lock_guard<std::mutex> lock(s.mu);
    const std::vector<uint32_t> tops = s.top_level;
    for (uint32_t h : tops) SnapshotLocked(h, 0, &windows);
    focus = s.focus;
    active = s.active;
    for (uint32_t h : tops) {
      Window* w = FindLocked(h);
      if (w && w->menu != nullptr && (w->style & WS_CHILD) == 0) bars.emplace_back(h, w->menu);
    }
  }
  std::string out;
  Line(&out, {"tree", std::to_string(::getpid())});
  const WindowContentDescriber describer = gDescriber.load();
  for (Snapshot& w : windows) {
    // A control keeps its own text (an edit control's is not the window's stored text).
    if (w.thread == me && !w.password) {
      char text[4096] = {};
      if (GetWindowTextA(HW(w.handle), text, sizeof text) > 0 || w.text.empty()) w.text = text;
    }
    // Clears the stored text as well, so a password field is listed without its contents; it is
    // not passed to the describer either.
    if (w.password) w.text.clear();
    std::string flags;
    if (w.visible) flags += 'v';
    if (w.enabled) flags += 'e';
    if (w.handle == focus) flags += 'f';
    if (w.handle == active) flags += 'a';
    Line(&out, {"window", Hex(w.handle), Hex(w.parent), Hex(w.owner), std::to_string(w.depth), w.cls, w.text,
                RectText(w.rect), flags, std::to_string(w.id), Hex(w.style)});
    if (w.thread == me && LowerAscii(w.cls) == "listbox" && IsWindow(HW(w.handle))) ListBoxLines(&out, w.handle);
    // The window is checked again because the messages sent for earlier lines run window
    // procedures, which may have destroyed it.
    if (describer != nullptr && w.thread == me && !w.password && IsWindow(HW(w.handle))) {
      WindowContent content;
      describer(HW(w.handle), &content);
      for (const std::vector<std::string>& line : content.lines()) {
        std::vector<std::string> fields = {"content", Hex(w.handle)};
        fields.insert(fields.end(), line.begin(), line.end());
        Line(&out, fields);
      }
    }
  }
  // The menu bars, laid out in the window's frame, and the popup menus shown now.
  for (const auto& [h, menu] : bars) {
    RECT frame{};
    bool placed = false;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      if (Window* w = FindLocked(h)) {
        frame = WindowScreenRectLocked(w);
        placed = MenuBarHeightLocked(w) > 0;
      }
    }
    if (placed) {
      std::lock_guard<std::mutex> mlock(Menus().mu);
      std::shared_ptr<Menu> m = FindMenuLocked(menu, false);
      // Item rectangles are used only if the menu was last laid out as this window's bar;
      // otherwise the lines are written with an empty rectangle.
      placed = m && m->bar_of == h;
    }
    MenuLines(&out, h, menu, "", placed, POINT{frame.left, frame.top}, 0);
  }
  std::vector<std::pair<uint32_t, HMENU>> shown;
  {
    std::lock_guard<std::mutex> lock(Menus().mu);
    for (const auto& m : Menus().menus)
      if (m->shown_in != 0) shown.emplace_back(m->shown_in, HM(m->handle));
  }
  for (const auto& [popup, menu] : shown) {
    RECT client{};
    {
      std::lock_guard<std::mutex> lock(s.mu);
      Window* w = FindLocked(popup);
      // The popup may have closed since the list was made, as the menu lock was released in
      // between.
      if (!w) continue;
      client = ClientScreenRectLocked(w);
    }
    // Popup items are placed relative to the client area, bar items relative to the window's
    // frame. Starting at depth 7 lets MenuLines go down just one more level here.
    MenuLines(&out, popup, menu, "", true, POINT{client.left, client.top}, 7);
  }
  return out;
}

bool DeliverRemoteInput(UINT message, uint64_t wparam, uint64_t lparam) {
  InputEvent e;
  // The low half of lparam is x and the high half is y, both signed 32-bit: 0x00000064FFFFFFF6 is
  // x -10, y 100.
  e.point = POINT{static_cast<LONG>(static_cast<int32_t>(lparam & 0xFFFFFFFFu)),
                  static_cast<LONG>(static_cast<int32_t>(lparam >> 32))};
  switch (message) {
    case WM_MOUSEMOVE: e.kind = InputKind::kMouseMove; break;
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN: e.kind = InputKind::kButtonDown; break;
    case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP: e.kind = InputKind::kButtonUp; break;
    case WM_MOUSEWHEEL:
      e.kind = InputKind::kWheel;
      // The whole of wparam is the signed wheel distance, not just its upper word as in a window
      // message: -120 arrives as 0xFFFFFFFFFFFFFF88.
      e.wheel = static_cast<int>(static_cast<int64_t>(wparam));
      break;
    case WM_KEYDOWN: case WM_KEYUP:
      // Virtual keys run from 1 to 255; anything else is refused before it reaches the input
      // queue.
      if (wparam == 0 || wparam > 255) return false;
      e.kind = message == WM_KEYDOWN ? InputKind::kKeyDown : InputKind::kKeyUp;
      e.vk = static_cast<int>(wparam);
      break;
    default: return false;
  }
  if (message == WM_RBUTTONDOWN || message == WM_RBUTTONUP) e.button = kRightButton;
  if (message == WM_MBUTTONDOWN || message == WM_MBUTTONUP) e.button = kMiddleButton;
  return QueueInput(e);
}

// Only queues the request and returns, without waiting for the answer. When no living window has a
// thread with a queue, nothing is queued and no answer file is written.
void DeliverRemoteQuery(UINT query, uint64_t /*argument*/, uint64_t request) {
  if (query != kWindowTreeQuery) return;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  // The thread of the active window answers (the one a person works with), else the thread of
  // the first top-level window.
  std::vector<uint32_t> candidates;
  // The active window's root may appear again among the top-level windows; this does no harm, as
  // the loop stops at the first one it can use.
  if (s.active != 0) candidates.push_back(RootLocked(s.active));
  candidates.insert(candidates.end(), s.top_level.begin(), s.top_level.end());
  for (uint32_t h : candidates) {
    Window* w = FindLocked(h);
    if (!w || w->stage != Stage::kAlive) continue;
    ThreadQueue* q = QueueOfLocked(w->thread);
    if (!q) continue;
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = h;
    sm->message = kQueryMessage;
    // The request number travels in wparam, from which AnswerRemoteQuery builds the file name.
    sm->wparam = static_cast<WPARAM>(request);
    sm->notify = true;
    q->sent.push_back(sm);
    WakeLocked(q, QS_SENDMESSAGE);
    return;
  }
}

bool IsRemoteQuery(UINT message) { return message == kQueryMessage; }

void AnswerRemoteQuery(const SentMessage& sm) {
  std::string folder;
  {
    // The lock covers only the folder lookup and must be released before WindowTreeText, which
    // takes it again. Without a desktop the folder stays empty and nothing is written.
    std::lock_guard<std::mutex> lock(S().mu);
    if (Desktop* d = DesktopLocked()) folder = d->folder();
  }
  if (!folder.empty()) (void)ReplaceFile(WindowTreeAnswerPath(folder, ::getpid(), sm.wparam), WindowTreeText());
}

}  // namespace vell::user
