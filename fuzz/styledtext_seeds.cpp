// Writes seed inputs for fuzz_styledtext: a small styled document in each form the target
// reads, behind the target's two leading bytes (form, text length).
//
// Usage: fuzz_styledtext_seeds OUTPUT_FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "client/text/bodystore.h"
#include "client/text/document.h"
#include "client/text/parcel.h"
#include "client/text/rtf.h"

namespace {

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Each count passed to AppendRun must match its literal's bytes, with \r and \t counting as one: 6
// + 11 + 4 + 1 = 22 for the four runs. The styles and attachments are handed over as raw pointers
// and not deleted here.
void Build(StyledDoc* doc) {
  auto* bold = new CTextStyle;
  bold->face_ = 1;
  CFontDef* font = new CFontDef("Arial");
  bold->SetFont(&font);
  (void)doc->AppendRun(U("Title\r"), 6, bold, nullptr);
  auto* plain = new CTextStyle;
  plain->foreColour_ = 0xFF000000u;
  plain->attrs_ = kAttrQuoted;
  (void)doc->AppendRun(U("quoted\ttext"), 11, plain, nullptr);
  auto* link = new CBodyLink;
  link->SetLinkText("http://example.com/", 19);
  (void)doc->AppendRun(U("link"), 4, new CMarkerStyle, link);
  auto* image = new CDocImage;
  // A 40-byte header for one 24-bit pixel, then 1, 2, 3 and a zero that pads the row to four
  // bytes: 44 bytes in all.
  std::vector<uint8_t> dib = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0};
  (void)image->SetImageData(&dib, kDataMSWDIB);
  auto* picture = new CBodyPicture;
  picture->SetImage(image);
  // The same image pointer goes to both the picture and the document's image list.
  doc->AddImage(image);
  (void)doc->AppendRun(U(" "), 1, new CPictureStyle, picture);
}

// The folder must already exist, or fopen fails and the result is false.
bool Save(const std::string& folder, const char* name, uint8_t form, uint8_t length, const void* data, size_t size) {
  FILE* f = fopen((folder + "/" + name).c_str(), "wb");
  if (f == nullptr) return false;
  const uint8_t head[2] = {form, length};
  const bool ok = fwrite(head, 1, 2, f) == 2 && fwrite(data, 1, size, f) == size;
  // fclose comes first so the file is closed even after a short write, and so an error in flushing
  // buffered bytes also counts as failure.
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  StyledDoc doc;
  Build(&doc);
  // The head has one byte for the length, so text over 255 bytes would wrap.
  const uint8_t length = uint8_t(doc.TextLength());
  std::vector<uint8_t> native, flat, block;
  std::string rtf;
  // All four forms are built before the first file is opened, so a failed export leaves the folder
  // untouched.
  bool ok = ExportNative(doc, {}, &native) == kNoErr && SaveFlatBody(doc, &flat) == kNoErr &&
            SaveStyleBlock(doc, true, &block) == kNoErr && WriteRTF(doc, &rtf) == kNoErr;
  ok = ok && Save(folder, "native", 0, length, native.data(), native.size()) &&
       Save(folder, "flat", 1, length, flat.data(), flat.size()) &&
       Save(folder, "block", 2, length, block.data(), block.size()) &&
       Save(folder, "rtf", 3, length, rtf.data(), rtf.size());
  return ok ? 0 : 1;
}
