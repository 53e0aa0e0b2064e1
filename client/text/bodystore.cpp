/*
 * Turns a document's runs into the compact style block and back, and passes the full flat form on
 * to the native exporter and importer. Saving walks the font list first to number the fonts, then
 * the runs, which look those numbers up while equal styles are folded together; bytes are written
 * only once the counts are known. Loading reads and checks the whole block into local lists before
 * it touches the document.
 */
#include "client/text/bodystore.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "client/text/document.h"
#include "client/text/parcel.h"
#include "runtime/klbytes.h"

using namespace styleblock;

namespace {

// A name's position in this table is the font number stored in a block, so reordering the names
// would change the fonts of blocks already saved.
const char* const kStdFontNames[kStandardFonts] = {
    "System", "New York", "Arial", "Monaco", "Venice", "London", "Athens", "San Francisco",
    "Toronto", "Cairo", "Los Angeles", "Times", "Helvetica", "Courier", "Symbol", "Palatino"};

constexpr int32_t kDefaultFontNumber = 2;
// A run entry never spans this many bytes, so a start modulo 65536 is never ambiguous.
constexpr int64_t kWrap = 65536;
// One below the wrap: a piece of 65536 bytes would give the next entry the same 16-bit start, and
// the reader would see no step back.
constexpr int32_t kMaxPiece = 65535;

int32_t ClassOf(const CPropertyRoot* o) { return const_cast<CPropertyRoot*>(o)->GetClassID(); }

struct StyleEntry {
  uint8_t font, face, size, r, g, b;
  // Compares font numbers, not font objects, so two fonts that were given the same number can
  // still share a style.
  bool operator==(const StyleEntry& o) const {
    return font == o.font && face == o.face && size == o.size && r == o.r && g == o.g && b == o.b;
  }
};

}  // namespace

const char* StdFontName(int32_t number) {
  return number >= 0 && number < kStandardFonts ? kStdFontNames[number] : nullptr;
}

KLErr SaveStyleBlock(const StyledDoc& doc, bool storeLength, std::vector<uint8_t>* out) {
  const StyleArray& a = doc.Styles();
  if (a.FirstRun() == nullptr || out == nullptr) return kClassLibErrMemory;
  // Font numbers by document font: standard names keep theirs, others from 16 up.
  std::map<const CEditProp*, uint8_t> fontNumbers;
  std::vector<std::string> extras;
  int32_t fontIndex = 0;
  for (const CEditProp* e = a.Fonts().First(); e != nullptr && fontIndex < 256; e = e->next_, ++fontIndex) {
    const std::string& name = static_cast<const CFontDef*>(e)->name_;
    int32_t number = name.empty() ? kDefaultFontNumber : -1;
    for (int32_t i = 0; i < kStandardFonts && number < 0; ++i) number = name == kStdFontNames[i] ? i : -1;
    // Extra fonts take 16 to 255, which leaves room for 240 names; a font beyond that gets the
    // default number. Names are cut to 255 bytes because their length prefix is a single byte.
    if (number < 0 && kStandardFonts + extras.size() <= 255) {
      number = kStandardFonts + int32_t(extras.size());
      extras.push_back(name.substr(0, 255));
    }
    fontNumbers[e] = uint8_t(number < 0 ? kDefaultFontNumber : number);
  }
  // Style numbers: runs whose character spec is equal share one.
  std::vector<StyleEntry> styles;
  std::vector<std::pair<int32_t, uint8_t>> runs;  // start, style number
  int64_t start = 0;
  for (CStyleRun* r = a.FirstRun(); r != nullptr; r = r->Next()) {
    StyleEntry entry{kDefaultFontNumber, 0, 10, 0, 0, 0};
    if (r->style_ != nullptr) {
      CharFormat f;
      r->style_->GetCharFormat(&f);
      // The class is checked before the cast because font_ belongs to the text style; runs of
      // other styles get the default font number.
      const CFontDef* font = ClassOf(r->style_) == kClassTextStyle ? static_cast<CTextStyle*>(r->style_)->font_ : nullptr;
      auto it = font != nullptr ? fontNumbers.find(font) : fontNumbers.end();
      entry.font = it != fontNumbers.end() ? it->second : uint8_t(kDefaultFontNumber);
      entry.face = uint8_t(f.face & 0x7F);
      entry.size = uint8_t(f.size < 1 ? 10 : f.size > 255 ? 255 : f.size);
      entry.r = uint8_t(f.colour >> 24), entry.g = uint8_t(f.colour >> 16), entry.b = uint8_t(f.colour >> 8);
      // Bit 0x80 was masked off above because in a block it announces three colour bytes. Black
      // leaves it clear and takes the 3-byte form, and the reader fills in zeros.
      if (entry.r | entry.g | entry.b) entry.face |= 0x80;
    }
    size_t number = 0;
    while (number < styles.size() && !(styles[number] == entry)) ++number;
    if (number == styles.size()) {
      // Past the 255 styles a block can number, a run takes the first style.
      if (styles.size() < size_t(kMaxStyles)) {
        styles.push_back(entry);
      } else {
        number = 0;
      }
    }
    int64_t length = r->Length();
    // The body runs once even for an empty run, so each run leaves an entry. A first run of 70000
    // bytes gives starts 0 and 65535, and the next run is stored as 70000 % 65536 = 4464.
    do {
      runs.emplace_back(int32_t(start % kWrap), uint8_t(number));
      const int64_t piece = std::min<int64_t>(length, kMaxPiece);
      start += piece;
      length -= piece;
    } while (length > 0);
  }
  if (runs.size() > 0xFFFF) return kStyleBlockErrBadData;
  // The block is appended to whatever out already holds, so its length field is placed and
  // measured from here.
  const size_t begin = out->size();
  KLByteWriter w(out, KLByteOrder::kBig);
  w.U16(0);
  w.U16(0);
  w.U8(uint8_t(extras.size()));
  w.U8(0);
  w.U16(uint16_t(runs.size()));
  w.U16(uint16_t(styles.size()));
  for (const std::string& name : extras) w.PStr(name);
  for (const auto& run : runs) {
    w.U16(uint16_t(run.first));
    w.U8(run.second);
  }
  for (const StyleEntry& s : styles) {
    w.U8(s.font), w.U8(s.face), w.U8(s.size);
    if (s.face & 0x80) w.U8(s.r), w.U8(s.g), w.U8(s.b);
  }
  if (storeLength) w.U16At(begin + kTotalLength, uint16_t(std::min<size_t>(out->size() - begin, 0xFFFF)));
  return w.ok() ? kNoErr : kClassLibErrMemory;
}

KLErr LoadStyleBlock(const uint8_t* block, size_t size, StyledDoc* doc) {
  if (block == nullptr || doc == nullptr) return kStyleBlockErrBadData;
  KLByteReader r(block, size, KLByteOrder::kBig);
  const uint16_t version = r.U16();
  (void)r.U16();
  const uint8_t extraCount = r.U8();
  (void)r.U8();
  const uint16_t runCount = r.U16(), styleCount = r.U16();
  if (!r.ok() || version != 0) return kStyleBlockErrBadData;
  std::vector<std::string> fonts(kStdFontNames, kStdFontNames + kStandardFonts);
  for (int i = 0; i < extraCount; ++i) {
    unsigned char name[256];
    if (!r.PStr(name)) return kStyleBlockErrBadData;
    fonts.emplace_back(reinterpret_cast<const char*>(name + 1), name[0]);
  }
  std::vector<std::pair<int64_t, uint8_t>> runs;
  int64_t previous = 0, wraps = 0;
  const int64_t textLength = doc->TextLength();
  for (int i = 0; i < runCount; ++i) {
    const uint16_t start = r.U16();
    const uint8_t style = r.U8();
    if (!r.ok() || style >= styleCount) return kStyleBlockErrBadData;
    if (i == 0 && start != 0) return kStyleBlockErrBadData;
    // Equal starts pass, since empty runs produce them. With starts 0, 65535 and 4464 the third is
    // smaller than the second, so wraps becomes 65536 and the run begins at 70000.
    if (start + wraps < previous) {
      // Only a text of 64 KB or more wraps its starts.
      if (textLength < kWrap) return kStyleBlockErrBadData;
      wraps += kWrap;
    }
    previous = start + wraps;
    if (previous > textLength) return kStyleBlockErrBadData;
    runs.emplace_back(previous, style);
  }
  std::vector<StyleEntry> styles;
  for (int i = 0; i < styleCount; ++i) {
    // Braced initialisers are evaluated left to right, which keeps the three reads in the block's
    // order.
    StyleEntry s{r.U8(), r.U8(), r.U8(), 0, 0, 0};
    if (s.face & 0x80) s.r = r.U8(), s.g = r.U8(), s.b = r.U8();
    if (!r.ok() || s.font >= fonts.size()) return kStyleBlockErrBadData;
    styles.push_back(s);
  }
  if (runs.empty() && textLength > 0) return kStyleBlockErrBadData;

  // The refusals all lie above this call; clearing any earlier would lose the old styling on a bad
  // block.
  doc->ClearStyles();
  for (size_t i = 0; i < runs.size(); ++i) {
    const int64_t end = i + 1 < runs.size() ? runs[i + 1].first : textLength;
    const StyleEntry& s = styles[runs[i].second];
    auto* style = new CTextStyle;
    CFontDef* font = new CFontDef(fonts[s.font].c_str());
    style->SetFont(&font);
    // The low three face bits carry over unchanged, while 0x08, 0x20 and 0x40 turn into attribute
    // bits: face 0x21 gives face_ 1 and the quoted attribute.
    style->face_ = uint16_t(s.face & 0x07);
    if (s.face & 0x08) style->attrs_ |= 0x10;
    if (s.face & 0x20) style->attrs_ |= kAttrQuoted;
    if (s.face & 0x40) style->attrs_ |= 0x08;
    style->foreColour_ = (uint32_t(s.r) << 24) | (uint32_t(s.g) << 16) | (uint32_t(s.b) << 8);
    style->SetSize(s.size);
    (void)doc->Styles().ReplaceRange(int32_t(runs[i].first), int32_t(end), style, nullptr);
  }
  return kNoErr;
}

KLErr SaveFlatBody(const StyledDoc& doc, std::vector<uint8_t>* out, uint16_t fromCodePage, uint16_t toCodePage,
                   const std::vector<const CDocImage*>* byName) {
  ParcelWriteOptions options;
  options.byName = byName;
  options.fromCodePage = fromCodePage;
  options.toCodePage = toCodePage;
  options.order = KLByteOrder::kBig;
  options.omitText = true;
  return ExportNative(doc, options, out);
}

KLErr LoadFlatBody(const uint8_t* data, size_t size, StyledDoc* doc, uint16_t fromCodePage, uint16_t toCodePage) {
  ParcelReadOptions options;
  options.fromCodePage = fromCodePage;
  options.toCodePage = toCodePage;
  options.order = KLByteOrder::kBig;
  options.requireOrderMark = true;
  // Matches omitText in SaveFlatBody: the document must already hold its text when this is called.
  options.textInDocument = true;
  return ImportNative(data, size, options, doc);
}
