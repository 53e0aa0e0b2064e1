// The spelling check of a text pane against word lists in the "tools" folder: an unknown
// word shown with suggestions and replaced, skipped or added to "user.qvt"; the session's
// lexicons and the messages for a missing, empty, corrupt or overfull folder; the engine's
// option bits; and the document left untouched by the engine's code page.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/text/tests/pane_fixture.h"
#include "platform/user/input.h"
#include "platform/win32/ssce.h"
#include "runtime/klcodepage.h"
#include "testing/console_capture.h"
#include "testing/temp_folder.h"
#include "testing/ui_dialogs.h"

namespace {

// The spelling window's fields as plain values (the form window stands in the same place).
class CSpellFields : public CSpellWindowLink {
 public:
  // Copies at most size - 1 bytes and adds the terminator, so size must be at least 1: "mouse"
  // with size 4 gives "mou" and returns 3. Indexing the map creates an empty entry for an id that
  // was never set, which reads as an empty string.
  int32_t GetFieldText(int32_t id, char* buffer, int32_t size) override {
    const std::string& text = texts[id];
    const int32_t n = std::min<int32_t>(int32_t(text.size()), size - 1);
    memcpy(buffer, text.data(), size_t(n));
    buffer[n] = 0;
    return n;
  }
  void SetFieldText(int32_t id, const char* text, int32_t length) override { texts[id].assign(text, size_t(length)); }
  int32_t GetFieldNumber(int32_t id) override { return numbers[id]; }
  void SetFieldNumber(int32_t id, int32_t value) override { numbers[id] = value; }
  void GetCurrentField(int32_t* id, int32_t* sub) override {
    *id = current;
    *sub = row;
  }
  void SetCurrentField(int32_t id, int32_t sub) override {
    current = id;
    row = sub;
  }
  void SetSuggestions(const std::vector<std::string>& rows) override { suggestions = rows; }
  int32_t GetSelectedText(int32_t id, char* buffer, int32_t size) override {
    // A row that exists in the suggestion list gives that suggestion; any other id or row falls
    // back to the field's own text. Since row starts at -1, nothing is chosen until
    // SetCurrentField sets it.
    const std::string text = id == kSpellSuggestionList && row >= 0 && size_t(row) < suggestions.size()
                                 ? suggestions[size_t(row)]
                                 : texts[id];
    const int32_t n = std::min<int32_t>(int32_t(text.size()), size - 1);
    memcpy(buffer, text.data(), size_t(n));
    buffer[n] = 0;
    return n;
  }
  std::map<int32_t, std::string> texts;
  std::map<int32_t, int32_t> numbers;
  std::vector<std::string> suggestions;
  int32_t current = 0, row = -1;
};

CSpellFields* gOpened = nullptr;

// Makes the text of a word list: a header line, then one word per line, with CRLF line ends. With
// no words, just the header remains.
std::string Lexicon(const std::vector<std::string>& words, const char* kind = "W") {
  std::string text = std::string("#VLEX 1 ") + kind + "\r\n";
  for (const std::string& w : words) text += w + "\r\n";
  return text;
}

class SpellTest : public PaneTest {
 protected:
  void SetUp() override {
    PaneTest::SetUp();
    // The pane's spelling window comes from this maker, which is what makes the cast in Window()
    // valid.
    SetSpellWindowMaker([](CSpellChecker*) -> CSpellWindowLink* { return gOpened = new CSpellFields; });
    // These nine words are the whole vocabulary, so words such as "teh" or "zorp" count as
    // unknown.
    ASSERT_TRUE(data_.WriteFile("tools/english.lex", Lexicon({"the", "cat", "sat", "on", "mat", "a", "and", "dog", "day"})));
  }
  void TearDown() override {
    // The maker is shared by the whole program, so it is removed before the next test can pick it
    // up.
    SetSpellWindowMaker(nullptr);
    gOpened = nullptr;
    PaneTest::TearDown();
  }
  CSpellFields* Window(CTextPane* pane) { return static_cast<CSpellFields*>(pane->Window()); }
  vell::testing::TempDataFolder data_;
};

// Command 515 starts the check, which stops at the first unknown word; 516 to 520 then answer for
// that word and the check moves on by itself.
TEST_F(SpellTest, AnUnknownWordIsShownWithSuggestionsAndReplaced) {
  CCountingPane* pane = NewPane();
  Fill(pane, "The cat sat on teh mat.");
  (void)pane->DoCommand(515);
  ASSERT_NE(Window(pane), nullptr);
  EXPECT_EQ(pane->LexiconCount(), 4);  // change, skip, user.qvt, english.lex
  EXPECT_EQ(Window(pane)->texts[kSpellUnknownField], "teh");
  ASSERT_FALSE(Window(pane)->suggestions.empty());
  EXPECT_EQ(Window(pane)->suggestions.front(), "the");
  // The first suggestion is also placed in the replacement field, so Replace works without any
  // typing.
  EXPECT_EQ(Window(pane)->texts[kSpellReplaceField], "the");
  int32_t s = 0, e = 0;
  pane->GetSelection(&s, &e);
  // "The cat sat on " is 15 characters long, so the selection covers "teh", from 15 up to 18.
  EXPECT_EQ(s, 15);
  EXPECT_EQ(e, 18);
  (void)pane->DoCommand(518);  // Replace
  EXPECT_EQ(TextOf(pane), "The cat sat on the mat.");
  EXPECT_TRUE(pane->Completed());
  EXPECT_EQ(pane->UnknownWords(), 1);
  // All six words are counted, the replaced one once, and the error stays counted after it is
  // corrected.
  EXPECT_EQ(window_->status[2], "Spelling check complete.  Words checked: 6     Errors: 1");
}

TEST_F(SpellTest, SkipAllLastsOneCheckAndAddWordIsKeptInUserQvt) {
  CCountingPane* pane = NewPane();
  Fill(pane, "zorp the zorp blorf");
  (void)pane->DoCommand(515);
  EXPECT_EQ(Window(pane)->texts[kSpellUnknownField], "zorp");
  (void)pane->DoCommand(517);  // Skip All: the second zorp passes
  EXPECT_EQ(Window(pane)->texts[kSpellUnknownField], "blorf");
  (void)pane->DoCommand(520);  // Add Word
  EXPECT_TRUE(pane->Completed());
  EXPECT_NE(data_.ReadFile("tools/user.qvt").find("blorf"), std::string::npos);
  // The next check forgets the skipped word and knows the added one.
  pane->SetSelection(0, 0);
  (void)pane->DoCommand(515);
  ASSERT_NE(Window(pane), nullptr);
  EXPECT_EQ(Window(pane)->texts[kSpellUnknownField], "zorp");
  (void)pane->DoCommand(516);  // Skip
  // Skip passes a single occurrence, so the second zorp is reported as well. The blorf after it is
  // now known, and the check runs to the end.
  EXPECT_EQ(Window(pane)->texts[kSpellUnknownField], "zorp");
  (void)pane->DoCommand(516);
  EXPECT_TRUE(pane->Completed());
}

TEST_F(SpellTest, ReplaceAllChangesLaterCopiesByItself) {
  CCountingPane* pane = NewPane();
  Fill(pane, "teh cat and teh dog");
  (void)pane->DoCommand(515);
  Window(pane)->texts[kSpellReplaceField] = "the";
  (void)pane->DoCommand(519);
  EXPECT_EQ(TextOf(pane), "the cat and the dog");
  // The second "teh" is changed by the earlier answer and not reported again, so the count is 1
  // and not 2.
  EXPECT_EQ(pane->UnknownWords(), 1);
}

TEST_F(SpellTest, WithoutSuggestionsTheWordItselfIsOffered) {
  CCountingPane* pane = NewPane();
  // With suggestions on, "cat" from the word list would be a likely offer for "kat".
  pane->SetOption(CSpellChecker::kSuggestions, 0);
  Fill(pane, "a kat");
  (void)pane->DoCommand(515);
  EXPECT_TRUE(Window(pane)->suggestions.empty());
  EXPECT_EQ(Window(pane)->texts[kSpellReplaceField], "kat");
}

TEST_F(SpellTest, CtrlBreakEndsTheCheckAsIfTheTextEnded) {
  CCountingPane* pane = NewPane();
  Fill(pane, "the cat sat zzzq");
  // The key has to be down while DoCommand runs the check, so it is released only afterwards.
  vell::user::InjectKey(VK_CANCEL, true);
  (void)pane->DoCommand(515);
  vell::user::InjectKey(VK_CANCEL, false);
  EXPECT_TRUE(pane->Completed());
  // The check stopped before it reached zzzq, so no error was counted although it reports itself
  // complete.
  EXPECT_EQ(pane->UnknownWords(), 0);
}

TEST_F(SpellTest, TheToolsFolderItsLexiconsAndItsFaults) {
  vell::testing::ConsoleCapture console;
  vell::testing::DialogScript script;
  // A message box is modal, so the answers are queued before the commands that raise one.
  for (int i = 0; i < 8; ++i) script.ExpectMessageBox("").Press(IDOK);
  CCountingPane* pane = NewPane();
  Fill(pane, "the qqq");
  // Thirteen more lexicons fill the table to 16: message 6104, and the check goes on.
  for (int i = 0; i < 13; ++i) ASSERT_TRUE(data_.WriteFile("tools/extra" + std::to_string(i + 10) + ".lex", Lexicon({"x"})));
  (void)pane->DoCommand(515);
  // The session already uses four places, as change, skip, user.qvt and english.lex, so thirteen
  // more would make 17 and the last one does not fit.
  EXPECT_EQ(pane->LexiconCount(), 16);
  EXPECT_TRUE(console.Contains("Too many lexicon files"));
  EXPECT_NE(Window(pane), nullptr);
  (void)pane->DoCommand(4);
  pane->CloseSession(0);
  // A corrupt lexicon ends the session with 6102.
  ASSERT_TRUE(data_.WriteFile("tools/broken.lex", "not a lexicon\r\n"));
  // Clearing the capture makes sure the message found next comes from this check and not from the
  // one before.
  console.Clear();
  (void)pane->DoCommand(515);
  EXPECT_TRUE(console.Contains("Unable to use corrupted lexicon file"));
  EXPECT_EQ(pane->Session(), -1);
}

TEST_F(SpellTest, NoToolsFolderNoLexiconsAndNoForm) {
  vell::testing::ConsoleCapture console;
  vell::testing::DialogScript script;
  for (int i = 0; i < 4; ++i) script.ExpectMessageBox("").Press(IDOK);
  // This folder takes over from data_, so the english.lex written in SetUp is no longer found.
  vell::testing::TempDataFolder empty;  // the program's folder now has no "tools"
  CCountingPane* pane = NewPane();
  Fill(pane, "the qqq");
  (void)pane->DoCommand(515);
  EXPECT_TRUE(console.Contains("Unable to open Tools folder"));
  EXPECT_EQ(pane->Session(), -1);
  // Writing a file creates the folder and removing it leaves the folder empty, which gives a
  // different message from a missing folder.
  ASSERT_TRUE(empty.WriteFile("tools/.keep", ""));
  ASSERT_TRUE(std::remove(empty.Host("tools/.keep").c_str()) == 0);
  console.Clear();
  (void)pane->DoCommand(515);
  EXPECT_TRUE(console.Contains("No lexicon files found in Tools folder"));
  // A list with a header and no words is enough to get past the lexicon stage, so the check fails
  // next on the missing window.
  ASSERT_TRUE(empty.WriteFile("tools/user.qvt", Lexicon({})));
  SetSpellWindowMaker(nullptr);
  console.Clear();
  (void)pane->DoCommand(515);
  EXPECT_TRUE(console.Contains("Missing Spell Check Form"));
  EXPECT_EQ(pane->Session(), -1);
}

TEST_F(SpellTest, OptionBitsFollowTheOptions) {
  CCountingPane* pane = NewPane();
  EXPECT_EQ(pane->EngineOptions(), 0x10000u | 0x400 | 0x80 | 0x20 | 0x04 | 0x08);
  pane->SetOption(CSpellChecker::kIgnoreNumbers, 0);
  pane->SetOption(CSpellChecker::kIgnoreUpper, 0);
  pane->SetOption(CSpellChecker::kSplitContracted, 1);
  pane->SetOption(CSpellChecker::kSplitCompound, 1);
  // Against the first value, 0x04 and 0x08 are gone with the two ignore options, and 0x800 and
  // 0x1000 have come with the two split options. The other four bits do not depend on these
  // options.
  EXPECT_EQ(pane->EngineOptions(), 0x10000u | 0x400 | 0x80 | 0x20 | 0x800 | 0x1000);
}

TEST_F(SpellTest, TheEngineGetsAConvertedCopyNotTheDocument) {
  // The code page is a program-wide setting, so the old one is kept and put back at the end.
  const uint16_t previous = KLSetCodePage(1250);
  CCountingPane* pane = NewPane();
  // 0x8A is a letter in both code pages but a different one; the document keeps its byte.
  const std::string text = "the \x8A" "at";
  Fill(pane, text);
  (void)pane->DoCommand(515);
  // The comparison is byte for byte, so converted text written back into the pane would show up
  // here.
  EXPECT_EQ(TextOf(pane), text);
  (void)KLSetCodePage(previous);
}

}  // namespace
