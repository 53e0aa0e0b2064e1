// The folder summary pane in a window: counts and their labels (calendar or not), counts
// taken from a list's rows, the status text's limit and place, the option icons' order and
// their help tips, and the pane drawn to PNG.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/graphics/colouricon.h"
#include "client/lists/listsource.h"
#include "client/lists/mlitem.h"
#include "client/listwin/flsummary.h"
#include "client/listwin/tests/listfixture.h"
#include "client/objects/drawport.h"
#include "client/objects/helptip.h"
#include "client/objects/periodic.h"
#include "testing/manual_clock.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using listtest::PaneWindow;
namespace vt = vell::testing;

const unsigned char* P(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

class FLSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<PaneWindow>(420, 120);
    PortSetColourIconDrawer([](HDC dc, const RECT* rect, uint32_t icon, int32_t flags) -> int32_t {
      return PlotColourIcon(*rect, icon, dc, static_cast<uint32_t>(flags));
    });
    const RECT client = window_->ClientRect();
    CPropertyRoot* made = CreateObjectByClassID(kClassIdFLSummary);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->IsKindOf(kClassIdPane), 1);
    pane_ = static_cast<CFLSummary*>(made);
    ASSERT_EQ(pane_->Init(window_->window(), 3, RECT{0, client.bottom - 20, client.right, client.bottom}), 0);
    ShowWindow(pane_->hwnd, SW_SHOW);
    window_->window()->active = 1;
    vt::PumpPending();
  }
  void TearDown() override {
    if (tip_ != nullptr) CPropertyRoot::Dispose(tip_);
    ResetHelpTipState();
    PortSetColourIconDrawer(nullptr);
    window_.reset();
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const auto& piece : pane_->TextPieces()) out.push_back(piece.text);
    return out;
  }

  vt::UiTestEnvironment env_;
  vt::ScopedManualClock clock_;
  std::unique_ptr<PaneWindow> window_;
  CFLSummary* pane_ = nullptr;  // a subview of the window
  CHelpTipWind* tip_ = nullptr;
};

TEST_F(FLSummaryTest, CountsCarryTheirLabelsAndZeroHiddenOrDeletedAreLeftOut) {
  struct Case {
    int32_t objectType, count1, count2, hidden, deleted;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {2, 1, 0, 0, 0, {"", "1 File", "0 Folders", ""}},
      {2, 3, 1, 0, 0, {"", "3 Files", "1 Folder", ""}},
      {22, 1, 2, 0, 0, {"", "1 Event", "2 Tasks", ""}},
      {21, 2, 1, 0, 0, {"", "2 Events", "1 Task", ""}},
      {2, 0, 0, 1, 4, {"", "0 Files", "0 Folders", "1 Hidden", "4 Deleted", ""}},
      {23, 0, 0, 2, 1, {"", "0 Events", "0 Tasks", "2 Hidden", "1 Deleted", ""}},
  };
  for (const Case& c : cases) {
    pane_->objectType = c.objectType;
    pane_->SetCounts(0, c.count1, c.count2, c.deleted);
    pane_->SetHidden(c.hidden);
    EXPECT_EQ(Texts(), c.texts) << c.objectType << " " << c.count1;
  }
  // Adding counts adds; the leading and trailing texts frame them.
  pane_->objectType = 2;
  pane_->SetCounts(0, 1, 1, 0);
  pane_->SetHidden(0);
  pane_->SetCounts(1, 2, 0, 3);
  pane_->SetLeadingText(P("\x06" "Shared"));
  pane_->SetTrailingText(P("\x04" "(2K)"));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Shared", "3 Files", "1 Folder", "3 Deleted", "(2K)"}));
  const auto pieces = pane_->TextPieces();
  EXPECT_EQ(pieces[1].gap, 10);
  EXPECT_EQ(pieces[2].gap, 5);
  EXPECT_EQ(pieces.back().gap, 10);
}

TEST_F(FLSummaryTest, ListCountsFollowTheRowsWhenAutoUpdateIsOn) {
  CMessageListSource source(160, nullptr);
  auto put = [&](int16_t index, uint8_t kind, uint8_t flagsA, bool toDo) {
    MLItem item;
    InitMLItem(&item);
    item.index = index;
    item.info.kind = kind;
    item.info.flagsA = flagsA;
    if (toDo) {
      ASSERT_TRUE(SetMLItemLong(&item, kMLFieldCalToDo, 1));
    }
    ASSERT_EQ(source.StoreItem(item), kNoErr);
  };
  put(0, 2, 0, false);                  // a folder
  put(1, 24, 0, false);                 // a container
  put(2, 6, 0, false);                  // a file
  put(3, 3, kMLStatusADeleted, false);  // a deleted message
  put(5, 12, 0, true);                  // a to-do (row 4 unused)
  pane_->list = &source;
  pane_->objectType = 2;
  pane_->ListChanged();  // no auto update yet
  EXPECT_EQ(pane_->count1, 0);
  pane_->EnableAutoUpdate();
  EXPECT_EQ(pane_->count1, 3);
  EXPECT_EQ(pane_->count2, 2);
  EXPECT_EQ(pane_->deleted, 1);

  // In a calendar container the same rows count as events and tasks.
  pane_->objectType = 21;
  pane_->ListChanged();
  EXPECT_EQ(pane_->count1, 2);  // the file and the message: neither folder-like nor to-dos
  EXPECT_EQ(pane_->count2, 1);
  EXPECT_EQ(pane_->deleted, 1);
  put(6, 12, 0, false);
  pane_->ListChanged();
  EXPECT_EQ(pane_->count1, 3);

  // Without a list nothing changes.
  pane_->list = nullptr;
  pane_->SetCounts(0, 7, 8, 9);
  pane_->UpdateListCounts();
  EXPECT_EQ(pane_->count1, 7);
}

TEST_F(FLSummaryTest, TheStatusTextIsCutAt39AndEndsBeforeTheOptionIcons) {
  const std::string longText(50, 'x');
  unsigned char text[256];
  text[0] = static_cast<unsigned char>(longText.size());
  std::copy(longText.begin(), longText.end(), text + 1);
  pane_->optionFlags = kFLOptionPermissions | kFLOptionAppearanceSaved;
  pane_->SetStatusText(text);
  EXPECT_EQ(pane_->statusText[0], 39);
  EXPECT_GT(pane_->textWidth, 0);
  EXPECT_EQ(pane_->textArea.right, pane_->viewRect.right - 4 - 2 * 16);
  EXPECT_EQ(pane_->textArea.right - pane_->textArea.left, pane_->textWidth);

  // Resizing the window keeps it against the right edge.
  RECT outer{};
  GetWindowRect(window_->window()->hwnd, &outer);
  SetWindowPos(window_->window()->hwnd, nullptr, 0, 0, outer.right - outer.left + 60, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER);
  vt::PumpPending();
  EXPECT_EQ(pane_->textArea.right, pane_->viewRect.right - 4 - 2 * 16);
  EXPECT_EQ(pane_->viewRect.right, window_->ClientRect().right);
}

TEST_F(FLSummaryTest, OptionIconsRunFromTheRightWithTheirTipsAndTheStatusTextEndsBesideThem) {
  pane_->optionFlags = kFLOptionPermissions | kFLOptionSentEditable | kFLOptionDocumentsEditable |
                       kFLOptionAppearanceSaved;
  const RECT f = pane_->viewRect;
  for (int32_t nth = 0; nth < 4; ++nth) {
    const RECT cell = pane_->OptionCell(nth);
    EXPECT_EQ(cell.right, f.right - 4 - 16 * nth);
    EXPECT_EQ(pane_->OptionRowAt(POINT{cell.left + 8, cell.top + 8}), nth + 1);
  }
  EXPECT_EQ(pane_->OptionRowAt(POINT{f.right - 2, f.bottom - 8}), 0);
  pane_->optionFlags = kFLOptionDocumentsEditable | kFLOptionAppearanceSaved;
  EXPECT_EQ(pane_->OptionRowAt(POINT{f.right - 12, f.bottom - 8}), 3);
  EXPECT_EQ(pane_->OptionRowAt(POINT{f.right - 28, f.bottom - 8}), 4);

  // The tip of the icon under the mouse.
  tip_ = new CHelpTipWind;
  ASSERT_EQ(tip_->Create(), 0);
  SetHelpTipWindow(tip_);
  const POINT at{f.right - 28, f.bottom - 8};
  ASSERT_TRUE(vt::MouseMoveTo(ViewLocalToGlobal(pane_, at.x, at.y)));
  pane_->AdjustCursor(at);
  for (int i = 0; i < 5; ++i) {
    clock_.AdvanceTicks(15);
    RunDueTasks();
  }
  ASSERT_TRUE(IsHelpTipVisible());
  EXPECT_EQ(tip_->shownText, "Appearance changes always saved");
  // Off the icons the tip goes.
  pane_->AdjustCursor(POINT{f.left + 40, f.bottom - 8});
  EXPECT_FALSE(IsHelpTipVisible());

  // Drawn: the container icon, the counts and the status text ending at the leftmost icon.
  pane_->kind = 0;
  pane_->objectType = 2;
  pane_->SetCounts(0, 12, 3, 2);
  pane_->SetHidden(1);
  pane_->SetStatusText(P("\x07" "Loading"));
  const std::string png = PaneWindow::SavePng(pane_, "folder-summary");
  ASSERT_FALSE(png.empty());
  auto pixel = [&](int32_t x, int32_t y) {
    const POINT s = PaneWindow::PanePoint(pane_, x, y);
    return vt::ScreenPixel(s.x, s.y);
  };
  const uint32_t background = pixel(f.left + 1, f.top + 8);
  // Folder yellow in the container icon, and each option icon drawn in its cell.
  EXPECT_NE(pixel(f.left + 4 + 7, f.bottom - 1 - 16 + 9), background);
  const RECT disk = pane_->OptionCell(1);
  EXPECT_NE(pixel(disk.left + 7, disk.top + 7), background);
  // The status text lies inside the text area just left of the icons.
  bool inked = false;
  for (int32_t x = pane_->textArea.left; x < pane_->textArea.right && !inked; ++x) {
    for (int32_t y = f.top + 2; y < f.bottom - 2 && !inked; ++y) inked = pixel(x, y) != background;
  }
  EXPECT_TRUE(inked);
  EXPECT_EQ(pane_->textArea.right, f.right - 4 - 2 * 16);
}

TEST_F(FLSummaryTest, ACalendarContainerShowsTheCalendarIcon) {
  pane_->objectType = 22;
  pane_->SetCounts(0, 1, 2, 0);
  ASSERT_FALSE(PaneWindow::SavePng(pane_, "calendar-summary").empty());
  const RECT f = pane_->viewRect;
  const POINT red = PaneWindow::PanePoint(pane_, f.left + 4 + 6, f.bottom - 1 - 16 + 3);
  const uint32_t colour = vt::ScreenPixel(red.x, red.y);
  EXPECT_GT(colour >> 16 & 0xFF, 0x80u) << std::hex << colour;
  EXPECT_LT(colour >> 8 & 0xFF, 0x40u) << std::hex << colour;
}

}  // namespace
