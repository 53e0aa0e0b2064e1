// Raw keyboard and mouse input and its routing to windows.
#include "platform/user/input.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <optional>

#include "platform/clock.h"
#include "platform/user/theme.h"
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

struct KeyTable {
  std::mutex mu;
  std::array<uint8_t, 256> state{};  // as of the last retrieved key message; bit 7 down, bit 0 toggle
  std::array<uint8_t, 256> async{};  // now
};

KeyTable& Keys() {
  static KeyTable* k = new KeyTable;
  return *k;
}

// Raw events waiting for their thread, guarded by the window manager's lock.
std::deque<InputEvent>& Raw() {
  static std::deque<InputEvent>* r = new std::deque<InputEvent>;
  return *r;
}

struct ClickTracker {
  uint32_t window = 0;
  int button = -1;
  DWORD time = 0;
  POINT point{};
  bool client = false;
};
ClickTracker gLastClick;

std::atomic<bool> gInjection{false};

bool SetKeyIn(std::array<uint8_t, 256>& table, int vk, bool down) {
  uint8_t& s = table[static_cast<uint8_t>(vk)];
  bool was = (s & 0x80) != 0;
  if (down) {
    if (!was) s ^= 0x01;
    s |= 0x80;
  } else {
    s &= static_cast<uint8_t>(~0x80);
  }
  return was;
}

// The generic key and its left-hand form move together.
bool SetKeyPairIn(std::array<uint8_t, 256>& table, int vk, bool down) {
  bool was = SetKeyIn(table, vk, down);
  switch (vk) {
    case VK_SHIFT:
      SetKeyIn(table, VK_LSHIFT, down);
      break;
    case VK_CONTROL:
      SetKeyIn(table, VK_LCONTROL, down);
      break;
    case VK_MENU:
      SetKeyIn(table, VK_LMENU, down);
      break;
    default:
      break;
  }
  return was;
}

// Mouse buttons change both states at once: their messages are not retrieved in order with
// the keys.
void SetKeyPair(int vk, bool down, bool* was, bool both) {
  KeyTable& k = Keys();
  std::lock_guard<std::mutex> lock(k.mu);
  *was = SetKeyPairIn(k.async, vk, down);
  if (both) SetKeyPairIn(k.state, vk, down);
}

int ButtonKey(int button) { return button == kRightButton ? VK_RBUTTON : button == kMiddleButton ? VK_MBUTTON : VK_LBUTTON; }

uint32_t KeyTargetLocked() {
  State& s = S();
  if (FindLocked(s.focus)) return s.focus;
  if (FindLocked(s.active)) return s.active;
  return 0;
}

void PushInputLocked(ThreadQueue* q, const MSG& m) {
  if ((m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) && !q->input.empty()) {
    MSG& last = q->input.back();
    if (last.message == m.message && last.hwnd == m.hwnd) {
      last = m;
      return;
    }
  }
  q->input.push_back(m);
  UINT bits = (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) ? QS_KEY
              : (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) ? QS_MOUSEMOVE
                                                                            : QS_MOUSEBUTTON;
  WakeLocked(q, bits);
}

// No window takes the key (the one that had the focus closed with it, and none has it yet):
// the key state follows it all the same, or a key released now stays down for the program
// (Ctrl of Ctrl+F4 would turn the next letters into commands).
void NoteUntakenKey(const InputEvent& e) {
  KeyTable& k = Keys();
  std::lock_guard<std::mutex> keys(k.mu);
  SetKeyPairIn(k.state, e.vk, e.kind == InputKind::kKeyDown);
}

void RouteKeyLocked(ThreadQueue* q, const InputEvent& e) {
  State& s = S();
  uint32_t target = KeyTargetLocked();
  Window* w = FindLocked(target);
  if (!w) {
    NoteUntakenKey(e);
    return;
  }
  if (w->thread != q->tid) return;
  bool has_focus = FindLocked(s.focus) != nullptr;
  bool alt = e.alt;
  bool ctrl = e.ctrl;
  bool down = e.kind == InputKind::kKeyDown;
  bool sys = !has_focus || (alt && !ctrl) || e.vk == VK_MENU || e.vk == VK_F10;
  UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  unsigned scan = ScanCodeOfKey(e.vk);
  LPARAM lp = 1 | static_cast<LPARAM>((scan & 0xFF) << 16);
  if (scan & 0x100) lp |= 1 << 24;
  if (alt) lp |= 1 << 29;
  if (!down || e.was_down) lp |= 1 << 30;
  if (!down) lp |= static_cast<LPARAM>(1u << 31);
  MSG m{w->hwnd(), message, static_cast<WPARAM>(e.vk), static_cast<LPARAM>(static_cast<uint32_t>(lp)), e.time,
        s.cursor};
  PushInputLocked(q, m);
}

void RouteMouseLocked(std::unique_lock<std::mutex>& lock, ThreadQueue* q, const InputEvent& e) {
  State& s = S();
  s.cursor = e.point;
  LPARAM screen_lp = MAKELPARAM(e.point.x, e.point.y);
  uint32_t target = 0;
  int hit = HTCLIENT;
  bool captured = false;
  if (Window* cw = FindLocked(s.capture); cw && cw->thread == q->tid) {
    target = s.capture;
    captured = true;
  } else {
    bool blocked = false;
    target = WindowAtLocked(e.point, &blocked);
    if (!target || blocked) return;  // over the desktop, or a disabled window
    std::vector<uint32_t> passed;
    for (int depth = 0; depth < 16 && target; ++depth) {
      lock.unlock();
      LRESULT r = SendInternal(target, WM_NCHITTEST, 0, screen_lp);
      lock.lock();
      Window* w = FindLocked(target);
      if (!w) return;
      if (r == HTTRANSPARENT) {
        // The point goes to what lies beneath: a sibling lower down (a radio button inside a
        // group box), else the parent.
        passed.push_back(target);
        const uint32_t parent = w->parent;
        target = WindowAtLocked(e.point, &blocked, &passed);
        if (blocked) return;
        if (!target || std::find(passed.begin(), passed.end(), target) != passed.end()) target = parent;
        continue;
      }
      hit = static_cast<int>(r);
      break;
    }
    if (!target) return;
  }
  if (e.kind == InputKind::kWheel) {
    uint32_t focus = KeyTargetLocked();
    if (focus) target = focus;
  }
  Window* w = FindLocked(target);
  if (!w || w->thread != q->tid) return;

  UINT client_msg = WM_MOUSEMOVE;
  if (e.kind == InputKind::kButtonDown) client_msg = WM_LBUTTONDOWN + 3 * e.button;
  if (e.kind == InputKind::kButtonUp) client_msg = WM_LBUTTONUP + 3 * e.button;
  if (e.kind == InputKind::kWheel) client_msg = WM_MOUSEWHEEL;

  bool eat = false;
  if (e.kind == InputKind::kButtonDown && !captured) {
    // A press in an inactive window asks it to activate; so does every press in a child
    // window, whose parents (an MDI child) may bring themselves forward within the active one.
    uint32_t top = RootLocked(target);
    if (top && (top != s.active || target != top)) {
      const bool inactive = top != s.active;
      lock.unlock();
      LRESULT r = SendInternal(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(HW(top)),
                               MAKELPARAM(hit, client_msg));
      if (inactive && (r == MA_ACTIVATE || r == MA_ACTIVATEANDEAT || r == 0)) SetActiveInternal(top, true);
      lock.lock();
      eat = r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT;
      if (!FindLocked(target)) return;
    }
  }
  if (!captured && e.kind != InputKind::kWheel) {
    lock.unlock();
    SendInternal(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(HW(target)), MAKELPARAM(hit, client_msg));
    lock.lock();
    if (!FindLocked(target)) return;
  }
  if (eat) return;
  w = FindLocked(target);
  if (!w) return;

  bool client = hit == HTCLIENT;
  UINT message = client_msg;
  if (e.kind == InputKind::kButtonDown) {
    Theme theme = CurrentTheme();
    bool near = std::abs(e.point.x - gLastClick.point.x) <= Metric(SM_CXDOUBLECLK) / 2 &&
                std::abs(e.point.y - gLastClick.point.y) <= Metric(SM_CYDOUBLECLK) / 2;
    bool dbl = gLastClick.window == target && gLastClick.button == e.button && gLastClick.client == client && near &&
               e.time - gLastClick.time <= theme.double_click_millis;
    bool wants = !client || (w->cls && (w->cls->style & CS_DBLCLKS));
    if (dbl && wants) {
      message = WM_LBUTTONDBLCLK + 3 * e.button;
      gLastClick = ClickTracker{};
    } else {
      gLastClick = ClickTracker{target, e.button, e.time, e.point, client};
    }
  }
  MSG m{w->hwnd(), message, 0, 0, e.time, e.point};
  if (e.kind == InputKind::kWheel) {
    m.wParam = MAKEWPARAM(e.keys, e.wheel);
    m.lParam = screen_lp;
  } else if (client) {
    RECT c = ClientScreenRectLocked(w);
    m.wParam = e.keys;
    m.lParam = MAKELPARAM(e.point.x - c.left, e.point.y - c.top);
  } else {
    m.message = message == WM_MOUSEMOVE ? static_cast<UINT>(WM_NCMOUSEMOVE) : message - (WM_LBUTTONDOWN - WM_NCLBUTTONDOWN);
    m.wParam = static_cast<WPARAM>(hit);
    m.lParam = screen_lp;
  }
  PushInputLocked(q, m);
}

}  // namespace

SHORT KeyState(int vk) {
  KeyTable& k = Keys();
  std::lock_guard<std::mutex> lock(k.mu);
  uint8_t s = k.state[static_cast<uint8_t>(vk)];
  return static_cast<SHORT>(((s & 0x80) ? 0x8000 : 0) | (s & 1));
}

SHORT AsyncKeyState(int vk) {
  KeyTable& k = Keys();
  std::lock_guard<std::mutex> lock(k.mu);
  uint8_t s = k.async[static_cast<uint8_t>(vk)];
  return static_cast<SHORT>(((s & 0x80) ? 0x8000 : 0) | (s & 1));
}

void ClearKeyState() {
  KeyTable& k = Keys();
  std::lock_guard<std::mutex> lock(k.mu);
  k.state.fill(0);
  k.async.fill(0);
}

void ForgetLastClick() {
  std::lock_guard<std::mutex> lock(S().mu);
  gLastClick = ClickTracker{};
}

void NoteKeyMessage(const MSG& msg) {
  bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  bool up = msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP;
  if (!down && !up) return;
  KeyTable& k = Keys();
  std::lock_guard<std::mutex> lock(k.mu);
  SetKeyPairIn(k.state, static_cast<int>(msg.wParam & 0xFF), down);
}

WPARAM MouseKeyFlags() {
  WPARAM f = 0;
  if (AsyncKeyState(VK_LBUTTON) & 0x8000) f |= MK_LBUTTON;
  if (AsyncKeyState(VK_RBUTTON) & 0x8000) f |= MK_RBUTTON;
  if (AsyncKeyState(VK_MBUTTON) & 0x8000) f |= MK_MBUTTON;
  if (AsyncKeyState(VK_SHIFT) & 0x8000) f |= MK_SHIFT;
  if (AsyncKeyState(VK_CONTROL) & 0x8000) f |= MK_CONTROL;
  return f;
}

namespace {

// The event as it is when it happens: its time, the key state it changes (at once, as a
// user's hand changes it) and the modifier and button state that comes with it.
InputEvent StampInput(const InputEvent& event) {
  InputEvent e = event;
  e.time = GetTickCount();
  bool key = e.kind == InputKind::kKeyDown || e.kind == InputKind::kKeyUp;
  if (key) {
    SetKeyPair(e.vk, e.kind == InputKind::kKeyDown, &e.was_down, false);
  } else if (e.kind == InputKind::kButtonDown || e.kind == InputKind::kButtonUp) {
    bool was;
    SetKeyPair(ButtonKey(e.button), e.kind == InputKind::kButtonDown, &was, true);
  }
  e.alt = (AsyncKeyState(VK_MENU) & 0x8000) != 0;
  e.ctrl = (AsyncKeyState(VK_CONTROL) & 0x8000) != 0;
  e.keys = static_cast<WORD>(MouseKeyFlags());
  return e;
}

// Queues a stamped event for the thread of the window it goes to; false when none takes it.
bool EnqueueLocked(InputEvent e) {
  State& s = S();
  bool key = e.kind == InputKind::kKeyDown || e.kind == InputKind::kKeyUp;
  uint32_t target;
  if (key) {
    target = KeyTargetLocked();
  } else {
    s.cursor = e.point;
    bool blocked = false;
    target = FindLocked(s.capture) ? s.capture : WindowAtLocked(e.point, &blocked);
    if (blocked) target = 0;
  }
  Window* w = FindLocked(target);
  if (!w) {
    if (key) NoteUntakenKey(e);
    return false;
  }
  e.tid = w->thread;
  ThreadQueue* q = QueueOfLocked(e.tid);
  if (!q) return false;
  std::deque<InputEvent>& raw = Raw();
  if (e.kind == InputKind::kMouseMove && !raw.empty() && raw.back().kind == InputKind::kMouseMove &&
      raw.back().tid == e.tid) {
    raw.back() = e;
  } else {
    raw.push_back(e);
  }
  WakeLocked(q, key ? QS_KEY : (e.kind == InputKind::kMouseMove ? QS_MOUSEMOVE : QS_MOUSEBUTTON));
  return true;
}

struct Scheduled {
  InputEvent event;
  uint64_t due = 0;
};

// The clock time of the last mouse poll (guarded by the window manager's lock; none after a
// reset).
std::optional<uint64_t> gLastPoll;

// Events waiting for their time, in the order of their times (guarded by the window
// manager's lock).
std::deque<Scheduled>& Schedule() {
  static std::deque<Scheduled>* d = new std::deque<Scheduled>;
  return *d;
}

}  // namespace

bool QueueInput(const InputEvent& event) {
  InputEvent e = StampInput(event);
  std::lock_guard<std::mutex> lock(S().mu);
  return EnqueueLocked(e);
}

bool ScheduleInput(const InputEvent& event, uint64_t due_millis) {
  if (!gInjection) return false;
  std::lock_guard<std::mutex> lock(S().mu);
  std::deque<Scheduled>& d = Schedule();
  auto at = std::upper_bound(d.begin(), d.end(), due_millis, [](uint64_t t, const Scheduled& x) { return t < x.due; });
  d.insert(at, Scheduled{event, due_millis});
  // A thread waiting for its next message wakes to take the new time into account.
  for (auto& [tid, q] : S().queues) WakeLocked(q.get(), 0);
  return true;
}

void ReleaseDueInputLocked() {
  std::deque<Scheduled>& d = Schedule();
  if (d.empty()) return;
  uint64_t now = platform::Clock().MonotonicMillis();
  while (!d.empty() && d.front().due <= now) {
    InputEvent e = StampInput(d.front().event);
    d.pop_front();
    EnqueueLocked(e);
  }
}

void ReleaseDueInput() {
  std::lock_guard<std::mutex> lock(S().mu);
  ReleaseDueInputLocked();
}

std::optional<uint64_t> NextScheduledInputLocked() {
  const std::deque<Scheduled>& d = Schedule();
  if (d.empty()) return std::nullopt;
  return d.front().due;
}

size_t ScheduledInputCount() {
  std::lock_guard<std::mutex> lock(S().mu);
  return Schedule().size();
}

std::optional<uint64_t> NextScheduledInput() {
  std::lock_guard<std::mutex> lock(S().mu);
  return NextScheduledInputLocked();
}

void ClearScheduledInput() {
  std::lock_guard<std::mutex> lock(S().mu);
  Schedule().clear();
  gLastPoll.reset();
}

void PollScheduledInput() {
  std::optional<uint64_t> next;
  std::optional<uint64_t> last;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    next = NextScheduledInputLocked();
    last = gLastPoll;
  }
  if (!next) return;
  platform::ClockSource& clock = platform::Clock();
  uint64_t now = clock.MonotonicMillis();
  // A loop that rests between its polls lets its own time pass; one that does not is given a
  // poll step, never past the next event.
  if (last && *last == now && *next > now) {
    clock.SleepMillis(static_cast<uint32_t>(std::min<uint64_t>(kMousePollMillis, *next - now)));
  }
  std::lock_guard<std::mutex> lock(S().mu);
  ReleaseDueInputLocked();
  gLastPoll = clock.MonotonicMillis();
}

bool HasRawInputFor(uint32_t tid) {
  for (const InputEvent& e : Raw()) {
    if (e.tid == tid) return true;
  }
  return false;
}

void RouteRawInput(std::unique_lock<std::mutex>& lock, ThreadQueue* q) {
  std::deque<InputEvent>& raw = Raw();
  // One event at a time, and only once the previous message was taken: what the window did
  // with it (capture, focus, activation) decides where the next one goes.
  while (q->input.empty()) {
    auto it = std::find_if(raw.begin(), raw.end(), [&](const InputEvent& e) { return e.tid == q->tid; });
    if (it == raw.end()) return;
    InputEvent e = *it;
    raw.erase(it);
    if (e.kind == InputKind::kKeyDown || e.kind == InputKind::kKeyUp) {
      RouteKeyLocked(q, e);
    } else {
      RouteMouseLocked(lock, q, e);
    }
  }
}

void SetInputInjection(bool enabled) { gInjection = enabled; }
bool InputInjectionEnabled() { return gInjection.load(); }

bool InjectMouseMove(POINT screen) {
  if (!gInjection) return false;
  InputEvent e;
  e.kind = InputKind::kMouseMove;
  e.point = screen;
  return QueueInput(e);
}

bool QueueCloseRequest() {
  HWND active = GetActiveWindow();
  return active && PostMessageA(active, WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool InjectMouseButton(POINT screen, int button, bool down) {
  if (!gInjection || button < 0 || button > 2) return false;
  InputEvent e;
  e.kind = down ? InputKind::kButtonDown : InputKind::kButtonUp;
  e.point = screen;
  e.button = button;
  return QueueInput(e);
}

bool InjectMouseWheel(POINT screen, int distance) {
  if (!gInjection) return false;
  InputEvent e;
  e.kind = InputKind::kWheel;
  e.point = screen;
  e.wheel = distance;
  return QueueInput(e);
}

bool InjectKey(int virtual_key, bool down) {
  if (!gInjection || virtual_key <= 0 || virtual_key > 255) return false;
  InputEvent e;
  e.kind = down ? InputKind::kKeyDown : InputKind::kKeyUp;
  e.vk = virtual_key;
  return QueueInput(e);
}

}  // namespace vell::user

BOOL GetKeyboardState(BYTE* state) {
  // The state as of the last key message retrieved, as GetKeyState answers.
  if (!state) return FALSE;
  auto& k = vell::user::Keys();
  std::lock_guard<std::mutex> lock(k.mu);
  for (int i = 0; i < 256; ++i) state[i] = k.state[i];
  return TRUE;
}

BOOL SetKeyboardState(BYTE* state) {
  if (!state) return FALSE;
  auto& k = vell::user::Keys();
  std::lock_guard<std::mutex> lock(k.mu);
  for (int i = 0; i < 256; ++i) k.state[i] = state[i] & 0x81;
  return TRUE;
}
