/*
 * Puts the test's screen on an X server and checks that the server holds the same pixels that were
 * drawn. The constructor starts the server, then the viewer on its display, each step only when
 * the one before worked. Shows then syncs with the viewer and compares both sets of pixels for one
 * window's area. Without a viewer running_ stays false, and Shows fails with a message before it
 * calls the viewer.
 */
#include "testing/x11_view.h"

#include <cstdint>
#include <vector>

#include "platform/gdi/png.h"
#include "platform/gdi/surface.h"
#include "platform/user/viewer.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/xvfb.h"

namespace vell::testing {

namespace {
constexpr int kViewerWaitMs = 10000;

bool WritePixelsPng(const std::vector<uint32_t>& pixels, int32_t width, int32_t height, const std::string& path) {
  std::unique_ptr<gdi::Surface> surface = gdi::Surface::Create(width, height, 32);
  if (surface == nullptr) return false;
  for (int32_t y = 0; y < height; ++y) surface->WriteRow(0, y, width, pixels.data() + static_cast<size_t>(y) * width);
  return gdi::WritePng(*surface, path);
}
}  // namespace

X11View::X11View() {
  if (!Xvfb::Installed()) return;
  server_ = std::make_unique<Xvfb>();
  if (server_->display().empty()) return;
  running_ = user::StartViewer(server_->display().c_str());
}

X11View::~X11View() {
  // server_ is destroyed after this body, so the viewer stops while its X server is still running.
  if (running_) user::StopViewer();
}

::testing::AssertionResult X11View::Shows(HWND hwnd, const std::string& png) {
  if (!running_) return ::testing::AssertionFailure() << "no X display";
  if (!IsWindow(hwnd)) return ::testing::AssertionFailure() << "no window";
  SetActiveWindow(hwnd);
  BringWindowToTop(hwnd);
  PumpPending();
  if (!user::ViewerSync(kViewerWaitMs)) return ::testing::AssertionFailure() << "the X window did not catch up";
  const RECT area = WindowArea(hwnd, false);
  std::vector<uint32_t> shown;
  if (!user::ViewerCapture(area, &shown)) return ::testing::AssertionFailure() << "the X server's pixels could not be read";
  const std::vector<uint32_t> drawn = ScreenPixels(area);
  // Written before the comparison, so the picture is also kept when the pixels differ.
  if (!png.empty() && !WritePixelsPng(shown, area.right - area.left, area.bottom - area.top, png))
    return ::testing::AssertionFailure() << "cannot write " << png;
  if (shown.size() != drawn.size()) return ::testing::AssertionFailure() << "the areas differ in size";
  size_t differ = 0;
  // Each comparison adds 0 or 1, so the sum is the number of differing pixels.
  for (size_t i = 0; i < shown.size(); ++i) differ += shown[i] != drawn[i];
  if (differ != 0) return ::testing::AssertionFailure() << differ << " of " << shown.size() << " pixels differ";
  return ::testing::AssertionSuccess();
}

}  // namespace vell::testing
