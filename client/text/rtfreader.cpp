/*
 * Turns RTF bytes into runs appended to a StyledDoc. Parse walks the input once, keeping a stack
 * of State copies, one for each open group, and gathers plain bytes in a pending string. Before a
 * brace, a control word or a \* takes effect, the pending bytes go to Text under the state they
 * were read in. Control changes the current state or the tables, and Text sends bytes to the font
 * table, the colour table, the picture or the document, by the state's destination. A picture is
 * built when its group closes. The font and colour tables must come before the text that refers to
 * them.
 */
#include <cstring>
#include <map>
#include <vector>

#include "client/text/document.h"
#include "client/text/rtf.h"
#include "runtime/klcodepage.h"
#include "runtime/klsys.h"

namespace {

// Lies outside plus or minus kParameterLimit, so no number accepted from the input can be mistaken
// for a missing one.
constexpr int32_t kNoParameter = -32768;
constexpr int32_t kParameterLimit = 31680;
constexpr size_t kMaxWord = 62;
constexpr size_t kMaxFontName = 255;
constexpr size_t kMaxColours = 255;

// A font's direction flags by its code page: 1 right to left, 2 contextual shaping (Arabic
// scripts have both, Hebrew only the first).
int32_t FontDirection(uint16_t codePage) {
  switch (codePage) {
    case 1256: case 10004: case 864: case 720: case 708: case 709: case 710: case 711: return 3;
    case 1255: case 10005: case 862: return 1;
    default: return 0;
  }
}

// Where a group's text goes. kRoot holds until \rtf1 is seen, and text met there or under kSkip is
// dropped.
enum class Dest { kRoot, kMain, kFonts, kColours, kPicture, kSkip };

// What a group saves and its close restores.
struct State {
  // A nested group starts with a copy of its parent's state, so a destination also covers the
  // groups inside it.
  Dest dest = Dest::kRoot;
  int32_t font = -1;  // index into the font table read
  uint16_t face = 0;
  bool quoted = false;
  bool hidden = false;
  int32_t size = 10;
  // Red in the top byte, then green and blue, with the low byte zero: pure red is 0xFF000000.
  uint32_t fore = 0;
};

// The value of one hexadecimal digit in either case, or -1, which callers use to tell other bytes
// apart.
int Hex(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(StyledDoc* doc) : doc_(doc) {}

  KLErr Parse(const uint8_t* p, size_t n) {
    std::vector<State> stack;
    State state;
    int32_t depth = 0;
    size_t i = 0;
    std::string pending;
    KLErr result = kNoErr;
    // Must run before state changes, because Text styles the pending bytes with the state as it is
    // at the call.
    auto flush = [&]() {
      if (!pending.empty()) Text(state, reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
      pending.clear();
    };
    while (i < n) {
      const uint8_t c = p[i++];
      if (c == '{') {
        flush();
        stack.push_back(state);
        ++depth;
      } else if (c == '}') {
        flush();
        // Reading stops when depth falls back to 0, so an empty stack here means a close brace
        // before the first open one.
        if (stack.empty()) {
          KLDebugStr("RTF State Stack corruption!\n");
          return kRtfErrUnbalanced;
        }
        // Needs both the closing and the enclosing state, so it runs before the restore.
        EndGroup(state, stack.back());
        state = stack.back();
        stack.pop_back();
        // The outermost group has closed; bytes after it are not read.
        if (--depth == 0) break;
      } else if (c == 13 || c == 10) {
        // line ends in RTF source are not text
      } else if (c == '\\') {
        if (i >= n) break;
        const uint8_t s = p[i];
        if (!isalpha(s)) {
          ++i;
          if (s == '\'') {
            // Both digits must be present. \'e9 gives 14 * 16 + 9 = 233, added to the pending text
            // so that it stays in one run with its neighbours.
            if (i + 2 <= n && Hex(p[i]) >= 0 && Hex(p[i + 1]) >= 0) {
              pending.push_back(char(Hex(p[i]) * 16 + Hex(p[i + 1])));
              i += 2;
            }
          } else if (s == '*') {
            flush();
            // Groups marked \* are skipped whole, whatever word follows. In the font table this
            // keeps an alternative name from being joined to the font's own name.
            if (state.dest == Dest::kMain || state.dest == Dest::kFonts || state.dest == Dest::kColours ||
                state.dest == Dest::kPicture)
              state.dest = Dest::kSkip;
          } else if (s == 10 || s == 13) {
            // A backslash before a line end counts as a paragraph break, unlike a bare line end.
            pending.push_back(13);
          } else {
            // Covers the escaped backslash and braces, which stand for themselves.
            pending.push_back(char(s));
          }
          continue;
        }
        std::string word;
        while (i < n && isalpha(p[i]) && word.size() < kMaxWord) word.push_back(char(p[i++]));
        int32_t parameter = kNoParameter;
        bool negative = false;
        // The minus belongs to the word only when a digit follows; otherwise it is left as text.
        if (i < n && p[i] == '-' && i + 1 < n && isdigit(p[i + 1])) negative = true, ++i;
        if (i < n && isdigit(p[i])) {
          int64_t v = 0;
          while (i < n && isdigit(p[i])) {
            // Digits stop counting once v has passed the limit, so a long row of them cannot
            // overflow. v reaches 316809 at most.
            if (v <= kParameterLimit) v = v * 10 + (p[i] - '0');
            ++i;
          }
          if (negative) v = -v;
          parameter = v > kParameterLimit || v < -kParameterLimit ? kNoParameter : int32_t(v);
        }
        // One space ends the control word and is not text; a second space would be.
        if (i < n && p[i] == ' ') ++i;
        // The text before this word is written before Control can change its formatting.
        flush();
        // Raw bytes follow and may contain braces or backslashes, so they are stepped over here
        // before the loop can read them as RTF.
        if (word == "bin" && parameter > 0) {
          // The count may claim more than the input holds: hand on only what there is.
          const size_t take = std::min(size_t(parameter), n - i);
          if (take < size_t(parameter)) KLDebugStr("RTF \\bin count beyond the input\n");
          if (state.dest == Dest::kPicture) picture_.data.insert(picture_.data.end(), p + i, p + i + take);
          i += take;
          continue;
        }
        if (!Control(&state, word, parameter, depth)) return kRtfErrVersion;
      } else {
        pending.push_back(char(c));
      }
    }
    flush();
    // The pending text is already in the document, but a picture still open is lost, since only
    // EndGroup builds it.
    if (depth > 0) {
      KLDebugStr("RTF buffer truncated.\n");
      result = kRtfErrTruncated;
    }
    return result;
  }

 private:
  struct Picture {
    int32_t type = 0, width = 0, height = 0;
    std::vector<uint8_t> data;
    std::string hex;
  };

  // false only for a version other than 1.
  bool Control(State* s, const std::string& w, int32_t parameter, int32_t depth) {
    switch (s->dest) {
      case Dest::kSkip: return true;
      case Dest::kRoot:
        if (w == "rtf") {
          // \rtf counts only directly in the outermost group, and a missing number is refused like
          // any version other than 1.
          if (parameter != 1 || depth != 1) return false;
          s->dest = Dest::kMain;
        }
        return true;
      case Dest::kFonts:
        if (w == "f") fontNumber_ = parameter;
        // The font's code page: from its character set, or given outright when valid.
        if (w == "fcharset") codePage_ = KLCharSetToCodePage(parameter);
        if (w == "cpg" && parameter > 0 && parameter <= 0xFFFF && KLValidCodePage(uint16_t(parameter)) != 0)
          codePage_ = uint16_t(parameter);
        return true;
      case Dest::kColours:
        // Each component replaces its own byte: \red255\green128\blue0 gives 0xFF800000. A missing
        // number masks to 0.
        if (w == "red") colour_ = (colour_ & 0x00FFFF00u) | (uint32_t(parameter & 255) << 24);
        if (w == "green") colour_ = (colour_ & 0xFF00FF00u) | (uint32_t(parameter & 255) << 16);
        if (w == "blue") colour_ = (colour_ & 0xFFFF0000u) | (uint32_t(parameter & 255) << 8);
        return true;
      case Dest::kPicture:
        if (w == "macpict") picture_.type = kDataMacPICT;
        if (w == "dibitmap") picture_.type = kDataMSWDIB;
        // Type 0 makes EndGroup drop the picture.
        if (w == "wbitmap" || w == "wmetafile" || w == "pmmetafile") picture_.type = 0;
        if (w == "picw") picture_.width = parameter;
        if (w == "pich") picture_.height = parameter;
        return true;
      case Dest::kMain: break;
    }
    // \b without a number sets the bit and \b0 clears it.
    const bool on = parameter == kNoParameter;
    if (w == "b" || w == "i" || w == "ul") {
      const uint16_t bit = w == "b" ? 1 : w == "i" ? 2 : 4;
      s->face = on ? uint16_t(s->face | bit) : uint16_t(s->face & ~bit);
    } else if (w == "ulnone") {
      s->face &= uint16_t(~4);
    } else if (w == "qvqt") {
      s->quoted = on;
    } else if (w == "v") {
      s->hidden = on;
    } else if (w == "cf") {
      const int32_t n = on ? 0 : parameter;
      // An index outside the table gives 0, which is black.
      s->fore = n >= 0 && size_t(n) < colours_.size() ? colours_[size_t(n)] : 0;
    } else if (w == "deff") {
      // Kept as a number and looked up at each use, because \deff normally comes before the font
      // table.
      defaultFont_ = parameter;
    } else if (w == "f") {
      s->font = FontIndex(on ? defaultFont_ : parameter);
    } else if (w == "fs") {
      // \fs counts half points, so \fs24 is size 12.
      s->size = on ? 10 : parameter / 2;
    } else if (w == "plain") {
      s->font = FontIndex(defaultFont_), s->face = 0, s->size = 10, s->fore = 0, s->quoted = false;
    } else if (w == "par" || w == "sect" || w == "line" || w == "row") {
      Text(*s, reinterpret_cast<const uint8_t*>("\r"), 1);
    } else if (w == "tab" || w == "cell") {
      Text(*s, reinterpret_cast<const uint8_t*>("\t"), 1);
    } else if (w == "mac") {
      mac_ = true;
    } else if (w == "ansi" || w == "jis") {
      mac_ = false;
    } else if (w == "lquote" || w == "rquote" || w == "ldblquote" || w == "rdblquote" || w == "bullet" ||
               w == "endash" || w == "emdash") {
      static const char* const kWords[] = {"lquote", "rquote", "ldblquote", "rdblquote", "bullet", "endash", "emdash"};
      static const uint8_t kAnsi[] = {0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97};
      static const uint8_t kMac[] = {0xD4, 0xD5, 0xD2, 0xD3, 0xA5, 0xD0, 0xD1};
      // The named marks become a single byte of the Macintosh or the Windows set, whichever the
      // header word chose.
      for (int k = 0; k < 7; ++k) {
        if (w == kWords[k]) Text(*s, mac_ ? &kMac[k] : &kAnsi[k], 1);
      }
    } else if (w == "fonttbl") {
      // The destination lives in this group's state, so the closing brace returns to the body by
      // itself.
      s->dest = Dest::kFonts;
      fonts_.clear();
      fontNames_.clear();
      fontCodePages_.clear();
      codePage_ = 1252;
    } else if (w == "colortbl") {
      s->dest = Dest::kColours;
      colours_.clear();
      colour_ = 0;
    } else if (w == "pict") {
      s->dest = Dest::kPicture;
      picture_ = Picture();
    } else if (w == "annotation" || w == "atnicn" || w == "atnid" || w == "atntime" || w == "author" ||
               w == "comment" || w == "footer" || w == "footnote" || w == "header" || w == "info" ||
               w == "keywords" || w == "pntext" || w == "stylesheet") {
      // An unknown word is ignored and its group's text is read as body, so a destination without
      // \* whose text must stay out has to be listed above.
      s->dest = Dest::kSkip;
    }
    return true;
  }

  // Gives -1 for a number the table does not hold; Text then leaves the style without a font.
  int32_t FontIndex(int32_t rtfNumber) const {
    auto it = fonts_.find(rtfNumber);
    return it == fonts_.end() ? -1 : it->second;
  }

  // In the body each call appends one run with a style of its own. Hidden text is dropped here,
  // paragraph breaks and tabs included.
  void Text(const State& s, const uint8_t* bytes, size_t n) {
    if (s.dest == Dest::kFonts) {
      for (size_t k = 0; k < n; ++k) {
        if (bytes[k] == ';') {
          // The semicolon ends a name. For "Arial;" after \f3 in an empty table, fonts_[3] becomes
          // 0 and fontNames_[0] "Arial".
          fonts_[fontNumber_] = int32_t(fontNames_.size());
          // A name of 256 bytes or more is not a font name: the entry keeps none.
          fontNames_.push_back(fontName_.size() > kMaxFontName ? std::string() : fontName_);
          fontCodePages_.push_back(codePage_);
          fontName_.clear();
        } else if (fontName_.size() <= kMaxFontName) {
          // Stops at 256 bytes, one past the limit, so that a name that is too long can be
          // recognised without storing all of it.
          fontName_.push_back(char(bytes[k]));
        }
      }
    } else if (s.dest == Dest::kColours) {
      for (size_t k = 0; k < n; ++k) {
        // Each semicolon closes an entry, even an empty one. In ";\red255\green0\blue0;" entry 0
        // is 0 and entry 1 is 0xFF000000.
        if (bytes[k] != ';') continue;
        if (colours_.size() < kMaxColours) {
          colours_.push_back(colour_);
        } else {
          // With the table full, a further colour overwrites the last entry, and the indexes
          // before it keep their meaning.
          colours_.back() = colour_;
          KLDebugStr("CRtfColourDest: ColourTable full\n");
        }
        colour_ = 0;
      }
    } else if (s.dest == Dest::kPicture) {
      picture_.hex.append(reinterpret_cast<const char*>(bytes), n);
    } else if (s.dest == Dest::kMain && !s.hidden && n > 0) {
      auto* style = new CTextStyle;
      if (s.font >= 0 && size_t(s.font) < fontNames_.size() && !fontNames_[size_t(s.font)].empty()) {
        CFontDef* font = new CFontDef(fontNames_[size_t(s.font)].c_str());
        const uint16_t codePage = fontCodePages_[size_t(s.font)];
        font->charset_ = uint16_t(KLCodePageToCharSet(codePage));
        font->direction_ = FontDirection(codePage);
        style->SetFont(&font);
      }
      style->face_ = s.face;
      style->SetSize(s.size);
      style->foreColour_ = s.fore;
      if (s.quoted) style->attrs_ |= kAttrQuoted;
      (void)doc_->AppendRun(bytes, int32_t(n), style, nullptr);
    }
  }

  // Builds the picture when its outermost group closes. A group nested in the picture returns
  // early, so digits after it still join the same data.
  void EndGroup(const State& inner, const State& outer) {
    if (inner.dest != Dest::kPicture || outer.dest == Dest::kPicture) return;
    std::string digits;
    for (char c : picture_.hex) {
      // Spaces and punctuation are dropped, but a letter that is not a digit stays and counts as 0
      // below, so the digits after it keep their place in the pairs.
      if (Hex(uint8_t(c)) >= 0 || isalnum(uint8_t(c))) digits.push_back(c);
    }
    if (digits.size() % 2 != 0) {
      KLDebugStr("CRtfPictDest::HandleText: Odd length hexadecimal data\n");
      // Only whole bytes are made: "abc" gives the one byte 0xab.
      digits.pop_back();
    }
    for (size_t k = 0; k + 1 < digits.size(); k += 2) {
      const int hi = Hex(uint8_t(digits[k])), lo = Hex(uint8_t(digits[k + 1]));
      picture_.data.push_back(uint8_t((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo)));
    }
    if (picture_.type == 0 || picture_.data.empty()) return;
    auto* image = new CDocImage;
    (void)image->SetImageData(&picture_.data, picture_.type);
    auto* object = new CBodyPicture;
    object->dataType_ = uint32_t(picture_.type);
    object->width_ = picture_.width;
    object->height_ = picture_.height;
    object->SetImage(image);
    object->crc_ = int32_t(image->GetCRC());
    object->imageState_ = uint32_t(image->GetLoadState());
    doc_->AddImage(image);
    (void)doc_->AppendRun(nullptr, 0, new CPictureStyle, object);
    picture_ = Picture();
  }

  StyledDoc* doc_;
  // RTF font number to index in fontNames_. The numbers may have gaps, and a repeated number
  // points to the later entry.
  std::map<int32_t, int32_t> fonts_;
  std::vector<std::string> fontNames_;
  std::vector<uint16_t> fontCodePages_;  // beside fontNames_
  uint16_t codePage_ = 1252;             // the font table's current code page
  std::string fontName_;
  int32_t fontNumber_ = 0;
  int32_t defaultFont_ = 0;
  std::vector<uint32_t> colours_;
  uint32_t colour_ = 0;
  bool mac_ = false;
  Picture picture_;
};

}  // namespace

KLErr ReadRTF(const uint8_t* bytes, size_t count, StyledDoc* doc) {
  // Null bytes are accepted with a count of 0, which reads nothing and returns 0.
  if (doc == nullptr || (bytes == nullptr && count > 0)) return kRtfErrVersion;
  return Reader(doc).Parse(bytes, count);
}
