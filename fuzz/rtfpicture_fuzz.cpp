// Feeds arbitrary bytes to the RTF reader as the data of a picture group: the first byte
// picks the picture's kind (DIB, QuickDraw picture, Windows bitmap, metafile), its size
// words and whether the data comes as hexadecimal digits or a \bin run. The picture is
// pasted into a text pane, laid out and drawn into an offscreen port. Nothing may be read
// outside the data, the runs cover the text, and an image that is made has a sane size.
// Seeds: fuzz_textpane_seeds <folder>.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/objects/drawport.h"
#include "client/text/docparcel.h"
#include "client/text/textpane.h"
#include "platform/win32/gdi.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const char* const kKinds[] = {"\\dibitmap", "\\macpict", "\\wbitmap", "\\wmetafile8"};
  const uint8_t control = data[0];
  const int w = data[1], h = data[2];
  data += 3;
  size -= 3;
  std::string rtf = "{\\rtf1 before {\\pict";
  rtf += kKinds[control & 3];
  rtf += "\\picw" + std::to_string(w) + "\\pich" + std::to_string(h) + " ";
  if (control & 4) {
    rtf += "\\bin" + std::to_string(size) + " ";
    rtf.append(reinterpret_cast<const char*>(data), size);
  } else {
    rtf += Hex(data, size);
  }
  rtf += "} after}";
  std::vector<uint8_t> bytes(rtf.begin(), rtf.end());
  CTextPane* pane = new CTextPane;
  CDocParcel parcel;
  parcel.SetSource(&bytes, 12);
  int32_t caret = 0;
  (void)pane->PasteParcel(&parcel, kUndoPaste, &caret, true, false);
  const StyledDoc& doc = pane->Document();
  int32_t covered = 0;
  for (const CStyleRun* run = doc.Styles().FirstRun(); run != nullptr; run = run->Next()) covered += run->Length();
  Check(covered == doc.TextLength());
  for (const CDocImage* image : doc.Images()) {
    int32_t iw = 0, ih = 0;
    image->GetSize(&iw, &ih);
    Check(iw >= 0 && ih >= 0 && iw <= 16384 && ih <= 16384);
  }
  // Drawn into an offscreen port.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 200, 200);
  HGDIOBJ old = SelectObject(dc, bitmap);
  PortFocus(dc);
  LineDrawOptions options;
  options.clip = TextRect{0, 0, 200, 200};
  (void)pane->Layout().DrawLines(options);
  PortUnfocus(true);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  CPropertyRoot::Dispose(pane);
  return 0;
}
