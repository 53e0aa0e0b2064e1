/*
 * Shows a picture in a floating desktop window and takes it down through a posted command.
 * CSplashWind::Create measures the picture, then builds the window, its pane and its task, and
 * sets gSplashWindow last. The task and a click on the pane both post kCmdCloseSplash; neither
 * disposes of the window itself. The two centring helpers work on any rectangle; Create uses the
 * frame-relative one.
 */
#include "client/objects/splash.h"

#include <algorithm>

#include "client/objects/commander.h"
#include "client/objects/drawport.h"

CSplashWind* gSplashWindow = nullptr;

namespace {

constexpr int32_t kErrNoMemory = 6001;
constexpr KLOSType kPict = KLFourCC("PICT");
constexpr int32_t kSplashAttrs = kFrameFloating | kFrameOnDesktop;

}  // namespace

void CloseSplashWindow() {
  if (gSplashWindow != nullptr) CPropertyRoot::Dispose(gSplashWindow);
}

void CenterRectInFrame(RECT* rect) {
  RECT area{};
  if (gMainFrame != nullptr && gMainFrame->hwnd != nullptr) {
    GetClientRect(gMainFrame->hwnd, &area);
    // The RECT is passed as two POINTs, so both corners go from client to screen coordinates in
    // one call.
    MapWindowPoints(gMainFrame->hwnd, nullptr, reinterpret_cast<POINT*>(&area), 2);
  } else {
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int32_t width = rect->right - rect->left, height = rect->bottom - rect->top;
  rect->left = area.left + (area.right - area.left - width) / 2;
  rect->top = area.top + (area.bottom - area.top - height) / 2;
  rect->right = rect->left + width;
  rect->bottom = rect->top + height;
}

void CenterWindowRect(RECT* rect, int32_t attrs) {
  CenterRectInFrame(rect);
  // Only a document window becomes an MDI child whose rectangle counts from the MDI client;
  // a popup (a tool window among them) stays in screen coordinates.
  const bool onDesktop = gSdiMode != 0 || (attrs & kFrameOnDesktop) != 0;
  const bool mdiChild =
      (attrs & kFrameDocument) != 0 && (attrs & (kFrameChild | kFramePopup | kFrameModal | kFrameFloating)) == 0;
  if (onDesktop || !mdiChild || gMdiClientWindow == nullptr) return;
  RECT client{};
  GetClientRect(gMdiClientWindow, &client);
  MapWindowPoints(nullptr, gMdiClientWindow, reinterpret_cast<POINT*>(rect), 2);
  // Centred in the MDI client itself: the frame's bars lie outside it.
  const int32_t width = rect->right - rect->left, height = rect->bottom - rect->top;
  // Without the lower bound, a window 500 wide in a client 400 wide would start at -50; here it
  // starts at 0 and runs over the right edge instead.
  rect->left = std::max<int32_t>(0, (client.right - width) / 2);
  rect->top = std::max<int32_t>(0, (client.bottom - height) / 2);
  rect->right = rect->left + width;
  rect->bottom = rect->top + height;
}

uint32_t CSplashTask::Run() {
  ++runCount;
  // The first run only counts, which gives the picture its time on screen.
  if (runCount > 1 && gSplashWindow != nullptr) (void)PostAppCommand(kCmdCloseSplash, 0);
  return 60;
}

void CSplashPane::Click(POINT /*local*/) { (void)PostAppCommand(kCmdCloseSplash, 0); }

void CSplashPane::Draw(const RECT& area) {
  PortSysColor(kPortColorWindow, 1);
  PortEraseRect(&area);
  if (content == nullptr || content->Prepare() != 0) return;
  RECT frame{};
  if (content->Drawable()->GetFrame(&frame)) {
    // Shifted to the origin, so the picture lands in the pane's top-left corner whatever origin
    // its own frame has.
    OffsetRect(&frame, -frame.left, -frame.top);
    content->Drawable()->Draw(frame);
  }
}

CSplashWind::~CSplashWind() {
  CKLObject::Delete(task);
  task = nullptr;
  // Another splash that has become current in the meantime keeps its entry.
  if (gSplashWindow == this) gSplashWindow = nullptr;
}

int32_t CSplashWind::Create() {
  auto content = std::make_unique<CTypedContent>();
  if (content->AttachResource(kSplashPictureId, kPict) != 0) return -1;
  RECT picture{};
  if (!content->Drawable()->GetFrame(&picture)) return -1;
  OffsetRect(&picture, -picture.left, -picture.top);
  RECT place = picture;
  CenterRectInFrame(&place);
  if (const int32_t error = CWind::Create(kSplashAttrs, &place, gApplication, kViewSplash, 0); error != 0) return error;
  auto* pane = new CSplashPane;  // null when memory is short
  if (pane == nullptr) return kErrNoMemory;
  pane->mdiChild = 0;
  // Linked under the window from here on: it goes with the window on any failure.
  if (const int32_t error = pane->CreateWithAttrs(&picture, kViewSplashPane, kFrameChild, this, this, 0); error != 0) {
    return error;
  }
  // Until this move the pane's content is null, and Draw only erases the background.
  pane->content = std::move(content);
  task = new CSplashTask;
  Show();
  BringWindowToTop(hwnd);
  SetFocus(hwnd);
  gSplashWindow = this;
  return 0;
}
