/*
 * Converts between times of day as text and as hour and minute, by the clock of the user's locale.
 * One routine does both directions: seconds of 0 or more are split and written out, while a
 * negative value makes it parse the text. Parsing works on an upper-cased copy, reads the numbers,
 * then applies the letters by the rules of the 12-hour or 24-hour clock before one of two writers
 * may replace the text. The caller's text is upper-cased before it is judged, so even a refused
 * text can come back altered.
 */
#include "client/forms/timeofday.h"

#include <cstring>

#include "platform/win32/time.h"
#include "runtime/kldate.h"
#include "runtime/klprintf.h"
#include "runtime/klstring.h"

namespace {

constexpr int kTimeTextMax = 19;
constexpr int kTimeFormatMax = 24;

// The hour in the user's 12-hour form, "h:mm AM" / "h:mm PM".
void WriteTwelveHour(unsigned char* text, int32_t hour, int32_t minute) {
  char buffer[32];
  if (hour >= 12) {
    KLsnprintf(buffer, sizeof buffer, "%d:%02d PM", hour == 12 ? 12 : hour - 12, minute);
  } else {
    KLsnprintf(buffer, sizeof buffer, "%d:%02d AM", hour == 0 ? 12 : hour, minute);
  }
  KLPStrSet(text, buffer);
}

void WriteLocaleTime(unsigned char* text, int32_t hour, int32_t minute) {
  KLTimeString(static_cast<KLSeconds>(hour * 3600 + minute * 60), 0, text);
}

// Digits from *i on, kept within a number no time reaches.
int32_t ReadNumber(const unsigned char* s, int length, int* i) {
  int32_t n = 0;
  while (*i < length && s[*i] >= '0' && s[*i] <= '9') {
    // Once past 9999 the value sticks at 99999, so long input can't overflow: "1234567890" reaches
    // 12345 and then stays at 99999. The remaining digits are still consumed, and the result fails
    // the range checks.
    n = n > 9999 ? 99999 : n * 10 + (s[*i] - '0');
    ++*i;
  }
  return n;
}

}  // namespace

int UsesTwentyFourHourClock() {
  char format[kTimeFormatMax + 1] = {};
  // A failed locale query counts as a 12-hour clock.
  if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, format, sizeof format)) return 0;
  format[kTimeFormatMax] = 0;
  return std::strchr(format, 'H') != nullptr;
}

int TimeOfDayText(unsigned char* text, int32_t* hour, int32_t* minute, int rewrite, int32_t seconds) {
  const bool clock24 = UsesTwentyFourHourClock() != 0;
  if (seconds >= 0) {
    // Whole days are dropped, so 90000 seconds becomes 3600, which is 1:00.
    seconds %= 86400;
    *hour = seconds / 3600;
    *minute = (seconds - *hour * 3600) / 60;
    // A null text is allowed here: hour and minute are already set.
    if (!rewrite || !text) return kTimeAccepted;
    if (clock24) {
      WriteLocaleTime(text, *hour, *minute);
    } else {
      WriteTwelveHour(text, *hour, *minute);
    }
    return kTimeRewritten;
  }
  if (!text) return kTimeNoText;
  if (text[0] == 0) return kTimeRefused;

  unsigned char upper[kTimeTextMax + 1];
  KLPStrNCopy(upper, text, kTimeTextMax);
  KLPStrUpper(upper);
  // Also true when the copy was cut to 19 characters, and it later decides whether a 12-hour text
  // needs rewriting.
  bool changed = !KLPStrEqual(upper, text);
  if (changed) KLPStrCopy(text, upper);

  const unsigned char* s = upper + 1;
  const int length = upper[0];
  int i = 0;
  int32_t h = ReadNumber(s, length, &i);
  int32_t m = 0;
  if (i < length && (s[i] == ':' || s[i] == '.')) {
    ++i;
    m = ReadNumber(s, length, &i);
  }
  // This also refuses a text that doesn't start with a digit, such as "PM", since both numbers
  // then stay 0.
  if (!clock24 && h == 0 && m == 0) return kTimeRefused;
  if (h >= 24 || m >= 60) return kTimeRefused;
  while (i < length && s[i] != 'A' && s[i] != 'P') ++i;
  // Counts the characters from the A or P to the end, so "9:00 PM" gives 2 and a text without
  // either letter gives 0.
  const int rest = length - i;

  if (clock24) {
    // 12 with a P is noon and stays 12; hours past 12 need no shift.
    if (rest > 0 && s[i] == 'P' && h < 12) h += 12;
    if (rest > 0 && s[i] == 'A' && h == 12) h = 0;
    *hour = h;
    *minute = m;
    if (!rewrite) return kTimeAccepted;
    WriteLocaleTime(text, h, m);
    return kTimeRewritten;
  }

  bool pm;
  if (rest == 0) {
    // "7:30" becomes 19:30 while "8:30" stays in the morning. It counts as changed, since AM or PM
    // has to be added.
    pm = h >= 12 || (h >= 1 && h <= 7);
    changed = true;
  } else if (rest == 1) {
    pm = s[i] != 'A';
    changed = true;
  } else if (rest == 2) {
    if (s[i + 1] != 'M') return kTimeRefused;
    pm = s[i] != 'A';
    // Hour 0 is shown as 12 on this clock, so "0:30 AM" needs rewriting to "12:30 AM" although its
    // letters are complete.
    if (h == 0) changed = true;
  } else {
    return kTimeRefused;
  }
  // An hour from 13 on is already in 24-hour form, so no 12 is added: "13:00 PM" stays 13 and is
  // rewritten as "1:00 PM".
  if (h >= 13) {
    if (!pm) return kTimeRefused;
    changed = true;
  } else if (h == 12 && !pm) {
    h = 0;
  } else if (h < 12 && pm) {
    h += 12;
  }
  *hour = h;
  *minute = m;
  if (!rewrite || !changed) return kTimeAccepted;
  WriteTwelveHour(text, h, m);
  return kTimeRewritten;
}
