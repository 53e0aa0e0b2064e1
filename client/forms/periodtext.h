// The texts of durations in period fields: written in the field's units in the longest
// style that fits its width, and read back from what the user typed (a bare number counts
// in the field's default unit).
#pragma once

#include <cstdint>

// Units of a bare typed number (the field's DefTimeUnits).
enum : int32_t {
  kPeriodUnitHours = 0,
  kPeriodUnitWeeks = 1,
  kPeriodUnitDays = 2,
  kPeriodUnitMinutes = 3,
  kPeriodUnitSeconds = 4,
};

// Seconds in one of the units above; an unknown unit counts as hours.
uint32_t PeriodUnitSeconds(int32_t unit);

// The width in pixels of a text, as the field would draw it.
typedef int32_t (*PeriodMeasureProc)(const char* text, int32_t length, void* context);

// The text of a duration into a KLStr255: "0" for 0; else in the units of the mask,
// long style first, the short style when that is wider than `width`, the clock style when
// that is still wider (without a measure the long style).
void WritePeriodText(uint32_t seconds, int32_t units, int32_t width, PeriodMeasureProc measure, void* context,
                     unsigned char* text);

// Reads a typed duration (at most its first 255 bytes): empty is 0; digits only are a
// number of `defaultUnit`; anything else is read as a duration with unit words. 1 with
// *seconds; 0 when it cannot be read or passes the 32-bit range of seconds.
int ReadPeriodText(const char* text, int32_t length, int32_t defaultUnit, uint32_t* seconds);
