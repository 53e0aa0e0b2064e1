/*
 * Keeps timers in a flat list and finds them by linear search. Due times are absolute, computed
 * from the `now` that the caller passes in; the clock is not read here. FindDue only reports a
 * timer, which stays due until Restart or Set moves it on or it is killed.
 */
#include "platform/user/timers.h"

#include <algorithm>

namespace vell::user {

uintptr_t TimerTable::Set(uint32_t hwnd, uintptr_t id, uint32_t thread, uint32_t elapse, uintptr_t proc,
                          uint64_t now) {
  // Periods are held between 10 and 0x7FFFFFFF ms, so an elapse of 0 becomes 10.
  if (elapse < 10) elapse = 10;
  if (elapse > 0x7FFFFFFF) elapse = 0x7FFFFFFF;
  bool exists = std::any_of(timers_.begin(), timers_.end(),
                            [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
  if (hwnd == 0 && !exists) {
    // A new thread timer gets an id of its own; an id still in use is skipped.
    do {
      // The counter starts at 0x7FF0, so the first id is 0x7FF1; after 0xFFFF it goes round to
      // 0x7FF1 again.
      ++next_thread_id_;
      if (next_thread_id_ > 0xFFFF) next_thread_id_ = 0x7FF1;
    } while (std::any_of(timers_.begin(), timers_.end(), [&](const TimerEntry& t) {
      return t.hwnd == 0 && t.id == next_thread_id_;
    }));
    id = next_thread_id_;
  }
  for (TimerEntry& t : timers_) {
    if (t.hwnd == hwnd && t.id == id) {
      t.elapse = elapse;
      t.due = now + elapse;
      t.proc = proc;
      t.thread = thread;
      // A window timer with id 0 is stored under 0; only the return value becomes 1, since
      // SetTimer reports failure with zero.
      return hwnd == 0 ? id : (id == 0 ? 1 : id);
    }
  }
  timers_.push_back(TimerEntry{hwnd, id, thread, elapse, now + elapse, proc});
  return hwnd == 0 ? id : (id == 0 ? 1 : id);
}

bool TimerTable::Kill(uint32_t hwnd, uintptr_t id) {
  auto it = std::find_if(timers_.begin(), timers_.end(),
                         [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

void TimerTable::KillWindow(uint32_t hwnd) {
  // Thread timers all have window 0, so without the second test a call with 0 would remove those
  // of every thread.
  std::erase_if(timers_, [&](const TimerEntry& t) { return t.hwnd == hwnd && hwnd != 0; });
}

void TimerTable::KillThread(uint32_t thread) {
  std::erase_if(timers_, [&](const TimerEntry& t) { return t.thread == thread; });
}

std::optional<TimerEntry> TimerTable::FindDue(uint32_t thread, uint64_t now,
                                              const std::function<bool(const TimerEntry&)>& accept) const {
  const TimerEntry* best = nullptr;
  for (const TimerEntry& t : timers_) {
    if (t.thread != thread || t.due > now) continue;
    if (accept && !accept(t)) continue;
    // Picks the most overdue timer; on equal due times the one earlier in the list wins.
    if (!best || t.due < best->due) best = &t;
  }
  if (!best) return std::nullopt;
  return *best;
}

void TimerTable::Restart(uint32_t hwnd, uintptr_t id, uint64_t now) {
  for (TimerEntry& t : timers_) {
    if (t.hwnd == hwnd && t.id == id) {
      // Counted from now, not from the old due time: a 50 ms timer due at 100 and restarted at 130
      // is next due at 180, and missed periods are dropped.
      t.due = now + t.elapse;
      return;
    }
  }
}

// The result may already lie in the past when a timer is overdue.
std::optional<uint64_t> TimerTable::NextDue(uint32_t thread) const {
  std::optional<uint64_t> next;
  for (const TimerEntry& t : timers_) {
    if (t.thread != thread) continue;
    if (!next || t.due < *next) next = t.due;
  }
  return next;
}

bool TimerTable::HasProc(uint32_t hwnd, uintptr_t id, uintptr_t proc) const {
  return std::any_of(timers_.begin(), timers_.end(),
                     [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id && t.proc == proc; });
}

}  // namespace vell::user
