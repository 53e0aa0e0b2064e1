// Line layout: word wrap and its break rules, paragraph marks, alignment, pictures beside
// and between lines, incremental reflow checked against a full layout, and drawing.
#include "client/text/layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/text/piece.h"
#include "client/text/tests/sample_doc.h"
#include "platform/win32/user.h"

namespace {

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Keeps the rectangles in the order the layout reports them. They pile up until a test clears
// them, so clear before the action under test.
struct Recorder : LayoutPane {
  std::vector<TextRect> rects;
  void InvalRect(const TextRect& r) override { rects.push_back(r); }
};

// Turning records into strings lets a failed comparison print readable values. The order is top,
// left, bottom, right.
std::vector<std::string> Describe(const std::vector<TextRect>& rects) {
  std::vector<std::string> out;
  for (const TextRect& r : rects) {
    out.push_back(std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
                  std::to_string(r.right));
  }
  return out;
}

// Puts position, height, shift, paragraph index and flags into one string, so comparing two
// layouts catches a difference in any of them.
std::string Describe(const LineRecord& l) {
  return std::to_string(l.Of) + "@" + std::to_string(l.top) + "," + std::to_string(l.left) + "," +
         std::to_string(l.bottom) + "," + std::to_string(l.right) + " as" + std::to_string(l.As) + " sh" +
         std::to_string(l.Sh) + " i" + std::to_string(l.Idx) + " f" + std::to_string(l.Fg);
}

std::vector<std::string> Describe(const std::vector<LineRecord>& lines) {
  std::vector<std::string> out;
  for (const LineRecord& l : lines) out.push_back(Describe(l));
  return out;
}

std::vector<int32_t> Starts(const StyledDoc& doc) {
  std::vector<int32_t> out;
  for (const LineRecord& l : doc.Lines()) out.push_back(l.Of);
  return out;
}

CTextStyle* Bold() {
  auto* s = new CTextStyle;
  s->face_ = 1;
  return s;
}

// Gives each test a memory DC that has the port focus, which Width needs for measuring. Setup
// applies the settings before reading them and focuses the DC last; teardown runs the other way.
class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PortApplySettings(PortSettings{}, 96, 96);
    PortReadSettings();
    dc_ = CreateCompatibleDC(nullptr);
    PortFocus(dc_);
  }
  // A test may leave more than one focus behind, so the stack is emptied before the DC it refers
  // to is deleted and before the port and its font table are shut down.
  void TearDown() override {
    while (PortFocusDepth() > 0) PortUnfocus(true);
    DeleteDC(dc_);
    PortShutdown();
    PortDisposeFontTable();
  }
  // The width of text in a style like the default one.
  static int32_t Width(const char* text, uint16_t face = 0) {
    // Measures with the real font instead of fixed numbers, so expectations hold whatever font is
    // installed. PreparePort must come first, since it sets up the port that PortTextWidth
    // measures with.
    CTextStyle style;
    style.face_ = face;
    style.PreparePort(100);
    return PortTextWidth(text, int32_t(strlen(text)));
  }
  // A text area whose lines have `free` pixels for text (default margins 10 and 10, and
  // 2 pixels kept from each side).
  static TextRect AreaFor(int32_t free, int32_t bottom = 100000) { return {0, 0, bottom, free + 24}; }
  // The frame has to be set before the reflow, which takes its width from it. Calling this again
  // lays the same document out at another width.
  static void Lay(TextLayout* layout, int32_t free) {
    const TextRect area = AreaFor(free);
    layout->SetFrame(area, area);
    layout->ReflowAll();
  }

  HDC dc_ = nullptr;
};

TEST_F(LayoutTest, WordWrapBreakRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, bool>> runs;  // text, bold
    int32_t free;
    std::vector<int32_t> starts;
  };
  // In the first case the overflow comes at the "l" of "world", so the line goes back to the space
  // at 5 and the next starts at 6. In the second, four letters fit but three are taken; the last
  // line starts at 6 and keeps its four because the text ends there. In the split word case one
  // pixel is missing, and the break falls in the earlier run, after the space at 3.
  const std::vector<Case> cases = {
      {"breaks after the last space before the overflow", {{"hello world", false}}, Width("hello wor"), {0, 6}},
      {"a word longer than the line is cut one character early",
       {{"aaaaaaaaaa", false}},
       Width("aaaa") + 1,
       {0, 3, 6}},
      {"a word split over runs moves whole to the next line",
       {{"aaa bbb", false}, {"ccccc", true}},
       Width("aaa bbb") + Width("ccccc", 1) - 1,
       {0, 4}},
      {"a tab that does not fit ends the line before it; starting a line it is kept",
       {{"ab\tcd", false}},
       Width("ab") + 2,
       {0, 2, 3}},
      {"text ending with a line end has an empty last line", {{"ab\rcd\r", false}}, 500, {0, 3, 6}},
      {"an empty text has one line", {}, 500, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StyledDoc doc;
    for (const auto& [text, bold] : c.runs) {
      (void)doc.AppendRun(U(text), int32_t(strlen(text)), bold ? Bold() : new CTextStyle, nullptr);
    }
    // The pane may be null; the lines are then computed with nobody told to redraw.
    TextLayout layout(&doc, nullptr);
    Lay(&layout, c.free);
    EXPECT_EQ(Starts(doc), c.starts);
    // This holds for the empty last line and for the empty text too: a line without characters
    // still has a height.
    for (const LineRecord& l : doc.Lines()) EXPECT_GT(l.bottom, l.top);
  }
}

TEST_F(LayoutTest, MeasuringTabsAndLongWords) {
  CTextStyle style;
  const uint8_t* tab = U("\t");
  // length and room work both ways: they go in as the bytes offered and the pixels available, and
  // come out as the bytes placed and the pixels used. The tab therefore reports 36 although only 5
  // were available.
  MeasureRecord r;
  r.text = tab;
  r.length = 1;
  r.hStart = 10;
  r.lineLeft = 0;
  r.room = 5;
  r.wrap = false;
  EXPECT_EQ(style.MeasurePiece(&r), kPieceFits);  // no wrapping: tabs are kept up to 32000 pixels
  EXPECT_EQ(r.length, 1);
  EXPECT_EQ(r.room, 36);

  const char* word = "unbreakable";
  MeasureRecord w;
  w.text = U(word);
  w.length = int32_t(strlen(word));
  w.room = Width("unbr");
  EXPECT_EQ(style.MeasurePiece(&w), kPieceNoFit);  // nothing placed unless forced
  EXPECT_EQ(w.length, 0);
  // The call before left 0 in length, so the record has to be filled again before it is reused.
  w.length = int32_t(strlen(word));
  w.room = Width("unbr") + 1;
  w.force = true;
  EXPECT_EQ(style.MeasurePiece(&w), kPieceForced);
  // Four letters would fit in this room, but a forced cut stops one earlier, at "unb". This is the
  // same rule that cuts the long word in the wrap cases.
  EXPECT_EQ(w.length, 3);
  EXPECT_EQ(w.room, Width("unb"));
}

TEST_F(LayoutTest, ParagraphMarksAndAlignment) {
  StyledDoc doc;
  auto* right = new CTextStyle;
  right->justification_ = kJustRight;
  auto* centre = new CTextStyle;
  centre->justification_ = kJustCentre;
  (void)doc.AppendRun(U("one two three\r"), 14, right, nullptr);
  (void)doc.AppendRun(U("ab\r"), 3, centre, nullptr);
  TextLayout layout(&doc, nullptr);
  const int32_t free = Width("one two t");
  Lay(&layout, free);
  const std::vector<LineRecord>& lines = doc.Lines();
  // The right-aligned text is 14 bytes and breaks after "one two ", at 8. The centred one starts
  // at 14, and its line end at 16 leaves an empty line at 17.
  ASSERT_EQ(Starts(doc), (std::vector<int32_t>{0, 8, 14, 17}));
  // Flags and paragraph indexes: the wrapped paragraph's second line ends it.
  const std::vector<std::pair<int32_t, uint16_t>> marks = {
      {0, 0}, {1, kLineCR | kLineEndsParagraph}, {0, kLineCR | kLineEndsParagraph}, {0, 0}};
  // Idx counts lines within a paragraph and starts again at 0 after each line end, so the wrapped
  // second line has 1 and "ab" has 0.
  for (size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(lines[i].Idx, marks[i].first) << i;
    EXPECT_EQ(lines[i].Fg, marks[i].second) << i;
  }
  EXPECT_EQ(lines[1].top, lines[0].bottom);
  // Flush right moves the content by the free width, centred by half of it.
  EXPECT_EQ(lines[0].Sh, 10 + free - Width("one two "));
  EXPECT_EQ(lines[1].Sh, 10 + free - Width("three"));
  EXPECT_EQ(lines[2].Sh, 10 + (free - Width("ab")) / 2);
  EXPECT_EQ(layout.WidestLine(), free + 22);
}

TEST_F(LayoutTest, PicturesFloatBesideTextOrStandCentred) {
  const auto picture = [](int32_t w, int32_t h) {
    auto* p = new CBodyPicture;
    p->width_ = w;
    p->height_ = h;
    return p;
  };
  const auto pictureStyle = [](uint32_t alignment) {
    auto* s = new CPictureStyle;
    s->alignment_ = alignment;
    return s;
  };
  // 200 bytes of short words, enough to fill the lines beside a picture 40 pixels high and go on
  // below it.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "word ";
  const char* words = many.c_str();
  {
    SCOPED_TRACE("left float");
    StyledDoc doc;
    // The pointer is kept after the document receives the picture, because the layout writes the
    // picture's final position into the object itself.
    CBodyPicture* left = picture(60, 40);
    (void)doc.AppendRun(U(" "), 1, pictureStyle(kAlignLeft), left);
    (void)doc.AppendRun(U(words), int32_t(strlen(words)), new CTextStyle, nullptr);
    TextLayout layout(&doc, nullptr);
    Lay(&layout, 300);
    const std::vector<LineRecord>& lines = doc.Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].Fg & kLinePicture, kLinePicture);
    const BodyRect& r = left->GetRect();
    // 2 pixels of edge, 10 of margin and 5 of clearance put the left side at 17. The right side is
    // then 77, and text beside it may start no further left than 82.
    EXPECT_EQ(r.left, 2 + 10 + 5);
    EXPECT_EQ(r.right - r.left, 60);
    EXPECT_EQ(r.top, lines[0].top + 5);
    EXPECT_EQ(lines[1].top, lines[0].top);  // text starts beside the picture
    for (size_t i = 1; i < lines.size(); ++i) {
      // A line is beside the picture while its top lies above the picture's bottom plus the
      // clearance of 5. From there on lines return to the left edge at 2.
      if (lines[i].top < r.bottom + 5) {
        EXPECT_GE(lines[i].left, r.right + 5) << i;
      } else {
        EXPECT_EQ(lines[i].left, 2) << i;
      }
    }
    // Makes sure the text really went past the picture; otherwise the loop might only have met
    // lines beside it.
    EXPECT_EQ(lines.back().left, 2);
  }
  {
    SCOPED_TRACE("too little room beside a float");
    StyledDoc doc;
    CBodyPicture* wide = picture(290, 40);
    (void)doc.AppendRun(U(" "), 1, pictureStyle(kAlignRight), wide);
    (void)doc.AppendRun(U("text"), 4, new CTextStyle, nullptr);
    TextLayout layout(&doc, nullptr);
    Lay(&layout, 300);
    ASSERT_EQ(doc.Lines().size(), 2u);
    // 290 pixels and 5 of clearance on each side use up all 300, so the text has to start below
    // the picture.
    EXPECT_GE(doc.Lines()[1].top, wide->GetRect().bottom + 5);
    // The mirror image of the left float: 324 less edge, margin and clearance is 307.
    EXPECT_EQ(wide->GetRect().right, 324 - 2 - 10 - 5);
  }
  {
    SCOPED_TRACE("centred");
    StyledDoc doc;
    (void)doc.AppendRun(U("above"), 5, new CTextStyle, nullptr);
    CBodyPicture* centred = picture(100, 30);
    (void)doc.AppendRun(U(" "), 1, pictureStyle(kAlignCentre), centred);
    (void)doc.AppendRun(U("below"), 5, new CTextStyle, nullptr);
    TextLayout layout(&doc, nullptr);
    Lay(&layout, 300);
    const std::vector<LineRecord>& lines = doc.Lines();
    ASSERT_EQ(Starts(doc), (std::vector<int32_t>{0, 5, 6}));
    const BodyRect& r = centred->GetRect();
    // The margins lie at 12 and 312. A picture 100 wide stands from 112 to 212, leaving 100 pixels
    // on either side.
    EXPECT_EQ(r.left - 12, 312 - r.right);  // equal room on both sides of the margins
    EXPECT_EQ(r.top, lines[1].top + 5);
    // The line is as high as the picture plus 5 pixels above and below: 30 + 10.
    EXPECT_EQ(lines[1].bottom, lines[1].top + 40);
    EXPECT_EQ(lines[1].Fg & kLinePicture, kLinePicture);
    EXPECT_EQ(lines[2].top, lines[1].bottom);  // text goes on below, not beside it
    EXPECT_EQ(lines[2].left, 2);
  }
}

TEST_F(LayoutTest, EveryKindOfRunLaysOutAndDrawsAtAnyWidth) {
  StyledDoc doc;
  BuildSampleDoc(&doc);
  TextLayout layout(&doc, nullptr);
  // The same document is laid out again at each width. At 1 pixel not even one character fits,
  // which tests that the layout still moves forward and comes to an end.
  for (int32_t free : {1, 8, 40, 120, 2000}) {
    SCOPED_TRACE(free);
    Lay(&layout, free);
    const std::vector<LineRecord>& lines = doc.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().Of, 0);
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_GT(lines[i].Of, lines[i - 1].Of) << i;  // every line takes at least one byte
      // Equal tops are allowed, since a picture's line and the text beside it start at the same
      // height.
      EXPECT_GE(lines[i].top, lines[i - 1].top) << i;
    }
    // The last line may start exactly at the text length: that is the empty line after a final
    // line end.
    EXPECT_LE(lines.back().Of, doc.TextLength());
    // The rule and the page break stand on lines of their own.
    int rules = 0, breaks = 0;
    for (const LineRecord& l : lines) rules += (l.Fg & kLineRule) ? 1 : 0, breaks += (l.Fg & kLineFF) ? 1 : 0;
    EXPECT_EQ(rules, 1);
    EXPECT_EQ(breaks, 1);
    layout.Draw({0, 0, 100000, 100000}, 0, doc.TextLength());
  }
}

// A document of 5,000 one-line paragraphs, every tenth bold.
void BuildLines(StyledDoc* doc) {
  for (int i = 0; i < 5000; ++i) {
    const std::string line = "Line " + std::to_string(i) + " of a long document\r";
    (void)doc->AppendRun(U(line.c_str()), int32_t(line.size()), i % 10 == 0 ? Bold() : new CTextStyle, nullptr);
  }
}

TEST_F(LayoutTest, IncrementalReflowMatchesFullLayout) {
  struct Edit {
    const char* name;
    // -1 stands for the end of the text; column is then not used.
    int32_t line;    // the line the edit starts in
    int32_t column;  // offset in it
    const char* insert;
    // When insert is null nothing is removed, and this is the length of the range to format.
    int32_t remove;
  };
  const std::vector<Edit> edits = {
      {"one character", 2500, 6, "x", 0},
      {"a line end splits a paragraph", 1200, 4, "\r", 0},
      {"a long word wraps its paragraph",
       300,
       3,
       " lengthy words are typed here until the paragraph wraps onto lines below it",
       0},
      {"a deletion across paragraph ends", 4000, 8, "", 70},
      {"typing at the very end", -1, 0, "tail", 0},
      {"bold applied across two paragraphs", 700, 2, nullptr, 40},
  };
  StyledDoc doc;
  BuildLines(&doc);
  Recorder pane;
  TextLayout layout(&doc, &pane);
  const TextRect area = AreaFor(400, 800);
  layout.SetFrame(area, area);
  layout.ReflowAll();
  // 5,000 paragraphs and the empty line after the last line end. The count also proves that no
  // paragraph wraps at this width.
  ASSERT_EQ(doc.Lines().size(), 5001u);
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    const int32_t offset = e.line < 0 ? doc.TextLength() : doc.Lines()[size_t(e.line)].Of + e.column;
    // A copy, not a reference, because the reflow rewrites the document's lines while the old
    // rectangle is still needed for the checks below.
    const LineRecord before = e.line < 0 ? doc.Lines().back() : doc.Lines()[size_t(e.line)];
    if (e.insert == nullptr) {
      CTextStyle bold;
      bold.face_ = 1;
      CBodyObject* none = nullptr;
      pane.rects.clear();
      // No Reflow follows this branch: with true as its last argument the call itself brings lines
      // and redraw up to date. That is why the rectangles are cleared before it.
      doc.Styles().ApplyToRange(offset, offset + e.remove, &bold, StyleChange{{0, kChangeFace, 0, 0}}, &none, true);
    } else if (e.remove > 0) {
      ASSERT_EQ(doc.DeleteText(offset, e.remove), 1);
      // The document edit comes first, then the layout is told where it happened and by how many
      // bytes the text grew, negative for a deletion. Reflow relies on both.
      layout.TextChanged(offset, -e.remove);
    } else {
      ASSERT_EQ(doc.InsertText(offset, U(e.insert), int32_t(strlen(e.insert))), 1);
      layout.TextChanged(offset, int32_t(strlen(e.insert)));
    }
    if (e.insert != nullptr) {
      pane.rects.clear();
      layout.Reflow();
    }
    // Both layouts write into the same lines of the document, so the incremental result must be
    // saved before the full layout below replaces it.
    const std::vector<std::string> incremental = Describe(doc.Lines());
    const std::vector<TextRect> invalidated = pane.rects;
    const int32_t laidOut = layout.LinesLaidOut();
    TextLayout full(&doc, nullptr);
    full.SetFrame(area, area);
    full.ReflowAll();
    EXPECT_EQ(incremental, Describe(doc.Lines()));
    if (e.line == 2500) {
      // Only the edited paragraph is laid out again and only its line is redrawn.
      EXPECT_EQ(laidOut, 1);
      EXPECT_EQ(Describe(invalidated),
                Describe(std::vector<TextRect>{{before.top, before.left, before.bottom, before.right}}));
    } else {
      // A handful of lines out of some 5,000: the reflow has to stop once the lines after the edit
      // agree with the old ones again.
      EXPECT_LT(laidOut, 10);
      ASSERT_FALSE(invalidated.empty());
      EXPECT_LE(invalidated.front().top, before.bottom);
    }
  }
}

TEST_F(LayoutTest, SelectedAndQuotedColours) {
  // The expected values are built from the system colours read at run time, because they depend on
  // the colour scheme in use.
  uint8_t hi[3], win[3], text[3];
  (void)GetSysColorRGB(13, hi);
  (void)GetSysColorRGB(30, win);
  (void)GetSysColorRGB(31, text);
  // Red, green and blue go into the top three bytes and the lowest stays 0: 0x10, 0x20, 0x30
  // become 0x10203000.
  const auto rgba = [](const uint8_t c[3]) { return uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8; };
  const uint32_t highlight = rgba(hi);
  const int32_t hiSum = hi[0] + hi[1] + hi[2];
  struct Case {
    const char* name;
    uint32_t fore, back, attrs;
    bool selected;
    uint32_t wantFore, wantBack;
  };
  // In the second case the text would vanish into the selection, so one of two system colours
  // replaces it, chosen by whether the highlight's three channels add up to less than 542. A
  // highlight of 0, 120, 215 adds up to 335 and takes the first. In the third case only the
  // foreground changes; the background stays as the style has it.
  const std::vector<Case> cases = {
      {"plain", 0x00000000u, 0xFFFFFF00u, 0, false, 0x00000000u, 0xFFFFFF00u},
      {"foreground as the highlight is replaced", highlight, 0xFFFFFF00u, 0, true, rgba(hiSum < 542 ? win : text),
       highlight},
      {"unreadable pair without a selection", 0x10101000u, 0x20202000u, 0, false, rgba(win), 0x20202000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTextStyle style;
    style.foreColour_ = c.fore;
    style.backColour_ = c.back;
    style.attrs_ = c.attrs;
    uint32_t fore = 0, back = 0;
    PieceColours(&style, c.selected, &fore, &back);
    EXPECT_EQ(back, c.wantBack);
    EXPECT_EQ(fore, c.wantFore);
  }
  // A quoted run is highlighted a quarter darker.
  CTextStyle quoted;
  quoted.attrs_ = kAttrQuoted;
  uint32_t fore = 0, back = 0;
  PieceColours(&quoted, true, &fore, &back);
  // The quarter is rounded down before it is subtracted: 215 loses 53 and gives 162, whereas 215 *
  // 3 / 4 would give 161.
  EXPECT_EQ(back, uint32_t(hi[0] - hi[0] / 4) << 24 | uint32_t(hi[1] - hi[1] / 4) << 16 | uint32_t(hi[2] - hi[2] / 4) << 8);
}

TEST_F(LayoutTest, DrawsRulesCentredAndText) {
  // The header alone is enough, as a 32-bit BI_RGB bitmap needs no colour table.
  std::vector<uint8_t> block(sizeof(BITMAPINFOHEADER));
  auto* info = reinterpret_cast<BITMAPINFO*>(block.data());
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = 224;
  // A negative height makes the bitmap top-down, with its first row at the top.
  info->bmiHeader.biHeight = -80;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 32;
  info->bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const RECT all{0, 0, 224, 80};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  // On a white ground, each pixel of another colour found later was drawn by the layout.
  FillRect(dc, &all, white);
  DeleteObject(white);

  StyledDoc doc;
  auto* rule = new CRuleStyle;
  rule->SetWidth(500);
  rule->SetHeight(4);
  (void)doc.AppendRun(U("\r"), 1, rule, new CBodyRule);
  (void)doc.AppendRun(U("MMMM"), 4, new CTextStyle, nullptr);
  TextLayout layout(&doc, nullptr, dc);
  const TextRect area{0, 0, 80, 224};
  layout.SetFrame(area, area);
  layout.ReflowAll();
  ASSERT_EQ(doc.Lines().size(), 2u);
  // Drawing goes to the port in focus, so this bitmap's DC is put on top of the fixture's. It must
  // be taken off again before it is deleted below.
  PortFocus(dc);
  layout.Draw(area, 0, 0);
  PortUnfocus(true);

  const LineRecord& line = doc.Lines()[0];
  EXPECT_EQ(line.Fg & kLineRule, kLineRule);
  // The bar's 4 pixels with 4 clear above and 4 below; its middle is therefore 6 below the top.
  EXPECT_EQ(line.bottom - line.top, 12);
  const int32_t from = line.left + line.Sh, span = line.right - from;
  // SetWidth(500) is expected to give half the span, centred. With a span of 200 the bar is 100
  // wide and starts 50 pixels in.
  const int32_t barLeft = from + (span - span / 2) / 2;
  const int32_t middle = line.top + 6;
  const auto at = [&](int32_t x, int32_t y) { return GetPixel(dc, x, y) & 0xFFFFFFu; };
  EXPECT_EQ(at(barLeft + 1, middle), 0u);
  EXPECT_EQ(at(barLeft + span / 2 - 2, middle), 0u);
  // The samples keep about 2 pixels away from the bar's ends, so rounding by one pixel does not
  // matter.
  EXPECT_EQ(at(barLeft - 2, middle), 0xFFFFFFu);
  EXPECT_EQ(at(barLeft + span / 2 + 2, middle), 0xFFFFFFu);
  EXPECT_EQ(at(barLeft + 1, line.top + 2), 0xFFFFFFu);  // 4 pixels clear above the bar
  // The text line has dark pixels inside its content and none to its right.
  const LineRecord& text = doc.Lines()[1];
  int dark = 0, beyond = 0;
  const int32_t textRight = text.left + text.Sh + Width("MMMM");
  for (int32_t y = text.top; y < text.bottom; ++y) {
    for (int32_t x = text.left; x < text.right; ++x) {
      // Smoothed glyph edges count as dark as well, since anything but pure white does. One pixel
      // past the measured width still counts as text.
      if (at(x, y) != 0xFFFFFFu) (x < textRight + 1 ? dark : beyond) += 1;
    }
  }
  EXPECT_GT(dark, 10);
  EXPECT_EQ(beyond, 0);

  // GDI does not delete a bitmap that is selected into a DC, so the old one is put back first.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
}

}  // namespace
