/*
 * Puts a form built from template bytes into a real window and lets tests drive it with injected
 * input. The FormWindow constructor sizes a frame from the template, creates the form pane inside
 * it, loads the content and pumps messages until the first paint is done. The click helpers then
 * turn pane coordinates into screen points through PanePointOf, and Pixel and SavePng look at the
 * result. Tests should check status() first, since a failed window creation leaves no form for the
 * helpers to use.
 */
#include "client/forms/tests/formwindow.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "client/forms/formclasses.h"
#include "client/forms/formtemplate.h"
#include "client/forms/group.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/hwndtable.h"
#include "client/objects/wind.h"
#include "runtime/klres.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace formtest {

namespace {

constexpr int32_t kFormView = 1128;

}  // namespace

std::string OutputFolder() {
  const char* base = std::getenv("VELL_TEST_TMP");
  // Only the last folder level is created, so the base folder must exist. The result of mkdir is
  // ignored because the folder is usually there already.
  std::string folder = std::string(base != nullptr ? base : "/tmp") + "/forms-png";
  ::mkdir(folder.c_str(), 0755);
  return folder;
}

void SetUpForms() {
  KLInitResourceChain(GetModuleHandleA(nullptr));
  InitHwndTable();
  (void)RegisterWindowClasses(nullptr);
  PortApplySettings(PortSettings{}, 96, 96);
  PortInitFontTable("Arial", "Arial");
  PortSet3DLook(1);
  RegisterFormClasses();
}

FormWindow::FormWindow(const std::vector<uint8_t>& templ, int32_t editable, CForm* form) {
  // A test that set the forms up itself may have put stand-ins over some classes: keep them.
  if (!IsClassRegistered(kClassIdGroup)) SetUpForms();
  FormInfo info;
  // This size stays when the template's information can't be read or its bounds are empty, so a
  // window still opens and loading the form sets the status.
  int32_t width = 300, height = 200;
  if (GetFormInfoFromBytes(templ.data(), templ.size(), &info) == kNoErr && !RectIsEmpty(&info.bounds)) {
    // Small forms are widened to the minimum: bounds of 80 x 40 give 100 x 60, while the picker's
    // 158 x 164 is kept.
    width = std::max<int32_t>(100, info.bounds.right - info.bounds.left);
    height = std::max<int32_t>(60, info.bounds.bottom - info.bounds.top);
  }
  window_ = new CWind;
  RECT outer{40, 60, 40 + width, 60 + height};
  status_ = window_->Create(kFrameDocument | kFrameCaption | kFrameBorder | kFrameSysMenu | kFrameOnDesktop, &outer, nullptr, kFormView, 0);
  if (status_ != kNoErr) return;
  ShowWindow(window_->hwnd, SW_SHOW);
  form_ = form != nullptr ? form : new CForm;
  // Set before the content is loaded below, so the editable value is already in place when the
  // boxes are built.
  form_->SetRefCon(editable);
  RECT client{};
  GetClientRect(window_->hwnd, &client);
  status_ = form_->CreatePane(kFormView + 1, client, window_, window_);
  if (status_ != kNoErr) return;
  ShowWindow(form_->hwnd, SW_SHOW);
  // A failure here does not return early: the pane stays open and the caller sees the error in
  // status().
  status_ = form_->IByBytes(templ.data(), templ.size(), 0);
  // The pane was made before it had content: its bars still have the default range and
  // take room from the form until they are fitted to it, as the form window does.
  form_->AdjustScrollBars();
  (void)form_->CanBeTarget();
  InvalidateRect(form_->hwnd, nullptr, TRUE);
  // Paints before the constructor returns, so a test that counts draws or reads pixels starts from
  // a finished window.
  vell::testing::PumpPending();
}

FormWindow::~FormWindow() {
  // Disposing of the window takes the form with it, including one passed in by the test. The
  // global target is cleared afterwards so that it can't point at the form that is gone.
  if (window_ != nullptr) CPropertyRoot::Dispose(window_);
  gTarget = nullptr;
}

HWND FormWindow::window() const { return window_ != nullptr ? window_->hwnd : nullptr; }

POINT PanePointOf(const CWin* pane, int32_t x, int32_t y) {
  // Takes off the scroll position before converting to the screen: with viewRect.top at 50, pane y
  // 60 is client y 10.
  return vell::testing::ClientPoint(pane->hwnd, x - pane->viewRect.left, y - pane->viewRect.top);
}

POINT FormWindow::PanePoint(int32_t x, int32_t y) const { return PanePointOf(form_, x, y); }

POINT FormWindow::BoxCenter(const CBox* box) const {
  return PanePoint((box->frame.left + box->frame.right) / 2, (box->frame.top + box->frame.bottom) / 2);
}

bool FormWindow::ClickBox(int32_t id, int32_t subIndex) {
  CBox* box = Box(id, subIndex);
  // A missing box sends no click, and the false result lets the test fail at this point.
  if (box == nullptr) return false;
  return vell::testing::ClickAt(BoxCenter(box));
}

bool FormWindow::ClickAt(int32_t x, int32_t y) { return vell::testing::ClickAt(PanePoint(x, y)); }

bool FormWindow::Key(int32_t virtualKey) { return vell::testing::PressKey(virtualKey); }

bool FormWindow::Type(const std::string& text) { return vell::testing::TypeText(text); }

std::string FormWindow::SavePng(const std::string& name) const {
  const std::string path = OutputFolder() + "/" + name + ".png";
  return vell::testing::SaveWindowPng(form_->hwnd, path, true) ? path : std::string();
}

uint32_t FormWindow::Pixel(int32_t x, int32_t y) const {
  // The pixel is read from the screen, so a pending repaint, such as one after InvalidateRect, has
  // to run first or the old colour would be returned.
  vell::testing::PumpPending();
  const POINT p = PanePoint(x, y);
  return vell::testing::ScreenPixel(p.x, p.y);
}

}  // namespace formtest
