// Writes seed inputs for fuzz_insertparcel and fuzz_rtfpicture into <folder>/insertparcel
// and <folder>/rtfpicture: parcels the system's own writers make (styled text with a
// picture, plain text, RTF) and small pictures (a DIB, a QuickDraw picture's opening words).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/text/docparcel.h"
#include "client/text/document.h"
#include "client/text/parcel.h"
#include "client/text/rtf.h"

namespace {

// The folder is created on demand, and an existing one is accepted, so repeated calls can share
// it. The temporary stream closes at the end of its statement, so the file is complete on return,
// replacing an older one of that name.
void Write(const std::filesystem::path& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       std::streamsize(bytes.size()));
}

// Two pixels of three bytes make 6, padded to 8 per row; two rows give the 16 bytes after the
// 40-byte header. Header fields not set below stay zero, which means no compression.
std::vector<uint8_t> TinyDib() {
  std::vector<uint8_t> b(40 + 16, 0);
  const uint32_t header = 40;
  const int32_t w = 2, h = 2;
  const uint16_t planes = 1, bits = 24;
  memcpy(&b[0], &header, 4);
  memcpy(&b[4], &w, 4);
  memcpy(&b[8], &h, 4);
  memcpy(&b[12], &planes, 2);
  memcpy(&b[14], &bits, 2);
  for (size_t i = 40; i < b.size(); ++i) b[i] = 0x60;
  return b;
}

// Builds a new vector, so the caller's bytes stay as they were.
std::vector<uint8_t> With(uint8_t first, uint8_t second, const std::vector<uint8_t>& rest) {
  std::vector<uint8_t> out{first, second};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_textpane_seeds <folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  StyledDoc doc;
  const std::string text = "Styled words and a picture:\r";
  auto* bold = new CTextStyle;
  bold->face_ = 1;
  (void)doc.AppendRun(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), bold, nullptr);
  auto* image = new CDocImage;
  std::vector<uint8_t> dib = TinyDib();
  (void)image->SetImageData(&dib, 10);
  auto* picture = new CBodyPicture;
  picture->SetImage(image);
  doc.AddImage(image);
  (void)doc.AppendRun(reinterpret_cast<const uint8_t*>("[Image:x]"), 9, new CPictureStyle, picture);
  std::vector<uint8_t> native;
  // Both exports finish before the first Write, so a failure returns 1 with no folder made.
  if (ExportNative(doc, {}, &native).code() != 0) return 1;
  std::string rtf;
  if (WriteRTF(doc, &rtf).code() != 0) return 1;
  const std::filesystem::path parcels = root / "insertparcel";
  Write(parcels, "native", With(0, 5, native));
  Write(parcels, "rtf", With(1, 9, std::vector<uint8_t>(rtf.begin(), rtf.end())));
  // Mixes a CR LF pair and a form feed with letters, so the short text holds several kinds of
  // break.
  Write(parcels, "text", With(2, 0, std::vector<uint8_t>{'a', '\r', '\n', 'b', '\f', 'c'}));
  Write(parcels, "dib", With(4, 3, TinyDib()));
  // The path's eight characters are stored without a terminating zero.
  Write(parcels, "file", With(5, 1, std::vector<uint8_t>{'C', ':', '\\', 'x', '.', 't', 'x', 't'}));
  const std::filesystem::path pictures = root / "rtfpicture";
  // Gives just the three bytes 0, 2, 2, with no picture data behind them.
  Write(pictures, "dib", With(0, 2, std::vector<uint8_t>{2}));
  // The same three bytes again, now followed by the 56-byte DIB, 59 in all.
  std::vector<uint8_t> dibSeed{0, 2, 2};
  const std::vector<uint8_t> tiny = TinyDib();
  dibSeed.insert(dibSeed.end(), tiny.begin(), tiny.end());
  Write(pictures, "dib-hex", dibSeed);
  // Only the first byte differs from the previous seed; the DIB bytes are identical.
  dibSeed[0] = 4;
  Write(pictures, "dib-bin", dibSeed);
  // After three leading bytes come a big-endian size word, a frame from 0,0 to 10,10 and the
  // version 2 opcode words 0x0011 and 0x02FF.
  Write(pictures, "pict", std::vector<uint8_t>{1, 10, 10, 0, 0x20, 0, 0, 0, 0, 0, 10, 0, 10, 0, 0x11, 0x02, 0xFF});
  return 0;
}
