// The message queue: posting, sending (between threads and processes), the retrieval core
// behind GetMessage and PeekMessage, dispatching, translation of keys, quit, and timers.
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "platform/user/desktop_link.h"
#include "platform/user/filedrop.h"
#include "platform/user/input.h"
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

using std::chrono::milliseconds;

// Timers and queue deadlines use this clock; the time limits of sent messages use steady_clock,
// which a manual clock does not affect.
uint64_t Now() { return platform::Clock().MonotonicMillis(); }

// Posts to a window of another process; false when that process no longer listens.
bool PostRemote(const WindowRecord& r, UINT message, WPARAM wparam, LPARAM lparam) {
  LinkPacket p;
  p.kind = LinkKind::kPost;
  p.hwnd = r.handle;
  p.message = message;
  p.wparam = wparam;
  p.lparam = static_cast<uint64_t>(lparam);
  return SendLinkPacket(r.pid, p);
}

// Queues a posted message for its window's thread.
void PostLocked(ThreadQueue* q, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  MSG m{hwnd, message, wparam, lparam, 0, {}};
  // Stamped when posted, not when fetched, so GetMessageTime and GetMessagePos later describe the
  // moment of posting.
  StampLocked(&m);
  q->posted.push_back(m);
  WakeLocked(q, QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
}

// A range of 0 to 0 takes everything. A wrapped range such as min 0x200, max 0x100 takes 0x250 and
// 0x50 but not 0x180.
bool InRange(UINT message, UINT min, UINT max) {
  if (min == 0 && max == 0) return true;
  if (min > max) return message >= min || message <= max;  // the range wraps, as Windows reads it
  return message >= min && message <= max;
}

// Completes a sent message: the waiting thread (or process) gets its answer.
void CompleteLocked(const std::shared_ptr<SentMessage>& sm, LRESULT result, DWORD error,
                    std::unique_lock<std::mutex>& lock) {
  // The first answer wins; a later one is dropped.
  if (sm->done) return;
  sm->done = true;
  sm->result = result;
  sm->error = error;
  // The answer to another process carries that process's own request number. The lock is released
  // while the packet is sent, so callers cannot rely on Window pointers or queue iterators from
  // before this call.
  if (sm->remote_pid) {
    LinkPacket p;
    p.kind = LinkKind::kReply;
    p.request = sm->remote_request;
    p.result = result;
    p.error = error;
    int32_t pid = sm->remote_pid;
    lock.unlock();
    SendLinkPacket(pid, p);
    lock.lock();
    return;
  }
  // No status bits are passed: the sender is woken to look at `done`, not because a message
  // arrived. The sender is null for notify messages and for senders that timed out.
  if (sm->sender) WakeLocked(sm->sender, 0);
}

// Waits for something new in the queue, at most until `deadline` (clock milliseconds, 0 for
// none). The platform clock may be a manual one that only a test moves: when the clock has
// not moved at all during a short real wait, the wait advances it instead (SleepMillis), as
// every other wait of the system does.
void WaitLocked(ThreadQueue* q, std::unique_lock<std::mutex>& lock, uint64_t deadline) {
  // The caller must hold the lock from its last check of the queue up to this line, or a wake in
  // between would go unnoticed. Comparing generations also filters out spurious wakeups.
  uint64_t gen = q->generation;
  if (deadline == 0) {
    q->cv.wait(lock, [&] { return q->generation != gen; });
    return;
  }
  uint64_t start = Now();
  if (start >= deadline) return;
  uint64_t remaining = deadline - start;
  // With 500 ms left, this waits 2 ms of real time. If the clock has not moved by then,
  // SleepMillis(500) moves it; if it has, the second wait covers the rest.
  q->cv.wait_for(lock, milliseconds(std::min<uint64_t>(remaining, 2)), [&] { return q->generation != gen; });
  if (q->generation != gen) return;
  uint64_t now = Now();
  if (now == start) {
    lock.unlock();
    // The cap keeps a distant deadline within the 32-bit argument. Waking early does no harm,
    // because the callers loop and compute the deadline anew.
    platform::Clock().SleepMillis(static_cast<uint32_t>(std::min<uint64_t>(remaining, 0x7FFFFFFF)));
    lock.lock();
    return;
  }
  if (now < deadline) {
    q->cv.wait_for(lock, milliseconds(deadline - now), [&] { return q->generation != gen; });
  }
}

// A window of the calling thread with something to paint that the filter takes, parents
// before children, top-level windows in z-order.
Window* FindPaintLocked(Window* w, uint32_t tid, HWND filter, UINT min, UINT max) {
  // A hidden or dying window hides its whole subtree. A window of another thread is not returned
  // itself, but its children are still searched.
  if (!w || w->stage != Stage::kAlive || !(w->style & WS_VISIBLE)) return nullptr;
  if (w->thread == tid && (!w->update.IsEmpty() || w->internal_paint || w->nc_dirty) &&
      MatchFilterLocked(w->handle, WM_PAINT, filter, min, max)) {
    return w;
  }
  for (uint32_t c : w->children) {
    if (Window* found = FindPaintLocked(FindLocked(c), tid, filter, min, max)) return found;
  }
  return nullptr;
}

// Looks at the sources Retrieve draws from, without a filter and without taking anything.
bool HasPendingLocked(ThreadQueue* q) {
  if (!q->posted.empty() || !q->input.empty() || !q->sent.empty() || q->quit) return true;
  if (HasRawInputFor(q->tid)) return true;
  State& s = S();
  for (uint32_t h : s.top_level) {
    if (FindPaintLocked(FindLocked(h), q->tid, nullptr, 0, 0)) return true;
  }
  auto due = s.timers.NextDue(q->tid);
  return due && *due <= Now();
}

// The earliest moment at which something happens without a wake, 0 for none. With a timer at 900,
// scheduled input at 700 and a blink at 800, the answer is 700.
uint64_t NextDeadlineLocked(ThreadQueue* q) {
  State& s = S();
  uint64_t deadline = 0;
  if (auto due = s.timers.NextDue(q->tid)) deadline = *due;
  if (auto input = NextScheduledInputLocked(); input && (deadline == 0 || *input < deadline)) deadline = *input;
  if (s.caret.owner) {
    Window* cw = FindLocked(s.caret.owner);
    // Only the thread that owns the caret's window wakes up for its blink.
    if (cw && cw->thread == q->tid && s.caret.next_blink && (deadline == 0 || s.caret.next_blink < deadline)) {
      deadline = s.caret.next_blink;
    }
  }
  return deadline;
}

LRESULT RemoteSendLocked(const std::shared_ptr<ThreadQueue>& me, const WindowRecord& r, UINT message,
                         WPARAM wparam, LPARAM lparam, std::unique_lock<std::mutex>& lock, uint64_t timeout_ms,
                         bool* timed_out) {
  State& s = S();
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = r.handle;
  sm->message = message;
  sm->sender = me.get();
  uint64_t request = ++s.next_request;
  // Registered before the packet leaves: the lock is released during the send, and a quick reply
  // must already find its entry.
  s.remote_waits[request] = sm;
  LinkPacket p;
  p.kind = LinkKind::kSend;
  p.hwnd = r.handle;
  p.message = message;
  p.wparam = wparam;
  p.lparam = static_cast<uint64_t>(lparam);
  p.request = request;
  lock.unlock();
  bool sent = SendLinkPacket(r.pid, p);
  lock.lock();
  if (!sent) {
    s.remote_waits.erase(request);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto started = std::chrono::steady_clock::now();
  while (!sm->done) {
    // The waiting thread goes on serving messages sent to it. Without this, two processes sending
    // to each other would both wait for ever.
    if (ProcessSentLocked(me.get(), lock)) continue;
    // The wait is cut into 50 ms slices so that a dead process or an expired limit is noticed even
    // when nothing wakes this thread.
    me->cv.wait_for(lock, milliseconds(50));
    if (sm->done) break;
    // A process that died never answers: fail instead of waiting for ever.
    if (!Desktop::ProcessAlive(r.pid, r.start_time)) {
      s.remote_waits.erase(request);
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (timeout_ms && std::chrono::steady_clock::now() - started > milliseconds(timeout_ms)) {
      // Each way out removes the entry, so a late reply finds nothing in DeliverRemoteReply and is
      // ignored.
      s.remote_waits.erase(request);
      if (timed_out) *timed_out = true;
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
  }
  s.remote_waits.erase(request);
  if (sm->error) SetLastError(sm->error);
  return sm->result;
}

// Sends to a window of this process or another; `timeout_ms` 0 waits as long as it takes.
LRESULT SendCore(uint32_t handle, UINT message, WPARAM wparam, LPARAM lparam, uint64_t timeout_ms,
                 bool* timed_out) {
  // Three routes: another process through a link packet, the calling thread by a direct call,
  // another thread by queueing and waiting. The caller must not hold s.mu, which is locked here
  // and by the window procedures.
  std::shared_ptr<ThreadQueue> me = CurrentQueue();
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  Window* w = FindLocked(handle);
  if (!w) {
    WindowRecord r;
    if (RemoteWindowLocked(handle, &r)) {
      return RemoteSendLocked(me, r, message, wparam, lparam, lock, timeout_ms, timed_out);
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A direct call skips the sent queue, and the time limit does not apply to it. The lock has to
  // go first because CallProc takes it again.
  if (w->thread == CurrentThread()) {
    lock.unlock();
    return CallProc(handle, message, wparam, lparam);
  }
  ThreadQueue* target = QueueOfLocked(w->thread);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = handle;
  sm->message = message;
  sm->wparam = wparam;
  sm->lparam = lparam;
  sm->sender = me.get();
  // The queue and this function share ownership, so the message outlives whichever side leaves
  // first.
  target->sent.push_back(sm);
  WakeLocked(target, QS_SENDMESSAGE);
  auto started = std::chrono::steady_clock::now();
  while (!sm->done) {
    // Serves this thread's own sent messages while waiting, so two threads that send to each other
    // both get their answers.
    if (ProcessSentLocked(me.get(), lock)) continue;
    if (timeout_ms) {
      me->cv.wait_for(lock, milliseconds(10));
      if (!sm->done && std::chrono::steady_clock::now() - started > milliseconds(timeout_ms)) {
        // Nobody waits any more; the owner still processes it later.
        sm->sender = nullptr;
        sm->notify = true;
        if (timed_out) *timed_out = true;
        SetLastError(ERROR_TIMEOUT);
        return 0;
      }
    } else {
      // Needs no predicate: after any wakeup the loop checks both `done` and this thread's sent
      // messages.
      me->cv.wait(lock);
    }
  }
  // The last error belongs to a thread, so the receiver's error travels in the message and is set
  // here, in the sender's thread.
  if (sm->error) SetLastError(sm->error);
  return sm->result;
}

}  // namespace

void StampLocked(MSG* msg) {
  msg->time = GetTickCount();
  msg->pt = S().cursor;
}

// A null filter takes all windows, -1 takes only messages without a window, and a window filter
// also takes its descendants, but no thread messages.
bool MatchFilterLocked(uint32_t hwnd, UINT message, HWND filter, UINT min, UINT max) {
  if (!InRange(message, min, max)) return false;
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return hwnd == 0;
  uint32_t f = H32(filter);
  return hwnd == f || (hwnd != 0 && IsChildOfLocked(f, hwnd));
}

// Runs the sent messages until none is left and returns whether there were any. The lock is
// released around each one, so after true a caller must start its checks again.
bool ProcessSentLocked(ThreadQueue* q, std::unique_lock<std::mutex>& lock) {
  bool any = false;
  while (!q->sent.empty()) {
    std::shared_ptr<SentMessage> sm = q->sent.front();
    // Removed before it runs, so a message loop inside the window procedure cannot run it a second
    // time.
    q->sent.pop_front();
    any = true;
    // Queries are answered without a window procedure, so they skip the window lookup and in_send.
    if (IsRemoteQuery(sm->message)) {
      lock.unlock();
      AnswerRemoteQuery(*sm);
      lock.lock();
      CompleteLocked(sm, 0, 0, lock);
      continue;
    }
    Window* w = FindLocked(sm->hwnd);
    // The window may have been destroyed while the message was queued; the sender then gets an
    // error instead of waiting on.
    if (!w || w->thread != q->tid) {
      CompleteLocked(sm, 0, ERROR_INVALID_WINDOW_HANDLE, lock);
      continue;
    }
    // in_send works as a stack. A procedure that retrieves messages itself may start another sent
    // message on top, and ReplyMessage answers the innermost one.
    q->in_send.push_back(sm);
    lock.unlock();
    LRESULT r = CallProc(sm->hwnd, sm->message, sm->wparam, sm->lparam);
    lock.lock();
    q->in_send.pop_back();
    // After ReplyMessage the sender already has its answer, and the procedure's own result is
    // discarded.
    if (!sm->replied) CompleteLocked(sm, r, 0, lock);
  }
  return any;
}

// Removes what a thread leaves behind: timers, windows, unanswered senders and at last the queue's
// entry.
void AbandonQueue(const std::shared_ptr<ThreadQueue>& q) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  s.timers.KillThread(q->tid);
  // Handles are collected first, so the map is not changed while it is walked.
  std::vector<uint32_t> gone;
  for (auto& [h, w] : s.windows) {
    if (w->thread == q->tid && w->stage != Stage::kDead) gone.push_back(h);
  }
  bool top = false;
  for (uint32_t h : gone) {
    Window* w = FindLocked(h);
    if (!w) continue;
    // Noted while the window still exists; the list is then published once, however many top-level
    // windows went.
    top = top || w->parent == 0;
    ForgetWindowLocked(w);
    std::erase(SiblingsLocked(w), h);
    if (w->cls) --w->cls->windows;
  }
  for (uint32_t h : gone) s.windows.erase(h);
  if (top) PublishLocked();
  // Takes the front afresh each time, because CompleteLocked may release the lock to answer
  // another process.
  while (!q->sent.empty()) {
    std::shared_ptr<SentMessage> sm = q->sent.front();
    q->sent.pop_front();
    CompleteLocked(sm, 0, ERROR_INVALID_WINDOW_HANDLE, lock);
  }
  s.queues.erase(q->tid);
}

// Each pass tries the sources in a fixed order and returns the first match. After handlers have
// run it starts over, so newly sent messages still come first. Without PM_REMOVE the message stays
// where it is. False comes back only when nothing matches and `wait` is false.
bool Retrieve(MSG* out, HWND filter, UINT min, UINT max, UINT remove, bool wait) {
  std::shared_ptr<ThreadQueue> qs = CurrentQueue();
  ThreadQueue* q = qs.get();
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  bool take = (remove & PM_REMOVE) != 0;
  for (;;) {
    // 1. Messages sent from other threads and processes.
    if (ProcessSentLocked(q, lock)) continue;

    // 2. Posted messages, in order.
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (!MatchFilterLocked(H32(it->hwnd), it->message, filter, min, max)) continue;
      *out = *it;
      if (take) q->posted.erase(it);
      // Feeds GetMessageTime and GetMessagePos; a mere peek updates them too.
      q->last_time = out->time;
      q->last_pos = out->pt;
      return true;
    }

    // 3. Keyboard and mouse input (scheduled input whose time has come first joins it).
    ReleaseDueInputLocked();
    // Raw input is routed only once the input already queued here is used up.
    if (q->input.empty() && HasRawInputFor(q->tid)) {
      uint64_t gen = q->generation;
      RouteRawInput(lock, q);
      // Routing gets the lock and may let other threads in. If a sent message arrived meanwhile,
      // it goes before the input.
      if (q->generation != gen && !q->sent.empty()) continue;
    }
    for (auto it = q->input.begin(); it != q->input.end(); ++it) {
      if (!MatchFilterLocked(H32(it->hwnd), it->message, filter, min, max)) continue;
      *out = *it;
      // NoteKeyMessage is called only for a message really taken, so a key peeked at several times
      // is noted once.
      if (take) {
        q->input.erase(it);
        NoteKeyMessage(*out);
      }
      q->last_time = out->time;
      q->last_pos = out->pt;
      return true;
    }

    // 4. WM_PAINT for a window with something to paint. A frame-only repaint is done here
    // and never becomes a message.
    Window* pw = nullptr;
    for (uint32_t h : s.top_level) {
      if ((pw = FindPaintLocked(FindLocked(h), q->tid, filter, min, max))) break;
    }
    if (pw) {
      if (pw->update.IsEmpty() && !pw->internal_paint) {
        // Cleared before the call; otherwise the next pass would find the same window and never
        // end. The handle is copied because the window may not survive the unlocked stretch.
        pw->nc_dirty = false;
        uint32_t h = pw->handle;
        lock.unlock();
        CallProc(h, WM_NCPAINT, 1, 0);
        lock.lock();
        continue;
      }
      *out = MSG{pw->hwnd(), WM_PAINT, 0, 0, 0, {}};
      // Nothing is removed even with PM_REMOVE: WM_PAINT comes from the window's state and returns
      // until the update region is emptied or internal_paint is cleared.
      StampLocked(out);
      q->last_time = out->time;
      q->last_pos = out->pt;
      return true;
    }

    // 5. WM_TIMER for a due timer (one per timer, however late it is).
    uint64_t now = Now();
    auto due = s.timers.FindDue(q->tid, now, [&](const TimerEntry& t) {
      // A timer whose window is gone is passed over instead of producing a message for a dead
      // handle.
      if (t.hwnd && !FindLocked(t.hwnd)) return false;
      return MatchFilterLocked(t.hwnd, WM_TIMER, filter, min, max);
    });
    if (due) {
      *out = MSG{HW(due->hwnd), WM_TIMER, due->id, static_cast<LPARAM>(due->proc), 0, {}};
      StampLocked(out);
      // Restarted with the current time, not the due time: a timer due at 1000 and fetched at 1250
      // is restarted with 1250. A peek leaves it due.
      if (take) s.timers.Restart(due->hwnd, due->id, now);
      q->last_time = out->time;
      q->last_pos = out->pt;
      return true;
    }

    // 6. WM_QUIT once nothing else waits, whatever the filter.
    if (q->quit) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quit_code), 0, 0, {}};
      StampLocked(out);
      if (take) q->quit = false;
      return true;
    }

    // Reached only when no message was found. It comes before the wait because NextDeadlineLocked
    // reads the time of the next blink.
    uint64_t blink = CaretTickLocked(now);
    (void)blink;
    if (!wait) return false;
    // Any wakeup leads back to the top, so waking too early costs just another pass.
    WaitLocked(q, lock, NextDeadlineLocked(q));
  }
}

// The procedure is copied under the lock and called without it, since it may send, create or
// destroy windows. A window without a procedure gets the default handling.
LRESULT CallProc(uint32_t handle, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    proc = w->proc;
  }
  if (!proc) return DefWindowProcA(HW(handle), message, wparam, lparam);
  return proc(HW(handle), message, wparam, lparam);
}

// Waits without a time limit, and the receiver may run any code, so s.mu must not be held here.
LRESULT SendInternal(uint32_t handle, UINT message, WPARAM wparam, LPARAM lparam) {
  return SendCore(handle, message, wparam, lparam, 0, nullptr);
}

bool DeliverRemotePost(uint32_t hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  // Keys posted to no window in particular go where this process's keyboard focus is, as
  // typed keys do (system keys too), and so do menu commands (the window with the focus takes
  // them first).
  if (hwnd == 0 && (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR || message == WM_SYSKEYDOWN ||
                    message == WM_SYSKEYUP || message == WM_SYSCHAR || message == WM_COMMAND))
    hwnd = s.focus;
  Window* w = FindLocked(hwnd);
  if (!w) return false;
  ThreadQueue* q = QueueOfLocked(w->thread);
  if (!q) return false;
  PostLocked(q, HW(hwnd), message, wparam, lparam);
  return true;
}

// Only queues the message. The window's thread runs it in ProcessSentLocked, and CompleteLocked
// sends the result back because remote_pid is set.
void DeliverRemoteSend(uint32_t hwnd, UINT message, WPARAM wparam, LPARAM lparam, int32_t pid, uint64_t request) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = hwnd;
  sm->message = message;
  sm->wparam = wparam;
  sm->lparam = lparam;
  sm->remote_pid = pid;
  sm->remote_request = request;
  Window* w = FindLocked(hwnd);
  ThreadQueue* q = w ? QueueOfLocked(w->thread) : nullptr;
  // Answered at once, so the other process does not wait for a window that is not there.
  if (!q) {
    CompleteLocked(sm, 0, ERROR_INVALID_WINDOW_HANDLE, lock);
    return;
  }
  q->sent.push_back(sm);
  WakeLocked(q, QS_SENDMESSAGE);
}

// Runs apart from the sender: it fills in the answer and wakes the thread waiting in
// RemoteSendLocked, which removes the entry itself.
void DeliverRemoteReply(uint64_t request, LRESULT result, DWORD error) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.remote_waits.find(request);
  if (it == s.remote_waits.end()) return;
  std::shared_ptr<SentMessage> sm = it->second;
  sm->done = true;
  sm->result = result;
  sm->error = error;
  if (sm->sender) WakeLocked(sm->sender, 0);
}

}  // namespace vell::user

using namespace vell::user;
namespace gdi = vell::gdi;

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // -1 is the filter for messages without a window, not a handle, so it is not looked up.
  if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
    std::lock_guard<std::mutex> lock(S().mu);
    if (!FindOrFailLocked(hwnd)) return -1;
  }
  Retrieve(msg, hwnd, filter_min, filter_max, PM_REMOVE, true);
  // There are three results: -1 for an error, 0 for WM_QUIT and 1 otherwise. A loop that tests
  // only for non-zero also goes on after -1.
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
    std::lock_guard<std::mutex> lock(S().mu);
    if (!FindOrFailLocked(hwnd)) return FALSE;
  }
  // WM_QUIT gives TRUE like any other message; the caller has to look at msg->message.
  return Retrieve(msg, hwnd, filter_min, filter_max, remove, false) ? TRUE : FALSE;
}

BOOL WaitMessage() {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  for (;;) {
    // Sent messages are run here and do not end the wait; only something to retrieve does.
    if (ProcessSentLocked(q.get(), lock)) continue;
    if (HasPendingLocked(q.get())) return TRUE;
    WaitLocked(q.get(), lock, NextDeadlineLocked(q.get()));
  }
}

DWORD GetQueueStatus(UINT flags) {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  // The high word tells what waits now, the low word what arrived since it was last asked for.
  // With one new key and QS_KEY asked, the first call gives 0x00010001 and the second 0x00010000.
  UINT now = 0;
  if (!q->posted.empty()) now |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!q->sent.empty()) now |= QS_SENDMESSAGE;
  for (const MSG& m : q->input) {
    if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) now |= QS_KEY;
    else if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) now |= QS_MOUSEMOVE;
    else now |= QS_MOUSEBUTTON;
  }
  // Raw input has not been turned into messages yet, so it is reported as mouse button input
  // without looking closer.
  if (HasRawInputFor(q->tid)) now |= QS_MOUSEBUTTON;
  for (uint32_t h : s.top_level) {
    if (FindPaintLocked(FindLocked(h), q->tid, nullptr, 0, 0)) {
      now |= QS_PAINT;
      break;
    }
  }
  auto due = s.timers.NextDue(q->tid);
  if (due && *due <= Now()) now |= QS_TIMER;
  if (q->quit) now |= QS_POSTMESSAGE;
  UINT fresh = q->new_bits & flags;
  // Only the bits asked for are cleared; the others stay new for a later call.
  q->new_bits &= ~flags;
  return (static_cast<DWORD>(now & flags) << 16) | fresh;
}

// This goes through GetQueueStatus and so also clears the new-input bits.
BOOL GetInputState() { return (HIWORD(GetQueueStatus(QS_INPUT)) & QS_INPUT) ? TRUE : FALSE; }

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Without a window the message goes to the calling thread's own queue.
  if (!hwnd) return PostThreadMessageA(CurrentThread(), message, wparam, lparam);
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  if (hwnd == HWND_BROADCAST) {
    std::vector<uint32_t> locals = s.top_level;
    // The remote records are collected under the lock, but their packets leave after the unlock,
    // so a slow link does not hold up the other threads. Failures are not reported: a broadcast
    // returns TRUE.
    std::vector<WindowRecord> remote;
    if (Desktop* d = DesktopLocked()) remote = d->OtherWindows();
    for (uint32_t h : locals) {
      Window* w = FindLocked(h);
      ThreadQueue* q = w && !w->message_only ? QueueOfLocked(w->thread) : nullptr;
      if (q) PostLocked(q, w->hwnd(), message, wparam, lparam);
    }
    lock.unlock();
    for (const WindowRecord& r : remote) PostRemote(r, message, wparam, lparam);
    return TRUE;
  }
  Window* w = FindLocked(hwnd);
  if (w) {
    ThreadQueue* q = QueueOfLocked(w->thread);
    if (!q) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    PostLocked(q, hwnd, message, wparam, lparam);
    return TRUE;
  }
  WindowRecord r;
  if (RemoteWindowLocked(H32(hwnd), &r)) {
    // The record was copied into r, so it stays usable without the lock. A failed packet ends in
    // the same error as an unknown handle.
    lock.unlock();
    if (PostRemote(r, message, wparam, lparam)) return TRUE;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

namespace vell::user {

bool PostMessageWithData(HWND hwnd, uint32_t message, uint64_t wparam, const void* data, size_t size) {
  // Null data is accepted only with size 0.
  if (size > kLinkDataMax || (size > 0 && data == nullptr)) return false;
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  if (Window* w = FindLocked(hwnd)) {
    ThreadQueue* q = QueueOfLocked(w->thread);
    if (!q) return false;
    // The bytes are copied and lparam carries their id, not a pointer, so the caller may free its
    // buffer on return.
    const uint64_t id = KeepRemoteData(size > 0 ? std::string(static_cast<const char*>(data), size) : std::string());
    PostLocked(q, hwnd, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(id));
    return true;
  }
  WindowRecord r;
  if (!RemoteWindowLocked(H32(hwnd), &r)) return false;
  lock.unlock();
  LinkPacket p;
  p.kind = LinkKind::kData;
  p.hwnd = r.handle;
  p.message = message;
  p.wparam = wparam;
  return SendLinkData(r.pid, p, data, size);
}

}  // namespace vell::user

BOOL PostThreadMessageA(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  // Gives the calling thread a queue, so it can post to itself before its first retrieval. Another
  // thread without a queue is an error.
  if (thread_id == CurrentThread()) CurrentQueue();
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  ThreadQueue* q = QueueOfLocked(thread_id);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  PostLocked(q, nullptr, message, wparam, lparam);
  return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (hwnd == HWND_BROADCAST) {
    // Sent to each top-level window of the program in turn (other processes get it posted).
    std::vector<uint32_t> locals;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      // Works on a copy, because handlers may create or destroy windows. A handle that died
      // meanwhile just fails in SendCore.
      locals = S().top_level;
    }
    for (uint32_t h : locals) SendInternal(h, message, wparam, lparam);
    return 1;
  }
  return SendInternal(H32(hwnd), message, wparam, lparam);
}

BOOL SendNotifyMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  Window* w = FindLocked(hwnd);
  if (!w) {
    WindowRecord r;
    if (RemoteWindowLocked(H32(hwnd), &r)) {
      // To another process this becomes a plain post: no answer is awaited.
      lock.unlock();
      if (PostRemote(r, message, wparam, lparam)) return TRUE;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->thread == CurrentThread()) {
    // In the same thread the procedure has finished before this returns; for another thread the
    // message is only queued.
    lock.unlock();
    CallProc(H32(hwnd), message, wparam, lparam);
    return TRUE;
  }
  ThreadQueue* q = QueueOfLocked(w->thread);
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = H32(hwnd);
  sm->message = message;
  sm->wparam = wparam;
  sm->lparam = lparam;
  // No sender is set, so completing the message wakes nobody and the result is lost.
  sm->notify = true;
  q->sent.push_back(sm);
  WakeLocked(q, QS_SENDMESSAGE);
  return TRUE;
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT, UINT timeout,
                            PDWORD_PTR result) {
  bool timed_out = false;
  // Cleared first, because the last error is what tells a failed send from a procedure that
  // returned 0.
  SetLastError(NO_ERROR);
  // SendCore reads 0 as no limit, so a timeout of 0 becomes 1 ms.
  LRESULT r = SendCore(H32(hwnd), message, wparam, lparam, timeout == 0 ? 1 : timeout, &timed_out);
  if (timed_out) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_INVALID_WINDOW_HANDLE) return 0;
  if (result) *result = static_cast<DWORD_PTR>(r);
  return 1;
}

BOOL InSendMessage() {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().mu);
  // Direct calls within one thread do not enter in_send, so they do not count; notify messages do.
  return q->in_send.empty() ? FALSE : TRUE;
}

BOOL ReplyMessage(LRESULT result) {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  std::unique_lock<std::mutex> lock(S().mu);
  if (q->in_send.empty()) return FALSE;
  std::shared_ptr<SentMessage> sm = q->in_send.back();
  if (sm->replied || sm->done) return FALSE;
  // Lets the sender go on while the procedure is still running. The flag makes ProcessSentLocked
  // ignore the later return value, and a second reply gets FALSE.
  sm->replied = true;
  CompleteLocked(sm, result, 0, lock);
  return TRUE;
}

void PostQuitMessage(int exit_code) {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().mu);
  // Quitting is a flag, not a queued message, so messages posted after this call are still
  // retrieved before WM_QUIT.
  q->quit = true;
  q->quit_code = exit_code;
  WakeLocked(q.get(), QS_POSTMESSAGE);
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Files dropped by another X11 program go to the drop target under the point.
  if (msg->message == vell::user::FileDropMessage()) return vell::user::DeliverFileDrops();
  State& s = S();
  // A timer with a procedure bypasses the window procedure and works without a window.
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only a procedure that was really set for the timer is called.
    bool known;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      known = s.timers.HasProc(H32(msg->hwnd), msg->wParam, static_cast<uintptr_t>(msg->lParam));
    }
    if (!known) return 0;
    // Called without the lock, so the procedure may itself set or kill timers.
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  // Thread messages have no procedure to go to; the message loop has to handle them itself.
  if (!msg->hwnd) return 0;
  uint32_t h = H32(msg->hwnd);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindOrFailLocked(msg->hwnd);
    if (!w) return 0;
    // A window procedure runs only in the thread that owns the window.
    if (w->thread != CurrentThread()) {
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return 0;
    }
    // Lowered before the call so that the check afterwards sees only what this WM_PAINT brought
    // about.
    if (msg->message == WM_PAINT) w->paint_seen = false;
  }
  LRESULT r = CallProc(h, msg->message, msg->wParam, msg->lParam);
  if (msg->message == WM_PAINT) {
    // A window that neither painted nor touched its update region would get WM_PAINT for
    // ever and starve everything behind it: its region is validated.
    std::lock_guard<std::mutex> lock(s.mu);
    // Looked up again, since the procedure may have destroyed the window.
    Window* w = FindLocked(h);
    if (w && !w->paint_seen) {
      w->update.Clear();
      w->internal_paint = false;
      w->erase = false;
    }
  }
  return r;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN && msg->message != WM_KEYUP &&
      msg->message != WM_SYSKEYUP) {
    return FALSE;
  }
  if (msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP) return TRUE;
  int ch = CharacterOfKey(static_cast<int>(msg->wParam));
  // A key without a character, and any key release, still counts as translated and gives TRUE.
  if (ch <= 0) return TRUE;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  Window* w = FindLocked(msg->hwnd);
  ThreadQueue* q = w ? QueueOfLocked(w->thread) : nullptr;
  if (!q) return TRUE;
  MSG m{msg->hwnd, msg->message == WM_KEYDOWN ? static_cast<UINT>(WM_CHAR) : static_cast<UINT>(WM_SYSCHAR),
        static_cast<WPARAM>(ch), msg->lParam, msg->time, msg->pt};
  // The character keeps the key's own time and position, which is why PostLocked is not used.
  // Retrieve takes posted messages before input, so the character arrives ahead of the next key.
  q->posted.push_back(m);
  WakeLocked(q, QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
  return TRUE;
}

DWORD GetMessageTime() {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().mu);
  return q->last_time;
}

DWORD GetMessagePos() {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().mu);
  // x goes into the low 16 bits and y into the high ones: x 300, y 200 gives 0x00C8012C.
  return static_cast<DWORD>(MAKELONG(q->last_pos.x, q->last_pos.y));
}

// The queue has no size to set, so any request succeeds.
BOOL SetMessageQueue(int) { return TRUE; }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  // Makes sure the thread has a queue, as the timer's messages come out of its retrieval.
  CurrentQueue();
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  uint32_t tid = CurrentThread();
  if (hwnd) {
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return 0;
    if (w->thread != tid) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  // The timer belongs to the calling thread. The procedure is stored as a number, travels in
  // WM_TIMER's lParam and is checked against the stored one in DispatchMessageA.
  return s.timers.Set(H32(hwnd), id, tid, elapse, reinterpret_cast<uintptr_t>(proc), Now());
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (hwnd && !FindOrFailLocked(hwnd)) return FALSE;
  // WM_TIMER is made only at retrieval, so no message of a killed timer is left waiting in the
  // queue.
  if (!s.timers.Kill(H32(hwnd), id)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

UINT RegisterWindowMessageA(LPCSTR name) {
  // A name of 255 bytes is accepted; 256 bytes or an empty name gives 0, which is never a usable
  // message number here.
  if (!name || !*name || std::strlen(name) > 255) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterAtom(name);
}
