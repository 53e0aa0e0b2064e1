// Length-prefixed strings and byte utilities.
#include "runtime/klstring.h"

#include <cstring>

#include "runtime/klsys.h"

namespace {

// Keeps a limit within what a length byte can hold: -5 becomes 0 and 300 becomes 255, so a result
// cut to it survives the cast to unsigned char.
int ClampMax(int maximum) {
  if (maximum < 0) return 0;
  return maximum > 255 ? 255 : maximum;
}

// Tests the ASCII range directly instead of calling toupper, so the locale has no influence and
// bytes from 0x80 up pass unchanged.
unsigned char Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

}  // namespace

unsigned char* KLPStrCopy(unsigned char* destination, const unsigned char* source) {
  // The extra 1 is the length byte, so an empty source still moves one byte. There is no limit
  // here: destination must hold source[0] + 1 bytes.
  size_t n = source[0] + 1u;
  KLBlockMove(source, destination, n);
  return destination + n;
}

void KLPStrNCopy(unsigned char* destination, const unsigned char* source, int maximum) {
  int max = ClampMax(maximum);
  int n = source[0] <= max ? source[0] : max;
  KLBlockMove(source + 1, destination + 1, static_cast<size_t>(n));
  destination[0] = static_cast<unsigned char>(n);
}

void KLPStrCat(unsigned char* destination, const unsigned char* source) {
  int d = destination[0];
  int s = source[0];
  if (d + s <= 255) {
    KLBlockMove(source + 1, destination + 1 + d, static_cast<size_t>(s));
    destination[0] = static_cast<unsigned char>(d + s);
  } else {
    // The source is placed so that its last byte lands on index 255. With 250 characters present
    // and 10 to add, it fills 246 to 255 and replaces the old characters 246 to 250.
    KLBlockMove(source + 1, destination + 256 - s, static_cast<size_t>(s));
    destination[0] = 255;
  }
}

void KLPStrNCat(unsigned char* destination, const unsigned char* source, int maximum) {
  int max = ClampMax(maximum);
  int d = destination[0];
  // The limit bounds the finished string, not the amount appended: with 8 characters present, a
  // source of 5 and a maximum of 10, only 2 are added.
  if (d >= max) {
    destination[0] = static_cast<unsigned char>(max);
    return;
  }
  int n = source[0];
  if (n > max - d) n = max - d;
  KLBlockMove(source + 1, destination + 1 + d, static_cast<size_t>(n));
  destination[0] = static_cast<unsigned char>(d + n);
}

void KLPStrInsert(unsigned char* destination, int position, const unsigned char* source, int maximum) {
  int length = destination[0];
  if (position < 0) position = 0;
  if (position > length) return;
  int n = source[0];
  // Room is negative when the text is already longer than maximum; the n <= 0 test then leaves it
  // alone, where KLPStrNCat would cut it.
  int room = ClampMax(maximum) - length;
  if (n > room) n = room;
  if (n <= 0) return;
  // The tail has to move before the source goes in, or its first bytes would be overwritten.
  // Inserting "XY" at position 1 of "abc" moves "bc" from index 2 to index 4, then fills 2 and 3.
  KLBlockMove(destination + 1 + position, destination + 1 + position + n, static_cast<size_t>(length - position));
  KLBlockMove(source + 1, destination + 1 + position, static_cast<size_t>(n));
  destination[0] = static_cast<unsigned char>(length + n);
}

void KLPStrInsertChar(unsigned char* string, int position, unsigned char c) {
  int length = string[0];
  if (position < 0) position = 0;
  // A full string is refused because one more character would wrap the length byte to 0.
  if (position > length || length >= 255) return;
  KLBlockMove(string + 1 + position, string + 2 + position, static_cast<size_t>(length - position));
  string[1 + position] = c;
  string[0] = static_cast<unsigned char>(length + 1);
}

unsigned char* KLPStrDelete(unsigned char* string, int position, int count) {
  int length = string[0];
  if (position < 1) position = 1;
  if (count < 1 || position > length) return string;
  if (count > length - position + 1) count = length - position + 1;
  // Closes the gap by moving the tail left. Deleting 2 characters at position 2 of "abcde" moves
  // the 2 bytes at index 4 to index 2 and leaves "ade".
  KLBlockMove(string + position + count, string + position, static_cast<size_t>(length - position - count + 1));
  string[0] = static_cast<unsigned char>(length - count);
  return string;
}

int KLPStrEqual(const unsigned char* a, const unsigned char* b) {
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0 ? 1 : 0;
}

int KLCompareStrings(const unsigned char* a, const unsigned char* b) { return KLPStrCompare(a, b); }

void KLPStrUpper(unsigned char* string) {
  for (int i = 1; i <= string[0]; ++i) string[i] = Upper(string[i]);
}

void KLPStrRemoveBlanks(unsigned char* string) {
  // The write index never passes the read index, so the text can be compacted in place. The length
  // byte bounds the loop and is therefore updated only after it.
  int out = 1;
  for (int i = 1; i <= string[0]; ++i) {
    if (string[i] != ' ') string[out++] = string[i];
  }
  string[0] = static_cast<unsigned char>(out - 1);
}

void KLPStrTranslate(unsigned char* string, const unsigned char* set, const unsigned char* replacements) {
  for (int i = 1; i <= string[0]; ++i) {
    // Searching from set + 1 makes hit - set the 1-based position in the set. The length of
    // replacements is not consulted, so it must cover every position of set.
    const void* hit = std::memchr(set + 1, string[i], set[0]);
    if (hit) string[i] = replacements[static_cast<const unsigned char*>(hit) - set];
  }
}

void KLPStrPadZero(unsigned char* string, int total) {
  for (int i = string[0] + 1; i <= total; ++i) string[i] = 0;
}

void KLNumToString(int32_t value, unsigned char* destination) {
  char digits[12];
  int n = 0;
  // Widened to 64 bits because negating -2147483648 does not fit in 32.
  int64_t v = value;
  bool negative = v < 0;
  if (negative) v = -v;
  // Digits come out lowest first and are copied back in reverse: -120 is collected as "021" and
  // written as "-120". Testing at the end gives 0 its one digit.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  int out = 1;
  if (negative) destination[out++] = '-';
  while (n) destination[out++] = static_cast<unsigned char>(digits[--n]);
  destination[0] = static_cast<unsigned char>(out - 1);
}

const char* KLGetWord(int n, const char* text) {
  static char word[kKLGetWordMax + 1];
  word[0] = 0;
  if (n < 0 || !text) return word;
  const char* p = text;
  for (int i = 0; i < n; ++i) {
    // Each pass steps over exactly one blank, so in "a  b" word 1 is empty and word 2 is "b".
    p = std::strchr(p, ' ');
    if (!p) return word;
    ++p;
  }
  size_t len = std::strcspn(p, " ");
  if (len > kKLGetWordMax) len = kKLGetWordMax;
  std::memcpy(word, p, len);
  word[len] = 0;
  return word;
}

unsigned char* KLC2PStr(char* buffer) {
  size_t length = std::strlen(buffer);
  // The last character takes the place of the terminator, so the length has to be measured before
  // this move.
  KLBlockMove(buffer, buffer + 1, length);
  auto* p = reinterpret_cast<unsigned char*>(buffer);
  p[0] = static_cast<unsigned char>(length > 255 ? 255 : length);
  return p;
}

char* KLP2CStr(unsigned char* buffer) {
  // Saved first, because the move overwrites the length byte with the first character.
  size_t length = buffer[0];
  KLBlockMove(buffer + 1, buffer, length);
  buffer[length] = 0;
  return reinterpret_cast<char*>(buffer);
}

void KLCToPStr(unsigned char* destination, const char* source) { KLCToPStrN(destination, source, 255); }

void KLCToPStrN(unsigned char* destination, const char* source, int n) {
  int max = ClampMax(n);
  // The scan stops at the limit, so source needs no terminator when it has at least that many
  // bytes.
  size_t length = strnlen(source, static_cast<size_t>(max));
  KLBlockMove(source, destination + 1, length);
  destination[0] = static_cast<unsigned char>(length);
}

void KLPToCStr(char* destination, const unsigned char* source) {
  KLBlockMove(source + 1, destination, source[0]);
  // Reads the length byte again after the move, so destination must not overlap source; KLP2CStr
  // is the form that works in place.
  destination[source[0]] = 0;
}

void KLPToCStrN(char* destination, const unsigned char* source, int n) {
  int length = source[0];
  if (n < 0) n = 0;
  if (length > n) length = n;
  KLBlockMove(source + 1, destination, static_cast<size_t>(length));
  destination[length] = 0;
}

void KLPStrFromBytes(unsigned char* destination, const void* bytes, int n, int maximum) {
  int max = ClampMax(maximum);
  if (n < 0) n = 0;
  if (n > max) n = max;
  KLBlockMove(bytes, destination + 1, static_cast<size_t>(n));
  destination[0] = static_cast<unsigned char>(n);
}

void KLZeroBlock(void* block, uint32_t n) {
  // A count of 0 never reaches memset, so the block may then be null.
  if (n) std::memset(block, 0, n);
}

void KLFillBlock(void* block, uint16_t n, uint8_t value) {
  if (n) std::memset(block, value, n);
}

void KLPStrSet(unsigned char* destination, std::string_view text) {
  size_t n = text.size() > 255 ? 255 : text.size();
  if (n) std::memcpy(destination + 1, text.data(), n);
  destination[0] = static_cast<unsigned char>(n);
}
