// Keyboard focus, activation and mouse capture.
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

// Focus and activation changes call into window procedures, which may change them again; a
// chain deeper than this is cut off instead of recursing without end.
constexpr int kMaxNesting = 16;

// Raises the thread's depth on entry and lowers it on every way out, so early returns need no
// bookkeeping. The test comes after the increment: the 16th nested call still runs, the 17th is
// refused.
struct Nesting {
  int& depth;
  explicit Nesting(int& d) : depth(d) { ++depth; }
  ~Nesting() { --depth; }
  bool too_deep() const { return depth > kMaxNesting; }
};

// Focus and activation call each other, so each has its own counter. They are per thread because
// nesting is a matter of one call stack.
thread_local int tFocusDepth = 0;
thread_local int tActiveDepth = 0;

// Returns handles, not Window pointers: the caller sends messages with the lock released, and a
// window may be gone by its turn.
std::vector<uint32_t> ThreadTopLevelLocked(uint32_t tid) {
  std::vector<uint32_t> out;
  for (uint32_t h : S().top_level) {
    Window* w = FindLocked(h);
    if (w && w->thread == tid && !w->message_only) out.push_back(h);
  }
  return out;
}

}  // namespace

// Alternates between locked steps that read or change the state and unlocked steps that send
// messages, since window procedures lock the same mutex. After each round of messages the state is
// checked again. Returns the previously active window.
HWND SetActiveInternal(uint32_t h, bool click) {
  Nesting nest(tActiveDepth);
  if (nest.too_deep()) return nullptr;
  State& s = S();
  uint32_t old;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (h) {
      Window* w = FindLocked(h);
      if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      // A child handle activates the top-level window it sits in.
      h = RootLocked(h);
      if (FindLocked(h)->message_only) return nullptr;
    }
    old = s.active;
    if (old == h) return HW(old);
  }
  // The old window hears of it while s.active still names it, so its handler sees itself as
  // active.
  if (old) {
    SendInternal(old, WM_NCACTIVATE, FALSE, 0);
    SendInternal(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(HW(old)) ? 1 : 0), reinterpret_cast<LPARAM>(HW(h)));
  }
  std::vector<uint32_t> app;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.active != old) return HW(old);  // a handler activated something else meanwhile
    // The deactivation handlers may have destroyed the new window. Then nothing becomes active and
    // the rest runs with h = 0.
    s.active = FindLocked(h) ? h : 0;
    h = s.active;
    // Only a step between no window and some window counts: 0 to 5 sends TRUE, 5 to 0 sends FALSE,
    // 5 to 7 sends nothing.
    if ((old == 0) != (h == 0)) app = ThreadTopLevelLocked(CurrentThread());
  }
  // The program becomes active or stops being active.
  for (uint32_t a : app) SendInternal(a, WM_ACTIVATEAPP, h ? TRUE : FALSE, static_cast<LPARAM>(CurrentThread()));
  if (h) {
    // SWP_NOACTIVATE keeps this raise from asking for activation again.
    SetWindowPosInternal(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendInternal(h, WM_NCACTIVATE, TRUE, 0);
    SendInternal(h, WM_ACTIVATE, MAKEWPARAM(click ? WA_CLICKACTIVE : WA_ACTIVE, IsIconic(HW(h)) ? 1 : 0),
                 reinterpret_cast<LPARAM>(HW(old)));
  }
  // Keys must not go on to a window of a top-level window that is no longer active: when the
  // new window did not take the focus, nothing has it.
  bool drop;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // If a handler activated yet another window, s.active differs from h and the focus is left to
    // that nested call.
    drop = s.focus && s.active == h && (!h || (s.focus != h && !IsChildOfLocked(h, s.focus)));
  }
  if (drop) SetFocusInternal(0);
  return HW(old);
}

// Called and left with the lock held, but it is released around the activation, so Window pointers
// found earlier must be looked up again. A usable owner wins, even a minimized one; otherwise the
// first usable window in top_level that is not minimized. With no candidate, nothing stays active.
void ActivateOtherLocked(uint32_t leaving, std::unique_lock<std::mutex>& lock) {
  State& s = S();
  auto usable = [&](uint32_t h) {
    Window* w = FindLocked(h);
    return w && h != leaving && !w->message_only && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED) &&
           w->stage == Stage::kAlive;
  };
  uint32_t next = 0;
  Window* lw = FindLocked(leaving);
  if (lw && lw->owner && usable(lw->owner)) next = lw->owner;
  if (!next) {
    for (uint32_t h : s.top_level) {
      if (usable(h) && !(FindLocked(h)->style & WS_MINIMIZE)) {
        next = h;
        break;
      }
    }
  }
  lock.unlock();
  SetActiveInternal(next, false);
  lock.lock();
}

HWND SetFocusInternal(uint32_t h) {
  Nesting nest(tFocusDepth);
  if (nest.too_deep()) return nullptr;
  State& s = S();
  uint32_t old;
  uint32_t top = 0;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (h) {
      Window* w = FindOrFailLocked(HW(h));
      if (!w) return nullptr;
      if (w->thread != CurrentThread()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      // One disabled ancestor is enough to refuse the focus.
      for (Window* cur = w; cur; cur = cur->parent ? FindLocked(cur->parent) : nullptr) {
        if (cur->style & WS_DISABLED) return nullptr;
      }
      top = RootLocked(h);
    }
    old = s.focus;
    if (old == h) return HW(old);
  }
  if (h && top != S().active) {
    // Activation runs window procedures that may destroy h or already give it the focus. Hence the
    // new lookup, and `old` is read again for the comparison after WM_KILLFOCUS.
    SetActiveInternal(top, false);
    std::lock_guard<std::mutex> lock(s.mu);
    if (!FindLocked(h)) return nullptr;
    old = s.focus;
    if (old == h) return HW(old);
  }
  if (old) SendInternal(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(HW(h)), 0);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.focus != old) return HW(old);  // the losing window moved the focus itself
    s.focus = FindLocked(h) ? h : 0;
    if (!s.focus) return HW(old);
  }
  if (h) SendInternal(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(HW(old)), 0);
  return HW(old);
}

}  // namespace vell::user

using namespace vell::user;
namespace gdi = vell::gdi;

HWND SetFocus(HWND hwnd) {
  // The desktop handle stands for no focus here and skips the lookup.
  if (hwnd && H32(hwnd) != kDesktopHandle) {
    std::lock_guard<std::mutex> lock(S().mu);
    if (!FindOrFailLocked(hwnd)) return nullptr;
  }
  return SetFocusInternal(H32(hwnd) == kDesktopHandle ? 0 : H32(hwnd));
}

HWND GetFocus() {
  std::lock_guard<std::mutex> lock(S().mu);
  // A handle whose window is gone reads as no focus.
  return FindLocked(S().focus) ? HW(S().focus) : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
  if (hwnd) {
    std::lock_guard<std::mutex> lock(S().mu);
    if (!FindOrFailLocked(hwnd)) return nullptr;
  }
  return SetActiveInternal(H32(hwnd), false);
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> lock(S().mu);
  return FindLocked(S().active) ? HW(S().active) : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (!FindOrFailLocked(hwnd)) return FALSE;
  }
  // The result is ignored: a valid handle is enough for TRUE.
  SetActiveInternal(H32(hwnd), false);
  return TRUE;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

HWND SetCapture(HWND hwnd) {
  State& s = S();
  uint32_t old;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (hwnd && !FindOrFailLocked(hwnd)) return nullptr;
    old = s.capture;
    // Stored before WM_CAPTURECHANGED goes out, so a handler calling GetCapture sees the new
    // owner. A null hwnd clears the capture.
    s.capture = H32(hwnd);
  }
  if (old && old != H32(hwnd)) SendInternal(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old ? HW(old) : nullptr;
}

BOOL ReleaseCapture() {
  State& s = S();
  uint32_t old;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    old = s.capture;
    s.capture = 0;
  }
  if (old) SendInternal(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> lock(S().mu);
  return FindLocked(S().capture) ? HW(S().capture) : nullptr;
}
