// Feeds arbitrary bytes to a text pane as a parcel: the first byte picks the form the bytes
// claim to be (native, RTF, plain text, a PNG, a DIB, a file path), the second where in the
// pane's text they go, the rest is the data. The merge may refuse, but it never reads
// outside the data, the pane's runs always cover its text exactly, and undoing the paste
// gives the text back as it was. Seeds: fuzz_textpane_seeds <folder>.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/text/docparcel.h"
#include "client/text/textpane.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

int32_t Covered(const StyledDoc& doc) {
  int32_t total = 0;
  for (const CStyleRun* run = doc.Styles().FirstRun(); run != nullptr; run = run->Next()) total += run->Length();
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int32_t kForms[] = {13, 12, 5, 24, 10, 1};
  const int32_t form = kForms[data[0] % 6];
  const uint8_t where = data[1];
  std::vector<uint8_t> bytes(data + 2, data + size);
  CTextPane* pane = new CTextPane;
  const std::string before = "The pane's own text, styled.\r";
  (void)pane->InsertRawText(0, reinterpret_cast<const uint8_t*>(before.data()), int32_t(before.size()));
  const int32_t at = where % (pane->GetTextLength() + 1);
  pane->SetSelection(at, at);
  CDocParcel parcel;
  parcel.SetSource(&bytes, form);
  int32_t caret = 0;
  const int32_t pasted = pane->PasteParcel(&parcel, kUndoPaste, &caret, true, false);
  const StyledDoc& doc = pane->Document();
  Check(Covered(doc) == doc.TextLength());
  if (pasted != 0 && doc.TextLength() != int32_t(before.size())) {
    (void)pane->DoCommand(16);
    Check(pane->Text() == before);
    Check(Covered(doc) == doc.TextLength());
  }
  CPropertyRoot::Dispose(pane);
  return 0;
}
