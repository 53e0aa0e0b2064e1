// deskserver's start on its post office: what it makes, opens and logs.
#include "server/host/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/fid/fid.h"
#include "server/fid/tests/fid_fixture.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::HasCode;
using vell::testing::IsOk;

TEST(ServerStart, TheServerLogsWhatItOpened) {
  vell::testing::FidEnv env;
  ASSERT_THAT(StartPostOffice(), IsOk());
  EXPECT_TRUE(env.console().Contains("] Created a new post office in C:\\PostOffice\n"));
  EXPECT_TRUE(env.console().Contains("] Post office C:\\PostOffice opened: volume #8001, 1 folders\n"));
  EXPECT_EQ(GetMirroringOn(), 0u);
  FIDShutdown();
  env.console().Clear();
  ASSERT_THAT(StartPostOffice(), IsOk());
  EXPECT_FALSE(env.console().Contains("Created"));

  FIDShutdown();
  ASSERT_TRUE(env.Write("VOLUME.FID", "broken"));
  EXPECT_THAT(StartPostOffice(), HasCode(4118));
  EXPECT_TRUE(env.console().Contains("] Bad or missing FID information Error 4118 - Invalid data \n"));
}

}  // namespace
