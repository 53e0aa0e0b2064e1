// The X11 viewer under Xvfb: what the X window shows matches the off-screen raster, and X11
// input reaches the windows. Skipped when Xvfb is not installed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/user/viewer.h"
#include "platform/win32/user.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_recorder.h"
#include "testing/xvfb.h"

// Xlib last: its macros (None among them) would clash with names above.
#include <X11/Xlib.h>
#undef None

namespace vell::testing {
namespace {

// A connection of the test's own to the X server, to send the viewer's window synthetic events.
class XClient {
 public:
  explicit XClient(const std::string& display) : lib_(::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL)) {
    if (!lib_) return;
    auto open = reinterpret_cast<Display* (*)(const char*)>(::dlsym(lib_, "XOpenDisplay"));
    send_ = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(::dlsym(lib_, "XSendEvent"));
    flush_ = reinterpret_cast<int (*)(Display*)>(::dlsym(lib_, "XFlush"));
    close_ = reinterpret_cast<int (*)(Display*)>(::dlsym(lib_, "XCloseDisplay"));
    intern_ = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(::dlsym(lib_, "XInternAtom"));
    if (open && send_ && flush_ && close_ && intern_) d_ = open(display.c_str());
  }
  ~XClient() {
    if (d_) close_(d_);
    if (lib_) ::dlclose(lib_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // A button press and release at (x, y) of the window.
  bool Click(unsigned long window, int x, int y) {
    bool ok = d_ != nullptr;
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent e{};
      e.xbutton.type = type;
      e.xbutton.window = window;
      e.xbutton.x = x;
      e.xbutton.y = y;
      e.xbutton.button = Button1;
      e.xbutton.same_screen = True;
      ok = ok && Send(window, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    return ok;
  }
  // What a window manager sends when the window's close box is clicked.
  bool CloseBox(unsigned long window) {
    if (!d_) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = intern_(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(intern_(d_, "WM_DELETE_WINDOW", False));
    return Send(window, NoEventMask, &e);
  }

 private:
  bool Send(unsigned long window, long mask, XEvent* e) {
    e->xany.display = d_;
    bool ok = send_(d_, window, False, mask, e) != 0;
    flush_(d_);
    return ok;
  }

  void* lib_;
  Display* d_ = nullptr;
  Status (*send_)(Display*, Window, Bool, long, XEvent*) = nullptr;
  int (*flush_)(Display*) = nullptr;
  int (*close_)(Display*) = nullptr;
  Atom (*intern_)(Display*, const char*, Bool) = nullptr;
};

// Pumps until `done` holds or ten seconds have passed.
template <class Done>
void PumpUntil(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    PumpPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(UserViewer, ShowsTheRasterAndFeedsItsInputBack) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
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
  XClient x(server.display());
  ASSERT_TRUE(x.Click(user::ViewerWindowId(), client.x, client.y));
  PumpUntil([&] { return rec.Count(w, WM_LBUTTONUP) != 0; });
  EXPECT_EQ(rec.Count(w, WM_LBUTTONDOWN), 1u);
  EXPECT_EQ(rec.Count(w, WM_LBUTTONUP), 1u);

  // The X window's close box closes the active window as its own close box would.
  SetActiveWindow(w);
  ASSERT_TRUE(x.CloseBox(user::ViewerWindowId()));
  PumpUntil([&] { return !IsWindow(w); });
  EXPECT_EQ(rec.Count(w, WM_CLOSE), 1u);
  EXPECT_FALSE(IsWindow(w));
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
