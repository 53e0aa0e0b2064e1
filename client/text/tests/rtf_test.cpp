// RTF: what the writer puts out, what the reader makes of hand-written and hostile input,
// and documents that go through both unchanged.
#include "client/text/rtf.h"

#include <gtest/gtest.h>

#include <string>

#include "client/text/docdump.h"
#include "client/text/document.h"
#include "client/text/tests/sample_doc.h"
#include "testing/debug_capture.h"

namespace {

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }


// The outcome of one read as plain values, which stay usable after the document is gone.
struct Read {
  KLErr result;
  std::string text;
  std::vector<std::pair<int32_t, int32_t>> runs;  // length, face
};
Read ReadOf(const std::string& rtf) {
  StyledDoc doc;
  // Braced initialisers are evaluated left to right, so ReadRTF has filled doc before its text is
  // copied. Assigning the members in another order would copy an empty text.
  Read r{ReadRTF(U(rtf.data()), rtf.size(), &doc), std::string(doc.Text().begin(), doc.Text().end()), {}};
  for (CStyleRun* run = doc.Styles().FirstRun(); run != nullptr; run = run->Next()) {
    // Face is read only from text styles; any other style, such as a picture's, is recorded as -1.
    const bool text = run->style_->GetClassID() == kClassTextStyle;
    r.runs.emplace_back(run->Length(), text ? static_cast<CTextStyle*>(run->style_)->face_ : -1);
  }
  return r;
}

TEST(Rtf, Writer) {
  StyledDoc empty;
  std::string out;
  ASSERT_EQ(WriteRTF(empty, &out), kNoErr);
  // Even an empty document gets a font table with a default font and a colour table with black.
  EXPECT_EQ(out, "{\\rtf1\\ansi\\deff1{\\fonttbl{\\f1\\froman\\fcharset0\\fprq2 Times New Roman;}}"
                 "{\\colortbl;\\red0\\green0\\blue0;}}");

  StyledDoc doc;
  (void)doc.AppendRun(U("bold\t"), 5, MakeTextStyle(nullptr, 1, 10, 0), nullptr);
  auto* plain = MakeTextStyle(nullptr, 0, 10, 0);
  plain->firstIndent_ = 46;
  (void)doc.AppendRun(U("caf\xe9{}\r"), 7, plain, nullptr);
  out.clear();
  ASSERT_EQ(WriteRTF(doc, &out), kNoErr);
  // The second run writes just what changed, \b0 and \fi720, and does not repeat the size. Special
  // bytes are escaped: tab as \tab, 0xE9 as \'e9, braces with a backslash and the carriage return
  // as \par.
  EXPECT_NE(out.find("\\plain \\b bold\\tab \\b0\\fi720 caf\\'e9\\{\\}\\par }"), std::string::npos) << out;
}

TEST(Rtf, ColoursPast256AreLogged) {
  StyledDoc doc;
  // Each run has a colour of its own, from 0x100 to 0x12C00, so 300 entries are wanted and the
  // table must run out. The export still succeeds; the overflow shows only in the debug output.
  for (uint32_t i = 0; i < 300; ++i) {
    const char c = char('a' + i % 26);
    (void)doc.AppendRun(U(&c), 1, MakeTextStyle(nullptr, 0, 10, (i + 1) << 8), nullptr);
  }
  vell::testing::DebugOutputCapture debug;
  std::string out;
  ASSERT_EQ(WriteRTF(doc, &out), kNoErr);
  EXPECT_NE(debug.Text().find("RTF colour table full"), std::string::npos);
}

TEST(Rtf, Reader) {
  // Each expected run is a length and a face. In the third case \b1 leaves x plain while the bare
  // \b makes y bold. A bad hex escape loses its \' but keeps the letters, so a, 0xE9, z, z and {
  // make 5. A closing brace too many is ignored after the document but is an error before it, and
  // a truncated document keeps the text read so far.
  const struct {
    const char* rtf;
    KLErr result;
    const char* text;
    std::vector<std::pair<int32_t, int32_t>> runs;
  } cases[] = {
      {"{\\rtf1 Hello\\par World}", kNoErr, "Hello\rWorld", {{11, 0}}},
      {"{\\rtf1 {\\b bold} plain}", kNoErr, "bold plain", {{4, 1}, {6, 0}}},
      {"{\\rtf1 \\b1 x\\b y\\b0 z}", kNoErr, "xyz", {{1, 0}, {1, 1}, {1, 0}}},
      {"{\\rtf1 {\\*\\unknown x}y}", kNoErr, "y", {{1, 0}}},
      {"{\\rtf1\\ansi \\endash}", kNoErr, "\x96", {{1, 0}}},
      {"{\\rtf1\\mac \\endash}", kNoErr, "\xd0", {{1, 0}}},
      {"{\\rtf1 a\\'e9\\'zz\\{}", kNoErr, "a\xe9zz{", {{5, 0}}},
      {"{\\rtf2 text}", kRtfErrVersion, "", {}},
      {"{\\rtf1 open", kRtfErrTruncated, "open", {{4, 0}}},
      {"{\\rtf1 a}}", kNoErr, "a", {{1, 0}}},
      {"}{\\rtf1 a}", kRtfErrUnbalanced, "", {}},
      {"{\\rtf1 {\\v hidden}shown}", kNoErr, "shown", {{5, 0}}},
      {"{\\rtf1 {\\pict\\dibitmap0 \\bin99999 ab}}", kNoErr, "", {{0, -1}}},
  };
  for (const auto& c : cases) {
    const Read r = ReadOf(c.rtf);
    EXPECT_EQ(r.result, c.result) << c.rtf;
    EXPECT_EQ(r.text, c.text) << c.rtf;
    EXPECT_EQ(r.runs, c.runs) << c.rtf;
  }
}

TEST(Rtf, ReaderValues) {
  StyledDoc doc;
  const std::string rtf =
      "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 " + std::string(300, 'N') +
      ";}}{\\colortbl;\\red255\\green0\\blue0;}\\f0\\fs25\\cf1 red\\cf0\\fs99999 \\f1 black}";
  ASSERT_EQ(ReadRTF(U(rtf.data()), rtf.size(), &doc), kNoErr);
  CStyleRun* first = doc.Styles().FirstRun();
  ASSERT_NE(first, nullptr);
  auto* red = static_cast<CTextStyle*>(first->style_);
  // \fs counts half points, so 25 becomes 12, rounded down.
  EXPECT_EQ(red->size_, 12);
  // Red sits in the top byte of a colour, so \red255 with no green or blue gives 0xFF000000.
  EXPECT_EQ(red->foreColour_, 0xFF000000u);
  ASSERT_NE(red->font_, nullptr);
  EXPECT_EQ(red->font_->name_, "Arial");
  auto* black = static_cast<CTextStyle*>(first->Next()->style_);
  // \cf0 selects the empty first entry of the colour table, which reads as black.
  EXPECT_EQ(black->foreColour_, 0u);
  EXPECT_EQ(black->size_, 10) << "a parameter past 31680 counts as none";
  EXPECT_EQ(black->font_, nullptr) << "a font name of 256 bytes or more is dropped";

  // Capture starts here and spans both reads below, the overfull colour table and the odd hex
  // data.
  vell::testing::DebugOutputCapture debug;
  std::string colours = "{\\rtf1{\\colortbl";
  for (int i = 0; i < 300; ++i) colours += "\\red1;";
  colours += "}x}";
  StyledDoc many;
  EXPECT_EQ(ReadRTF(U(colours.data()), colours.size(), &many), kNoErr);
  EXPECT_NE(debug.Text().find("CRtfColourDest: ColourTable full\n"), std::string::npos);
  const std::string odd = "{\\rtf1{\\pict\\dibitmap0 abc}}";
  StyledDoc picture;
  EXPECT_EQ(ReadRTF(U(odd.data()), odd.size(), &picture), kNoErr);
  EXPECT_NE(debug.Text().find("Odd length hexadecimal data"), std::string::npos);
  ASSERT_EQ(picture.Images().size(), 1u);
  // The digits "abc" give one whole byte, 0xab; the c left over is dropped.
  EXPECT_EQ(picture.Images().front()->Data(), (std::vector<uint8_t>{0xab}));
}

// A font table entry's character set or code page gives the font its character set and
// direction; a code page the system does not know leaves the one before.
TEST(Rtf, FontsTakeTheirCodePage) {
  // The last two rows put a code page after a character set: 99999 is unknown, so 238 stays, while
  // 1253 replaces 204 with 161.
  const struct {
    const char* entry;
    uint16_t charset;
    int32_t direction;
  } cases[] = {
      {"\\f0 Arial;", 0, 0},
      {"\\f0\\fcharset177 David;", 177, 1},
      {"\\f0\\fcharset178 Tahoma;", 178, 3},
      {"\\f0\\cpg1255 David;", 177, 1},
      {"\\f0\\fcharset238\\cpg99999 Arial;", 238, 0},
      {"\\f0\\fcharset204\\cpg1253 Arial;", 161, 0},
  };
  for (const auto& c : cases) {
    const std::string rtf = std::string("{\\rtf1{\\fonttbl{") + c.entry + "}}\\f0 x}";
    StyledDoc doc;
    ASSERT_EQ(ReadRTF(U(rtf.data()), rtf.size(), &doc), kNoErr) << c.entry;
    CStyleRun* run = doc.Styles().FirstRun();
    ASSERT_NE(run, nullptr) << c.entry;
    // The x in the text is set in \f0, so the font under test can be reached through the first
    // run's style.
    const CFontDef* font = static_cast<CTextStyle*>(run->style_)->font_;
    ASSERT_NE(font, nullptr) << c.entry;
    EXPECT_EQ(font->charset_, c.charset) << c.entry;
    EXPECT_EQ(font->direction_, c.direction) << c.entry;
  }
}

// The text includes a tab, braces, a backslash and a byte above 0x7F, so the dumps match only if
// the reader undoes each escape the writer makes. The runs also vary font, face, size, colour and
// the quoted attribute.
TEST(Rtf, RoundTrip) {
  StyledDoc doc;
  (void)doc.AppendRun(U("Heading\r"), 8, MakeTextStyle("Arial", 1, 18, 0x20408000), nullptr);
  (void)doc.AppendRun(U("body {text}\twith \xe9 and \\.\r"), 26, MakeTextStyle("Courier", 0, 10, 0), nullptr);
  (void)doc.AppendRun(U("quoted"), 6, MakeTextStyle("Courier", 2, 10, 0, kAttrQuoted), nullptr);
  (void)doc.AppendRun(U(" end"), 4, MakeTextStyle("Arial", 4, 9, 0xFF000000), nullptr);
  std::string rtf;
  ASSERT_EQ(WriteRTF(doc, &rtf), kNoErr);
  StyledDoc back;
  ASSERT_EQ(ReadRTF(U(rtf.data()), rtf.size(), &back), kNoErr);
  EXPECT_EQ(DumpDocument(back, DumpNames::kIndexes), DumpDocument(doc, DumpNames::kIndexes)) << rtf;
}

}  // namespace
