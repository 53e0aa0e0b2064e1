// Split bars dragged between two panes, and window placements recorded, written as their
// stored bytes and read back.
#include <gtest/gtest.h>

#include "client/objects/hwndtable.h"
#include "client/objects/placement.h"
#include "client/objects/placement_format.h"
#include "client/objects/splitbar.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klrezfmt.h"
#include "testing/temp_folder.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

// A pane that holds a fixed amount of content.
class HoldingPane : public CPane {
 public:
  void GetContentBounds(RECT* rect) override { *rect = RECT{0, 0, holds, holds}; }
  int32_t holds = 0;
};

class SplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitHwndTable();
    ClearPlacements();
    ASSERT_EQ(RegisterWindowClasses(nullptr), 1);
    window_ = new CWind;
    RECT r{40, 40, 440, 240};
    ASSERT_EQ(window_->Create(kFrameDocument | kFrameCaption | kFrameResizable | kFrameBorder | kFrameOnDesktop, &r,
                              nullptr, 7, 0),
              0);
    ShowWindow(window_->hwnd, SW_SHOW);
    left_ = NewPane(RECT{0, 0, 200, 200});
    right_ = NewPane(RECT{204, 0, 400, 200});
    bar_ = new CSplitBar;
    ASSERT_EQ(bar_->Init(window_, 3, RECT{200, 0, 204, 200}, left_, right_, 1), 0);
    ShowWindow(bar_->hwnd, SW_SHOW);
    vell::testing::PumpPending();
  }
  void TearDown() override { CPropertyRoot::Dispose(window_); }
  CPane* NewPane(RECT r) {
    auto* p = new HoldingPane;
    p->holds = r.right - r.left;
    EXPECT_EQ(p->CreatePane(2, r, window_, window_), 0);
    return p;
  }
  static RECT Frame(CWin* w) {
    RECT r{};
    w->GetFrameRect(&r);
    return r;
  }
  // Presses on the bar, releases `dx` pixels to the right, and lets the bar follow.
  void Drag(int dx) {
    POINT from = vell::testing::ClientPoint(bar_->hwnd, 2, 100);
    POINT to{from.x + dx, from.y};
    ASSERT_TRUE(vell::testing::MouseButton(from, true));
    ASSERT_TRUE(vell::testing::MouseButton(to, false));
    vell::testing::PumpPending();
  }

  vell::testing::UiTestEnvironment env_;
  CWind* window_ = nullptr;
  CPane* left_ = nullptr;
  CPane* right_ = nullptr;
  CSplitBar* bar_ = nullptr;
};

TEST_F(SplitTest, DraggingTheBarSharesTheSpaceAndStopsAtTheFarEdge) {
  EXPECT_EQ(bar_->GetSplit(), 200);
  Drag(50);
  EXPECT_EQ(bar_->GetSplit(), 250);
  EXPECT_EQ(Frame(left_).right, 250);
  EXPECT_EQ(Frame(right_).left, 254);
  EXPECT_EQ(Frame(right_).right, 400);
  Drag(-100);
  EXPECT_EQ(Frame(left_).right, 150);
  EXPECT_EQ(Frame(right_).left, 154);
  bar_->SetSplit(500);  // past the second pane's far edge
  EXPECT_EQ(bar_->GetSplit(), 400);
  EXPECT_EQ(Frame(right_).right - Frame(right_).left, 0);
}

TEST_F(SplitTest, ProportionalSplitAndACollapsedPane) {
  bar_->SetSplit(100);
  EXPECT_EQ(Frame(left_).right, 100);
  // Mode 0 shares the room by what the panes hold (100 and 300 of 396), wherever the bar is.
  static_cast<HoldingPane*>(left_)->holds = 100;
  static_cast<HoldingPane*>(right_)->holds = 300;
  bar_->SetSplit(250);
  bar_->MoveSplit(0);
  EXPECT_EQ(bar_->GetSplit(), MulDiv(100, 396, 400));
  EXPECT_EQ(Frame(left_).right, 99);
  // A second pane dragged under 5 pixels stays collapsed in mode 0, not in mode 2.
  bar_->SetSplit(394);
  EXPECT_EQ(Frame(right_).right - Frame(right_).left, 2);
  bar_->MoveSplit(0);
  EXPECT_EQ(bar_->GetSplit(), 396);
  bar_->SetSplit(394);
  bar_->MoveSplit(2);
  EXPECT_EQ(bar_->GetSplit(), 394);
}

TEST(SplitRects, HelpersSplitAtOffsetsAndPercentages) {
  RECT first{}, second{}, bar{};
  SplitRectAt(RECT{10, 20, 110, 220}, 30, &first, &second, &bar, 1);
  EXPECT_EQ(first.right, 40);
  EXPECT_EQ(bar.left, 40);
  EXPECT_EQ(bar.right, 44);
  EXPECT_EQ(second.left, 44);
  SplitRectAt(RECT{10, 20, 110, 220}, 30, &first, &second, nullptr, 0);
  EXPECT_EQ(first.bottom, 50);
  EXPECT_EQ(second.top, 54);
  struct Case {
    int32_t percent, want;
  } cases[] = {{-10, 0}, {0, 0}, {50, 50}, {150, 100}};
  for (const Case& c : cases) EXPECT_EQ(InterpolatePercent(0, 100, c.percent), c.want) << c.percent;
  SetSplitFromPoint(RECT{0, 0, 104, 10}, DefaultSplitPercent(), &first, &second, &bar, 1);
  EXPECT_EQ(bar.left, 50);
  DivideRect(RECT{0, 0, 100, 100}, 40, &first, &second, 0);
  EXPECT_EQ(first.bottom, 40);
  EXPECT_EQ(second.top, 40);
}

TEST_F(SplitTest, PlacementsAreRecordedWrittenAndReadBack) {
  RECT unchanged{1, 2, 3, 4};
  int32_t value = 99;
  EXPECT_EQ(FindWindowPlacement(555, &unchanged, &value), 0);
  EXPECT_EQ(unchanged.left, 1);
  EXPECT_EQ(value, 99);

  // A window moved by the program saves its content rectangle under its view number.
  RECT before{};
  GetClientRect(window_->hwnd, &before);
  window_->SetFrameRect(RECT{60, 70, 500, 330});
  RECT saved{};
  ASSERT_EQ(FindWindowPlacement(7, &saved, nullptr), 1);
  RECT content{};
  GetClientRect(window_->hwnd, &content);
  MapWindowPoints(window_->hwnd, nullptr, reinterpret_cast<POINT*>(&content), 2);
  EXPECT_EQ(saved.left, content.left);
  EXPECT_EQ(saved.bottom, content.bottom);

  // Saved while maximised: the state bit and the restored rectangle.
  ShowWindow(window_->hwnd, SW_MAXIMIZE);
  RecordAllWindowStates();
  EXPECT_NE(PlacementIsMaximised(7), 0);
  EXPECT_NE(PlacementWasOpen(7), 0);
  EXPECT_EQ(PlacementIsMinimised(7), 0);
  ASSERT_EQ(FindWindowPlacement(7, &saved, nullptr), 1);
  EXPECT_EQ(saved.right - saved.left, 500 - 60);

  // The stored bytes: fields big-endian, the state word little-endian; reloaded unchanged.
  std::vector<uint8_t> bytes = PlacementTableBytes();
  ASSERT_EQ(bytes.size(), placement_format::kTableSize);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 7);
  EXPECT_EQ(bytes[placement_format::kStateOffset + 1] & 0xA0, 0xA0);
  ClearPlacements();
  EXPECT_EQ(FindWindowPlacement(7, nullptr, nullptr), 0);
  LoadPlacementBytes(bytes.data(), bytes.size());
  RECT reloaded{};
  ASSERT_EQ(FindWindowPlacement(7, &reloaded, nullptr), 1);
  EXPECT_EQ(reloaded.left, saved.left);
  EXPECT_EQ(reloaded.bottom, saved.bottom);
  EXPECT_NE(PlacementIsMaximised(7), 0);
  // A short resource fills only the start of the table.
  LoadPlacementBytes(bytes.data(), 10);
  EXPECT_EQ(FindWindowPlacement(7, nullptr, nullptr), 0);
}

TEST_F(SplitTest, PlacementsTravelThroughThePreferencesFile) {
  vell::testing::TempDataFolder data;
  auto prefsAt = [] {
    CDiskFile* f = KLNewDiskFile();
    EXPECT_EQ(f->SetPathC("C:\\Prefs.qvd"), 0);
    return static_cast<CKLFile*>(f);
  };
  {
    CRezFmt prefs;
    CKLFile* f = prefsAt();
    ASSERT_EQ(prefs.Create(&f, 0, 0), 0);
    // Read-only: the table is recorded but nothing is written.
    SetPlacementPreferences(&prefs, true);
    window_->SetFrameRect(RECT{40, 50, 400, 300});
    EXPECT_EQ(SavePlacements(), 0);
    EXPECT_EQ(prefs.GetResourceSize(KLFourCC("Wpla"), 129), -1);
    SetPlacementPreferences(&prefs, false);
    ASSERT_EQ(SavePlacements(), 0);
    EXPECT_EQ(prefs.GetResourceSize(KLFourCC("Wpla"), 129), static_cast<int32_t>(placement_format::kTableSize));
    // A second save replaces the resource rather than adding another.
    window_->SetFrameRect(RECT{41, 51, 401, 301});
    ASSERT_EQ(SavePlacements(), 0);
    SetPlacementPreferences(nullptr, true);
  }
  RECT saved{};
  ASSERT_EQ(FindWindowPlacement(7, &saved, nullptr), 1);
  ClearPlacements();
  CRezFmt reopened;
  CKLFile* f = prefsAt();
  ASSERT_EQ(reopened.Open(&f, 1), 0);
  SetPlacementPreferences(&reopened, true);
  LoadPlacements();
  RECT loaded{};
  ASSERT_EQ(FindWindowPlacement(7, &loaded, nullptr), 1);
  EXPECT_EQ(loaded.left, saved.left);
  EXPECT_EQ(loaded.bottom, saved.bottom);
  EXPECT_NE(PlacementWasOpen(7), 0);
  // Without a preferences file the table starts empty.
  SetPlacementPreferences(nullptr, true);
  LoadPlacements();
  EXPECT_EQ(FindWindowPlacement(7, nullptr, nullptr), 0);
}

TEST(Placements, TheHundredAndFirstIdIsRefused) {
  ClearPlacements();
  for (int32_t id = 1; id <= 100; ++id) ASSERT_EQ(SavePlacement(id, RECT{0, 0, 10, 10}, 0), 1);
  EXPECT_EQ(SavePlacement(101, RECT{0, 0, 10, 10}, 0), 0);
  EXPECT_EQ(SavePlacement(50, RECT{1, 1, 5, 5}, 3), 1);  // an existing id still updates
  int32_t value = 0;
  EXPECT_EQ(FindWindowPlacement(50, nullptr, &value), 1);
  EXPECT_EQ(value, 3);
  char text[16];
  const int16_t numbers[] = {1, -2, 300};
  FormatNumberList(numbers, 3, text, sizeof text);
  EXPECT_STREQ(text, "1,-2,300");
  FormatNumberList(numbers, 0, text, sizeof text);
  EXPECT_STREQ(text, "");
  ClearPlacements();
}

}  // namespace
