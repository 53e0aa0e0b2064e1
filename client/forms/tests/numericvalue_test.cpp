// Numbers of numeric fields: shown through the multiplier and a template's format, typed
// numbers checked against the range and the 32 bits they scale into, stepping that never
// wraps around.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "client/forms/numericvalue.h"
#include "runtime/klstring.h"

namespace {

std::string Shown(int32_t value, int32_t multiplier, const char* format = "") {
  KLStr255 text;
  FormatDisplayNumber(value, multiplier, format, text);
  return KLPStrToString(text);
}

TEST(NumericValueTest, ShownNumberIsTheValueOverTheMultiplier) {
  EXPECT_EQ(Shown(250, 100), "2");  // integer division
  EXPECT_EQ(Shown(250, 0), "250");  // 0 counts as 1
  EXPECT_EQ(Shown(-250, 100), "-2");
  EXPECT_EQ(Shown(INT32_MIN, -1), "2147483647");
  EXPECT_EQ(Shown(7, 1, "%03d items"), "007 items");
  EXPECT_EQ(Shown(7, 1, "fixed"), "fixed");
  // Formats that would take something other than the one number are not used.
  for (const char* bad : {"%s", "%d %d", "%n", "%*d", "%p", "%99999d", "%.5000d", "100%"}) {
    EXPECT_EQ(Shown(7, 1, bad), "7") << bad;
  }
}

TEST(NumericValueTest, TypedNumbersAreCheckedAgainstTheScaledRange) {
  EXPECT_EQ(ReadTypedNumber(" -42x", 5), -42);
  EXPECT_EQ(ReadTypedNumber("99999999999999", 14), 99999999999LL);  // 11 characters read
  struct Case {
    int64_t typed;
    int32_t minimum, maximum, scale;
    int in;
  } cases[] = {
      {3, INT32_MIN, INT32_MAX, 100, 1},
      {21474836, INT32_MIN, INT32_MAX, 100, 1},
      {21474837, INT32_MIN, INT32_MAX, 100, 0},  // past 32 bits once scaled
      {99999999999LL, INT32_MIN, INT32_MAX, 1, 0},
      {-21474836, INT32_MIN, INT32_MAX, 100, 1},
      {11, 0, 1000, 100, 0},
      {10, 0, 1000, 100, 1},
      {5, 0, 10, -1, 0},  // a negative scale turns the bounds round: -10..0
      {-5, 0, 10, -1, 1},
      {-2147483647, INT32_MIN, INT32_MAX, -1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTypedNumberInRange(c.typed, c.minimum, c.maximum, c.scale), c.in)
        << c.typed << " in " << c.minimum << ".." << c.maximum << " / " << c.scale;
  }
  int32_t low, high;
  TypedNumberBounds(INT32_MIN, INT32_MAX, -1, &low, &high);
  EXPECT_EQ(low, -2147483647);
  EXPECT_EQ(high, INT32_MAX);
}

TEST(NumericValueTest, SteppingKeepsToTheRangeAndNeverWraps) {
  struct Case {
    int32_t value, minimum, maximum, increment;
    int up, taken;
    int32_t next;
  } cases[] = {
      {9, 0, 10, 5, 1, 1, 14},    // the range test takes one unit, not the step
      {10, 0, 10, 5, 1, 0, 0},
      {1, 1, 10, 0, 0, 0, 0},
      {2, 1, 10, 0, 0, 1, 1},
      {INT32_MAX, 0, 0, 0, 1, 0, 0},  // no range: the 32 bits are the range
      {INT32_MAX - 2, 0, 0, 5, 1, 0, 0},
      {INT32_MIN, 0, 0, 1, 0, 0, 0},
      {INT32_MAX - 1, 0, INT32_MAX, 5, 1, 0, 0},
      {-3, 0, 0, 2, 0, 1, -5},
  };
  for (const Case& c : cases) {
    int32_t next = 0;
    EXPECT_EQ(StepFieldValue(c.value, c.minimum, c.maximum, c.increment, c.up, &next), c.taken) << c.value;
    if (c.taken) {
      EXPECT_EQ(next, c.next) << c.value;
    }
  }
  int32_t next = 0;
  EXPECT_EQ(StepEditorValue(500, 0, 1000, 100, 1, 0, &next), 1);
  EXPECT_EQ(next, 600);
  EXPECT_EQ(StepEditorValue(500, 0, 1000, 100, 1, 1, &next), 1);  // Ctrl: to the maximum
  EXPECT_EQ(next, 1000);
  EXPECT_EQ(StepEditorValue(1000, 0, 1000, 100, 1, 0, &next), 0);
  EXPECT_EQ(StepEditorValue(INT32_MAX, INT32_MIN, INT32_MAX, 1, 1, 0, &next), 0);
  EXPECT_EQ(StepEditorValue(INT32_MIN, INT32_MIN, INT32_MAX, 1, 0, 0, &next), 0);
}

}  // namespace
