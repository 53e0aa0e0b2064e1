// Fonts and text: substitution, metrics and extents measured against the font files
// themselves, glyph placement, DrawText layout, and multi-byte text.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/fonts.h"
#include "platform/gdi/textlayout.h"
#include "platform/tests/gdi_canvas.h"
#include "platform/win32/gdi.h"

namespace {

using vell::testing::GdiCanvas;

constexpr const char* kSansFile = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// The font file read directly with FreeType, at a pixel em size, hinted for 1-bit output.
class FontFile {
 public:
  FontFile(const char* path, int em) {
    if (FT_Init_FreeType(&lib_) != 0 || FT_New_Face(lib_, path, 0, &face_) != 0) return;
    FT_Set_Char_Size(face_, em * 64, em * 64, 72, 72);
  }
  ~FontFile() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  bool ok() const { return face_ != nullptr; }
  int Advance(char c) const {
    FT_Load_Char(face_, static_cast<unsigned char>(c), FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME);
    return static_cast<int>((face_->glyph->advance.x + 32) >> 6);
  }
  int Width(const std::string& s) const {
    int w = 0;
    for (char c : s) w += Advance(c);
    return w;
  }
  // usWinAscent + usWinDescent scaled to the em.
  double CellHeight(int em) const {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
    return (os2->usWinAscent + os2->usWinDescent) * static_cast<double>(em) / face_->units_per_EM;
  }
  // Rows the glyph of 'H' reaches above the baseline.
  int CapTop(char c) const {
    FT_Load_Char(face_, static_cast<unsigned char>(c), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME);
    return face_->glyph->bitmap_top;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

HFONT MakeFont(int height, const char* face, int weight = FW_NORMAL, BYTE char_set = ANSI_CHARSET) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfCharSet = char_set;
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

// Selects a font into the canvas for the scope.
class WithFont {
 public:
  WithFont(HDC dc, HFONT font) : dc_(dc), font_(font), old_(SelectObject(dc, font)) {}
  ~WithFont() {
    SelectObject(dc_, old_);
    DeleteObject(font_);
  }

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ old_;
};

std::string Face(HDC dc) {
  char name[LF_FACESIZE] = {};
  GetTextFaceA(dc, sizeof(name), name);
  return name;
}

TEST(GdiFonts, WindowsNamesResolveToMetricCompatibleFaces) {
  GdiCanvas canvas(4, 4);
  const struct {
    const char* asked;
    const char* used;
  } cases[] = {{"Arial", "Liberation Sans"},     {"times new roman", "Liberation Serif"},
               {"Courier New", "Liberation Mono"}, {"MS Sans Serif", "DejaVu Sans"},
               {"System", "DejaVu Sans"},          {"Liberation Serif", "Liberation Serif"},
               {"No Such Face", "Liberation Sans"}};
  for (const auto& c : cases) {
    WithFont font(canvas.dc(), MakeFont(-12, c.asked));
    EXPECT_EQ(Face(canvas.dc()), c.used) << c.asked;
  }
  // A face unknown by name still follows the pitch and family it asks for.
  LOGFONTA lf{};
  lf.lfHeight = -12;
  lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  std::strcpy(lf.lfFaceName, "Unknown Mono");
  WithFont mono(canvas.dc(), CreateFontIndirectA(&lf));
  EXPECT_EQ(Face(canvas.dc()), "Liberation Mono");
  TEXTMETRICA tm;
  ASSERT_TRUE(GetTextMetricsA(canvas.dc(), &tm));
  EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);  // the bit is clear for a fixed-pitch font
  EXPECT_EQ(tm.tmPitchAndFamily & 0xF0, FF_MODERN);
}

TEST(GdiFonts, MetricsAndExtentsComeFromTheFontFile) {
  for (int em : {11, 14, 20, 32}) {
    FontFile file(kSansFile, em);
    ASSERT_TRUE(file.ok());
    GdiCanvas canvas(4, 4);
    WithFont font(canvas.dc(), MakeFont(-em, "Arial"));
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(canvas.dc(), &tm));
    EXPECT_NEAR(tm.tmHeight, file.CellHeight(em), 1.0) << em;
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - em) << em;
    EXPECT_EQ(tm.tmCharSet, ANSI_CHARSET);
    const std::string text = "Hello, World: 0123456789 fi";
    SIZE size;
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc(), text.c_str(), static_cast<int>(text.size()), &size));
    EXPECT_EQ(size.cx, file.Width(text)) << em;
    EXPECT_EQ(size.cy, tm.tmHeight);
    // Character extra adds to every character.
    SetTextCharacterExtra(canvas.dc(), 2);
    GetTextExtentPoint32A(canvas.dc(), text.c_str(), static_cast<int>(text.size()), &size);
    EXPECT_EQ(size.cx, file.Width(text) + 2 * static_cast<int>(text.size()));
  }
}

TEST(GdiFonts, PositiveHeightIsTheCellHeight) {
  GdiCanvas canvas(4, 4);
  for (int cell : {13, 16, 24}) {
    WithFont font(canvas.dc(), MakeFont(cell, "Times New Roman"));
    TEXTMETRICA tm;
    GetTextMetricsA(canvas.dc(), &tm);
    EXPECT_EQ(tm.tmHeight, cell);
  }
}

TEST(GdiFonts, BoldAndCharacterSets) {
  GdiCanvas canvas(4, 4);
  {
    WithFont font(canvas.dc(), MakeFont(-14, "Arial", FW_BOLD));
    TEXTMETRICA tm;
    GetTextMetricsA(canvas.dc(), &tm);
    EXPECT_EQ(tm.tmWeight, FW_BOLD);
  }
  {
    // Cyrillic is in the Liberation faces.
    WithFont font(canvas.dc(), MakeFont(-14, "Arial", FW_NORMAL, RUSSIAN_CHARSET));
    EXPECT_EQ(GetTextCharset(canvas.dc()), RUSSIAN_CHARSET);
  }
  {
    // No test face has Japanese: the font falls back to ANSI.
    WithFont font(canvas.dc(), MakeFont(-14, "Arial", FW_NORMAL, SHIFTJIS_CHARSET));
    EXPECT_EQ(GetTextCharset(canvas.dc()), ANSI_CHARSET);
  }
  EXPECT_EQ(vell::gdi::RealiseCharSet(RUSSIAN_CHARSET), RUSSIAN_CHARSET);
  EXPECT_EQ(vell::gdi::RealiseCharSet(SHIFTJIS_CHARSET), ANSI_CHARSET);
  EXPECT_EQ(vell::gdi::RealiseCharSet(DEFAULT_CHARSET), ANSI_CHARSET);  // code page 1252
}

int CALLBACK CollectFamily(const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD type, LPARAM data) {
  auto* names = reinterpret_cast<std::vector<std::string>*>(data);
  names->push_back(lf->lfFaceName);
  EXPECT_EQ(type, static_cast<DWORD>(TRUETYPE_FONTTYPE));
  EXPECT_GT(tm->tmHeight, 0);
  return 1;
}

TEST(GdiFonts, EnumerationListsInstalledFamiliesOnceEach) {
  GdiCanvas canvas(4, 4);
  std::vector<std::string> names;
  EXPECT_EQ(EnumFontFamiliesA(canvas.dc(), nullptr, CollectFamily, reinterpret_cast<LPARAM>(&names)), 1);
  EXPECT_NE(std::find(names.begin(), names.end(), "Liberation Sans"), names.end());
  EXPECT_EQ(std::count(names.begin(), names.end(), "Liberation Sans"), 1);
  EXPECT_EQ(std::find(names.begin(), names.end(), "Arial"), names.end());  // aliases are not families
  // One family: its styles.
  names.clear();
  EnumFontFamiliesA(canvas.dc(), "Liberation Serif", CollectFamily, reinterpret_cast<LPARAM>(&names));
  EXPECT_EQ(names.size(), 4u);
}

TEST(GdiText, GlyphsSitOnTheBaselineInsideTheirCell) {
  FontFile file(kSansFile, 20);
  ASSERT_TRUE(file.ok());
  GdiCanvas canvas(80, 40);
  WithFont font(canvas.dc(), MakeFont(-20, "Arial"));
  TEXTMETRICA tm;
  GetTextMetricsA(canvas.dc(), &tm);
  SetBkMode(canvas.dc(), TRANSPARENT);
  SetTextAlign(canvas.dc(), TA_BASELINE | TA_LEFT);
  ASSERT_TRUE(TextOutA(canvas.dc(), 10, 30, "HH", 2));
  RECT ink = canvas.InkBox();
  EXPECT_EQ(ink.bottom, 30);                  // the last ink row is just above the baseline
  EXPECT_EQ(ink.top, 30 - file.CapTop('H'));  // cap height from the glyph itself
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.right, 10 + file.Width("HH"));

  // Top alignment puts the cell's top at y: the same ink, ascent rows further down.
  canvas.Clear(kWhite);
  SetTextAlign(canvas.dc(), TA_TOP);
  TextOutA(canvas.dc(), 10, 0, "HH", 2);
  EXPECT_EQ(canvas.InkBox().bottom, tm.tmAscent);

  // An opaque background fills the whole cell.
  canvas.Clear(kWhite);
  SetBkMode(canvas.dc(), OPAQUE);
  SetBkColor(canvas.dc(), kBlack);
  TextOutA(canvas.dc(), 0, 0, "H", 1);
  ink = canvas.InkBox();
  EXPECT_EQ(ink.bottom - ink.top, tm.tmHeight);
  EXPECT_EQ(ink.right - ink.left, file.Width("H"));
}

TEST(GdiText, UpdateCurrentPositionAdvancesThePen) {
  GdiCanvas canvas(200, 30);
  WithFont font(canvas.dc(), MakeFont(-12, "Arial"));
  SetTextAlign(canvas.dc(), TA_BASELINE | TA_UPDATECP);
  MoveToEx(canvas.dc(), 5, 20, nullptr);
  SIZE one, two;
  GetTextExtentPoint32A(canvas.dc(), "abc", 3, &one);
  GetTextExtentPoint32A(canvas.dc(), "de", 2, &two);
  TextOutA(canvas.dc(), 0, 0, "abc", 3);  // x and y are ignored
  TextOutA(canvas.dc(), 0, 0, "de", 2);
  POINT cp;
  GetCurrentPositionEx(canvas.dc(), &cp);
  EXPECT_EQ(cp.x, 5 + one.cx + two.cx);
  EXPECT_EQ(cp.y, 20);
}

TEST(GdiText, OpaqueTextOutOfNothingFillsTheRectangle) {
  GdiCanvas canvas(10, 10);
  SetBkColor(canvas.dc(), RGB(0, 0, 255));
  const RECT r{2, 3, 7, 9};
  ASSERT_TRUE(ExtTextOutA(canvas.dc(), 0, 0, ETO_OPAQUE, &r, "", 0, nullptr));
  EXPECT_EQ(canvas.Count(RGB(0, 0, 255)), 30);
  EXPECT_EQ(canvas.At(7, 3), kWhite);
}

TEST(GdiText, ClippedTextStaysInsideItsRectangle) {
  GdiCanvas canvas(100, 30);
  WithFont font(canvas.dc(), MakeFont(-16, "Arial"));
  SetBkMode(canvas.dc(), TRANSPARENT);
  const RECT r{0, 0, 20, 30};
  ExtTextOutA(canvas.dc(), 0, 0, ETO_CLIPPED, &r, "WWWWWW", 6, nullptr);
  EXPECT_EQ(canvas.InkBox().right, 20);
}

TEST(GdiText, MultiByteTextIsDrawnWithoutReadingPastItsEnd) {
  GdiCanvas canvas(200, 30);
  WithFont font(canvas.dc(), MakeFont(-12, "Arial", FW_NORMAL, SHIFTJIS_CHARSET));
  // Exactly-sized heap buffers: any read past the end is caught by the address sanitizer.
  const char pair[] = {'A', static_cast<char>(0x82), static_cast<char>(0xA0)};  // A + one double-byte character
  const char dangling[] = {'A', static_cast<char>(0x82)};                       // a lead byte at the end
  auto exact = [](const char* bytes, size_t n) {
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), bytes, n);
    return copy;
  };
  auto a = exact(pair, sizeof(pair));
  auto b = exact(dangling, sizeof(dangling));
  SIZE with_pair, with_dangling, just_a;
  ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc(), a.get(), 3, &with_pair));
  ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc(), b.get(), 2, &with_dangling));
  ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc(), a.get(), 1, &just_a));
  // Both the pair and the lone lead byte are one (missing) character: the default glyph.
  EXPECT_EQ(with_pair.cx, with_dangling.cx);
  EXPECT_GT(with_pair.cx, just_a.cx);
  EXPECT_TRUE(TextOutA(canvas.dc(), 0, 0, b.get(), 2));
  RECT r{0, 0, 200, 30};
  EXPECT_GT(DrawTextA(canvas.dc(), b.get(), 2, &r, DT_SINGLELINE), 0);
  int fit = 0, dx[3] = {};
  SIZE size;
  ASSERT_TRUE(GetTextExtentExPointA(canvas.dc(), a.get(), 3, just_a.cx, &fit, dx, &size));
  EXPECT_EQ(fit, 1);  // the double-byte character does not fit; it is never split
  EXPECT_EQ(dx[1], dx[2]);

  const std::vector<char32_t> decoded = vell::gdi::DecodeText(b.get(), 2, 932);
  EXPECT_EQ(decoded, (std::vector<char32_t>{U'A', 0xFFFF}));
}

TEST(GdiDrawText, CalcRectMeasuresLinesAndWrapping) {
  GdiCanvas canvas(10, 10);
  WithFont font(canvas.dc(), MakeFont(-12, "Arial"));
  TEXTMETRICA tm;
  GetTextMetricsA(canvas.dc(), &tm);
  SIZE word;
  GetTextExtentPoint32A(canvas.dc(), "alpha", 5, &word);

  RECT r{0, 0, 1000, 0};
  EXPECT_EQ(DrawTextA(canvas.dc(), "alpha", -1, &r, DT_CALCRECT | DT_SINGLELINE), tm.tmHeight);
  EXPECT_EQ(r.right, word.cx);
  EXPECT_EQ(r.bottom, tm.tmHeight);

  r = RECT{0, 0, 1000, 0};
  EXPECT_EQ(DrawTextA(canvas.dc(), "alpha\r\nbeta\ngamma", -1, &r, DT_CALCRECT), 3 * tm.tmHeight);

  // Wrapped to the width of one word: one word per line.
  r = RECT{0, 0, word.cx + 2, 0};
  EXPECT_EQ(DrawTextA(canvas.dc(), "alpha alpha alpha", -1, &r, DT_CALCRECT | DT_WORDBREAK), 3 * tm.tmHeight);
  EXPECT_EQ(r.right, word.cx);

  // A word wider than the line stays whole, unless the edit-control rule breaks it.
  r = RECT{0, 0, word.cx / 2, 0};
  EXPECT_EQ(DrawTextA(canvas.dc(), "alpha", -1, &r, DT_CALCRECT | DT_WORDBREAK), tm.tmHeight);
  EXPECT_EQ(r.right, word.cx);
  r = RECT{0, 0, word.cx / 2, 0};
  EXPECT_GE(DrawTextA(canvas.dc(), "alpha", -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL), 2 * tm.tmHeight);
  EXPECT_LE(r.right, word.cx / 2);

  // The prefix character is not drawn unless asked.
  SIZE amp;
  GetTextExtentPoint32A(canvas.dc(), "&", 1, &amp);
  r = RECT{0, 0, 1000, 0};
  DrawTextA(canvas.dc(), "&alpha", -1, &r, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(r.right, word.cx);
  r = RECT{0, 0, 1000, 0};
  DrawTextA(canvas.dc(), "&alpha", -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(r.right, word.cx + amp.cx);
}

TEST(GdiDrawText, AlignmentVerticalCentringAndClipping) {
  GdiCanvas canvas(100, 40);
  WithFont font(canvas.dc(), MakeFont(-12, "Arial"));
  SetBkMode(canvas.dc(), TRANSPARENT);
  TEXTMETRICA tm;
  GetTextMetricsA(canvas.dc(), &tm);
  SIZE word;
  GetTextExtentPoint32A(canvas.dc(), "Ti", 2, &word);
  RECT r{0, 0, 100, 40};
  const int offset = DrawTextA(canvas.dc(), "Ti", 2, &r, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
  EXPECT_EQ(offset, (40 - tm.tmHeight) / 2 + tm.tmHeight);
  const RECT ink = canvas.InkBox();
  EXPECT_LE(ink.right, 100);
  EXPECT_GE(ink.left, 100 - word.cx);
  EXPECT_GE(ink.top, (40 - tm.tmHeight) / 2);

  // Clipped to the rectangle unless DT_NOCLIP.
  canvas.Clear(kWhite);
  RECT narrow{0, 0, 5, 40};
  DrawTextA(canvas.dc(), "WWWW", 4, &narrow, DT_SINGLELINE);
  EXPECT_LE(canvas.InkBox().right, 5);
  DrawTextA(canvas.dc(), "WWWW", 4, &narrow, DT_SINGLELINE | DT_NOCLIP);
  EXPECT_GT(canvas.InkBox().right, 5);

  // The edit-control rule: a last line that would be cut is not drawn.
  canvas.Clear(kWhite);
  RECT short_box{0, 0, 100, tm.tmHeight + tm.tmHeight / 2};
  DrawTextA(canvas.dc(), "one\ntwo", -1, &short_box, DT_EDITCONTROL);
  EXPECT_LE(canvas.InkBox().bottom, tm.tmHeight);
  EXPECT_EQ(canvas.Count(kBlack) > 0, true);
}

TEST(GdiTextLayout, PrefixesAndLineBreaksAsATable) {
  using vell::gdi::LayoutOptions;
  using vell::gdi::LayoutText;
  using vell::gdi::StripPrefixes;
  auto chars = [](const std::u32string& s) { return std::vector<char32_t>(s.begin(), s.end()); };
  {
    const auto p = StripPrefixes(chars(U"&File && &x&"), false);
    EXPECT_EQ(std::u32string(p.chars.begin(), p.chars.end()), U"File & x");
    EXPECT_EQ(p.underlined, (std::vector<size_t>{0, 7}));
  }
  struct Case {
    std::u32string text;
    bool wrap, edit, single;
    int width;
    std::vector<std::u32string> lines;
  };
  // Every character is 10 pixels wide.
  const Case cases[] = {
      {U"ab cd ef", true, false, false, 50, {U"ab cd", U"ef"}},
      {U"ab    cd", true, false, false, 30, {U"ab", U"cd"}},            // spaces at the break vanish
      {U"  ab", true, false, false, 100, {U"  ab"}},                   // leading spaces stay
      {U"abcdef gh", true, false, false, 30, {U"abcdef", U"gh"}},      // a long word stays whole
      {U"abcdef gh", true, true, false, 30, {U"abc", U"def", U"gh"}},  // unless the edit rule breaks it
      {U"a\r\nb\rc\nd", false, false, false, 100, {U"a", U"b", U"c", U"d"}},
      {U"a\n", false, false, false, 100, {U"a", U""}},
      {U"", false, false, false, 100, {U""}},
      {U"a\nb", false, false, true, 100, {U"a\nb"}},
  };
  for (const Case& c : cases) {
    const std::vector<char32_t> text = chars(c.text);
    std::vector<int32_t> advances(text.size(), 10);
    LayoutOptions o;
    o.word_break = c.wrap;
    o.edit_control = c.edit;
    o.single_line = c.single;
    o.max_width = c.width;
    const auto lines = LayoutText(text, advances, o);
    std::vector<std::u32string> got;
    for (const auto& l : lines) got.emplace_back(text.begin() + l.first, text.begin() + l.end);
    EXPECT_EQ(got, c.lines) << std::string(c.text.begin(), c.text.end());
  }
  // Tabs advance to the next stop from the start of their line.
  const std::vector<char32_t> tabbed = chars(U"a\tb");
  std::vector<int32_t> advances(3, 10);
  LayoutOptions o;
  o.expand_tabs = true;
  o.tab_width = 32;
  EXPECT_EQ(LayoutText(tabbed, advances, o)[0].width, 42);
  EXPECT_EQ(advances[1], 22);
}

}  // namespace
