// The desktop shared between processes: atoms, handles, the window registry and its sweeping,
// messages to windows of other processes, the channel's packets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/user/desktop.h"
#include "platform/user/desktop_link.h"
#include "platform/win32/user.h"
#include "testing/temp_folder.h"
#include "testing/ui_env.h"
#include "testing/ui_process.h"
#include "testing/ui_recorder.h"

namespace vell::testing {
namespace {

constexpr UINT kCommandFromChild = 371;

std::string HandleText(HWND h) { return std::to_string(reinterpret_cast<uintptr_t>(h)); }
HWND HandleFrom(const std::string& s) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(s.c_str(), nullptr, 10)));
}

LRESULT CALLBACK QuietProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 12) return static_cast<LRESULT>(w * 2 + 1);
  return DefWindowProcA(h, m, w, l);
}

// The helper process: what it does depends on its role.
TEST(UserChild, Run) {
  std::string role = ChildRole();
  if (role.empty()) GTEST_SKIP() << "runs only as a helper process";
  if (role == "find-and-post") {
    HWND w = FindWindowA("klwindow", "Velloridge");  // class and title without regard to case
    ChildSay(w ? "found" : "missing");
    if (w && PostMessageA(w, WM_COMMAND, kCommandFromChild, 0)) ChildSay("posted");
    char title[64] = {};
    GetWindowTextA(w, title, sizeof title);
    ChildSay(title);
    return;
  }
  if (role == "atom") {
    ChildSay(std::to_string(RegisterWindowMessageA(ChildArgument().c_str())));
    return;
  }
  if (role == "window") {
    // Publishes a window, says its handle, then answers sends until told to stop.
    WNDCLASSA wc{};
    wc.lpfnWndProc = QuietProc;
    wc.lpszClassName = "ChildClass";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "ChildClass", "child window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                             nullptr, nullptr, nullptr, nullptr);
    ChildSay(HandleText(w));
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
    return;
  }
  if (role == "hang") {
    // Publishes a window, then stops pumping once a send has arrived for it.
    WNDCLASSA wc{};
    wc.lpfnWndProc = QuietProc;
    wc.lpszClassName = "HangClass";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "HangClass", "hung", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ChildSay(HandleText(w));
    while (!(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE)) usleep(1000);
    ChildSay("send arrived");
    for (;;) pause();
  }
  if (role == "handles") {
    WNDCLASSA wc{};
    wc.lpfnWndProc = QuietProc;
    wc.lpszClassName = "Static";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ChildSay(HandleText(w));
    return;
  }
  FAIL() << "unknown role " << role;
}

class DesktopTest : public ::testing::Test {
 protected:
  UiTestEnvironment env_;

  // Runs the queue until `done` or the child has ended with nothing left to do.
  // Pumps until done() holds. Once the child has ended, what it posted may still sit in
  // this process's link socket for the listener thread to deliver, so pumping goes on for
  // a grace period (generous: a loaded machine schedules that thread late) before giving up.
  static void PumpWhile(ChildProcess& child, const std::function<bool()>& done) {
    MSG m;
    int status;
    int grace_ms = 10000;
    while (!done()) {
      if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&m);
        continue;
      }
      if (child.Ended(&status) && --grace_ms <= 0) break;
      usleep(1000);
    }
  }
};

TEST_F(DesktopTest, SecondProcessFindsWindowByClassAndTitleAndPostsACommand) {
  bool got = false;
  WPARAM command = 0;
  WNDCLASSA wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return DefWindowProcA(h, m, w, l); };
  wc.lpszClassName = "KLWindow";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND w = CreateWindowExA(0, "KLWindow", "Velloridge", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  SetWindowLongPtrA(w, GWLP_WNDPROC,
                    reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                      if (m == WM_COMMAND) {
                        SetWindowLongPtrA(h, GWLP_USERDATA, static_cast<LONG_PTR>(wp));
                        return 0;
                      }
                      return DefWindowProcA(h, m, wp, lp);
                    }));
  ChildProcess child("UserChild.Run", "find-and-post");
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.ReadLine(), "found");
  EXPECT_EQ(child.ReadLine(), "posted");
  EXPECT_EQ(child.ReadLine(), "Velloridge");  // a window's title is read across processes
  PumpWhile(child, [&] {
    command = static_cast<WPARAM>(GetWindowLongPtrA(w, GWLP_USERDATA));
    got = command != 0;
    return got;
  });
  EXPECT_TRUE(got);
  EXPECT_EQ(command, kCommandFromChild);
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DesktopTest, RegisteredNumbersAgreeAcrossProcesses) {
  UINT mine = RegisterWindowMessageA("VelloridgeShared");
  ASSERT_GE(mine, 0xC000u);
  ChildProcess same("UserChild.Run", "atom", "VELLORIDGESHARED");
  EXPECT_EQ(same.ReadLine(), std::to_string(mine));
  ChildProcess other("UserChild.Run", "atom", "SomethingElse");
  UINT theirs = static_cast<UINT>(std::stoul(other.ReadLine()));
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(RegisterClipboardFormatA("SomethingElse"), theirs);
  char name[64];
  EXPECT_EQ(GetClipboardFormatNameA(theirs, name, sizeof name), 13);
  EXPECT_STREQ(name, "SomethingElse");
}

TEST_F(DesktopTest, WindowsOfOtherProcessesAreListedSentToAndSweptWhenTheyDie) {
  ChildProcess child("UserChild.Run", "window");
  HWND theirs = HandleFrom(child.ReadLine());
  ASSERT_NE(theirs, nullptr);
  EXPECT_TRUE(IsWindow(theirs));
  EXPECT_TRUE(IsWindowVisible(theirs));
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(theirs, &pid), 0u);
  EXPECT_EQ(static_cast<pid_t>(pid), child.pid());
  char cls[32];
  EXPECT_EQ(GetClassNameA(theirs, cls, sizeof cls), 10);
  EXPECT_STREQ(cls, "ChildClass");
  EXPECT_EQ(FindWindowA("ChildClass", nullptr), theirs);
  bool listed = false;
  std::pair<HWND, bool*> probe(theirs, &listed);
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* pair = reinterpret_cast<std::pair<HWND, bool*>*>(p);
        if (h == pair->first) *pair->second = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&probe));
  EXPECT_TRUE(listed);
  // A send to another process returns its answer.
  EXPECT_EQ(SendMessageA(theirs, WM_USER + 12, 20, 0), 41);
  child.Kill();
  // The dead process's window is gone from the desktop.
  EXPECT_FALSE(IsWindow(theirs));
  SetLastError(0);
  EXPECT_EQ(SendMessageA(theirs, WM_USER + 12, 1, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostMessageA(theirs, WM_USER, 0, 0));
  EXPECT_EQ(FindWindowA("ChildClass", nullptr), nullptr);
}

TEST_F(DesktopTest, SendToAProcessThatDiesWhileWaitingFails) {
  ChildProcess child("UserChild.Run", "hang");
  HWND theirs = HandleFrom(child.ReadLine());
  ASSERT_NE(theirs, nullptr);
  std::atomic<bool> returned{false};
  LRESULT result = -1;
  DWORD error = 0;
  std::thread sender([&] {
    result = SendMessageA(theirs, WM_USER + 12, 5, 0);
    error = GetLastError();
    returned = true;
  });
  EXPECT_EQ(child.ReadLine(), "send arrived");
  EXPECT_FALSE(returned);
  child.Kill();
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(DesktopTest, HandlesAreUniqueAcrossProcessesWithVariedLowBits) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = QuietProc;
  wc.lpszClassName = "Static";
  RegisterClassA(&wc);
  HWND mine = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ChildProcess child("UserChild.Run", "handles");
  HWND theirs = HandleFrom(child.ReadLine());
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  // Handles are small numbers, and many windows spread over the client's 512-entry table
  // (a block of numbers taken by another process may leave one gap).
  std::vector<bool> used(512, false);
  int distinct = 0;
  HWND parent = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < 512; ++i) {
    HWND c = CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 1, 1, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    uintptr_t v = reinterpret_cast<uintptr_t>(c);
    EXPECT_LT(v, 0x80000000u);
    if (!used[v & 0x1FF]) {
      used[v & 0x1FF] = true;
      ++distinct;
    }
  }
  EXPECT_GE(distinct, 512 - 16);
}

TEST(DesktopCore, RecordsSurviveARoundTripAndBadLinesAreSkipped) {
  std::vector<user::WindowRecord> in(2);
  in[0].handle = 0x10020;
  in[0].thread = 77;
  in[0].style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  in[0].visible = true;
  in[0].zstamp = 123456789;
  in[0].class_name = "KLWindow";
  in[0].title = "A title with spaces\nand a line break";
  in[1].handle = 0x10021;
  in[1].owner = 0x10020;
  std::string text = user::FormatRecords(4242, 99, in);
  int32_t pid = 0;
  uint64_t start = 0;
  std::vector<user::WindowRecord> out;
  ASSERT_TRUE(user::ParseRecords(text, &pid, &start, &out));
  EXPECT_EQ(pid, 4242);
  EXPECT_EQ(start, 99u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].title, in[0].title);
  EXPECT_EQ(out[0].class_name, "KLWindow");
  EXPECT_EQ(out[1].owner, 0x10020u);
  EXPECT_EQ(out[0].pid, 4242);

  // Damaged files: each bad line is skipped, a bad header refuses the file, a cut last line
  // is not taken.
  const struct {
    std::string text;
    bool ok;
    size_t records;
  } cases[] = {
      {"", false, 0},
      {"VDESK2 1 2\n", false, 0},
      {"VDESK1 0 2\n", false, 0},
      {"VDESK1 x 2\n", false, 0},
      {"VDESK1 4294967301 2\n", false, 0},                    // pid past 32 bits
      {"VDESK1 5 2\nW 1 2 3 4 1 5 41 42\n", true, 1},
      {"VDESK1 5 2\nW 1 2 3 4 1 5 4 42\n", true, 0},           // odd hex
      {"VDESK1 5 2\nW 0 2 3 4 1 5 41 42\n", true, 0},          // handle 0
      {"VDESK1 5 2\nW 1 2 3 4 1 5 41\n", true, 0},             // a field missing
      {"VDESK1 5 2\nW 99999999999999999999 2 3 4 1 5 - -\n", true, 0},
      {"VDESK1 5 2\nW 4294967297 2 3 4 1 5 - -\n", true, 0},   // handle past 32 bits
      {"VDESK1 5 2\nW -1 2 3 4 1 5 - -\n", true, 0},           // negative handle
      {"VDESK1 5 2\nW 1 2 3 4 1 5 zz 42\n", true, 0},
      {"VDESK1 5 2\nW 1 2 3 4 1 5 41 42", true, 0},            // unfinished line
      {"VDESK1 5 2\nX\nW 1 2 3 4 1 -5 - -\n", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(user::ParseRecords(c.text, &pid, &start, &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.size(), c.records);
    }
  }
}

TEST(DesktopCore, AtomsAndHandlesAreSharedThroughTheFolder) {
  TempDataFolder tmp;
  user::Desktop a(tmp.Host("desk"));
  user::Desktop b(tmp.Host("desk"));
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  uint32_t x = a.Atom("First");
  uint32_t y = b.Atom("second");
  EXPECT_EQ(x, 0xC000u);
  EXPECT_EQ(y, 0xC001u);
  EXPECT_EQ(b.Atom("FIRST"), x);
  EXPECT_EQ(a.AtomName(y), "second");
  EXPECT_EQ(a.AtomName(0xC002), "");
  EXPECT_EQ(a.Atom(""), 0u);
  EXPECT_EQ(a.Atom("two\nlines"), 0u);
  EXPECT_EQ(a.Atom(std::string(256, 'x')), 0u);
  // A writer that died in the middle of a line leaves nothing half-registered.
  ASSERT_TRUE(tmp.WriteFile("desk/atoms", "First\nsecond\nhal"));
  EXPECT_EQ(a.Atom("third"), 0xC002u);
  EXPECT_EQ(b.AtomName(0xC002), "third");

  uint32_t h1 = a.ReserveHandles(16);
  uint32_t h2 = b.ReserveHandles(16);
  EXPECT_NE(h1, 0u);
  EXPECT_GE(h2, h1 + 16);
  ASSERT_TRUE(tmp.WriteFile("desk/handles", "garbage\n"));
  EXPECT_NE(a.ReserveHandles(4), 0u);

  // A folder that is a link is refused.
  ASSERT_EQ(::symlink(tmp.Host("desk").c_str(), tmp.Host("link").c_str()), 0);
  user::Desktop linked(tmp.Host("link"));
  EXPECT_FALSE(linked.Open());
  EXPECT_EQ(linked.Atom("First"), 0u);
}

TEST(DesktopCore, RecordFilesOfDeadProcessesAreSwept) {
  TempDataFolder tmp;
  user::Desktop d(tmp.Host("desk"));
  ASSERT_TRUE(d.Open());
  // A process id that is not running (the highest possible) and one that runs with another
  // start time: both files go.
  std::vector<user::WindowRecord> one(1);
  one[0].handle = 0x10099;
  ASSERT_TRUE(tmp.WriteFile("desk/proc-4194303", user::FormatRecords(4194303, 5, one)));
  ASSERT_TRUE(tmp.WriteFile("desk/proc-1", user::FormatRecords(1, 999999999999ULL, one)));
  ASSERT_TRUE(tmp.WriteFile("desk/proc-77", "not a record file\n"));
  EXPECT_TRUE(d.OtherWindows().empty());
  EXPECT_FALSE(tmp.Exists("desk/proc-4194303"));
  EXPECT_FALSE(tmp.Exists("desk/proc-1"));
  EXPECT_FALSE(tmp.Exists("desk/proc-77"));
}

// The window list is republished by exchanging it with a spare file, which stays behind for
// the next change: readers always find a whole list; leaving the desktop removes both, and a
// dead process's spare is swept.
TEST(DesktopCore, RepublishingKeepsOneSpareAndLeavingRemovesBoth) {
  TempDataFolder tmp;
  user::Desktop mine(tmp.Host("desk"));
  ASSERT_TRUE(mine.Open());
  const std::string pid = std::to_string(::getpid());
  const std::string list = "desk/proc-" + pid, spare = list + ".tmp" + pid;
  std::vector<user::WindowRecord> windows(1);
  for (uint32_t n = 1; n <= 4; ++n) {
    windows[0].handle = 0x10000 + n;
    windows[0].title = std::string(n * 10, 'w');  // the list grows and shrinks
    if (n == 4) windows[0].title = "w";
    ASSERT_TRUE(mine.Publish(windows));
    int32_t read_pid = 0;
    uint64_t start = 0;
    std::vector<user::WindowRecord> read;
    ASSERT_TRUE(user::ParseRecords(tmp.ReadFile(list), &read_pid, &start, &read)) << n;
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].handle, 0x10000 + n);
    EXPECT_EQ(read[0].title, windows[0].title);
  }
  EXPECT_TRUE(tmp.Exists(spare)) << "the old list stays as the next spare";
  mine.Unpublish();
  EXPECT_FALSE(tmp.Exists(list));
  EXPECT_FALSE(tmp.Exists(spare));

  ASSERT_TRUE(tmp.WriteFile("desk/proc-4194303.tmp4194303", "old list\n"));
  user::Desktop other(tmp.Host("desk"));
  ASSERT_TRUE(other.Open());
  EXPECT_TRUE(other.OtherWindows().empty());
  EXPECT_FALSE(tmp.Exists("desk/proc-4194303.tmp4194303"));
}

TEST(DesktopCore, LinkPacketsAreCheckedFieldByField) {
  user::LinkPacket p;
  p.kind = user::LinkKind::kSend;
  p.hwnd = 0x10042;
  p.message = WM_USER + 5;
  p.wparam = 0x1122334455667788ULL;
  p.lparam = static_cast<uint64_t>(-2);
  p.request = 9;
  p.error = 1400;
  p.result = -7;
  uint8_t buf[user::kLinkPacketSize];
  user::EncodeLinkPacket(p, buf);
  user::LinkPacket q;
  ASSERT_TRUE(user::DecodeLinkPacket(buf, sizeof buf, &q));
  EXPECT_EQ(q.hwnd, p.hwnd);
  EXPECT_EQ(q.wparam, p.wparam);
  EXPECT_EQ(static_cast<int64_t>(q.lparam), -2);
  EXPECT_EQ(q.result, -7);
  EXPECT_EQ(q.error, 1400u);
  EXPECT_FALSE(user::DecodeLinkPacket(buf, sizeof buf - 1, &q));
  EXPECT_FALSE(user::DecodeLinkPacket(nullptr, sizeof buf, &q));
  uint8_t bad[user::kLinkPacketSize];
  for (size_t at : {size_t{0}, size_t{4}, size_t{6}}) {
    std::memcpy(bad, buf, sizeof bad);
    bad[at] ^= 0x40;
    EXPECT_FALSE(user::DecodeLinkPacket(bad, sizeof bad, &q)) << at;
  }
}

}  // namespace
}  // namespace vell::testing
