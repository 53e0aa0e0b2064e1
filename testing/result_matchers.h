// Matchers for result codes: EXPECT_THAT(KLSetHandleSize(h, 4), IsOk());
//                            EXPECT_THAT(KLSetHandleSize(h, 4), HasCode(4804));
#pragma once

#include <gmock/gmock.h>

#include <cstdint>

namespace vell::testing {

MATCHER(IsOk, "is success (code 0)") {
  const int64_t code = static_cast<int64_t>(arg);
  if (code != 0) *result_listener << "code is " << code;
  return code == 0;
}

MATCHER_P(HasCode, expected, "has code " + ::testing::PrintToString(expected)) {
  const int64_t code = static_cast<int64_t>(arg);
  if (code != static_cast<int64_t>(expected)) *result_listener << "code is " << code;
  return code == static_cast<int64_t>(expected);
}

}  // namespace vell::testing
