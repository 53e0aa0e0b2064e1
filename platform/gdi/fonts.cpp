/*
 * Finds font files on disk, picks one for a requested face, style and character set, and renders
 * its glyphs as 1-bit bitmaps through FreeType. One process-wide state holds the library handle,
 * folder list, scanned faces and a small cache of realised fonts, and the public functions that
 * use it take its lock first. The folder scan runs on first need and fills the list that the
 * lookup helpers search. Realising a font goes from family to character set to closest style, then
 * sizes the face and derives Windows text metrics. Text decoding supplies the characters for glyph
 * lookup, with 0xFFFF standing for one that has no mapping. Replacing the folders empties the
 * cache and causes a new scan.
 */
#include "platform/gdi/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

#include "platform/codepages.h"

namespace vell::gdi {

namespace {

constexpr int kMaxEmPixels = 2048;
constexpr size_t kRealizedCacheSize = 64;

// Windows code-page range bits -> character sets.
struct RangeBit {
  int bit;
  int char_set;
};
// Bit numbers index ulCodePageRange1 of the OS/2 table. Bit 17, for example, gives character set
// 128, which CodePageForCharSet turns into code page 932.
constexpr RangeBit kRangeBits[] = {{0, 0},    {1, 238},  {2, 204},  {3, 161},  {4, 162},  {5, 177},
                                   {6, 178},  {7, 186},  {8, 163},  {16, 222}, {17, 128}, {18, 134},
                                   {19, 129}, {20, 136}, {21, 130}, {29, 77},  {31, 2}};

// What Scan remembers of a font file after closing it. Pointers to these entries lead into
// FontState::faces and end with the next scan.
struct FaceFile {
  std::string path;
  std::string family;
  std::string style;
  int32_t weight = 400;
  bool italic = false;
  bool fixed = false;
  uint8_t family_bits = 0;  // FF_*
  std::vector<int> char_sets;
};

// Replacement faces are tried in order, and a null entry marks an unused slot.
struct Alias {
  const char* name;
  const char* faces[2];
};

const Alias kAliases[] = {
    {"Arial", {"Liberation Sans", nullptr}},
    {"Helvetica", {"Liberation Sans", nullptr}},
    {"Arial Narrow", {"Liberation Sans Narrow", "Liberation Sans"}},
    {"Times New Roman", {"Liberation Serif", nullptr}},
    {"Times", {"Liberation Serif", nullptr}},
    {"MS Serif", {"Liberation Serif", nullptr}},
    {"Courier New", {"Liberation Mono", nullptr}},
    {"Courier", {"Liberation Mono", nullptr}},
    {"MS Sans Serif", {"DejaVu Sans", "Liberation Sans"}},
    {"System", {"DejaVu Sans", "Liberation Sans"}},
    {"MS Shell Dlg", {"DejaVu Sans", "Liberation Sans"}},
    {"MS Shell Dlg 2", {"DejaVu Sans", "Liberation Sans"}},
    {"Microsoft Sans Serif", {"DejaVu Sans", "Liberation Sans"}},
    {"Tahoma", {"DejaVu Sans", "Liberation Sans"}},
    {"Fixedsys", {"DejaVu Sans Mono", "Liberation Mono"}},
    {"Terminal", {"DejaVu Sans Mono", "Liberation Mono"}},
    {"Lucida Console", {"DejaVu Sans Mono", "Liberation Mono"}},
};

constexpr char kFontConfigVariable[] = "VELLORIDGE_FONTS";
constexpr char kDefaultFontFolder[] = "/usr/share/fonts";

// The folders the font configuration file named by VELLORIDGE_FONTS lists in its <dir>
// elements (comments skipped); /usr/share/fonts without such a file, or when it names none.
// Test programs name a file of their own so that what they measure does not depend on the
// fonts a machine happens to have.
std::vector<std::string> ConfiguredFolders() {
  const char* file = std::getenv(kFontConfigVariable);
  std::vector<std::string> folders;
  if (file != nullptr && file[0] != 0) {
    // A file that cannot be opened reads as empty text, which ends in the default folder.
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comments go first so that a folder listed inside one is not picked up. After an erase `at`
    // stays put, because the following text has moved there; an unclosed comment removes the rest.
    for (size_t at = 0; (at = text.find("<!--", at)) != std::string::npos;) {
      const size_t end = text.find("-->", at + 4);
      text.erase(at, end == std::string::npos ? std::string::npos : end + 3 - at);
    }
    static constexpr std::string_view kOpen = "<dir>", kClose = "</dir>";
    for (size_t at = 0; (at = text.find(kOpen, at)) != std::string::npos;) {
      at += kOpen.size();
      const size_t end = text.find(kClose, at);
      if (end == std::string::npos) break;
      std::string folder = text.substr(at, end - at);
      const size_t first = folder.find_first_not_of(" \t\r\n");
      const size_t last = folder.find_last_not_of(" \t\r\n");
      // Surrounding white space is trimmed, and an element holding nothing else is skipped.
      if (first != std::string::npos) folders.push_back(folder.substr(first, last - first + 1));
      at = end + kClose.size();
    }
  }
  if (folders.empty()) folders.push_back(kDefaultFontFolder);
  return folders;
}

// Compares byte by byte without regard to case. The cast matters because tolower is undefined for
// negative char values, and the size test keeps std::equal from running past `b`.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                                             std::tolower(static_cast<unsigned char>(y)); });
}

struct FontState {
  // Recursive because dropping a cached font under the lock can run ~Impl, which takes the lock
  // again.
  std::recursive_mutex mutex;
  FT_Library library = nullptr;
  // Remembers a failed start so that later calls return null without trying again.
  bool library_failed = false;
  std::vector<std::string> folders = ConfiguredFolders();
  bool scanned = false;
  std::vector<FaceFile> faces;
  // Kept in order of insertion, so the front entry is the one evicted.
  std::vector<std::pair<FontRequest, std::shared_ptr<RealizedFont>>> realized;
};

FontState& State() {
  static FontState* state = new FontState();  // lives for the process: fonts outlive statics
  return *state;
}

FT_Library Library() {
  FontState& st = State();
  if (!st.library && !st.library_failed) {
    if (FT_Init_FreeType(&st.library) != 0) {
      st.library = nullptr;
      st.library_failed = true;
    }
  }
  return st.library;
}

// A name-table string (UTF-16BE for the Windows platform) as Latin-1.
std::string NameString(const FT_SfntName& name) {
  std::string out;
  if (name.platform_id == TT_PLATFORM_MICROSOFT) {
    // Stops before an unpaired last byte. Characters above 255 do not fit Latin-1 and become '?'.
    for (FT_UInt i = 0; i + 1 < name.string_len; i += 2) {
      const unsigned c = (unsigned{name.string[i]} << 8) | name.string[i + 1];
      out.push_back(c < 256 ? static_cast<char>(c) : '?');
    }
  } else {
    out.assign(reinterpret_cast<const char*>(name.string), name.string_len);
  }
  return out;
}

// The Windows family (name id 1) and style (2) names, preferring US English.
void ReadNames(FT_Face face, std::string& family, std::string& style) {
  int best_family = -1, best_style = -1;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    if (name.platform_id != TT_PLATFORM_MICROSOFT) continue;
    // US English scores 2 and other languages 1. As only a higher score replaces a name, a German
    // record is overridden by a later English one, and among equals the first stays.
    const int score = name.language_id == 0x409 ? 2 : 1;
    if (name.name_id == TT_NAME_ID_FONT_FAMILY && score > best_family) {
      family = NameString(name);
      best_family = score;
    } else if (name.name_id == TT_NAME_ID_FONT_SUBFAMILY && score > best_style) {
      style = NameString(name);
      best_style = score;
    }
  }
  if (family.empty() && face->family_name) family = face->family_name;
  if (style.empty() && face->style_name) style = face->style_name;
  // Windows face names hold 32 characters including the terminator, so longer names are cut to 31.
  if (family.size() > 31) family.resize(31);
}

void Describe(FT_Face face, const std::string& path, FaceFile& f) {
  f.path = path;
  ReadNames(face, f.family, f.style);
  f.fixed = FT_IS_FIXED_WIDTH(face);
  f.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  f.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // FreeType marks an absent OS/2 table with version 0xFFFF; the values taken from the style flags
  // then stand.
  if (os2 && os2->version != 0xFFFF) {
    // A weight class outside 100..1000 is ignored, which leaves the 400 or 700 derived from the
    // bold flag.
    if (os2->usWeightClass >= 100 && os2->usWeightClass <= 1000) f.weight = os2->usWeightClass;
    f.italic = (os2->fsSelection & 1) != 0 || f.italic;
    // Fixed pitch is tested first and so outranks the PANOSE class. For the others, PANOSE 2 with
    // serif style 11 to 15 gives 0x20 (swiss), and with another serif style 0x10 (roman).
    if (f.fixed) f.family_bits = 0x30;
    else if (os2->panose[0] == 2) f.family_bits = (os2->panose[1] >= 11 && os2->panose[1] <= 15) ? 0x20 : 0x10;
    else if (os2->panose[0] == 3) f.family_bits = 0x40;
    else if (os2->panose[0] == 4) f.family_bits = 0x50;
    else if ((os2->sFamilyClass >> 8) == 8) f.family_bits = 0x20;
    // Code-page ranges exist only from table version 1 on.
    if (os2->version >= 1) {
      for (const RangeBit& rb : kRangeBits)
        if (os2->ulCodePageRange1 & (1UL << rb.bit)) f.char_sets.push_back(rb.char_set);
      if ((os2->ulCodePageRange1 & (1UL << 30)) || (os2->ulCodePageRange2 & (1UL << 31))) f.char_sets.push_back(255);
    }
  } else if (f.fixed) {
    f.family_bits = 0x30;
  }
  // Keeps the list from being empty, which RealizeFont relies on when it takes the front entry.
  if (f.char_sets.empty()) f.char_sets.push_back(0);
}

// Needs the font lock held by the caller. The flag is set before the work, so a library failure
// leaves an empty list that is not rebuilt until SetFontFolders clears it.
void Scan() {
  FontState& st = State();
  if (st.scanned) return;
  st.scanned = true;
  st.faces.clear();
  FT_Library lib = Library();
  if (!lib) return;
  std::vector<std::string> paths;
  for (const std::string& folder : st.folders) {
    std::error_code ec;
    // The error_code overloads turn a missing or unreadable folder into an early end of its walk
    // instead of an exception.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string ext = it->path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (ext == ".ttf" || ext == ".otf") paths.push_back(it->path().string());
    }
  }
  // Directory order varies between machines. Sorting fixes it, and with it which face wins a tie,
  // represents a family or serves as last resort.
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    FT_Face face = nullptr;
    // Only face 0 of a file is considered, and files FreeType cannot open are passed over.
    if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) continue;
    if (FT_IS_SCALABLE(face)) {
      FaceFile f;
      Describe(face, path, f);
      if (!f.family.empty()) st.faces.push_back(std::move(f));
    }
    // Only the description is kept; RealizeFont opens the chosen file again by its path.
    FT_Done_Face(face);
  }
}

const FaceFile* AnyFaceOf(const std::string& family) {
  for (const FaceFile& f : State().faces)
    if (SameName(f.family, family)) return &f;
  return nullptr;
}

// Returns the family in the font's own spelling, or an empty string when it is not installed.
std::string InstalledName(const std::string& family) {
  const FaceFile* f = AnyFaceOf(family);
  return f ? f->family : std::string();
}

const FaceFile* PickStyle(const std::string& family, int32_t weight, bool italic) {
  const FaceFile* best = nullptr;
  int32_t best_score = INT32_MAX;
  if (weight <= 0) weight = 400;
  for (const FaceFile& f : State().faces) {
    if (!SameName(f.family, family)) continue;
    // A slant mismatch costs more than the weight gaps between ordinary fonts. For an upright 700
    // request, an upright 400 face scores 300 and an italic 700 face 10000, so the upright one
    // wins. Ties go to the earlier path.
    const int32_t score = (f.italic != italic ? 10000 : 0) + std::abs(f.weight - weight);
    if (score < best_score) {
      best_score = score;
      best = &f;
    }
  }
  return best;
}

// One face of the family declaring the set is enough, even if its other styles do not.
bool Supports(const std::string& family, int char_set) {
  for (const FaceFile& f : State().faces)
    if (SameName(f.family, family) && std::find(f.char_sets.begin(), f.char_sets.end(), char_set) != f.char_sets.end())
      return true;
  return false;
}

int CharSetForCodePage(uint16_t cp) {
  switch (cp) {
    case 1250: return 238;
    case 1251: return 204;
    case 1253: return 161;
    case 1254: return 162;
    case 1255: return 177;
    case 1256: return 178;
    case 1257: return 186;
    case 1258: return 163;
    case 874: return 222;
    case 932: return 128;
    case 936: return 134;
    case 949: return 129;
    case 950: return 136;
    case 1361: return 130;
    default: return 0;
  }
}

// Character set 1 means the system default, so it is resolved through the ANSI code page: 932
// gives 128, and 1252 gives 0.
int ResolveDefaultCharSet(int char_set) {
  return char_set == 1 ? CharSetForCodePage(vell::platform::AnsiCodePage()) : char_set;
}

std::string SubstituteLocked(const std::string& requested, uint8_t pitch_and_family) {
  Scan();
  // Aliases come before the requested name, so "Arial" yields Liberation Sans if that is
  // installed, even beside a real Arial. When none of the replacements exists, the name itself is
  // tried next.
  for (const Alias& a : kAliases) {
    if (!SameName(requested, a.name)) continue;
    for (const char* face : a.faces) {
      if (!face) continue;
      const std::string installed = InstalledName(face);
      if (!installed.empty()) return installed;
    }
    break;
  }
  if (!requested.empty()) {
    const std::string installed = InstalledName(requested);
    if (!installed.empty()) return installed;
  }
  const int family = pitch_and_family & 0xF0;
  const char* fallback = "Liberation Sans";
  // The low two bits hold the pitch, and 1 means fixed. This is tested before the family, so a
  // fixed-pitch roman request falls back to the mono face.
  if ((pitch_and_family & 3) == 1 || family == 0x30) fallback = "Liberation Mono";
  else if (family == 0x10) fallback = "Liberation Serif";
  std::string installed = InstalledName(fallback);
  // With none of the names present, the first scanned face serves. The result is empty only when
  // no faces were found.
  if (installed.empty() && !State().faces.empty()) installed = State().faces.front().family;
  return installed;
}

// Rounds a * b / c to nearest.
int32_t Scale(double a, double b, double c) { return c == 0 ? 0 : static_cast<int32_t>(std::lround(a * b / c)); }

}  // namespace

struct RealizedFont::Impl {
  FT_Face face = nullptr;
  bool symbol = false;
  ~Impl() {
    // Faces are made and dropped on the shared library only under the font lock.
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    if (face) FT_Done_Face(face);
  }
};

RealizedFont::~RealizedFont() = default;

// Caches each glyph on first use. One that fails to load is stored blank, so the load is not
// repeated.
const Glyph& RealizedFont::GlyphFor(char32_t ch) {
  auto it = glyphs_.find(ch);
  if (it != glyphs_.end()) return it->second;
  Glyph g;
  FT_Face face = impl_->face;
  FT_UInt index = 0;
  // 0xFFFF comes from DecodeText for bytes without a mapping; index 0 then draws the font's
  // missing-glyph shape.
  if (ch != 0xFFFF) {
    index = FT_Get_Char_Index(face, ch);
    // Symbol fonts often place their characters from 0xF000 up, so 0x41 is looked up again as
    // 0xF041.
    if (!index && impl_->symbol && ch < 0x100) index = FT_Get_Char_Index(face, 0xF000 + ch);
  }
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) == 0) {
    const FT_GlyphSlot slot = face->glyph;
    // Advances are in 1/64 pixel, and adding 32 rounds to nearest: 600 becomes 632 >> 6 = 9.
    g.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
    const FT_Bitmap& bm = slot->bitmap;
    // A glyph without a bitmap, such as a space, still keeps its advance.
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO && bm.buffer && bm.rows > 0 && bm.width > 0) {
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = static_cast<int32_t>(bm.width);
      g.rows = static_cast<int32_t>(bm.rows);
      // Rows are packed to whole bytes without FreeType's padding: 10 pixels take 2 bytes.
      g.pitch = (g.width + 7) / 8;
      g.bits.resize(static_cast<size_t>(g.pitch) * g.rows);
      const int src_pitch = std::abs(bm.pitch);
      for (int32_t r = 0; r < g.rows; ++r) {
        // A negative pitch means rows are stored bottom first, so they are taken from the far end
        // to make g.bits run top to bottom.
        const unsigned char* src = bm.pitch >= 0 ? bm.buffer + r * src_pitch : bm.buffer + (g.rows - 1 - r) * src_pitch;
        std::memcpy(&g.bits[static_cast<size_t>(r) * g.pitch], src, static_cast<size_t>(g.pitch));
      }
    }
  }
  return glyphs_.emplace(ch, std::move(g)).first->second;
}

// Returns null when FreeType fails, no face is installed or the chosen file cannot be opened or
// sized; such failures are not cached. An evicted font lives on while a caller still holds its
// pointer.
std::shared_ptr<RealizedFont> RealizeFont(const FontRequest& request) {
  FontState& st = State();
  std::lock_guard<std::recursive_mutex> lock(st.mutex);
  for (auto& [req, font] : st.realized)
    if (req == request) return font;
  Scan();
  FT_Library lib = Library();
  if (!lib || st.faces.empty()) return nullptr;

  // Face and character set.
  std::string family = SubstituteLocked(request.face, request.pitch_and_family);
  const int wanted = ResolveDefaultCharSet(request.char_set);
  int realised = wanted;
  // When the family lacks the wanted set, a family of the same kind that has it is preferred, then
  // one of a different kind. If there is none, the family stays and the font reports a set it does
  // have, 0 if possible.
  if (!Supports(family, wanted)) {
    const FaceFile* kind = AnyFaceOf(family);
    std::string same_kind, any;
    for (const FaceFile& f : st.faces) {
      if (std::find(f.char_sets.begin(), f.char_sets.end(), wanted) == f.char_sets.end()) continue;
      if (any.empty()) any = f.family;
      if (same_kind.empty() && kind && f.family_bits == kind->family_bits) same_kind = f.family;
    }
    const std::string other = same_kind.empty() ? any : same_kind;
    if (!other.empty()) family = other;
    else realised = Supports(family, 0) ? 0 : (AnyFaceOf(family) ? AnyFaceOf(family)->char_sets.front() : 0);
  }
  const FaceFile* file = PickStyle(family, request.weight, request.italic);
  if (!file) return nullptr;

  std::shared_ptr<RealizedFont> font(new RealizedFont());
  font->impl_ = std::make_unique<RealizedFont::Impl>();
  if (FT_New_Face(lib, file->path.c_str(), 0, &font->impl_->face) != 0) {
    // With a null face, ~Impl has nothing to close.
    font->impl_->face = nullptr;
    return nullptr;
  }
  FT_Face face = font->impl_->face;
  font->impl_->symbol = std::find(file->char_sets.begin(), file->char_sets.end(), 2) != file->char_sets.end();
  // The result is ignored because a font without a symbol map can still be searched through its
  // current one.
  if (font->impl_->symbol) (void)FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL);
  font->face_name_ = file->family;

  const double upem = face->units_per_EM ? face->units_per_EM : 2048;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  const bool have_os2 = os2 && os2->version != 0xFFFF;
  const double win_ascent = have_os2 && os2->usWinAscent ? os2->usWinAscent : face->ascender;
  // Both values come from the same source, so they describe one cell. FreeType's descender is
  // negative below the baseline, hence the sign change.
  const double win_descent = have_os2 && os2->usWinAscent ? os2->usWinDescent : -face->descender;
  const double avg_units = have_os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : upem / 2;

  int32_t cell = request.height;
  double em;
  // A negative height is the em size itself; a positive one is the whole cell, ascent plus
  // descent. With 2048 units per em and win metrics 1854 and 434, a height of 16 gives an em of 16
  // * 2048 / 2288, about 14.3 pixels.
  if (cell < 0) {
    em = -static_cast<double>(cell);
    cell = 0;
  } else {
    if (cell == 0) cell = 16;
    em = cell * upem / (win_ascent + win_descent);
  }
  em = std::clamp(em, 1.0, static_cast<double>(kMaxEmPixels));
  // The em has been clamped by now, so a cell this large no longer matches it and must not set the
  // descent below.
  if (cell > kMaxEmPixels * 2) cell = 0;
  double em_x = em;
  // A requested width is an average character width and sets the horizontal em alone: width 8 with
  // an average of 1024 in 2048 units gives 16.
  if (request.width > 0) em_x = std::clamp(request.width * upem / avg_units, 1.0, static_cast<double>(kMaxEmPixels));
  // Sizes are passed in 1/64 point, and at 72 dpi one point is one pixel.
  if (FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(std::lround(em_x * 64)), static_cast<FT_F26Dot6>(std::lround(em * 64)),
                       72, 72) != 0)
    return nullptr;

  FontMetrics& m = font->metrics_;
  m.ascent = Scale(win_ascent, em, upem);
  m.descent = Scale(win_descent, em, upem);
  // Taking the descent as the remainder holds the height to the requested cell. An ascent of 12.5
  // and a descent of 3.5 would round to 13 and 4, 17 in all, for a cell of 16.
  if (cell > 0 && cell - m.ascent >= 0) m.descent = cell - m.ascent;
  m.height = m.ascent + m.descent;
  m.internal_leading = std::max(0, m.height - static_cast<int32_t>(std::lround(em)));
  if (hhea) {
    // Takes from the line gap whatever the win metrics already add over the hhea height: gap 200,
    // win sum 2288 and hhea sum 2200 leave 112 units.
    const double gap = hhea->Line_Gap - ((win_ascent + win_descent) - (hhea->Ascender - hhea->Descender));
    m.external_leading = std::max(0, Scale(gap, em, upem));
  }
  m.ave_char_width = std::max(1, Scale(avg_units, em_x, upem));
  m.max_char_width = std::max(1, Scale(static_cast<double>(face->bbox.xMax - face->bbox.xMin), em_x, upem));
  m.weight = file->weight;
  m.italic = file->italic;
  m.underlined = request.underline;
  m.struck_out = request.strike_out;
  m.char_set = static_cast<uint8_t>(realised);
  // In text metrics the low bit is set for variable pitch, the reverse of what its Windows name
  // suggests. A fixed modern face gives 0x36, a proportional swiss one 0x27.
  m.pitch_and_family = static_cast<uint8_t>(0x02 | 0x04 | (file->fixed ? 0 : 0x01) | file->family_bits);
  m.underline_thickness = std::max(1, Scale(face->underline_thickness, em, upem));
  // FreeType gives the centre of the underline, negative below the baseline, while the offset here
  // counts downwards to its top edge. The clamp keeps it at least one pixel down and, where there
  // is room, inside the descent.
  const int32_t ul_centre = Scale(-face->underline_position, em, upem);
  m.underline_offset = std::clamp(ul_centre - m.underline_thickness / 2, 1, std::max(1, m.descent - m.underline_thickness));
  if (have_os2 && os2->yStrikeoutSize > 0) {
    m.strike_thickness = std::max(1, Scale(os2->yStrikeoutSize, em, upem));
    // Strikeout positions count upwards in the font, so a line above the baseline gets a negative
    // offset.
    m.strike_offset = -Scale(os2->yStrikeoutPosition, em, upem);
  } else {
    m.strike_thickness = m.underline_thickness;
    m.strike_offset = -std::max(1, m.ascent / 3);
  }
  font->code_page_ = CodePageForText(wanted, realised);

  // Hits do not move an entry, so this drops the oldest insertion and not the least recently used.
  if (st.realized.size() >= kRealizedCacheSize) st.realized.erase(st.realized.begin());
  st.realized.emplace_back(request, font);
  return font;
}

std::vector<FamilyInfo> InstalledFamilies() {
  FontState& st = State();
  std::lock_guard<std::recursive_mutex> lock(st.mutex);
  Scan();
  std::vector<FamilyInfo> out;
  for (const FaceFile& f : st.faces) {
    auto it = std::find_if(out.begin(), out.end(), [&](const FamilyInfo& fi) { return SameName(fi.name, f.family); });
    if (it == out.end()) {
      FamilyInfo fi;
      fi.name = f.family;
      // Here the low bits follow the request convention, 1 for fixed and 2 for variable, unlike
      // the text metrics. The first face of a family decides them.
      fi.pitch_and_family = static_cast<uint8_t>((f.fixed ? 1 : 2) | f.family_bits);
      out.push_back(fi);
      it = out.end() - 1;
    }
    for (int cs : f.char_sets)
      if (std::find(it->char_sets.begin(), it->char_sets.end(), cs) == it->char_sets.end()) it->char_sets.push_back(cs);
    it->styles.push_back(FaceStyle{f.style, f.weight, f.italic});
  }
  std::sort(out.begin(), out.end(), [](const FamilyInfo& a, const FamilyInfo& b) { return a.name < b.name; });
  for (FamilyInfo& fi : out)
    std::sort(fi.styles.begin(), fi.styles.end(), [](const FaceStyle& a, const FaceStyle& b) {
      // Upright styles come first, each group by rising weight: 400, 700, 400 italic, 700 italic.
      return a.italic != b.italic ? !a.italic : a.weight < b.weight;
    });
  return out;
}

std::string SubstituteFace(const std::string& requested, uint8_t pitch_and_family) {
  std::lock_guard<std::recursive_mutex> lock(State().mutex);
  return SubstituteLocked(requested, pitch_and_family);
}

bool FamilySupportsCharSet(const std::string& family, int char_set) {
  std::lock_guard<std::recursive_mutex> lock(State().mutex);
  Scan();
  return Supports(family, ResolveDefaultCharSet(char_set));
}

// Asks whether at least one installed face has the set, whatever its family, and falls back to 0.
// A request for 1 returns the set it resolves to.
int RealiseCharSet(int char_set) {
  std::lock_guard<std::recursive_mutex> lock(State().mutex);
  Scan();
  const int wanted = ResolveDefaultCharSet(char_set);
  for (const FaceFile& f : State().faces)
    if (std::find(f.char_sets.begin(), f.char_sets.end(), wanted) != f.char_sets.end()) return wanted;
  return 0;
}

uint16_t CodePageForCharSet(int char_set) {
  switch (char_set) {
    case 0: return 1252;
    case 1: return vell::platform::AnsiCodePage();
    // Symbol fonts have no code page; DecodeText takes 0 as the order to pass bytes through.
    case 2: return 0;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return vell::platform::OemCodePage();
    default: return 1252;
  }
}

uint16_t CodePageForText(int requested, int realised) {
  requested = ResolveDefaultCharSet(requested);
  // A double-byte request keeps its code page even when the font lacks the set, so that byte pairs
  // still count as one character: 128 realised as 0 gives 932. A single-byte request follows the
  // font, so 204 realised as 0 gives 1252.
  if (requested != realised) {
    const uint16_t cp = CodePageForCharSet(requested);
    const vell::platform::CodePageInfo* info = vell::platform::FindCodePage(cp);
    if (info && info->max_char_size == 2) return cp;
  }
  return CodePageForCharSet(realised);
}

// `starts` receives the byte offset of each decoded character. In code page 932 the bytes 41 82 A0
// 42 give three characters with starts 0, 1 and 3, the pair becoming a single 0xFFFF.
std::vector<char32_t> DecodeText(const char* text, size_t length, uint16_t cp, std::vector<uint32_t>* starts) {
  std::vector<char32_t> out;
  if (starts) starts->clear();
  if (!text) return out;
  out.reserve(length);
  const vell::platform::CodePageInfo* info = cp ? vell::platform::FindCodePage(cp) : nullptr;
  const bool multi = info && info->max_char_size == 2;
  for (size_t i = 0; i < length;) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (starts) starts->push_back(static_cast<uint32_t>(i));
    // A lead byte at the end of the text or before a zero byte has no partner and is decoded
    // alone.
    if (multi && i + 1 < length && text[i + 1] != 0 && vell::platform::IsLeadByte(cp, b)) {
      out.push_back(0xFFFF);
      i += 2;
      continue;
    }
    // Symbol bytes go through unchanged, and GlyphFor may then add 0xF000. With no mapping table
    // for the page, only values below 0x80 are kept.
    if (cp == 0) out.push_back(b);
    else if (info && info->unicode) out.push_back(info->unicode[b] == 0xFFFF ? 0xFFFF : info->unicode[b]);
    else out.push_back(b < 0x80 ? b : 0xFFFF);
    ++i;
  }
  return out;
}

// Cached fonts came from the old folders, so they are dropped along with the scan result. The new
// scan waits for the next lookup.
void SetFontFolders(const std::vector<std::string>& folders) {
  std::lock_guard<std::recursive_mutex> lock(State().mutex);
  State().folders = folders;
  State().scanned = false;
  State().realized.clear();
}

// Reads the environment variable and its file afresh, so changes made since the start take effect.
void ResetFontConfig() { SetFontFolders(ConfiguredFolders()); }

}  // namespace vell::gdi
