// The formatting engine behind every formatted text of the system.
//
// Directives are parsed here; numbers are rendered by the C library with a rebuilt,
// fully-sized directive so flags, width and precision follow the standard rules, while
// argument sizes follow the original 32-bit platform (see klprintf.h).
#include "runtime/klprintf.h"

#include <cstring>
#include <string>

namespace {

// Format writes through this interface, so one parser serves a buffer, a stream and a string. Each
// sink adds to `count` what it really took, and Format reads that for %n and for its result.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(const char* p, size_t n) = 0;
  void Pad(char c, size_t n) {
    char block[64];
    std::memset(block, c, sizeof block);
    while (n) {
      size_t k = n < sizeof block ? n : sizeof block;
      Write(block, k);
      n -= k;
    }
  }
  size_t count = 0;
  bool failed = false;
};

// Fills a fixed buffer; output beyond its end is dropped.
class BufferSink final : public Sink {
 public:
  // One byte is kept back for the terminator that KLvsnprintf writes. With size 0 there is no room
  // and the buffer is not touched.
  BufferSink(char* buffer, size_t size) : buffer_(buffer), room_(size ? size - 1 : 0) {}
  void Write(const char* p, size_t n) override {
    // `count` never exceeds `room_`, so the difference cannot wrap. With 3 characters of room
    // left, a write of 5 stores 3 and later writes store nothing; the result is thus the stored
    // length, not the full length that snprintf reports.
    size_t k = n < room_ - count ? n : room_ - count;
    if (k) std::memcpy(buffer_ + count, p, k);
    count += k;
  }

 private:
  char* buffer_;
  size_t room_;
};

class StreamSink final : public Sink {
 public:
  explicit StreamSink(FILE* stream) : stream_(stream) {}
  void Write(const char* p, size_t n) override {
    if (failed || n == 0) return;
    size_t w = std::fwrite(p, 1, n, stream_);
    count += w;
    if (w != n) failed = true;
  }

 private:
  FILE* stream_;
};

class StringSink final : public Sink {
 public:
  explicit StringSink(std::string* out) : out_(out) {}
  void Write(const char* p, size_t n) override {
    out_->append(p, n);
    count += n;
  }

 private:
  std::string* out_;
};

// What a length modifier asks for; the meaning depends on the conversion. kLong leaves integers at
// 32 bits but makes `s` and `c` wide, and kLongDouble is a long double for `f` but a 64-bit
// integer for `d`.
enum class Size { kDefault, kChar, kShort, kLong, kLongLong, kPointer, kLongDouble, kWide };

struct Spec {
  bool left = false;
  bool plus = false;
  bool blank = false;
  bool zero = false;
  bool alternate = false;
  int width = 0;
  int precision = -1;  // none
  Size size = Size::kDefault;
};

// Writes `text` padded to the spec's width with blanks.
void PutPadded(Sink& sink, const Spec& spec, const char* text, size_t n) {
  // The zero flag is not consulted here: "%05s" with "abc" gives two blanks and the text. A text
  // longer than the width is written whole.
  size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
  size_t pad = width > n ? width - n : 0;
  if (!spec.left) sink.Pad(' ', pad);
  sink.Write(text, n);
  if (spec.left) sink.Pad(' ', pad);
}

// A standard directive rebuilt from the spec, with the given length modifier and
// conversion, handed to the C library.
template <class T>
void PutNative(Sink& sink, const Spec& spec, const char* length, char conversion, T value) {
  // Width and precision travel as `*` arguments, so the directive stays short whatever their
  // values. "%-5d" becomes "%-*.*lld" with 5 and -1, and C takes a negative precision as none.
  char directive[48];
  char* d = directive;
  *d++ = '%';
  if (spec.left) *d++ = '-';
  if (spec.plus) *d++ = '+';
  if (spec.blank) *d++ = ' ';
  if (spec.zero) *d++ = '0';
  if (spec.alternate) *d++ = '#';
  *d++ = '*';
  *d++ = '.';
  *d++ = '*';
  while (*length) *d++ = *length++;
  *d++ = conversion;
  *d = 0;
  char small[128];
  int n = std::snprintf(small, sizeof small, directive, spec.width, spec.precision, value);
  if (n < 0) return;
  // snprintf returns the length without the terminator, so 127 characters still fit and 128 do
  // not. Longer output, such as a number with width 500, is formatted a second time into a string
  // of the exact size.
  if (static_cast<size_t>(n) < sizeof small) {
    sink.Write(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), directive, spec.width, spec.precision, value);
  sink.Write(big.data(), static_cast<size_t>(n));
}

// A plain "%d" or "%u" (no flag, width or precision), the common case, written without the C
// library's formatter; false for anything else.
bool PutPlainDecimal(Sink& sink, const Spec& spec, bool negative, unsigned long long magnitude) {
  // A precision of 0 counts as well, since "%.0d" prints nothing for zero.
  if (spec.left || spec.plus || spec.blank || spec.zero || spec.alternate || spec.width != 0 || spec.precision >= 0)
    return false;
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  // Digits are made from last to first, backwards from the end of the array. The loop body runs
  // once even for 0, so that "0" appears; 24 bytes hold the 20 digits of the largest 64-bit value
  // and a sign.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  sink.Write(p, static_cast<size_t>(end - p));
  return true;
}

// 16-bit units to bytes: units above 0xFF become '?'. At most `limit` units (-1: all).
void PutWide(Sink& sink, const Spec& spec, const char16_t* s, int limit) {
  std::string bytes;
  // The limit is tested before the unit is read, so an array as long as the precision needs no
  // terminator.
  for (int i = 0; (limit < 0 || i < limit) && s[i]; ++i) bytes.push_back(s[i] <= 0xFF ? static_cast<char>(s[i]) : '?');
  PutPadded(sink, spec, bytes.data(), bytes.size());
}

void PutNull(Sink& sink, const Spec& spec) { PutPadded(sink, spec, "(null)", 6); }

// Walks the format once and takes the arguments strictly in order: a starred width, a starred
// precision, then the value. Each va_arg type must match what the caller passed, or this and later
// arguments are misread.
int Format(Sink& sink, const char* format, va_list args) {
  const char* f = format;
  while (*f) {
    if (*f != '%') {
      const char* next = std::strchr(f, '%');
      size_t n = next ? static_cast<size_t>(next - f) : std::strlen(f);
      sink.Write(f, n);
      f += n;
      continue;
    }
    const char* start = f++;
    Spec spec;
    // Flags may come in any order and repeat. A leading 0 is taken here, before the width, so
    // "%010d" is the zero flag and width 10.
    for (;; ++f) {
      if (*f == '-') spec.left = true;
      else if (*f == '+') spec.plus = true;
      else if (*f == ' ') spec.blank = true;
      else if (*f == '0') spec.zero = true;
      else if (*f == '#') spec.alternate = true;
      else break;
    }
    if (*f == '*') {
      int w = va_arg(args, int);
      if (w < 0) {
        spec.left = true;
        // INT32_MIN has no positive counterpart in an int, so it becomes no width; -8 becomes
        // width 8, left-aligned.
        w = w == INT32_MIN ? 0 : -w;
      }
      spec.width = w;
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') {
        // Once the value reaches 100000, further digits are passed over without being added, so a
        // long run of digits cannot overflow the int.
        if (spec.width < 100000) spec.width = spec.width * 10 + (*f - '0');
        ++f;
      }
    }
    if (*f == '.') {
      ++f;
      spec.precision = 0;
      if (*f == '*') {
        int p = va_arg(args, int);
        spec.precision = p < 0 ? -1 : p;
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') {
          if (spec.precision < 100000) spec.precision = spec.precision * 10 + (*f - '0');
          ++f;
        }
      }
    }
    // Starred values come in without a bound and typed ones may reach 999999; both are brought
    // down to 100000 before use.
    if (spec.width > 100000) spec.width = 100000;
    if (spec.precision > 100000) spec.precision = 100000;
    switch (*f) {
      case 'h':
        ++f;
        spec.size = Size::kShort;
        if (*f == 'h') {
          ++f;
          spec.size = Size::kChar;
        }
        break;
      case 'l':
        ++f;
        spec.size = Size::kLong;
        if (*f == 'l') {
          ++f;
          spec.size = Size::kLongLong;
        }
        break;
      case 'L':
      case 'q':
        ++f;
        spec.size = Size::kLongDouble;
        break;
      case 'w':
        ++f;
        spec.size = Size::kWide;
        break;
      case 'z':
      case 'j':
      case 't':
        ++f;
        spec.size = Size::kPointer;
        break;
      case 'I':
        if (f[1] == '6' && f[2] == '4') {
          f += 3;
          spec.size = Size::kLongLong;
        } else if (f[1] == '3' && f[2] == '2') {
          f += 3;
          spec.size = Size::kLong;
        } else {
          ++f;
          spec.size = Size::kPointer;
        }
        break;
      default:
        break;
    }
    const char conversion = *f;
    // The format ended inside a directive: "50%" prints its last character as it is. The loop must
    // stop here, because `f` stands on the terminator and the step below would pass it.
    if (conversion == 0) {
      sink.Write(start, static_cast<size_t>(f - start));
      break;
    }
    ++f;
    switch (conversion) {
      case 'd':
      case 'i': {
        long long v;
        switch (spec.size) {
          // Smaller types reach a variadic function as int, so they are fetched as int and then
          // cut: 300 under "%hhd" prints 44.
          case Size::kChar: v = static_cast<signed char>(va_arg(args, int)); break;
          case Size::kShort: v = static_cast<short>(va_arg(args, int)); break;
          case Size::kLongLong:
          case Size::kLongDouble: v = va_arg(args, long long); break;
          case Size::kPointer: v = va_arg(args, intptr_t); break;
          default: v = va_arg(args, int); break;
        }
        // Adding 1 before the sign change keeps the lowest 64-bit value in range, as its positive
        // counterpart does not fit. For -5, -(-4) is 4, plus 1 is 5.
        const unsigned long long magnitude =
            v < 0 ? static_cast<unsigned long long>(-(v + 1)) + 1 : static_cast<unsigned long long>(v);
        if (!PutPlainDecimal(sink, spec, v < 0, magnitude)) PutNative(sink, spec, "ll", conversion, v);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long v;
        switch (spec.size) {
          case Size::kChar: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
          case Size::kShort: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
          case Size::kLongLong:
          case Size::kLongDouble: v = va_arg(args, unsigned long long); break;
          case Size::kPointer: v = va_arg(args, uintptr_t); break;
          // Read as unsigned, a 32-bit value widens with zeros: -1 under "%x" prints eight f's,
          // not sixteen.
          default: v = va_arg(args, unsigned); break;
        }
        if (conversion != 'u' || !PutPlainDecimal(sink, spec, false, v)) PutNative(sink, spec, "ll", conversion, v);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (spec.size == Size::kLongDouble) {
          PutNative(sink, spec, "L", conversion, va_arg(args, long double));
        } else {
          PutNative(sink, spec, "", conversion, va_arg(args, double));
        }
        break;
      case 'c':
      case 'C': {
        int v = va_arg(args, int);
        // The defaults are opposite: `C` is wide unless `h` is given, `c` is narrow unless `l` or
        // `w` is given. `S` and `s` below follow the same pattern.
        bool wide = conversion == 'C' ? spec.size != Size::kShort
                                      : (spec.size == Size::kLong || spec.size == Size::kWide);
        char c = wide && (v & 0xFFFF) > 0xFF ? '?' : static_cast<char>(v);
        PutPadded(sink, spec, &c, 1);
        break;
      }
      case 's':
      case 'S': {
        // Tested before the size, so `#` wins over a wide `S`. A length byte of 3 followed by a,
        // b, c prints "abc".
        if (spec.alternate) {
          const auto* p = va_arg(args, const unsigned char*);
          if (!p) {
            PutNull(sink, spec);
          } else {
            PutPadded(sink, spec, reinterpret_cast<const char*>(p + 1), p[0]);
          }
          break;
        }
        bool wide = conversion == 'S' ? spec.size != Size::kShort
                                      : (spec.size == Size::kLong || spec.size == Size::kWide);
        if (wide) {
          const auto* p = va_arg(args, const char16_t*);
          if (!p) {
            PutNull(sink, spec);
          } else {
            PutWide(sink, spec, p, spec.precision);
          }
        } else {
          const char* p = va_arg(args, const char*);
          if (!p) {
            PutNull(sink, spec);
          } else {
            // With a precision, strnlen looks at no more than that many bytes, so "%.8s" can print
            // an 8-byte field that has no terminator.
            size_t n = spec.precision >= 0 ? strnlen(p, static_cast<size_t>(spec.precision)) : std::strlen(p);
            PutPadded(sink, spec, p, n);
          }
        }
        break;
      }
      case 'Z': {
        const auto* z = va_arg(args, const KLCountedString*);
        if (!z || !z->buffer) {
          PutNull(sink, spec);
        } else {
          size_t n = z->length;
          if (spec.precision >= 0 && n > static_cast<size_t>(spec.precision)) n = static_cast<size_t>(spec.precision);
          PutPadded(sink, spec, z->buffer, n);
        }
        break;
      }
      case 'p': {
        const void* p = va_arg(args, const void*);
        char digits[24];
        // The zero flag and precision have no effect here; 0x1234 prints as 00001234.
        int n = std::snprintf(digits, sizeof digits, "%08llX",
                              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
        PutPadded(sink, spec, digits, static_cast<size_t>(n));
        break;
      }
      case 'n': {
        size_t c = sink.count;
        switch (spec.size) {
          case Size::kChar: *va_arg(args, signed char*) = static_cast<signed char>(c); break;
          case Size::kShort: *va_arg(args, short*) = static_cast<short>(c); break;
          case Size::kLongLong: *va_arg(args, long long*) = static_cast<long long>(c); break;
          case Size::kPointer: *va_arg(args, intptr_t*) = static_cast<intptr_t>(c); break;
          default: *va_arg(args, int*) = static_cast<int>(c); break;
        }
        break;
      }
      case '%':
        sink.Write("%", 1);
        break;
      default:
        // Not a conversion: the directive is written as it stands.
        sink.Write(start, static_cast<size_t>(f - start));
        break;
    }
  }
  if (sink.failed) return -1;
  return sink.count > INT32_MAX ? INT32_MAX : static_cast<int>(sink.count);
}

}  // namespace

int KLvsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  BufferSink sink(buffer, size);
  // Format uses up a copy, so the caller's own list keeps its place and can be read again.
  va_list copy;
  va_copy(copy, args);
  int n = Format(sink, format, copy);
  va_end(copy);
  if (size) buffer[sink.count] = 0;
  return n;
}

int KLsnprintf(char* buffer, size_t size, KLRuntimeFormat format, ...) {
  va_list args;
  va_start(args, format);
  int n = KLvsnprintf(buffer, size, format.text, args);
  va_end(args);
  return n;
}

int KLvfprintf(FILE* stream, const char* format, va_list args) {
  StreamSink sink(stream);
  va_list copy;
  va_copy(copy, args);
  int n = Format(sink, format, copy);
  va_end(copy);
  return n;
}

int KLfprintf(FILE* stream, KLRuntimeFormat format, ...) {
  va_list args;
  va_start(args, format);
  int n = KLvfprintf(stream, format.text, args);
  va_end(args);
  return n;
}

std::string KLStringVPrintf(const char* format, va_list args) {
  std::string out;
  StringSink sink(&out);
  va_list copy;
  va_copy(copy, args);
  Format(sink, format, copy);
  va_end(copy);
  return out;
}

std::string KLStringPrintf(KLRuntimeFormat format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = KLStringVPrintf(format.text, args);
  va_end(args);
  return out;
}
