// Text leaving and entering a pane: copy and paste between panes in the native form, RTF
// and plain text through the clipboard; single spaces kept around pasted words; form feeds
// becoming page breaks; RTF pictures pasted as pictures; refused parcels; files inserted;
// drops between panes and moves within one; images shared and deleted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/graphics/clipboard.h"
#include "client/graphics/datatypes.h"
#include "client/text/parcel.h"
#include "client/text/rtf.h"
#include "client/text/tests/pane_fixture.h"
#include "platform/user/input.h"
#include "platform/win32/user_input.h"
#include "runtime/kldialog.h"
#include "testing/temp_folder.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

// A 2x2 24-bit bitmap file.
std::vector<uint8_t> TinyBmp() { return GreyBitmap(2, 2); }

std::string Hex(const std::vector<uint8_t>& bytes) { return HexOf(bytes); }

class ExchangeTest : public PaneTest {
 protected:
  void SetUp() override {
    PaneTest::SetUp();
    clipboard_ = std::make_unique<CClipboard>();
  }
  void TearDown() override {
    clipboard_.reset();
    PaneTest::TearDown();
  }
  // Puts text on the clipboard as another program would.
  void ClipboardText(const std::string& text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
    GlobalUnlock(block);
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
  }
  std::unique_ptr<CClipboard> clipboard_;
};

TEST_F(ExchangeTest, CopyAndPasteBetweenPanesKeepsStyles) {
  CCountingPane* a = NewPane(RECT{0, 0, 300, 200});
  CCountingPane* b = NewPane(RECT{0, 210, 300, 400});
  Type(a, "bold and plain");
  a->SetSelection(0, 4);
  (void)a->DoCommand(31);
  a->SetSelection(0, 14);
  (void)a->DoCommand(19);
  EXPECT_EQ(ClipboardHasType(dtKLStyledText), 1);
  EXPECT_EQ(ClipboardHasType(dtRTF), 1);
  EXPECT_EQ(ClipboardHasType(dtPCText), 1);
  (void)b->CanBeTarget();
  (void)b->DoCommand(20);
  EXPECT_EQ(TextOf(b), "bold and plain");
  EXPECT_EQ(static_cast<CTextStyle*>(b->Document().Styles().GetStyleAt(1, true))->face_ & 1, 1);
  EXPECT_EQ(static_cast<CTextStyle*>(b->Document().Styles().GetStyleAt(6, true))->face_ & 1, 0);
  // The same through RTF and through plain text.
  for (int32_t type : {dtRTF, dtText}) {
    b->ClearAllText();
    ASSERT_EQ(b->Paste(type), 1);
    EXPECT_EQ(TextOf(b), "bold and plain") << type;
    const uint16_t face = static_cast<CTextStyle*>(b->Document().Styles().GetStyleAt(1, true))->face_;
    EXPECT_EQ(face & 1, type == dtRTF ? 1 : 0) << type;
  }
  // An undo takes the paste back whole.
  (void)b->DoCommand(16);
  EXPECT_EQ(TextOf(b), "");
}

// A link copied alone is offered as a URL too (what other programs paste as a link), with
// its name and its internet shortcut; a link inside a sentence is only text.
TEST_F(ExchangeTest, ALinkCopiedAloneIsAlsoOfferedAsAURL) {
  CCountingPane* a = NewPane(RECT{0, 0, 300, 200});
  Type(a, "see https://example.com/plans/ today");
  ClipboardText("");
  a->SetSelection(4, 30);
  (void)a->DoCommand(19);
  std::unique_ptr<CClipData> url = GetClipboardDataOfType(dtURL);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(std::string(url->Data().begin(), url->Data().end()), "https://example.com/plans/");
  EXPECT_EQ(ClipboardHasType(dtPCText), 1) << "the text stays";
  a->SetSelection(0, 34);
  (void)a->DoCommand(19);
  EXPECT_EQ(ClipboardHasType(dtURL), 0);
  EXPECT_EQ(ClipboardHasType(dtPCText), 1);
}

TEST_F(ExchangeTest, PastedWordsKeepOneSpaceOnEachSide) {
  CCountingPane* pane = NewPane();
  const struct {
    const char* text;
    int32_t at;
    const char* paste;
    const char* result;
  } cases[] = {
      {"ab", 1, "word", "awordb"},                // joined on both sides: no space
      {"the end", 3, "word", "the word end"},    // joined at the start: a space before
      {"the end", 4, "word", "the word end"},    // joined at the end: a space after
      {"the end", 3, "word ", "the word end"},   // ends with a space before a space: one goes
      {"a  b", 2, "x", "a x b"},                  // between two spaces: one goes
  };
  for (const auto& c : cases) {
    pane->ClearAllText();
    Fill(pane, c.text);
    pane->SetSelection(c.at, c.at);
    ClipboardText(c.paste);
    (void)pane->DoCommand(20);
    EXPECT_EQ(TextOf(pane), c.result) << c.text << " + " << c.paste << " at " << c.at;
  }
}

TEST_F(ExchangeTest, FormFeedsInPastedTextBecomePageBreaks) {
  CCountingPane* pane = NewPane();
  // A form feed arriving as plain text is dropped by the import; one inside styled text
  // becomes a page break object.
  CDocParcel styled;
  (void)styled.AppendStyledText(reinterpret_cast<const uint8_t*>("one\ftwo"), 7, nullptr, nullptr);
  int32_t caret = 0;
  ASSERT_EQ(pane->PasteParcel(&styled, kUndoPaste, &caret, true, false), 1);
  EXPECT_EQ(TextOf(pane), "one\ftwo");
  EXPECT_EQ(pane->Document().Styles().GetStyleAt(3, true)->GetClassID(), kClassPageBreakStyle);
  CStyleRun* run = pane->Document().Styles().FindRun(3, true, nullptr);
  ASSERT_NE(run, nullptr);
  ASSERT_NE(run->object_, nullptr);
  EXPECT_EQ(run->object_->GetClassID(), kClassBodyPageBreak);
}

TEST_F(ExchangeTest, AnRtfPictureIsPastedLaidOutAndDrawnAsAPicture) {
  CCountingPane* pane = NewPane(RECT{0, 0, 400, 300});
  std::vector<uint8_t> bmp = TinyBmp();
  bmp.erase(bmp.begin(), bmp.begin() + 14);  // \dibitmap carries no file header
  const std::string rtf = "{\\rtf1 before {\\pict\\dibitmap\\picw2\\pich2 " + Hex(bmp) + "} after}";
  std::vector<uint8_t> bytes(rtf.begin(), rtf.end());
  CDocParcel parcel;
  parcel.SetSource(&bytes, dtRTF);
  int32_t caret = 0;
  ASSERT_EQ(pane->PasteParcel(&parcel, kUndoPaste, &caret, true, false), 1);
  // The picture's run has text (its display text) and the picture's style and object.
  CStyleRun* picture = nullptr;
  int32_t start = 0;
  for (CStyleRun* run = pane->Document().Styles().FirstRun(); run != nullptr; start += run->Length(), run = run->Next()) {
    if (run->object_ != nullptr && run->object_->GetClassID() == kClassBodyPicture) {
      picture = run;
      break;
    }
  }
  ASSERT_NE(picture, nullptr);
  EXPECT_GT(picture->Length(), 0);
  EXPECT_EQ(picture->style_->GetClassID(), kClassPictureStyle);
  const BodyRect r = picture->object_->GetRect();
  EXPECT_GE(r.left, 0);  // laid out: the object has its place
  EXPECT_EQ(r.right - r.left, 2);
  EXPECT_EQ(pane->Document().Images().size(), 1u);
  vell::testing::PumpPending();
  POINT at{r.left, r.top - pane->ScrollV()};
  ClientToScreen(pane->hwnd, &at);
  EXPECT_EQ(vell::testing::ScreenPixel(at.x, at.y), 0x404040u);  // the bitmap's pixels
  EXPECT_EQ(TextOf(pane).find("before"), 0u);
}

TEST_F(ExchangeTest, RefusedParcelsBeepAndLeaveTheTextAlone) {
  CCountingPane* pane = NewPane();
  Fill(pane, "kept");
  pane->SetSelection(4, 4);
  const int beeps = vell::platform::BeepCount();
  std::vector<uint8_t> shortNative(40, 0);
  CDocParcel tooShort;
  tooShort.SetSource(&shortNative, dtKLStyledText);
  int32_t caret = 0;
  EXPECT_EQ(pane->PasteParcel(&tooShort, kUndoPaste, &caret, true, false), 0);
  // A native parcel whose run claims more text than it has.
  CDocParcel good;
  (void)good.AppendStyledText(reinterpret_cast<const uint8_t*>("abc"), 3, nullptr, nullptr);
  std::vector<uint8_t> native;
  ASSERT_EQ(good.ExportNative(&native).code(), 0);
  const auto count = [&](size_t at) {
    int32_t n = 0;
    memcpy(&n, &native[at], 4);
    return size_t(n);
  };
  const size_t runs = 48 + count(2) * 34 + count(6) * 10 + count(10) * 16 + count(14) * 6 + count(22) * 60;
  native[runs] = 0x7F;  // the first run's length passes the text's
  CDocParcel forged;
  forged.SetSource(&native, dtKLStyledText);
  EXPECT_EQ(pane->PasteParcel(&forged, kUndoPaste, &caret, true, false), 0);
  EXPECT_EQ(TextOf(pane), "kept");
  EXPECT_EQ(vell::platform::BeepCount(), beeps + 2);
  EXPECT_EQ(KLGetPendingAlert()->code2, 6125);
}

TEST_F(ExchangeTest, APictureWithoutPicturePermissionArrivesAsText) {
  vell::testing::TempDataFolder data;
  const std::vector<uint8_t> bmp = TinyBmp();
  ASSERT_TRUE(data.WriteFile("pic.bmp", std::string(bmp.begin(), bmp.end())));
  CCountingPane* source = NewPane(RECT{0, 0, 300, 200});
  CCountingPane* pane = NewPane(RECT{0, 210, 300, 400});
  pane->picturesAllowed_ = 0;
  // A picture alone is refused outright.
  std::vector<uint8_t> bytes = bmp;
  CDocParcel picture;
  picture.SetSource(&bytes, dtMSWDIB);
  EXPECT_EQ(pane->CanAcceptParcel(&picture, 0), 0);
  // Within styled text it arrives as its display text in plain text styling.
  Type(source, "x");
  ASSERT_EQ(source->InsertFile("C:\\pic.bmp"), 1);
  CDocParcel copy;
  ASSERT_EQ(source->CopyRangeToParcel(0, source->GetTextLength(), &copy, false), 1);
  int32_t caret = 0;
  ASSERT_EQ(pane->PasteParcel(&copy, kUndoPaste, &caret, true, false), 1);
  EXPECT_EQ(TextOf(pane), "x[Image:pic.bmp]");
  EXPECT_EQ(pane->Document().Images().size(), 0u);
  for (CStyleRun* run = pane->Document().Styles().FirstRun(); run != nullptr; run = run->Next()) {
    EXPECT_EQ(run->style_->GetClassID(), kClassTextStyle);
    EXPECT_EQ(run->object_, nullptr);
  }
}

TEST_F(ExchangeTest, FilesInsertAsStyledTextPlainTextOrPictures) {
  vell::testing::TempDataFolder data;
  ASSERT_TRUE(data.WriteFile("doc.rtf", "{\\rtf1 {\\b Bold} words}"));
  ASSERT_TRUE(data.WriteFile("notes.txt", "line one\r\nline two"));
  const std::vector<uint8_t> bmp = TinyBmp();
  ASSERT_TRUE(data.WriteFile("pic.bmp", std::string(bmp.begin(), bmp.end())));
  CCountingPane* pane = NewPane();
  ASSERT_EQ(pane->InsertFile("C:\\doc.rtf"), 1);
  EXPECT_EQ(TextOf(pane), "Bold words");
  EXPECT_EQ(static_cast<CTextStyle*>(pane->Document().Styles().GetStyleAt(0, true))->face_ & 1, 1);
  pane->ClearAllText();
  ASSERT_EQ(pane->InsertFile("C:\\notes.txt"), 1);
  EXPECT_EQ(TextOf(pane), "line one\rline two");
  pane->ClearAllText();
  ASSERT_EQ(pane->InsertFile("C:\\pic.bmp"), 1);
  ASSERT_EQ(pane->Document().Images().size(), 1u);
  EXPECT_EQ(pane->Document().Styles().FirstRun()->object_->GetClassID(), kClassBodyPicture);
  EXPECT_EQ(pane->InsertFile("C:\\missing.txt"), 0);
  // A file parcel carries a checked path, not an address.
  std::vector<uint8_t> path{'C', ':', '\\', 'n', 'o', 't', 'e', 's', '.', 't', 'x', 't'};
  CDocParcel file;
  file.SetSource(&path, dtCFile);
  pane->ClearAllText();
  int32_t caret = 0;
  ASSERT_EQ(pane->PasteParcel(&file, kUndoPaste, &caret, true, false), 1);
  EXPECT_EQ(TextOf(pane), "line one\rline two");
  std::vector<uint8_t> bad{0x20, 0x00, 0x40, 0x00};
  CDocParcel forged;
  forged.SetSource(&bad, dtCFile);
  EXPECT_EQ(pane->InsertParcel(0, &forged, true, false), 0);
}

TEST_F(ExchangeTest, DeletingAnImageRemovesEveryPictureShowingIt) {
  vell::testing::TempDataFolder data;
  const std::vector<uint8_t> bmp = TinyBmp();
  ASSERT_TRUE(data.WriteFile("pic.bmp", std::string(bmp.begin(), bmp.end())));
  CCountingPane* pane = NewPane();
  Type(pane, "a");
  ASSERT_EQ(pane->InsertFile("C:\\pic.bmp"), 1);
  Type(pane, "b");
  ASSERT_EQ(pane->InsertFile("C:\\pic.bmp"), 1);  // the same bytes: the same image
  Type(pane, "c");
  ASSERT_EQ(pane->Document().Images().size(), 1u);
  CDocImage* image = pane->Document().Images().front();
  EXPECT_EQ(pane->DeleteImage(image), 1);
  EXPECT_EQ(TextOf(pane), "abc");
  EXPECT_TRUE(pane->Document().Images().empty());
}

// Drags the selection of `from` from one pane point to another (pane points of `to`): the
// whole gesture is queued, then run.
void Drag(CTextPane* from, POINT start, CTextPane* to, POINT end) {
  const POINT down = vell::testing::ClientPoint(from->hwnd, start.x, start.y);
  const POINT drop = vell::testing::ClientPoint(to->hwnd, end.x, end.y);
  ASSERT_TRUE(vell::user::InjectMouseButton(down, 0, true));
  ASSERT_TRUE(vell::user::InjectMouseMove(drop));
  ASSERT_TRUE(vell::user::InjectMouseButton(drop, 0, false));
  vell::testing::PumpPending();
}

TEST_F(ExchangeTest, DroppingInsideTheDraggedRangeLeavesTheTextAndSelectsIt) {
  CCountingPane* pane = NewPane();
  Fill(pane, "abcdef ghi");
  pane->SetSelection(1, 4);  // "bcd"
  const POINT from = pane->PointAtOffset(2), to = pane->PointAtOffset(3);
  Drag(pane, POINT{from.x + 1, from.y + 2}, pane, POINT{to.x - 1, to.y + 12});
  EXPECT_EQ(TextOf(pane), "abcdef ghi");
  int32_t s = 0, e = 0;
  pane->GetSelection(&s, &e);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(e, 4);
}

TEST_F(ExchangeTest, AWordMovedLaterInThePaneTakesOneSpaceWithIt) {
  CCountingPane* pane = NewPane();
  Fill(pane, "one two three four");
  pane->SetSelection(4, 7);  // "two"
  const POINT from = pane->PointAtOffset(5), to = pane->PointAtOffset(18);
  Drag(pane, POINT{from.x, from.y + 2}, pane, POINT{to.x + 3, to.y + 12});
  EXPECT_EQ(TextOf(pane), "one three four two");
  (void)pane->DoCommand(16);  // the move undoes in one step
  EXPECT_EQ(TextOf(pane), "one two three four");
}

TEST_F(ExchangeTest, TextDroppedIntoAnotherPaneIsCopiedOrMoved) {
  CCountingPane* a = NewPane(RECT{0, 0, 300, 200});
  CCountingPane* b = NewPane(RECT{0, 210, 300, 400});
  Fill(a, "carry this");
  Fill(b, "into here");
  a->SetSelection(0, 5);
  const POINT from = a->PointAtOffset(2), to = b->PointAtOffset(4);
  Drag(a, POINT{from.x, from.y + 2}, b, POINT{to.x + 1, to.y + 4});
  EXPECT_EQ(TextOf(b), "into carry here");
  EXPECT_EQ(TextOf(a), "this");  // moved: no key asks for a copy
  // A read-only pane takes no drop.
  b->editable_ = 0;
  a->SetSelection(0, 4);
  const POINT again = a->PointAtOffset(1);
  Drag(a, POINT{again.x, again.y + 2}, b, POINT{to.x + 1, to.y + 4});
  EXPECT_EQ(TextOf(b), "into carry here");
  EXPECT_EQ(TextOf(a), "this");
}

// A pane of a document a server holds.
class CServerPane : public CCountingPane {
 public:
  using CCountingPane::CCountingPane;
  int32_t ServerLookupA() override { return 7; }
  int32_t ServerLookupB() override { return 9; }
  uint32_t ServerIdentity() override { return 0x1234; }
};

TEST_F(ExchangeTest, ACopyNamesTheServerItsPicturesComeFrom) {
  auto* pane = new CServerPane(nullptr);
  pane->editable_ = 1;
  ASSERT_EQ(pane->Create(2, window_, RECT{0, 0, 300, 200}, 0), 0);
  Fill(pane, "abc");
  CDocParcel parcel;
  ASSERT_EQ(pane->CopyRangeToParcel(0, 3, &parcel, false), 1);
  std::string name = "x";
  uint16_t a = 0, b = 0;
  uint32_t server = 0;
  ASSERT_EQ(parcel.GetParcelDescriptor(&name, &a, &b, &server), 1);
  EXPECT_EQ(name, "");
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 9);
  EXPECT_EQ(server, 0x1234u);
  // A pane of no server names none: lookups of -1 and identity 0.
  CCountingPane* plain = NewPane(RECT{0, 200, 300, 300});
  Fill(plain, "def");
  CDocParcel other;
  ASSERT_EQ(plain->CopyRangeToParcel(0, 3, &other, false), 1);
  ASSERT_EQ(other.GetParcelDescriptor(nullptr, &a, &b, &server), 1);
  EXPECT_EQ(a, 0xFFFF);
  EXPECT_EQ(server, 0u);
}

}  // namespace
