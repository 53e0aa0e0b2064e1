#include "client/windows/floatingtoolbar.h"

#include <algorithm>

#include "client/objects/commander.h"
#include "client/windows/statusbarform.h"
#include "client/windows/toolbarform.h"
#include "runtime/klbytes.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"

namespace {

constexpr int32_t kCmdToolbarTop = 645;
constexpr int16_t kFloatingPlaceId = 1;
// Where the application's toolbar floats when the preferences keep no place for it and there
// is no main frame.
constexpr POINT kDefaultFloatingPlace{20, 60};
// Its distance from the corner of the frame's client area when it takes its first place.
constexpr int32_t kFirstPlaceMargin = 8;

CAppToolbarWind* gAppToolbarWindow = nullptr;  // not owned: a top-level window

// The floating toolbar's last place ('QVfl' 1: vertical, then horizontal, 16-bit each);
// *kept false when the preferences keep none.
POINT FloatingPlace(bool* kept) {
  POINT at = kDefaultFloatingPlace;
  *kept = false;
  const KLHandle place = KLGetResource(kFloatingPlaceType, kFloatingPlaceId);
  if (place == 0) return at;
  KLHandleLock lock(place);
  if (!lock) return at;
  KLByteReader r(lock.bytes(), lock.size(), KLByteOrder::kBig);
  const int16_t v = r.I16(), h = r.I16();
  if (r.ok()) {
    at = POINT{h, v};
    *kept = true;
  }
  return at;
}

// A toolbar's first place: the top right corner of the main frame's client area, below the
// frame's menu bar, so that it covers no menu title (nor the documents, which cascade from
// the top left).
void TakeFirstPlace(CWin* toolbarWindow) {
  if (gMainFrame == nullptr || gMainFrame->hwnd == nullptr || toolbarWindow->hwnd == nullptr) return;
  RECT client{};
  GetClientRect(gMainFrame->hwnd, &client);
  POINT corner{client.right, client.top};
  if (!ClientToScreen(gMainFrame->hwnd, &corner)) return;
  RECT outer{};
  GetWindowRect(toolbarWindow->hwnd, &outer);
  const int32_t width = outer.right - outer.left, height = outer.bottom - outer.top;
  const int32_t left = std::max<int32_t>(corner.x - width - kFirstPlaceMargin, 0);
  MoveWindow(toolbarWindow->hwnd, left, corner.y + kFirstPlaceMargin, width, height, TRUE);
}

}  // namespace

int32_t CFloatingToolbarWind::CreateFloating(const char* title, const RECT& rect, int32_t id) {
  // The bar is shown here, once the window exists (CreateTBWindow would ask the
  // preferences): the caller decides whether a floating toolbar is shown.
  toolbarId = id;
  const int32_t made = Create(kFloatingToolbarFrame, &rect, gApplication, 0, 0);
  if (made != 0) return made;
  if (title != nullptr) SetTitle(title);
  if (id != 0) {
    ShowToolbar(7);
    FitToToolbar();
  }
  return 0;
}

void CFloatingToolbarWind::FitToToolbar() {
  if (hwnd == nullptr || toolbar == nullptr || toolbar->form == nullptr) return;
  ToolBarForm* form = toolbar->form;
  RECT bar{};
  form->GetFrameRect(&bar);
  const int32_t width = (bar.right - bar.left) + 2 * GetSystemMetrics(SM_CXFRAME);
  const int32_t height = (bar.bottom - bar.top) + 2 * GetSystemMetrics(SM_CYFRAME) + kFloatingCaptionHeight;
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  moving = 1;
  MoveWindow(hwnd, outer.left, outer.top, width, height, TRUE);
  moving = 0;
  form->SetFrameRect(RECT{0, 0, bar.right - bar.left, bar.bottom - bar.top});
}

int32_t CFloatingToolbarWind::DoCommand(int32_t command) {
  if ((command >= kCmdToolbarTop && command <= kCmdFloatToolbar) || command == kCmdHideStatusBar) return 1;
  return CTBWind::DoCommand(command);
}

LRESULT CFloatingToolbarWind::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_CLOSE) {
    SystemClose();
    return 0;
  }
  if (message == WM_GETMINMAXINFO) {
    auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
    if (info != nullptr) info->ptMinTrackSize = POINT{kFloatingToolbarMinSize, kFloatingToolbarMinSize};
    return 0;
  }
  return CTBWind::HandleMessage(message, wparam, lparam);
}

int32_t CFloatingToolbarWind::SetStatus(int32_t kind, const void* data) {
  if (statusBar == nullptr) return 0;
  if (statusBar->bar() == nullptr) return 0;
  statusBar->bar()->SetStatus(kind, data);
  return 1;
}

int32_t CAppToolbarWind::DoCommand(int32_t command) {
  if (command == kCmdFloatToolbar) return 1;
  if (command == kCmdHideToolbarOf) {
    if (toolbarId != 0 && toolbarId == gCurrentToolbarId && gMainFrame != nullptr)
      (void)PostObjectCommand(gMainFrame, kCmdHideToolbar, toolbarId);
    return 1;
  }
  return CTBWind::DoCommand(command);
}

void CAppToolbarWind::SystemClose() {
  if (gMainFrame != nullptr) (void)PostObjectCommand(gMainFrame, kCmdHideToolbar, toolbarId);
}

CAppToolbarWind::~CAppToolbarWind() {
  if (gAppToolbarWindow == this) gAppToolbarWindow = nullptr;
}

CAppToolbarWind* AppToolbarWindow() { return gAppToolbarWindow; }

int32_t OpenAppToolbarWindow(int32_t id, const char* title) {
  if (gAppToolbarWindow != nullptr) {
    gAppToolbarWindow->Select();
    return 0;
  }
  auto* w = new CAppToolbarWind;
  bool kept = false;
  const POINT at = FloatingPlace(&kept);
  const RECT rect{at.x, at.y, at.x + 200, at.y + 60};
  const int32_t made = w->CreateFloating(title, rect, id);
  if (made != 0) {
    CPropertyRoot::Dispose(w);
    return made;
  }
  if (!kept) TakeFirstPlace(w);
  gAppToolbarWindow = w;
  w->Show();
  return 0;
}

void CloseAppToolbarWindow() {
  if (gAppToolbarWindow == nullptr) return;
  CAppToolbarWind* w = gAppToolbarWindow;
  gAppToolbarWindow = nullptr;
  CPropertyRoot::Dispose(w);
}
