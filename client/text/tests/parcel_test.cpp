// The native flat form: documents written out and read back compare equal by their dump;
// malformed parcels are refused whole and leave the document as it was.
#include "client/text/parcel.h"

#include <gtest/gtest.h>

#include <cstring>

#include "client/text/docdump.h"
#include "client/text/document.h"
#include "client/text/parcel_format.h"
#include "client/text/tests/sample_doc.h"

namespace {

TEST(Parcel, RoundTripsEveryPart) {
  for (KLByteOrder order : {KLByteOrder::kLittle, KLByteOrder::kBig}) {
    StyledDoc doc;
    BuildSampleDoc(&doc);
    std::vector<uint8_t> bytes;
    ParcelWriteOptions w;
    w.order = order;
    ASSERT_EQ(ExportNative(doc, w, &bytes), kNoErr);
    EXPECT_EQ(bytes[0] | bytes[1], order == KLByteOrder::kBig ? 1 : 0);
    StyledDoc back;
    ParcelReadOptions r;
    r.order = order;
    r.requireOrderMark = order == KLByteOrder::kBig;
    ASSERT_EQ(ImportNative(bytes.data(), bytes.size(), r, &back), kNoErr);
    EXPECT_EQ(DumpDocument(back, DumpNames::kIndexes), DumpDocument(doc, DumpNames::kIndexes));
  }
  StyledDoc empty;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ExportNative(empty, {}, &bytes), kClassLibErrMemory);
}

// Records equal in value are written once: two fonts that differ only in their number in
// the font table (which is not written) give one font record, and the two text styles that
// name them one style record.
TEST(Parcel, EqualRecordsAreShared) {
  StyledDoc doc;
  for (int32_t number : {-1, 7}) {
    auto* style = new CTextStyle;
    style->face_ = 1;
    CFontDef* font = new CFontDef;
    font->SetName("Liberation Sans", 15);
    font->number_ = number;
    style->SetFont(&font);
    (void)doc.AppendRun(reinterpret_cast<const uint8_t*>("ab"), 2, style, nullptr);
  }
  ASSERT_EQ(doc.Styles().Styles().Count(), 2);
  std::vector<uint8_t> bytes;
  ParcelWriteOptions w;
  w.order = KLByteOrder::kBig;
  ASSERT_EQ(ExportNative(doc, w, &bytes), kNoErr);
  const auto count = [&](size_t at) { return int32_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]; };
  EXPECT_EQ(count(6), 1) << "fonts";
  EXPECT_EQ(count(18), 2) << "runs";
  EXPECT_EQ(count(22), 1) << "styles";
  EXPECT_EQ(count(26), 2) << "bin items: the font's name and the (empty) tab array, once each";
  StyledDoc back;
  ParcelReadOptions r;
  r.order = KLByteOrder::kBig;
  ASSERT_EQ(ImportNative(bytes.data(), bytes.size(), r, &back), kNoErr);
  // One style for both runs: they read back as one run.
  ASSERT_NE(back.Styles().FirstRun(), nullptr);
  EXPECT_EQ(back.Styles().FirstRun()->Length(), 4);
  EXPECT_EQ(back.Styles().Styles().Count(), 1);
  EXPECT_EQ(std::string(back.Text().begin(), back.Text().end()), "abab");
}

// A byte-exact walk over a small parcel: each field below is changed to a value the data
// does not bear out, and the parcel must be refused with the document untouched.
TEST(Parcel, RefusesMalformedData) {
  StyledDoc doc;
  BuildSampleDoc(&doc);
  std::vector<uint8_t> good;
  ASSERT_EQ(ExportNative(doc, {}, &good), kNoErr);
  KLByteReader h(good.data(), good.size(), KLByteOrder::kLittle);
  const uint32_t objects = h.U32At(parcel::kObjectCount), fonts = h.U32At(parcel::kFontCount),
                 revisions = h.U32At(parcel::kRevisionCount), sections = h.U32At(parcel::kSectionCount),
                 styles = h.U32At(parcel::kStyleCount);
  const size_t styleAt = parcel::kHeaderSize + objects * parcel::kObjectRecord + fonts * parcel::kFontRecord +
                         revisions * parcel::kRevisionRecord + sections * parcel::kSectionRecord;
  const size_t runAt = styleAt + styles * parcel::kStyleRecord;
  const size_t objectAt = parcel::kHeaderSize;
  const struct {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"run count beyond the data", parcel::kRunCount, 100000},
      {"negative object count", parcel::kObjectCount, 0xFFFFFFFF},
      {"bin count larger than its items", parcel::kBinCount, h.U32At(parcel::kBinCount) + 1},
      {"bin size beyond the data", parcel::kBinSize, 0x7FFFFFFF},
      {"text size not what the runs cover", parcel::kTextSize, h.U32At(parcel::kTextSize) - 1},
      {"descriptor index out of the bin", parcel::kDescriptorIndex, 9999},
      {"run style index", runAt + 4, styles},
      {"run object index", runAt + 8, 77},
      {"negative run length", runAt, 0xFFFFFFF0},
      {"style class", styleAt, 207},
      {"style section index", styleAt + parcel::kStyleSection, sections},
      {"style revision index", styleAt + parcel::kStyleRevision, revisions + 3},
      {"style tab bin index", styleAt + parcel::kStyleTabs, 5000},
      {"style font index", styleAt + parcel::kStyleFont, fonts + 1},
      {"object class", objectAt, 47},
      {"object data index", objectAt + parcel::kObjectData, 5000},
      {"object name index", objectAt + parcel::kObjectName, 0x80000000},
  };
  const std::string before = DumpDocument(doc, DumpNames::kIndexes);
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    KLByteWriter(bad.data() + c.at, 4, KLByteOrder::kLittle).U32(c.value);
    EXPECT_EQ(ImportNative(bad.data(), bad.size(), {}, &doc), kParcelErrBadData) << c.what;
    EXPECT_EQ(DumpDocument(doc, DumpNames::kIndexes), before) << c.what;
  }
  // A bin item length running past the bin.
  std::vector<uint8_t> bad = good;
  const size_t binAt = runAt + h.U32At(parcel::kRunCount) * parcel::kRunRecord;
  KLByteWriter(bad.data() + binAt, 4, KLByteOrder::kLittle).U32(0xFFFFFF00);
  EXPECT_EQ(ImportNative(bad.data(), bad.size(), {}, &doc), kParcelErrBadData);
  // Every truncation is refused.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_NE(ImportNative(good.data(), n, {}, &doc), kNoErr) << n;
  }
  EXPECT_EQ(ImportNative(good.data(), 47, {}, &doc), kParcelErrShort);
  ParcelReadOptions body;
  body.requireOrderMark = true;
  EXPECT_EQ(ImportNative(good.data(), good.size(), body, &doc), kParcelErrBadData) << "order mark 0";
  EXPECT_EQ(DumpDocument(doc, DumpNames::kIndexes), before);
}

TEST(Parcel, ReferencesStayInProcess) {
  StyledDoc doc;
  BuildSampleDoc(&doc);
  std::vector<uint32_t> ids;
  ParcelWriteOptions w;
  w.byReference = true;
  w.references = &ids;
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ExportNative(doc, w, &bytes), kNoErr);
  ASSERT_EQ(ids.size(), 1u);
  CDocImage* image = doc.Images().front();
  const int32_t refs = image->Refs();

  // Honoured for this process's own parcel: the same image, shared.
  StyledDoc here;
  ParcelReadOptions trusted;
  trusted.honourReferences = true;
  ASSERT_EQ(ImportNative(bytes.data(), bytes.size(), trusted, &here), kNoErr);
  ASSERT_EQ(here.Images().size(), 1u);
  EXPECT_EQ(here.Images().front(), image);
  EXPECT_GT(image->Refs(), refs);

  // From outside (a clipboard or drop), the 4 bytes are only picture data.
  StyledDoc outside;
  ASSERT_EQ(ImportNative(bytes.data(), bytes.size(), {}, &outside), kNoErr);
  ASSERT_EQ(outside.Images().size(), 1u);
  EXPECT_NE(outside.Images().front(), image);
  EXPECT_EQ(outside.Images().front()->GetImageDataSize(), 4);

  // An id the registry no longer knows is refused.
  for (uint32_t id : ids) ImageRegistryRemove(id);
  StyledDoc late;
  EXPECT_EQ(ImportNative(bytes.data(), bytes.size(), trusted, &late), kParcelErrReference);
  EXPECT_EQ(late.TextLength(), 0);
}

}  // namespace
