// Gateways as an administrator sets them up: gateway documents made by a batch-folder script
// are installed as the script saves them, with their accounts; a second gateway on the same
// account is refused; the documents are read again at the next start, and the password
// never reaches the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "testing/temp_folder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vell::testing::FreePort;
using vell::testing::kPassword;
using vell::testing::Server;
using vell::testing::TempDataFolder;

class DeskserverGateways : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nDEBUG=1\r\n"));
  }
  std::unique_ptr<Server> Start() {
    std::vector<std::string> args = {"--port", std::to_string(port), "--admin-password", kPassword};
    return std::make_unique<Server>(data.path(), out.path() + "/out" + std::to_string(runs++), args,
                                    std::vector<std::string>{}, true);
  }
  TempDataFolder data;
  TempDataFolder out;
  uint16_t port = 0;
  int runs = 0;
};

TEST_F(DeskserverGateways, ScriptedGatewayDocumentsAreInstalledWithTheirAccounts) {
  auto first = Start();
  ASSERT_TRUE(first->WaitListening()) << first->Errors();
  ASSERT_EQ(first->Stop(), 0);
  ASSERT_TRUE(data.WriteFile("PostOffice/Server/Batch/gw.BA",
                             "NEW \"\" Gateways \"\" Folder\r\n"
                             "NEW \"Gateways:\" SiteB \"\" FormDoc 0 0 0 126\r\n"
                             "PUT \"Gateways:SiteB\" 1102 0 \"GW_B\" 1208 14 2 1101 7 4 1103 0 \"Zq9pass\"\r\n"
                             "NEW \"Gateways:\" SiteC \"\" FormDoc 0 0 0 126\r\n"
                             "PUT \"Gateways:SiteC\" 1102 0 \"GW_B\" 1208 14 3\r\n"));
  auto second = Start();
  ASSERT_TRUE(second->WaitListening()) << second->Errors();
  ASSERT_EQ(second->Stop(), 0);
  const std::string run = second->Output() + second->Errors();
  EXPECT_THAT(run, HasSubstr("Existing account 'GW_B' conflicts with gateway 'SiteC'")) << run;
  EXPECT_THAT(run, Not(HasSubstr("Creating gateway"))) << "SiteB got its account";

  auto third = Start();
  ASSERT_TRUE(third->WaitListening()) << third->Errors();
  ASSERT_EQ(third->Stop(), 0);
  const std::string reload = third->Output() + third->Errors();
  EXPECT_THAT(reload, HasSubstr("Load: PrivGroups\tGateways ")) << reload;
  EXPECT_THAT(reload, HasSubstr("Existing account 'GW_B' conflicts with gateway 'SiteC'"))
      << "read again, SiteB keeps the account: " << reload;
  EXPECT_THAT(data.ReadFile("deskserver.LOG"), Not(HasSubstr("Zq9pass")));
}

}  // namespace
