/*
 * Turns seconds into field text and typed text back into seconds. Writing tries one style after
 * another until the caller's measure accepts the width; reading works out a bare number itself and
 * hands any other text to the runtime's duration parser.
 */
#include "client/forms/periodtext.h"

#include <cstring>

#include "runtime/kldate.h"
#include "runtime/klstring.h"

namespace {

constexpr int32_t kPeriodTextMax = 255;

}  // namespace

uint32_t PeriodUnitSeconds(int32_t unit) {
  switch (unit) {
    case kPeriodUnitWeeks: return 604800;
    case kPeriodUnitDays: return 86400;
    case kPeriodUnitMinutes: return 60;
    case kPeriodUnitSeconds: return 1;
    default: return 3600;
  }
}

void WritePeriodText(uint32_t seconds, int32_t units, int32_t width, PeriodMeasureProc measure, void* context,
                     unsigned char* text) {
  if (seconds == 0) {
    KLPStrSet(text, "0");
    return;
  }
  char buffer[kPeriodTextMax + 1];
  for (int style : {kKLDurationLong, kKLDurationShort, kKLDurationClock}) {
    const int n = KLDurationToString(seconds, buffer, kPeriodTextMax, style, units);
    KLPStrSet(text, std::string_view(buffer, static_cast<size_t>(n)));
    // When even the clock style is too wide the loop simply ends, and that last text stays.
    if (measure == nullptr || measure(buffer, n, context) <= width) return;
  }
}

int ReadPeriodText(const char* text, int32_t length, int32_t defaultUnit, uint32_t* seconds) {
  if (length > kPeriodTextMax) length = kPeriodTextMax;
  if (text == nullptr || length <= 0) {
    *seconds = 0;
    return 1;
  }
  bool digitsOnly = true;
  for (int32_t i = 0; i < length; ++i) digitsOnly = digitsOnly && text[i] >= '0' && text[i] <= '9';
  if (digitsOnly) {
    uint64_t n = 0;
    for (int32_t i = 0; i < length; ++i) {
      n = n * 10 + static_cast<uint64_t>(text[i] - '0');
      // Tested at each digit, so n fits 32 bits here and the 64-bit product below cannot wrap.
      // With weeks, 7101 gives 4294684800 and passes, while 7102 gives 4295289600 and is refused.
      if (n > UINT32_MAX) return 0;
    }
    n *= PeriodUnitSeconds(defaultUnit);
    if (n > UINT32_MAX) return 0;
    *seconds = static_cast<uint32_t>(n);
    return 1;
  }
  const int32_t parsed = KLParseDuration(text, length);
  if (parsed < 0) return 0;
  *seconds = static_cast<uint32_t>(parsed);
  return 1;
}
