// The find and spelling windows built from the program's own templates, driven through
// their buttons' commands: Replace All over three matches is one undo step, and an
// unknown word is shown, replaced and added to "user.qvt" through the window's fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/formclasses.h"
#include "client/forms/group.h"
#include "client/forms/tests/testboxes.h"
#include "client/text/findreplace.h"
#include "client/textwindows/findwindow.h"
#include "client/textwindows/spellwindow.h"
#include "client/textwindows/tests/window_fixture.h"
#include "testing/temp_folder.h"

namespace {

std::string Field(CForm* form, int32_t id, int32_t sub = 0) {
  char text[256] = {};
  int32_t length = 255;
  if (form->GetBoxData(form->GetBoxPtr(id, sub, 1), text, &length) == 0) return "";
  return std::string(text, size_t(std::max(0, length)));
}

using FindSpellTest = ToolWindowsTest;

TEST_F(FindSpellTest, ReplaceAllFromTheReplaceWindowIsOneStep) {
  CCountingPane* pane = NewPane();
  Fill(pane, "abc x ABC y abc");
  pane->SetSelection(0, 0);
  (void)pane->DoCommand(522);  // Replace...
  auto* window = static_cast<CFindWindow*>(TheFindWindow());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->TemplateId(), kReplaceTemplate);
  EXPECT_EQ(window->SetBoxText(kFindTextBox, "abc", 3), 3);
  EXPECT_EQ(window->SetBoxText(kReplaceTextBox, "Q", 1), 1);
  window->SetBoxLong(kFindMatchCase, 0);
  (void)window->DoCommand(525);  // Replace All
  EXPECT_EQ(TextOf(pane), "Q x Q y Q");
  EXPECT_NE(Field(window->Form(), kFindStatusBox).find('3'), std::string::npos) << Field(window->Form(), kFindStatusBox);
  (void)pane->DoCommand(16);
  EXPECT_EQ(TextOf(pane), "abc x ABC y abc");
  // Options come back from the boxes: "Match case" is the inverse of ignoring case.
  FindOptions options;
  ASSERT_EQ(window->GetOptions(&options), 1);
  EXPECT_EQ(options.ignoreCase, 1);
  window->SetBoxLong(kFindMatchCase, 1);
  ASSERT_EQ(window->GetOptions(&options), 1);
  EXPECT_EQ(options.ignoreCase, 0);
  (void)window->DoCommand(4);
  EXPECT_EQ(TheFindWindow(), nullptr);
}

TEST_F(FindSpellTest, TheSpellingWindowShowsReplacesAndAddsThroughItsFields) {
  vell::testing::TempDataFolder data;
  ASSERT_TRUE(data.WriteFile("tools/english.lex", "#VLEX 1 W\r\nthe\r\ncat\r\nsat\r\non\r\nmat\r\n"));
  CCountingPane* pane = NewPane();
  Fill(pane, "The cat sat on teh mat zorp");
  (void)pane->DoCommand(515);
  auto* link = static_cast<CSpellWindow*>(pane->Window());
  ASSERT_NE(link, nullptr);
  ASSERT_NE(link->Window(), nullptr);
  CForm* form = link->Window()->Form();
  EXPECT_EQ(Field(form, kSpellUnknownField), "teh");
  EXPECT_EQ(Field(form, kSpellSuggestionList, 0), "the");
  EXPECT_EQ(Field(form, kSpellReplaceField), "the");
  EXPECT_EQ(link->GetFieldNumber(kSpellCheckedField), 5);
  (void)link->Window()->DoCommand(518);  // Replace
  EXPECT_EQ(TextOf(pane).substr(0, 22), "The cat sat on the mat");
  ASSERT_NE(pane->Window(), nullptr);
  EXPECT_EQ(Field(form, kSpellUnknownField), "zorp");
  (void)link->Window()->DoCommand(520);  // Add Word
  EXPECT_TRUE(pane->Completed());
  EXPECT_EQ(pane->Window(), nullptr);  // the check ended and the window went
  EXPECT_NE(data.ReadFile("tools/user.qvt").find("zorp"), std::string::npos);
}

TEST_F(FindSpellTest, ClosingTheSpellingWindowEndsTheCheck) {
  vell::testing::TempDataFolder data;
  ASSERT_TRUE(data.WriteFile("tools/english.lex", "#VLEX 1 W\r\nthe\r\n"));
  CCountingPane* pane = NewPane();
  Fill(pane, "the blorf");
  (void)pane->DoCommand(515);
  auto* link = static_cast<CSpellWindow*>(pane->Window());
  ASSERT_NE(link, nullptr);
  (void)link->Window()->DoCommand(4);
  EXPECT_EQ(pane->Window(), nullptr);
  EXPECT_EQ(pane->GetState(), 2);  // finished: the next check starts again
}

}  // namespace
