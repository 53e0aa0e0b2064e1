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
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "apps/deskserver/tests/gateway_sites.h"
#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_records.h"
#include "testing/temp_folder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vell::testing::Client;
using vell::testing::CountOf;
using vell::testing::FreePort;
using vell::testing::GatewayPeer;
using vell::testing::GatewaySite;
using vell::testing::kGatewayPassword;
using vell::testing::MailboxSubjects;
using vell::testing::Server;

using Site = GatewaySite;

class GatewayMail : public ::testing::Test {
 protected:
  void SetUp() override { PrepareSites(""); }
  // Both sites on free ports, each with its gateway to the other; `aMore` and `bMore` are the
  // extra fields of SiteA's and SiteB's gateway documents.
  void PrepareSites(const std::string& aMore) {
    a.port = FreePort();
    b.port = FreePort();
    ASSERT_NE(a.port, 0);
    ASSERT_NE(b.port, 0);
    // Each site's starts and stops take a few seconds: both at once.
    std::string whyB;
    auto madeB = std::async(std::launch::async, [&] {
      return PrepareGatewaySite(&b, "SiteB", {GatewayPeer{"SiteA", "GW_A", "GW_B", 1, a.port, bMore}}, &whyB);
    });
    std::string why;
    const bool madeA = PrepareGatewaySite(&a, "SiteA", {GatewayPeer{"SiteB", "GW_B", "GW_A", 2, b.port, aMore}}, &why);
    ASSERT_TRUE(madeB.get()) << whyB;
    ASSERT_TRUE(madeA) << why;
  }
  void TearDown() override {
    for (Site* s : {&a, &b})
      if (s->server) (void)s->server->Stop();
  }
  static void Register(const Site& s, const std::string& user) {
    ASSERT_EQ(vell::testing::RegisterUser(s.port, user), 0) << user;
  }
  static int SendMessage(const Site& s, const std::string& to, const std::string& subject, const std::string& body) {
    return vell::testing::SendSiteMessage(s, to, subject, body);
  }
  static std::vector<std::string> Mailbox(const Site& s, const std::string& user, const std::string& password) {
    return MailboxSubjects(s, user, password);
  }
  static int Count(const std::vector<std::string>& subjects, const std::string& subject) { return CountOf(subjects, subject); }
  static int ForceGateways(const Site& s) { return vell::testing::ForceSiteGateways(s); }
  static bool WaitFor(const std::function<bool()>& done, int seconds) { return vell::testing::WaitUntil(done, seconds); }
  // Starts SiteB with the kill shim armed by its first connection, to kill it (or, with
  // `stop`, stop it) at its `at`th write of a file under `under` (a path in its post office).
  void StartBWithShim(const std::string& under, int at, bool stop) {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + KILLSHIM_PATH, "VELL_KILL_UNDER=" + b.data.path() + under,
                                    "VELL_KILL_AT=" + std::to_string(at), "VELL_KILL_ARM=accept",
                                    vell::testing::ShimAsanOptions()};
    if (stop) env.push_back("VELL_KILL_SIGNAL=STOP");
    ASSERT_TRUE(b.Start(env));
    Client arm(b.port);  // the shim counts from the first connection on
    ASSERT_TRUE(arm.ok);
  }
  // SiteA holds `count` messages "`prefix`0"... for bob at SiteB, who is registered there;
  // SiteB is stopped (cleanly) so that none is taken yet.
  void HoldMessagesForBob(const std::string& prefix, int count) {
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    Register(b, "bob");
    ASSERT_EQ(b.server->Stop(), 0);
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(SendMessage(a, "bobson,SiteB", prefix + std::to_string(i), "once only"), 0) << i;
  }
  // Starts SiteB with the kill shim armed by its first connection, to kill it at its `at`th
  // write of a file under `under` (a path in its post office), and waits for that kill; `never`
  // says what did not happen when no kill came.
  void StartBKilledAtWrite(const std::string& under, int at, const std::string& never) {
    StartBWithShim(under, at, false);
    if (HasFatalFailure()) return;
    auto ended = std::async(std::launch::async, [&] { return b.server->Wait(); });
    if (ended.wait_for(std::chrono::seconds(150)) != std::future_status::ready) {
      b.server->Signal(SIGKILL);
      ended.wait();
      FAIL() << never << ":\n" << b.Runs();
    }
    ASSERT_EQ(b.server->endSignal, SIGKILL) << b.Runs();
  }
  // The messages `prefix` 0 to count-1 not yet in `user`'s mailbox at `s` (" prefix0 ...").
  static std::string Missing(const Site& s, const std::string& user, const std::string& password,
                             const std::string& prefix, int count) {
    const std::vector<std::string> box = Mailbox(s, user, password);
    std::string out;
    for (int i = 0; i < count; ++i)
      if (Count(box, prefix + std::to_string(i)) == 0) out += " " + prefix + std::to_string(i);
    return out;
  }
  // Waits for SiteB's next two logins at SiteA (two more runs): whether they came.
  bool TwoMoreRunsOfB() const {
    const size_t before = a.Log().size();
    return WaitFor([&] {
      const std::string log = a.Log();
      size_t at = before, logins = 0;
      while ((at = log.find("Login by user GW_B", at)) != std::string::npos) ++logins, ++at;
      return logins >= 2;
    }, 60);
  }
  // The listing of SiteB's gateway mailbox at SiteA (the first item of its account's
  // desktop), as SiteA's administrator sees it (SiteA needs its terminal).
  std::string GatewayMailboxAtA() const {
    const std::string desktop = vell::testing::SiteCommand(a, "DIR Desktop GW_B \"\" NEW");
    constexpr char kItem[] = "NEW \"Desktop\" \"";
    const size_t line = desktop.find(kItem);
    if (line == std::string::npos) return "<no mailbox on the desktop>\n" + desktop;
    const size_t name = line + sizeof kItem - 1;
    const size_t end = desktop.find('"', name);
    if (end == std::string::npos) return desktop;
    return vell::testing::SiteCommand(a, "DIR Desktop GW_B \"" + desktop.substr(name, end - name) + ":\" NEW");
  }
  Site a, b;
  // SiteB's gateway to SiteA: it scans its mailbox there, and runs every few seconds.
  std::string bMore = " 1210 7 1 1204 14 1 1203 7 5";
};

// SiteB has no schedule: it runs only when SiteA calls it.
class GatewayTwoWay : public GatewayMail {
 protected:
  GatewayTwoWay() { bMore = " 1210 7 1"; }
};

TEST_F(GatewayMail, MailToAUserAtThePeerSiteIsFiledThereOnce) {
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Register(b, "bob");
  ASSERT_EQ(SendMessage(a, "bobson,SiteB", "across the gateway", "from A to B"), 0);
  ASSERT_TRUE(WaitFor([&] { return Count(Mailbox(b, "bob", "pw-bob"), "across the gateway") > 0; }, 150))
      << "A:\n" << a.Runs() << "\nB:\n" << b.Runs() << "\nB's console:\n" << b.server->Output();
  // Two more runs: nothing is filed again, and SiteA no longer holds the item.
  ASSERT_TRUE(TwoMoreRunsOfB()) << a.Runs();
  EXPECT_EQ(Count(Mailbox(b, "bob", "pw-bob"), "across the gateway"), 1) << b.Log();
  EXPECT_THAT(a.Log(), HasSubstr("Login by user GW_B")) << "SiteB called SiteA";
  for (const Site* s : {&a, &b}) EXPECT_THAT(s->Log(), Not(HasSubstr(kGatewayPassword)));
}

// What becomes of the copy at SiteA once SiteB's run has filed it: deleted from SiteB's
// gateway mailbox there (and the mailbox cleaned by an audit after the run), or, with the
// gateway's "keep mail at the remote" option (field 1199), left there marked, and then never
// taken again by the runs that follow.
class GatewayRemoteCopy : public GatewayMail, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) bMore += " 1199 7 1";
    a.debugIni = "MTATrace=1\r\n";
    a.terminalPort = FreePort();
    ASSERT_NE(a.terminalPort, 0);
    PrepareSites("");
  }
};

TEST_P(GatewayRemoteCopy, IsDeletedOrKeptAndTakenOnce) {
  const bool keep = GetParam();
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Register(b, "bob");
  ASSERT_EQ(SendMessage(a, "bobson,SiteB", "the remote copy", "taken once"), 0);
  // The lines of the listing that name the message.
  auto atA = [&] {
    const std::string listing = GatewayMailboxAtA();
    int lines = 0;
    for (size_t at = 0, end; at < listing.size(); at = end + 1) {
      end = listing.find('\n', at);
      if (end == std::string::npos) end = listing.size();
      lines += listing.substr(at, end - at).find("the remote copy") != std::string::npos ? 1 : 0;
    }
    return lines;
  };
  ASSERT_TRUE(WaitFor([&] { return atA() == 1 || Count(Mailbox(b, "bob", "pw-bob"), "the remote copy") > 0; }, 60))
      << GatewayMailboxAtA();
  ASSERT_TRUE(WaitFor([&] { return Count(Mailbox(b, "bob", "pw-bob"), "the remote copy") > 0; }, 150))
      << "A:\n" << a.Runs() << "\nB:\n" << b.Runs();
  // Two more runs of SiteB's gateway.
  const size_t before = a.Log().size();
  ASSERT_TRUE(WaitFor([&] {
    const std::string log = a.Log();
    size_t at = before, logins = 0;
    while ((at = log.find("Login by user GW_B", at)) != std::string::npos) ++logins, ++at;
    return logins >= 2;
  }, 60)) << a.Runs();
  EXPECT_EQ(Count(Mailbox(b, "bob", "pw-bob"), "the remote copy"), 1) << b.Runs();
  const std::string listing = GatewayMailboxAtA();
  ASSERT_THAT(listing, testing::AllOf(HasSubstr("Directory listing for 'Desktop'"), Not(HasSubstr("<no mailbox"))));
  EXPECT_EQ(atA(), keep ? 1 : 0) << listing << a.Runs();
  // The copy SiteB took and deleted is cleaned from the gateway's mailbox once its session
  // ends: SiteA's mail queue runs a gateway audit of it. A copy kept asks for none.
  const std::string log = a.Log();
  EXPECT_EQ(log.find("MTA: Adding gateway audit for GW_B") != std::string::npos, !keep) << log;
  EXPECT_EQ(log.find("MTA: Cleanup complete for gateway GW_B") != std::string::npos, !keep) << log;
}

INSTANTIATE_TEST_SUITE_P(KeepAtTheRemote, GatewayRemoteCopy, ::testing::Bool());

// SiteB takes the site name "SiteX", and SiteA's administrator renames its gateway document
// for SiteB to match (a batch RENAME, the rename a client makes): the gateway's directory
// entry and table entry follow at once, the next start reads the document under its new name
// without a conflict, and mail to "user,SiteX" reaches SiteB.
TEST_F(GatewayMail, ARenamedGatewayKeepsItsAccountAcrossARestart) {
  ASSERT_TRUE(a.data.WriteFile("PostOffice/Server/Batch/rename.BA", "RENAME \"Gateways:SiteB\" SiteX\r\n"));
  ASSERT_TRUE(b.data.WriteFile("PostOffice/Server/Batch/site.BA", "PUT SysProfile 1200 0 \"SiteX\"\r\n"));
  ASSERT_TRUE(a.Start());
  ASSERT_EQ(a.server->Stop(), 0);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Register(b, "bob");
  ASSERT_EQ(SendMessage(a, "bobson,SiteX", "through the renamed gateway", "from A to B"), 0);
  ASSERT_TRUE(WaitFor([&] { return Count(Mailbox(b, "bob", "pw-bob"), "through the renamed gateway") > 0; }, 150))
      << "A:\n" << a.Runs() << "\nB:\n" << b.Runs();
  const std::string log = a.Log();
  EXPECT_THAT(log, Not(HasSubstr("conflicts with gateway"))) << log;
  EXPECT_THAT(log, Not(HasSubstr("Processing gateway file"))) << log;
  EXPECT_THAT(log, Not(HasSubstr(kGatewayPassword)));
}

// SiteB is killed right after its queue's journal took the imported message (submitted, its
// ledger note not yet made): after the restart the message is delivered from the journal,
// the ledger finds it queued, and SiteB's next run, offered the item again by SiteA (whose
// read mark went with the link), confirms it there without filing it again.
TEST_F(GatewayMail, AnImportKilledAfterItsSubmissionFilesTheItemOnce) {
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Register(b, "bob");
  ASSERT_EQ(b.server->Stop(), 0);
  ASSERT_EQ(SendMessage(a, "bobson,SiteB", "killed mid-import", "once only"), 0);
  StartBKilledAtWrite("/PostOffice/Server/MTAJrnl", 2, "SiteB's import never reached the queue");
  if (HasFatalFailure()) return;
  // SiteA offers the item again: its run's link went before the confirm.
  ASSERT_TRUE(WaitFor([&] { return a.Log().find("Gateway session ended: 1 items opened") != std::string::npos; }, 30))
      << a.Runs();
  ASSERT_TRUE(b.Start());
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

// SiteB, the importer, is killed while a message is coming in: its import ledger's first note
// of the item (made before anything is submitted) is the last thing it does. The item was
// opened at SiteA, which marked it read for SiteB's account; once that link is gone SiteA
// marks it unread again, so after SiteB's restart its next run takes it. Every message is
// filed exactly once.
TEST_F(GatewayMail, AnImporterKilledMidItemLosesAndDuplicatesNothing) {
  constexpr int kMessages = 3;
  HoldMessagesForBob("cut off ", kMessages);
  if (HasFatalFailure()) return;
  StartBKilledAtWrite("/PostOffice/Server/GWImport", 1, "SiteB never took an item in");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return a.Log().find("items opened and not confirmed marked unread") != std::string::npos; }, 30))
      << a.Runs();
  ASSERT_TRUE(b.Start());
  auto missing = [&] { return Missing(b, "bob", "pw-bob", "cut off ", kMessages); };
  ASSERT_TRUE(WaitFor([&] { return missing().empty(); }, 150)) << "never filed:" << missing() << "\nA:\n"
                                                                << a.Runs() << "\nB:\n" << b.Runs();
  // Two more runs take nothing twice.
  ASSERT_TRUE(TwoMoreRunsOfB()) << a.Runs();
  const std::vector<std::string> box = Mailbox(b, "bob", "pw-bob");
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(Count(box, "cut off " + std::to_string(i)), 1) << i << "\n" << b.Runs();
}

// SiteA, the holder, is killed while SiteB's run has an item opened there and not confirmed,
// after SiteA saved its gateway account's profile (a message delivered meanwhile to that
// account's mailbox saves it) with the item marked read. SiteB is frozen (SIGSTOP) right
// after its import ledger's first note of the item, so nothing is confirmed or handed back
// before the kill. After SiteA's restart the item is offered again: every message is filed
// exactly once.
class GatewayHolderKill : public GatewayMail {
 protected:
  void SetUp() override {
    a.terminalPort = FreePort();
    ASSERT_NE(a.terminalPort, 0);
    PrepareSites("");
  }
  // Whether the process is stopped by a signal (its state in /proc).
  static bool Stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && (line[name + 2] == 'T' || line[name + 2] == 't');
  }
};

TEST_F(GatewayHolderKill, TheHolderKilledWithAnItemOpenedLosesAndDuplicatesNothing) {
  constexpr int kMessages = 3;
  HoldMessagesForBob("held ", kMessages);
  if (HasFatalFailure()) return;
  StartBWithShim("/PostOffice/Server/GWImport", 1, true);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return Stopped(b.server->pid()); }, 150)) << "SiteB never took an item in:\n" << b.Runs();
  // The item SiteB opened is read at SiteA: a message delivered to the gateway's mailbox
  // there saves the account's profile, read mark and all.
  ASSERT_EQ(SendMessage(a, "bobson,SiteB", "held " + std::to_string(kMessages), "once only"), 0);
  ASSERT_TRUE(WaitFor([&] { return GatewayMailboxAtA().find("held " + std::to_string(kMessages)) != std::string::npos; }, 60))
      << GatewayMailboxAtA() << "\nA:\n" << a.Runs();
  a.server->Signal(SIGKILL);
  (void)a.server->Wait();
  b.server->Signal(SIGKILL);
  (void)b.server->Wait();
  EXPECT_THAT(a.Log(), Not(HasSubstr("items opened and not confirmed marked unread"))) << "handed back before the kill";

  ASSERT_TRUE(a.Start());
  EXPECT_THAT(a.Log(), HasSubstr("Gateway sessions cut off by a stop: 1 items opened and not confirmed marked unread"));
  struct stat record {};
  ASSERT_EQ(stat((a.data.path() + "/PostOffice/Server/GWOpened").c_str(), &record), 0);
  EXPECT_EQ(record.st_mode & 0777, 0600u) << "readable by its owner only";
  ASSERT_TRUE(b.Start());
  auto missing = [&] { return Missing(b, "bob", "pw-bob", "held ", kMessages + 1); };
  ASSERT_TRUE(WaitFor([&] { return missing().empty(); }, 150)) << "never filed:" << missing() << "\nA:\n"
                                                                << a.Runs() << "\nB:\n" << b.Runs();
  // Two more runs take nothing twice.
  ASSERT_TRUE(TwoMoreRunsOfB()) << a.Runs();
  const std::vector<std::string> box = Mailbox(b, "bob", "pw-bob");
  for (int i = 0; i <= kMessages; ++i) EXPECT_EQ(Count(box, "held " + std::to_string(i)), 1) << i << "\n" << b.Runs();
}

// A forced run at SiteA (control request 10) calls SiteB, which has no schedule of its own:
// SiteB attaches the call to its gateway for SiteA and serves its own run back over the same
// link (TwoWay), taking the message that waits at SiteA for SiteB.
TEST_F(GatewayTwoWay, AForcedRunMakesThePeerRunBackOverTheSameLink) {
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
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

// Every message waiting at SiteA for SiteB travels with one run: the run walks SiteA's
// gateway mailbox to its end, each item confirmed (deleted there) as it is filed at SiteB.
// SiteA's gateway starts on demand once the last of them has reached its mailbox.
class GatewayOneRun : public GatewayMail {
 protected:
  static constexpr int kMessages = 7;
  GatewayOneRun() { bMore = " 1210 7 1"; }
  void SetUp() override { PrepareSites(" 1140 7 " + std::to_string(kMessages)); }
};

TEST_F(GatewayOneRun, OneRunCarriesEveryWaitingMessage) {
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Register(b, "bob");
  // Bodies of 10 KB: each travels in many blocks.
  for (int i = 0; i < kMessages; ++i)
    ASSERT_EQ(SendMessage(a, "bobson,SiteB", "one run", std::string(10 * 1024, static_cast<char>('a' + i))), 0);
  ASSERT_TRUE(WaitFor([&] { return b.Log().find("Gateway SiteA completed.") != std::string::npos; }, 90))
      << "A:\n" << a.Runs() << "\nB:\n" << b.Runs();
  EXPECT_THAT(a.Log(), HasSubstr("Gateway SiteB start (Demand)"));
  EXPECT_EQ(Count(Mailbox(b, "bob", "pw-bob"), "one run"), kMessages) << "A:\n" << a.Runs() << "\nB:\n" << b.Runs();
  const std::string runs = a.Log();
  size_t starts = 0;
  for (size_t at = runs.find("Gateway SiteB start"); at != std::string::npos; at = runs.find("Gateway SiteB start", at + 1)) ++starts;
  EXPECT_EQ(starts, 1u) << runs;
}

// A message with an attachment travels whole: SiteB files it with the attachment, whose name
// and bytes are those sent at SiteA.
TEST_F(GatewayTwoWay, AnAttachmentTravelsWithItsMessage) {
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Register(b, "bob");
  std::string bytes(10 * 1024 + 77, ' ');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  ASSERT_EQ(vell::testing::SendSiteMessage(a, "bobson,SiteB", "with a file", "see the file", vell::testing::kAdmin,
                                           vell::testing::kPassword, {"report.bin", bytes}),
            0);
  ASSERT_TRUE(WaitFor([&] {
    EXPECT_EQ(ForceGateways(a), 0);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    return Count(Mailbox(b, "bob", "pw-bob"), "with a file") > 0;
  }, 30)) << "A:\n" << a.Runs() << "\nB:\n" << b.Runs();
  EXPECT_EQ(vell::testing::FirstAttachment(b, "bob", "pw-bob", "with a file").name, "report.bin") << b.Runs();
  // Its file at SiteB holds the bytes sent: a file of the post office whose data fork, after
  // the 1024-byte header, is exactly them. (bob, a self-registered user, may not download.)
  int found = 0;
  // The server goes on running: a file it renames away meanwhile (a profile's ".new") is passed over.
  std::error_code gone;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(b.data.path() + "/PostOffice", gone)) {
    if (!entry.is_regular_file(gone) || entry.file_size(gone) < 1024 + bytes.size() || gone) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.compare(1024, bytes.size(), bytes) == 0) ++found;
  }
  EXPECT_EQ(found, 1) << "the attachment's file at SiteB";
  EXPECT_EQ(Count(Mailbox(b, "bob", "pw-bob"), "with a file"), 1);
}

// SiteA, the sender, is killed while SiteB's run is taking its items (the first is filed, the
// rest are on their way). After SiteA's restart the next run carries the rest: every message
// is in bob's mailbox exactly once, counted by its own subject.
TEST_F(GatewayTwoWay, TheSenderKilledMidRunLosesAndDuplicatesNothing) {
  constexpr int kMessages = 10;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Register(b, "bob");
  const std::string body(10 * 1024, 'k');
  for (int i = 0; i < kMessages; ++i)
    ASSERT_EQ(vell::testing::SendSiteMessage(a, "bobson,SiteB", "killed " + std::to_string(i), body, vell::testing::kAdmin,
                                             vell::testing::kPassword, {"part.bin", std::string(100 * 1024, 'a' + i)}),
              0);
  auto filed = [&] {
    int n = 0;
    for (const std::string& subject : Mailbox(b, "bob", "pw-bob")) n += subject.rfind("killed ", 0) == 0 ? 1 : 0;
    return n;
  };
  // Killed as soon as the first item is filed, while the others are still on their way. A
  // run forced before delivery has put the messages in the gateway's mailbox finds none, so
  // it is forced again every few seconds until one is filed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto nextForce = std::chrono::steady_clock::now();
  while (filed() == 0 && std::chrono::steady_clock::now() < until) {
    if (std::chrono::steady_clock::now() >= nextForce) {
      ASSERT_EQ(ForceGateways(a), 0);
      nextForce = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  a.server->Signal(SIGKILL);
  (void)a.server->Wait();
  const int atKill = filed();
  ASSERT_GT(atKill, 0) << "A:\n" << a.Runs() << "\nB:\n" << b.Runs();
  RecordProperty("filed_before_the_kill", atKill);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(WaitFor([&] {
    EXPECT_EQ(ForceGateways(a), 0);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    return filed() >= kMessages;
  }, 90)) << "A:\n" << a.Runs() << "\nB:\n" << b.Runs();
  (void)ForceGateways(a);  // one more run: nothing is taken twice
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const std::vector<std::string> box = Mailbox(b, "bob", "pw-bob");
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(Count(box, "killed " + std::to_string(i)), 1) << i << "\n" << b.Runs();
}

// Both sites scan the other's mailbox. A message to a name SiteB does not know is taken by
// SiteB's run, filed nowhere, and its sender hears of it: a notice addressed back through the
// gateway reaches SiteA with the next run, addressed to the sender there. The notice itself
// never asks for a notice, so none goes back and forth.
// SiteB's delivery held (so its queue fills with what its runs import): once more than 50
// items wait there, every run of SiteB's gateway stops after the item it is taking ("Message
// queue low"), often with the next item already opened at SiteA. An item opened counts as
// read there; one the stopped run did not take must be handed back, or SiteA's gateway
// mailbox keeps it for good, read, and no later run ever offers it again.
class GatewayQueueLow : public GatewayMail {
 protected:
  static constexpr int kMessages = 56;
  GatewayQueueLow() { b.debugIni = "MTAPaused=1\r\n"; }
};

TEST_F(GatewayQueueLow, RunsStoppedByAFullQueueLoseNoMessage) {
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Register(b, "bob");
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(SendMessage(a, "bobson,SiteB", "q" + std::to_string(i), "queued"), 0) << i;
  auto stops = [&] {
    const std::string log = b.Log();
    int n = 0;
    for (size_t at = log.find("Message queue low."); at != std::string::npos; at = log.find("Message queue low.", at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return stops() >= 3; }, 150)) << "A:\n" << a.Runs() << "\nB:\n" << b.Runs();
  // SiteB delivers again: the queue drains and the runs take the rest.
  ASSERT_EQ(b.server->Stop(), 0);
  std::string ini = b.data.ReadFile("deskserver.INI");
  const size_t paused = ini.find("MTAPaused=1");
  ASSERT_NE(paused, std::string::npos);
  ini.replace(paused, 11, "MTAPaused=0");
  ASSERT_TRUE(b.data.WriteFile("deskserver.INI", ini));
  ASSERT_TRUE(b.Start());
  auto missing = [&] { return Missing(b, "bob", "pw-bob", "q", kMessages); };
  ASSERT_TRUE(WaitFor([&] { return missing().empty(); }, 150)) << "never filed:" << missing() << "\nB:\n" << b.Runs();
  const std::vector<std::string> box = Mailbox(b, "bob", "pw-bob");
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(Count(box, "q" + std::to_string(i)), 1) << i;
}

class GatewayNotices : public GatewayMail {
 protected:
  GatewayNotices() { bMore = " 1210 7 1"; }
  void SetUp() override { PrepareSites(" 1210 7 1"); }
};

TEST_F(GatewayNotices, AMessageToAnUnknownNameAtThePeerComesBackAsANotice) {
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(SendMessage(a, "nobodyson,SiteB", "lost in transit", "to nobody"), 0);
  // The notice's subject is the message's with the notice prefix; SiteA's run takes it in.
  ASSERT_TRUE(WaitFor([&] {
    EXPECT_EQ(ForceGateways(a), 0);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // Addressed to its sender at SiteA by the user id: the administrator gets it.
    return Count(Mailbox(a, vell::testing::kAdmin, vell::testing::kPassword), "NDN: lost in transit") > 0;
  }, 40)) << "A:\n" << a.Runs() << "\nB:\n" << b.Runs();
  EXPECT_THAT(b.Log(), HasSubstr("Message undeliverable (lost in transit)"));
  // The notice never asks for a notice of its own, so nothing goes back again.
  (void)ForceGateways(a);
  std::this_thread::sleep_for(std::chrono::seconds(6));
  for (const Site* s : {&a, &b}) EXPECT_THAT(s->Log(), Not(HasSubstr("NDN: NDN:")));
  EXPECT_EQ(Count(Mailbox(a, vell::testing::kAdmin, vell::testing::kPassword), "NDN: lost in transit"), 1);
}

}  // namespace
