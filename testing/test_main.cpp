// The entry point of every test program: GoogleTest, with the process's global state reset
// after each case (testing/state_reset.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/state_reset.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new vell::testing::StateResetListener);
  return RUN_ALL_TESTS();
}
