// The styled document model: runs following edits, interning with reference counts, and
// formatting of ranges.
#include "client/text/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/debug_capture.h"

namespace {

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Callers hand the new style to AppendRun or keep it only until then, and the tests never delete
// it. Face 1 is the value Shape reports for these runs.
CTextStyle* Bold() {
  auto* s = new CTextStyle;
  s->face_ = 1;
  return s;
}

// Runs as (length, face) pairs, to compare against a table.
std::vector<std::pair<int32_t, int32_t>> Shape(const StyledDoc& doc) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (CStyleRun* r = doc.Styles().FirstRun(); r != nullptr; r = r->Next()) {
    // The class is checked before the cast because static_cast checks nothing. Another kind of
    // style gives -1, which cannot be mistaken for the plain face 0.
    const int32_t face = r->style_->GetClassID() == kClassTextStyle ? static_cast<CTextStyle*>(r->style_)->face_ : -1;
    out.emplace_back(r->Length(), face);
  }
  return out;
}
typedef std::vector<std::pair<int32_t, int32_t>> Runs;

TEST(StyleArray, EditsMoveRunBoundaries) {
  StyledDoc doc;
  ASSERT_EQ(doc.AppendRun(U("aaaa"), 4, nullptr, nullptr), 1);
  ASSERT_EQ(doc.AppendRun(U("bbbb"), 4, Bold(), nullptr), 1);
  ASSERT_EQ(doc.AppendRun(U("cccc"), 4, nullptr, nullptr), 1);
  EXPECT_EQ(Shape(doc), (Runs{{4, 0}, {4, 1}, {4, 0}}));
  // Three runs share two styles: the first and third were both appended without a style and use
  // the same default one.
  EXPECT_EQ(doc.Styles().Counts().styles, 2) << "equal styles are interned";
  EXPECT_EQ(doc.Styles().Counts().runs, 3);

  // Text inserted at a boundary joins the run before it.
  ASSERT_EQ(doc.InsertText(4, U("x"), 1), 1);
  // Offset 4 is both the end of the first run and the start of the bold one. The inserted byte
  // counts for the first, so 4 becomes 5.
  EXPECT_EQ(Shape(doc), (Runs{{5, 0}, {4, 1}, {4, 0}}));
  // Deleting up to a boundary leaves the following run alone.
  ASSERT_EQ(doc.DeleteText(3, 2), 1);
  // Bytes 3 and 4 go, the last "a" and the "x", so the first run shrinks from 5 to 3.
  EXPECT_EQ(Shape(doc), (Runs{{3, 0}, {4, 1}, {4, 0}}));
  // Deleting the whole bold run merges the runs around the hole and frees its style.
  ASSERT_EQ(doc.DeleteText(3, 4), 1);
  // The bold run covers 3 to 7. With it gone, the plain runs of 3 and 4 bytes meet and become one
  // run of 7.
  EXPECT_EQ(Shape(doc), (Runs{{7, 0}}));
  EXPECT_EQ(doc.Styles().Counts().styles, 1);
  // Merging has to give back the reference of the run that disappears, or the shared style would
  // stay at 2 and never be freed.
  EXPECT_EQ(static_cast<CEditProp*>(doc.Styles().FirstRun()->style_)->Refs(), 1);
  // Seven bytes are left. Deleting 2 to 8 and inserting at 8 both reach past the end, so both are
  // refused with 0.
  EXPECT_EQ(doc.DeleteText(2, 6), 0);
  EXPECT_EQ(doc.InsertText(8, U("x"), 1), 0);
  ASSERT_EQ(doc.DeleteText(0, 7), 1);
  EXPECT_EQ(doc.Styles().Counts().runs, 0);
  EXPECT_EQ(doc.Styles().Counts().styles, 0);
  // Typing into the empty document gives one default text run.
  ASSERT_EQ(doc.InsertText(0, U("hi"), 2), 1);
  EXPECT_EQ(Shape(doc), (Runs{{2, 0}}));
}

TEST(StyleArray, FindRun) {
  StyledDoc doc;
  (void)doc.AppendRun(U("ab"), 2, nullptr, nullptr);
  (void)doc.AppendRun(U("cd"), 2, Bold(), nullptr);
  CStyleRun* first = doc.Styles().FirstRun();
  // The runs cover 0 to 2 and 2 to 4. At a shared boundary such as 2, `following` picks the later
  // run. At the end of the text, 4, there is no later run, so the result is null. Where no run is
  // found, start comes back as the offset asked for.
  const struct {
    int32_t offset;
    bool following;
    CStyleRun* run;
    int32_t start;
  } cases[] = {{0, false, first, 0},         {0, true, first, 0},          {2, false, first, 0},
               {2, true, first->Next(), 2},  {4, false, first->Next(), 2}, {4, true, nullptr, 4},
               {-1, false, nullptr, -1},     {5, false, nullptr, 5}};
  for (const auto& c : cases) {
    // No row expects -99, so a call that left start unset would fail the check.
    int32_t start = -99;
    EXPECT_EQ(doc.Styles().FindRun(c.offset, c.following, &start), c.run) << c.offset << c.following;
    EXPECT_EQ(start, c.start) << c.offset << c.following;
  }
}

TEST(StyleArray, ToggleAndSizeSteps) {
  StyledDoc doc;
  (void)doc.AppendRun(U("bold"), 4, Bold(), nullptr);
  (void)doc.AppendRun(U("plain"), 5, nullptr, nullptr);
  CTextStyle source;
  source.face_ = 1;
  StyleChange toggle{{0, kChangeFaceToggle, 0, 0}};
  // The range covers both runs. The first is bold, so the toggle clears the face throughout and
  // the runs of 4 and 5 merge into 9.
  doc.Styles().ApplyToRange(0, 9, &source, toggle, nullptr, false);
  EXPECT_EQ(Shape(doc), (Runs{{9, 0}})) << "the first run decides a toggle";
  EXPECT_EQ(doc.Styles().Counts().styles, 1);

  // Formatting the middle splits the run; out-of-range calls change nothing.
  doc.Styles().ApplyToRange(2, 5, &source, toggle, nullptr, false);
  // Now the run under offset 2 is plain, so the same toggle turns bold on for bytes 2 to 5 only.
  EXPECT_EQ(Shape(doc), (Runs{{2, 0}, {3, 1}, {4, 0}}));
  // The three ranges are a negative start, a start after the end, and an end beyond the 9 bytes of
  // text.
  for (auto range : {std::pair{-1, 2}, std::pair{5, 4}, std::pair{0, 10}}) {
    doc.Styles().ApplyToRange(range.first, range.second, &source, toggle, nullptr, false);
    EXPECT_EQ(Shape(doc), (Runs{{2, 0}, {3, 1}, {4, 0}}));
  }

  source.size_ = 1;
  StyleChange step{{0, kChangeSizeStep, 0, 0}};
  // The limits 2 and 250 are 248 steps apart, so 300 steps are enough to cross the whole range and
  // run into the stop.
  for (int i = 0; i < 300; ++i) doc.Styles().ApplyToRange(0, 9, &source, step, nullptr, false);
  EXPECT_EQ(static_cast<CTextStyle*>(doc.Styles().FirstRun()->style_)->size_, 250);
  source.size_ = -1;
  for (int i = 0; i < 300; ++i) doc.Styles().ApplyToRange(0, 9, &source, step, nullptr, false);
  EXPECT_EQ(static_cast<CTextStyle*>(doc.Styles().FirstRun()->style_)->size_, 2);
  // The source still has face 1, yet plain and bold runs remain distinct: a size step takes only
  // the size from it.
  EXPECT_EQ(doc.Styles().Counts().styles, 2) << "styles no run uses are gone";
}

TEST(StyleArray, ForeignStyleIsRefused) {
  StyledDoc doc;
  (void)doc.AppendRun(U("ab"), 2, nullptr, nullptr);
  vell::testing::DebugOutputCapture debug;
  CTextStyle foreign, source;
  CStyle* style = &foreign;
  // The style was never interned in this document. The call returns 0 and clears the caller's
  // pointer, which is why it is passed by address.
  EXPECT_EQ(doc.Styles().StyleArrayOperate(&style, &source, StyleChange{{0x10, 0, 0, 0}}, true), 0);
  EXPECT_EQ(style, nullptr);
  EXPECT_NE(debug.Text().find("Bad parameter on call to StyleArrayOperate\n"), std::string::npos);
}

TEST(StyleArray, ObjectsAndSharedParts) {
  StyledDoc doc;
  auto* rev = new CRevDef(RevisionDescriptor{5, "ann", "", ""});
  CTextStyle* styled = Bold();
  styled->SetRevision(&rev);
  auto* link = new CBodyLink;
  link->SetLinkText("x", 1);
  auto* marker = new CMarkerStyle;
  (void)doc.AppendRun(U("text"), 4, styled, nullptr);
  (void)doc.AppendRun(U("link"), 4, marker, link);
  auto* again = new CRevDef(RevisionDescriptor{5, "ann", "", ""});
  CTextStyle* other = new CTextStyle;
  other->SetRevision(&again);
  (void)doc.AppendRun(U("more"), 4, other, nullptr);
  // The two revision definitions were allocated separately but have equal contents, so they are
  // stored once, with one reference from each of the two text styles.
  EXPECT_EQ(doc.Styles().Counts().revisions, 1);
  EXPECT_EQ(static_cast<CEditProp*>(doc.Styles().Revisions().First())->Refs(), 2);
  EXPECT_EQ(doc.Styles().Counts().objects, 1);
  EXPECT_EQ(link->Refs(), 1);

  // The object goes to the first run whose style is of its kind.
  auto* quote = new CBodyQuote;
  CBodyObject* object = quote;
  CTextStyle source;
  // The first run has a text style, so the quote passes it by and lands on the marker run at 4 to
  // 8.
  doc.Styles().ApplyToRange(0, 12, &source, StyleChange{{kChangeObject, 0, 0, 0}}, &object, false);
  // A null pointer tells the caller that the object was taken over and is no longer its to delete.
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(doc.Styles().FirstRun()->Next()->object_, quote);
  EXPECT_EQ(doc.Styles().Counts().objects, 1) << "the link it replaced is gone";

  // This removes the first two runs and the quote with them. The revision survives because the
  // style of the last run still refers to it.
  ASSERT_EQ(doc.DeleteText(0, 8), 1);
  EXPECT_EQ(doc.Styles().Counts().objects, 0);
  EXPECT_EQ(doc.Styles().Counts().revisions, 1);
  EXPECT_EQ(doc.Styles().Counts().styles, 1);
}

TEST(StyleArray, UniqueImageFileNames) {
  StyledDoc doc;
  char name[64];
  // Each round adds an image under the name just returned, so the next round finds it taken and
  // has to count further.
  for (const char* expected : {"photo.gif", "photo1.gif", "photo2.gif"}) {
    ASSERT_EQ(doc.UniqueImageFileName("photo.gif", name, sizeof name), 0);
    EXPECT_STREQ(name, expected);
    auto* image = new CDocImage;
    (void)image->SetImageFileName(name, int32_t(strlen(name)));
    doc.AddImage(image);
  }
  // The capacity given is 12 instead of 64 and the call answers -1. As photo3.gif with its
  // terminator takes 11 bytes, a caller must leave more room than the finished name needs.
  EXPECT_EQ(doc.UniqueImageFileName("photo.gif", name, 12), -1);
}

}  // namespace
