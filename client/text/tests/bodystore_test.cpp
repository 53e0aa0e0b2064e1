// Message body storage forms: the compact style block and the flat form, read back over
// the document's own text.
#include "client/text/bodystore.h"

#include <gtest/gtest.h>

#include <string>

#include "client/text/docdump.h"
#include "client/text/document.h"
#include "client/text/parcel.h"
#include "client/text/tests/sample_doc.h"
#include "runtime/klcodepage.h"
#include "platform/win32/module.h"
#include "runtime/klres.h"

namespace {

// Callers pass the length separately and count it by hand, so the closing zero of the literal is
// not part of the text.
const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }


// The same text restyled from a stored form.
void Reload(const StyledDoc& from, StyledDoc* to) {
  // The stored forms are loaded over text that is already in place, so the target needs the same
  // bytes before a load. One plain CTextStyle covers them all, and whatever styling a test then
  // finds must have come from the load.
  to->Clear();
  (void)to->InsertText(0, from.Text().data(), from.TextLength(), new CTextStyle);
}

// Two separate documents can be compared through their dumps because kIndexes names styles and
// objects by number.
TEST(BodyStore, FlatFormRoundTrip) {
  StyledDoc doc;
  BuildSampleDoc(&doc);
  std::vector<uint8_t> flat;
  ASSERT_EQ(SaveFlatBody(doc, &flat), kNoErr);
  EXPECT_EQ(flat[1], 1) << "order mark of a big-endian writer";
  StyledDoc back;
  Reload(doc, &back);
  ASSERT_EQ(LoadFlatBody(flat.data(), flat.size(), &back), kNoErr);
  EXPECT_EQ(DumpDocument(back, DumpNames::kIndexes), DumpDocument(doc, DumpNames::kIndexes));

  // Little-endian data, or a text of another length, is refused and the styling stays.
  const std::string before = DumpDocument(back, DumpNames::kIndexes);
  // The same document in little-endian order is the wrong input here: the flat form is accepted in
  // big-endian order only.
  std::vector<uint8_t> little;
  ASSERT_EQ(ExportNative(doc, {}, &little), kNoErr);
  EXPECT_EQ(LoadFlatBody(little.data(), little.size(), &back), kParcelErrBadData);
  (void)back.InsertText(0, U("x"), 1);
  // The dump is taken after the extra byte went in, since that insertion changes it too. The flat
  // form was saved for a text one byte shorter, and the refused load must leave exactly this
  // state.
  const std::string longer = DumpDocument(back, DumpNames::kIndexes);
  EXPECT_EQ(LoadFlatBody(flat.data(), flat.size(), &back), kParcelErrBadData);
  EXPECT_EQ(DumpDocument(back, DumpNames::kIndexes), longer);
}

TEST(BodyStore, FlatFormTextsCrossCodePages) {
  KLInitResourceChain(GetModuleHandleA(nullptr));
  KLInitTextConverter();
  StyledDoc doc;
  auto* link = new CBodyLink;
  link->SetLinkText("caf\xE9", 4);  // é in code page 1252
  (void)doc.AppendRun(U("[Link]"), 6, new CMarkerStyle, link);
  std::vector<uint8_t> flat;
  ASSERT_EQ(SaveFlatBody(doc, &flat, 1252, 10000), kNoErr);
  // The whole form is searched as bytes, so the check does not depend on where the link text is
  // stored. The second search matters as well: it fails if the unconverted text were stored beside
  // the converted one.
  const std::string bytes(flat.begin(), flat.end());
  EXPECT_NE(bytes.find("caf\x8E"), std::string::npos);  // é in the Macintosh code page
  EXPECT_EQ(bytes.find("caf\xE9"), std::string::npos);
  StyledDoc back;
  Reload(doc, &back);
  // The code pages are given in the opposite order to the save, stored page first and document
  // page second, so 0x8E turns back into 0xE9.
  ASSERT_EQ(LoadFlatBody(flat.data(), flat.size(), &back, 10000, 1252), kNoErr);
  EXPECT_EQ(static_cast<CBodyLink*>(back.Styles().FirstRun()->object_)->text_, "caf\xE9");
  KLDisposeTextConverter();
}

TEST(BodyStore, StyleBlockLayout) {
  StyledDoc doc;
  (void)doc.AppendRun(U("plain "), 6, MakeTextStyle("Arial", 0, 10, 0), nullptr);
  (void)doc.AppendRun(U("red "), 4, MakeTextStyle("Liberation Sans", 1, 12, 0xFF000000), nullptr);
  // Differs from the first only in an attribute the block does not carry: same number.
  (void)doc.AppendRun(U("again"), 5, MakeTextStyle("Arial", 0, 10, 0, 0x100), nullptr);
  std::vector<uint8_t> block;
  ASSERT_EQ(SaveStyleBlock(doc, false, &block), kNoErr);
  // After the version and a length left at 0 come the counts: 1 extra name, 3 runs, 2 styles. A
  // run is a two-byte start, high byte first, and a style number; the lengths 6 and 4 give the
  // starts 0, 6 and 10. Arial is stored as font 2 without a name, while the first extra name gets
  // number 16. In 0x81 the low bit is face 1 and 0x80 says that three colour bytes follow the
  // size.
  const std::vector<uint8_t> expected = {0, 0, 0, 0,    1,  0, 0, 3, 0, 2,  // header
                                         15, 'L', 'i', 'b', 'e', 'r', 'a', 't', 'i', 'o', 'n', ' ', 'S', 'a', 'n',
                                         's',                                           // extra font 16
                                         0, 0, 0, 0, 6, 1, 0, 10, 0,                    // runs
                                         2, 0, 10,                                      // style 0
                                         16, 0x81, 12, 0xFF, 0, 0};                     // style 1 with colour
  EXPECT_EQ(block, expected);

  StyledDoc back;
  Reload(doc, &back);
  ASSERT_EQ(LoadStyleBlock(block.data(), block.size(), &back), kNoErr);
  // The block holds starts and no lengths. A run reaches to the next start and the last one to the
  // end of the 15-byte text: 6 - 0, 10 - 6 and 15 - 10.
  std::vector<int32_t> lengths;
  for (CStyleRun* r = back.Styles().FirstRun(); r != nullptr; r = r->Next()) lengths.push_back(r->Length());
  EXPECT_EQ(lengths, (std::vector<int32_t>{6, 4, 5}));
  auto* red = static_cast<CTextStyle*>(back.Styles().FirstRun()->Next()->style_);
  EXPECT_EQ(red->font_->name_, "Liberation Sans");
  // The 0x80 colour mark of the stored face byte must not reach the style, so 0x81 reads back as
  // 1.
  EXPECT_EQ(red->face_, 1);
  EXPECT_EQ(red->size_, 12);
  EXPECT_EQ(red->foreColour_, 0xFF000000u);

  std::vector<uint8_t> stored;
  ASSERT_EQ(SaveStyleBlock(doc, true, &stored), kNoErr);
  // Passing true fills bytes 2 and 3, which were 0 above, with the size of the whole block, high
  // byte first.
  EXPECT_EQ(stored[2] * 256 + stored[3], int(stored.size()));
}

TEST(BodyStore, StyleBlockRefusals) {
  StyledDoc doc;
  (void)doc.AppendRun(U("abcdef"), 6, MakeTextStyle("Arial", 1, 10, 0), nullptr);
  const std::string before = DumpDocument(doc, DumpNames::kIndexes);
  // Each row follows the layout above but for one broken rule. The starts run 0, 4, 2; style 1 is
  // used where only style 0 exists; font 16 is used with no extra names; a start of 9 lies outside
  // the 6-byte text; 9 runs are announced and one follows; a name of 40 bytes has a single byte
  // behind it.
  const struct {
    const char* what;
    std::vector<uint8_t> block;
  } cases[] = {
      {"version 1", {0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 2, 0, 10}},
      {"decreasing starts", {0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 0, 0, 0, 4, 0, 0, 2, 0, 2, 0, 10}},
      {"style number out of range", {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 2, 0, 10}},
      {"font number past the names", {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 16, 0, 10}},
      {"start beyond the text", {0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 9, 0, 2, 0, 10}},
      {"count beyond the data", {0, 0, 0, 0, 0, 0, 0, 9, 0, 1, 0, 0, 0}},
      {"extra name past the end", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 40, 'x'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadStyleBlock(c.block.data(), c.block.size(), &doc), kStyleBlockErrBadData) << c.what;
    // One document serves all rows, so a refused block must not leave even part of its styling
    // behind.
    EXPECT_EQ(DumpDocument(doc, DumpNames::kIndexes), before) << c.what;
  }
}

// Texts of 64 KB and more: starts wrap, and what the writer stores the reader reads back.
TEST(BodyStore, StyleBlockOver64K) {
  StyledDoc doc;
  // The runs start at 0, 1, 70001 and 140001. In two bytes the last two would be 4465 and 8929,
  // still in rising order, so the order of the starts alone would not show that they had wrapped.
  // Only the recovered lengths prove it.
  const std::string big(70000, 'a');
  (void)doc.AppendRun(U("x"), 1, MakeTextStyle("Arial", 1, 10, 0), nullptr);
  (void)doc.AppendRun(U(big.c_str()), 70000, MakeTextStyle("Arial", 0, 10, 0), nullptr);
  (void)doc.AppendRun(U(big.c_str()), 140000 - 70000, MakeTextStyle("Arial", 2, 10, 0), nullptr);
  (void)doc.AppendRun(U("tail"), 4, MakeTextStyle("Arial", 1, 10, 0), nullptr);
  std::vector<uint8_t> block;
  ASSERT_EQ(SaveStyleBlock(doc, false, &block), kNoErr);
  StyledDoc back;
  Reload(doc, &back);
  ASSERT_EQ(LoadStyleBlock(block.data(), block.size(), &back), kNoErr);
  std::vector<int32_t> lengths;
  for (CStyleRun* r = back.Styles().FirstRun(); r != nullptr; r = r->Next()) lengths.push_back(r->Length());
  EXPECT_EQ(lengths, (std::vector<int32_t>{1, 70000, 70000, 4}));
}

}  // namespace
