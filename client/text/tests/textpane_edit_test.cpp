// Typing, deleting and styling in a text pane: steps of the undo history and their names,
// the notices a message body receives, bursts of typed characters, the pending typing
// style, quoted runs, rules and page breaks, and what a read-only pane refuses.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "client/text/docdump.h"
#include "client/text/tests/pane_fixture.h"
#include "platform/win32/user_input.h"
#include "runtime/klmenu.h"
#include "runtime/klstrlist.h"
#include "testing/ui_env.h"

namespace {

constexpr int kDelete = 0x2E;
constexpr int kLeft = 0x25;

std::string UndoName(CTextPane* pane) {
  unsigned char name[256] = {};
  if (pane->History().Current() == nullptr || pane->History().CanUndo() == 0) return "";
  (void)pane->History().Current()->GetName(name);
  return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

// A menu bar that keeps what the pane enables and names.
class CRecordingMenuBar : public CKLMenuBar {
 public:
  bool EnableItem(int32_t command) override {
    enabled.insert(command);
    return true;
  }
  void SetItemTextWithKey(int32_t command, const unsigned char* text) override {
    texts[command] = std::string(reinterpret_cast<const char*>(text + 1), text[0]);
  }
  std::set<int32_t> enabled;
  std::map<int32_t, std::string> texts;
};

class EditTest : public PaneTest {};

TEST_F(EditTest, TypingJoinsIntoOneStepReportedOnce) {
  CCountingPane* pane = NewPane();
  for (char c : std::string("abc")) Type(pane, std::string(1, c));
  EXPECT_EQ(TextOf(pane), "abc");
  EXPECT_EQ(pane->History().Steps(), 1);
  EXPECT_EQ(UndoName(pane), "Typing");
  // The notice waits until the step is complete.
  EXPECT_TRUE(pane->inserted.empty());
  pane->FlushTyping();
  ASSERT_EQ(pane->inserted.size(), 1u);
  EXPECT_EQ(pane->inserted[0], std::make_pair(0, std::string("abc")));
}

TEST_F(EditTest, BackspacesJoinBackwardAndDeletesForward) {
  CCountingPane* pane = NewPane();
  Type(pane, "abcdef");
  for (int i = 0; i < 3; ++i) Key(pane, VK_BACK);
  EXPECT_EQ(TextOf(pane), "abc");
  EXPECT_EQ(pane->History().Steps(), 2);  // the typing, then one clear
  EXPECT_EQ(UndoName(pane), "Clear");
  EditRecord* r = pane->History().Current()->GetRecord();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->offset, 3);
  EXPECT_EQ(r->length, 3);
  // The typing was reported before the clear began; the clear waits for its step to end.
  ASSERT_EQ(pane->inserted.size(), 1u);
  EXPECT_TRUE(pane->deleted.empty());
  pane->SetSelection(0, 0);
  for (int i = 0; i < 2; ++i) Key(pane, kDelete);
  EXPECT_EQ(TextOf(pane), "c");
  EXPECT_EQ(pane->History().Current()->GetRecord()->length, 2);
  ASSERT_EQ(pane->deleted.size(), 1u);  // the backspaces, reported when the deletes began
  EXPECT_EQ(pane->deleted[0], std::make_pair(3, 3));
  pane->History().Undo();
  pane->History().Undo();
  EXPECT_EQ(TextOf(pane), "abcdef");
}

TEST_F(EditTest, BackspaceAtTheStartChangesNothing) {
  CCountingPane* pane = NewPane();
  Type(pane, "x");
  pane->SetSelection(0, 0);
  const int32_t steps = pane->History().Steps();
  Key(pane, VK_BACK);
  EXPECT_EQ(TextOf(pane), "x");
  EXPECT_EQ(pane->History().Steps(), steps);
}

TEST_F(EditTest, ABurstOfCharactersIsInsertedInPiecesOf255) {
  CCountingPane* pane = NewPane();
  int calls = 0;
  int32_t last = 0;
  std::string burst(300, 'x');
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = char('a' + i % 26);
  for (char c : burst) PostMessageA(pane->hwnd, WM_CHAR, WPARAM(uint8_t(c)), 0);
  // Each insertion joins the open typing step: count the steps the record grew by.
  MSG msg{};
  while (PeekMessageA(&msg, pane->hwnd, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    if (pane->GetTextLength() != last) {
      ++calls;
      EXPECT_TRUE(pane->GetTextLength() - last == 255 || pane->GetTextLength() - last == 45)
          << pane->GetTextLength() - last;
      last = pane->GetTextLength();
    }
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(TextOf(pane), burst);
}

TEST_F(EditTest, TypingOverASelectionUndoesAndRedoesAsOneStep) {
  CCountingPane* pane = NewPane();
  Type(pane, "hello world");
  pane->FlushTyping();
  pane->SetSelection(6, 11);
  Type(pane, "there");
  EXPECT_EQ(TextOf(pane), "hello there");
  EXPECT_EQ(UndoName(pane), "Typing");
  pane->History().Undo();
  EXPECT_EQ(TextOf(pane), "hello world");
  pane->History().Redo();
  EXPECT_EQ(TextOf(pane), "hello there");
}

TEST_F(EditTest, MenuNamesTheUndoAndTheRedo) {
  CCountingPane* pane = NewPane();
  CRecordingMenuBar bar;
  gMenuBar = &bar;
  Type(pane, "cut me");
  pane->UpdateMenus();
  EXPECT_EQ(bar.texts[16], "&Undo Typing");
  pane->SetSelection(0, 3);
  (void)pane->DoCommand(18);
  EXPECT_EQ(TextOf(pane), " me");
  (void)pane->DoCommand(16);
  EXPECT_EQ(TextOf(pane), "cut me");
  bar.texts.clear();
  pane->UpdateMenus();
  EXPECT_EQ(bar.texts[17], "&Redo Cut");
  EXPECT_TRUE(bar.enabled.count(17));
  gMenuBar = nullptr;
}

TEST_F(EditTest, PendingBoldStylesTheNextTypingAndAClickForgetsIt) {
  CCountingPane* pane = NewPane();
  Type(pane, "ab");
  (void)pane->DoCommand(31);  // Bold at the caret
  EXPECT_TRUE(pane->PendingStyle());
  Type(pane, "CD");
  CStyle* bold = pane->Document().Styles().GetStyleAt(2, true);
  ASSERT_NE(bold, nullptr);
  EXPECT_EQ(static_cast<CTextStyle*>(bold)->face_ & 1, 1);
  EXPECT_EQ(static_cast<CTextStyle*>(pane->Document().Styles().GetStyleAt(0, true))->face_ & 1, 0);
  (void)pane->DoCommand(31);
  EXPECT_TRUE(pane->PendingStyle());
  ClickAt(pane, pane->PointAtOffset(1));
  EXPECT_FALSE(pane->PendingStyle());
}

TEST_F(EditTest, TextTypedAfterAQuotedRunIsNotQuoted) {
  CCountingPane* pane = NewPane();
  Type(pane, "quoted");
  pane->SetSelection(0, 6);
  (void)pane->DoCommand(36);
  EXPECT_EQ(pane->Document().Styles().GetStyleAt(0, true)->attrs_ & kAttrQuoted, kAttrQuoted);
  pane->SetSelection(6, 6);
  Type(pane, "x");
  EXPECT_EQ(pane->Document().Styles().GetStyleAt(6, true)->attrs_ & kAttrQuoted, 0u);
  // Quoted with a caret does nothing.
  pane->SetSelection(3, 3);
  const int32_t steps = pane->History().Steps();
  (void)pane->DoCommand(36);
  EXPECT_EQ(pane->History().Steps(), steps);
}

TEST_F(EditTest, FormattingASelectionUndoesInOneStep) {
  CCountingPane* pane = NewPane();
  Type(pane, "plain text");
  pane->SetSelection(0, 5);
  (void)pane->DoCommand(33);  // Underline
  EXPECT_EQ(static_cast<CTextStyle*>(pane->Document().Styles().GetStyleAt(0, true))->face_ & 4, 4);
  EXPECT_EQ(UndoName(pane), "Formatting");
  pane->History().Undo();
  EXPECT_EQ(TextOf(pane), "plain text");
  EXPECT_EQ(static_cast<CTextStyle*>(pane->Document().Styles().GetStyleAt(0, true))->face_ & 4, 0);
  EXPECT_EQ(pane->Document().Styles().Runs().Count(), 1);
}

// The Font and size items of the Text menu reach the pane through the command chain's style
// call: the selection takes the font and the size, and one undo takes both back.
TEST_F(EditTest, TheFontAndSizeMenusStyleTheSelection) {
  CCountingPane* pane = NewPane();
  Type(pane, "plain text");
  pane->SetSelection(0, 5);
  pane->SetTextStyle(1 | 4, TextStyleRec{0, 0, 24, 0});
  const auto* styled = static_cast<CTextStyle*>(pane->Document().Styles().GetStyleAt(0, true));
  EXPECT_EQ(styled->size_, 24);
  ASSERT_NE(styled->font_, nullptr);
  EXPECT_EQ(styled->font_->number_, 0);
  EXPECT_EQ(pane->Document().Styles().Runs().Count(), 2);
  EXPECT_EQ(UndoName(pane), "Formatting");
  pane->History().Undo();
  EXPECT_EQ(pane->Document().Styles().Runs().Count(), 1);
  EXPECT_EQ(static_cast<CTextStyle*>(pane->Document().Styles().GetStyleAt(0, true))->size_, 10);
  pane->SetSelection(0, 5);
  pane->SetTextStyle(16, TextStyleRec{0, 0, 1, 0});  // Larger
  EXPECT_GT(static_cast<CTextStyle*>(pane->Document().Styles().GetStyleAt(0, true))->size_, 10);
}

TEST_F(EditTest, APageBreakIsOneFormFeedThatBackspaceRemoves) {
  CCountingPane* pane = NewPane();
  Type(pane, "one");
  (void)pane->DoCommand(555);
  Type(pane, "two");
  EXPECT_EQ(TextOf(pane), "one\ftwo");
  EXPECT_EQ(pane->Document().Styles().GetStyleAt(3, true)->GetClassID(), kClassPageBreakStyle);
  pane->SetSelection(4, 4);
  Key(pane, VK_BACK);
  EXPECT_EQ(TextOf(pane), "onetwo");
  (void)pane->DoCommand(501);  // a rule
  EXPECT_NE(TextOf(pane).find("[Horizontal Rule]"), std::string::npos);
}

TEST_F(EditTest, AReadOnlyPaneRefusesEditingAndOffersNoneOfIt) {
  CCountingPane* pane = NewPane(RECT{0, 0, 400, 300}, false);
  Fill(pane, "fixed text");
  CRecordingMenuBar bar;
  gMenuBar = &bar;
  pane->SetSelection(0, 5);
  pane->UpdateMenus();
  for (int32_t command : {18, 20, 21, 402, 501, 555, 515, 522}) EXPECT_EQ(bar.enabled.count(command), 0u) << command;
  EXPECT_EQ(bar.enabled.count(19), 1u);
  EXPECT_EQ(bar.enabled.count(145), 1u);
  for (int32_t command : {18, 21, 501, 555, 31}) (void)pane->DoCommand(command);
  Type(pane, "zz");
  Key(pane, VK_BACK);
  EXPECT_EQ(TextOf(pane), "fixed text");
  gMenuBar = nullptr;
}

TEST_F(EditTest, ALiteralZoneDeletedGivesTheStyleBeforeIt) {
  CCountingPane* pane = NewPane();
  Type(pane, "a");
  pane->FlushTyping();
  (void)pane->InsertLiteral(reinterpret_cast<const uint8_t*>("<b>"), 3);
  EXPECT_EQ(pane->Document().Styles().GetStyleAt(2, true)->attrs_ & kAttrUnderline, kAttrUnderline);
  (void)pane->DeleteRange(1, 4, kUndoClear, true);
  pane->SetSelection(1, 1);
  Type(pane, "z");
  EXPECT_EQ(TextOf(pane), "az");
  EXPECT_EQ(pane->Document().Styles().GetStyleAt(1, true)->attrs_ & kAttrUnderline, 0u);
}

TEST_F(EditTest, CaretMovesByCharacterWordAndLine) {
  CCountingPane* pane = NewPane();
  Fill(pane, "one two three\rsecond line");
  pane->SetSelection(0, 0);
  Key(pane, 0x27, false, true);  // Ctrl+Right: end of the word
  EXPECT_EQ(pane->ActiveEnd().offset, 3);
  Key(pane, 0x27, false, true);
  EXPECT_EQ(pane->ActiveEnd().offset, 7);
  Key(pane, 0x23);  // End: before the carriage return
  EXPECT_EQ(pane->ActiveEnd().offset, 13);
  Key(pane, 0x28);  // Down
  EXPECT_GT(pane->ActiveEnd().offset, 13);
  Key(pane, 0x24, true);  // Shift+Home extends to the line start
  int32_t s = 0, e = 0;
  pane->GetSelection(&s, &e);
  EXPECT_EQ(s, 14);
  Key(pane, kLeft, false, true);  // Ctrl+Left from the start of the selection: the line end
  pane->GetSelection(&s, &e);
  EXPECT_EQ(s, e);
  EXPECT_EQ(s, 13);
  Key(pane, kLeft, false, true);
  EXPECT_EQ(pane->ActiveEnd().offset, 8);
}

TEST_F(EditTest, TheCommonStyleOfARangeSaysWhatEveryRunShares) {
  CCountingPane* pane = NewPane();
  Fill(pane, "one two three");
  pane->SetSelection(4, 13);
  (void)pane->DoCommand(31);  // "two three" bold
  pane->SetSelection(8, 13);
  (void)pane->DoCommand(32);  // "three" italic too
  pane->SetSelection(8, 13);
  (void)pane->DoCommand(55);  // and larger
  struct Case {
    int32_t start, end;
    uint16_t face;
    bool sameFace, sameSize;
  } cases[] = {
      {4, 13, 1, false, false},  // bold shared, italic not; two sizes
      {8, 13, 3, true, true},
      {0, 13, 0, false, false},
      {8, 8, 1, true, true},     // a caret: the character before it ("two"'s space)
      {0, 0, 0, true, true},     // at the start: the first character
  };
  for (const Case& c : cases) {
    CTextStyle style;
    StyleChange summary{{0, 0, 0, 0}};
    ASSERT_EQ(pane->Document().Styles().SummarizeStyles(c.start, c.end, &style, &summary), 1);
    EXPECT_EQ(style.face_, c.face) << c.start << "-" << c.end;
    EXPECT_EQ((summary.w[1] & 0x08) != 0, c.sameFace) << c.start << "-" << c.end;
    EXPECT_EQ((summary.w[1] & 0x02) != 0, c.sameSize) << c.start << "-" << c.end;
    EXPECT_EQ(summary.w[1] & 0x01, 0x01u);     // one font throughout
    EXPECT_EQ(summary.w[2], 0x3FFu);           // and one paragraph format
    EXPECT_EQ(summary.w[0] & 0x18, 0x18u);     // no objects, the same attributes
  }
  CTextStyle untouched;
  untouched.face_ = 0x40;
  EXPECT_EQ(pane->Document().Styles().SummarizeStyles(0, 3, &untouched, nullptr), 0);
  EXPECT_EQ(untouched.face_, 0x40);
}

}  // namespace
