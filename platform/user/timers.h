// Timer table: the timers of every thread, keyed by (window, id).
//
// A timer is due once its period has passed since it was set or last delivered. Delivery
// does not queue anything: the retrieval core asks for a due timer when nothing else waits
// and, when the WM_TIMER is removed, restarts the period from that moment. So at most one
// WM_TIMER is ever pending per timer, and killing a timer removes its pending message.
// Times are milliseconds of the platform clock. No locking: the window manager holds its
// lock around every call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vell::user {

struct TimerEntry {
  uint32_t hwnd = 0;      // 0 for a thread timer
  uintptr_t id = 0;
  uint32_t thread = 0;    // owner thread id
  uint32_t elapse = 0;    // milliseconds, at least 10
  uint64_t due = 0;       // clock milliseconds
  uintptr_t proc = 0;     // TIMERPROC, or 0
};

class TimerTable {
 public:
  // Sets or restarts the timer (window, id). A thread timer (hwnd 0) whose id does not name
  // an existing one gets a fresh id, which is returned; otherwise the id given is returned
  // (1 for a window timer with id 0, as Windows does).
  uintptr_t Set(uint32_t hwnd, uintptr_t id, uint32_t thread, uint32_t elapse, uintptr_t proc, uint64_t now);
  // False when there is no such timer.
  bool Kill(uint32_t hwnd, uintptr_t id);
  // Removes every timer of a window (destruction) or of a thread (thread exit).
  void KillWindow(uint32_t hwnd);
  void KillThread(uint32_t thread);

  // The earliest due timer of the thread that `accept` takes (window filter), or none.
  std::optional<TimerEntry> FindDue(uint32_t thread, uint64_t now,
                                    const std::function<bool(const TimerEntry&)>& accept) const;
  // Starts the next period of the timer, counted from now (the message was removed).
  void Restart(uint32_t hwnd, uintptr_t id, uint64_t now);
  // The earliest due time among the thread's timers, or none.
  std::optional<uint64_t> NextDue(uint32_t thread) const;
  // Whether (hwnd, id) exists with that procedure (a WM_TIMER naming a procedure is only
  // dispatched to a procedure that was really set).
  bool HasProc(uint32_t hwnd, uintptr_t id, uintptr_t proc) const;
  size_t size() const { return timers_.size(); }

 private:
  std::vector<TimerEntry> timers_;
  uintptr_t next_thread_id_ = 0x7FF0;
};

}  // namespace vell::user
