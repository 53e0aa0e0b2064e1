/*
 * Puts the window system's shared state back to a blank start between tests, and tells when the
 * calling thread's next timer falls due. The reset destroys the thread's windows first, through
 * the ordinary calls, and only then wipes queue, focus, classes and desktop under the window lock.
 * State kept by other modules is cleared last, once that lock is free.
 */
#include "platform/user/testhooks.h"

#include "platform/user/help.h"
#include "platform/user/input.h"
#include "platform/user/theme.h"
#include "platform/user/tray.h"
#include "platform/user/wm.h"

namespace vell::user {

void ResetForTests() {
  std::vector<uint32_t> tops;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    for (uint32_t h : S().top_level) {
      Window* w = FindLocked(h);
      if (w && w->thread == CurrentThread()) tops.push_back(h);
    }
  }
  // Works from a copied list without the lock, since destruction sends messages whose handlers may
  // take the lock themselves.
  for (uint32_t h : tops) DestroyWindow(HW(h));
  if (GetCapture()) ReleaseCapture();
  CloseClipboard();
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.timers.KillThread(q->tid);
    // Emptied after the windows are gone, because their handlers may post messages or a quit while
    // being destroyed.
    q->posted.clear();
    q->input.clear();
    q->quit = false;
    q->quit_code = 0;
    q->new_bits = 0;
    s.focus = 0;
    s.active = 0;
    s.capture = 0;
    s.caret = Caret{};
    s.classes.clear();
    s.cursor = POINT{};
    s.cursor_count = 0;
    s.cascade = 0;
    s.desktop_painted = false;
    s.desktop.reset();
    s.desktop_tried = false;
    s.handles_left = 0;
    s.own_blocks.clear();
  }
  ForgetAtomCache();
  ClearScheduledInput();
  ForgetLastClick();
  ClearHelpRequests();
  ClearKeyState();
  ClearTrayIcons();
  ResetTheme();
}

std::optional<uint64_t> NextTimerDue() {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().mu);
  return S().timers.NextDue(q->tid);
}

}  // namespace vell::user
