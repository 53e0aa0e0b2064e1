// URL escaping and unescaping.
#include "runtime/klurlesc.h"

#include <cstring>

namespace {

bool InEscapeSet(unsigned char c) { return c != 0 && std::strchr("<>\"#%{}|\\^~[]`+", c) != nullptr; }

// Value of a hexadecimal digit (either case), or -1.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "%2F", written as the escape kept in names; unescaping takes "%2f" for the same escape.
bool StartsEscapedSlash(const char* s) { return s[0] == '%' && s[1] == '2' && s[2] == 'F'; }
bool StartsEscapedSlashAnyCase(const char* s) { return s[0] == '%' && s[1] == '2' && (s[2] == 'F' || s[2] == 'f'); }

}  // namespace

char KLUrlEscape(const char* source, char* destination, uint32_t size) {
  if (size == 0 || destination == nullptr) return source ? source[0] : 0;
  std::memset(destination, 0, size);
  if (source == nullptr) return 0;
  static const char kHex[] = "0123456789ABCDEF";
  const uint32_t limit = size - 1;
  uint32_t written = 0;
  const char* s = source;
  for (; *s != 0 && written < limit; ++s) {
    const auto c = static_cast<unsigned char>(*s);
    if (c == '~' || StartsEscapedSlash(s) || (c >= 0x21 && c <= 0x7E && !InEscapeSet(c))) {
      destination[written++] = static_cast<char>(c);
    } else if (written + 3 < size) {
      destination[written++] = '%';
      destination[written++] = kHex[c >> 4];
      destination[written++] = kHex[c & 0x0F];
    }
  }
  return *s;
}

uint32_t KLUrlUnescape(const char* source, char* destination, uint32_t maximum) {
  if (destination == nullptr) return 0;
  uint32_t written = 0;
  const char* s = source ? source : "";
  while (*s != 0 && written < maximum) {
    const char c = *s;
    if (c == '+') {
      destination[written++] = ' ';
      ++s;
    } else if (c != '%') {
      destination[written++] = c;
      ++s;
    } else if (StartsEscapedSlashAnyCase(s)) {
      destination[written++] = '%';
      ++s;  // "2F" follows as ordinary characters
    } else {
      // Each look-ahead stops at the terminator, so nothing past it is read.
      ++s;
      const int high = HexValue(static_cast<unsigned char>(*s));
      if (high < 0) continue;
      ++s;
      const int low = HexValue(static_cast<unsigned char>(*s));
      if (low < 0) continue;
      ++s;
      const int byte = high * 16 + low;
      if (byte != 0) destination[written++] = static_cast<char>(byte);
    }
  }
  destination[written] = 0;
  return written;
}
