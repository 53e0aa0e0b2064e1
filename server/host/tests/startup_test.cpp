// deskserver's start on its post office: what it makes, opens and logs.
#include "server/host/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "server/fid/fid.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/host/servlock.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::HasCode;
using vell::testing::IsOk;

TEST(ServerStart, TheServerLogsWhatItOpened) {
  vell::testing::FidEnv env;
  ASSERT_THAT(StartPostOffice(), IsOk());
  // Named as the folder is on this machine, not as the program's drive map sees it.
  EXPECT_TRUE(env.console().Contains("] Created a new post office in " + env.folder().Host("PostOffice") + "\n"))
      << env.console().Text();
  EXPECT_TRUE(env.console().Contains("] Post office " + env.folder().Host("PostOffice") + " opened: volume #8001, 1 folders\n"));
  EXPECT_EQ(GetMirroringOn(), 0u);
  for (const char* file : {"ConfMap", "Stats", "VTMap", "C/ENInfo", "U/DUL.Dir/ENInfo"}) {
    EXPECT_FALSE(env.Read(file).empty()) << file;
  }
  // The start is noted in the post office's ServLock record (little-endian).
  const std::string lock = env.Read("ServLock");
  ASSERT_EQ(lock.size(), kServLockSize);
  auto u16 = [&](size_t at) { return static_cast<uint8_t>(lock[at]) | static_cast<uint8_t>(lock[at + 1]) << 8; };
  EXPECT_EQ(u16(0), 26);
  EXPECT_NE(u16(2) | u16(4), 0) << "the start time";
  EXPECT_EQ(u16(6), 1);
  EXPECT_EQ(u16(8), 3);
  EXPECT_EQ(u16(10), 5802);
  EXPECT_EQ(lock.substr(12, 10), std::string(10, '\0')) << "no name";
  ASSERT_THAT(StopPostOffice(0), IsOk());
  env.console().Clear();
  ASSERT_THAT(StartPostOffice(), IsOk());
  EXPECT_FALSE(env.console().Contains("Created"));
  EXPECT_FALSE(env.console().Contains("Server Recovered"));
  EXPECT_FALSE(env.console().Contains("Bad"));

  // A damaged system profile stops the start.
  ASSERT_THAT(StopPostOffice(0), IsOk());
  std::string profile = env.Read("ConfMap");
  profile[10] = static_cast<char>(profile[10] ^ 1);
  ASSERT_TRUE(env.Write("ConfMap", profile));
  EXPECT_THAT(StartPostOffice(), HasCode(1007));
  EXPECT_TRUE(env.console().Contains("System profile is damaged."));

  ASSERT_THAT(StopPostOffice(0), IsOk());
  EXPECT_EQ(env.Read("ConfMap"), profile) << "a refused profile is not written back";
  ASSERT_TRUE(env.Write("VOLUME.FID", "broken"));
  EXPECT_THAT(StartPostOffice(), HasCode(4118));
  EXPECT_TRUE(env.console().Contains("] Bad or missing FID information Error 4118 - Invalid data \n"));
}

}  // namespace
