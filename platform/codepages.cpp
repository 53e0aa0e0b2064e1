/*
 * Answers code page queries and conversions from a built-in table adjusted by process-wide
 * settings. A requested number passes through Lookup, which resolves the ANSI and OEM
 * placeholders, to FindCodePage, which skips pages hidden by the settings. The Windows-style
 * functions at the end work from the entry found: its lead-byte ranges drive stepping through
 * text, its 256-entry Unicode table drives conversion. Entries without such a table can be queried
 * and enumerated, but MultiByteToWideChar and WideCharToMultiByte refuse them. Changed settings
 * affect later calls until ResetCodePageConfig restores the defaults.
 */
#include "platform/codepages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/kernel.h"
#include "platform/win32/nls.h"

namespace vell::platform {
namespace {

// Marks a byte with no character. AnsiToUtf8 turns it into '?' and MultiByteToWideChar into
// U+FFFD.
constexpr char16_t kNone = 0xFFFF;

// Builds a 256-entry table: 0x00-0x7F map to themselves, the upper half from `high`.
constexpr std::array<char16_t, 256> WithAsciiLow(const std::array<char16_t, 128>& high) {
  std::array<char16_t, 256> t{};
  for (int i = 0; i < 128; ++i) t[i] = static_cast<char16_t>(i);
  for (int i = 0; i < 128; ++i) t[128 + i] = high[i];
  return t;
}

// Windows code page 1252 (Western European). The five unassigned bytes 0x81, 0x8D, 0x8F,
// 0x90 and 0x9D map to the C1 controls of the same value, as the system's table does.
constexpr std::array<char16_t, 128> k1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // 0xA0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // 0xA8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // 0xB8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // 0xC0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // 0xC8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // 0xD0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  // 0xD8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // 0xE0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // 0xE8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // 0xF0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  // 0xF8
};

// Macintosh Roman (code page 10000), with the euro sign at 0xDB and the Apple logo at 0xF0
// in the private use area, as the published mapping has them.
constexpr std::array<char16_t, 128> kMacRomanHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // 0xA8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // 0xB8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // 0xC8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xD8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // 0xE8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // 0xF8
};

constexpr std::array<char16_t, 128> AllNone() {
  std::array<char16_t, 128> a{};
  for (auto& c : a) c = kNone;
  return a;
}

constexpr auto k1252 = WithAsciiLow(k1252High);
constexpr auto kMacRoman = WithAsciiLow(kMacRomanHigh);
// Every byte from 0x80 up is unassigned here, so page 20127 converts only 0x00-0x7F.
constexpr auto kAscii = WithAsciiLow(AllNone());

// A single-byte page that is known but has no Unicode table; the leading 0 ends its lead-byte list
// at once.
#define SB(cp) {cp, 1, {0}, nullptr}
// Fields are page number, longest character in bytes, lead-byte ranges and Unicode table. Ranges
// are inclusive low/high pairs ended by 0: page 932 has 0x81-0x9F and 0xE0-0xFC. The order here is
// also the enumeration order.
const CodePageInfo kCodePages[] = {
    SB(874),
    {932, 2, {0x81, 0x9F, 0xE0, 0xFC, 0}, nullptr},
    {936, 2, {0x81, 0xFE, 0}, nullptr},
    {949, 2, {0x81, 0xFE, 0}, nullptr},
    {950, 2, {0x81, 0xFE, 0}, nullptr},
    SB(1250), SB(1251),
    {1252, 1, {0}, k1252.data()},
    SB(1253), SB(1254), SB(1255), SB(1256), SB(1257), SB(1258),
    {1361, 2, {0x84, 0xD3, 0xD8, 0xDE, 0xE0, 0xF9, 0}, nullptr},
    SB(437), SB(737), SB(775), SB(850), SB(852), SB(855), SB(857), SB(860), SB(861), SB(862),
    SB(863), SB(864), SB(865), SB(866), SB(869),
    {10000, 1, {0}, kMacRoman.data()},
    {10001, 2, {0x81, 0x9F, 0xE0, 0xFC, 0}, nullptr},
    {10002, 2, {0x81, 0xFC, 0}, nullptr},
    {10003, 2, {0xA1, 0xAC, 0xB0, 0xC8, 0xCA, 0xFD, 0}, nullptr},
    SB(10004), SB(10005), SB(10006), SB(10007),
    {10008, 2, {0xA1, 0xA9, 0xB0, 0xF7, 0}, nullptr},
    SB(10010), SB(10017), SB(10021), SB(10029), SB(10079), SB(10081), SB(10082),
    {20127, 1, {0}, kAscii.data()},
    SB(28591),
};
#undef SB

const std::set<int> kDefaultCharSets = {0, 128, 129, 130, 134, 136, 161, 162, 163, 177, 178, 186, 204, 222, 238};

// The adjustable state: the page CP_ACP stands for, the pages treated as absent, the character
// sets that have fonts, and whether enumeration is made to fail.
struct Config {
  uint16_t ansi = 1252;
  std::set<uint16_t> hidden;
  std::set<int> char_sets = kDefaultCharSets;
  bool enumeration_fails = false;
};

Config& Cfg() {
  static Config config;
  return config;
}

// Resolves CP_ACP and CP_OEMCP, then finds the entry; null if the page is unknown or hidden.
// CP_MACCP is not resolved.
const CodePageInfo* Lookup(UINT code_page) {
  if (code_page == CP_ACP) code_page = AnsiCodePage();
  if (code_page == CP_OEMCP) code_page = OemCodePage();
  // Must come before the cast: 66788 (0x10000 + 1252) would otherwise be cut to 16 bits and pass
  // as page 1252.
  if (code_page > 0xFFFF) return nullptr;
  return FindCodePage(static_cast<uint16_t>(code_page));
}

}  // namespace

// The hidden check comes first, so a hidden page looks just like an unknown one to callers. The
// pointer refers to the static table and stays valid even if the page is hidden later.
const CodePageInfo* FindCodePage(uint16_t code_page) {
  if (Cfg().hidden.count(code_page)) return nullptr;
  for (const auto& info : kCodePages) {
    if (info.code_page == code_page) return &info;
  }
  return nullptr;
}

std::vector<uint16_t> SystemCodePages() {
  std::vector<uint16_t> out;
  for (const auto& info : kCodePages) {
    if (!Cfg().hidden.count(info.code_page)) out.push_back(info.code_page);
  }
  return out;
}

bool CodePageEnumerationWorks() { return !Cfg().enumeration_fails; }

bool IsLeadByte(uint16_t code_page, uint8_t byte) {
  const CodePageInfo* info = FindCodePage(code_page);
  if (!info || info->max_char_size < 2) return false;
  // Walks the pairs until a 0 low bound or the end of the 12-byte array. For page 932, 0xA5 lies
  // above 0x9F and below 0xE0, so it is not a lead byte.
  for (int i = 0; i + 1 < 12 && info->lead_ranges[i]; i += 2) {
    if (byte >= info->lead_ranges[i] && byte <= info->lead_ranges[i + 1]) return true;
  }
  return false;
}

uint16_t AnsiCodePage() { return Cfg().ansi; }
// Fixed, unlike the ANSI page. Page 437 has no Unicode table, so conversions asked for with
// CP_OEMCP fail.
uint16_t OemCodePage() { return 437; }

// A character set without fonts falls back to 0, the ANSI character set.
int RealisedCharSet(int char_set) { return Cfg().char_sets.count(char_set) ? char_set : 0; }

// The number is not checked against the table; if it is unknown or hidden, lookups through CP_ACP
// find nothing.
void SetAnsiCodePage(uint16_t code_page) { Cfg().ansi = code_page; }
void SetCodePageAvailable(uint16_t code_page, bool available) {
  if (available) {
    Cfg().hidden.erase(code_page);
  } else {
    Cfg().hidden.insert(code_page);
  }
}
void SetCharSetFontsInstalled(int char_set, bool installed) {
  if (installed) {
    Cfg().char_sets.insert(char_set);
  } else {
    Cfg().char_sets.erase(char_set);
  }
}
void SetCodePageEnumerationFails(bool fails) { Cfg().enumeration_fails = fails; }
void ResetCodePageConfig() { Cfg() = Config(); }

// Writes one to three bytes, so `c` must not exceed 0xFFFF. U+20AC becomes E2 82 AC: the top 4
// bits, then two groups of 6.
void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string AnsiToUtf8(std::string_view text) {
  const CodePageInfo* page = FindCodePage(AnsiCodePage());
  // Without a usable single-byte table the text is still converted: ASCII bytes pass through and
  // each byte from 0x80 up becomes '?'.
  const bool mapped = page != nullptr && page->unicode != nullptr && page->max_char_size == 1;
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<uint8_t>(ch);
    uint32_t c = byte;
    if (byte >= 0x80) c = mapped && page->unicode[byte] != 0xFFFF ? page->unicode[byte] : '?';
    AppendUtf8(&out, c);
  }
  return out;
}

}  // namespace vell::platform

using vell::platform::CodePageInfo;

BOOL IsValidCodePage(UINT code_page) {
  // The placeholders are refused although Lookup resolves two of them: only real page numbers
  // count as valid.
  return code_page <= 0xFFFF && code_page != CP_ACP && code_page != CP_OEMCP && code_page != CP_MACCP &&
                 vell::platform::FindCodePage(static_cast<uint16_t>(code_page))
             ? TRUE
             : FALSE;
}

UINT GetACP() { return vell::platform::AnsiCodePage(); }
UINT GetOEMCP() { return vell::platform::OemCodePage(); }

BOOL GetCPInfo(UINT code_page, LPCPINFO info) {
  const CodePageInfo* cp = vell::platform::Lookup(code_page);
  if (!cp || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->MaxCharSize = cp->max_char_size;
  info->DefaultChar[0] = '?';
  info->DefaultChar[1] = 0;
  // Copies the whole array, including the zeros that end the list of ranges.
  std::memcpy(info->LeadByte, cp->lead_ranges, sizeof(info->LeadByte));
  return TRUE;
}

BOOL IsDBCSLeadByteEx(UINT code_page, BYTE test_char) {
  const CodePageInfo* cp = vell::platform::Lookup(code_page);
  return cp && vell::platform::IsLeadByte(cp->code_page, test_char) ? TRUE : FALSE;
}

BOOL EnumSystemCodePagesA(CODEPAGE_ENUMPROCA proc, DWORD flags) {
  // Both flags give the same list, since the table does not separate installed from supported
  // pages.
  if (!proc || (flags != CP_INSTALLED && flags != CP_SUPPORTED) || !vell::platform::CodePageEnumerationWorks()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (uint16_t code_page : vell::platform::SystemCodePages()) {
    std::string text = std::to_string(code_page);
    // The text lives only for this call, so the callback must copy what it keeps. Returning FALSE
    // stops the enumeration, which still counts as success.
    if (!proc(text.data())) break;
  }
  return TRUE;
}

LPSTR CharNextExA(WORD code_page, LPCSTR current, DWORD /*flags*/) {
  if (!current || *current == 0) return const_cast<LPSTR>(current);
  // A lead byte right before the terminating zero counts as one byte, so the step never jumps over
  // the end of the text.
  if (IsDBCSLeadByteEx(code_page, static_cast<BYTE>(current[0])) && current[1] != 0) {
    return const_cast<LPSTR>(current + 2);
  }
  return const_cast<LPSTR>(current + 1);
}

LPSTR CharPrevExA(WORD code_page, LPCSTR start, LPCSTR current, DWORD /*flags*/) {
  if (!start || !current || current <= start) return const_cast<LPSTR>(start);
  // Walks forward from the start because a trail byte can have a lead byte's value, so looking
  // back from `current` is ambiguous. On page 932 with bytes 41 82 A0 and `current` at offset 3,
  // the walk goes from 0 to 1, sees that 82 A0 reaches offset 3, and returns offset 1.
  LPCSTR p = start;
  for (;;) {
    LPCSTR next = p + 1;
    if (IsDBCSLeadByteEx(code_page, static_cast<BYTE>(p[0])) && next < current) ++next;
    if (next >= current) return const_cast<LPSTR>(p);
    p = next;
  }
}

namespace {

// Counts the characters of a text given as (length or -1 for zero-terminated).
template <class Ch>
int TextLength(const Ch* text, int length) {
  if (length >= 0) return length;
  int n = 0;
  while (text[n]) ++n;
  return n + 1;  // the terminating zero is converted too
}

}  // namespace

// One byte gives one wide character, as entries with a Unicode table are all single-byte. The
// count is therefore known before converting: "abc" with length -1 needs 4, including the zero. A
// `room` of 0 only asks for that count; a buffer that is too small fails before anything is
// written.
int MultiByteToWideChar(UINT code_page, DWORD /*flags*/, LPCSTR text, int length, LPWSTR wide, int room) {
  const CodePageInfo* cp = vell::platform::Lookup(code_page);
  if (!cp || !cp->unicode || !text || length == 0 || length < -1 || room < 0 || (room > 0 && !wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int n = TextLength(text, length);
  if (room == 0) return n;
  if (room < n) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    char16_t u = cp->unicode[static_cast<uint8_t>(text[i])];
    wide[i] = u == vell::platform::kNone ? char16_t{0xFFFD} : u;
  }
  return n;
}

int WideCharToMultiByte(UINT code_page, DWORD /*flags*/, LPCWSTR wide, int length, LPSTR text, int room,
                        LPCSTR default_char, LPBOOL used_default) {
  const CodePageInfo* cp = vell::platform::Lookup(code_page);
  if (!cp || !cp->unicode || !wide || length == 0 || length < -1 || room < 0 || (room > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int n = TextLength(wide, length);
  if (used_default) *used_default = FALSE;
  // A `room` of 0 does not return early here: the loop below still runs without writing, so a size
  // query also reports through `used_default` whether a character would be replaced.
  if (room > 0 && room < n) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    int byte = -1;
    // Searches the table backwards, from character to byte; the lowest matching byte wins. On page
    // 1252, U+20AC is found at 0x80.
    for (int b = 0; b < 256; ++b) {
      if (cp->unicode[b] == wide[i]) {
        byte = b;
        break;
      }
    }
    if (byte < 0) {
      // Only the first byte of `default_char` is used, and '?' when it is null.
      byte = static_cast<uint8_t>(default_char ? *default_char : '?');
      if (used_default) *used_default = TRUE;
    }
    if (room > 0) text[i] = static_cast<char>(byte);
  }
  return n;
}
