// Matchers for result codes: EXPECT_THAT(KLSetHandleSize(h, 4), IsOk());
//                            EXPECT_THAT(KLSetHandleSize(h, 4), HasCode(4804));
#pragma once

#include <gmock/gmock.h>

#include <cstdint>

namespace vell::testing {

// The cast lets one matcher serve any result type that converts explicitly to int64_t.
MATCHER(IsOk, "is success (code 0)") {
  const int64_t code = static_cast<int64_t>(arg);
  if (code != 0) *result_listener << "code is " << code;
  return code == 0;
}

// Both sides are widened to int64_t, so codes of different integer widths compare by value. On
// 4803, HasCode(4804) reports "code is 4803".
MATCHER_P(HasCode, expected, "has code " + ::testing::PrintToString(expected)) {
  const int64_t code = static_cast<int64_t>(arg);
  if (code != static_cast<int64_t>(expected)) *result_listener << "code is " << code;
  return code == static_cast<int64_t>(expected);
}

}  // namespace vell::testing

// For a KLResult: EXPECT_THAT(SetUnreadFlag(...), HoldsValue(true)).
namespace vell::testing {

// ok() is tested first because the value may be read only on success; a failed result reports its
// code instead.
MATCHER_P(HoldsValue, expected, "holds " + ::testing::PrintToString(expected)) {
  if (!arg.ok()) {
    *result_listener << "code is " << arg.err().code();
    return false;
  }
  if (!(*arg == expected)) *result_listener << "value is " << ::testing::PrintToString(*arg);
  return *arg == expected;
}

}  // namespace vell::testing
