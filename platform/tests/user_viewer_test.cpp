// The X11 viewer under Xvfb: what the X window shows matches the off-screen raster, and X11
// input reaches the windows. Skipped when Xvfb is not installed.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/user/viewer.h"
#include "platform/win32/user.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_recorder.h"

// Xlib last: its macros (None among them) would clash with names above.
#include <X11/Xlib.h>
#undef None

extern char** environ;

namespace vell::testing {
namespace {

std::string FindXvfb() {
  for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

// An X server of the test's own, on a display number it picks itself.
class Xvfb {
 public:
  Xvfb() {
    std::string exe = FindXvfb();
    if (exe.empty()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{exe, "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Sends the viewer's window a synthetic button press through a connection of its own.
bool SendClick(const std::string& display, unsigned long window, int x, int y) {
  void* lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto open = reinterpret_cast<Display* (*)(const char*)>(::dlsym(lib, "XOpenDisplay"));
  auto send = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(::dlsym(lib, "XSendEvent"));
  auto flush = reinterpret_cast<int (*)(Display*)>(::dlsym(lib, "XFlush"));
  auto close = reinterpret_cast<int (*)(Display*)>(::dlsym(lib, "XCloseDisplay"));
  bool ok = false;
  if (open && send && flush && close) {
    if (Display* d = open(display.c_str())) {
      for (int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = d;
        e.xbutton.window = window;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.same_screen = True;
        ok = send(d, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e) != 0;
      }
      flush(d);
      close(d);
    }
  }
  ::dlclose(lib);
  return ok;
}

TEST(UserViewer, ShowsTheRasterAndFeedsItsInputBack) {
  if (FindXvfb().empty()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb server;
  ASSERT_FALSE(server.display().empty());
  UiTestEnvironment env;
  MessageRecorder rec;
  HWND w = rec.Create("Viewer test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 320, 200, nullptr, 0, 0,
                      [](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                        if (m != WM_PAINT) return std::nullopt;
                        PAINTSTRUCT ps;
                        HDC dc = BeginPaint(h, &ps);
                        RECT r{20, 20, 120, 90};
                        HBRUSH b = CreateSolidBrush(RGB(200, 30, 60));
                        FillRect(dc, &r, b);
                        DeleteObject(b);
                        MoveToEx(dc, 0, 0, nullptr);
                        LineTo(dc, 200, 150);
                        TextOutA(dc, 130, 40, "Velloridge", 10);
                        EndPaint(h, &ps);
                        return 0;
                      });
  ASSERT_NE(w, nullptr);
  PumpPending();
  ASSERT_TRUE(user::StartViewer(server.display().c_str()));
  ASSERT_TRUE(user::ViewerSync(10000));
  RECT area = WindowArea(w, false);
  std::vector<uint32_t> shown;
  ASSERT_TRUE(user::ViewerCapture(area, &shown));
  std::vector<uint32_t> raster = ScreenPixels(area);
  ASSERT_EQ(shown.size(), raster.size());
  EXPECT_TRUE(shown == raster);
  // A later change reaches the X window too.
  SetWindowTextA(w, "Changed");
  RECT moved{0, 0, 1024, 768};
  MoveWindow(w, 300, 300, 320, 200, TRUE);
  PumpPending();
  ASSERT_TRUE(user::ViewerSync(10000));
  ASSERT_TRUE(user::ViewerCapture(moved, &shown));
  EXPECT_TRUE(shown == ScreenPixels(moved));
  // An area reaching past the X window is refused, not sent to the X server.
  EXPECT_FALSE(user::ViewerCapture(RECT{1000, 700, 1100, 800}, &shown));

  // A click in the X window arrives as a click on the window under it.
  POINT client{10, 10};
  ClientToScreen(w, &client);
  rec.Clear();
  ASSERT_TRUE(SendClick(server.display(), user::ViewerWindowId(), client.x, client.y));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rec.Count(w, WM_LBUTTONUP) == 0 && std::chrono::steady_clock::now() < deadline) {
    PumpPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(rec.Count(w, WM_LBUTTONDOWN), 1u);
  EXPECT_EQ(rec.Count(w, WM_LBUTTONUP), 1u);
  user::StopViewer();
  EXPECT_FALSE(user::ViewerRunning());
}

TEST(UserViewer, NoDisplayMeansHeadless) {
  EXPECT_FALSE(user::StartViewer(":4077"));
  EXPECT_FALSE(user::ViewerRunning());
  EXPECT_FALSE(user::ViewerSync(10));
  std::vector<uint32_t> pixels;
  EXPECT_FALSE(user::ViewerCapture(RECT{0, 0, 1, 1}, &pixels));
}

}  // namespace
}  // namespace vell::testing
