// Checks of printf-style formats in the system's own dialect (runtime/klprintf.h).
//
// A format written in the code is checked while compiling: the printf-style entry points
// take a KLFormat<Args...>, built from the literal by a consteval constructor that parses it
// and checks every argument against its conversion ("%#s" a length-prefixed string, 'l' a
// 32-bit number, "ll", "I64" or 'z' a 64-bit one, ...). A wrong argument, a missing or a
// surplus one, or a conversion the dialect does not know stops the build with the name of
// the fault (KLFormatFault_...). A format that only exists at run time (a resource, a
// template) is passed as KLRuntimeFormat(text), which the caller checks before formatting
// (KLCountNumberConversions) so that a damaged text cannot pick arguments never passed.
//
// Kept light on purpose: it is included wherever anything is formatted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

// The number of conversions in a format when each takes one 32-bit number (d i u x X o with
// flags, a fixed width and precision, one l or h; "%%" is no conversion); -1 when any takes
// something else (a text, a pointer, a width argument, a count to store).
int KLCountNumberConversions(std::string_view format);

struct KLCountedString;

// A format known only at run time; the explicit name marks the call as one whose format the
// compiler could not see.
struct KLRuntimeFormat {
  explicit KLRuntimeFormat(const char* format) : text(format) {}
  const char* text;
};

namespace klformat {

// What an argument is, as far as a conversion cares.
enum class Arg : uint8_t {
  kInt32,       // an integer or unscoped enumeration of at most 32 bits (bool, char, ...)
  kInt64,       // a 64-bit integer (long, size_t, intptr_t, ...)
  kDouble,      // float or double
  kLongDouble,  // long double
  kText,        // char*
  kBytes,       // unsigned char* (a length-prefixed string, KLStr255)
  kUnits,       // char16_t* or uint16_t* (a string of 16-bit units)
  kCounted,     // KLCountedString*
  kNull,        // nullptr
  kPointer,     // any other pointer
  kInvalid,     // nothing a conversion takes (a class, a scoped enumeration)
};

template <class T>
consteval Arg KindOf() {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return Arg::kNull;
  } else if constexpr (std::is_pointer_v<T>) {
    using P = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_same_v<P, char>) return Arg::kText;
    else if constexpr (std::is_same_v<P, unsigned char>) return Arg::kBytes;
    else if constexpr (std::is_same_v<P, char16_t> || std::is_same_v<P, uint16_t>) return Arg::kUnits;
    else if constexpr (std::is_same_v<P, KLCountedString>) return Arg::kCounted;
    else return Arg::kPointer;
  } else if constexpr (std::is_enum_v<T>) {
    if constexpr (!std::is_convertible_v<T, long long>) return Arg::kInvalid;  // scoped: cast it
    else return sizeof(T) <= 4 ? Arg::kInt32 : Arg::kInt64;
  } else if constexpr (std::is_integral_v<T>) {
    return sizeof(T) <= 4 ? Arg::kInt32 : Arg::kInt64;
  } else if constexpr (std::is_same_v<T, long double>) {
    return Arg::kLongDouble;
  } else if constexpr (std::is_floating_point_v<T>) {
    return Arg::kDouble;
  } else {
    return Arg::kInvalid;
  }
}

// Declared and never defined: a consteval check that reaches one fails to compile, and the
// compiler's message names the fault.
void KLFormatFault_ArgumentDoesNotMatchConversion();
void KLFormatFault_TooFewArguments();
void KLFormatFault_TooManyArguments();
void KLFormatFault_UnknownConversion();
void KLFormatFault_FormatEndsInsideConversion();
void KLFormatFault_CountConversionNotAllowed();

// The faults the parser finds.
enum class Fault : uint8_t { kNone, kMismatch, kTooFew, kTooMany, kUnknown, kCut, kCount };

// What a conversion asks of its argument.
enum class Want : uint8_t { kInt32, kInt64, kDouble, kLongDouble, kText, kBytes, kUnits, kCounted, kPointer };

constexpr bool Accepts(Want want, Arg arg) {
  switch (want) {
    case Want::kInt32: return arg == Arg::kInt32;
    case Want::kInt64: return arg == Arg::kInt64;
    case Want::kDouble: return arg == Arg::kDouble;
    case Want::kLongDouble: return arg == Arg::kLongDouble;
    case Want::kText: return arg == Arg::kText || arg == Arg::kNull;
    case Want::kBytes: return arg == Arg::kBytes || arg == Arg::kNull;
    case Want::kUnits: return arg == Arg::kUnits || arg == Arg::kNull;
    case Want::kCounted: return arg == Arg::kCounted || arg == Arg::kNull;
    case Want::kPointer: return arg != Arg::kInt32 && arg != Arg::kInt64 && arg != Arg::kDouble &&
                                arg != Arg::kLongDouble && arg != Arg::kInvalid;
  }
  return false;
}

// Parses `f` the way the formatter does and checks each argument it would take.
constexpr Fault Check(const char* f, const Arg* args, size_t count) {
  if (f == nullptr) return count == 0 ? Fault::kNone : Fault::kTooMany;  // no format, no text
  size_t next = 0;
  auto take = [&](Want want) {
    if (next >= count) return Fault::kTooFew;
    return Accepts(want, args[next++]) ? Fault::kNone : Fault::kMismatch;
  };
  while (*f) {
    if (*f++ != '%') continue;
    bool alternate = false;
    for (;; ++f) {
      if (*f == '#') alternate = true;
      else if (*f != '-' && *f != '+' && *f != ' ' && *f != '0') break;
    }
    if (*f == '*') {
      if (Fault r = take(Want::kInt32); r != Fault::kNone) return r;
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') ++f;
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        if (Fault r = take(Want::kInt32); r != Fault::kNone) return r;
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') ++f;
      }
    }
    // Sizes follow the original 32-bit platform: none, 'l', "I32", 'h' and "hh" are 32-bit
    // (or narrower, promoted); "ll", "I64", 'L', 'q', 'z', 'j', 't' and 'I' 64-bit.
    bool wide64 = false, longDouble = false, narrow = false, wideChar = false;
    switch (*f) {
      case 'h':
        ++f;
        narrow = true;
        if (*f == 'h') ++f;
        break;
      case 'l':
        ++f;
        wideChar = true;
        if (*f == 'l') {
          ++f;
          wide64 = true;
          wideChar = false;
        }
        break;
      case 'L':
      case 'q':
        ++f;
        wide64 = longDouble = true;
        break;
      case 'w':
        ++f;
        wideChar = true;
        break;
      case 'z':
      case 'j':
      case 't':
        ++f;
        wide64 = true;
        break;
      case 'I':
        if (f[1] == '6' && f[2] == '4') {
          f += 3;
          wide64 = true;
        } else if (f[1] == '3' && f[2] == '2') {
          f += 3;
        } else {
          ++f;
          wide64 = true;
        }
        break;
      default:
        break;
    }
    Fault r = Fault::kNone;
    switch (*f) {
      case 0:
        return Fault::kCut;
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        r = take(wide64 ? Want::kInt64 : Want::kInt32);
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        r = take(longDouble ? Want::kLongDouble : Want::kDouble);
        break;
      case 'c':
      case 'C':
        r = take(Want::kInt32);
        break;
      case 's':
      case 'S':
        if (alternate) r = take(Want::kBytes);
        else if (*f == 'S' ? !narrow : wideChar) r = take(Want::kUnits);
        else r = take(Want::kText);
        break;
      case 'Z':
        r = take(Want::kCounted);
        break;
      case 'p':
        r = take(Want::kPointer);
        break;
      case 'n':
        return Fault::kCount;
      case '%':
        break;
      default:
        return Fault::kUnknown;
    }
    if (r != Fault::kNone) return r;
    ++f;
  }
  return next == count ? Fault::kNone : Fault::kTooMany;
}

}  // namespace klformat

// A format written in the code, checked against the types of its arguments while compiling.
template <class... Args>
struct KLFormatString {
  consteval KLFormatString(const char* format) : text(format) {
    constexpr klformat::Arg kinds[sizeof...(Args) + 1] = {klformat::KindOf<Args>()..., klformat::Arg::kInvalid};
    switch (klformat::Check(format, kinds, sizeof...(Args))) {
      case klformat::Fault::kNone: break;
      case klformat::Fault::kMismatch: klformat::KLFormatFault_ArgumentDoesNotMatchConversion(); break;
      case klformat::Fault::kTooFew: klformat::KLFormatFault_TooFewArguments(); break;
      case klformat::Fault::kTooMany: klformat::KLFormatFault_TooManyArguments(); break;
      case klformat::Fault::kUnknown: klformat::KLFormatFault_UnknownConversion(); break;
      case klformat::Fault::kCut: klformat::KLFormatFault_FormatEndsInsideConversion(); break;
      case klformat::Fault::kCount: klformat::KLFormatFault_CountConversionNotAllowed(); break;
    }
  }
  const char* text;
};

// The parameter type of a checked entry point: the arguments' types come from the call's
// other arguments, never from the format.
template <class... Args>
using KLFormat = KLFormatString<std::type_identity_t<Args>...>;
