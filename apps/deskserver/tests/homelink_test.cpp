// A desk server and its home server, as their owner meets them: the first login to an
// unregistered desk server offers the registration form, and closing it makes the owner and
// the home gateway and logs the session in.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/deskserver/tests/gateway_sites.h"
#include "apps/deskserver/tests/process_fixture.h"
#include "apps/deskserver/tests/silent_listener.h"
#include "protocol/qvp_records.h"
#include "testing/temp_folder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vell::testing::Client;
using vell::testing::FieldText;
using vell::testing::FreePort;
using vell::testing::kPassword;
using vell::testing::LoginRequest;
using vell::testing::Server;
using vell::testing::TempDataFolder;

constexpr int32_t kReplyOpenUnasked = 60;
constexpr char kOwnerPassword[] = "pw-homeowner";  // what self-registration gives "homeowner" at the home server

// One server: a gateway site's folders and process, started on a free port when it has none.
using Site = vell::testing::GatewaySite;

void StartSite(Site* site) {
  if (site->port == 0) site->port = FreePort();
  ASSERT_TRUE(site->Start()) << site->server->Errors();
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < 4 * seconds; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return done();
}

// Whether the server's log shows `text` within `seconds` (the log is written behind).
bool LogShows(const Site& s, const std::string& text, int seconds = 10) {
  return WaitFor([&] { return s.Log().find(text) != std::string::npos; }, seconds);
}

// A request 9 setting 16-bit field `field` of the open form `object`.
std::vector<uint8_t> SetShort(uint16_t object, uint16_t field, int16_t value) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, object);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, field);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, 4);
  r[QVPUpdateRequest::kKind + 1] = 6;
  r[QVPUpdateRequest::kValue] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
  r[QVPUpdateRequest::kValue + 1] = static_cast<uint8_t>(value);
  return r;
}

// A desk server whose operator lets its first login register it, with a "Gateways" folder
// and a connection document "ToHome" that names the home server's port and the owner's
// login there.
void PrepareDeskServer(Site* d, uint16_t homePort, const std::string& homeUser) {
  ASSERT_TRUE(d->data.WriteFile("deskserver.INI", "[ZUDarid]\r\nDEBUG=1\r\nDESKREGISTER=1\r\nLOGINDELAY=1\r\n"
                                                     "[Debug]\r\nGatewayLog=1\r\n"));
  StartSite(d);
  ASSERT_EQ(d->server->Stop(), 0);
  ASSERT_TRUE(d->data.WriteFile("PostOffice/Server/Batch/dsv.BA", "NEW \"\" Gateways \"\" Folder\r\n"));
  ASSERT_TRUE(d->data.WriteFile("Settings/ToHome", "CONNVIA = \"Home\"\rUSERID = \"" + homeUser + "\"\rPASSWORD = \"" +
                                                        kOwnerPassword + "\"\r"));
  ASSERT_TRUE(d->data.WriteFile("QVP/Home", "CONNTYPE 8\rSERVER 127.0.0.1\rTCPREMPORT " + std::to_string(homePort) + "\r"));
  (void)chmod((d->data.path() + "/Settings/ToHome").c_str(), 0600);
  (void)chmod((d->data.path() + "/QVP/Home").c_str(), 0600);
}

// The owner's first login: refused as an unknown user, then form 90 opens on the same
// session; the connection document is named (the user id and password are left for the
// document to give) and the form closed. The login record that follows: its result, or -1.
int RegisterThroughForm(Site* d, const std::string& userId, std::string* failure) {
  Client c(d->port);
  if (!c.ok) return -1;
  c.Send(kQVPLogin, LoginRequest(userId, "whatever"));
  const auto refused = c.Await(kQVPLogin);
  if (refused.empty() || QVPRec16(refused.data(), 0) != 1003) {
    *failure = "the first login was not refused as an unknown user";
    return -1;
  }
  const auto form = c.Await(kReplyOpenUnasked);
  if (form.empty() || QVPRec16(form.data(), QVPOpenReply::kFormId) != 90) {
    *failure = "form 90 was not opened";
    return -1;
  }
  if (QVPRec32(form.data(), QVPOpenReply::kRights) != 0x15660) *failure = "form 90 opened with other flags";
  const uint16_t object = QVPRec16(form.data(), QVPOpenReply::kObjectNumber);
  (void)vell::testing::StreamOf(c, object);
  // The login's user id is offered in the form; the owner clears it so the document's counts.
  for (const auto& [field, text] : std::vector<std::pair<uint16_t, std::string>>{{1000, "ToHome"}, {1001, ""}, {1002, ""}}) {
    c.Send(9, FieldText(object, field, text));
    const auto set = c.Await(9);
    if (set.empty() || QVPRec16(set.data(), 0) != 0) {
      *failure = "field " + std::to_string(field) + " was not set";
      return -1;
    }
  }
  std::vector<uint8_t> close(kQVPRecordSize, 0);
  (void)QVPSet16(close.data(), 0, object);
  c.Send(12, close);
  const auto login = c.Await(kQVPLogin, 30);
  return login.empty() ? -1 : QVPRec16(login.data(), 0);
}

TEST(DeskServerRegistration, TheFirstLoginRegistersTheServerAndLogsInAsTheOwner) {
  Site d;
  PrepareDeskServer(&d, FreePort(), "homeowner");
  StartSite(&d);
  std::string failure;
  EXPECT_EQ(RegisterThroughForm(&d, "newcomer", &failure), 0) << failure << "\n" << d.Log();
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(LogShows(d, "DSV: Registered homeowner")) << d.Log();
  EXPECT_TRUE(LogShows(d, "DSV Config: Gateway configured.")) << d.Log();
  // The owner logs in with the home server's password from now on.
  {
    Client c(d.port);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(vell::testing::LogIn(c, "homeowner", kOwnerPassword), 0) << d.Log();
  }
  // A registered server offers no second registration: an unknown user is refused, and no
  // form follows.
  {
    Client c(d.port);
    ASSERT_TRUE(c.ok);
    c.Send(kQVPLogin, LoginRequest("stranger", "x"));
    const auto refused = c.Await(kQVPLogin);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(QVPRec16(refused.data(), 0), 1003);
    EXPECT_TRUE(c.Await(kReplyOpenUnasked, 3).empty());
  }
  EXPECT_THAT(d.Log(), Not(HasSubstr(kOwnerPassword)));
}

// Without the operator's switch an unknown user is refused as on any server.
TEST(DeskServerRegistration, NotOfferedUnlessTheOperatorAllowsIt) {
  Site d;
  d.port = FreePort();
  ASSERT_TRUE(d.data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\n"));
  StartSite(&d);
  Client c(d.port);
  ASSERT_TRUE(c.ok);
  c.Send(kQVPLogin, LoginRequest("newcomer", "x"));
  const auto refused = c.Await(kQVPLogin);
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(QVPRec16(refused.data(), 0), 1003);
  EXPECT_TRUE(c.Await(kReplyOpenUnasked, 3).empty());
}

// The home server: its site is "SiteH", and the owner has an account there ("homeowner").
void PrepareHomeServer(Site* h) {
  ASSERT_TRUE(h->data.WriteFile("deskserver.INI", "[ZUDarid]\r\nDEBUG=1\r\nSELFREGISTER=1\r\nLOGINDELAY=1\r\n"));
  StartSite(h);
  ASSERT_EQ(h->server->Stop(), 0);
  ASSERT_TRUE(h->data.WriteFile("PostOffice/Server/Batch/site.BA", "PUT SysProfile 1200 0 \"SiteH\"\r\n"));
  StartSite(h);  // the script runs; the name is the server's from the next start
  ASSERT_EQ(h->server->Stop(), 0);
  StartSite(h);
  ASSERT_EQ(vell::testing::RegisterUser(h->port, "homeowner"), 0);
}

// The owner sets "connect before the server shuts down" on form 89 (request 46): the close's
// result, or -1.
int SetConnectBeforeShutdown(const Site& d) {
  Client c(d.port);
  if (!c.ok || vell::testing::LogIn(c, "homeowner", kOwnerPassword) != 0) return -1;
  c.Send(46, std::vector<uint8_t>(kQVPRecordSize, 0));
  // The owner's login opened the status window (form 87) first.
  std::vector<uint8_t> form;
  do form = c.Await(kReplyOpenUnasked, 10);
  while (!form.empty() && QVPRec16(form.data(), QVPOpenReply::kFormId) == 87);
  if (form.empty() || QVPRec16(form.data(), QVPOpenReply::kFormId) != 89) return -1;
  const uint16_t object = QVPRec16(form.data(), QVPOpenReply::kObjectNumber);
  (void)vell::testing::StreamOf(c, object);
  c.Send(9, SetShort(object, 1003, 1));
  const auto set = c.Await(9);
  if (set.empty() || QVPRec16(set.data(), 0) != 0) return -1;
  std::vector<uint8_t> close(kQVPRecordSize, 0);
  (void)QVPSet16(close.data(), 0, object);
  c.Send(12, close);
  const auto closed = c.Await(12);
  return closed.empty() ? -1 : QVPRec16(closed.data(), 0);
}

// The administrator's polite shut-down (request 53, code 2): its result, or -1.
int AskShutdown(const Site& d) {
  Client admin(d.port);
  if (!admin.ok || vell::testing::LogIn(admin) != 0) return -1;
  std::vector<uint8_t> request(kQVPRecordSize, 0);
  (void)QVPSet16(request.data(), 0, 2);
  admin.Send(53, request);
  const auto reply = admin.Await(53);
  return reply.empty() ? -1 : QVPRec16(reply.data(), 0);
}

class HomeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareHomeServer(&h);
    PrepareDeskServer(&d, h.port, "homeowner");
    StartSite(&d);
    std::string failure;
    ASSERT_EQ(RegisterThroughForm(&d, "homeowner", &failure), 0) << failure << "\n" << d.Log();
  }
  void TearDown() override {
    for (Site* s : {&d, &h})
      if (s->server) (void)s->server->Stop();
  }
  Site h, d;
};

// The registration's first run logs in at the home server, whose site name the home gateway
// takes: the document, its directory entry and the gateway are renamed together.
TEST_F(HomeServer, TheHomeServersSiteNameRenamesTheHomeGateway) {
  ASSERT_TRUE(LogShows(d, "Set DSV GW Name to SiteH", 120)) << d.Log() << "\nHome:\n" << h.Log();
  EXPECT_TRUE(LogShows(h, "Login by user homeowner")) << h.Log();
  // The next start installs the renamed document under its new name and finds no old one.
  ASSERT_EQ(d.server->Stop(), 0) << "signal " << d.server->endSignal << "\n" << d.Log() << d.server->Errors();
  StartSite(&d);
  EXPECT_TRUE(LogShows(d, "Server Started.")) << d.Log();
  EXPECT_THAT(d.Log(), Not(HasSubstr("Processing gateway file")));
  EXPECT_THAT(d.Log() + h.Log(), Not(HasSubstr(kOwnerPassword)));
}

// With "connect before shut-down" the administrator's shut-down first runs the home gateway:
// the server stops once that run has ended.
TEST_F(HomeServer, AShutdownWaitsForTheHomeGatewaysRun) {
  ASSERT_TRUE(LogShows(d, "Set DSV GW Name to SiteH", 120)) << d.Log();
  // The registration's run must be over first: a shut-down asked while it still runs waits
  // for that run, and the home server would see no new login.
  ASSERT_TRUE(LogShows(d, " completed.", 120)) << d.Log();
  ASSERT_EQ(SetConnectBeforeShutdown(d), 0) << d.Log();
  const size_t homeLog = h.Log().size();
  const size_t deskLog = d.Log().size();
  ASSERT_EQ(AskShutdown(d), 0);
  auto ended = std::async(std::launch::async, [&] { return d.server->Wait(); });
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(120)), std::future_status::ready) << d.Log();
  EXPECT_EQ(ended.get(), 0) << "signal " << d.server->endSignal << "\n" << d.server->Errors() << d.Log();
  EXPECT_NE(h.Log().find("Login by user homeowner", homeLog), std::string::npos) << h.Log();
  // The shut-down that followed the run saved once more as the mail task ended.
  EXPECT_NE(d.Log().find("Trash collection ended", deskLog), std::string::npos) << d.Log();
  d.server.reset();
}

// A shut-down waiting for the home gateway's run is cancelled when the owner logs in: once the
// run has ended the server goes on.
TEST(HomeServerShutdown, AnOwnerLoginCancelsTheShutdownThatWaitsForTheHomeGateway) {
  vell::testing::SilentListener home;
  ASSERT_NE(home.port, 0);
  Site d;
  PrepareDeskServer(&d, home.port, "homeowner");
  StartSite(&d);
  std::string failure;
  ASSERT_EQ(RegisterThroughForm(&d, "homeowner", &failure), 0) << failure << "\n" << d.Log();
  ASSERT_TRUE(home.Accept(60)) << "the registration's run never called\n" << d.Log();
  ASSERT_EQ(SetConnectBeforeShutdown(d), 0) << d.Log();
  ASSERT_EQ(AskShutdown(d), 0);
  {
    Client owner(d.port);
    ASSERT_TRUE(owner.ok);
    EXPECT_EQ(vell::testing::LogIn(owner, "homeowner", kOwnerPassword), 0);
  }
  EXPECT_TRUE(LogShows(d, "DSV: Shutdown cancelled")) << d.Log();
  // The run ends (the home server hangs up); the server stays.
  home.HangUp();
  ASSERT_TRUE(LogShows(d, "Gateway _QV_DSVGate could not be started", 90)) << d.Log();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Client later(d.port);
  ASSERT_TRUE(later.ok) << d.Log();
  EXPECT_EQ(vell::testing::LogIn(later, "homeowner", kOwnerPassword), 0) << d.Log();
  EXPECT_EQ(d.server->Stop(), 0);
}

}  // namespace
