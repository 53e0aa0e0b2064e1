// Two deskservers on one machine joined by gateways, as an administrator sets them up: each
// has a gateway document for the other (made by a batch-folder script) and a connection
// document that names the other's port. A message the administrator of SiteA writes to
// "bobson,SiteB" waits in SiteA's gateway mailbox until SiteB's scheduled run takes it; it
// is then in bob's mailbox at SiteB once, and gone from SiteA.
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_records.h"
#include "testing/temp_folder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vell::testing::Client;
using vell::testing::FreePort;
using vell::testing::kAdmin;
using vell::testing::kPassword;
using vell::testing::OpenRequest;
using vell::testing::Server;
using vell::testing::StreamOf;
using vell::testing::TempDataFolder;

constexpr int32_t kItemSubject = 48;
constexpr char kGatewayPassword[] = "Gw9pass";  // in an item's object data: the subject

std::vector<uint8_t> Record() { return std::vector<uint8_t>(kQVPRecordSize, 0); }
void PStr(std::vector<uint8_t>* r, size_t at, const std::string& s) {
  (*r)[at] = static_cast<uint8_t>(s.size());
  std::memcpy(r->data() + at + 1, s.data(), s.size());
}
std::string TextAt(const std::vector<uint8_t>& r, size_t at) {
  return std::string(reinterpret_cast<const char*>(&r[at + 1]), r[at]);
}

// One site: its data folder, port and process.
struct Site {
  TempDataFolder data;
  TempDataFolder out;
  uint16_t port = 0;
  int runs = 0;
  std::unique_ptr<Server> server;
  void Start(std::vector<std::string> env = {}) {
    server = std::make_unique<Server>(data.path(), out.path() + "/out" + std::to_string(runs++),
                                      std::vector<std::string>{"--port", std::to_string(port), "--admin-password", kPassword},
                                      env);
    ASSERT_TRUE(server->WaitListening()) << server->Errors();
  }
  std::string Log() const { return data.ReadFile("deskserver.LOG"); }
  // The log without the test's own mailbox looks.
  std::string Runs() const {
    std::string kept, all = Log();
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(at, end - at);
      if (line.find("Login by user bob") == std::string::npos && line.find("Session ") == std::string::npos) kept += line + "\n";
      at = end + 1;
    }
    return kept;
  }
};

class GatewayMail : public ::testing::Test {
 protected:
  void SetUp() override {
    a.port = FreePort();
    b.port = FreePort();
    ASSERT_NE(a.port, 0);
    ASSERT_NE(b.port, 0);
    Prepare(&a, "SiteA", "SiteB", "GW_B", "GW_A", 2, b.port, "");
    // SiteB's run comes every few seconds: its first at the first minute's housekeeping.
    Prepare(&b, "SiteB", "SiteA", "GW_A", "GW_B", 1, a.port, bMore);
  }
  void TearDown() override {
    for (Site* s : {&a, &b})
      if (s->server) (void)s->server->Stop();
  }
  // A post office named `name` with a gateway to `peer`: the peer logs in here as `account`,
  // this site logs in there as `login`; its connection document points at `peerPort`.
  void Prepare(Site* s, const std::string& name, const std::string& peer, const std::string& account,
               const std::string& login, int siteId, uint16_t peerPort, const std::string& more) {
    ASSERT_TRUE(s->data.WriteFile("deskserver.INI", "[ZUDarid]\r\nDEBUG=1\r\nSELFREGISTER=1\r\nLOGINDELAY=1\r\n"
                                                    "[Debug]\r\nGatewayLog=1\r\n"));
    s->Start();
    ASSERT_EQ(s->server->Stop(), 0);
    ASSERT_TRUE(s->data.WriteFile("PostOffice/Server/Batch/gw.BA",
                                  "PUT SysProfile 1200 0 \"" + name + "\"\r\n"
                                  "NEW \"\" Gateways \"\" Folder\r\n"
                                  "NEW \"Gateways:\" " + peer + " \"\" FormDoc 0 0 0 126\r\n"
                                  "PUT \"Gateways:" + peer + "\" 1102 0 \"" + account + "\" 1208 14 " +
                                      std::to_string(siteId) + " 1101 7 4 1196 0 \"" + login + "\" 1205 0 \"To" + peer +
                                      "\" 1103 0 \"" + kGatewayPassword + "\"" + more + "\r\n"
                                  "PUT User " + account + " 1217 0 \"" + kGatewayPassword + "\"\r\n"));
    ASSERT_TRUE(s->data.WriteFile("Settings/To" + peer, "CONNVIA = \"" + peer + "\"\r"));
    ASSERT_TRUE(s->data.WriteFile("QVP/" + peer, "CONNTYPE 8\rSERVER 127.0.0.1\rTCPREMPORT " + std::to_string(peerPort) + "\r"));
    (void)chmod((s->data.path() + "/Settings/To" + peer).c_str(), 0600);
    (void)chmod((s->data.path() + "/QVP/" + peer).c_str(), 0600);
    // The script runs at this start; the site's new name is the server's from the next.
    s->Start();
    ASSERT_EQ(s->server->Stop(), 0);
  }
  static void Register(const Site& s, const std::string& user) {
    ASSERT_EQ(vell::testing::RegisterUser(s.port, user), 0) << user;
  }
  static uint16_t Open(Client& c, int16_t container, int16_t index, uint16_t ref) {
    c.Send(7, OpenRequest(container, index, ref));
    const auto reply = c.Await(7);
    if (reply.empty() || QVPRec16(reply.data(), QVPOpenReply::kResult) != 0) return 0;
    const uint16_t number = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
    (void)StreamOf(c, number);
    return number;
  }
  // The administrator writes a message to `to` with `subject` and body and sends it: the
  // send's result.
  static int SendMessage(const Site& s, const std::string& to, const std::string& subject, const std::string& body) {
    Client c(s.port);
    if (!c.ok || vell::testing::LogIn(c, kAdmin, kPassword) != 0) return -1;
    std::vector<uint8_t> create = Record();
    (void)QVPSet16(create.data(), 0, 4);
    (void)QVPSet16(create.data(), 26, 5);
    c.Send(13, create);
    const auto made = c.Await(13);
    if (made.empty() || QVPRec16(made.data(), 0) != 0) return -2;
    const uint16_t index = QVPRec16(made.data(), 6);
    const uint16_t desk = Open(c, 0, 0, 1);
    const uint16_t box = Open(c, static_cast<int16_t>(desk), 0, 2);
    const uint16_t note = Open(c, static_cast<int16_t>(box), static_cast<int16_t>(index), 3);
    if (note == 0) return -3;
    std::vector<uint8_t> check = Record();
    (void)QVPSet16(check.data(), 0, note);
    (void)QVPSet16(check.data(), 2, 4);
    (void)QVPSet16(check.data(), 4, 0xFFFF);
    check[7] = 0x06;
    PStr(&check, 10, to);
    c.Send(30, check);
    const auto checked = c.Await(30);
    if (checked.empty() || QVPRec16(checked.data(), 0) != 0) return -4;
    std::vector<uint8_t> title = Record();
    (void)QVPSet16(title.data(), 0, note);
    (void)QVPSet16(title.data(), 2, 9);
    PStr(&title, 6, subject);
    c.Send(9, title);
    std::vector<uint8_t> text = Record();
    (void)QVPSet16(text.data(), QVPInsertRequest::kObject, note);
    (void)QVPSet16(text.data(), QVPInsertRequest::kDataType, kDataBody);
    (void)QVPSet16(text.data(), QVPInsertRequest::kLength, static_cast<uint16_t>(body.size()));
    std::memcpy(&text[QVPInsertRequest::kBytes], body.data(), body.size());
    c.Send(10, text);
    std::vector<uint8_t> close = Record();
    (void)QVPSet16(close.data(), 0, note);
    c.Send(12, close);
    (void)c.Await(12);
    std::vector<uint8_t> send = Record();
    (void)QVPSet16(send.data(), 0, box);
    (void)QVPSet16(send.data(), 2, index);
    c.Send(26, send);
    const auto sent = c.Await(26);
    return sent.empty() ? -5 : QVPRec16(sent.data(), 0);
  }
  // The subjects in `user`'s mailbox at `s`.
  static std::vector<std::string> Mailbox(const Site& s, const std::string& user, const std::string& password) {
    std::vector<std::string> subjects;
    Client c(s.port);
    if (!c.ok || vell::testing::LogIn(c, user, password) != 0) return {"<no login>"};
    const uint16_t desk = Open(c, 0, 0, 1);
    c.Send(7, OpenRequest(static_cast<int16_t>(desk), 0, 2));
    const auto box = c.Await(7);
    if (box.empty() || QVPRec16(box.data(), QVPOpenReply::kResult) != 0) return {"<no mailbox>"};
    for (const auto& m : StreamOf(c, QVPRec16(box.data(), QVPOpenReply::kObjectNumber)))
      if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataList) subjects.push_back(TextAt(m, kItemSubject));
    return subjects;
  }
  static int Count(const std::vector<std::string>& subjects, const std::string& subject) {
    int n = 0;
    for (const std::string& s : subjects) n += s == subject ? 1 : 0;
    return n;
  }
  bool WaitFor(const std::function<bool()>& done, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return done();
  }
  // The administrator of `s` forces every gateway to run now (control request 10): the
  // request's result.
  static int ForceGateways(const Site& s) {
    Client c(s.port);
    if (!c.ok || vell::testing::LogIn(c, kAdmin, kPassword) != 0) return -1;
    std::vector<uint8_t> control = Record();
    (void)QVPSet16(control.data(), 0, 10);
    c.Send(53, control);
    const auto reply = c.Await(53);
    return reply.empty() ? -2 : QVPRec16(reply.data(), 0);
  }
  Site a, b;
  // SiteB's gateway to SiteA: it scans its mailbox there, and runs every few seconds (its
  // first run at the first minute's housekeeping).
  std::string bMore = " 1210 7 1 1204 14 1 1203 7 5";
};

// SiteB has no schedule: it runs only when SiteA calls it.
class GatewayTwoWay : public GatewayMail {
 protected:
  GatewayTwoWay() { bMore = " 1210 7 1"; }
};

TEST_F(GatewayMail, MailToAUserAtThePeerSiteIsFiledThereOnce) {
  a.Start();
  b.Start();
  Register(b, "bob");
  ASSERT_EQ(SendMessage(a, "bobson,SiteB", "across the gateway", "from A to B"), 0);
  ASSERT_TRUE(WaitFor([&] { return Count(Mailbox(b, "bob", "pw-bob"), "across the gateway") > 0; }, 150))
      << "A:\n" << a.Runs() << "\nB:\n" << b.Runs() << "\nB's console:\n" << b.server->Output();
  // Another run or two: nothing is filed again, and SiteA no longer holds the item.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  EXPECT_EQ(Count(Mailbox(b, "bob", "pw-bob"), "across the gateway"), 1) << b.Log();
  EXPECT_THAT(a.Log(), HasSubstr("Login by user GW_B")) << "SiteB called SiteA";
  for (const Site* s : {&a, &b}) EXPECT_THAT(s->Log(), Not(HasSubstr(kGatewayPassword)));
}

// SiteB is killed right after its queue's journal took the imported message (submitted, its
// ledger note not yet made): after the restart the message is delivered from the journal,
// the ledger finds it queued, and SiteB's next run confirms it at SiteA without filing it again.
TEST_F(GatewayMail, AnImportKilledAfterItsSubmissionFilesTheItemOnce) {
  a.Start();
  b.Start();
  Register(b, "bob");
  ASSERT_EQ(b.server->Stop(), 0);
  ASSERT_EQ(SendMessage(a, "bobson,SiteB", "killed mid-import", "once only"), 0);
  b.Start({std::string("LD_PRELOAD=") + KILLSHIM_PATH, "VELL_KILL_UNDER=" + b.data.path() + "/PostOffice/Server/MTAJrnl",
           "VELL_KILL_AT=2", "VELL_KILL_ARM=accept", vell::testing::ShimAsanOptions()});
  {
    Client arm(b.port);  // the shim counts from the first connection on
    ASSERT_TRUE(arm.ok);
  }
  auto ended = std::async(std::launch::async, [&] { return b.server->Wait(); });
  if (ended.wait_for(std::chrono::seconds(150)) != std::future_status::ready) {
    b.server->Signal(SIGKILL);
    ended.wait();
    FAIL() << "SiteB's import never reached the queue:\n" << b.Runs();
  }
  ASSERT_EQ(b.server->endSignal, SIGKILL) << b.Runs();
  b.Start();
  EXPECT_THAT(b.Log(), HasSubstr("Gateway import: 1 items found queued"));
  ASSERT_TRUE(WaitFor([&] { return Count(Mailbox(b, "bob", "pw-bob"), "killed mid-import") > 0; }, 30)) << b.Runs();
  // The next run finds the item still at SiteA, confirms it, and files nothing.
  const std::string before = a.Log();
  ASSERT_TRUE(WaitFor([&] {
    const std::string now = a.Log();
    return now.size() > before.size() && now.find("Login by user GW_B", before.size()) != std::string::npos;
  }, 120)) << a.Runs();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(Count(Mailbox(b, "bob", "pw-bob"), "killed mid-import"), 1) << b.Runs();
}

// A forced run at SiteA (control request 10) calls SiteB, which has no schedule of its own:
// SiteB attaches the call to its gateway for SiteA and serves its own run back over the same
// link (TwoWay), taking the message that waits at SiteA for SiteB.
TEST_F(GatewayTwoWay, AForcedRunMakesThePeerRunBackOverTheSameLink) {
  a.Start();
  b.Start();
  Register(b, "bob");
  ASSERT_EQ(SendMessage(a, "bobson,SiteB", "both ways", "A calls, B takes"), 0);
  // Forced again while the message may still be on its way to SiteA's gateway mailbox.
  ASSERT_TRUE(WaitFor([&] {
    EXPECT_EQ(ForceGateways(a), 0);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    return Count(Mailbox(b, "bob", "pw-bob"), "both ways") > 0;
  }, 15))
      << "A:\n" << a.Log() << "\nB:\n" << b.Runs();
  EXPECT_THAT(a.Log(), HasSubstr("Gateway SiteB start (Forced)"));
  EXPECT_THAT(b.Log(), HasSubstr("Gateway SiteA start (TwoWay)"));
  EXPECT_THAT(a.Log(), HasSubstr("Login by user GW_B"));
  // Both runs end and the link closes: each gateway completes.
  ASSERT_TRUE(WaitFor([&] { return b.Log().find("Gateway SiteA completed.") != std::string::npos; }, 30)) << b.Runs();
  ASSERT_TRUE(WaitFor([&] { return a.Log().find("Gateway SiteB completed.") != std::string::npos; }, 30)) << a.Runs();
  EXPECT_THAT(a.Log(), Not(HasSubstr("Gateway  "))) << "no run ended with an error";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(Count(Mailbox(b, "bob", "pw-bob"), "both ways"), 1);
  for (const Site* s : {&a, &b}) EXPECT_THAT(s->Log(), Not(HasSubstr(kGatewayPassword)));
}

}  // namespace
