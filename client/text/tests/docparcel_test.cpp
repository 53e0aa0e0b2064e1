// The parcel container: the types it offers for each kind of content, conversions on
// request, styled pieces appended from a document, and merges that check what they read.
#include "client/text/docparcel.h"

#include <gtest/gtest.h>

#include <map>

#include <cstring>
#include <string>
#include <vector>

#include "client/graphics/dibitmap.h"
#include "client/graphics/imageconvert.h"
#include "client/text/docdump.h"
#include "client/text/parcel.h"
#include "client/text/parcel_format.h"
#include "client/text/tests/sample_doc.h"
#include "runtime/klrestypes.h"
#include "runtime/klbytes.h"
#include "runtime/klmemory.h"

namespace {

std::vector<uint8_t> Bytes(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }

std::vector<uint8_t> SmallPng() {
  CDIBitmap bitmap(2, 2);
  bitmap.SetPaletteEntry(0, 0, 128, 0);
  for (int y = 0; y < 2; ++y) std::memset(bitmap.GetRow(y), 0, 2);
  KLUniqueHandle h(ExportPNG(&bitmap));
  KLHandleLock lock(h.get());
  return std::vector<uint8_t>(lock.bytes(), lock.bytes() + lock.size());
}

TEST(DocParcel, OffersAndProducesTypesBySource) {
  struct Case {
    const char* name;
    std::vector<uint8_t> source;
    int32_t type;
    std::vector<int32_t> before;  // offered on creation
    std::vector<int32_t> after;   // once the content is built
  };
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  const std::vector<Case> cases = {
      {"plain text", Bytes("a\r\nb\nc\fd"), kDataText, {13, 5, 6}, {13, 12, 5, 6}},
      {"a URL", Bytes("http://example.com/"), kDataURL, {13, 5, 6, 15}, {13, 12, 5, 6, 15}},
      {"RTF", Bytes("{\\rtf1 plain}"), kDataRTF, {13, 12, 5, 6}, {13, 12, 5, 6}},
      {"a GIF", gif, kDataGif, {23, 13}, {23, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDocParcel parcel;
    std::vector<uint8_t> source = c.source;
    parcel.SetSource(&source, c.type);
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(parcel.OfferedTypes(), c.before);
    EXPECT_EQ(parcel.ProvideData(0, nullptr, kDataStyledText), kNoErr);
    EXPECT_EQ(parcel.ProvideData(0, nullptr, kDataMSWDIB), 1);
    std::vector<uint8_t> out;
    EXPECT_EQ(parcel.ProvideData(1, &out, c.type), kParcelErrNoItem);
    ASSERT_EQ(parcel.ProvideData(0, &out, c.type), kNoErr);
    EXPECT_EQ(out, c.source);  // the source's own type is the source unchanged
    ASSERT_EQ(parcel.ProvideData(0, &out, kDataStyledText), kNoErr);
    EXPECT_EQ(parcel.OfferedTypes(), c.after);
    EXPECT_EQ(parcel.ProvideData(0, &out, kDataMacStyl), 6001);
    EXPECT_TRUE(out.empty());
  }
  // A picture that decodes is also offered, and produced, as PICT, DIB and GIF.
  CDocParcel picture;
  std::vector<uint8_t> png = SmallPng();
  picture.SetSource(&png, kDataPNG);
  ASSERT_EQ(picture.BuildParts(), 1);
  EXPECT_EQ(picture.OfferedTypes(), (std::vector<int32_t>{24, 7, 10, 23, 13}));
  std::vector<uint8_t> gifOut;
  ASSERT_EQ(picture.ProvideData(0, &gifOut, kDataGif), kNoErr);
  EXPECT_EQ(std::string(gifOut.begin(), gifOut.begin() + 4), "GIF8");
  // The DIB and PICT forms decode back to the same 2 x 2 image.
  std::vector<uint8_t> dib, pict;
  ASSERT_EQ(picture.ProvideData(0, &dib, kDataMSWDIB), kNoErr);
  ASSERT_EQ(picture.ProvideData(0, &pict, kDataMacPICT), kNoErr);
  CDIBitmap fromDib, fromPict;
  ASSERT_EQ(ImportBMP(dib.data(), dib.size(), &fromDib), 0);
  EXPECT_EQ(fromDib.width, 2);
  ASSERT_EQ(ImportPICT(pict.data(), pict.size(), &fromPict), 0);
  EXPECT_EQ(fromPict.height, 2);
  TransferItemInfo info{};
  EXPECT_EQ(picture.GetTypeInfo(0, 1, &info), 0);
  EXPECT_EQ(info.dataType, kDataMacPICT);
  EXPECT_EQ(picture.GetTypeInfo(0, 5, &info), 1);
  EXPECT_EQ(picture.GetTypeInfo(1, 0, &info), kParcelErrNoItem);

  // Text is cleaned on the way in: CR LF and LF become CR, a form feed goes.
  CDocParcel text;
  std::vector<uint8_t> source = Bytes("a\r\nb\nc\fd");
  text.SetSource(&source, kDataText);
  std::vector<uint8_t> out;
  ASSERT_EQ(text.ProvideData(0, &out, kDataPCText), kNoErr);
  EXPECT_EQ(std::string(out.begin(), out.end()), "a\r\nb\r\ncd");
  EXPECT_EQ(text.GetImportChange().w[0], kChangeKind);
}

// A provider of items in several types, as a drag or the clipboard offers them.
class CItems : public CTransferData {
 public:
  std::vector<std::map<int32_t, std::string>> items;
  int32_t GetCount() override { return int32_t(items.size()); }
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override {
    if (index < 0 || size_t(index) >= items.size()) return 6005;
    auto it = items[size_t(index)].find(type);
    if (it == items[size_t(index)].end()) return 6004;
    if (out != nullptr) out->assign(it->second.begin(), it->second.end());
    return 0;
  }
};

// Loading from a provider takes the most preferred type any item offers, from the start item
// on; styled text of the 'styl' kind brings the item's plain text as the content while it
// stays the source.
TEST(DocParcel, LoadsTheBestTypeAProviderOffers) {
  CItems provider;
  provider.items = {{{kDataText, "first"}}, {{kDataMacStyl, "\x00\x01"}, {kDataText, "styled\nline"}}};
  CDocParcel parcel;
  ASSERT_EQ(parcel.LoadFromProvider(&provider, 0), 1);
  EXPECT_EQ(parcel.SourceType(), kDataMacStyl);
  EXPECT_EQ(std::string(parcel.Document().Text().begin(), parcel.Document().Text().end()), "styled\rline");
  std::vector<uint8_t> out;
  ASSERT_EQ(parcel.ProvideData(0, &out, kDataText), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), "styled\rline");

  CDocParcel fromSecond;
  provider.items[1].erase(kDataMacStyl);
  ASSERT_EQ(fromSecond.LoadFromProvider(&provider, 1), 1);
  EXPECT_EQ(fromSecond.SourceType(), kDataText);
  ASSERT_EQ(fromSecond.BuildParts(), 1);
  EXPECT_EQ(std::string(fromSecond.Document().Text().begin(), fromSecond.Document().Text().end()), "styled\rline");

  CItems nothing;
  nothing.items = {{{999, "x"}}};
  CDocParcel none;
  EXPECT_EQ(none.LoadFromProvider(&nothing, 0), 0);
  std::vector<uint8_t> text = {'k', 'e', 'p', 't'};
  EXPECT_EQ(CDocParcel::FetchProviderText(&nothing, &text), 0);
  EXPECT_TRUE(text.empty());
}

TEST(DocParcel, ANamedPictureTravelsAsAFile) {
  CDocParcel parcel;
  std::vector<uint8_t> png = SmallPng();
  const size_t size = png.size();
  parcel.SetSource(&png, kDataPNG);
  ASSERT_EQ(parcel.BuildParts(), 1);
  const std::string name = "a picture with a rather long name.png";  // 37 bytes: 33 kept
  parcel.Document().Styles().FirstRun()->object_->SetFileName(name.data(), int32_t(name.size()));
  CDocParcel named;
  ASSERT_EQ(named.MergeFrom(&parcel), 1);
  EXPECT_EQ(named.OfferedTypes(), (std::vector<int32_t>{24, 20, 2, 3, 7, 10, 23, 13}));
  std::vector<uint8_t> info;
  ASSERT_EQ(named.ProvideData(0, &info, 2), kNoErr);
  ASSERT_EQ(info.size(), kFileInfoSize);
  uint32_t type = 0, creator = 0, length = 0;
  memcpy(&type, info.data(), 4);
  memcpy(&creator, info.data() + 4, 4);
  memcpy(&length, info.data() + kFileInfoDataSize, 4);
  EXPECT_EQ(type, KLFourCC("PNGf"));
  EXPECT_EQ(creator, KLFourCC("ogle"));
  EXPECT_EQ(info[kFileInfoName], kFileInfoNameMax);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info[kFileInfoName + 1]), kFileInfoNameMax),
            name.substr(0, kFileInfoNameMax));
  EXPECT_EQ(length, size);
  std::vector<uint8_t> contents;
  ASSERT_EQ(named.ProvideData(0, &contents, 20), kNoErr);
  EXPECT_EQ(contents.size(), size);
}

TEST(DocParcel, TheBodyPrefixIsWalkedWithinItsData) {
  const uint8_t tiny[8] = {};
  EXPECT_EQ(BodyPrefixLength(tiny, sizeof tiny), 10u);
  EXPECT_EQ(BodyPrefixLength(nullptr, 40), 0u);
  // Two strings, one 3-byte entry, then a 3-byte and a 6-byte entry of the second kind.
  std::vector<uint8_t> body = {0, 0, 0, 1, 2, 0, 0, 1, 0, 2};
  for (const char* s : {"ab", "c"}) {
    body.push_back(uint8_t(strlen(s)));
    body.insert(body.end(), s, s + strlen(s));
  }
  body.insert(body.end(), {1, 2, 3});
  body.insert(body.end(), {4, 5, 6});
  body.insert(body.end(), {7, 200, 9, 10, 11, 12});
  const size_t prefix = body.size();
  body.insert(body.end(), {0xAA, 0xBB});
  EXPECT_EQ(BodyPrefixLength(body.data(), body.size()), prefix);
  EXPECT_EQ(BodyPrefixLength(body.data(), prefix - 2), prefix - 2);  // cut short: as far as it goes
}

TEST(DocParcel, AppendedPiecesRoundTripThroughTheNativeForm) {
  StyledDoc doc;
  BuildSampleDoc(&doc);
  CDocParcel parcel;
  int32_t at = 0;
  for (CStyleRun* run = doc.Styles().FirstRun(); run != nullptr; run = run->Next()) {
    ASSERT_EQ(parcel.AppendStyledText(doc.Text().data() + at, run->Length(), run->style_, run->object_),
              at + run->Length());
    at += run->Length();
  }
  EXPECT_EQ(DumpDocument(parcel.Document(), DumpNames::kIndexes), DumpDocument(doc, DumpNames::kIndexes));
  std::vector<uint8_t> native;
  ASSERT_EQ(parcel.ProvideData(0, &native, kDataStyledText), kNoErr);
  CDocParcel back;
  back.SetSource(&native, kDataStyledText);
  ASSERT_EQ(back.BuildParts(), 1);
  EXPECT_EQ(DumpDocument(back.Document(), DumpNames::kIndexes), DumpDocument(doc, DumpNames::kIndexes));

  // Plain pieces without a style join the text run before them.
  CDocParcel plain;
  (void)plain.AppendStyledText(reinterpret_cast<const uint8_t*>("ab"), 2, nullptr, nullptr);
  EXPECT_EQ(plain.AppendStyledText(reinterpret_cast<const uint8_t*>("cd"), 2, nullptr, nullptr), 4);
  EXPECT_EQ(plain.Document().Styles().Runs().Count(), 1);
}

TEST(DocParcel, MergesCheckWhatTheyRead) {
  StyledDoc doc;
  BuildSampleDoc(&doc);
  std::vector<uint8_t> native;
  ASSERT_EQ(ExportNative(doc, {}, &native), kNoErr);

  CDocParcel parcel;
  (void)parcel.AppendStyledText(reinterpret_cast<const uint8_t*>("kept"), 4, nullptr, nullptr);
  const std::string before = DumpDocument(parcel.Document(), DumpNames::kIndexes);
  EXPECT_EQ(parcel.MergeFrom(native.data(), 47), 0);
  std::vector<uint8_t> bad = native;
  bad[2] = 0x7F;  // more objects than the data holds
  EXPECT_EQ(parcel.MergeFrom(bad.data(), bad.size()), 0);
  EXPECT_EQ(DumpDocument(parcel.Document(), DumpNames::kIndexes), before);
  ASSERT_EQ(parcel.MergeFrom(native.data(), native.size()), 1);
  EXPECT_EQ(parcel.Document().TextLength(), 4 + doc.TextLength());

  // Pictures by reference: honoured between parcels of this process; from bytes an id is
  // only data, never a way to another document's image.
  CDocParcel source;
  source.SetByReference(true);
  for (CStyleRun* run = doc.Styles().FirstRun(); run != nullptr; run = run->Next()) {
    if (run->object_ != nullptr && run->object_->GetClassID() == kClassBodyPicture) {
      (void)source.AppendStyledText(reinterpret_cast<const uint8_t*>(" "), 1, run->style_, run->object_);
    }
  }
  std::vector<uint8_t> byReference;
  ASSERT_EQ(source.ProvideData(0, &byReference, kDataStyledText), kNoErr);
  CDocParcel outside;
  ASSERT_EQ(outside.MergeFrom(byReference.data(), byReference.size()), 1);
  ASSERT_EQ(outside.Document().Images().size(), 1u);
  EXPECT_NE(outside.Document().Images()[0], source.Document().Images()[0]);
  EXPECT_EQ(outside.Document().Images()[0]->Data().size(), 4u);
  CDocParcel inside;
  ASSERT_EQ(inside.MergeFrom(&source), 1);
  ASSERT_EQ(inside.Document().Images().size(), 1u);
  EXPECT_EQ(inside.Document().Images()[0], source.Document().Images()[0]);
}

TEST(DocParcel, TheDescriptorTravelsWithTheNativeFormAndIsChecked) {
  CDocParcel parcel;
  (void)parcel.AppendStyledText(reinterpret_cast<const uint8_t*>("abc"), 3, nullptr, nullptr);
  std::string name = "untouched";
  uint16_t a = 0, b = 0;
  uint32_t server = 0;
  EXPECT_EQ(parcel.GetParcelDescriptor(&name, &a, &b, &server), 0);
  EXPECT_EQ(name, "untouched");
  parcel.SetParcelDescriptor("Docs", 3, 4, 0x0A0B0C0D);
  std::vector<uint8_t> native;
  ASSERT_EQ(parcel.ProvideData(0, &native, kDataStyledText), kNoErr);
  ASSERT_GE(native.size(), parcel::kHeaderSize);
  KLByteReader header(native.data(), native.size(), KLByteOrder::kLittle);
  const int32_t index = int32_t(header.U32At(parcel::kDescriptorIndex));
  ASSERT_GE(index, 1);  // after the name's item

  std::vector<uint8_t> copy = native;
  CDocParcel back;
  back.SetSource(&copy, kDataStyledText);
  ASSERT_EQ(back.BuildParts(), 1);
  ASSERT_EQ(back.GetParcelDescriptor(&name, &a, &b, &server), 1);
  EXPECT_EQ(name, "Docs");
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(server, 0x0A0B0C0Du);
  CDocParcel merged;
  ASSERT_EQ(merged.MergeFrom(native.data(), native.size()), 1);
  EXPECT_EQ(merged.GetParcelDescriptor(nullptr, &a, nullptr, nullptr), 1);

  // The header must name a 12-byte item of the bin: the name's item or one past the bin is
  // refused.
  for (int32_t wrong : {index - 1, 1000}) {
    std::vector<uint8_t> bad = native;
    for (size_t i = 0; i < 4; ++i) bad[parcel::kDescriptorIndex + i] = uint8_t(uint32_t(wrong) >> (8 * i));
    CDocParcel refused;
    EXPECT_EQ(refused.MergeFrom(bad.data(), bad.size()), 0) << wrong;
    EXPECT_EQ(refused.GetParcelDescriptor(nullptr, nullptr, nullptr, nullptr), 0) << wrong;
  }
}

}  // namespace
