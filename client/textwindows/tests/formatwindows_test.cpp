// The format windows and Paste Special on a real pane: every change reaches the text at
// once, OK keeps it as one step, Cancel restores and leaves the history as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/forms/fontpicker.h"
#include "client/forms/formclasses.h"
#include "client/forms/formtemplate.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/forms/tests/testboxes.h"
#include "client/graphics/clipboard.h"
#include "client/graphics/datatypes.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/text/bodyobjects.h"
#include "client/text/docimage.h"
#include "client/text/tests/pane_fixture.h"
#include "client/textwindows/formatwindows.h"
#include "client/textwindows/pastespecial.h"
#include "client/windows/tests/windowtest.h"
#include "testing/temp_folder.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_input.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;
using formtest::Group;

// Long-valued boxes (check boxes, numbers, choices) are the forms tests' value box.
constexpr int32_t kValueBox = 58;
constexpr int32_t kTextBox = 17;

// Builds template 300 with the boxes these tests change. The seven value boxes are 14 high and 16
// apart, so their tops run from 4 to 100; the font picker stands to their right.
std::vector<uint8_t> FormatTextTemplate() {
  FixtureForm f;
  f.bounds = PropRect{0, 0, 260, 160};
  f.title = "Format Text";
  int16_t y = 4;
  for (int16_t id : {1000, 1001, 1002, 1003, 1005, 1016, 1018}) {
    f.Add(Box(kValueBox, id, PropRect{4, y, 120, int16_t(y + 14)}, 0x800));
    y = int16_t(y + 16);
  }
  f.Add(Box(kClassIdFontPicker, kFmtFont, PropRect{130, 4, 250, 24}, 0x800).Short(73, 2));
  return formtest::WriteVersion3(f);
}

// Builds template 308. The value boxes are stacked on the left as in the text template, while the
// text boxes on the right take their place from their ID: 1009 gives a top of 4 + 16 = 20 and a
// bottom of 34.
std::vector<uint8_t> FormatImageTemplate() {
  FixtureForm f;
  f.bounds = PropRect{0, 0, 260, 180};
  f.title = "Format Image";
  int16_t y = 4;
  for (int16_t id : {1000, 1001, 1002, 1003, 1006, 1007}) {
    f.Add(Box(kValueBox, id, PropRect{4, y, 120, int16_t(y + 14)}, 0x800));
    y = int16_t(y + 16);
  }
  for (int16_t id : {1008, 1009, 1010}) {
    f.Add(Box(kTextBox, id, PropRect{130, int16_t(4 + (id - 1008) * 16), 250, int16_t(18 + (id - 1008) * 16)}, 0));
  }
  return formtest::WriteVersion3(f);
}

// The list group holds a single text box. The tests reach a row through the list's ID and a row
// index, not through the row's own ID.
std::vector<uint8_t> PasteSpecialTemplate() {
  FixtureForm f;
  f.bounds = PropRect{0, 0, 220, 160};
  f.title = "Paste Special";
  f.Add(Group(kClassIdFixedList, 1000, PropRect{4, 4, 200, 120}, 0x800).Short(4, kTextBox).Add(Box(kTextBox, 0, PropRect{0, 0, 196, 14}, 0x800)));
  return formtest::WriteVersion3(f);
}

// Pane fixture for the tool windows: it supplies small templates and a clipboard, and has helpers
// that change a box the way a user does and read the resulting style or picture size back from the
// document.
class ToolWindowTest : public PaneTest {
 protected:
  void SetUp() override {
    PaneTest::SetUp();
    // The windows open these templates in place of the program's own.
    source_.Add(kTemplateTypeForm, 300, FormatTextTemplate());
    source_.Add(kTemplateTypeForm, 308, FormatImageTemplate());
    source_.Add(kTemplateTypeForm, kPasteSpecialTemplate, PasteSpecialTemplate());
    RegisterFormClasses();
    formtest::RegisterTestBoxes();
    // All four class IDs create the same test object, so one way of setting a long value serves
    // each of them.
    for (int32_t id : {kValueBox, 21, 27, 28}) (void)RegClassProc(id, &CreateBoxObject<formtest::CTestColour>);
    clipboard_ = std::make_unique<CClipboard>();
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the clipboard was made after the base fixture was
    // ready, so it goes before the base is taken down.
    clipboard_.reset();
    PaneTest::TearDown();
  }

  template <class W>
  W* Open(CTextPane* pane, int32_t templateId) {
    auto* window = new W(pane);
    // An ASSERT needs a function that returns void, so a failed open is only recorded here and the
    // window is still attached and returned.
    EXPECT_EQ(window->OpenToolForm(templateId, new CTextToolForm(window)), 0);
    (void)pane->AttachToolWindow(window);
    return window;
  }
  // What the form does when the user changed a box.
  static void Change(CTextToolWindow* window, int32_t id, int32_t value) {
    // The value is stored before the action is reported, so that the window finds the new value
    // when it reacts. Storing alone would change the box without telling the window.
    CBox* box = window->Form()->GetBoxPtr(id, 0);
    ASSERT_NE(box, nullptr) << id;
    (void)window->Form()->SetBoxLong(box, value);
    (void)window->Form()->OnBoxAction(box);
  }
  // The face bits of the style at an offset. The tests read bit 1 as bold and bit 2 as italic, so
  // a mask of 3 asks for both. The offset has to lie in text, because the style is cast to a text
  // style.
  static uint16_t FaceAt(CTextPane* pane, int32_t offset) {
    return static_cast<CTextStyle*>(pane->Document().Styles().GetStyleAt(offset, true))->face_;
  }
  static int32_t SizeAt(CTextPane* pane, int32_t offset) {
    return static_cast<CTextStyle*>(pane->Document().Styles().GetStyleAt(offset, true))->size_;
  }
  // Pastes a picture of the size between two words; its run's start and length.
  static void PastePicture(CTextPane* pane, int32_t w, int32_t h, int32_t* start, int32_t* length) {
    std::vector<uint8_t> bmp = GreyBitmap(w, h);
    // The first 14 bytes of a .bmp are its file header. RTF's \dibitmap data begins with the
    // bitmap info header instead, so they have to go.
    bmp.erase(bmp.begin(), bmp.begin() + 14);
    // For 100 by 200 this reads \picw100\pich200, a space, then the hex digits. The space ends the
    // control word; without it the first digits of the data would run into the height.
    const std::string rtf = "{\\rtf1 before {\\pict\\dibitmap\\picw" + std::to_string(w) + "\\pich" + std::to_string(h) +
                            " " + HexOf(bmp) + "} after}";
    std::vector<uint8_t> bytes(rtf.begin(), rtf.end());
    CDocParcel parcel;
    parcel.SetSource(&bytes, dtRTF);
    int32_t caret = 0;
    ASSERT_EQ(pane->PasteParcel(&parcel, kUndoPaste, &caret, true, false), 1);
    int32_t at = 0;
    // A run knows its length but not its position, so the lengths of the runs passed are added up.
    // In an empty pane "before " takes offsets 0 to 6 and the picture starts at 7.
    for (CStyleRun* run = pane->Document().Styles().FirstRun(); run != nullptr; at += run->Length(), run = run->Next()) {
      if (run->object_ != nullptr && run->object_->GetClassID() == kClassBodyPicture) {
        *start = at;
        *length = run->Length();
        return;
      }
    }
    // Reached only when no run holds a picture; start and length then keep the caller's values.
    FAIL() << "no picture run";
  }
  // The offset has to be that of a picture run, since the run's object is cast to a picture.
  static void PictureSize(CTextPane* pane, int32_t at, int32_t* w, int32_t* h) {
    CStyleRun* run = pane->Document().Styles().FindRun(at, true, nullptr);
    static_cast<CBodyPicture*>(run->object_)->GetSize(w, h);
  }

  // Made before the pane's set-up, which would forget the windows it made.
  wintest::TemplateSource source_;
  std::unique_ptr<CClipboard> clipboard_;
};

// With a caret there is no text to format, so the bold is only pending: the form shows it, and
// after Cancel the c typed at offset 2 must come out plain.
TEST_F(ToolWindowTest, BoldAtTheCaretThenCancelLeavesTheNextCharacterPlain) {
  CCountingPane* pane = NewPane();
  Type(pane, "ab");
  const int32_t stepsBefore = pane->History().Steps();
  auto* window = Open<CFormatTextWindow>(pane, 300);
  Change(window, kFmtBold, 1);
  EXPECT_EQ(window->BoxLong(kFmtBold, 0), 1);  // the form shows the pending bold
  (void)window->DoCommand(101);
  Type(pane, "c");
  EXPECT_EQ(FaceAt(pane, 2) & 1, 0);
  EXPECT_EQ(TextOf(pane), "abc");
  // The c may join the typing step of "ab" or start one of its own, so at most one step more is
  // allowed; a step left by the cancelled bold would exceed that.
  EXPECT_LE(pane->History().Steps(), stepsBefore + 1);  // only the typing was recorded
}

// Two changes of different kinds reach "two" before Cancel, so the restore has to bring back face
// and size together, and put the old text in place of the changed text instead of beside it.
TEST_F(ToolWindowTest, CancelOnARangeRestoresItOnceAndKeepsTheHistory) {
  CCountingPane* pane = NewPane();
  Fill(pane, "one two three");
  pane->SetSelection(4, 7);
  const int32_t stepsBefore = pane->History().Steps();
  auto* window = Open<CFormatTextWindow>(pane, 300);
  Change(window, kFmtBold, 1);
  Change(window, kFmtSize, 18);
  EXPECT_EQ(FaceAt(pane, 4) & 1, 1);
  EXPECT_EQ(SizeAt(pane, 4), 18);
  (void)window->DoCommand(101);
  EXPECT_EQ(TextOf(pane), "one two three");  // not "one twotwo three"
  EXPECT_EQ(FaceAt(pane, 4) & 1, 0);
  EXPECT_EQ(SizeAt(pane, 4), 10);
  // The live changes must leave no step behind: otherwise the next undo would act on formatting
  // the user has already cancelled.
  EXPECT_EQ(pane->History().Steps(), stepsBefore);
  int32_t s = 0, e = 0;
  pane->GetSelection(&s, &e);
  EXPECT_EQ(s, 4);
  EXPECT_EQ(e, 7);
}

// Three changes reach the text one after another, yet OK has to leave them as a single step: one
// 16 takes bold, italic and size back, and one 17 brings all three again.
TEST_F(ToolWindowTest, OkAfterSeveralChangesUndoesInOneStepAndRedoesInOne) {
  CCountingPane* pane = NewPane();
  Fill(pane, "one two three");
  pane->SetSelection(4, 7);
  auto* window = Open<CFormatTextWindow>(pane, 300);
  Change(window, kFmtBold, 1);
  Change(window, kFmtItalic, 1);
  Change(window, kFmtSize, 14);
  (void)window->DoCommand(100);
  EXPECT_EQ(FaceAt(pane, 4) & 3, 3);
  (void)pane->DoCommand(16);
  EXPECT_EQ(FaceAt(pane, 4) & 3, 0);
  // 10 is the size the filled text had before the window opened.
  EXPECT_EQ(SizeAt(pane, 4), 10);
  EXPECT_EQ(TextOf(pane), "one two three");
  (void)pane->DoCommand(17);
  EXPECT_EQ(FaceAt(pane, 4) & 3, 3);
  EXPECT_EQ(SizeAt(pane, 4), 14);
}

TEST_F(ToolWindowTest, TheQuotedBoxReplacesTheAttributesAndTheFormFollowsTheSelection) {
  CCountingPane* pane = NewPane();
  Fill(pane, "one two three");
  pane->SetSelection(0, 3);
  auto* window = Open<CFormatTextWindow>(pane, 300);
  Change(window, kFmtLiteral, 1);
  Change(window, kFmtQuoted, 1);
  const uint32_t attrs = pane->Document().Styles().GetStyleAt(0, true)->attrs_;
  // The mask keeps both bits, so this one comparison shows that quoted is set and literal HTML is
  // clear.
  EXPECT_EQ(attrs & (kAttrQuoted | kAttrHtml), kAttrQuoted);  // quoted clears literal HTML
  // The test itself last set this box to 1; the 0 therefore shows that the form took its state
  // back from the text after the second change.
  EXPECT_EQ(window->BoxLong(kFmtLiteral, -1), 0);
  EXPECT_EQ(window->BoxLong(kFmtQuoted, -1), 1);
  EXPECT_EQ(window->BoxLong(kFmtSize, -1), 10);
  (void)window->DoCommand(100);
}

TEST_F(ToolWindowTest, TheFontPickerShowsTheSelectionsFontAndAppliesThePickedOne) {
  CCountingPane* pane = NewPane();
  Fill(pane, "one two three");
  pane->SetSelection(4, 7);
  auto* window = Open<CFormatTextWindow>(pane, 300);
  auto* picker = static_cast<CFontPicker*>(window->Form()->GetBoxPtr(kFmtFont, 0));
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->GetClassID(), kClassIdFontPicker);
  // Gives the font name at an offset, or an empty string for a style without a font, because the
  // buffer starts zeroed.
  const auto fontAt = [&](int32_t offset) {
    char name[CFontDef::kMaxName + 1] = {};
    const CTextStyle* style = static_cast<CTextStyle*>(pane->Document().Styles().GetStyleAt(offset, true));
    if (style->font_ != nullptr) (void)style->font_->GetName(name, int32_t(sizeof name));
    return std::string(name);
  };
  const std::string before = fontAt(4);
  EXPECT_EQ(picker->Text(), before);
  // The user drops the list down and takes the third name of the font table.
  const POINT arrow = formtest::PanePointOf(window->Form(), (picker->arrow.left + picker->arrow.right) / 2,
                                            (picker->arrow.top + picker->arrow.bottom) / 2);
  // Real mouse and key input is used here in place of Change, so the picker's own list is opened
  // and takes part in the pick.
  ASSERT_TRUE(vell::testing::ClickAt(arrow));
  ASSERT_TRUE(vell::testing::PressKey(VK_DOWN));
  ASSERT_TRUE(vell::testing::PressKey(VK_DOWN));
  ASSERT_TRUE(vell::testing::PressKey(VK_RETURN));
  // The pick is delivered through the command queue. The checks below would look at the unchanged
  // text if the queue were not run first.
  ProcessCommandQueue();  // the list's 251 reaches the form and the window
  vell::testing::PumpPending();
  const std::string picked = picker->Text();
  ASSERT_FALSE(picked.empty());
  // Needed for the next check to mean anything: had the pick landed on the old font, the text
  // would match it without a change.
  EXPECT_NE(picked, before);
  EXPECT_EQ(fontAt(4), picked);
  EXPECT_EQ(fontAt(0), before);  // outside the selection nothing changed
  int32_t s = 0, e = 0;
  pane->GetSelection(&s, &e);
  EXPECT_EQ(s, 4);  // the list's opening did not reach the document as Select All
  EXPECT_EQ(e, 7);
  // Cancel puts the font back.
  (void)window->DoCommand(101);
  EXPECT_EQ(fontAt(4), before);
}

TEST_F(ToolWindowTest, KeepingTheAspectRatioTruncatesTheOtherSide) {
  CCountingPane* pane = NewPane(RECT{0, 0, 500, 400});
  int32_t at = 0, length = 0;
  PastePicture(pane, 100, 200, &at, &length);
  pane->SetSelection(at, at + length);
  auto* window = Open<CFormatImageWindow>(pane, 308);
  EXPECT_EQ(window->Working().originalHeight, 200);
  EXPECT_EQ(window->Working().originalWidth, 100);
  EXPECT_EQ(window->BoxLong(kImgOriginalSize, -1), 1);
  EXPECT_NE(window->Form()->GetBoxPtr(kImgHeight, 0)->Attrs & 0x80u, 0u);  // original size: read-only
  Change(window, kImgOriginalSize, 0);
  // With original size switched off, the height box must accept input again; the steps below
  // depend on that.
  EXPECT_EQ(window->Form()->GetBoxPtr(kImgHeight, 0)->Attrs & 0x80u, 0u);
  Change(window, kImgKeepAspect, 1);
  // The picture is 100 wide and 200 high, so the width is half the height, cut to a whole number:
  // 50 gives 25, and 51 gives 25.5, so 25. A height of 1 would give 0, but a side never falls
  // below 1 here.
  for (auto [height, width] : {std::pair{50, 25}, std::pair{51, 25}, std::pair{1, 1}}) {
    Change(window, kImgHeight, height);
    EXPECT_EQ(window->BoxLong(kImgWidth, -1), width) << height;
  }
  // The ratio works the other way too: a width of 30 gives 30 * 200 / 100 = 60.
  Change(window, kImgWidth, 30);
  EXPECT_EQ(window->BoxLong(kImgHeight, -1), 60);
  (void)window->DoCommand(101);
}

TEST_F(ToolWindowTest, RevertAfterSeveralAppliesUndoesEachAndKeepsEarlierHistory) {
  CCountingPane* pane = NewPane(RECT{0, 0, 500, 400});
  int32_t at = 0, length = 0;
  PastePicture(pane, 100, 200, &at, &length);
  pane->SetSelection(at, at + length);
  const int32_t stepsBefore = pane->History().Steps();
  // The alignment is read before the window opens, because the test changes it to 3 and Cancel has
  // to bring this value back.
  const uint32_t alignment =
      static_cast<CPictureStyle*>(pane->Document().Styles().FindRun(at, true, nullptr)->style_)->alignment_;
  auto* window = Open<CFormatImageWindow>(pane, 308);
  Change(window, kImgOriginalSize, 0);
  Change(window, kImgHeight, 80);
  (void)window->DoCommand(99);
  Change(window, kImgHeight, 40);
  Change(window, kImgAlignment, 3);
  (void)window->DoCommand(99);
  int32_t w = 0, h = 0;
  PictureSize(pane, at, &w, &h);
  EXPECT_EQ(h, 40);
  // Applies are counted, not changes: the second 99 carries both the height and the alignment but
  // adds one.
  EXPECT_EQ(window->ApplyCount(), 2);
  (void)window->DoCommand(101);
  PictureSize(pane, at, &w, &h);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(w, 100);
  CStyleRun* run = pane->Document().Styles().FindRun(at, true, nullptr);
  EXPECT_EQ(static_cast<CPictureStyle*>(run->style_)->alignment_, alignment);
  // The paste before the window opened is still there to undo.
  EXPECT_EQ(pane->History().Steps(), stepsBefore);
  // An equal step count could still hide a different step, so the kind is checked as well: the
  // paste has to be on top again.
  EXPECT_EQ(pane->History().UndoKind(), kUndoPaste);
  (void)pane->DoCommand(16);
  // The pane held nothing before the paste, so undoing it leaves empty text.
  EXPECT_EQ(TextOf(pane), "");
}

// Insert File in the Format Image window puts a file's picture in place of the selected one;
// the window's applies are undone first, so undoing the replacement brings back the picture
// as the window found it. Save and Show reach the selected picture's image.
TEST_F(ToolWindowTest, InsertFileReplacesThePictureAndSaveAndShowReachItsImage) {
  vell::testing::TempDataFolder data;
  // 30 by 20 differs from the pasted 100 by 200 on both sides, so the size alone tells which
  // picture is in the text.
  const std::vector<uint8_t> bmp = GreyBitmap(30, 20);
  ASSERT_TRUE(data.WriteFile("new.bmp", std::string(bmp.begin(), bmp.end())));
  CCountingPane* pane = NewPane(RECT{0, 0, 500, 400});
  int32_t at = 0, length = 0;
  PastePicture(pane, 100, 200, &at, &length);
  pane->SetSelection(at, at + length);
  auto* window = Open<CFormatImageWindow>(pane, 308);
  Change(window, kImgOriginalSize, 0);
  Change(window, kImgHeight, 80);
  // Set before the insertion so that the check further down can show that the new picture takes
  // over the form's alignment.
  Change(window, kImgAlignment, 1);
  (void)window->DoCommand(99);
  ASSERT_EQ(window->ApplyCount(), 1);
  int32_t w = 0, h = 0;

  vell::testing::DialogScript script;
  // The answer has to be scripted before the command is given, because the file dialog runs inside
  // DoCommand and holds it until it closes.
  script.Expect("Open").Press(IDCANCEL);
  (void)window->DoCommand(402);
  PictureSize(pane, at, &w, &h);
  EXPECT_EQ(h, 80);  // no file chosen: nothing changed
  EXPECT_EQ(window->ApplyCount(), 1);

  // The dialog is given a path on C:, while the test writes and reads the files by their bare
  // names in its temporary folder.
  script.Expect("Open").SetText(edt1, "C:\\new.bmp").Press(IDOK);
  (void)window->DoCommand(402);
  EXPECT_TRUE(script.AllAnswered());
  PictureSize(pane, at, &w, &h);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
  CStyleRun* run = pane->Document().Styles().FindRun(at, true, nullptr);
  EXPECT_EQ(static_cast<CPictureStyle*>(run->style_)->alignment_, 1u);  // the form's alignment
  int32_t s = 0, e = 0;
  pane->GetSelection(&s, &e);
  // The new picture has to end up selected, since the Show and Save commands below act on the
  // selected picture.
  EXPECT_EQ(s, at);
  EXPECT_EQ(e, at + run->Length());
  // The window now shows the new picture.
  EXPECT_EQ(window->ApplyCount(), 0);
  EXPECT_EQ(window->Working().originalWidth, 30);
  EXPECT_EQ(window->BoxLong(kImgHeight, -1), 20);

  CDocImage* shown = nullptr;
  // The viewer is a lambda without captures, so it reaches the local only through a static
  // pointer, which is set anew on each run of the test.
  static CDocImage** seen = nullptr;
  seen = &shown;
  SetImageViewer([](CDocImage* image) -> int32_t {
    *seen = image;
    return 0;
  });
  (void)window->DoCommand(504);
  // Taken out before the checks, which may leave the test early: a viewer left in place would
  // write through a pointer to a local that is gone.
  SetImageViewer(nullptr);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown, static_cast<CBodyPicture*>(run->object_)->GetImage());
  script.Expect("Save As").SetText(edt1, "C:\\saved.bmp").Press(IDOK);
  (void)window->DoCommand(161);
  EXPECT_TRUE(script.AllAnswered());
  EXPECT_FALSE(data.ReadFile("saved.bmp").empty());

  (void)window->DoCommand(100);
  // Undoing the replacement (one step) brings back the old picture at its size before the
  // window opened, and the paste is still there to undo.
  EXPECT_EQ(pane->History().UndoKind(), kUndoInsert);
  (void)pane->DoCommand(16);
  // This has to hold before PictureSize is called, which expects a picture run at that offset.
  ASSERT_EQ(TextOf(pane), "before [Image:] after");
  PictureSize(pane, at, &w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(pane->History().UndoKind(), kUndoPaste);
}

TEST_F(ToolWindowTest, OkWithARowChosenPastesThatFormAndCancelChangesNothing) {
  CCountingPane* pane = NewPane();
  // The clipboard holds the pane's own copy: native parcel, RTF and plain text.
  Fill(pane, "styled words");
  // Selects "styled", offsets 0 to 5, so that only this word is made bold and copied.
  pane->SetSelection(0, 6);
  (void)pane->DoCommand(30 + 1);  // bold
  (void)pane->DoCommand(19);      // copy
  // The caret goes to the end so that the paste adds to the text and does not replace the word
  // just copied.
  pane->SetSelection(pane->GetTextLength(), pane->GetTextLength());

  // Opens and fills a window as one unit. FillTypes comes after OpenToolForm because it fills the
  // form's list and gives 0 without a form.
  auto open = [&]() {
    auto* window = new CPasteSpecialWindow(pane);
    EXPECT_EQ(window->OpenToolForm(kPasteSpecialTemplate, new CPasteSpecialForm(window)), 0);
    EXPECT_EQ(window->FillTypes(), 1);
    return window;
  };
  CPasteSpecialWindow* window = open();
  std::vector<int32_t> offered;
  for (int32_t t : window->SpecialForm()->types) {
    // The array has a fixed length of 28 and 0 marks an unused row, so zeros are left out.
    if (t != 0) offered.push_back(t);
  }
  ASSERT_GE(ClipboardDataTypes(kPasteSpecialMaxTypes).size(), 2u);
  ASSERT_GE(offered.size(), 2u);
  // Comparing the vectors checks the order too: the chosen form is looked up by row number, so the
  // rows must follow the clipboard's list.
  EXPECT_EQ(offered, ClipboardDataTypes(kPasteSpecialMaxTypes));
  (void)window->DoCommand(101);
  EXPECT_EQ(TextOf(pane), "styled words");

  // Plain text chosen: the words come without their bold.
  window = open();
  int32_t row = 0;
  while (row < kPasteSpecialMaxTypes && window->SpecialForm()->types[row] != dtPCText) ++row;
  // Without a plain text row the search stops at 28, and the test must end here instead of asking
  // for a row that does not exist.
  ASSERT_LT(row, kPasteSpecialMaxTypes);
  // The form takes its choice from the list's current row, so the row has to be made current
  // before 100 is sent.
  window->Form()->SetCurrentBox(window->Form()->GetBoxPtr(kPasteSpecialList, row, 1), 0);
  (void)window->SpecialForm()->DoCommand(100);
  EXPECT_EQ(TextOf(pane), "styled words styled");  // smart spacing puts a space between
  // "styled words" fills offsets 0 to 11 and the added space is at 12, so 13 is the first pasted
  // letter.
  EXPECT_EQ(FaceAt(pane, 13) & 1, 0);
  EXPECT_EQ(FaceAt(pane, 0) & 1, 1);
}

TEST_F(ToolWindowTest, ARuleInTheBackgroundColourOpensInvisibleAndDefaultShowsIt) {
  CCountingPane* pane = NewPane();
  Fill(pane, "ab");
  ASSERT_NE(pane->InsertRule(1, false), 0);
  int32_t at = 0;
  CStyleRun* run = nullptr;
  // Walks to the first rule run and adds up the lengths passed, which gives the rule's offset.
  // Without a rule the loop ends on null, caught by the check after it.
  for (run = pane->Document().Styles().FirstRun(); run != nullptr && run->style_->GetClassID() != kClassRuleStyle;
       run = run->Next()) {
    at += run->Length();
  }
  ASSERT_NE(run, nullptr);
  auto* rule = static_cast<CRuleStyle*>(run->style_);
  pane->SetSelection(at, at + run->Length());
  {
    // The rule drawn in its background colour.
    CRuleStyle hidden;
    // The rule is copied first so that the background colour is its own; the foreground is then
    // made equal to it.
    hidden.CopyFrom(rule);
    hidden.foreColour_ = hidden.backColour_;
    pane->ApplyStyleChange(StyleChange{{0, 0, kChangeForeColour, 0}}, &hidden);
  }
  // SetUp adds no template 307, so this opens the program's own.
  auto* window = static_cast<CFormatRuleWindow*>(OpenFormatWindow(pane, 307));
  ASSERT_NE(window, nullptr);
  // Nothing set this box: its 0 follows from the two equal colours. The colour box is read-only
  // meanwhile, which the 0x80 bit shows.
  EXPECT_EQ(window->BoxLong(kRuleVisible, -1), 0);
  EXPECT_NE(window->Form()->GetBoxPtr(kRuleColour, 0)->Attrs & 0x80u, 0u);
  Change(window, kRuleVisible, 1);
  EXPECT_EQ(window->BoxLong(kRuleColour, -1), 0);
  Change(window, kRuleHeight, 6);
  (void)window->DoCommand(99);  // Apply
  // The style is fetched again after each command, because a change may put another style object
  // in the run.
  auto* now = static_cast<CRuleStyle*>(pane->Document().Styles().GetStyleAt(at, true));
  EXPECT_EQ(now->height_, 6);
  EXPECT_EQ(now->foreColour_, 0u);
  (void)window->DoCommand(105);  // Default
  now = static_cast<CRuleStyle*>(pane->Document().Styles().GetStyleAt(at, true));
  // Default has to replace the height of 6 that was just applied, and sets the width along with
  // it.
  EXPECT_EQ(now->height_, 1);
  EXPECT_EQ(now->width_, 990);
  (void)window->DoCommand(100);
}

TEST_F(ToolWindowTest, TheFormatCommandOpensTheProgramsOwnTemplates) {
  // Commands 530 and 506 open their windows through the makers installed here, so this comes
  // before the first command.
  RegisterTextToolWindows();
  CCountingPane* pane = NewPane(RECT{0, 0, 500, 400});
  Fill(pane, "one two");
  pane->SetSelection(0, 3);
  (void)pane->DoCommand(530);
  ASSERT_TRUE(pane->HasToolWindows());
  // Typing closes the window (Cancel): the selection's style is left as it was.
  Type(pane, "x");
  // The typed x takes the place of the selected "one", and closing the window must not bring the
  // old word back.
  EXPECT_EQ(TextOf(pane), "x two");
  int32_t at = 0, length = 0;
  PastePicture(pane, 4, 4, &at, &length);
  pane->SetSelection(at, at + length);
  (void)pane->DoCommand(530);
  EXPECT_TRUE(pane->HasToolWindows());
  pane->CloseToolWindows();
  (void)pane->DoCommand(506);  // Paste Special
  EXPECT_TRUE(pane->HasToolWindows());
  pane->CloseToolWindows();
  EXPECT_FALSE(pane->HasToolWindows());
  // The makers are kept outside the fixture and would outlive the test, so the two it used are
  // taken out again.
  SetFormatWindowMaker(nullptr);
  SetPasteSpecialMaker(nullptr);
}

CWin* gMadeFormatWindow = nullptr;
// Stands in for OpenFormatWindow and keeps the pointer it returns, since the pane's command does
// not hand the new window to the test.
CWin* RecordingFormatMaker(CTextPane* pane, int32_t kind) { return gMadeFormatWindow = OpenFormatWindow(pane, kind); }

TEST_F(ToolWindowTest, TheFormatTextWindowFollowsASelectionMadeInTheDocument) {
  RegisterTextToolWindows();
  // Has to follow RegisterTextToolWindows, which puts OpenFormatWindow in the same place and would
  // overwrite the recorder.
  SetFormatWindowMaker(&RecordingFormatMaker);
  CCountingPane* pane = NewPane(RECT{0, 0, 500, 400});
  Fill(pane, "one two three");
  pane->SetSelection(4, 7);
  (void)pane->DoCommand(31);  // "two" bold
  (void)pane->DoCommand(530);
  auto* window = static_cast<CFormatTextWindow*>(gMadeFormatWindow);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->BoxLong(kFmtBold, -1), 1);
  // Only offsets 4 to 6 are bold. A caret takes the style of the character before it: at 7 that is
  // the bold o at 6, at 8 the plain space at 7.
  struct Case {
    int32_t start, end;
    int32_t bold;
  } cases[] = {
      {0, 3, 0},   // "one"
      {4, 7, 1},   // "two"
      {6, 10, 0},  // "o t": only some of it is bold
      {7, 7, 1},   // a caret after "two": the character before it
      {8, 8, 0},
  };
  for (const Case& c : cases) {
    pane->SetSelection(c.start, c.end);  // made in the document, not in the window
    pane->UpdateMenus();
    EXPECT_EQ(window->BoxLong(kFmtBold, -1), c.bold) << c.start << "-" << c.end;
  }
  pane->CloseToolWindows();
  SetFormatWindowMaker(nullptr);
  // The window has been closed, so its pointer must not be left for a later test to use.
  gMadeFormatWindow = nullptr;
}

}  // namespace
