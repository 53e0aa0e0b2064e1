/*
 * Sets up and tears down the windows that text pane tests run in, and turns test input into posted
 * characters or injected keys and clicks. SetUp has to succeed first, because NewPane creates its
 * pane inside window_. The input helpers pump the message queue before they return, so a test can
 * look at the pane straight after the call. Two free functions make bitmap bytes and spell bytes
 * as hex.
 */
#include "client/text/tests/pane_fixture.h"

#include <cstring>

#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/hwndtable.h"
#include "client/text/findreplace.h"
#include "platform/user/input.h"
#include "runtime/klres.h"
#include "testing/ui_input.h"

std::vector<uint8_t> GreyBitmap(int32_t width, int32_t height) {
  // Bitmap rows are padded to a multiple of 4 bytes: width 3 needs 9 bytes and takes 12.
  const int32_t stride = (width * 3 + 3) & ~3;
  std::vector<uint8_t> b(size_t(14 + 40 + stride * height), 0x40);
  // The grey fill also covered the 54 header bytes; zeroing them makes every header field not
  // written below read as 0.
  std::memset(b.data(), 0, 54);
  b[0] = 'B', b[1] = 'M';
  const uint32_t size = uint32_t(b.size()), bits = 54, header = 40;
  std::memcpy(&b[2], &size, 4);
  std::memcpy(&b[10], &bits, 4);
  std::memcpy(&b[14], &header, 4);
  std::memcpy(&b[18], &width, 4);
  std::memcpy(&b[22], &height, 4);
  const uint16_t planes = 1, count = 24;
  std::memcpy(&b[26], &planes, 2);
  std::memcpy(&b[28], &count, 2);
  return b;
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t c : bytes) out += kDigits[c >> 4], out += kDigits[c & 15];
  return out;
}

void PaneTest::SetUp() {
  KLInitResourceChain(GetModuleHandleA(nullptr));
  InitHwndTable();
  ASSERT_EQ(RegisterWindowClasses(nullptr), 1);
  PortApplySettings(PortSettings{}, 96, 96);
  PortReadSettings();
  RegisterTextClasses();
  frame_ = new CMdiFrame;
  RECT r{0, 0, 900, 700};
  ASSERT_EQ(frame_->Create("Frame", &r), 0);
  window_ = new CStatusWind;
  RECT place{10, 10, 610, 510};
  ASSERT_EQ(window_->Create(kFrameDocument | kFrameCaption | kFrameBorder, &place, nullptr, 1, 0), 0);
  ShowWindow(window_->hwnd, SW_SHOW);
  window_->Select();
  vell::testing::PumpPending();
}

void PaneTest::TearDown() {
  CPropertyRoot::Dispose(frame_);
  // The target, find state and undo limit outlive a single test, so they are put back here.
  gTarget = nullptr;
  ResetFindForTests();
  CUndoList::ResetLimit();
  PortShutdown();
  PortDisposeFontTable();
}

CCountingPane* PaneTest::NewPane(RECT rect, bool editable, CGlobalPrefs* prefs) {
  auto* pane = new CCountingPane(prefs);
  pane->editable_ = editable ? 1 : 0;
  EXPECT_EQ(pane->Create(2, window_, rect, 0), 0);
  (void)pane->CanBeTarget();
  vell::testing::PumpPending();
  return pane;
}

void PaneTest::Type(CTextPane* pane, const std::string& text) {
  // Without the uint8_t cast, a signed char such as 0xE9 would be sign-extended into a huge
  // WPARAM.
  for (char c : text) PostMessageA(pane->hwnd, WM_CHAR, WPARAM(uint8_t(c)), 0);
  vell::testing::PumpPending();
}

void PaneTest::Key(CTextPane* pane, int virtualKey, bool shift, bool ctrl) {
  if (shift) vell::user::InjectKey(VK_SHIFT, true);
  if (ctrl) vell::user::InjectKey(VK_CONTROL, true);
  vell::testing::PressKey(virtualKey);
  if (ctrl) vell::user::InjectKey(VK_CONTROL, false);
  if (shift) vell::user::InjectKey(VK_SHIFT, false);
  vell::testing::PumpPending();
  (void)pane;
}

void PaneTest::ClickAt(CTextPane* pane, POINT point, bool shift) {
  if (shift) vell::user::InjectKey(VK_SHIFT, true);
  (void)vell::testing::ClickAt(vell::testing::ClientPoint(pane->hwnd, point.x, point.y));
  if (shift) vell::user::InjectKey(VK_SHIFT, false);
  vell::testing::PumpPending();
}

void PaneTest::Fill(CTextPane* pane, const std::string& text) {
  (void)pane->InsertRawText(pane->GetTextLength(), reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()));
  pane->SetSelection(0, 0);
}
