// Fonts: the installed faces, the Windows face names they stand in for, and realised fonts
// with their metrics and 1-bit glyphs (FreeType).
//
// The faces are the TrueType/OpenType files under the font folders (those the font
// configuration file VELLORIDGE_FONTS names, else /usr/share/fonts), grouped into families by their Windows family name. Windows face names
// map to metric-compatible faces through an alias table:
//   "Arial", "Helvetica"                        -> Liberation Sans
//   "Arial Narrow"                              -> Liberation Sans Narrow
//   "Times New Roman", "Times", "MS Serif"      -> Liberation Serif
//   "Courier New", "Courier"                    -> Liberation Mono
//   "MS Sans Serif", "System", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif",
//   "Tahoma"                                    -> DejaVu Sans (the UI face), else Liberation Sans
//   "Fixedsys", "Terminal", "Lucida Console"    -> DejaVu Sans Mono, else Liberation Mono
// A name that is neither installed nor an alias, and an empty name, get a face by the
// request's pitch and family (roman: Liberation Serif, modern or fixed pitch: Liberation
// Mono, otherwise Liberation Sans). The realised font reports the face it really uses
// (GetTextFace answers "Liberation Sans" for "Arial").
//
// A face supports the character sets its OS/2 code-page ranges name. A request in a set the
// chosen face lacks moves to an installed face that has it (preferring the same kind of
// face); when none has it the font is realised in ANSI_CHARSET.
//
// Heights are device pixels, taken as LOGFONT gives them: negative = character (em) height,
// positive = cell height (ascent + descent), 0 = a cell of 16 pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vell::gdi {

struct FontRequest {
  int32_t height = 0;
  int32_t width = 0;  // average character width, 0 = natural
  int32_t weight = 400;
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  uint8_t char_set = 1;
  uint8_t pitch_and_family = 0;
  std::string face;

  bool operator==(const FontRequest& o) const {
    return height == o.height && width == o.width && weight == o.weight && italic == o.italic &&
           underline == o.underline && strike_out == o.strike_out && char_set == o.char_set &&
           pitch_and_family == o.pitch_and_family && face == o.face;
  }
};

// TEXTMETRIC values of a realised font, in pixels.
struct FontMetrics {
  int32_t height = 0;
  int32_t ascent = 0;
  int32_t descent = 0;
  int32_t internal_leading = 0;
  int32_t external_leading = 0;
  int32_t ave_char_width = 0;
  int32_t max_char_width = 0;
  int32_t weight = 400;
  uint8_t first_char = 30;
  uint8_t last_char = 255;
  uint8_t default_char = 31;
  uint8_t break_char = 32;
  bool italic = false;
  bool underlined = false;
  bool struck_out = false;
  uint8_t pitch_and_family = 0;  // TMPF_* bits and family
  uint8_t char_set = 0;
  // Lines drawn for underline and strike-out: offset below (+) or above (-) the baseline of
  // their top row, and thickness.
  int32_t underline_offset = 1;
  int32_t underline_thickness = 1;
  int32_t strike_offset = -3;
  int32_t strike_thickness = 1;
};

// A 1-bit glyph: `rows` rows of `pitch` bytes, leftmost pixel in the high bit. Its top-left
// pixel is at (pen x + left, baseline - top).
struct Glyph {
  int32_t advance = 0;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t rows = 0;
  int32_t pitch = 0;
  std::vector<uint8_t> bits;
};

class RealizedFont {
 public:
  ~RealizedFont();
  RealizedFont(const RealizedFont&) = delete;
  RealizedFont& operator=(const RealizedFont&) = delete;

  // The family name of the face in use (at most 31 characters).
  const std::string& face_name() const { return face_name_; }
  const FontMetrics& metrics() const { return metrics_; }
  // Code page text bytes are read in (see CodePageForText).
  uint16_t code_page() const { return code_page_; }
  // The glyph of a character (U+FFFF or a character the face lacks: the face's default
  // glyph). Cached.
  const Glyph& GlyphFor(char32_t ch);
  int32_t Advance(char32_t ch) { return GlyphFor(ch).advance; }

 private:
  friend std::shared_ptr<RealizedFont> RealizeFont(const FontRequest& request);
  RealizedFont() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string face_name_;
  FontMetrics metrics_;
  uint16_t code_page_ = 1252;
  std::unordered_map<char32_t, Glyph> glyphs_;
};

// The realised font for a request (shared by equal requests). Null only when no font file
// at all can be loaded.
std::shared_ptr<RealizedFont> RealizeFont(const FontRequest& request);

// One style of an installed family.
struct FaceStyle {
  std::string style;  // "Regular", "Bold", "Italic", "Bold Italic", ...
  int32_t weight = 400;
  bool italic = false;
};

struct FamilyInfo {
  std::string name;
  uint8_t pitch_and_family = 0;  // LOGFONT form: pitch in the low bits, FF_* family
  std::vector<int> char_sets;    // in the order of the Windows code-page ranges
  std::vector<FaceStyle> styles;
};

// Installed families, sorted by name (scanned once; ResetFontConfig rescans).
std::vector<FamilyInfo> InstalledFamilies();
// The family a face name resolves to (alias table, then installed names, then the
// fallback by pitch and family); the character set is not considered.
std::string SubstituteFace(const std::string& requested, uint8_t pitch_and_family);
// Whether the installed family supports the character set.
bool FamilySupportsCharSet(const std::string& family, int char_set);
// The character set a font requested in `char_set` is realised in (DEFAULT_CHARSET stands
// for the set of the ANSI code page): `char_set` when some installed face supports it, else
// ANSI_CHARSET. For the code-page list's "is this set really available" question.
int RealiseCharSet(int char_set);

// Windows character set -> code page (ANSI 1252, DEFAULT the ANSI code page, OEM the OEM
// code page, SYMBOL 0 = bytes are taken as they are); 1252 for an unknown set.
uint16_t CodePageForCharSet(int char_set);
// The code page text for a font is read in: the realised set's, except that a request in a
// multi-byte set the system knows keeps its own code page when the set could not be
// realised, so its double-byte characters stay one (missing) character each.
uint16_t CodePageForText(int requested_char_set, int realised_char_set);

// Text bytes -> characters. A lead byte followed by a non-zero byte inside the text makes
// one character (U+FFFF when the code page has no mapping); a lead byte at the end is one
// character of its own. `starts` (optional) receives each character's byte offset.
std::vector<char32_t> DecodeText(const char* text, size_t length, uint16_t code_page,
                                 std::vector<uint32_t>* starts = nullptr);

// Font folders searched: by default the <dir> elements of the font configuration file named
// by the environment's VELLORIDGE_FONTS, else {"/usr/share/fonts"}; tests narrow them. The
// scan and realised fonts are dropped so that the next use rescans. ResetFontConfig goes back
// to the default.
void SetFontFolders(const std::vector<std::string>& folders);
void ResetFontConfig();

}  // namespace vell::gdi
