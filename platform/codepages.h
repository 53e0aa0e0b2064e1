// The code pages this machine has, in place of the system's code-page registry.
//
// A fixed list stands for what an NT 4.0 system with every language installed offers:
//   Windows ANSI  874, 932, 936, 949, 950, 1250-1258, 1361
//   OEM (DOS)     437, 737, 775, 850, 852, 855, 857, 860-866, 869
//   Macintosh     10000-10008, 10010, 10017, 10021, 10029, 10079, 10081, 10082
//   others        20127 (US-ASCII), 28591 (ISO 8859-1)
// Lead-byte ranges of the multi-byte ones (GetCPInfo):
//   932 and 10001  0x81-0x9F, 0xE0-0xFC       (Shift-JIS)
//   936, 949, 950  0x81-0xFE                  (GBK, Unified Hangul, Big5)
//   1361           0x84-0xD3, 0xD8-0xDE, 0xE0-0xF9   (Johab)
//   10002          0x81-0xFC                  (Mac Big5)
//   10003          0xA1-0xAC, 0xB0-0xC8, 0xCA-0xFD   (Mac Korean)
//   10008          0xA1-0xA9, 0xB0-0xF7       (Mac GB 2312)
// The pseudo code pages 20000-20005 of the runtime are not system code pages.
//
// Fonts: until the window system has its own, a font asked for in a character set is
// "realised" in that set when the set is in the installed list below (every set of the
// Windows and OEM code pages: 0, 128, 129, 130, 134, 136, 161, 162, 163, 177, 178, 186, 204,
// 222, 238); any other set (77, the Macintosh set, among them) falls back to 0 (ANSI).
//
// Tests can change the ANSI code page, hide a code page or a character set, and make the
// enumeration fail; ResetCodePageConfig restores the defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vell::platform {

struct CodePageInfo {
  uint16_t code_page;
  uint8_t max_char_size;     // 1 or 2
  uint8_t lead_ranges[12];   // pairs (first, last), ended by a zero pair
  const char16_t* unicode;   // 256 UTF-16 values (0xFFFF: none), or null without a mapping
};

// The entry for an available code page, or null.
const CodePageInfo* FindCodePage(uint16_t code_page);
// The available code pages in list order.
std::vector<uint16_t> SystemCodePages();
// False when a test has made the enumeration fail.
bool CodePageEnumerationWorks();
bool IsLeadByte(uint16_t code_page, uint8_t byte);

uint16_t AnsiCodePage();
uint16_t OemCodePage();

// Text of the ANSI code page (the "A" calls' texts: window titles, menu items, controls'
// texts) as UTF-8, for what leaves the program for the world outside; bytes without a
// character (or a multi-byte ANSI code page) give '?', ASCII stays as it is.
std::string AnsiToUtf8(std::string_view text);
// UTF-8 for one UTF-16 unit (below 0x10000).
void AppendUtf8(std::string* out, uint32_t c);

// The character set a font asked for in `char_set` is realised in.
int RealisedCharSet(int char_set);

void SetAnsiCodePage(uint16_t code_page);
void SetCodePageAvailable(uint16_t code_page, bool available);
void SetCharSetFontsInstalled(int char_set, bool installed);
void SetCodePageEnumerationFails(bool fails);
void ResetCodePageConfig();

}  // namespace vell::platform
