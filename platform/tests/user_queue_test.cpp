// The message queue: retrieval order of mixed posts, sends, input, paints, timers and quit;
// timers; nested modal loops; windows destroyed inside their own handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/user/input.h"
#include "platform/user/modal.h"
#include "platform/win32/user.h"
#include "testing/manual_clock.h"
#include "testing/ui_env.h"
#include "testing/ui_recorder.h"

namespace vell::testing {
namespace {

// Drives one thread's message queue through the Win32 calls and checks what comes out, in which
// order, and which window procedure runs. Most tests make a window through the recorder, clear
// away the messages of its creation, load the queue, move the manual clock to make timers due,
// then retrieve. Posted messages, input, paints and timers are noted as the queue hands them over;
// sends never appear there and are noted in the window's handler, into the same list. Sends that
// must queue come from a second thread, and this thread has to retrieve messages before joining
// it.
constexpr UINT kPostA = WM_USER + 1;
constexpr UINT kPostB = WM_USER + 2;
// Kept well away from the posted numbers: MakeWindow's handler logs kSent up to kSent + 9 as
// sends.
constexpr UINT kSent = WM_USER + 100;

class QueueTest : public ::testing::Test {
 protected:
  // Declared first, so it is constructed before the clock and the recorder and destroyed after
  // them.
  UiTestEnvironment env_;
  ScopedManualClock clock_;
  MessageRecorder rec_;
  std::vector<std::string> events_;

  HWND MakeWindow() {
    return rec_.Create("queue", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, nullptr, 0, 0,
                       [this](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
                         // A send goes straight to the window procedure while the receiver is
                         // inside a queue call, so Drain never gets it as an MSG and it has to be
                         // logged here.
                         if (m >= kSent && m < kSent + 10) events_.push_back("sent:" + std::to_string(w));
                         return std::nullopt;
                       });
  }

  // Takes everything out of the queue, noting what came in which order.
  void Drain() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      switch (m.message) {
        case WM_QUIT:
          events_.push_back("quit");
          // Nothing is dispatched for a quit, which belongs to no window.
          return;
        case WM_PAINT:
          events_.push_back("paint");
          break;
        case WM_TIMER:
          events_.push_back("timer:" + std::to_string(m.wParam));
          break;
        case WM_KEYDOWN:
          events_.push_back("key");
          break;
        // Left out of the log, so that a key press shows up as the single entry "key" even though
        // TranslateMessage adds a WM_CHAR for it.
        case WM_KEYUP:
        case WM_CHAR:
          break;
        default:
          // Numbers are relative to WM_USER: kPostA with wParam 2 is logged as "post:1/2".
          events_.push_back("post:" + std::to_string(m.message - WM_USER) + "/" + std::to_string(m.wParam));
          break;
      }
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }

  // Waits (without processing) until another thread's send has reached this thread's queue.
  static void AwaitIncomingSend() {
    while (!(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE)) std::this_thread::yield();
  }
};

// What value means depends on the kind: the wParam for kPost and kSend, the timer id for kTimer,
// milliseconds for kAdvance. The other kinds ignore it.
struct Step {
  enum Kind { kPost, kSend, kInvalidate, kTimer, kAdvance, kQuit, kKey } kind;
  UINT value = 0;
};

// All the steps run before anything is retrieved. The whole log is then compared with expected, so
// an extra event fails the case just as a missing one does.
struct OrderCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> expected;
};

TEST_F(QueueTest, MixedMessagesComeOutInWindowsOrder) {
  // Timers have a period of 100 ms. In the last case timer 8 is due at 100 and timer 9, set at 60,
  // at 160; the clock then stands at 260, so both are due and the earlier deadline wins. The late
  // timer has missed ten periods at 1000 ms and still gives one message.
  const std::vector<OrderCase> cases = {
      {"posts keep their order", {{Step::kPost, 1}, {Step::kPost, 2}}, {"post:1/1", "post:1/2"}},
      {"paint after posts", {{Step::kInvalidate}, {Step::kPost, 1}}, {"post:1/1", "paint"}},
      {"timer after paint",
       {{Step::kTimer, 7}, {Step::kAdvance, 150}, {Step::kInvalidate}, {Step::kPost, 1}},
       {"post:1/1", "paint", "timer:7"}},
      {"quit when nothing else waits",
       {{Step::kQuit}, {Step::kTimer, 7}, {Step::kAdvance, 150}, {Step::kPost, 1}, {Step::kInvalidate}},
       {"post:1/1", "paint", "timer:7", "quit"}},
      {"sent before posted", {{Step::kPost, 1}, {Step::kSend, 5}}, {"sent:5", "post:1/1"}},
      {"input after posted", {{Step::kKey}, {Step::kPost, 1}}, {"post:1/1", "key"}},
      {"a late timer fires once", {{Step::kTimer, 3}, {Step::kAdvance, 1000}}, {"timer:3"}},
      {"two due timers, earliest first",
       {{Step::kTimer, 8}, {Step::kAdvance, 60}, {Step::kTimer, 9}, {Step::kAdvance, 200}},
       {"timer:8", "timer:9"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    HWND w = MakeWindow();
    ASSERT_NE(w, nullptr);
    // Takes out what creating and showing the window left behind; the log is cleared afterwards so
    // that none of it counts for the case.
    Drain();
    events_.clear();
    std::thread sender;
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::kPost:
          PostMessageA(w, kPostA, s.value, 0);
          break;
        case Step::kSend:
          // Another thread has to send: within one thread SendMessage calls the procedure directly
          // and never touches the queue. A case can hold only one kSend, since assigning to a
          // std::thread that is still joinable ends the program.
          sender = std::thread([w, v = s.value] { SendMessageA(w, kSent, v, 0); });
          // Without this wait Drain could finish before the send arrives, and the join below would
          // then block on a sender nobody answers.
          AwaitIncomingSend();
          break;
        case Step::kInvalidate:
          InvalidateRect(w, nullptr, TRUE);
          break;
        case Step::kTimer:
          SetTimer(w, s.value, 100, nullptr);
          break;
        case Step::kAdvance:
          clock_->Advance(s.value);
          break;
        case Step::kQuit:
          PostQuitMessage(0);
          break;
        case Step::kKey:
          // Keyboard input goes to the window with the focus, so it is set before the key is
          // injected.
          SetFocus(w);
          user::InjectKey('A', true);
          break;
      }
    }
    Drain();
    // Must follow Drain: the sender returns from SendMessage only after this thread has handled
    // the message.
    if (sender.joinable()) sender.join();
    EXPECT_EQ(events_, c.expected);
    // These are the timer ids used in the table. Killing one that this case did not set merely
    // returns FALSE.
    KillTimer(w, 3);
    KillTimer(w, 7);
    KillTimer(w, 8);
    KillTimer(w, 9);
    // Lets the key up again after every case, so that the next one does not start with A held
    // down.
    user::InjectKey('A', false);
    DestroyWindow(w);
    Drain();
  }
}

TEST_F(QueueTest, PeekWithoutRemovingLeavesPostsAndTimers) {
  HWND w = MakeWindow();
  Drain();
  PostMessageA(w, 9912, 0, 0);
  MSG m;
  // The de-duplication of the wake message: a filtered peek sees it and leaves it.
  ASSERT_TRUE(PeekMessageA(&m, w, 9912, 9912, PM_NOREMOVE));
  EXPECT_EQ(m.message, 9912u);
  ASSERT_TRUE(PeekMessageA(&m, w, 9912, 9912, PM_REMOVE));
  EXPECT_FALSE(PeekMessageA(&m, w, 9912, 9912, PM_NOREMOVE));

  SetTimer(w, 1, 100, nullptr);
  clock_->Advance(100);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  // The second look must find the same timer: PM_NOREMOVE does not use it up.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  // Removing it starts the next period: nothing pending now.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
}

// An unfiltered peek would give the post first. A filter for WM_TIMER alone reaches past it, and
// the post must still be there afterwards.
TEST_F(QueueTest, TimerFlushTakesTimerBeforeEarlierPosts) {
  HWND w = MakeWindow();
  Drain();
  SetTimer(w, 4, 50, nullptr);
  PostMessageA(w, kPostA, 0, 0);
  clock_->Advance(50);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 4u);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, kPostA);
}

TEST_F(QueueTest, TimersRestartKillAndCallProcedures) {
  HWND w = MakeWindow();
  Drain();
  SetTimer(w, 1, 100, nullptr);
  clock_->Advance(90);
  SetTimer(w, 1, 100, nullptr);  // restarts the period
  // The clock is now at 110, past the first deadline of 100, but the restart at 90 moved it to
  // 190. The next advance of 80 reaches exactly that.
  clock_->Advance(20);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  clock_->Advance(80);
  EXPECT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  EXPECT_TRUE(KillTimer(w, 1));  // the pending one goes with it
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  EXPECT_FALSE(KillTimer(w, 1));

  // Static because the timer procedure must be a plain function pointer, so its lambda cannot
  // capture. The count is reset for the case where the test runs more than once in a process.
  static int calls;
  static UINT_PTR seen_id;
  calls = 0;
  // With no window the id passed in is not used; the returned one identifies the timer, both in
  // the procedure and for KillTimer.
  UINT_PTR id = SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR tid, DWORD) {
    ++calls;
    seen_id = tid;
  });
  ASSERT_NE(id, 0u);
  clock_->Advance(30);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  // The message has no window, so dispatching it can only call the timer's procedure.
  DispatchMessageA(&m);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen_id, id);
  // A WM_TIMER naming a procedure that was never set is not called.
  MSG forged{w, WM_TIMER, 77, reinterpret_cast<LPARAM>(+[](HWND, UINT, UINT_PTR, DWORD) { ++calls; }), 0, {}};
  DispatchMessageA(&forged);
  EXPECT_EQ(calls, 1);
  KillTimer(nullptr, id);
}

TEST_F(QueueTest, GetMessageWaitsForTheNextTimerOnTheManualClock) {
  HWND w = MakeWindow();
  Drain();
  // The test never advances the clock itself: the wait inside GetMessage has to carry it to the
  // deadline, without a real minute passing.
  SetTimer(w, 2, 60000, nullptr);
  uint64_t before = clock_->MonotonicMillis();
  MSG m;
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_GE(clock_->MonotonicMillis() - before, 60000u);
}

TEST_F(QueueTest, NestedModalLoopsKeepTimersAndSendsFlowing) {
  int outer_ticks = 0;
  int inner_ticks = 0;
  int sends_inside = 0;
  int depth = 0;
  bool inner_done = false;
  std::thread sender;
  HWND w = rec_.Create("modal", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, 0, 0,
                       [&](HWND hwnd, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
                         if (m == kSent) {
                           if (depth > 0) ++sends_inside;
                           return 5;
                         }
                         if (m != WM_TIMER || wp != 1) return std::nullopt;
                         // The same timer drives both levels. The first tick finds depth 0 and
                         // starts the inner loop; the later ones arrive through that loop and are
                         // counted as inner ticks.
                         if (depth > 0) {
                           if (++inner_ticks == 2) {
                             // A send from another thread arrives while the inner loop runs.
                             sender = std::thread([hwnd] { SendMessageA(hwnd, kSent, 0, 0); });
                             // Only waits for the arrival. The send is handled once the inner loop
                             // goes back to the queue, while depth is still 1, which is what
                             // sends_inside checks.
                             AwaitIncomingSend();
                           }
                           if (inner_ticks == 4) inner_done = true;
                           return 0;
                         }
                         ++outer_ticks;
                         ++depth;
                         // Ends with true because its condition was met at the fourth inner tick.
                         bool ok = user::RunModalLoop([&] { return inner_done; });
                         --depth;
                         EXPECT_TRUE(ok);
                         // Posted only after the inner loop has returned, since a quit inside it
                         // would make it return false.
                         PostQuitMessage(3);
                         return 0;
                       });
  SetTimer(w, 1, 25, nullptr);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
  if (sender.joinable()) sender.join();
  // m still holds the WM_QUIT that ended the loop, with the exit code in wParam.
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_EQ(outer_ticks, 1);
  EXPECT_EQ(inner_ticks, 4);
  EXPECT_EQ(sends_inside, 1);
}

TEST_F(QueueTest, QuitInsideAModalLoopEndsItAndReachesTheOuterLoop) {
  HWND w = MakeWindow();
  int levels_left = 0;
  // A std::function because the lambda has to call itself by name.
  std::function<void(int)> nest = [&](int depth) {
    if (depth == 3) {
      PostQuitMessage(9);
      return;
    }
    // Each level posts the message that opens the next one from inside its own loop: depths 0, 1
    // and 2 run loops, and depth 3 posts the quit.
    PostMessageA(w, kPostB, static_cast<WPARAM>(depth + 1), 0);
    bool ok = user::RunModalLoop([] { return false; }, [&](MSG& msg) {
      if (msg.message == kPostB) {
        nest(static_cast<int>(msg.wParam));
        return true;
      }
      return false;
    });
    // The loop's condition is never true, so only the quit can end it. One quit has to end all
    // three loops in turn.
    EXPECT_FALSE(ok);
    ++levels_left;
  };
  nest(0);
  EXPECT_EQ(levels_left, 3);
  MSG m;
  // FALSE means WM_QUIT was retrieved: it must outlast the three loops with its exit code
  // unchanged.
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.wParam, 9u);
}

// The value 4 goes to the other thread, which sends it back here; this thread answers 40 while
// still waiting in its own SendMessage, and the other adds 1, giving 41. If a waiting sender did
// not serve incoming sends, both threads would hang.
TEST_F(QueueTest, SendsBetweenThreadsAnswerWhileBothWait) {
  HWND mine = MakeWindow();
  std::atomic<HWND> theirs{nullptr};
  std::atomic<bool> stop{false};
  std::thread other([&] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == kSent) {
        // Calls back into the first thread while that thread waits for this answer.
        HWND back = reinterpret_cast<HWND>(lp);
        return SendMessageA(back, kSent + 1, wp, 0) + 1;
      }
      return DefWindowProcA(h, m, wp, lp);
    };
    wc.lpszClassName = "OtherThread";
    RegisterClassA(&wc);
    // Created on this thread because a window belongs to the thread that creates it, and that
    // thread must handle its sends.
    theirs = CreateWindowExA(0, "OtherThread", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    MSG m;
    while (!stop) {
      // Polls instead of blocking in GetMessage, so that the stop flag is noticed without a
      // further message.
      if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      std::this_thread::yield();
    }
    // The thread ends with its window still there.
  });
  while (!theirs) std::this_thread::yield();
  rec_.SetHandler(mine, [](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
    if (m == kSent + 1) return static_cast<LRESULT>(wp * 10);
    return std::nullopt;
  });
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(theirs, &pid), GetWindowThreadProcessId(mine, nullptr));
  EXPECT_EQ(SendMessageA(theirs, kSent, 4, reinterpret_cast<LPARAM>(mine)), 41);
  stop = true;
  other.join();
  // The thread has gone and its window with it.
  EXPECT_FALSE(IsWindow(theirs));
  // Cleared so that an old error cannot pass for the new one; the result 0 alone could also be a
  // window's ordinary answer.
  SetLastError(0);
  EXPECT_EQ(SendMessageA(theirs, kSent, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// Each trigger reaches the handler by a different route, and the window is gone when the handler
// returns. The code that called it must cope with that.
TEST_F(QueueTest, WindowDestroyedInsideItsOwnHandlerIsDetected) {
  const std::vector<UINT> triggers = {kPostA, WM_PAINT, WM_TIMER, kSent};
  for (UINT trigger : triggers) {
    SCOPED_TRACE(trigger);
    HWND w = rec_.Create("doomed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr, 0, 0,
                         [trigger](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                           if (m == trigger) {
                             DestroyWindow(hwnd);
                             return 0;
                           }
                           return std::nullopt;
                         });
    ASSERT_NE(w, nullptr);
    PumpPending();
    switch (trigger) {
      case WM_PAINT:
        InvalidateRect(w, nullptr, FALSE);
        break;
      case WM_TIMER:
        SetTimer(w, 1, 10, nullptr);
        clock_->Advance(10);
        break;
      case kSent: {
        std::thread t([w] { SendMessageA(w, kSent, 0, 0); });
        AwaitIncomingSend();
        PumpPending();
        // Returns only if the sender was released although the window died while handling its
        // message.
        t.join();
        break;
      }
      default:
        PostMessageA(w, trigger, 0, 0);
        PostMessageA(w, kPostB, 0, 0);  // still queued when the window goes
        break;
    }
    PumpPending();
    EXPECT_FALSE(IsWindow(w));
    // Exactly one, so the window was not torn down a second time.
    EXPECT_EQ(rec_.Count(w, WM_NCDESTROY), 1u);
    MSG m;
    // Nothing may remain for the dead window, neither the kPostB queued behind the trigger nor a
    // timer.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  }
}

TEST_F(QueueTest, PaintIsNotRepeatedForAWindowThatIgnoresIt) {
  int paints = 0;
  HWND w = rec_.Create("lazy", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr, 0, 0,
                       [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                         if (m == WM_PAINT) {
                           ++paints;
                           return 0;  // neither BeginPaint nor a validation
                         }
                         return std::nullopt;
                       });
  ASSERT_NE(w, nullptr);
  // The handler leaves the update region in place, so this call returns only if the unanswered
  // paint is not offered again and again.
  PumpPending();
  EXPECT_EQ(paints, 1);
  PostQuitMessage(0);
  MSG m;
  // A quit comes out only when nothing else waits, so a paint still on offer would be retrieved
  // first and make this TRUE.
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
}

TEST_F(QueueTest, BadArgumentsFailWithTheWindowsErrors) {
  MSG m;
  HWND bogus = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7654321));
  SetLastError(0);
  // The error result is -1, distinct from the 0 that stands for WM_QUIT, so a loop testing only
  // for nonzero would carry on after a failure.
  EXPECT_EQ(GetMessageA(&m, bogus, 0, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostMessageA(bogus, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(SetTimer(bogus, 1, 10, nullptr), 0u);
  EXPECT_FALSE(PostThreadMessageA(0xFFFFFFF0u, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
  UINT a = RegisterWindowMessageA("MSWHEEL_ROLLMSG");
  // Registered messages get numbers from 0xC000 up, clear of the WM_USER and WM_APP ranges.
  EXPECT_GE(a, 0xC000u);
  // Names are compared without regard to case, and clipboard formats share the same table, so all
  // three calls give one number.
  EXPECT_EQ(RegisterWindowMessageA("mswheel_rollmsg"), a);
  EXPECT_EQ(RegisterClipboardFormatA("MSWHEEL_ROLLMSG"), a);
}

}  // namespace
}  // namespace vell::testing
