// A new user's walk through two text panes by injected input: typed into, selected with the
// keyboard, styled, undone and redone, copied and pasted between, searched and replaced
// through the Replace window, spell-checked through the spelling window, printed to pages,
// drawn to PNG and shown in a real X11 window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/graphics/clipboard.h"
#include "client/objects/printjob.h"
#include "client/text/findreplace.h"
#include "client/textwindows/findwindow.h"
#include "client/textwindows/spellwindow.h"
#include "client/textwindows/tests/window_fixture.h"
#include "platform/gdi/printer.h"
#include "testing/temp_folder.h"
#include "testing/ui_capture.h"
#include "testing/x11_view.h"

namespace {

std::string Out(const std::string& name) {
  const char* base = std::getenv("VELL_TEST_TMP");
  return std::string(base != nullptr ? base : "/tmp") + "/" + name;
}

using WalkTest = ToolWindowsTest;

TEST_F(WalkTest, TwoPanesTypedStyledExchangedSearchedCheckedPrintedDrawnAndShown) {
  vell::testing::TempDataFolder data;
  ASSERT_TRUE(data.WriteFile("tools/english.lex", "#VLEX 1 W\r\nthe\r\nquick\r\nbrown\r\nfox\r\njumps\r\nover\r\nlazy\r\ndog\r\n"));
  CCountingPane* a = NewPane(RECT{0, 0, 290, 240});
  CCountingPane* b = NewPane(RECT{300, 0, 590, 240});

  // Typed into the first pane; "quick" selected with Shift+Right and made bold.
  ClickAt(a, POINT{20, 20});
  Type(a, "The quick brown fox");
  EXPECT_EQ(TextOf(a), "The quick brown fox");
  Key(a, VK_HOME);
  for (int i = 0; i < 4; ++i) Key(a, VK_RIGHT);
  for (int i = 0; i < 5; ++i) Key(a, VK_RIGHT, true);
  int32_t s = 0, e = 0;
  a->GetSelection(&s, &e);
  ASSERT_EQ(std::string(TextOf(a).substr(size_t(s), size_t(e - s))), "quick");
  (void)a->DoCommand(31);  // Bold
  auto bold = [](CTextPane* pane, int32_t at) {
    return (static_cast<CTextStyle*>(pane->Document().Styles().GetStyleAt(at, true))->face_ & 1) != 0;
  };
  EXPECT_TRUE(bold(a, 5));
  (void)a->DoCommand(16);  // Undo
  EXPECT_FALSE(bold(a, 5));
  (void)a->DoCommand(17);  // Redo
  EXPECT_TRUE(bold(a, 5));

  // The Format Text window shows the selection's style; closing it changes nothing.
  a->SetSelection(4, 9);
  (void)a->DoCommand(530);
  HWND format = FindWindowA(nullptr, "Format Text");
  ASSERT_NE(format, nullptr);
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(format, Out("walk-format-text.png")));
  a->CloseToolWindows();
  EXPECT_FALSE(a->HasToolWindows());
  EXPECT_EQ(FindWindowA(nullptr, "Format Text"), nullptr);
  EXPECT_TRUE(bold(a, 5));
  a->GetSelection(&s, &e);
  if (s == e) {  // the redo left a caret: select the word again
    Key(a, VK_HOME);
    for (int i = 0; i < 4; ++i) Key(a, VK_RIGHT);
    for (int i = 0; i < 5; ++i) Key(a, VK_RIGHT, true);
  }
  // Copied in the first pane and pasted into the second: the bold travels with the text.
  (void)a->DoCommand(19);
  ASSERT_FALSE(ClipboardDataTypes(28).empty());
  ClickAt(b, POINT{20, 20});
  Type(b, "A teh lazy dog: ");
  (void)b->DoCommand(20);
  EXPECT_EQ(TextOf(b), "A teh lazy dog: quick");
  EXPECT_TRUE(bold(b, 17));

  // Searched and replaced through the Replace window.
  b->SetSelection(0, 0);
  (void)b->DoCommand(522);
  auto* find = static_cast<CFindWindow*>(TheFindWindow());
  ASSERT_NE(find, nullptr);
  (void)find->SetBoxText(kFindTextBox, "lazy", 4);
  (void)find->SetBoxText(kReplaceTextBox, "sleepy", 6);
  (void)find->DoCommand(525);
  EXPECT_EQ(TextOf(b), "A teh sleepy dog: quick");
  (void)find->DoCommand(4);

  // Spell-checked: "teh" is shown and replaced by the first suggestion, "sleepy" added.
  b->SetSelection(0, 0);
  (void)b->DoCommand(515);
  auto* spell = static_cast<CSpellWindow*>(b->Window());
  ASSERT_NE(spell, nullptr);
  char word[80] = {};
  ASSERT_GT(spell->GetFieldText(kSpellUnknownField, word, sizeof word), 0);
  EXPECT_STREQ(word, "teh");
  ASSERT_TRUE(vell::testing::SaveWindowPng(spell->Window()->hwnd, Out("walk-spelling.png")));
  (void)spell->Window()->DoCommand(518);
  ASSERT_NE(b->Window(), nullptr);
  (void)static_cast<CSpellWindow*>(b->Window())->Window()->DoCommand(520);
  EXPECT_EQ(TextOf(b), "A the sleepy dog: quick");
  EXPECT_NE(data.ReadFile("tools/user.qvt").find("sleepy"), std::string::npos);

  // Drawn to PNG headless.
  vell::testing::PumpPending();
  ASSERT_TRUE(vell::testing::SaveWindowPng(window_->hwnd, Out("walk-two-panes.png"), true));

  // Printed to pages.
  vell::gdi::ClearPrintedDocuments();
  vell::gdi::ConfigurePrinters({vell::gdi::PrinterDevice{}});
  SetPrintDialogProc([](CWin*, int32_t, PrintChoice* choice) {
    choice->allPages = 1;
    return int32_t(1);
  });
  (void)b->CanBeTarget();
  CPrintJob job;
  ASSERT_EQ(job.Print(window_, 0, 1), 1);
  SetPrintDialogProc(nullptr);
  const auto documents = vell::gdi::PrintedDocuments();
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_GE(documents[0].pages, 1u);
  EXPECT_TRUE(vell::gdi::SavePrintedPagePng(0, 0, Out("walk-printed-page1.png")));

  // Shown in X11: the viewer's window holds what the raster holds.
  vell::testing::X11View x11;
  if (!x11.running()) GTEST_SKIP() << "no X display (Xvfb)";
  EXPECT_TRUE(x11.Shows(window_->hwnd, Out("x11-walk.png")));
}

}  // namespace
