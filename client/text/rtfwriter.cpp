/*
 * Writes a StyledDoc as one RTF group: font table, colour table, then its runs in order. Write
 * first collects the colours of the document's styles, because both the table and the runs' \cf
 * and \cb words depend on their order. For each run it then writes the style changes, the picture
 * if there is one, and the escaped text. previous_ carries the formatting already in force from
 * run to run, so WriteStyle writes only the differences. Font and colour numbers in the text must
 * match the order in which the tables were written.
 */
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "client/text/document.h"
#include "client/text/rtf.h"
#include "runtime/klbytes.h"
#include "runtime/klsys.h"

namespace {

int32_t ClassOf(const CPropertyRoot* o) { return const_cast<CPropertyRoot*>(o)->GetClassID(); }
// Twips are 1440 to the inch, here with 92 pixels to the inch. The 46 rounds positive values to
// the nearest: 10 pixels give 14446 / 92 = 157.
int32_t Twips(int32_t pixels) { return (pixels * 1440 + 46) / 92; }

void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// For short control words and numbers only, as a piece is cut at 127 bytes. Font names and text go
// through Escaped, which has no such limit.
void Append(std::string* out, const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the whole piece would have had, so it is limited to what the
  // buffer really holds.
  if (n > 0) out->append(buffer, size_t(n < int(sizeof buffer) ? n : int(sizeof buffer) - 1));
}

// Two lower-case digits a byte, high half first: 0x4D becomes "4d".
void Hex(const uint8_t* bytes, size_t n, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  out->reserve(out->size() + n * 2);
  for (size_t i = 0; i < n; ++i) {
    out->push_back(kDigits[bytes[i] >> 4]);
    out->push_back(kDigits[bytes[i] & 15]);
  }
}

void Escaped(const uint8_t* bytes, size_t n, std::string* out) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = bytes[i];
    if (c == 9) {
      // The space ends the control word; without it a letter that follows would become part of the
      // word.
      out->append("\\tab ");
    } else if (c == 10 || c == 13) {
      out->append("\\par ");
    } else if (c == '\\' || c == '{' || c == '}') {
      out->push_back('\\');
      // These three have a meaning in RTF and stand for themselves only after a backslash.
      out->push_back(char(c));
    } else if (c >= 0x20 && c <= 0x7E) {
      out->push_back(char(c));
    } else {
      // Bytes outside printable ASCII are written in hexadecimal, as \'e9 for 0xE9, which keeps
      // the output plain ASCII.
      Append(out, "\\'%02x", c);
    }
  }
}

// The values a style contributes, compared run to run so only changes are written.
struct StyleState {
  // -1 stands for no font. The defaults are what the output has after \plain, so a first style
  // equal to them writes nothing.
  int32_t font = -1;
  uint32_t face = 0;
  bool quoted = false;
  int32_t size = 10;
  int32_t fore = 0, back = 0;
  int32_t first = 0, right = 0, left = 0, leftMargin = 10, rightMargin = 10, just = 0;
};

class Writer {
 public:
  explicit Writer(const StyledDoc& doc) : doc_(doc) {}

  void Write(std::string* out) {
    out_ = out;
    out->append("{\\rtf1\\ansi\\deff1{\\fonttbl");
    const CPropTable& fonts = doc_.Styles().Fonts();
    // \deff1 and a run without a font both refer to \f1, so the table needs an entry even when the
    // document has no fonts.
    if (fonts.Count() == 0) out->append("{\\f1\\froman\\fcharset0\\fprq2 Times New Roman;}");
    int32_t i = 1;
    // Entries are numbered from 1 in list order, and WriteStyle counts on this when it writes
    // IndexOf plus 1.
    for (const CEditProp* e = fonts.First(); e != nullptr; e = e->next_, ++i) {
      const auto* f = static_cast<const CFontDef*>(e);
      Append(out, "{\\f%d\\fnil ", i);
      if (f->charset_ != 0 && f->charset_ != 1) Append(out, "\\fcharset%d ", f->charset_);
      Escaped(reinterpret_cast<const uint8_t*>(f->name_.data()), f->name_.size(), out);
      out->append(";}");
    }
    out->append("}");
    // Has to come before the first use of Entry, which searches the list built here.
    CollectColours();
    // A fresh style's background is white: runs on white write no \cb.
    previous_.back = Entry(0xFFFFFF00u) < 0 ? 0 : Entry(0xFFFFFF00u);
    // The leading semicolon makes an empty entry 0, the reader's automatic colour. colours_[k] is
    // therefore entry k + 1, and black is \cf1.
    out->append("{\\colortbl;");
    for (uint32_t c : colours_) Append(out, "\\red%d\\green%d\\blue%d;", int(c >> 24), int((c >> 16) & 255), int((c >> 8) & 255));
    out->append("}");
    if (doc_.Styles().FirstRun() != nullptr) out->append("\\plain ");
    // Runs hold only a length, so their place in the text is the sum of the lengths before them.
    int32_t start = 0;
    for (CStyleRun* r = doc_.Styles().FirstRun(); r != nullptr; r = r->Next()) {
      // The style is written ahead of the run's picture and text so that it applies to them. A run
      // without a style continues with the formatting in force.
      if (r->style_ != nullptr) WriteStyle(r->style_);
      if (r->object_ != nullptr) WritePicture(r->object_);
      // A run that would reach past the end of the text writes no characters.
      if (start + r->Length() <= doc_.TextLength()) Escaped(doc_.Text().data() + start, size_t(r->Length()), out);
      start += r->Length();
    }
    out->append("}");
  }

 private:
  void CollectColours() {
    // Black is kept at index 0, which is where colours missing from the list are sent.
    colours_.push_back(0);
    bool logged = false;
    for (const CEditProp* e = doc_.Styles().Styles().First(); e != nullptr; e = e->next_) {
      const auto* s = static_cast<const CStyle*>(e);
      for (uint32_t c : {s->foreColour_, s->backColour_}) {
        if (Entry(c) >= 0) continue;
        if (colours_.size() < 256) {
          colours_.push_back(c);
        } else if (!logged) {
          // RTF readers keep 255 entries at most: later colours are written as entry 0.
          KLDebugStr("RTF colour table full: colour %08lx and later ones are written as black\n",
                     static_cast<uint32_t>(c));
          logged = true;
        }
      }
    }
  }

  // Compares red, green and blue and ignores the low byte, so 0x11223300 and 0x112233FF share an
  // entry. Gives -1 when there is none.
  int32_t Entry(uint32_t colour) const {
    for (size_t i = 0; i < colours_.size(); ++i) {
      if ((colours_[i] & 0xFFFFFF00u) == (colour & 0xFFFFFF00u)) return int32_t(i);
    }
    return -1;
  }

  void WriteStyle(const CStyle* s) {
    StyleState now;
    // Only text styles carry a font, face and size. Other styles keep the defaults, so a picture
    // after bold text writes \b0.
    if (ClassOf(s) == kClassTextStyle) {
      const auto* t = static_cast<const CTextStyle*>(s);
      now.font = t->font_ != nullptr ? doc_.Styles().Fonts().IndexOf(t->font_) : -1;
      now.face = t->face_;
      now.size = t->size_;
    }
    now.quoted = (s->attrs_ & kAttrQuoted) != 0;
    now.fore = Entry(s->foreColour_) < 0 ? 0 : Entry(s->foreColour_);
    now.back = Entry(s->backColour_) < 0 ? 0 : Entry(s->backColour_);
    now.first = s->firstIndent_, now.right = s->rightIndent_, now.left = s->leftIndent_;
    now.leftMargin = s->leftMargin_, now.rightMargin = s->rightMargin_, now.just = s->justification_;
    std::string words;
    // Table numbers start at 1: font index 2 is \f3.
    if (now.font != previous_.font) Append(&words, "\\f%d", now.font < 0 ? 1 : now.font + 1);
    static const char* const kFace[] = {"\\b", "\\i", "\\ul", "\\outl", "\\strike"};
    for (int bit = 0; bit < 5; ++bit) {
      // The exclusive or finds the bits that changed. From face 1 to 3 only \i is written, and
      // back from 3 to 1 only \i0.
      if (((now.face ^ previous_.face) >> bit) & 1) Append(&words, "%s%s", kFace[bit], ((now.face >> bit) & 1) ? "" : "0");
    }
    if (now.quoted != previous_.quoted) words += now.quoted ? "\\qvqt" : "\\qvqt0";
    for (int bit = 5; bit < 7; ++bit) {
      if (((now.face ^ previous_.face) >> bit) & 1)
        Append(&words, "%s%s", bit == 5 ? "\\super" : "\\sub", ((now.face >> bit) & 1) ? "" : "0");
    }
    // \fs counts half points: size 12 is \fs24.
    if (now.size != previous_.size) Append(&words, "\\fs%d", now.size * 2);
    // The 1 added steps over the empty first entry of the colour table.
    if (now.fore != previous_.fore) Append(&words, "\\cf%d", now.fore + 1);
    if (now.back != previous_.back) Append(&words, "\\cb%d", now.back + 1);
    if (now.first != previous_.first) Append(&words, "\\fi%d", Twips(now.first));
    if (now.right != previous_.right) Append(&words, "\\ri%d", Twips(now.right));
    if (now.left != previous_.left) Append(&words, "\\li%d", Twips(now.left));
    if (now.leftMargin != previous_.leftMargin) Append(&words, "\\marglsxn%d", Twips(now.leftMargin));
    if (now.rightMargin != previous_.rightMargin) Append(&words, "\\margrsxn%d", Twips(now.rightMargin));
    if (now.just != previous_.just) words += now.just == -1 ? "\\qr" : now.just == 1 ? "\\qc" : now.just == 2 ? "\\qj" : "\\ql";
    if (words.empty()) return;
    out_->append(words);
    // The space keeps the text out of the last word: \b followed by "old" would otherwise read as
    // \bold.
    out_->push_back(' ');
    previous_ = now;
  }

  // Only DIB and PICT data are written; headers are read through a bounded cursor, so data
  // too short for the header it claims writes nothing.
  void WritePicture(const CBodyObject* o) {
    if (ClassOf(o) != kClassBodyPicture) return;
    const CDocImage* image = static_cast<const CBodyPicture*>(o)->image_;
    if (image == nullptr || image->Data().empty()) return;
    const std::vector<uint8_t>& data = image->Data();
    if (image->DataType() == kDataMSWDIB) {
      const bool fileHeader = data.size() >= 2 && data[0] == 'B' && data[1] == 'M';
      KLByteReader r(data.data(), data.size(), KLByteOrder::kLittle);
      // The 14-byte file header is not part of a DIB, so it is skipped here and left out of the
      // digits below.
      if (fileHeader && !r.Skip(14)) return;
      const uint32_t headerSize = r.U32();
      const int32_t width = r.I32(), height = r.I32();
      const uint16_t planes = r.U16(), bits = r.U16();
      // The fields read above take 16 bytes, so a header that claims fewer cannot hold them in
      // this layout.
      if (!r.ok() || headerSize < 16 || width < 0 || bits == 0) return;
      // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words,
      // 32 bytes.
      const int64_t rowBytes = ((int64_t(width) * bits + 31) / 32) * 4;
      // A negative height marks a DIB stored top row first; RTF gets its size without the sign.
      Append(out_, "{\\pict\\dibitmap0 \\picw%d \\pich%d \\wbmbitspixel%d \\wbmplanes%d \\wbmwidthbytes%lld ", width,
             height < 0 ? -height : height, bits, planes, static_cast<long long>(rowBytes));
      Hex(data.data() + (fileHeader ? 14 : 0), data.size() - (fileHeader ? 14 : 0), out_);
      out_->append("}");
    } else if (image->DataType() == kDataMacPICT) {
      KLByteReader r(data.data(), data.size(), KLByteOrder::kBig);
      // A PICT read from a file begins with a 512-byte header. Two leading zero bytes are taken as
      // its sign, and the frame is then read from behind it.
      const size_t at = data.size() >= 2 && data[0] == 0 && data[1] == 0 ? 512 : 0;
      if (!r.Seek(at) || !r.Skip(2)) return;
      // The frame comes after the 2-byte size, in the order top, left, bottom, right.
      const int16_t top = r.I16(), left = r.I16(), bottom = r.I16(), right = r.I16();
      if (!r.ok()) return;
      Append(out_, "{\\pict\\macpict \\picw%d \\pich%d ", std::abs(right - left), std::abs(bottom - top));
      Hex(data.data(), data.size(), out_);
      out_->append("}");
    }
  }

  const StyledDoc& doc_;
  std::string* out_ = nullptr;
  std::vector<uint32_t> colours_;
  // Formatting in force at the end of the output so far.
  StyleState previous_;
};

}  // namespace

KLErr WriteRTF(const StyledDoc& doc, std::string* out) {
  if (out == nullptr) return -1;
  // A picture that cannot be written is left out without an error, so the result is 0 once there
  // is an output.
  Writer(doc).Write(out);
  return kNoErr;
}
