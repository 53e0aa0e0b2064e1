// The numbers of numeric fields: a value shown divided by its multiplier, printed through
// an optional format, typed back into an editor that checks the range, and stepped by the
// stepper without ever wrapping around the 32-bit range.
#pragma once

#include <cstdint>
#include <string_view>

// The number shown for a value: value / multiplier, integer division, a multiplier of 0
// counting as 1; a quotient past 32 bits (the smallest number divided by -1) is cut to the
// largest.
int32_t ScaledDisplayNumber(int32_t value, int32_t multiplier);

// 1 when `format` (a field's display format, a template's text) can print one 32-bit
// number: at most 255 characters, at most one conversion, of a number, and no width or
// precision over three digits.
int IsNumberDisplayFormat(std::string_view format);

// The shown number of a value into a KLStr255: through `format` when it passes
// IsNumberDisplayFormat, else in plain decimal.
void FormatDisplayNumber(int32_t value, int32_t multiplier, std::string_view format, unsigned char* text);

// The signed decimal number at the start of a typed text (blanks and a sign first), read
// from its first 11 characters; 64 bits so that a number past 32 bits shows as such.
int64_t ReadTypedNumber(const char* text, int32_t length);

// The range a typed number must keep, in shown units: minimum / scale and maximum / scale,
// integer division, the lower first (a negative scale turns them round), each cut to 32 bits.
void TypedNumberBounds(int32_t minimum, int32_t maximum, int32_t scale, int32_t* low, int32_t* high);
// 1 when the typed number lies within TypedNumberBounds and, times the scale, within 32
// bits; 0 otherwise.
int IsTypedNumberInRange(int64_t typed, int32_t minimum, int32_t maximum, int32_t scale);

// A step of the field's stepper from `value`: up is allowed when the range is off (minimum
// and maximum both 0) or value + 1 <= maximum, down when off or minimum <= value - 1; the
// step is `increment` (0 counts as 1). 1 with *next; 0 when the range refuses it or the
// result would pass the 32-bit range.
int StepFieldValue(int32_t value, int32_t minimum, int32_t maximum, int32_t increment, int up, int32_t* next);

// A step of the numeric editor: value plus or minus step, or with `toLimit` the maximum or
// the minimum. 1 with *next when it lies within minimum..maximum; 0 otherwise.
int StepEditorValue(int32_t value, int32_t minimum, int32_t maximum, int32_t step, int up, int toLimit, int32_t* next);
