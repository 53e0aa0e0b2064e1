// Port files, the port sessions made from them, their configuration and the modem file cache.
#include "server/host/serial.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "protocol/qvp_link.h"
#include "server/session/session.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::TempDataFolder;

TEST(PortFiles, NamesEndingInSesLongerThanTheEnding) {
  // The ending matches in either case and needs no dot, so "XSES" passes, but at least one
  // character must come before it: "SES" alone fails.
  const struct {
    const char* name;
    bool port;
  } cases[] = {{"Line1.SES", true}, {"line1.ses", true}, {"XSES", true}, {"SES", false}, {"ses", false},
               {"Line1.txt", false}, {"Line1.SESX", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsPortFileName(c.name), c.port) << c.name;
}

TEST(PortFiles, OnlySerialTapiAndIsdnLinesMakeSessions) {
  TempDataFolder po;
  std::filesystem::create_directories(po.Host("Ports"));
  ASSERT_TRUE(po.WriteFile("Ports/A.SES", "PORTNUM 7 PORTNAME \"Line A\" PORT COM1 CONNTYPE 4 MODEMFILE Hayes"));
  ASSERT_TRUE(po.WriteFile("Ports/B.ses", "PORTNUM 8 CONNTYPE 16"));
  ASSERT_TRUE(po.WriteFile("Ports/C.SES", "PORTNUM 9 CONNTYPE 8"));      // TCP: no port session
  ASSERT_TRUE(po.WriteFile("Ports/D.SES", "PORTNUM 0 CONNTYPE 4"));      // counted, cannot be made
  ASSERT_TRUE(po.WriteFile("Ports/E.txt", "PORTNUM 10 CONNTYPE 4"));
  // With true the call only counts. The three are A, B and D: C is TCP and E has the wrong ending.
  EXPECT_EQ(CreatePortSessions(po.path(), true), 3u);
  EXPECT_EQ(SessionTable.count, 0u);
  EXPECT_EQ(CreatePortSessions(po.path(), false), 3u);
  // D has number 0, so it is in the count of 3 but gets no session, which leaves A and B.
  ASSERT_EQ(SessionTable.count, 2u);
  const auto* a = static_cast<const Session*>(SessionTable.records[0]);
  EXPECT_EQ(a->number, 7u);
  EXPECT_FALSE(a->pooled);
  const PortRecord* record = PortOfSession(a);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->portName, "Line A");
  EXPECT_EQ(record->device, "COM1");
  EXPECT_EQ(record->modemName, "Hayes");
  // A number already taken is refused.
  EXPECT_EQ(CreatePortSessions(po.path(), false), 3u);
  // The result is still 3 because it counts port files, not sessions made; numbers 7 and 8 are
  // taken, so the table does not grow.
  EXPECT_EQ(SessionTable.count, 2u);
  EXPECT_EQ(CreatePortSessions(po.path() + "/none", false), 0u);
  // Sessions and port records are shared by the tests in this program. The next test uses number 7
  // again and reads records[0], so leftovers would make it look at the wrong session.
  ReleasePortRecords();
  ReleaseSessions();
}

TEST(PortFiles, ConfigurationIsTheFileThenAnswerAndModemPatterns) {
  TempDataFolder po;
  std::filesystem::create_directories(po.Host("Ports"));
  std::filesystem::create_directories(po.Host("Modems"));
  ASSERT_TRUE(po.WriteFile("Ports/A.SES", "PORTNUM 7 PORT COM1 CONNTYPE 4 MODEMFILE Hayes"));
  ASSERT_TRUE(po.WriteFile("Modems/Hayes", "MDMINIT \"AT&F\\r\""));
  ASSERT_EQ(CreatePortSessions(po.path(), false), 1u);
  int32_t type = 0;
  std::string config, modem;
  ASSERT_EQ(BuildPortConfig(static_cast<Session*>(SessionTable.records[0]), &type, &config, &modem), 0);
  EXPECT_EQ(type, kConnSerial);
  // The file's text comes first, then ORIG 0, then the answer patterns in their longer form, the
  // one with L5 to L8.
  EXPECT_EQ(config, "PORTNUM 7 PORT COM1 CONNTYPE 4 MODEMFILE Hayes ORIG 0" + AnswerPatterns(true));
  // The modem file comes back separately and unchanged: its \r is still a backslash and an r,
  // whereas the answer patterns hold real carriage returns.
  EXPECT_EQ(modem, "MDMINIT \"AT&F\\r\"");
  EXPECT_EQ(AnswerPatterns(false), " L1 '\xED\xED' L2 '\xEA\xEA' L3 '\r\r' L4 '\r\n\r\n'");
  EXPECT_EQ(AnswerPatterns(true), AnswerPatterns(false) + " L5 RING L6 'NO CARRIER' L7 '3\r' L8 '2\r'");
  Session other;
  // A session that was not made from a port file has no record to build from and gets 1072.
  EXPECT_EQ(BuildPortConfig(&other, &type, &config, &modem), 1072);
  ReleasePortRecords();
  ReleaseSessions();
  // A name left in the cache would take one of the twelve places the next test fills.
  ResetModemFileCache();
}

TEST(ModemFiles, TwelveNamesAreCachedAndUnsafeNamesRefused) {
  TempDataFolder po;
  std::filesystem::create_directories(po.Host("Modems"));
  std::string text;
  for (int i = 1; i <= 13; ++i) ASSERT_TRUE(po.WriteFile("Modems/M" + std::to_string(i), "MNAME M" + std::to_string(i)));
  for (int i = 1; i <= 12; ++i) ASSERT_EQ(FindModemFile(po.path(), kModemFileKind, "M" + std::to_string(i), &text), 0);
  // Served from the cache even once the file is gone.
  std::filesystem::remove(po.Host("Modems/M1"));
  ASSERT_EQ(FindModemFile(po.path(), kModemFileKind, "M1", &text), 0);
  EXPECT_EQ(text, "MNAME M1");
  // M13 is on disk, yet a thirteenth name gets 1018: a full cache refuses new names instead of
  // dropping an old one.
  EXPECT_EQ(FindModemFile(po.path(), kModemFileKind, "M13", &text), 1018);
  ResetModemFileCache();
  // With the cache emptied, the removed file is missed and gives 1058, which confirms that the
  // earlier success did not come from disk.
  EXPECT_EQ(FindModemFile(po.path(), kModemFileKind, "M1", &text), 1058);
  // Both kinds of slash, the parent folder and a name of 34 characters are refused with 1050, not
  // with the 1058 of a missing file.
  for (const char* bad : {"../x", "a/b", "..", "a\\b", "0123456789012345678901234567890123"})
    EXPECT_EQ(FindModemFile(po.path(), kModemFileKind, bad, &text), 1050) << bad;
  ResetModemFileCache();
}

}  // namespace
