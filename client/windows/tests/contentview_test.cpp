// Content views: a picture loaded into the view replaces what it showed (a picture that
// cannot be read leaves the old one), Copy puts it on the clipboard as a bitmap, a drag
// carries it out to another view, and the static view sizes itself to the content it is
// given.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/graphics/clipboard.h"
#include "client/graphics/contentimage.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/pictformat.h"
#include "client/windows/contentview.h"
#include "client/windows/tests/windowtest.h"
#include "runtime/klmemory.h"
#include "testing/ui_capture.h"
#include "testing/manual_clock.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

constexpr KLOSType kTypeBMPf = 0x424D5066;  // 'BMPf'

// A 40 x 30 bitmap file, 24 bits a pixel: a red square (10-30, 5-25) on white.
std::vector<uint8_t> RedSquareBitmap() {
  const int32_t w = 40, h = 30, stride = w * 3;
  std::vector<uint8_t> b;
  auto le = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  b.push_back('B');
  b.push_back('M');
  le(static_cast<uint32_t>(54 + stride * h), 4);
  le(0, 4);
  le(54, 4);
  le(40, 4);
  le(w, 4);
  le(h, 4);
  le(1, 2);
  le(24, 2);
  le(0, 4);
  le(static_cast<uint32_t>(stride * h), 4);
  le(2835, 4);
  le(2835, 4);
  le(0, 4);
  le(0, 4);
  for (int32_t row = h - 1; row >= 0; --row) {  // bottom-up
    for (int32_t x = 0; x < w; ++x) {
      const bool red = x >= 10 && x < 30 && row >= 5 && row < 25;
      b.push_back(red ? 0 : 255);
      b.push_back(red ? 0 : 255);
      b.push_back(255);
    }
  }
  return b;
}

class ContentViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallContentImages();
    RECT r{40, 40, 240, 200};
    ASSERT_EQ(window_->Create(kFrameCaption | kFrameBorder | kFrameOnDesktop, &r, nullptr, 9, 0), 0);
    window_->Show();
  }
  void TearDown() override {
    CPropertyRoot::Dispose(window_);
    SetContentPrepareProc(nullptr);
  }

  vell::testing::UiTestEnvironment env_;
  wintest::TemplateSource source_;  // the forms engine and the drawing port
  CClipboard clipboard_;            // as the program makes it at start
  CWind* window_ = new CWind;
};

TEST_F(ContentViewTest, APictureLoadsDrawsAndIsCopiedAsABitmap) {
  const std::vector<uint8_t> picture = RedSquareBitmap();
  ASSERT_FALSE(picture.empty());
  auto* view = new CContentView;
  ASSERT_EQ(view->CreatePane(5, RECT{0, 0, 100, 80}, window_, window_), 0);
  ShowWindow(view->hwnd, SW_SHOW);
  RECT frame{};
  EXPECT_EQ(view->GetContentFrame(&frame), 0) << "empty";
  ASSERT_EQ(view->LoadContent(picture.data(), static_cast<uint32_t>(picture.size()), kTypeBMPf, nullptr), 0);
  ASSERT_EQ(view->GetContentFrame(&frame), 1);
  EXPECT_EQ(frame.right, 40);
  EXPECT_EQ(frame.bottom, 30);
  const uint8_t junk[] = {1, 2, 3};
  EXPECT_EQ(view->LoadContent(junk, sizeof junk, kPictType, nullptr), -1);
  EXPECT_EQ(view->GetContentFrame(&frame), 1) << "the old picture stays";

  EXPECT_EQ(view->DoCommand(kCmdCopyContent), 1);
  EXPECT_EQ(ClipboardHasType(dtMSWDIB), 1);
  std::unique_ptr<CClipData> clip = GetClipboardDataOfType(dtMSWDIB);
  ASSERT_NE(clip, nullptr);
  EXPECT_GT(clip->Data().size(), 40u * 30u);

  // The static view takes a holder and fits it.
  auto holder = std::make_unique<CTypedContent>();
  ASSERT_EQ(holder->AttachBytes(picture.data(), static_cast<uint32_t>(picture.size()), kTypeBMPf, nullptr), 0);
  auto* still = new CStaticContentView;
  ASSERT_EQ(still->Init(std::move(holder), window_, 6, POINT{120, 100}), 0);
  RECT placed{};
  still->GetFrameRect(&placed);
  EXPECT_EQ(placed.left, 120);
  EXPECT_EQ(placed.right - placed.left, 40);
  EXPECT_EQ(placed.bottom - placed.top, 30);
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(window_->hwnd, wintest::PngFolder() + "/content-views.png", true));
  // The static view shows the square: a red pixel at its middle.
  HDC dc = GetDC(still->hwnd);
  EXPECT_EQ(GetPixel(dc, 20, 15) & 0xFFFFFF, static_cast<COLORREF>(RGB(255, 0, 0)));
  ReleaseDC(still->hwnd, dc);
}

// A pane that takes a dropped picture as a bitmap, or as the given type.
class CPictureDropPane : public CPane {
 public:
  int32_t DragAction(int32_t phase, int32_t, int32_t, int32_t, CTransferData* data) override {
    if (phase == 3) {
      carried.clear();
      TransferItemInfo info{};
      if (data->GetItemInfo(0, &info) != 0) return kDragNone;
      itemType = info.dataType;
      if (data->GetData(0, &carried, wanted) != 0) return kDragNone;
    }
    return phase == 2 ? kDragNone : kDragCopy;
  }
  int32_t wanted = dtMSWDIB;
  int32_t itemType = 0;
  std::vector<uint8_t> carried;
};

POINT ScreenPoint(CWin* pane, int32_t x, int32_t y) {
  POINT p{x, y};
  ClientToScreen(pane->hwnd, &p);
  return p;
}

TEST_F(ContentViewTest, APressThatMovesDragsThePictureOutToAnotherView) {
  const std::vector<uint8_t> picture = RedSquareBitmap();
  auto* view = new CContentView;
  ASSERT_EQ(view->CreatePane(5, RECT{0, 0, 100, 80}, window_, window_), 0);
  ShowWindow(view->hwnd, SW_SHOW);
  auto* target = new CPictureDropPane;
  ASSERT_EQ(target->CreatePane(6, RECT{100, 0, 200, 80}, window_, window_), 0);
  ShowWindow(target->hwnd, SW_SHOW);
  RegisterDropWindow(target->hwnd);
  vell::testing::ScopedManualClock clock;
  const POINT from = ScreenPoint(view, 20, 15);
  auto drag = [&](POINT start) {
    target->carried.clear();
    ASSERT_TRUE(vell::testing::InputScript()
                    .Press(start)
                    .Wait(50)
                    .MoveTo(POINT{start.x + 20, start.y})
                    .Wait(50)
                    .MoveTo(ScreenPoint(target, 50, 40))
                    .Wait(50)
                    .Release()
                    .Play());
  };
  drag(from);
  EXPECT_TRUE(target->carried.empty()) << "an empty view drags nothing";
  ASSERT_EQ(view->LoadContent(picture.data(), static_cast<uint32_t>(picture.size()), kTypeBMPf, nullptr), 0);
  drag(ScreenPoint(view, 60, 50));
  EXPECT_TRUE(target->carried.empty()) << "a press beside the picture drags nothing";
  drag(from);
  ASSERT_GT(target->carried.size(), 40u * 30u) << "the picture arrives as a bitmap";
  EXPECT_EQ(target->carried[0], 'B');
  // The item itself: its own data as loaded, the bitmap, nothing else.
  CContentExportItem item;
  ASSERT_TRUE(item.Capture(view->content.get()));
  std::vector<uint8_t> out;
  EXPECT_EQ(item.GetData(1, &out, dtMSWDIB), kTransferNoItem);
  EXPECT_EQ(item.GetData(0, &out, dtText), kTransferWrongType);
  EXPECT_EQ(item.GetData(0, nullptr, dtMSWDIB), 0);
  TransferItemInfo info{};
  item.grab = POINT{20, 15};
  ASSERT_EQ(item.GetItemInfo(0, &info), 0);
  EXPECT_EQ(info.left, -20);
  EXPECT_EQ(info.bottom, 15);
  if (item.ownType != 0) {
    EXPECT_EQ(item.GetData(0, &out, item.ownType), 0);
    EXPECT_EQ(out, picture);
  }
  RevokeDropWindow(target->hwnd);
}

}  // namespace
