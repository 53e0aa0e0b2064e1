// Calls of a checked printf-style entry point, compiled one case at a time by CTest
// (runtime/CMakeLists.txt): case 0 must compile, every other case must fail with the fault
// its test names.
#include <cstdint>
#include <string>

#include "runtime/klformatcheck.h"

template <class... Args>
int Print(KLFormat<Args...> format, Args...) {
  return format.text != nullptr;
}

int Cases() {
  const unsigned char* pstr = nullptr;
  const char16_t* units = nullptr;
  const KLCountedString* counted = nullptr;
  const char* runtime_format = "%d";
  (void)pstr;
  (void)units;
  (void)counted;
  (void)runtime_format;
#if CASE == 0
  int32_t n = 1;
  uint32_t u = 2;
  int64_t big = 3;
  size_t size = 4;
  long double ld = 5;
  char text[4] = "abc";
  enum Plain { kPlain };
  return Print("%d %i %u %x %X %o %ld %lu %hd %hhu %c %C", n, n, u, u, u, u, n, u, n, u, 'a', u'b') +
         Print("%lld %I64d %llu %zu %Id %jd %td", big, big, big, size, size, big, big) +
         Print("%f %e %g %.2f %Lf %*d %-*.*s %%", 1.5, 2.5f, 3.0, 4.0, ld, 5, n, 6, 7, text) +
         Print("%s %#s %#S %S %ls %ws %Z %p %p %s", "lit", pstr, pstr, units, units, units, counted, &n, nullptr,
               nullptr) +
         Print("%d %s", kPlain, text) + Print(KLFormat<>(nullptr)) + Print("no conversion");
#elif CASE == 1
  return Print("%s", 3);  // a number for a text
#elif CASE == 2
  return Print("%#s", "abc");  // a C string for a length-prefixed one
#elif CASE == 3
  long value = 1;
  return Print("%ld", value);  // 'l' is 32-bit in this dialect
#elif CASE == 4
  return Print("%lld", 1);  // a 32-bit number for a 64-bit conversion
#elif CASE == 5
  return Print("%d and %d", 1);
#elif CASE == 6
  return Print("%d", 1, 2);
#elif CASE == 7
  return Print("%y");
#elif CASE == 8
  return Print("50%");
#elif CASE == 9
  int count = 0;
  return Print("abc%n", &count);
#elif CASE == 10
  return Print(runtime_format, 1);  // not known while compiling: KLRuntimeFormat
#elif CASE == 11
  std::string s = "x";
  return Print("%s", s);
#elif CASE == 12
  return Print("%f", 1);  // an integer for a floating-point conversion
#elif CASE == 13
  enum class Scoped { kOne };
  return Print("%d", Scoped::kOne);  // a scoped enumeration needs a cast
#elif CASE == 14
  return Print("%s", pstr);  // a length-prefixed string needs %#s
#endif
}
