/*
 * Builds document content for tests of the readers and writers. BuildSampleDoc appends runs in a
 * fixed order, each with a style and, where the run stands for more than text, a body part. Fonts,
 * sections and revisions are handed to their style by the address of a local pointer, which is not
 * used again afterwards. MakeTextStyle makes a single style for tests that append their own runs.
 */
#include "client/text/tests/sample_doc.h"

#include <cstring>

#include "client/text/document.h"

namespace {
const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }
}  // namespace

void BuildSampleDoc(StyledDoc* doc) {
  auto* heading = new CTextStyle;
  heading->face_ = 1;
  heading->SetSize(18);
  heading->justification_ = kJustCentre;
  heading->foreColour_ = 0x20408000;
  CFontDef* font = new CFontDef;
  font->SetName("Liberation Serif", 16);
  font->charset_ = 0;
  heading->SetFont(&font);
  CSectDef* section = new CSectDef(SectionValues{1, 2, 3});
  heading->SetSection(&section);
  (void)doc->AppendRun(U("Heading\r"), 8, heading, nullptr);

  auto* body = new CTextStyle;
  body->InsertTabStop(50);
  body->InsertTabStop(120);
  body->leftIndent_ = 4;
  body->firstIndent_ = 12;
  auto* rev = new CRevDef(RevisionDescriptor{3600, "ann", "http://x.example/", "edited"});
  body->SetRevision(&rev);
  (void)doc->AppendRun(U("Body\ttext with a tab.\r"), 22, body, nullptr);

  auto* image = new CDocImage;
  // Only the start of a GIF: the signature, then width 1 and height 1 as little-endian 16-bit
  // values, which agree with the picture's size below.
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  (void)image->SetImageData(&gif, kDataGif);
  (void)image->SetImageFileName("photo.gif", 9);
  auto* picture = new CBodyPicture;
  picture->dataType_ = kDataGif;
  picture->SetFileName("photo.gif", 9);
  picture->SetImage(image);
  // The checksum here and the load state below are copied from the image, so its data must be set
  // first.
  picture->crc_ = int32_t(image->GetCRC());
  picture->width_ = 1;
  picture->height_ = 1;
  picture->imageState_ = uint32_t(image->GetLoadState());
  doc->AddImage(image);
  auto* pictureStyle = new CPictureStyle;
  pictureStyle->alignment_ = kAlignCentre;
  (void)doc->AppendRun(U(" "), 1, pictureStyle, picture);

  auto* link = new CBodyLink;
  link->SetLinkText("http://example.com/", 19);
  (void)doc->AppendRun(U("a link"), 6, new CMarkerStyle, link);
  auto* label = new CBodyLabel;
  label->SetLinkText("top", 3);
  (void)doc->AppendRun(U("\r"), 1, new CMarkerStyle, label);

  auto* rule = new CRuleStyle;
  rule->SetWidth(500);
  rule->SetHeight(3);
  (void)doc->AppendRun(U("\r"), 1, rule, new CBodyRule);
  auto* quote = new CMarkerStyle;
  quote->attrs_ = kAttrQuoted;
  (void)doc->AppendRun(U("quoted"), 6, quote, new CBodyQuote);
  // The words "inner" live in this body; in the outer text the whole part takes up one character,
  // the E.
  auto* embedded = new CBodyText;
  (void)embedded->InsertBodyText(U("inner"), 0, 5);
  (void)doc->AppendRun(U("\f"), 1, new CPageBreakStyle, new CBodyPageBreak);
  (void)doc->AppendRun(U("E"), 1, new CTextStyle, embedded);
  (void)doc->AppendRun(U("end"), 3, new CTextStyle, nullptr);
}

CTextStyle* MakeTextStyle(const char* font, uint16_t face, int size, uint32_t colour, uint32_t attrs) {
  auto* s = new CTextStyle;
  // With a null name SetFont is not called, and the style keeps whatever font its constructor gave
  // it.
  if (font != nullptr) {
    CFontDef* f = new CFontDef(font);
    s->SetFont(&f);
  }
  s->face_ = face;
  s->SetSize(size);
  s->foreColour_ = colour;
  s->attrs_ = attrs;
  return s;
}
