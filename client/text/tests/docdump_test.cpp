// The document dump: the formats the developer command prints.
#include "client/text/docdump.h"

#include <gtest/gtest.h>

#include "client/text/document.h"
#include "testing/debug_capture.h"

namespace {

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(DocDump, EmptyDocument) {
  StyledDoc doc;
  std::string out;
  DumpRuns(doc, DumpNames::kIndexes, &out);
  EXPECT_EQ(out, "There are 0 runs\n\n");
}

TEST(DocDump, Sections) {
  StyledDoc doc;
  (void)doc.AppendRun(U("Hello\tworld\r"), 12, nullptr, nullptr);
  auto* label = new CBodyLabel;
  label->SetLinkText("top", 3);
  (void)doc.AppendRun(U("x"), 1, new CMarkerStyle, label);
  // The lines are filled in by hand, with no layout run. No length is among the values: the dump's
  // 12 is the next line's offset less this one's, and its 1 is the 13 bytes of text less offset
  // 12.
  doc.Lines().push_back({0, 0, 0, 12, 100, 10, 0, 0, kLineCR | kLineEndsParagraph});
  doc.Lines().push_back({12, 12, 0, 24, 100, 10, 0, 0, 0});

  std::string out;
  DumpText(doc, &out);
  EXPECT_EQ(out, ">>There are 13 bytes of text.\nHello<TAB>world<CR>x\n\n");
  out.clear();
  DumpLines(doc, &out);
  // The flags 0x11 are the CR bit 1 and the end-of-paragraph bit 10, both hexadecimal. The text
  // sample stops at the tab, so only Hello is shown.
  EXPECT_EQ(out,
            "There are 2 lines.  Flags: 1 = CR, 2 = FF, 4 = Pic, 8=HR, 10=EndPara\n"
            "  >>Line[0] Of:0 Lg: 12 As:10 Sh:0 Idx:0 TLBR:0,0,12,100 Fg: 0x11 Tx:Hello\n"
            "  >>Line[1] Of:12 Lg: 1 As:10 Sh:0 Idx:0 TLBR:12,0,24,100 Fg: 0x0 Tx:x\n\n");
  // Style and object numbers start at 1; Object:0 marks a run without an object.
  const std::string all = DumpDocument(doc, DumpNames::kIndexes);
  EXPECT_NE(all.find("  >>Run[1] Start:0 Length:12 Style:2 Object:0 ->Hello\n"), std::string::npos) << all;
  EXPECT_NE(all.find("  >>Run[2] Start:12 Length:1 Style:1 Object:1 ->x\n"), std::string::npos) << all;
  // The run appended with a null style was given a CTextStyle with the class defaults: margins of
  // 10, one tab at 36, size 10 and no font.
  EXPECT_NE(all.find(" >>Style[2]: Refs:1 IsA:CTextStyle\n  >>Null Section!\n  >>Null Revision!\n"
                     "  Attrs:0 LftMrgn:10 RgtMrgn:10 Spc:0 LftInd:0 RghtInd:0 FrstInd:0\n"
                     "  Just:left Tabs:1@36,\n  FG r:0 g:0 b:0 a:0, BG r:ff g:ff b:ff a:0\n"
                     "  >>Null Font!\n  Face:0 Size:10\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("  >>Object[1]: Refs:1 TLBR:-1,-1,-1,-1 IsA:CBodyLabel\n  dType:dtNull h:-1 w:-1\n  Label:top\n"),
            std::string::npos)
      << all;

  // The capture has to exist before the dump is sent.
  vell::testing::DebugOutputCapture debug;
  DumpToDebugger(doc);
  EXPECT_NE(debug.Text().find("There are 2 lines."), std::string::npos);
  EXPECT_NE(debug.Text().find("There are 0 images:\n"), std::string::npos);
}

TEST(DocDump, NamesOfOddValues) {
  StyledDoc doc;
  auto* picture = new CPictureStyle;
  // Both values lie past the last named one, 5 for alignment and 2 for justification. The fields
  // take them unchecked, and the dump must still print a word for each.
  picture->alignment_ = 9;
  picture->justification_ = 7;
  (void)doc.AppendRun(U("p"), 1, picture, nullptr);
  std::string out;
  DumpStyles(doc, DumpNames::kIndexes, &out);
  EXPECT_NE(out.find("  Just:dandy "), std::string::npos);
  EXPECT_NE(out.find("  Space:5  Align:Not! \n"), std::string::npos);
  EXPECT_STREQ(DataTypeName(28), "dtUnknown");
  EXPECT_STREQ(DataTypeName(24), "dtPNG");
  std::string bytes;
  // Byte 12 has a name and prints as <FF>, while 1 has none and prints as its number. The zero
  // ends the output, so b is missing although the count of 5 covers it.
  const uint8_t raw[] = {1, 'a', 12, 0, 'b'};
  DumpBytes(raw, 5, &bytes);
  EXPECT_EQ(bytes, "<1>a<FF>");
}

}  // namespace
