// Feeds arbitrary text to the time-of-day reader on both clocks. The first byte picks the
// clock (bit 0: 24-hour) and whether to rewrite (bit 1); the rest (at most 255 bytes) is the
// typed time. An accepted time is within a day, and a rewritten text reads back as the same
// time without being rewritten again (on a 12-hour clock).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/forms/timeofday.h"
#include "platform/locale.h"
#include "runtime/klstring.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    vell::platform::SetLocale(vell::platform::GermanLocale());
  } else {
    vell::platform::ResetLocale();
  }
  const int rewrite = (data[0] & 2) != 0;
  KLStr255 text;
  KLPStrFromBytes(text, data + 1, static_cast<int>(size - 1), 255);
  int32_t hour = -1, minute = -1;
  const int answer = TimeOfDayText(text, &hour, &minute, rewrite, -1);
  Check(answer >= kTimeRefused && answer <= kTimeAccepted && answer != kTimeNoText);
  if (answer == kTimeRefused) return 0;
  Check(hour >= 0 && hour < 24 && minute >= 0 && minute < 60);
  if (answer == kTimeRewritten) {
    int32_t again = -1, againMinute = -1;
    // A 24-hour clock writes every text it is asked to; a 12-hour one only what changed.
    const int againRewrite = (data[0] & 1) ? 0 : 1;
    Check(TimeOfDayText(text, &again, &againMinute, againRewrite, -1) == kTimeAccepted);
    Check(again == hour && againMinute == minute);
  }
  return 0;
}
