// The X11 viewer under Xvfb: what the X window shows matches the off-screen raster, and X11
// input reaches the windows. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/user/viewer.h"
#include "platform/win32/user.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_recorder.h"
#include "testing/xevents.h"
#include "testing/xvfb.h"

namespace vell::testing {
namespace {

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
  XEvents x(server.display());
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
