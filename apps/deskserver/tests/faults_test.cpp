// What deskserver answers when its disk lets it down, started as a process with calls failed by
// testing/killshim (LD_PRELOAD): the answer to a send and what happens to the message after a
// kill -9 and a restart agree; a full disk during delivery holds mail back and delivers it once
// the disk takes it again, with no notice to the sender.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/deskserver/tests/mixed_load.h"
#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_records.h"
#include "protocol/tests/tcp_wait.h"
#include "testing/temp_folder.h"

using namespace vell::testing;

namespace {

constexpr uint16_t kMessageType = 4;
constexpr uint16_t kSentFlag = 0x0020;  // an item's status: the message was sent

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
constexpr char kRecipient[] = "mix1";
constexpr char kOtherRecipient[] = "mix2";  // a second recipient, whose disk never fails

// The INI of the post office: users may register themselves, the log goes to a file, and
// delivery waits when `paused`.
std::string Ini(bool paused) {
  std::string ini = "[ZUDarid]\r\nLOGINDELAY=1\r\nSELFREGISTER=1\r\nDEBUG=1\r\n";
  if (paused) ini += "[Debug]\r\nMTAPaused=1\r\n";
  return ini;
}

// Options of the shim that fail `ops` (commas) at `at` with `error` under the post office, the
// calls counted while the arm file exists; `persist` keeps failing them while it does.
struct Fault {
  std::string ops;
  std::string at;
  std::string error;
  bool persist = false;
  std::string only;  // only paths holding this text count (empty: every path)
};

std::vector<std::string> FaultEnv(const std::string& data, const Fault& f, const std::string& arm,
                                  const std::string& report) {
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + KILLSHIM_PATH,
                                  "VELL_FAULT_UNDER=" + data + "/PostOffice",
                                  "VELL_FAULT_OP=" + f.ops,
                                  "VELL_FAULT_AT=" + f.at,
                                  "VELL_FAULT_ERRNO=" + f.error,
                                  "VELL_FAULT_ARM=" + arm,
                                  "VELL_FAULT_REPORT=" + report,
                                  ShimAsanOptions()};
  if (f.persist) env.push_back("VELL_FAULT_WHILE=" + arm);
  if (!f.only.empty()) env.push_back("VELL_FAULT_ONLY=" + f.only);
  return env;
}

std::vector<std::string> ServerArgs(uint16_t port) {
  return {"--port", std::to_string(port), "--admin-password", kPassword};
}

// The administrator writes a message to `names` (as typed in a name check) with `body` and
// closes it in the mailbox: *box and *index name it there. 0, else -2.
int ComposeTo(Client& c, const std::string& subject, const std::vector<std::string>& names, const std::string& body,
              uint16_t* box, uint16_t* index) {
  if (LogIn(c, kAdmin, kPassword) != 0) return -2;
  uint16_t desk = 0, note = 0;
  std::vector<std::vector<uint8_t>> items;
  if (OpenItem(c, 0, 0, &desk) != 0 || !ListAll(c, desk, &items)) return -2;
  if (OpenItem(c, desk, 0, box) != 0 || !ListAll(c, *box, &items)) return -2;
  if (CreateInMailbox(c, kMessageType, "", index) != 0) return -2;
  if (OpenItem(c, *box, *index, &note) != 0) return -2;
  for (const std::string& to : names)
    if (AddressTo(c, note, to) != 0) return -2;
  if (!WriteMessage(c, note, subject, body)) return -2;
  if (Ask(c, 12, ObjectRecord(note)) != 0) return -2;
  return 0;
}

// The administrator writes a message to `recipients` (user ids) and closes it in the mailbox:
// *box and *index name it there. 0, else the failed step's result.
int Compose(Client& c, const std::string& subject, const std::vector<std::string>& recipients, uint16_t* box,
            uint16_t* index) {
  std::vector<std::string> names;
  for (const std::string& to : recipients) names.push_back(to + "son");
  return ComposeTo(c, subject, names, "Sent as " + subject + ".", box, index);
}

// Request 26 for the item at `index` of `box`: a send, or with `flags` 1 an unsend.
int AskSend(Client& c, uint16_t box, uint16_t index, uint16_t flags = 0) {
  std::vector<uint8_t> send = ObjectRecord(box);
  (void)QVPSet16(send.data(), QVPSendRequest::kIndex, index);
  (void)QVPSet16(send.data(), QVPSendRequest::kFlags, flags);
  return Ask(c, 26, send);
}

// The administrator writes a message to `recipients` (user ids) and sends it; `beforeSend`
// runs just before request 26. The send's result word (-1 when it was not answered, -2 when a
// step before it failed).
int SendMail(uint16_t port, const std::string& subject, const std::function<void()>& beforeSend = {},
             const std::vector<std::string>& recipients = {kRecipient}) {
  Client c(port);
  uint16_t box = 0, index = 0;
  if (!c.ok || Compose(c, subject, recipients, &box, &index) != 0) return -2;
  if (beforeSend) beforeSend();
  return AskSend(c, box, index);
}

// Polls `has` every 200 ms for at most `seconds`.
template <class F>
bool Eventually(F has, int seconds) {
  return Until(
      [&] {
        if (has()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;
      },
      seconds);
}

// How many items of `user`'s mailbox have `subject` (-1 when the mailbox does not list).
int Received(uint16_t port, const std::string& subject, const std::string& user = kRecipient) {
  Client c(port);
  if (!c.ok || LogIn(c, user, "pw-" + user) != 0) return -1;
  uint16_t desk = 0, box = 0;
  std::vector<std::vector<uint8_t>> items;
  if (OpenItem(c, 0, 0, &desk) != 0 || !ListAll(c, desk, &items)) return -1;
  if (OpenItem(c, desk, 0, &box) != 0 || !ListAll(c, box, &items)) return -1;
  int n = 0;
  for (const auto& item : items) n += PStrAt(item, QVPItemData::kSubject) == subject ? 1 : 0;
  (void)c.TrySend(kQVPLogout, {});
  (void)c.Await(kQVPLogout, 5);
  return n;
}

// A post office with its administrator and the recipient, stopped.
void MakeBase(TempDataFolder& base, TempDataFolder& out, bool otherRecipient = false) {
  ASSERT_TRUE(base.WriteFile("deskserver.INI", Ini(false)));
  const uint16_t port = FreePort();
  Server s(base.path(), out.path() + "/base", ServerArgs(port));
  ASSERT_TRUE(s.WaitListening()) << s.Errors();
  ASSERT_EQ(RegisterUser(port, kRecipient), 0);
  if (otherRecipient) {
    ASSERT_EQ(RegisterUser(port, kOtherRecipient), 0);
  }
  ASSERT_EQ(s.Stop(), 0);
}

void CopyFolder(const std::string& from, const std::string& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

namespace {

// How many items of the administrator's (the sender's) mailbox hold `subject` in theirs: the
// sent message and any notice about it (-1 when the mailbox does not list); *sent counts
// those marked sent.
int SenderCopies(uint16_t port, const std::string& subject, int* sent = nullptr) {
  Client c(port);
  if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return -1;
  uint16_t desk = 0, box = 0;
  std::vector<std::vector<uint8_t>> items;
  if (OpenItem(c, 0, 0, &desk) != 0 || !ListAll(c, desk, &items)) return -1;
  if (OpenItem(c, desk, 0, &box) != 0 || !ListAll(c, box, &items)) return -1;
  int n = 0;
  if (sent != nullptr) *sent = 0;
  for (const auto& item : items) {
    if (PStrAt(item, QVPItemData::kSubject).find(subject) == std::string::npos) continue;
    ++n;
    if (sent != nullptr && (QVPRec16(item.data(), QVPItemData::kStatus) & kSentFlag) != 0) ++*sent;
  }
  return n;
}

// After a send answered `answer`, a marker sent behind it is delivered; then the faulted
// message must have come exactly once when the send was answered 0, never when it was
// answered with an error, and then its copy in the sender's mailbox is not marked sent (the
// sender may send it again). `markDue`: the server that answered 0 lived on with the disk
// taking writes again, so the copy is marked sent as well, within the minute (a server killed
// while the disk refused every write cannot have marked it). "" when they agree, else what
// happened.
std::string SendOutcome(uint16_t port, int answer, const std::string& marker, bool markDue) {
  if (const int r = SendMail(port, marker); r != 0) return "the send of " + marker + " answers " + std::to_string(r);
  if (!Eventually([&] { return Received(port, marker) >= 1; }, 60)) return marker + " is not delivered";
  const int got = Received(port, "faulted");
  if (answer == 0 && got != 1) return "answered 0, delivered " + std::to_string(got) + " times";
  if (answer != 0 && got != 0) return "answered " + std::to_string(answer) + ", delivered " + std::to_string(got) + " times";
  int sent = 0;
  if (SenderCopies(port, "faulted", &sent) != 1) return "the sender's mailbox does not hold its message once";
  if (answer != 0 && sent != 0) return "answered " + std::to_string(answer) + ", the sender's copy is marked sent";
  if (answer == 0 && markDue && !Eventually([&] { return SenderCopies(port, "faulted", &sent) == 1 && sent == 1; }, 90))
    return "answered 0, the sender's copy is not marked sent";
  return "";
}

// One row of the send table: a copy of the base post office, the fault armed just before
// request 26. Delivery is paused and the server killed (SIGKILL) as soon as the send is
// answered, or, `live`, delivery runs and the server goes on, the fault lifted, until a
// marker sent behind the message is delivered (then it stops). Started again with delivery
// on, the answer and what came agree (SendOutcome). "" when they agree, else what happened;
// *answer gets the send's result.
std::string SendRow(const std::string& base, const Fault& fault, bool live, int* answer,
                    unsigned long* counted = nullptr) {
  TempDataFolder work, out;
  CopyFolder(base, work.path());
  std::ofstream(work.path() + "/deskserver.INI", std::ios::binary) << Ini(!live);
  const std::string arm = out.path() + "/armed";
  const std::string report = out.path() + "/count";
  *answer = -3;
  std::string problem;
  {
    const uint16_t port = FreePort();
    Server s(work.path(), out.path() + "/faulted", ServerArgs(port), FaultEnv(work.path(), fault, arm, report));
    if (!s.WaitListening()) return "the server does not start: " + s.Errors();
    *answer = SendMail(port, "faulted", [&] { std::ofstream(arm) << "1"; });
    std::filesystem::remove(arm);
    if (live && *answer != -2) {
      problem = SendOutcome(port, *answer, "marker", true);
      if (!problem.empty()) problem = "while the server runs on: " + problem;
    }
    if (counted != nullptr || live) {
      (void)s.Stop();
    } else {
      s.Signal(SIGKILL);
    }
    (void)s.Wait();
  }
  if (counted != nullptr) {
    std::ifstream f(report);
    *counted = 0;
    f >> *counted;
  }
  const std::string faultedLog = ReadText(work.path() + "/deskserver.LOG");
  if (*answer == -2) return "a step before the send failed";
  if (problem.empty()) {
    std::ofstream(work.path() + "/deskserver.INI", std::ios::binary) << Ini(false);
    const uint16_t port = FreePort();
    Server again(work.path(), out.path() + "/again", ServerArgs(port));
    if (!again.WaitListening()) return "the restart fails: " + again.Errors();
    // A mark owed when the server was killed is written after the restart, unless the disk
    // refused every write until the kill (then nothing could keep it).
    problem = SendOutcome(port, *answer, "marker after the restart", live || !fault.persist);
    (void)again.Stop();
  }
  if (!problem.empty()) problem += "\nthe faulted server's log:\n" + faultedLog;
  return problem;
}

struct SendCase {
  const char* ops;  // the kinds failed: the first one at each of its calls in turn, the others at their first
  bool persist;     // every later call of the kinds fails as well
  const char* error;
  const char* what;
  bool live = false;  // the server goes on after the answer, delivering (else it is killed)
};

std::ostream& operator<<(std::ostream& o, const SendCase& c) { return o << c.what << ", " << c.error << (c.live ? ", server running on" : ""); }

class SendTable : public ::testing::TestWithParam<SendCase> {};

// Each call of the kind that the send makes (counted by a run with nothing failed) fails in
// turn; the send's answer and the outcome after a kill -9 and a restart agree every time.
// The whole program's run (VELL_TEST_WHOLE) leaves the cases that wait minutes for the
// server's minute tasks, and the fault tables, to their own runs, to stay within its time:
// each of them runs on its own as well.
bool RunsOnItsOwn() { return std::getenv("VELL_TEST_WHOLE") != nullptr; }
#define VELL_ON_ITS_OWN() \
  if (RunsOnItsOwn()) GTEST_SKIP() << "runs in a process of its own"

TEST_P(SendTable, TheAnswerAndTheOutcomeAfterARestartAgree) {
  VELL_ON_ITS_OWN();
  const SendCase& c = GetParam();
  TempDataFolder base, out;
  MakeBase(base, out);
  const std::string ops = c.ops;
  const size_t comma = ops.find(',');
  unsigned long calls = 0;
  int answer = 0;
  ASSERT_EQ(SendRow(base.path(), Fault{ops.substr(0, comma), "0", c.error, false}, false, &answer, &calls), "");
  ASSERT_EQ(answer, 0);
  ASSERT_GT(calls, 0u);
  for (unsigned long n = 1; n <= calls; ++n) {
    const std::string at = std::to_string(n) + (comma != std::string::npos ? ",1" : "");
    const std::string problem = SendRow(base.path(), Fault{c.ops, at, c.error, c.persist}, c.live, &answer);
    std::printf("send table: %s, %s%s, call %lu of %lu: answered %d, %s\n", c.what, c.error,
                c.live ? ", server running on" : "", n, calls, answer,
                problem.empty() ? (answer == 0 ? "delivered once" : "not delivered") : problem.c_str());
    EXPECT_EQ(problem, "") << "call " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SendTable,
    ::testing::Values(SendCase{"write", false, "ENOSPC", "a write fails"}, SendCase{"write", false, "EIO", "a write fails"},
                      SendCase{"sync", false, "ENOSPC", "a sync fails"}, SendCase{"sync", false, "EIO", "a sync fails"},
                      SendCase{"write", true, "ENOSPC", "writes fail from there on"},
                      SendCase{"write", true, "EIO", "writes fail from there on"},
                      SendCase{"sync", true, "ENOSPC", "syncs fail from there on"},
                      SendCase{"sync", true, "EIO", "syncs fail from there on"},
                      SendCase{"sync,rename", false, "ENOSPC", "a sync fails and the journal's rename"},
                      SendCase{"sync,rename", false, "EIO", "a sync fails and the journal's rename"},
                      SendCase{"write", false, "ENOSPC", "a write fails", true},
                      SendCase{"sync", false, "EIO", "a sync fails", true},
                      SendCase{"write", true, "ENOSPC", "writes fail from there on", true},
                      SendCase{"sync,rename", false, "ENOSPC", "a sync fails and the journal's rename", true}));

// The queue journal's disk fills up just after the send's record went in: its sync, the
// journal's rewrite and the withdrawal appended to it all fail, and the server is killed with
// the record in the page cache. The send is answered with an error, so it must not come back.
TEST(Faults, ASendTheJournalCannotTakeBackIsNotAnsweredAsFailedAndDelivered) {
  TempDataFolder base, out;
  MakeBase(base, out);
  int answer = 0;
  const std::string problem =
      SendRow(base.path(), Fault{"sync,grow,create,rename", "1,2,1,1", "ENOSPC", true, "MTAJrnl"}, false, &answer);
  EXPECT_EQ(problem, "");
  EXPECT_NE(answer, 0);
}

// After an unsend of the queued message "faulted" answered `answer`, a marker sent behind it
// is delivered: the message came once when the unsend failed (it stayed queued), never when
// it was answered 0; the sender's copy is marked sent while the message is out, and its mark
// is cleared within the minute and a half when the unsend was answered 0 on a server that
// lived on (`markDue`). "" when they agree, else what happened.
std::string UnsendOutcome(uint16_t port, int answer, const std::string& marker, bool markDue) {
  if (const int r = SendMail(port, marker); r != 0) return "the send of " + marker + " answers " + std::to_string(r);
  if (!Eventually([&] { return Received(port, marker) >= 1; }, 60)) return marker + " is not delivered";
  const int got = Received(port, "faulted");
  if (answer == 0 && got != 0) return "unsend answered 0, delivered " + std::to_string(got) + " times";
  if (answer != 0 && got != 1) return "unsend answered " + std::to_string(answer) + ", delivered " + std::to_string(got) + " times";
  int sent = 0;
  if (SenderCopies(port, "faulted", &sent) != 1) return "the sender's mailbox does not hold its message once";
  if (answer != 0 && sent != 1) return "unsend answered " + std::to_string(answer) + ", the sender's copy is not marked sent";
  if (answer == 0 && markDue && !Eventually([&] { return SenderCopies(port, "faulted", &sent) == 1 && sent == 0; }, 90))
    return "unsend answered 0, the sender's copy is still marked sent";
  return "";
}

// One row of the unsend table: a copy of the base post office with delivery paused, a message
// sent (so it waits in the queue), the fault armed and the message unsent. The server is
// killed (SIGKILL) as soon as the unsend is answered or, `live`, goes on with the fault lifted
// until the sender's copy shows the answer, and then stops. Started again with delivery on,
// the answer and what came agree (UnsendOutcome). *answer gets the unsend's result; *counted
// (when given) the calls the shim counted.
std::string UnsendRow(const std::string& base, const Fault& fault, bool live, int* answer,
                      unsigned long* counted = nullptr) {
  TempDataFolder work, out;
  CopyFolder(base, work.path());
  std::ofstream(work.path() + "/deskserver.INI", std::ios::binary) << Ini(true);
  const std::string arm = out.path() + "/armed";
  const std::string report = out.path() + "/count";
  *answer = -3;
  std::string problem;
  {
    const uint16_t port = FreePort();
    Server s(work.path(), out.path() + "/faulted", ServerArgs(port), FaultEnv(work.path(), fault, arm, report));
    if (!s.WaitListening()) return "the server does not start: " + s.Errors();
    Client c(port);
    uint16_t box = 0, index = 0;
    if (!c.ok || Compose(c, "faulted", {kRecipient}, &box, &index) != 0 || AskSend(c, box, index) != 0)
      return "the message is not sent";
    std::ofstream(arm) << "1";
    *answer = AskSend(c, box, index, 1);
    std::filesystem::remove(arm);
    int sent = 0;
    if (live && *answer == 0 && !Eventually([&] { return SenderCopies(port, "faulted", &sent) == 1 && sent == 0; }, 90))
      problem = "while the server runs on: unsend answered 0, the sender's copy is still marked sent";
    if (counted != nullptr || live) {
      (void)s.Stop();
    } else {
      s.Signal(SIGKILL);
    }
    (void)s.Wait();
  }
  if (counted != nullptr) {
    std::ifstream f(report);
    *counted = 0;
    f >> *counted;
  }
  const std::string faultedLog = ReadText(work.path() + "/deskserver.LOG");
  if (problem.empty()) {
    std::ofstream(work.path() + "/deskserver.INI", std::ios::binary) << Ini(false);
    const uint16_t port = FreePort();
    Server again(work.path(), out.path() + "/again", ServerArgs(port));
    if (!again.WaitListening()) return "the restart fails: " + again.Errors();
    problem = UnsendOutcome(port, *answer, "marker after the restart", live || !fault.persist);
    (void)again.Stop();
  }
  if (!problem.empty()) problem += "\nthe faulted server's log:\n" + faultedLog;
  return problem;
}

// The queue journal takes the unsend's record but no sync from there on: the withdrawal is
// not on the disk, so the unsend is not answered as done (a crash would bring the message
// back); the record written is taken off the file again, and after a kill the message goes
// out once, as the error says.
TEST(Faults, AnUnsendTheJournalCannotSyncIsNotAnsweredAsDone) {
  TempDataFolder base, out;
  MakeBase(base, out);
  int answer = 0;
  EXPECT_EQ(UnsendRow(base.path(), Fault{"sync", "1", "EIO", true, "MTAJrnl"}, false, &answer), "");
  EXPECT_NE(answer, 0);
}

class UnsendTable : public ::testing::TestWithParam<SendCase> {};

// Each call of the kind that the unsend makes fails in turn: an unsend answered 0 has taken
// the message back for good (its mark cleared once the disk takes it), one answered with an
// error has not.
TEST_P(UnsendTable, TheAnswerAndTheOutcomeAfterARestartAgree) {
  VELL_ON_ITS_OWN();
  const SendCase& c = GetParam();
  TempDataFolder base, out;
  MakeBase(base, out);
  const std::string ops = c.ops;
  const size_t comma = ops.find(',');
  unsigned long calls = 0;
  int answer = 0;
  ASSERT_EQ(UnsendRow(base.path(), Fault{ops.substr(0, comma), "0", c.error, false}, false, &answer, &calls), "");
  ASSERT_EQ(answer, 0);
  ASSERT_GT(calls, 0u);
  for (unsigned long n = 1; n <= calls; ++n) {
    const std::string at = std::to_string(n) + (comma != std::string::npos ? ",1" : "");
    const std::string problem = UnsendRow(base.path(), Fault{c.ops, at, c.error, c.persist}, c.live, &answer);
    std::printf("unsend table: %s, %s%s, call %lu of %lu: answered %d, %s\n", c.what, c.error,
                c.live ? ", server running on" : "", n, calls, answer,
                problem.empty() ? (answer == 0 ? "taken back" : "delivered once") : problem.c_str());
    EXPECT_EQ(problem, "") << "call " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnsendTable,
    ::testing::Values(SendCase{"write", false, "ENOSPC", "a write fails"}, SendCase{"write", false, "EIO", "a write fails"},
                      SendCase{"sync", false, "EIO", "a sync fails"},
                      SendCase{"write", true, "ENOSPC", "writes fail from there on"},
                      SendCase{"sync", true, "EIO", "syncs fail from there on"},
                      SendCase{"sync,grow", true, "ENOSPC", "syncs fail and the disk is full from there on"},
                      SendCase{"write", false, "ENOSPC", "a write fails", true},
                      SendCase{"write", true, "ENOSPC", "writes fail from there on", true}));

}  // namespace

namespace {

// How many lines of `text` hold `part`.
size_t Lines(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A message to two recipients, the second one's disk failing one call of the delivery (under
// its home only; the calls counted by a run with nothing failed, each failed in turn): the
// server is killed once the message is delivered or held back, and started again. Each
// recipient has the message exactly once (the first is not given it again when the held
// message goes out), the sender gets no notice, and the trash collection's audit finds
// nothing to repair (no link counted twice or lost). "" when so, else what happened;
// *outcome: "delivered" or "held back".
std::string DeliveryRow(const std::string& base, const Fault& fault, std::string* outcome,
                        unsigned long* counted = nullptr) {
  TempDataFolder work, out;
  CopyFolder(base, work.path());
  std::ofstream(work.path() + "/deskserver.INI", std::ios::binary) << Ini(false) << "[Debug]\r\nMTATrace=1\r\n";
  const std::string arm = out.path() + "/armed";
  const std::string report = out.path() + "/count";
  const std::string log = work.path() + "/deskserver.LOG";
  std::vector<std::string> env = FaultEnv(work.path(), fault, arm, report);
  env.push_back(std::string("VELL_FAULT_ONLY=/") + kRecipient + "/");
  *outcome = "";
  {
    const uint16_t port = FreePort();
    Server s(work.path(), out.path() + "/faulted", ServerArgs(port), env);
    if (!s.WaitListening()) return "the server does not start: " + s.Errors();
    if (const int r = SendMail(port, "faulted", [&] { std::ofstream(arm) << "1"; }, {kOtherRecipient, kRecipient});
        r != 0)
      return "the send answers " + std::to_string(r);
    if (!Eventually(
            [&] {
              const std::string text = ReadText(log);
              if (text.find("MTA: Mail held back by a disk error") != std::string::npos) *outcome = "held back";
              else if (text.find("MTA: Message delivered") != std::string::npos) *outcome = "delivered";
              return !outcome->empty();
            },
            30))
      return "the delivery neither ends nor is held back: " + ReadText(log);
    std::filesystem::remove(arm);
    if (counted != nullptr) {
      (void)s.Stop();
    } else {
      s.Signal(SIGKILL);
    }
    (void)s.Wait();
  }
  if (counted != nullptr) {
    std::ifstream f(report);
    *counted = 0;
    f >> *counted;
  }
  const std::string faultedLog = ReadText(log);
  std::ofstream(work.path() + "/deskserver.INI", std::ios::binary) << Ini(false);
  const uint16_t port = FreePort();
  Server again(work.path(), out.path() + "/again", ServerArgs(port));
  if (!again.WaitListening()) return "the restart fails: " + again.Errors();
  std::string problem;
  int got = 0;
  // Mail held back before the kill is still held after it: it keeps its wait.
  if (*outcome == "held back" &&
      !Eventually([&] { return ReadText(log).find("MTA: 1 queued items recovered (1 held back by a disk error)") != std::string::npos; }, 10))
    problem = "the held message does not come back held: " + ReadText(log);
  else if (!Eventually([&] { return (got = Received(port, "faulted")) >= 1; }, 150))
    problem = "not delivered after the restart";
  else if (got != 1 || (got = Received(port, "faulted")) != 1)
    problem = "delivered " + std::to_string(got) + " times";
  else if ((got = Received(port, "faulted", kOtherRecipient)) != 1)
    problem = "the other recipient has it " + std::to_string(got) + " times";
  else if (const int copies = SenderCopies(port, "faulted"); copies != 1)
    problem = "the sender's mailbox holds " + std::to_string(copies) + " items of it: a notice came";
  else
    problem = AuditFindsNothing(port, work.path());
  (void)again.Stop();
  if (!problem.empty()) problem += "\nthe faulted server's log:\n" + faultedLog;
  return problem;
}

struct DeliveryCase {
  const char* op;
  const char* error;
};

std::ostream& operator<<(std::ostream& o, const DeliveryCase& c) { return o << c.op << ", " << c.error; }

class DeliveryTable : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(DeliveryTable, AMessageTheRecipientsDiskFailsComesOnceWithoutANotice) {
  VELL_ON_ITS_OWN();
  const DeliveryCase& c = GetParam();
  TempDataFolder base, out;
  MakeBase(base, out, true);
  unsigned long calls = 0;
  std::string outcome;
  ASSERT_EQ(DeliveryRow(base.path(), Fault{c.op, "0", c.error, false}, &outcome, &calls), "");
  ASSERT_EQ(outcome, "delivered");
  ASSERT_GT(calls, 0u);
  for (unsigned long n = 1; n <= calls; ++n) {
    const std::string problem = DeliveryRow(base.path(), Fault{c.op, std::to_string(n), c.error, false}, &outcome);
    std::printf("delivery table: %s %s, call %lu of %lu: %s, %s\n", c.op, c.error, n, calls, outcome.c_str(),
                problem.empty() ? "delivered once after the restart, no notice" : problem.c_str());
    EXPECT_EQ(problem, "") << "call " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, DeliveryTable,
                         ::testing::Values(DeliveryCase{"write", "ENOSPC"}, DeliveryCase{"grow", "ENOSPC"},
                                           DeliveryCase{"write", "EIO"}, DeliveryCase{"sync", "EIO"},
                                           DeliveryCase{"create", "ENOSPC"}));

// The recipient's disk is full (every write under its home fails with ENOSPC) when a sent
// message is delivered: the message is held back, the error logged once, and when the disk
// takes writes again the message is delivered once and the sender gets no notice.
TEST(Faults, MailMeetingAFullDiskIsDeliveredOnceTheDiskTakesItAgain) {
  VELL_ON_ITS_OWN();
  TempDataFolder base, out;
  MakeBase(base, out);
  const std::string full = out.path() + "/disk-full";
  const uint16_t port = FreePort();
  std::vector<std::string> env = FaultEnv(base.path(), Fault{"write", "1", "ENOSPC", true}, full, out.path() + "/count");
  env.push_back(std::string("VELL_FAULT_ONLY=/") + kRecipient + "/");
  Server s(base.path(), out.path() + "/server", ServerArgs(port), env);
  ASSERT_TRUE(s.WaitListening()) << s.Errors();
  std::ofstream(full) << "1";
  ASSERT_EQ(SendMail(port, "faulted"), 0);
  const std::string log = base.path() + "/deskserver.LOG";
  ASSERT_TRUE(Eventually([&] { return ReadText(log).find("MTA: Mail held back by a disk error") != std::string::npos; }, 30))
      << ReadText(log);
  std::filesystem::remove(full);
  // The minute's release hands it to delivery again.
  ASSERT_TRUE(Eventually([&] { return Received(port, "faulted") == 1; }, 180)) << ReadText(log);
  EXPECT_EQ(SenderCopies(port, "faulted"), 1) << "the sender's own message alone: no notice";
  EXPECT_EQ(Received(port, "faulted"), 1);
  const std::string text = ReadText(log);
  EXPECT_EQ(Lines(text, "MTA: Mail held back by a disk error ("), 1u) << text;
  EXPECT_EQ(Lines(text, "MTA: Mail held back by a disk error goes out again"), 1u) << text;
  EXPECT_EQ(s.Stop(), 0);
}


// The recipient's profile cannot be written anew (the disk takes no new file) when a message
// is delivered: the message is delivered all the same, the profile's change is kept in memory
// (said once, no "Update Profile" error for a send that went through), and once the disk
// takes files again the minute's write saves it.
TEST(Faults, AProfileTheDiskRefusesAtDeliveryIsKeptAndSavedLater) {
  VELL_ON_ITS_OWN();
  TempDataFolder base, out;
  MakeBase(base, out);
  const std::string full = out.path() + "/disk-full";
  const uint16_t port = FreePort();
  std::vector<std::string> env = FaultEnv(base.path(), Fault{"create", "1", "ENOSPC", true}, full, out.path() + "/count");
  env.push_back("VELL_FAULT_ONLY=ENProf.new");
  Server s(base.path(), out.path() + "/server", ServerArgs(port), env);
  ASSERT_TRUE(s.WaitListening()) << s.Errors();
  std::ofstream(full) << "1";
  ASSERT_EQ(SendMail(port, "first"), 0);
  ASSERT_EQ(SendMail(port, "second"), 0);
  const std::string log = base.path() + "/deskserver.LOG";
  ASSERT_TRUE(Eventually([&] { return Received(port, "second") == 1; }, 60)) << ReadText(log);
  EXPECT_EQ(Received(port, "first"), 1);
  std::string text = ReadText(log);
  EXPECT_EQ(Lines(text, "Update Profile"), 0u) << text;
  EXPECT_EQ(Lines(text, "Unable to save user profile"), 0u) << text;
  EXPECT_GE(Lines(text, "User profile kept in memory until the disk takes it"), 1u) << text;
  std::filesystem::remove(full);
  EXPECT_TRUE(Eventually([&] { return ReadText(log).find("kept in memory for a full disk are saved") != std::string::npos; }, 90))
      << ReadText(log);
  EXPECT_EQ(s.Stop(), 0);
  text = ReadText(log);
  EXPECT_EQ(Lines(text, "Unable to save user profile"), 0u) << text;
}

// The disk still refuses the recipient's profile when the server stops: its change is lost
// for good, and the one line that says so names the user's folder and reaches the console as
// well as the log.
TEST(Faults, AProfileTheDiskRefusesUntilTheStopIsReportedLost) {
  TempDataFolder base, out;
  MakeBase(base, out);
  const std::string full = out.path() + "/disk-full";
  const uint16_t port = FreePort();
  std::vector<std::string> env = FaultEnv(base.path(), Fault{"create", "1", "ENOSPC", true}, full, out.path() + "/count");
  env.push_back("VELL_FAULT_ONLY=ENProf.new");
  Server s(base.path(), out.path() + "/server", ServerArgs(port), env);
  ASSERT_TRUE(s.WaitListening()) << s.Errors();
  std::ofstream(full) << "1";
  ASSERT_EQ(SendMail(port, "first"), 0);
  const std::string log = base.path() + "/deskserver.LOG";
  ASSERT_TRUE(Eventually([&] { return Received(port, "first") == 1; }, 60)) << ReadText(log);
  ASSERT_GE(Lines(ReadText(log), "User profile kept in memory until the disk takes it"), 1u) << ReadText(log);
  EXPECT_EQ(s.Stop(), 0);
  const std::string text = ReadText(log);
  // The recipient's, and the sender's (the disk takes no profile at all).
  bool named = false;
  for (size_t at = text.find("Unable to save user profile of "); at != std::string::npos;
       at = text.find("Unable to save user profile of ", at + 1)) {
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find("its changes are lost Error 4130"), std::string::npos) << line;
    named = named || line.find(std::string("\\") + kRecipient + ":") != std::string::npos;
  }
  EXPECT_TRUE(named) << text;
  EXPECT_NE((s.Output() + s.Errors()).find("its changes are lost"), std::string::npos) << "the console hears it too";
}

// The body of the first item of the administrator's mailbox whose subject is `subject` ("" when
// there is none or it does not open).
std::string MailboxBody(uint16_t port, const std::string& subject) {
  Client c(port);
  if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return "";
  uint16_t desk = 0, box = 0, item = 0;
  std::vector<std::vector<uint8_t>> items;
  if (OpenItem(c, 0, 0, &desk) != 0 || !ListAll(c, desk, &items)) return "";
  if (OpenItem(c, desk, 0, &box) != 0 || !ListAll(c, box, &items)) return "";
  for (const auto& listed : items) {
    if (PStrAt(listed, QVPItemData::kSubject) != subject) continue;
    if (OpenItem(c, box, QVPRec16(listed.data(), QVPObjectData::kIndex), &item) != 0) return "";
    std::string body;
    for (const auto& m : StreamOf(c, item))
      if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataBody)
        body.append(reinterpret_cast<const char*>(&m[QVPObjectData::kBytes]),
                    QVPRec16(m.data(), QVPObjectData::kLength) & QVPObjectData::kLengthMask);
    return body;
  }
  return "";
}

// Edge cases of delivery, each row on a post office of its own (the administrator, two users,
// and what the row's batch script makes at the start), driven through the running server:
// the row's drive answers "" when the server did what delivery must, else what it did.
struct DeliveryEdge {
  const char* name;
  std::string script;  // a batch script the start runs ("" none)
  std::function<std::string(uint16_t port, const std::string& log)> drive;
};

std::string CrowdScript() {
  std::string script;
  char line[64];
  for (int i = 1; i <= 2001; ++i) {
    std::snprintf(line, sizeof line, "NEW \"\" K%04d \"\" Conference 0 0 0\r\n", i);
    script += line;
  }
  return script;
}

TEST(Faults, DeliveryEdgeCasesHoldAgainstTheRunningServer) {
  const DeliveryEdge rows[] = {
      // 2,001 distinct recipients (conferences): the 2,001st alone earns a notice line.
      {"2,001 distinct recipients", CrowdScript(),
       [](uint16_t port, const std::string& log) -> std::string {
         std::vector<std::string> names;
         char name[16];
         for (int i = 1; i <= 2001; ++i) {
           std::snprintf(name, sizeof name, "K%04d", i);
           names.push_back(name);
         }
         Client c(port);
         uint16_t box = 0, index = 0;
         if (!c.ok || ComposeTo(c, "crowd", names, "Everyone.", &box, &index) != 0) {
           const std::string text = ReadText(log);
           return "not composed: " + text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
         }
         if (AskSend(c, box, index) != 0) return "the send is refused";
         std::string notice;
         if (!Eventually([&] { return !(notice = MailboxBody(port, "NDN: crowd")).empty(); }, 300))
           return "no notice: " + ReadText(log);
         // One line, for the last name only.
         const size_t at = notice.find("Too many recipients");
         if (Lines(notice, "Too many recipients") != 1 || notice.rfind("K2001", at) == std::string::npos ||
             notice.find("K2000") != std::string::npos)
           return "the notice says: " + notice;
         return "";
       }},
      // A message to Batch Admin runs its script once; its unsend is delivered as any unsend
      // (Batch Admin holds no copy) and does not run the script again.
      {"Batch Admin under an unsend", "",
       [](uint16_t port, const std::string& log) -> std::string {
         Client c(port);
         uint16_t box = 0, index = 0;
         if (!c.ok || ComposeTo(c, "script", {"Batch Admin"}, "REPLY\rWRITE ran\r", &box, &index) != 0)
           return "not composed";
         if (AskSend(c, box, index) != 0) return "the send is refused";
         if (!Eventually([&] { return SenderCopies(port, "Re: script") == 1; }, 60)) return "no answer: " + ReadText(log);
         if (const int r = AskSend(c, box, index, 1); r != 0) return "the unsend answers " + std::to_string(r);
         if (SendMail(port, "behind") != 0) return "the marker is refused";
         if (!Eventually([&] { return Received(port, "behind") == 1; }, 60)) return "the marker is not delivered";
         if (const int n = SenderCopies(port, "Re: script"); n != 1) return "the script ran " + std::to_string(n) + " times";
         return "";
       }},
  };
  for (const DeliveryEdge& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataFolder base, out;
    ASSERT_NO_FATAL_FAILURE(MakeBase(base, out));
    if (!row.script.empty()) {
      ASSERT_TRUE(base.WriteFile("PostOffice/Server/Batch/edge.BA", row.script));
    }
    const uint16_t port = FreePort();
    Server s(base.path(), out.path() + "/server", ServerArgs(port));
    ASSERT_TRUE(s.WaitListening()) << s.Errors();
    const std::string log = base.path() + "/deskserver.LOG";
    if (!row.script.empty()) {
      ASSERT_TRUE(Eventually([&] { return ReadText(log).find("End Batch folder processing.") != std::string::npos; }, 300))
          << ReadText(log);
    }
    EXPECT_EQ(row.drive(port, log), "");
    EXPECT_EQ(s.Stop(), 0);
  }
}

// The recipient's disk stays full longer than mail may be held ([ZUDarid] MTADiskHoldMinutes,
// here a minute): the held message is returned to its sender with a notice, the log says so,
// and it leaves the queue (it does not count against the queue's capacity for ever).
TEST(Faults, MailHeldBackLongerThanTheSettingAllowsIsReturnedToItsSender) {
  VELL_ON_ITS_OWN();
  TempDataFolder base, out;
  MakeBase(base, out);
  ASSERT_TRUE(base.WriteFile("deskserver.INI", Ini(false) + "MTADiskHoldMinutes=1\r\n"));
  const std::string full = out.path() + "/disk-full";
  const uint16_t port = FreePort();
  std::vector<std::string> env = FaultEnv(base.path(), Fault{"write", "1", "ENOSPC", true}, full, out.path() + "/count");
  env.push_back(std::string("VELL_FAULT_ONLY=/") + kRecipient + "/");
  Server s(base.path(), out.path() + "/server", ServerArgs(port), env);
  ASSERT_TRUE(s.WaitListening()) << s.Errors();
  std::ofstream(full) << "1";
  ASSERT_EQ(SendMail(port, "faulted"), 0);
  const std::string log = base.path() + "/deskserver.LOG";
  ASSERT_TRUE(Eventually([&] { return ReadText(log).find("MTA: Mail held back by a disk error (") != std::string::npos; }, 30))
      << ReadText(log);
  ASSERT_TRUE(Eventually([&] { return ReadText(log).find("is returned to its sender") != std::string::npos; }, 240))
      << ReadText(log);
  std::filesystem::remove(full);
  EXPECT_TRUE(Eventually([&] { return SenderCopies(port, "faulted") == 2; }, 30)) << "the sent message and its notice";
  EXPECT_EQ(Received(port, "faulted"), 0);
  EXPECT_EQ(Lines(ReadText(log), "goes out again"), 0u) << ReadText(log);
  EXPECT_EQ(s.Stop(), 0);
}
}  // namespace

namespace {

// The disk fills up while mail waits for the recipient: the minute's volume check finds no
// space and write-protects the volume, so the held messages cannot go out for minutes. The
// log says once that the volume is write-protected and what waits, and once that it is
// writeable again, however many messages wait and however many minutes pass; then the mail
// goes out, each message once.
TEST(Faults, AWriteProtectedVolumeIsLoggedOnceEachWayNotForEveryHeldMessage) {
  VELL_ON_ITS_OWN();
  TempDataFolder base, out;
  MakeBase(base, out);
  // The recipient's writes fail first (the mail is held back), then the volume check finds
  // the disk without space; both end together, when the test frees the disk.
  const std::string full = out.path() + "/disk-full", noSpace = out.path() + "/no-space";
  const uint16_t port = FreePort();
  std::vector<std::string> env = FaultEnv(base.path(), Fault{"write", "1", "ENOSPC", true}, full, out.path() + "/count");
  env.push_back(std::string("VELL_FAULT_ONLY=/") + kRecipient + "/");
  env.push_back("VELL_FAULT_NOSPACE=" + noSpace);
  Server s(base.path(), out.path() + "/server", ServerArgs(port), env);
  ASSERT_TRUE(s.WaitListening()) << s.Errors();
  std::ofstream(full) << "1";
  const std::string log = base.path() + "/deskserver.LOG";
  ASSERT_EQ(SendMail(port, "first held"), 0) << ReadText(log);
  ASSERT_EQ(SendMail(port, "second held"), 0) << ReadText(log);
  ASSERT_TRUE(Eventually([&] { return ReadText(log).find("MTA: Mail held back by a disk error") != std::string::npos; }, 30))
      << ReadText(log);
  std::ofstream(noSpace) << "1";
  ASSERT_TRUE(Eventually([&] { return ReadText(log).find("Volume write-protected") != std::string::npos; }, 90))
      << ReadText(log);
  // Two more minutes of retries while the disk stays full.
  std::this_thread::sleep_for(std::chrono::seconds(130));
  std::filesystem::remove(noSpace);
  std::filesystem::remove(full);
  ASSERT_TRUE(Eventually([&] { return Received(port, "first held") == 1 && Received(port, "second held") == 1; }, 150))
      << ReadText(log);
  const std::string text = ReadText(log);
  // The volume by its drive and label (the drive has none).
  EXPECT_EQ(Lines(text, "Disk space low on 'C: -C-'. Volume write-protected."), 1u) << text;
  EXPECT_EQ(Lines(text, "MTA: Volume 'C: -C-' is write-protected: delivery waits until it is writeable (2 items queued)"), 1u)
      << text;
  EXPECT_EQ(Lines(text, "Volume 'C: -C-' writeable."), 1u) << text;
  EXPECT_EQ(Lines(text, "MTA: Volume 'C: -C-' is writeable again: 2 held messages go out"), 1u) << text;
  EXPECT_EQ(Lines(text, "Access denied"), 0u) << text;
  EXPECT_EQ(Lines(text, "not delivered"), 0u) << text;
  EXPECT_EQ(SenderCopies(port, "held"), 2) << "the sender's own messages alone: no notice";
  EXPECT_EQ(s.Stop(), 0);
}

// The disk is full (nothing may grow, no file or folder be made: ENOSPC): the administrator
// still logs in, lists the mailbox, reads a message and deletes it.
TEST(Faults, OnAFullDiskTheAdministratorLogsInReadsAndDeletes) {
  TempDataFolder base, out;
  MakeBase(base, out);
  const std::string full = out.path() + "/disk-full";
  const uint16_t port = FreePort();
  Server s(base.path(), out.path() + "/server", ServerArgs(port),
           FaultEnv(base.path(), Fault{"grow,create,mkdir", "1,1,1", "ENOSPC", true}, full, out.path() + "/count"));
  ASSERT_TRUE(s.WaitListening()) << s.Errors();
  ASSERT_EQ(SendMail(port, "kept"), 0);  // the administrator's mailbox holds the sent message
  std::ofstream(full) << "1";
  Client c(port);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(LogIn(c, kAdmin, kPassword), 0);
  uint16_t desk = 0, box = 0, item = 0;
  std::vector<std::vector<uint8_t>> items;
  ASSERT_EQ(OpenItem(c, 0, 0, &desk), 0);
  ASSERT_TRUE(ListAll(c, desk, &items));
  ASSERT_EQ(OpenItem(c, desk, 0, &box), 0);
  ASSERT_TRUE(ListAll(c, box, &items));
  ASSERT_EQ(items.size(), 1u);
  const uint16_t index = QVPRec16(items[0].data(), QVPObjectData::kIndex);
  ASSERT_EQ(OpenItem(c, box, index, &item), 0);
  std::vector<std::vector<uint8_t>> parts;
  EXPECT_TRUE(ListAll(c, item, &parts));
  EXPECT_EQ(Ask(c, 12, ObjectRecord(item)), 0);
  std::vector<uint8_t> remove = ObjectRecord(box);
  (void)QVPSet16(remove.data(), 2, 1);  // data type 1: the item itself
  (void)QVPSet16(remove.data(), 4, index);
  EXPECT_EQ(Ask(c, 11, remove), 0);
  // What cannot be written is answered as the disk running out of space, and logged so.
  uint16_t made = 0;
  EXPECT_EQ(CreateInMailbox(c, kMessageType, "", &made), 1042);
  std::string log;
  EXPECT_TRUE(Eventually(
      [&] { return (log = ReadText(base.path() + "/deskserver.LOG")).find("File Error on Reply 13 Error 4130 - Disk full") != std::string::npos; },
      20))
      << log;
  EXPECT_TRUE(std::filesystem::exists(full)) << "the disk was full all along";
  std::filesystem::remove(full);
  EXPECT_EQ(s.Stop(), 0);
}

// The server is started on a full disk: the queue journal cannot be written anew, so it is
// kept as it stands; the administrator logs in and lists the mailbox, and once the disk is
// freed mail goes out through the same journal, and the session that logged in while the
// disk was full makes new items again (its rights follow the disk, not the login).
TEST(Faults, AServerStartedOnAFullDiskLetsTheAdministratorIn) {
  VELL_ON_ITS_OWN();
  TempDataFolder base, out;
  MakeBase(base, out);
  const std::string full = out.path() + "/disk-full";
  std::ofstream(full) << "1";
  const uint16_t port = FreePort();
  Server s(base.path(), out.path() + "/server", ServerArgs(port),
           FaultEnv(base.path(), Fault{"grow,create,mkdir", "1,1,1", "ENOSPC", true}, full, out.path() + "/count"));
  ASSERT_TRUE(s.WaitListening()) << s.Errors() << ReadText(base.path() + "/deskserver.LOG");
  // The port listens a moment before the start's last lines are written.
  std::string log;
  EXPECT_TRUE(Eventually(
      [&] { return (log = ReadText(base.path() + "/deskserver.LOG")).find("users can log in, read and delete") != std::string::npos; },
      20))
      << log;
  EXPECT_NE(log.find("MTA: The queue journal is kept as it stands; it is written anew at the next start Error 4130"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Volume write-protected."), std::string::npos) << log;
  // The start says what happened in an operator's words: one line for the journal, nothing
  // that reads as a damaged profile, and what users can do until space is freed.
  EXPECT_EQ(Lines(log, "MTA: Writing the queue journal"), 0u) << log;
  EXPECT_EQ(Lines(log, "Bad system profile"), 0u) << log;
  EXPECT_EQ(Lines(log, "Started with volume 'C: -C-' low on disk space: users can log in, read and delete"), 1u) << log;
  Client c(port);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(LogIn(c, kAdmin, kPassword), 0);
  uint16_t desk = 0, box = 0;
  std::vector<std::vector<uint8_t>> items;
  ASSERT_EQ(OpenItem(c, 0, 0, &desk), 0);
  ASSERT_TRUE(ListAll(c, desk, &items));
  ASSERT_EQ(OpenItem(c, desk, 0, &box), 0);
  EXPECT_TRUE(ListAll(c, box, &items));
  std::filesystem::remove(full);
  // The minute's look at the volumes finds the space again.
  ASSERT_TRUE(Eventually([&] { return ReadText(base.path() + "/deskserver.LOG").find("writeable.") != std::string::npos; }, 90))
      << ReadText(base.path() + "/deskserver.LOG");
  ASSERT_EQ(SendMail(port, "after the disk was freed"), 0);
  EXPECT_TRUE(Eventually([&] { return Received(port, "after the disk was freed") == 1; }, 60));
  uint16_t made = 0;
  EXPECT_EQ(CreateInMailbox(c, kMessageType, "", &made), 0) << "the session that logged in on the full disk";
  EXPECT_EQ(s.Stop(), 0);
}

// The server is started on a full disk, so the volume is write-protected: the administrator
// still deletes a message (a delete frees space), and it stays deleted after a restart.
TEST(Faults, OnAWriteProtectedVolumeTheAdministratorDeletes) {
  TempDataFolder base, out;
  MakeBase(base, out);
  {
    const uint16_t port = FreePort();
    Server s(base.path(), out.path() + "/first", ServerArgs(port));
    ASSERT_TRUE(s.WaitListening()) << s.Errors();
    ASSERT_EQ(SendMail(port, "to delete"), 0);  // the administrator's mailbox holds the sent message
    ASSERT_TRUE(Eventually([&] { return Received(port, "to delete") == 1; }, 60));
    ASSERT_EQ(s.Stop(), 0);
  }
  const std::string full = out.path() + "/disk-full";
  std::ofstream(full) << "1";
  const uint16_t port = FreePort();
  Server s(base.path(), out.path() + "/server", ServerArgs(port),
           FaultEnv(base.path(), Fault{"grow,create,mkdir", "1,1,1", "ENOSPC", true}, full, out.path() + "/count"));
  ASSERT_TRUE(s.WaitListening()) << s.Errors();
  ASSERT_NE(ReadText(base.path() + "/deskserver.LOG").find("Volume write-protected."), std::string::npos);
  Client c(port);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(LogIn(c, kAdmin, kPassword), 0);
  uint16_t desk = 0, box = 0;
  std::vector<std::vector<uint8_t>> items;
  ASSERT_EQ(OpenItem(c, 0, 0, &desk), 0);
  ASSERT_TRUE(ListAll(c, desk, &items));
  ASSERT_EQ(OpenItem(c, desk, 0, &box), 0);
  ASSERT_TRUE(ListAll(c, box, &items));
  ASSERT_EQ(items.size(), 1u);
  std::vector<uint8_t> remove = ObjectRecord(box);
  (void)QVPSet16(remove.data(), 2, 1);  // data type 1: the item itself
  (void)QVPSet16(remove.data(), 4, QVPRec16(items[0].data(), QVPObjectData::kIndex));
  EXPECT_EQ(Ask(c, 11, remove), 0);
  // Making something new is still refused while the volume is write-protected.
  uint16_t made = 0;
  EXPECT_EQ(CreateInMailbox(c, kMessageType, "", &made), 1042);
  std::filesystem::remove(full);
  ASSERT_EQ(s.Stop(), 0);
  Server again(base.path(), out.path() + "/again", ServerArgs(port));
  ASSERT_TRUE(again.WaitListening()) << again.Errors();
  EXPECT_EQ(SenderCopies(port, "to delete"), 0);
  EXPECT_EQ(again.Stop(), 0);
}

// The administrator's profile cannot be opened for a full disk: the login fails, and the log
// says the disk is full; the next login, the disk freed, goes in.
TEST(Faults, AProfileUnreadableForAFullDiskSaysSo) {
  TempDataFolder base, out;
  MakeBase(base, out);
  const std::string arm = out.path() + "/armed";
  const uint16_t port = FreePort();
  std::vector<std::string> env = FaultEnv(base.path(), Fault{"open", "1", "ENOSPC", false}, arm, out.path() + "/count");
  env.push_back("VELL_FAULT_ONLY=ENProf");
  Server s(base.path(), out.path() + "/server", ServerArgs(port), env);
  ASSERT_TRUE(s.WaitListening()) << s.Errors();
  std::ofstream(arm) << "1";
  {
    Client c(port);
    ASSERT_TRUE(c.ok);
    EXPECT_NE(LogIn(c, kAdmin, kPassword), 0);
  }
  std::string log;
  EXPECT_TRUE(Eventually(
      [&] { return (log = ReadText(base.path() + "/deskserver.LOG")).find("User profile cannot be read: the disk is full") != std::string::npos; },
      20))
      << log;
  EXPECT_EQ(log.find("User profile missing or damaged"), std::string::npos) << log;
  Client again(port);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(LogIn(again, kAdmin, kPassword), 0);
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace

namespace {

// The recipient deleted and the server stopped, the trash collection not yet run.
void DeleteTheRecipient(TempDataFolder& base, TempDataFolder& out) {
  MakeBase(base, out);
  const uint16_t port = FreePort();
  Server s(base.path(), out.path() + "/first", ServerArgs(port));
  ASSERT_TRUE(s.WaitListening()) << s.Errors();
  Client c(port);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(LogIn(c, kAdmin, kPassword), 0);
  std::vector<uint8_t> remove = BlankRecord();
  remove[QVPUserRequest::kType] = QVPUserRequest::kTypeUser;
  PutPStr(&remove, QVPUserRequest::kUserId, kRecipient);
  ASSERT_EQ(Ask(c, 65, remove), 0);
  ASSERT_EQ(s.Stop(), 0);
}

bool RecipientsHome(const TempDataFolder& base) {
  for (const auto& bucket : std::filesystem::directory_iterator(base.path() + "/PostOffice/U"))
    if (std::filesystem::exists(bucket.path() / kRecipient)) return true;
  return false;
}

// A user deleted, the server stopped and started again: the start leaves the home to the
// deleted-users list, whose trash collection removes it; neither that audit nor the next one
// (which drops the list's record) finds anything to repair.
TEST(Faults, ADeletedUsersHomeAfterARestartLeavesTheAuditNothingToRepair) {
  TempDataFolder base, out;
  ASSERT_NO_FATAL_FAILURE(DeleteTheRecipient(base, out));
  ASSERT_TRUE(RecipientsHome(base)) << "the trash collection has not run yet";
  const uint16_t port = FreePort();
  Server again(base.path(), out.path() + "/again", ServerArgs(port));
  ASSERT_TRUE(again.WaitListening()) << again.Errors();
  EXPECT_EQ(ReadText(base.path() + "/deskserver.LOG").find("left unfinished by a stopped creation"), std::string::npos);
  EXPECT_EQ(AuditFindsNothing(port, base.path()), "");
  EXPECT_FALSE(RecipientsHome(base));
  EXPECT_EQ(AuditFindsNothing(port, base.path()), "");
  EXPECT_EQ(again.Stop(), 0);
}

// The deleted-users list damaged while the server was stopped: the start cannot tell a
// deleted user's home from one a stopped creation left, so it removes and finishes none, and
// says why once.
TEST(Faults, AnUnreadableDeletedUsersListLeavesEveryHomeToTheNextStart) {
  TempDataFolder base, out;
  ASSERT_NO_FATAL_FAILURE(DeleteTheRecipient(base, out));
  ASSERT_TRUE(RecipientsHome(base));
  std::filesystem::resize_file(base.path() + "/PostOffice/U/DUL.Dir/ENInfo", 7);
  const uint16_t port = FreePort();
  Server again(base.path(), out.path() + "/again", ServerArgs(port));
  ASSERT_TRUE(again.WaitListening()) << again.Errors();
  const std::string log = ReadText(base.path() + "/deskserver.LOG");
  EXPECT_EQ(log.find("left unfinished by a stopped creation"), std::string::npos) << log;
  EXPECT_EQ(Lines(log, "The deleted-users list cannot be read"), 1u) << log;
  EXPECT_TRUE(RecipientsHome(base));
  EXPECT_EQ(again.Stop(), 0);
}

}  // namespace
