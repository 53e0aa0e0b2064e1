// The entry point of every test program: GoogleTest, with the process's global state reset
// after each case (testing/state_reset.h), and the test fonts named for the font layer (and
// the programs a test starts) unless the environment already names a font configuration;
// sounds play into the capture sink, not the machine's speakers, unless it asks otherwise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/state_reset.h"

int main(int argc, char** argv) {
  setenv("VELLORIDGE_FONTS", VELL_TEST_FONT_CONFIG, 0);
  setenv("VELLORIDGE_SOUND", "capture", 0);
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new vell::testing::StateResetListener);
  return RUN_ALL_TESTS();
}
