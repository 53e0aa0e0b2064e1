// Duration texts of period fields: bare numbers in the default unit, unit words, refusals,
// and the style chosen by the width the field has.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/forms/periodtext.h"
#include "platform/win32/module.h"
#include "runtime/kldate.h"
#include "runtime/klres.h"
#include "runtime/klstring.h"

namespace {

// The unit texts and words come from the program's resources.
class PeriodTextTest : public ::testing::Test {
 protected:
  void SetUp() override { KLInitResourceChain(GetModuleHandleA(nullptr)); }
};

TEST_F(PeriodTextTest, TypedDurationsAreReadInTheDefaultUnitOrByTheirWords) {
  struct Case {
    const char* typed;
    int32_t unit;
    int ok;
    uint32_t seconds;
  } cases[] = {
      {"90", kPeriodUnitMinutes, 1, 5400},
      {"2", kPeriodUnitHours, 1, 7200},
      {"3", kPeriodUnitWeeks, 1, 3 * 604800},
      {"", kPeriodUnitHours, 1, 0},
      {"90 m", kPeriodUnitHours, 1, 5400},
      {"1:30", kPeriodUnitSeconds, 1, 5400},
      {"99999999999", kPeriodUnitSeconds, 0, 0},  // past 32 bits
      {"8000", kPeriodUnitWeeks, 0, 0},          // so is this many weeks
      {"soon", kPeriodUnitHours, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t seconds = 77;
    EXPECT_EQ(ReadPeriodText(c.typed, static_cast<int32_t>(std::strlen(c.typed)), c.unit, &seconds), c.ok) << c.typed;
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.typed;
    }
  }
}

int32_t CharWidths(const char* /*text*/, int32_t length, void* context) {
  return length * *static_cast<int32_t*>(context);
}

TEST_F(PeriodTextTest, TheLongestStyleThatFitsIsWritten) {
  const int32_t units = kKLUnitDays | kKLUnitHours;
  const uint32_t value = 2 * 86400 + 3 * 3600;
  char styles[3][256];
  for (int s = 0; s < 3; ++s) {
    const int style = s == 0 ? kKLDurationLong : s == 1 ? kKLDurationShort : kKLDurationClock;
    KLDurationToString(value, styles[s], 255, style, units);
  }
  ASSERT_GT(std::strlen(styles[0]), std::strlen(styles[1]));
  int32_t perChar = 1;
  KLStr255 text;
  WritePeriodText(value, units, 1000, CharWidths, &perChar, text);
  EXPECT_EQ(KLPStrToString(text), styles[0]);
  WritePeriodText(value, units, static_cast<int32_t>(std::strlen(styles[1])), CharWidths, &perChar, text);
  EXPECT_EQ(KLPStrToString(text), styles[1]);
  WritePeriodText(value, units, 0, CharWidths, &perChar, text);
  EXPECT_EQ(KLPStrToString(text), styles[2]);  // the last style even when it does not fit
  WritePeriodText(0, units, 0, CharWidths, &perChar, text);
  EXPECT_EQ(KLPStrToString(text), "0");
}

}  // namespace
