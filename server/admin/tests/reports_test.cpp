// The server reports' formats: the connect time, the statistics report's lines, the group
// listing.
#include "server/admin/reports.h"

#include <gtest/gtest.h>

#include <string>

#include "server/store/format/sysformat.h"
#include "server/store/access/privgroups.h"
#include "testing/console_capture.h"

namespace {

// Compares the reports' text with literal output, spacing included. The connect time and the
// statistics report are returned as strings, the latter from a record filled in memory, while
// PrintPGs lists the global group table on the console, where ConsoleCapture picks it up.
TEST(Reports, ConnectTimeCountsEachUnitInTheSingularOnlyAtOne) {
  const struct {
    uint32_t seconds;
    const char* text;
  } cases[] = {
      {3661, "1 hour 1 minute 1 second"},
      {7322, "2 hours 2 minutes 2 seconds"},
      {0, "0 hours 0 minutes 0 seconds"},
      {59, "0 hours 0 minutes 59 seconds"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConnectTimeText(c.seconds), c.text) << c.seconds;
}

TEST(Reports, TheStatisticsReportListsEachClassThenTheServer) {
  StatsRecord stats;
  stats.SetU32(SessionStatOffset(kStatsNetwork, 0), 12);
  stats.SetU32(SessionStatOffset(kStatsNetwork, 4), 4096);
  // Counter 9 is a time in seconds and is printed through the connect-time format: 3661 = 3600 +
  // 60 + 1.
  stats.SetU32(SessionStatOffset(kStatsCLUI, 9), 3661);
  stats.SetU32(StatsRecord::kEntriesAdded, 3);
  stats.SetU16(StatsRecord::kRecoveredStarts, 1);
  const std::string text = StatsReportText(stats);
  // Found at position 0, so the report begins with the telecom class, listed although its counters
  // are all zero.
  EXPECT_EQ(text.find("\nTelecom statistics:\n Total Logins       = 0\n"), 0u);
  EXPECT_NE(text.find("\nNetwork statistics:\n Total Logins       = 12\n"), std::string::npos);
  EXPECT_NE(text.find(" Bytes Uploaded     = 4096\n"), std::string::npos);
  EXPECT_NE(text.find("\nCLUI statistics:\n"), std::string::npos);
  EXPECT_NE(text.find(" Total Connect      = 1 hour 1 minute 1 second\n\nServer statistics:\n"), std::string::npos);
  EXPECT_NE(text.find(" Recoveries         = 1\n Users added        = 3\n"), std::string::npos);
  const std::string end = " Autoregisters      = 0\n Write protects     = 0\n\n";
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

TEST(Reports, GroupsAreListedWithTheirKindAndIndex) {
  // The table must exist before entries are put in. Only 2 and 4 of its places are filled, and the
  // listing passes over the empty ones.
  ASSERT_EQ(InitPGs(10), 0);
  PGEntry g;
  g.setState(kPGInUse);
  g.SetPStr(PGEntry::kName, PGEntry::kNameField, reinterpret_cast<const unsigned char*>("\x05" "Staff"));
  g.setKind(11);
  ASSERT_EQ(PutPGEntry(2, g), 0);
  g.SetPStr(PGEntry::kName, PGEntry::kNameField, reinterpret_cast<const unsigned char*>("\x04" "Conf"));
  // Kind 11 is listed as "PG", kind 16 as "CG".
  g.setKind(16);
  ASSERT_EQ(PutPGEntry(4, g), 0);
  vell::testing::ConsoleCapture console;
  PrintPGs();
  EXPECT_EQ(console.Text(), "PG: Staff                   (2)\nCG: Conf                    (4)\n");
  ResetPGs();
}

}  // namespace
