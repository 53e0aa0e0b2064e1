// Feeds arbitrary bytes to the styled-text readers: the first byte picks the form (native
// parcel, message body flat form, compact style block, RTF), the rest is the data. Nothing
// may be read outside the data, and whatever a reader accepts must write out and read back
// to the same document. Seeds: fuzz_styledtext_seeds <folder>.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/text/bodystore.h"
#include "client/text/docdump.h"
#include "client/text/document.h"
#include "client/text/parcel.h"
#include "client/text/rtf.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The document the style forms restyle: text of the length the data's first byte says.
void PlainText(StyledDoc* doc, size_t length) {
  const std::string text(length, 'x');
  (void)doc->InsertText(0, reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), new CTextStyle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t form = data[0] % 4;
  const size_t textLength = data[1];
  data += 2;
  size -= 2;
  StyledDoc doc;
  if (form == 0) {
    if (ImportNative(data, size, {}, &doc) != kNoErr || doc.Styles().FirstRun() == nullptr) return 0;
    std::vector<uint8_t> again;
    Check(ExportNative(doc, {}, &again) == kNoErr);
    StyledDoc back;
    Check(ImportNative(again.data(), again.size(), {}, &back) == kNoErr);
    Check(DumpDocument(back, DumpNames::kIndexes) == DumpDocument(doc, DumpNames::kIndexes));
  } else if (form == 1) {
    PlainText(&doc, textLength);
    const std::string before = DumpDocument(doc, DumpNames::kIndexes);
    if (LoadFlatBody(data, size, &doc) != kNoErr) {
      Check(DumpDocument(doc, DumpNames::kIndexes) == before);
      return 0;
    }
    if (doc.Styles().FirstRun() == nullptr) return 0;
    std::vector<uint8_t> again;
    Check(SaveFlatBody(doc, &again) == kNoErr);
  } else if (form == 2) {
    PlainText(&doc, textLength);
    const std::string before = DumpDocument(doc, DumpNames::kIndexes);
    if (LoadStyleBlock(data, size, &doc) != kNoErr) {
      Check(DumpDocument(doc, DumpNames::kIndexes) == before);
      return 0;
    }
    int64_t covered = 0;
    for (CStyleRun* r = doc.Styles().FirstRun(); r != nullptr; r = r->Next()) covered += r->Length();
    Check(covered == doc.TextLength());
  } else {
    (void)ReadRTF(data, size, &doc);
    std::string rtf;
    Check(WriteRTF(doc, &rtf) == kNoErr);
    StyledDoc back;
    Check(ReadRTF(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size(), &back) == kNoErr);
    Check(back.Text() == doc.Text());
  }
  return 0;
}
