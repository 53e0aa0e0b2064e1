// Times of day as the user types and reads them: one routine reads a typed time ("7:30",
// "12 a", "13.05 PM") by the user's clock and can write it back in the user's form, or
// writes a time given in seconds since midnight.
#pragma once

#include <cstdint>

// Answers of TimeOfDayText.
enum : int {
  kTimeRefused = 0,    // not a time of day
  kTimeNoText = 1,     // a null text
  kTimeRewritten = 2,  // the text was rewritten in the user's form
  kTimeAccepted = 3,   // a time, the text left as it was
};

// 1 when the user's time format (the locale's, first 24 characters) has an 'H': a 24-hour
// clock; else a 12-hour clock.
int UsesTwentyFourHourClock();

// text is a KLStr255 (256 bytes) or null. With seconds < 0 the text is read: leading digits
// are the hour, digits after a ':' or '.' the minute, then an 'A' or 'P' (with an 'M' on a
// 12-hour clock) says the half of the day; a bare hour from 1 to 7 on a 12-hour clock is in
// the afternoon. Hours past 23 (however many digits), minutes past 59, 0:00 on a 12-hour
// clock, an afternoon hour past 12 said to be in the morning and more than two letters are
// refused. With rewrite the text is written again in the user's form ("h:mm AM" on a
// 12-hour clock, the locale's time without seconds on a 24-hour one) when it changed; the
// text is upper-cased in any case and keeps at most 19 characters.
// With seconds >= 0 (a time of day) the hour and minute come from it and, with rewrite,
// the text is written.
// *hour (0-23) and *minute are set unless refused.
int TimeOfDayText(unsigned char* text, int32_t* hour, int32_t* minute, int rewrite, int32_t seconds);
