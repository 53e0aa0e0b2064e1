// The edit pane over the EDIT control: line ends kept bare in the program, keys by pane kind,
// search, the insertion limit, edit commands through the clipboard, the owner told once of
// a change, printing over pages, and a frame with an edit pane drawn to a PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/objects/drawport.h"
#include "client/objects/editpane.h"
#include "client/objects/fonttable.h"
#include "client/objects/hwndtable.h"
#include "platform/win32/dialogs.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

// The owner side of an editor: counts change notices and records the commands it is sent.
class COwnerPane : public CBoxHostPane {
 public:
  void EditorTextChanged(CBoxHostPane* /*editor*/) override { ++changes; }
  int32_t DoCommand(int32_t command) override {
    commands.push_back(command);
    return 1;
  }
  int changes = 0;
  std::vector<int32_t> commands;
};

class EditPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitHwndTable();
    ASSERT_EQ(RegisterWindowClasses(nullptr), 1);
    PortApplySettings(PortSettings{}, 96, 96);
    PortReadSettings();
    frame_ = new CMdiFrame;
    RECT r{0, 0, 640, 480};
    ASSERT_EQ(frame_->Create("Frame", &r), 0);
    window_ = new CWind;
    RECT place{10, 10, 410, 310};
    ASSERT_EQ(window_->Create(kFrameDocument | kFrameCaption | kFrameBorder, &place, nullptr, 1, 0), 0);
    ShowWindow(window_->hwnd, SW_SHOW);
    owner_ = new COwnerPane;
    ASSERT_EQ(owner_->CreatePane(2, RECT{0, 0, 400, 300}, window_, window_), 0);
  }
  void TearDown() override {
    CPropertyRoot::Dispose(frame_);
    gTarget = nullptr;
    PortShutdown();
    PortDisposeFontTable();
  }
  CEditPane* NewEdit(int32_t multi, RECT r = RECT{10, 10, 210, 110}, int32_t attrs = 0, int32_t colour = -1) {
    auto* e = new CEditPane;
    e->multiLine = multi;
    e->owner = owner_;
    EXPECT_EQ(e->Create(owner_, attrs, r, 3, owner_, colour), 0);
    return e;
  }
  std::string TextOf(CEditPane* e) {
    char buffer[4096];
    const int32_t n = e->GetText(buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(n));
  }

  vell::testing::UiTestEnvironment env_;
  CMdiFrame* frame_ = nullptr;
  CWind* window_ = nullptr;
  COwnerPane* owner_ = nullptr;
};

TEST_F(EditPaneTest, TextKeepsBareLineEndsWhileTheControlShowsLines) {
  CEditPane* e = NewEdit(1);
  ASSERT_EQ(e->SetText("a\rb", 3), 0);
  EXPECT_EQ(SendMessageA(e->hwnd, EM_GETLINECOUNT, 0, 0), 2);
  EXPECT_EQ(e->GetTextLength(), 4);  // the control's own length counts CR LF
  EXPECT_EQ(TextOf(e), "a\rb");
  // A text of many short lines round-trips whole, whatever its length.
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "x\r";
  e->SetText(lines.data(), static_cast<int32_t>(lines.size()));
  EXPECT_EQ(SendMessageA(e->hwnd, EM_GETLINECOUNT, 0, 0), 401);
  EXPECT_EQ(TextOf(e), lines);
  // A short buffer takes what fits, terminated.
  char small[4];
  EXPECT_EQ(e->GetText(small, sizeof small), 3);
  EXPECT_STREQ(small, "x\rx");
}

TEST_F(EditPaneTest, KeysReachTheControlByPaneKind) {
  CEditPane* multi = NewEdit(1);
  CEditPane* single = NewEdit(0, RECT{10, 150, 210, 175});
  for (CEditPane* e : {multi, single}) {
    e->CanBeTarget();
    ASSERT_EQ(GetFocus(), e->hwnd);
    ASSERT_TRUE(vell::testing::TypeText("ab"));
    ASSERT_TRUE(vell::testing::PressKey(VK_RETURN));
    ASSERT_TRUE(vell::testing::PressKey(VK_TAB));
    ASSERT_TRUE(vell::testing::TypeText("c"));
  }
  // Return makes a line break in the multi-line pane only; a tab goes in once, and only
  // where the control keeps tabs.
  EXPECT_EQ(TextOf(multi), "ab\r\tc");
  EXPECT_EQ(TextOf(single), "abc");
  // Losing the focus asked the owner to commit the first pane's edit.
  EXPECT_NE(std::count(owner_->commands.begin(), owner_->commands.end(), kCmdEditCommit), 0);
  // Page Down in a single-line pane goes to the next handler, not the control.
  EXPECT_EQ(single->DoKey(0, VK_NEXT), 1);
}

TEST_F(EditPaneTest, TheOwnerHearsOfTheFirstChangeAfterEachClear) {
  CEditPane* e = NewEdit(1);
  e->CanBeTarget();
  ASSERT_TRUE(vell::testing::TypeText("xyz"));
  EXPECT_EQ(owner_->changes, 1);
  EXPECT_EQ(e->GetStateFlag(), 1);
  e->ClearStateFlag();
  EXPECT_EQ(e->GetStateFlag(), 0);
  ASSERT_TRUE(vell::testing::PressKey(VK_BACK));
  EXPECT_EQ(owner_->changes, 2);
  EXPECT_EQ(TextOf(e), "xy");
  // A read-only pane takes no typing and is not modified.
  e->SetEditable(0);
  ASSERT_TRUE(vell::testing::TypeText("q"));
  EXPECT_EQ(TextOf(e), "xy");
  EXPECT_EQ(e->IsModified(), 0);
}

TEST_F(EditPaneTest, FindMatchesIgnoringCaseAndGoesOnFromTheSelection) {
  CEditPane* e = NewEdit(1);
  e->SetText("One fish\rtwo FISH", 17);
  int32_t start = 0, end = 0;
  ASSERT_EQ(e->FindText("fish", 0), 1);
  e->GetSelection(&start, &end);
  EXPECT_EQ(start, 4);
  EXPECT_EQ(end, 8);
  ASSERT_EQ(e->FindText("Fish", 1), 1);  // past the first match
  e->GetSelection(&start, &end);
  EXPECT_EQ(start, 14);  // in the control's text, after CR LF
  EXPECT_EQ(e->FindText("fish", 1), 0);
  EXPECT_EQ(e->FindText("bird", 0), 0);
}

TEST_F(EditPaneTest, InsertionStopsAtTheLimitAndSaysSo) {
  CEditPane* e = NewEdit(1);
  const std::string big(2000, 'k');
  e->SetModified();
  EXPECT_EQ(e->InsertText(big.data(), 2000), 1024);
  EXPECT_EQ(e->GetTextLength(), 1024);
  EXPECT_EQ(e->IsModified(), 0);
  EXPECT_EQ(e->AppendText("\rend", 4), 4);
  EXPECT_EQ(TextOf(e), std::string(1024, 'k') + "\rend");
}

TEST_F(EditPaneTest, EditCommandsGoThroughTheClipboard) {
  CEditPane* e = NewEdit(1);
  e->SetText("hello world", 11);
  e->SetSelection(0, 6);
  EXPECT_EQ(e->DoCommand(kCmdCut), 1);
  EXPECT_EQ(TextOf(e), "world");
  EXPECT_EQ(owner_->changes, 1);
  EXPECT_EQ(e->DoCommand(kCmdSelectAll), 1);
  EXPECT_EQ(e->DoCommand(kCmdPaste), 1);
  EXPECT_EQ(TextOf(e), "hello ");
  EXPECT_EQ(e->DoCommand(kCmdUndo), 1);
  EXPECT_EQ(TextOf(e), "world");
  // Other commands go to the owner.
  EXPECT_EQ(e->DoCommand(777), 1);
  EXPECT_EQ(owner_->commands.back(), 777);
}

TEST_F(EditPaneTest, PrintingBreaksAtSpacesAndGoesOnOnTheNextPage) {
  CEditPane* e = NewEdit(1);
  const std::string text = "alpha beta gamma delta\repsilon\tzeta";
  e->SetText(text.data(), static_cast<int32_t>(text.size()));
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 200);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const RECT all{0, 0, 200, 200};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  PortFocus(dc);
  PortFontInfo info{};
  PortGetFontInfo(&info);
  const int32_t line = info.ascent + info.descent;
  // Room for two lines of about "alpha beta" each.
  const int32_t width = PortTextWidth("alpha beta", 10) + 2 * MulDiv(10, PortResolutionH(), 72) + 4;
  int32_t done = 7;
  EXPECT_EQ(e->PrintText(RECT{0, 0, width, 2 * line}, 1, &done), 17);  // "gamma delta" is next
  EXPECT_EQ(done, 0);
  EXPECT_EQ(e->PrintText(RECT{0, 0, width, 10 * line}, 0, &done), static_cast<int32_t>(text.size()) + 1);
  EXPECT_EQ(done, -1);
  PortUnfocus(true);
  // Text was drawn on the first line, right of the margin.
  int dark = 0;
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < line; ++y) dark += (GetPixel(dc, x, y) & 0xFF) < 128;
  }
  EXPECT_GT(dark, 10);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST_F(EditPaneTest, AFrameWithAnEditPaneDrawsToAPicture) {
  CEditPane* e = NewEdit(1, RECT{20, 20, 380, 200}, 0, RGB(255, 255, 200));
  const char text[] = "Dear team,\rthe meeting moves to Thursday.\r\tRoom 4";
  e->SetText(text, static_cast<int32_t>(sizeof text - 1));
  CEditPane* centred = NewEdit(0, RECT{20, 220, 380, 244}, kEditAlignCenter);
  centred->SetText("centred", 7);
  EXPECT_EQ(centred->alignment, 1);
  vell::testing::PumpPending();
  const char* keep = std::getenv("VELL_KEEP_PNG");
  const std::string path = keep != nullptr ? keep : env_.desktop() + "/edit.png";
  ASSERT_TRUE(vell::testing::SaveWindowPng(frame_->hwnd, path));
  // The pane's background is its own colour.
  POINT inside{300, 150};
  MapWindowPoints(e->hwnd, nullptr, &inside, 1);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetPixel(screen, inside.x, inside.y), RGB(255, 255, 200));
  ReleaseDC(nullptr, screen);
}

}  // namespace
