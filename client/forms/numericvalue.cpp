/*
 * Does the arithmetic of numeric fields without touching a field or a pane. Shown numbers are
 * values divided by a scale; typed ones are checked in shown units and then multiplied back. Sums,
 * quotients and products are taken in 64 bits and cut or refused afterwards, so they cannot
 * overflow on the way. The step functions leave *next alone when they answer 0.
 */
#include "client/forms/numericvalue.h"

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/klformatcheck.h"
#include "runtime/klprintf.h"
#include "runtime/klstring.h"

namespace {

constexpr int kTypedDigitsMax = 11;
constexpr size_t kDisplayFormatMax = 255;

int32_t Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool Fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// No run of digits in a conversion longer than three (a width of millions would pad for
// ever).
bool ModestWidths(std::string_view format) {
  int run = 0;
  bool inConversion = false;
  for (char c : format) {
    if (c == '%') {
      // A second % right after the first ends the conversion again, so "%%" opens none. "%04d"
      // passes with two digits, while "%1000d" fails at the fourth.
      inConversion = !inConversion;
      run = 0;
      continue;
    }
    if (!inConversion) continue;
    if (c >= '0' && c <= '9') {
      if (++run > 3) return false;
    } else {
      run = 0;
      if (std::string_view("diuxXo").find(c) != std::string_view::npos) inConversion = false;
    }
  }
  return true;
}

}  // namespace

int32_t ScaledDisplayNumber(int32_t value, int32_t multiplier) {
  const int64_t m = multiplier == 0 ? 1 : multiplier;
  // Division cuts toward zero: 25 with a multiplier of 10 shows 2, and -25 shows -2.
  return Clamp32(static_cast<int64_t>(value) / m);
}

int IsNumberDisplayFormat(std::string_view format) {
  if (format.empty() || format.size() > kDisplayFormatMax) return 0;
  if (format.find('\0') != std::string_view::npos) return 0;
  const int n = KLCountNumberConversions(format);
  return n >= 0 && n <= 1 && ModestWidths(format);
}

void FormatDisplayNumber(int32_t value, int32_t multiplier, std::string_view format, unsigned char* text) {
  const int32_t shown = ScaledDisplayNumber(value, multiplier);
  char buffer[256];
  if (IsNumberDisplayFormat(format)) {
    // A string_view need not end in a zero byte, which the printf call relies on, so the format is
    // copied.
    const std::string f(format);
    KLsnprintf(buffer, sizeof buffer, KLRuntimeFormat(f.c_str()), shown);
  } else {
    KLsnprintf(buffer, sizeof buffer, "%d", shown);
  }
  KLPStrSet(text, buffer);
}

int64_t ReadTypedNumber(const char* text, int32_t length) {
  if (!text || length <= 0) return 0;
  // Eleven characters just hold -2147483648; leading blanks and the sign count among them.
  const int32_t n = length < kTypedDigitsMax ? length : kTypedDigitsMax;
  int32_t i = 0;
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');  // 11 digits fit
  return negative ? -v : v;
}

void TypedNumberBounds(int32_t minimum, int32_t maximum, int32_t scale, int32_t* low, int32_t* high) {
  const int64_t s = scale == 0 ? 1 : scale;
  int64_t a = minimum / s;
  int64_t b = maximum / s;
  // With 0 to 100 and a scale of -10 the quotients are 0 and -10, which become -10 and 0.
  if (a > b) std::swap(a, b);
  *low = Clamp32(a);
  *high = Clamp32(b);
}

int IsTypedNumberInRange(int64_t typed, int32_t minimum, int32_t maximum, int32_t scale) {
  int32_t low, high;
  TypedNumberBounds(minimum, maximum, scale, &low, &high);
  if (typed < low || typed > high) return 0;
  const int64_t scaled = typed * (scale == 0 ? 1 : scale);  // |typed| < 2^35, |scale| <= 2^31
  return Fits32(scaled);
}

int StepFieldValue(int32_t value, int32_t minimum, int32_t maximum, int32_t increment, int up, int32_t* next) {
  const bool ranged = minimum != 0 || maximum != 0;
  const int64_t v = value;
  // The test looks one unit ahead whatever the increment: from 95, with a maximum of 100 and an
  // increment of 10, 96 passes and *next becomes 105.
  if (ranged && (up ? v + 1 > maximum : minimum > v - 1)) return 0;
  const int64_t step = increment == 0 ? 1 : increment;
  const int64_t n = up ? v + step : v - step;
  if (!Fits32(n)) return 0;
  *next = static_cast<int32_t>(n);
  return 1;
}

int StepEditorValue(int32_t value, int32_t minimum, int32_t maximum, int32_t step, int up, int toLimit, int32_t* next) {
  int64_t n;
  if (toLimit) {
    n = up ? maximum : minimum;
  } else {
    n = up ? static_cast<int64_t>(value) + step : static_cast<int64_t>(value) - step;
  }
  // Here the whole step must fit: 95 plus 10 against a maximum of 100 is refused, not cut to 100.
  if (n < minimum || n > maximum) return 0;
  *next = static_cast<int32_t>(n);
  return 1;
}
