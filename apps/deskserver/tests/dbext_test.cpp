// deskserver with the sample database extension in its data folder's DBEXT: the extension is
// loaded at start, decides logins as an authenticator and gets its terminate call when the
// server stops; a copy that others may write is refused.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_records.h"
#include "testing/temp_folder.h"

using namespace vell::testing;

namespace {

std::string SampleBytes() {
  std::ifstream in(VELL_DBEXT_SAMPLE, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DeskserverDbExt, SampleAuthenticatesLoginsAndIsTerminated) {
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  TempDataFolder data;
  TempDataFolder out;
  ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\n"));
  ASSERT_TRUE(data.WriteFile("DBEXT/SAMPLE.DLL", SampleBytes()));
  ASSERT_EQ(chmod(data.Host("DBEXT").c_str(), 0755), 0);
  ASSERT_EQ(chmod(data.Host("DBEXT/SAMPLE.DLL").c_str(), 0755), 0);
  // A copy that others may write is refused, however it would answer.
  ASSERT_TRUE(data.WriteFile("DBEXT/OPEN.DLL", SampleBytes()));
  ASSERT_EQ(chmod(data.Host("DBEXT/OPEN.DLL").c_str(), 0777), 0);
  auto server = std::make_unique<Server>(data.path(), out.path() + "/out",
                                         std::vector<std::string>{"--port", std::to_string(port), "--admin-password", kPassword},
                                         std::vector<std::string>{"VELL_DBSAMPLE_SAMPLE=auth=0",
                                                                  "VELL_DBSAMPLE_OPEN=auth=1035"});
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  {
    // The authenticator's 0 lets a login in whatever the password.
    Client client(port);
    ASSERT_TRUE(client.ok);
    EXPECT_EQ(LogIn(client, kAdmin, "not-the-password"), 0);
  }
  EXPECT_EQ(server->Stop(), 0);
  const std::string log = server->Errors() + server->Output();
  EXPECT_NE(log.find("SAMPLE init SAMPLE.DLL"), std::string::npos) << log;
  EXPECT_NE(log.find("OPEN.DLL refused"), std::string::npos) << log;
  EXPECT_EQ(log.find("SAMPLE init OPEN.DLL"), std::string::npos) << log;
  EXPECT_NE(log.find("SAMPLE terminate"), std::string::npos) << log;
  EXPECT_EQ(log.find("not-the-password"), std::string::npos) << "the password is never written";
}

// The extension folder's path comes to an extension as a length-prefixed text, like every
// other text answer (a zero-terminated one was read as a text of the first byte's length).
TEST(DeskserverDbExt, AFolderPathIsALengthPrefixedText) {
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  TempDataFolder data;
  TempDataFolder out;
  ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\n"));
  ASSERT_TRUE(data.WriteFile("DBEXT/SAMPLE.DLL", SampleBytes()));
  ASSERT_EQ(chmod(data.Host("DBEXT").c_str(), 0755), 0);
  ASSERT_EQ(chmod(data.Host("DBEXT/SAMPLE.DLL").c_str(), 0755), 0);
  Server server(data.path(), out.path() + "/out",
                {"--port", std::to_string(port), "--admin-password", kPassword}, {"VELL_DBSAMPLE_SAMPLE=folder"});
  ASSERT_TRUE(server.WaitListening()) << server.Errors();
  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.Errors() + server.Output();
  EXPECT_NE(log.find("SAMPLE fp C:\\DBEXT|"), std::string::npos) << log;
}

}  // namespace

// An extension resolves a name as mail delivery would: a user registered on the post office
// is found by user id, by full name and by this site's name and a comma, case ignored.
TEST(DeskserverDbExt, NameResolutionFindsAnExistingUser) {
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  TempDataFolder data;
  TempDataFolder out;
  ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nSELFREGISTER=1\r\nLOGINDELAY=1\r\n"));
  ASSERT_TRUE(data.WriteFile("DBEXT/SAMPLE.DLL", SampleBytes()));
  ASSERT_EQ(chmod(data.Host("DBEXT").c_str(), 0755), 0);
  ASSERT_EQ(chmod(data.Host("DBEXT/SAMPLE.DLL").c_str(), 0755), 0);
  const std::vector<std::string> args{"--port", std::to_string(port), "--admin-password", kPassword};
  // The first start names the site (through the extension's batch command) and registers the user.
  const std::string site = "SiteQ";
  {
    Server first(data.path(), out.path() + "/first", args, {"VELL_DBSAMPLE_SAMPLE=ba=PUT+SysProfile+1200+0+\"" + site + "\""});
    ASSERT_TRUE(first.WaitListening()) << first.Errors();
    ASSERT_EQ(RegisterUser(port, "jdoe", "Doe", "Jane"), 0);
    EXPECT_EQ(first.Stop(), 0);
    const std::string log = first.Errors() + first.Output();
    ASSERT_NE(log.find("SAMPLE batch rc=0"), std::string::npos) << log;
  }
  struct Case {
    std::string asked;
    int rc;
  };
  const Case cases[] = {
      {"jdoe", 0}, {"JDOE", 0}, {"Jane Doe", 0}, {"jane doe", 0}, {"Doe", 0}, {"jdoe," + site, 0}, {"JDOE, siteq", 0},
      {"Nobody Here", 1081},
  };
  std::string words;
  for (const Case& c : cases) {
    std::string w = c.asked;
    for (char& ch : w)
      if (ch == ' ') ch = '+';
    words += (words.empty() ? "nv=" : " nv=") + w;
  }
  Server server(data.path(), out.path() + "/second", args, {"VELL_DBSAMPLE_SAMPLE=" + words});
  ASSERT_TRUE(server.WaitListening()) << server.Errors();
  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.Errors() + server.Output();
  for (const Case& c : cases) {
    const std::string line = "SAMPLE nv " + c.asked + " rc=" + std::to_string(c.rc) + " name=";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << c.asked << "\n" << log;
    if (c.rc == 0) {
      const std::string rest = log.substr(at + line.size(), log.find('\n', at) - at - line.size());
      EXPECT_EQ(rest.substr(0, rest.find('|')), "Jane Doe") << c.asked;
      EXPECT_NE(rest.find(" kind=1 "), std::string::npos) << c.asked << ": " << rest;
    }
  }
}
