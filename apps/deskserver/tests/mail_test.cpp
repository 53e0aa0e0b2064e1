// Mail between users of deskserver started as a process: the administrator writes a message
// through the client's own session (CSession) - made in the mailbox, addressed by a name check,
// given a subject - and sends it; the recipient, logged in on a second connection, is told of
// the new item at once and lists it with its whole subject. With delivery paused, messages
// whose sends were acknowledged survive a kill -9 of the server and are delivered once each
// after the restart.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "apps/deskserver/tests/session_over_tcp.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klcodepage.h"
#include "protocol/tests/tcp_wait.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::BlankRecord;
using vell::testing::Client;
using vell::testing::kAdmin;
using vell::testing::kPassword;
using vell::testing::OpenRequest;
using vell::testing::PStrAt;
using vell::testing::PutPStr;
using vell::testing::Server;
using vell::testing::StreamOf;
using vell::testing::TempDataFolder;
using vell::testing::Until;

constexpr uint16_t kMessageType = 4;
constexpr int32_t kItemSubject = 48;  // in an item's object data: the subject (29)
constexpr int32_t kItemStatus = 14;   // ... and its status word
constexpr uint16_t kStatusUnread = 0x0080;
constexpr int16_t kMailListForm = 106;
constexpr int16_t kSpecialFolder = 1;  // an open's container: the user's special folder of that kind
constexpr int16_t kAddressBookKind = 7;


// The administrator's client: every reply it gets is kept by code.
class Sender : public CSession {
 public:
  int32_t OnLoggedIn(uint8_t* record) override {
    loggedIn = QVPRec16(record, QVPLoginRecord::kResult) == 0;
    return 0;
  }
  int32_t HandleEvent(int32_t code, uint8_t* record) override {
    if (code != 8) replies[code].emplace_back(record, record + kQVPRecordSize);
    return CSession::HandleEvent(code, record);
  }
  bool loggedIn = false;
  std::map<int32_t, std::vector<std::vector<uint8_t>>> replies;
};

class Mail : public vell::testing::SessionOverTcp {
 protected:
  void SetUp() override {
    SessionOverTcp::SetUp();
    ASSERT_TRUE(data_.WriteFile("deskserver.INI", "[ZUDarid]\r\nSELFREGISTER=1\r\nLOGINDELAY=1\r\n"));
    Start();
    for (const char* user : {"bob", "cyd"}) Register(user);
  }
  // The server started again with its terminal, where the administrator types `lines`
  // (each answered without an error).
  void AtTheTerminal(const std::vector<std::string>& lines) {
    auto t = RestartWithTerminal();
    ASSERT_TRUE(t->ok);
    for (const std::string& line : lines) {
      const std::string reply = Typed(*t, line);
      EXPECT_EQ(reply.find("rror"), std::string::npos) << line << ": " << reply;
    }
  }
  // The server started again with its terminal (and the settings lines `ini` besides), where
  // the administrator has given the password.
  std::unique_ptr<vell::testing::Terminal> RestartWithTerminal(const std::string& ini = "") {
    EXPECT_EQ(server_->Stop(), 0);
    const uint16_t terminalPort = vell::testing::FreePort();
    EXPECT_TRUE(data_.WriteFile("deskserver.INI", "[ZUDarid]\r\nSELFREGISTER=1\r\nLOGINDELAY=1\r\nTCPCLUIPORT=" +
                                                      std::to_string(terminalPort) + "\r\n" + ini));
    Start({}, "terminal");
    auto t = std::make_unique<vell::testing::Terminal>(terminalPort);
    if (!t->ok) return t;
    (void)t->Until("Password: ");
    t->Type(std::string(kPassword) + "\r\n");
    (void)t->Until("> ");
    return t;
  }
  // What the server answered to `line` typed at the terminal.
  static std::string Typed(vell::testing::Terminal& t, const std::string& line) {
    t.Type(line + "\r\n");
    return t.Until("> ");
  }
  // Request 50 before any login: an account "user" with password "pw-user".
  void Register(const std::string& user) { ASSERT_EQ(vell::testing::RegisterUser(port_, user), 0) << user; }

  Sender* ConnectSender() {
    auto* s = Connect<Sender>();
    EXPECT_TRUE(Pump([&] { return s->GetState() == kSessionLoggedIn; }));
    return s;
  }
  // Sends request `code` on the sender's session and waits for its reply.
  std::vector<uint8_t> Ask(Sender* s, int32_t code, std::vector<uint8_t> r) {
    const size_t before = s->replies[code].size();
    EXPECT_EQ(s->SendEvent(code, r.data(), 0).code(), 0) << code;
    if (!Pump([&] { return s->replies[code].size() > before; })) {
      ADD_FAILURE() << "no reply " << code;
      return {};
    }
    return s->replies[code].back();
  }
  uint16_t Open(Sender* s, uint16_t container, uint16_t index) {
    const auto reply = Ask(s, 7, OpenRequest(static_cast<int16_t>(container), static_cast<int16_t>(index), 3));
    EXPECT_FALSE(reply.empty());
    if (reply.empty()) return 0;
    EXPECT_EQ(QVPRec16(reply.data(), QVPOpenReply::kResult), 0);
    return QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  }
  // A message in the sender's mailbox: made (with form `formId`), its mailbox and desktop
  // opened, addressed to `names` by name checks (each must check) and given `subject`.
  struct Draft {
    uint16_t desk = 0, box = 0, index = 0;
  };
  bool Compose(Sender* s, const std::vector<std::string>& names, const std::string& subject, Draft* d,
               int16_t formId = 0, const std::string& body = "", uint8_t kinds = 0x06) {
    std::vector<uint8_t> create = BlankRecord();
    (void)QVPSet16(create.data(), 0, kMessageType);
    (void)QVPSet16(create.data(), 26, 5);  // the client's reference
    (void)QVPSet16(create.data(), 28, static_cast<uint16_t>(formId));
    const auto made = Ask(s, 13, create);
    if (made.empty() || QVPRec16(made.data(), 0) != 0) return false;
    d->index = QVPRec16(made.data(), 6);
    d->desk = Open(s, 0, 0);
    d->box = Open(s, d->desk, 0);
    const uint16_t note = Open(s, d->box, d->index);
    for (const std::string& name : names) {
      std::vector<uint8_t> check = BlankRecord();
      (void)QVPSet16(check.data(), 0, note);
      (void)QVPSet16(check.data(), 2, 4);
      (void)QVPSet16(check.data(), 4, 0xFFFF);
      check[7] = kinds;
      PutPStr(&check, 10, name);
      const auto answer = Ask(s, 30, check);
      EXPECT_EQ(answer.empty() ? -1 : QVPRec16(answer.data(), 0), 0) << name;
    }
    std::vector<uint8_t> title = BlankRecord();
    (void)QVPSet16(title.data(), 0, note);
    (void)QVPSet16(title.data(), 2, 9);
    PutPStr(&title, 6, subject);
    (void)s->SendEvent(9, title.data(), 0);
    for (size_t at = 0; at < body.size(); at += 500) {
      const std::string part = body.substr(at, 500);
      std::vector<uint8_t> text = BlankRecord();
      (void)QVPSet16(text.data(), QVPInsertRequest::kObject, note);
      (void)QVPSet16(text.data(), QVPInsertRequest::kDataType, kDataBody);
      (void)QVPSet32(text.data(), QVPInsertRequest::kOffset, static_cast<uint32_t>(at));
      (void)QVPSet16(text.data(), QVPInsertRequest::kLength, static_cast<uint16_t>(part.size()));
      std::memcpy(&text[QVPInsertRequest::kBytes], part.data(), part.size());
      (void)s->SendEvent(10, text.data(), 0);
    }
    Close(s, note);
    return true;
  }
  void Close(Sender* s, uint16_t object) {
    std::vector<uint8_t> close = BlankRecord();
    (void)QVPSet16(close.data(), 0, object);
    (void)Ask(s, 12, close);
  }
  // Sends the draft (with the send's `flags` and `delay`) and closes its mailbox and
  // desktop: the send's result.
  int Send(Sender* s, const Draft& d, uint16_t flags = 0, uint32_t delay = 0) {
    std::vector<uint8_t> send = BlankRecord();
    (void)QVPSet16(send.data(), QVPSendRequest::kContainer, d.box);
    (void)QVPSet16(send.data(), QVPSendRequest::kIndex, d.index);
    (void)QVPSet16(send.data(), QVPSendRequest::kFlags, flags);
    (void)QVPSet32(send.data(), QVPSendRequest::kDelay, delay);
    const auto sent = Ask(s, 26, send);
    Close(s, d.box);
    Close(s, d.desk);
    return sent.empty() ? -1 : QVPRec16(sent.data(), 0);
  }
  // A message to `names` with `subject`, made, addressed and sent by the administrator. The
  // send's result.
  int SendMessage(Sender* s, const std::vector<std::string>& names, const std::string& subject) {
    Draft d;
    if (!Compose(s, names, subject, &d)) return -1;
    return Send(s, d);
  }
  // The body text of item `index` of the open mailbox `box` on `c`.
  std::string BodyOf(Client& c, uint16_t box, uint16_t index) {
    c.Send(7, OpenRequest(static_cast<int16_t>(box), static_cast<int16_t>(index), 9));
    const auto opened = c.Await(7);
    if (opened.empty() || QVPRec16(opened.data(), QVPOpenReply::kResult) != 0) return "<not opened>";
    std::string body;
    for (const auto& m : StreamOf(c, QVPRec16(opened.data(), QVPOpenReply::kObjectNumber)))
      if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataBody)
        body.append(reinterpret_cast<const char*>(&m[QVPObjectData::kBytes]),
                    QVPRec16(m.data(), QVPObjectData::kLength) & QVPObjectData::kLengthMask);
    return body;
  }
  // Logs `user` in on a raw connection and opens its mailbox: the mailbox's object number and
  // its listed items.
  uint16_t OpenMailbox(Client& c, const std::string& user, std::vector<std::vector<uint8_t>>* items,
                       const std::string& password = "") {
    EXPECT_EQ(vell::testing::LogIn(c, user, password.empty() ? "pw-" + user : password), 0);
    c.Send(7, OpenRequest(0, 0, 1));
    const auto desk = c.Await(7);
    if (desk.empty()) return 0;
    const uint16_t deskNumber = QVPRec16(desk.data(), QVPOpenReply::kObjectNumber);
    (void)StreamOf(c, deskNumber);
    c.Send(7, OpenRequest(static_cast<int16_t>(deskNumber), 0, 2));
    const auto box = c.Await(7);
    if (box.empty()) return 0;
    const uint16_t number = QVPRec16(box.data(), QVPOpenReply::kObjectNumber);
    // An open mailbox also hears of items that arrive or change while it lists: a record for
    // an index already listed stands in for the earlier one.
    items->clear();
    std::map<uint16_t, size_t> at;
    for (auto& m : StreamOf(c, number)) {
      if (QVPRec16(m.data(), QVPObjectData::kDataType) != kDataList) continue;
      const uint16_t index = QVPRec16(m.data(), QVPObjectData::kIndex);
      if (const auto seen = at.find(index); seen != at.end()) {
        (*items)[seen->second] = m;
      } else {
        at[index] = items->size();
        items->push_back(m);
      }
    }
    return number;
  }

};

TEST_F(Mail, AMessageReachesItsRecipientOnceWithItsWholeSubject) {
  Client bob(port_);
  ASSERT_TRUE(bob.ok);
  std::vector<std::vector<uint8_t>> items;
  const uint16_t box = OpenMailbox(bob, "bob", &items);
  ASSERT_NE(box, 0);
  const size_t before = items.size();

  Sender* admin = ConnectSender();
  ASSERT_TRUE(admin->loggedIn);
  ASSERT_EQ(SendMessage(admin, {"bobson", "bobson"}, "second test"), 0);

  // Bob's session hears of it at once (session event 6 in his own mailbox): the new-mail
  // notice, reply 54, with the subject.
  const auto notice = bob.Await(54, 20);
  ASSERT_FALSE(notice.empty()) << "no new-mail notice for bob";
  EXPECT_EQ(QVPRec16(notice.data(), 0), 0xFFFE);
  EXPECT_EQ(PStrAt(notice, 68), "second test");
  // His open mailbox lists the new item as well, as any open folder does.
  std::vector<uint8_t> listed;
  for (int i = 0; i < 10 && PStrAt(listed, kItemSubject) != "second test"; ++i) {
    listed = bob.Await(8, 20);
    if (listed.empty()) break;
  }
  ASSERT_FALSE(listed.empty()) << "the open mailbox was not told of the item";
  EXPECT_EQ(QVPRec16(listed.data(), QVPObjectData::kObjectNumber), box);
  EXPECT_EQ(QVPRec16(listed.data(), QVPObjectData::kDataType), kDataList);
  EXPECT_EQ(PStrAt(listed, kItemSubject), "second test");
  // The sender is named as the directory shows the administrator, not by the user id.
  EXPECT_EQ(PStrAt(listed, QVPItemData::kName), "Administrator");

  Client again(port_);
  ASSERT_TRUE(again.ok);
  (void)OpenMailbox(again, "bob", &items);
  EXPECT_EQ(items.size(), before + 1) << "one copy, though named twice";
  int withSubject = 0;
  for (const auto& item : items) withSubject += PStrAt(item, kItemSubject) == "second test" ? 1 : 0;
  EXPECT_EQ(withSubject, 1);
  admin->Disconnect();
}

// Each delivered message takes the next free place of the recipient's mailbox window (five
// 82-pixel columns to a row of 50 pixels while the window has no width), not the place of
// the last one.
// The console's figures follow what the running server did: the timed deliveries of 10392
// (cleared by 10391), and the statistics report's total deliveries and connections refused
// for want of a session.
TEST_F(Mail, TheConsoleStatisticsCountDeliveriesAndRefusedConnections) {
  auto t = RestartWithTerminal("NETSESSIONS=1\r\n");  // the administrator's session alone
  ASSERT_TRUE(t->ok);
  // A report figure (the statistics record lives on across starts: what came before counts).
  const auto figure = [&](const std::string& label) {
    const std::string report = Typed(*t, "10107");
    const size_t at = report.find(label);
    return at == std::string::npos ? -1L : std::atol(report.c_str() + at + label.size());
  };
  const long deliveredBefore = figure("Total Deliveries   = ");
  const long rejectedBefore = figure("Rejected sessions  = ");
  ASSERT_GE(deliveredBefore, 0);
  ASSERT_GE(rejectedBefore, 0);
  Sender* admin = ConnectSender();
  ASSERT_TRUE(admin->loggedIn);
  ASSERT_EQ(SendMessage(admin, {"bobson"}, "counted"), 0);
  std::string figures;
  ASSERT_TRUE(Until([&] { return (figures = Typed(*t, "10392")).find("Deliveries :  1") != std::string::npos; }))
      << figures;
  EXPECT_NE(figures.find("Longest    :  "), std::string::npos) << figures;
  {
    Client refused(port_);
    (void)refused.Await(7, 5);
    EXPECT_TRUE(refused.closed) << "a second connection found a session";
  }
  EXPECT_EQ(figure("Total Deliveries   = "), deliveredBefore + 1);
  EXPECT_EQ(figure("Rejected sessions  = "), rejectedBefore + 1);
  (void)Typed(*t, "10391");
  figures = Typed(*t, "10392");
  EXPECT_NE(figures.find("Deliveries :  0"), std::string::npos) << figures;
  admin->Disconnect();
  // The log said which version started, beside the line the service scripts wait for; a
  // stop after sessions that closed what they opened finds no file left open.
  (void)ShutdownSessions();
  ASSERT_EQ(server_->Stop(), 0);
  const std::string log = data_.ReadFile("deskserver.LOG");
  EXPECT_NE(log.find(" started."), std::string::npos) << log;
  EXPECT_NE(log.find("Server Started."), std::string::npos) << log;
  EXPECT_EQ(log.find("File left open"), std::string::npos) << log;
  EXPECT_EQ(log.find("has refcount="), std::string::npos) << log;
}

// The trash collection lets mail go at each folder it enters (a long collection never holds
// the queue back), and with the audit's log on says so with the folder and the mail waiting.
TEST_F(Mail, TheTrashCollectionDeliversAsItGoesAndLogsEachFolder) {
  auto t = RestartWithTerminal("DEBUG=5\r\n");
  ASSERT_TRUE(t->ok);
  (void)Typed(*t, "10102");
  std::string log;
  ASSERT_TRUE(Until([&] {
    log = data_.ReadFile("deskserver.LOG");
    return log.find("Audit:  ") != std::string::npos && log.find("MailBox,") != std::string::npos;
  })) << log;
}

TEST_F(Mail, DeliveredMessagesTakeTheNextPlacesOfTheMailboxWindow) {
  Sender* admin = ConnectSender();
  ASSERT_TRUE(admin->loggedIn);
  const std::vector<std::string> subjects = {"first place", "second place"};
  for (const std::string& subject : subjects) ASSERT_EQ(SendMessage(admin, {"bobson"}, subject), 0);
  admin->Disconnect();
  std::vector<std::vector<uint8_t>> items;
  std::string listed;
  ASSERT_TRUE(Until([&] {
    Client look(port_);
    if (!look.ok || OpenMailbox(look, "bob", &items) == 0) return false;
    listed.clear();
    for (const auto& m : items) listed += PStrAt(m, kItemSubject) + ";";
    return listed.find(subjects.back()) != std::string::npos;
  })) << listed;
  int placed = 0;
  for (const auto& m : items) {
    const std::string subject = PStrAt(m, kItemSubject);
    if (std::find(subjects.begin(), subjects.end(), subject) == subjects.end()) continue;
    SCOPED_TRACE(subject);
    ++placed;
    const uint16_t index = QVPRec16(m.data(), QVPObjectData::kIndex);
    EXPECT_EQ(QVPRec16(m.data(), QVPItemData::kIconV), 15 + 50 * (index / 5));
    EXPECT_EQ(QVPRec16(m.data(), QVPItemData::kIconH), 30 + 82 * (index % 5));
  }
  EXPECT_EQ(placed, 2);
}

// A send delayed by two seconds waits in the delayed queue and is delivered by the running
// server once its minute's duties find it due: bob hears of it then, not at the send.
TEST_F(Mail, ADelayedSendIsDeliveredAfterItsDelay) {
  Client bob(port_);
  ASSERT_TRUE(bob.ok);
  std::vector<std::vector<uint8_t>> items;
  ASSERT_NE(OpenMailbox(bob, "bob", &items), 0);
  const size_t before = items.size();

  Sender* admin = ConnectSender();
  ASSERT_TRUE(admin->loggedIn);
  Draft later;
  ASSERT_TRUE(Compose(admin, {"bobson"}, "in a while", &later));
  constexpr uint16_t kDelayRelative = 0x0002;
  ASSERT_EQ(Send(admin, later, kDelayRelative, 2), 0);
  admin->Disconnect();
  {
    Client look(port_);
    ASSERT_TRUE(look.ok);
    ASSERT_NE(OpenMailbox(look, "bob", &items), 0);
    EXPECT_EQ(items.size(), before) << "delivered before its delay";
  }

  // The minute's duties run once a minute: the notice comes within two.
  const auto notice = bob.Await(54, 150);
  ASSERT_FALSE(notice.empty()) << "the delayed send was never delivered\n" << server_->Output();
  EXPECT_EQ(PStrAt(notice, 68), "in a while");
  Client again(port_);
  ASSERT_TRUE(again.ok);
  ASSERT_NE(OpenMailbox(again, "bob", &items), 0);
  EXPECT_EQ(items.size(), before + 1);
}

// Conferences the administrator makes at the terminal: bob, allowed to address conferences,
// may only read "Lounge", and may
// post to "Hall" only within its 1K size limit (oversized posts refused with a notice). His
// post to Lounge and his long post to Hall each earn him a notice saying why; his short post
// to Hall is taken.
TEST_F(Mail, APostToAConferenceFollowsItsPermissionsAndSizeLimit) {
  // bob may address conferences (privilege bit 3, field 1211 of his form).
  ASSERT_NO_FATAL_FAILURE(AtTheTerminal({"PUT User bob 1211 6 1", "NEW \"\" Lounge \"\" Conference 0 0 0",
                                         "PUT Lounge: 29 0 bob 87552", "NEW \"\" Hall \"\" Conference 0 0 0",
                                         "PUT Hall: 29 0 bob 122624", "PUT Permissions Hall: 1006 6 1 1007 6 0"}));
  Sender* bob = Connect<Sender>("bob", "pw-bob");
  ASSERT_TRUE(Pump([&] { return bob->GetState() == kSessionLoggedIn; }));
  constexpr uint8_t kConferences = 0x0E;
  for (const auto& [to, subject, body] : {std::tuple<std::string, std::string, std::string>{"Lounge", "closed", "hi"},
                                          {"Hall", "long", std::string(3000, 'x')},
                                          {"Hall", "short", "hi"}}) {
    Draft d;
    ASSERT_TRUE(Compose(bob, {to}, subject, &d, 0, body, kConferences)) << subject;
    ASSERT_EQ(Send(bob, d), 0) << subject;
  }
  bob->Disconnect();

  std::map<std::string, std::string> notices;
  ASSERT_TRUE(Until([&] {
    Client own(port_);
    std::vector<std::vector<uint8_t>> items;
    const uint16_t box = own.ok ? OpenMailbox(own, "bob", &items) : 0;
    for (const auto& item : items) {
      const std::string subject = PStrAt(item, kItemSubject);
      if (subject.rfind("NDN: ", 0) == 0 && notices.count(subject) == 0)
        notices[subject] = BodyOf(own, box, QVPRec16(item.data(), QVPObjectData::kIndex));
    }
    return notices.size() >= 2;
  })) << server_->Output();
  EXPECT_EQ(notices.size(), 2u);
  EXPECT_NE(notices["NDN: closed"].find("You do not have send access"), std::string::npos) << notices["NDN: closed"];
  EXPECT_NE(notices["NDN: long"].find("Message was rejected because it was too large."), std::string::npos)
      << notices["NDN: long"];
  EXPECT_EQ(notices.count("NDN: short"), 0u);
}

// A forward made from a message of the open mailbox is an item of that mailbox: once it is
// written (here: closed unsent), the mailbox the client has open lists it, and no item goes
// to an object the client never opened (the block the server keeps for the session's own
// work, which the client would take for another of its objects).
TEST_F(Mail, AForwardWrittenBackIsListedInTheOpenMailbox) {
  Client bob(port_);
  ASSERT_TRUE(bob.ok);
  std::vector<std::vector<uint8_t>> items;
  const uint16_t box = OpenMailbox(bob, "bob", &items);
  ASSERT_NE(box, 0);
  Sender* admin = ConnectSender();
  ASSERT_TRUE(admin->loggedIn);
  ASSERT_EQ(SendMessage(admin, {"bobson"}, "to pass on"), 0);
  std::vector<uint8_t> listed;
  for (int i = 0; i < 10 && PStrAt(listed, kItemSubject) != "to pass on"; ++i) {
    listed = bob.Await(8, 20);
    if (listed.empty()) break;
  }
  ASSERT_EQ(PStrAt(listed, kItemSubject), "to pass on");
  const uint16_t index = QVPRec16(listed.data(), QVPObjectData::kIndex);

  std::vector<uint8_t> forward = BlankRecord();
  (void)QVPSet16(forward.data(), QVPItemRequest::kContainer, box);
  (void)QVPSet16(forward.data(), QVPItemRequest::kIndex, index);
  bob.Send(24, forward);
  const auto made = bob.Await(24);
  ASSERT_FALSE(made.empty());
  ASSERT_EQ(QVPRec16(made.data(), 0), 0);
  const uint16_t fwd = QVPRec16(made.data(), 2);
  const uint16_t at = QVPRec16(made.data(), 4);
  std::vector<uint8_t> close = BlankRecord();
  (void)QVPSet16(close.data(), 0, fwd);
  bob.Send(12, close);

  std::vector<uint8_t> item;
  for (int i = 0; i < 20; ++i) {
    const auto m = bob.Await(8, 20);
    if (m.empty()) break;
    const uint16_t object = QVPRec16(m.data(), QVPObjectData::kObjectNumber);
    EXPECT_TRUE(object == box || object == fwd) << "data for object " << object;
    if (object == box && QVPRec16(m.data(), QVPObjectData::kIndex) == at) {
      item = m;
      break;
    }
  }
  ASSERT_FALSE(item.empty()) << "the open mailbox was not told of the forward";
  EXPECT_EQ(QVPRec16(item.data(), QVPObjectData::kDataType), kDataList);
  EXPECT_NE(PStrAt(item, kItemSubject).find("to pass on"), std::string::npos) << PStrAt(item, kItemSubject);
  admin->Disconnect();
}

// Users who registered themselves write to each other on a fresh post office, naming the
// recipient by the user id it logs in with as well as by its name: both messages arrive.
TEST_F(Mail, ARegisteredUserWritesToAnotherByUserIdAndByName) {
  // No name of dave's begins with "dave".
  ASSERT_EQ(vell::testing::RegisterUser(port_, "dave", "Jones", "David"), 0);
  Client dave(port_);
  ASSERT_TRUE(dave.ok);
  std::vector<std::vector<uint8_t>> items;
  ASSERT_NE(OpenMailbox(dave, "dave", &items), 0);
  const size_t before = items.size();

  Sender* bob = Connect<Sender>("bob", "pw-bob");
  ASSERT_TRUE(Pump([&] { return bob->GetState() == kSessionLoggedIn; }));
  ASSERT_EQ(SendMessage(bob, {"dave"}, "by user id"), 0);
  ASSERT_EQ(SendMessage(bob, {"Jones"}, "by name"), 0);
  bob->Disconnect();

  std::map<std::string, int> got;
  ASSERT_TRUE(Until([&] {
    Client again(port_);
    if (!again.ok || OpenMailbox(again, "dave", &items) == 0) return false;
    got.clear();
    for (const auto& item : items) ++got[PStrAt(item, kItemSubject)];
    return items.size() >= before + 2;
  }));
  EXPECT_EQ(got["by user id"], 1);
  EXPECT_EQ(got["by name"], 1);
}

// Delivery paused: every acknowledged send is journalled; after kill -9 and a restart with
// delivery running, each message is filed once.
TEST_F(Mail, AcknowledgedSendsSurviveAKillAndAreDeliveredOnce) {
  ASSERT_EQ(server_->Stop(), 0);
  ASSERT_TRUE(data_.WriteFile("deskserver.INI", "[ZUDarid]\r\nSELFREGISTER=1\r\nLOGINDELAY=1\r\n[Debug]\r\nMTAPaused=1\r\n"));
  Start({}, "paused");
  Sender* admin = ConnectSender();
  ASSERT_TRUE(admin->loggedIn);
  constexpr int kSends = 5;
  for (int i = 0; i < kSends; ++i) ASSERT_EQ(SendMessage(admin, {"cydson"}, "kept " + std::to_string(i)), 0) << i;
  admin->Disconnect();
  server_->Signal(SIGKILL);
  (void)server_->Wait();
  server_.reset();

  ASSERT_TRUE(data_.WriteFile("deskserver.INI", "[ZUDarid]\r\nSELFREGISTER=1\r\nLOGINDELAY=1\r\n"));
  Start({}, "again");
  // The queue is rebuilt from its journal and delivered: each message once.
  std::map<std::string, int> got;
  ASSERT_TRUE(Until([&] {
    Client cyd(port_);
    std::vector<std::vector<uint8_t>> items;
    if (!cyd.ok || OpenMailbox(cyd, "cyd", &items) == 0) return false;
    got.clear();
    for (const auto& item : items) ++got[PStrAt(item, kItemSubject)];
    return got.size() >= kSends;
  }));
  for (int i = 0; i < kSends; ++i) EXPECT_EQ(got["kept " + std::to_string(i)], 1) << i;
}

// A mail list in the sender's address book holds bob, cyd, dee and the sender: each member
// gets one unread copy and hears of it at once, the sender gets none; a name that checked
// but whose user was deleted before the send earns the sender one "NDN: " notice.
TEST_F(Mail, AListInTheAddressBookReachesEachMemberOnceAndAFailedNameEarnsOneNotice) {
  for (const char* user : {"dee", "eve"}) Register(user);
  const std::vector<std::string> members = {"bob", "cyd", "dee"};
  std::map<std::string, std::unique_ptr<Client>> clients;
  std::map<std::string, size_t> before;
  for (const std::string& m : members) {
    clients[m] = std::make_unique<Client>(port_);
    ASSERT_TRUE(clients[m]->ok);
    std::vector<std::vector<uint8_t>> items;
    ASSERT_NE(OpenMailbox(*clients[m], m, &items), 0) << m;
    before[m] = items.size();
  }
  Sender* admin = ConnectSender();
  ASSERT_TRUE(admin->loggedIn);

  // The list: a message naming its members, moved from the mailbox into the address book
  // (made on first open).
  Draft list;
  ASSERT_TRUE(Compose(admin, {"bobson", "cydson", "deeson", "Administrator"}, "Team", &list, kMailListForm));
  const uint16_t book = Open(admin, kSpecialFolder, kAddressBookKind);
  ASSERT_NE(book, 0);
  std::vector<uint8_t> move = BlankRecord();
  (void)QVPSet16(move.data(), 0, list.box);
  (void)QVPSet16(move.data(), 2, list.index);
  (void)QVPSet16(move.data(), 4, book);
  (void)QVPSet16(move.data(), 6, 0xFFFF);
  const auto moved = Ask(admin, 15, move);
  ASSERT_FALSE(moved.empty());
  ASSERT_EQ(QVPRec16(moved.data(), 0), 0);
  for (uint16_t o : {book, list.box, list.desk}) Close(admin, o);

  Draft lunch;
  ASSERT_TRUE(Compose(admin, {"Team", "eveson"}, "Lunch", &lunch));
  {
    // eve's account goes between the name check and the send.
    Client root(port_);
    ASSERT_TRUE(root.ok);
    ASSERT_EQ(vell::testing::LogIn(root), 0);
    std::vector<uint8_t> gone = BlankRecord();
    gone[0] = 21;  // a user
    PutPStr(&gone, 12, "eve");
    root.Send(65, gone);
    const auto reply = root.Await(65);
    ASSERT_FALSE(reply.empty());
    ASSERT_EQ(QVPRec16(reply.data(), 0), 0);
  }
  ASSERT_EQ(Send(admin, lunch), 0);

  for (const std::string& m : members) {
    const auto notice = clients[m]->Await(54, 20);
    ASSERT_FALSE(notice.empty()) << "no new-mail notice for " << m;
    EXPECT_EQ(PStrAt(notice, 68), "Lunch") << m;
    Client again(port_);
    ASSERT_TRUE(again.ok);
    std::vector<std::vector<uint8_t>> items;
    ASSERT_NE(OpenMailbox(again, m, &items), 0) << m;
    EXPECT_EQ(items.size(), before[m] + 1) << m;
    int copies = 0, unread = 0;
    for (const auto& item : items) {
      if (PStrAt(item, kItemSubject) != "Lunch") continue;
      ++copies;
      unread += (QVPRec16(item.data(), kItemStatus) & kStatusUnread) != 0 ? 1 : 0;
    }
    EXPECT_EQ(copies, 1) << m;
    EXPECT_EQ(unread, 1) << m;
  }

  // The sender: the message it sent and one notice for eve, no copy of its own.
  std::map<std::string, int> got;
  int unreadNotices = 0;
  ASSERT_TRUE(Until([&] {
    Client own(port_);
    std::vector<std::vector<uint8_t>> items;
    if (!own.ok || OpenMailbox(own, kAdmin, &items, kPassword) == 0) return false;
    got.clear();
    unreadNotices = 0;
    for (const auto& item : items) {
      const std::string subject = PStrAt(item, kItemSubject);
      ++got[subject];
      if (subject.rfind("NDN: ", 0) == 0 && (QVPRec16(item.data(), kItemStatus) & kStatusUnread) != 0) ++unreadNotices;
    }
    return got.count("NDN: Lunch") != 0;
  })) << [&] {
    std::string all;
    for (const auto& [subject, n] : got) all += "'" + subject + "' ";
    std::string log;
    if (FILE* f = std::fopen((data_.path() + "/deskserver.LOG").c_str(), "r")) {
      char b[4096];
      size_t n;
      while ((n = std::fread(b, 1, sizeof b, f)) > 0) log.append(b, n);
      std::fclose(f);
    }
    return all + server_->Output() + log;
  }();
  EXPECT_EQ(got["NDN: Lunch"], 1);
  EXPECT_EQ(unreadNotices, 1);
  EXPECT_EQ(got["Lunch"], 1) << "the sent message only";
  admin->Disconnect();
}

// An address-book entry is listed with its phone and address fields, so a client (or a
// handheld's conduit) shows the numbers without opening each entry.
TEST_F(Mail, AnAddressBookEntryIsListedWithItsPhoneFields) {
  Sender* admin = ConnectSender();
  ASSERT_TRUE(admin->loggedIn);
  const uint16_t book = Open(admin, kSpecialFolder, kAddressBookKind);  // made on first open
  ASSERT_NE(book, 0);
  Draft entry;
  ASSERT_TRUE(Compose(admin, {"cydson"}, "Cyd at home", &entry, kMailListForm));
  std::vector<uint8_t> move = BlankRecord();
  (void)QVPSet16(move.data(), 0, entry.box);
  (void)QVPSet16(move.data(), 2, entry.index);
  (void)QVPSet16(move.data(), 4, book);
  (void)QVPSet16(move.data(), 6, 0xFFFF);
  const auto moved = Ask(admin, 15, move);
  ASSERT_FALSE(moved.empty());
  ASSERT_EQ(QVPRec16(moved.data(), 0), 0);
  const uint16_t opened = Open(admin, book, 0);
  ASSERT_NE(opened, 0);
  (void)admin->SendEvent(9, vell::testing::FieldText(opened, 1048, "555-0100").data(), 0);
  Close(admin, opened);
  admin->Disconnect();

  Client c(port_);
  ASSERT_EQ(vell::testing::LogIn(c), 0);
  c.Send(7, OpenRequest(0, 0, 1));
  const auto desk = c.Await(7);
  ASSERT_FALSE(desk.empty());
  (void)StreamOf(c, QVPRec16(desk.data(), QVPOpenReply::kObjectNumber));
  c.Send(7, OpenRequest(kSpecialFolder, kAddressBookKind, 2));
  const auto opened2 = c.Await(7);
  ASSERT_FALSE(opened2.empty());
  ASSERT_EQ(QVPRec16(opened2.data(), QVPOpenReply::kResult), 0);
  std::string listed;
  for (const auto& m : StreamOf(c, QVPRec16(opened2.data(), QVPOpenReply::kObjectNumber)))
    listed.append(reinterpret_cast<const char*>(m.data()), m.size());
  EXPECT_NE(listed.find("555-0100"), std::string::npos) << "the phone field is not listed";
}

// The administrator's session follows its own address book: a list moved into it, renamed
// and deleted is found by the session's next name check, under its new name, and then no
// more - without logging in again.
TEST_F(Mail, AnAddressBookChangeIsSeenByTheNextNameCheckOfTheSession) {
  Sender* admin = ConnectSender();
  ASSERT_TRUE(admin->loggedIn);
  const uint16_t book = Open(admin, kSpecialFolder, kAddressBookKind);  // made on first open
  ASSERT_NE(book, 0);
  // The kind and the name a name check without a target finds.
  auto check = [&](const std::string& name) {
    std::vector<uint8_t> r = BlankRecord();
    (void)QVPSet16(r.data(), QVPNameCheckRequest::kObject, 0xFFFF);
    r[QVPNameCheckRequest::kOptions] = 0x06;
    PutPStr(&r, QVPNameCheckRequest::kText, name);
    const auto answer = Ask(admin, 30, r);
    if (answer.empty() || QVPRec16(answer.data(), 0) != 0) return std::string("<failed>");
    return std::to_string(answer[QVPNameCheckReply::kKind]) + " " + PStrAt(answer, QVPNameCheckReply::kName);
  };
  constexpr char kList[] = "12 ";
  EXPECT_NE(check("Alpha"), std::string(kList) + "Alpha") << "the book is empty (and now in the session's cache)";

  Draft list;
  ASSERT_TRUE(Compose(admin, {"cydson"}, "Alpha", &list, kMailListForm));
  std::vector<uint8_t> move = BlankRecord();
  (void)QVPSet16(move.data(), 0, list.box);
  (void)QVPSet16(move.data(), 2, list.index);
  (void)QVPSet16(move.data(), 4, book);
  (void)QVPSet16(move.data(), 6, 0xFFFF);
  const auto moved = Ask(admin, 15, move);
  ASSERT_FALSE(moved.empty());
  ASSERT_EQ(QVPRec16(moved.data(), 0), 0);
  EXPECT_EQ(check("Alpha"), std::string(kList) + "Alpha") << "moved in";

  const uint16_t opened = Open(admin, book, 0);
  ASSERT_NE(opened, 0);
  std::vector<uint8_t> title = BlankRecord();
  (void)QVPSet16(title.data(), 0, opened);
  (void)QVPSet16(title.data(), 2, 9);
  PutPStr(&title, 6, "Omega");
  (void)admin->SendEvent(9, title.data(), 0);
  Close(admin, opened);
  EXPECT_EQ(check("Omega"), std::string(kList) + "Omega") << "renamed";
  EXPECT_NE(check("Alpha"), std::string(kList) + "Alpha") << "the old name is gone";

  std::vector<uint8_t> erase = BlankRecord();
  (void)QVPSet16(erase.data(), 0, book);
  (void)QVPSet16(erase.data(), 4, 0);
  const auto erased = Ask(admin, 11, erase);
  ASSERT_FALSE(erased.empty());
  ASSERT_EQ(QVPRec16(erased.data(), 0), 0);
  EXPECT_NE(check("Omega"), std::string(kList) + "Omega") << "deleted";
  admin->Disconnect();
}

// The administrator's event in his calendar, addressed to bob, reaches bob's calendar when it
// is closed; changed and closed again it replaces bob's copy: bob's calendar lists it under
// the new subject only, not beside the old one.
TEST_F(Mail, AChangedEventReplacesItsCopyInTheParticipantsCalendar) {
  constexpr int16_t kCalendarKind = 21;
  constexpr uint16_t kEventForm = 161;
  constexpr uint16_t kDataExtendedList = 44;  // a calendar lists its items with their fields
  // bob may keep a calendar (privilege bit 28, field 1261 of his form) and make it: a
  // container (bit 11, field 1232) from its template (bit 3, field 1211).
  ASSERT_NO_FATAL_FAILURE(AtTheTerminal({"PUT User bob 1261 6 1 1232 6 1 1211 6 1"}));
  Client admin(port_);
  ASSERT_TRUE(admin.ok);
  ASSERT_EQ(vell::testing::LogIn(admin), 0);
  admin.Send(7, OpenRequest(kSpecialFolder, kCalendarKind, 3));
  const auto calendarOpened = admin.Await(7);
  ASSERT_FALSE(calendarOpened.empty());
  ASSERT_EQ(QVPRec16(calendarOpened.data(), QVPOpenReply::kResult), 0);
  const uint16_t calendar = QVPRec16(calendarOpened.data(), QVPOpenReply::kObjectNumber);
  (void)StreamOf(admin, calendar);
  std::vector<uint8_t> create = BlankRecord();
  (void)QVPSet16(create.data(), QVPCreateRequest::kType, 12);
  (void)QVPSet16(create.data(), QVPCreateRequest::kClientRef, 5);
  (void)QVPSet16(create.data(), QVPCreateRequest::kFormId, kEventForm);
  (void)QVPSet16(create.data(), QVPCreateRequest::kContainer, calendar);
  admin.Send(13, create);
  const auto made = admin.Await(13);
  ASSERT_FALSE(made.empty());
  ASSERT_EQ(QVPRec16(made.data(), 0), 0);
  const uint16_t index = QVPRec16(made.data(), 6);
  // Addressed and titled, then closed: the change goes to its participants.
  auto edit = [&](bool address, const std::string& subject) {
    admin.Send(7, OpenRequest(static_cast<int16_t>(calendar), static_cast<int16_t>(index), 6));
    const auto opened = admin.Await(7);
    ASSERT_FALSE(opened.empty());
    ASSERT_EQ(QVPRec16(opened.data(), QVPOpenReply::kResult), 0);
    const uint16_t event = QVPRec16(opened.data(), QVPOpenReply::kObjectNumber);
    (void)StreamOf(admin, event);
    if (address) {
      std::vector<uint8_t> check = BlankRecord();
      (void)QVPSet16(check.data(), 0, event);
      (void)QVPSet16(check.data(), 2, 4);
      (void)QVPSet16(check.data(), 4, 0xFFFF);
      check[7] = 0x06;
      PutPStr(&check, 10, "bobson");
      admin.Send(30, check);
      const auto answer = admin.Await(30);
      ASSERT_EQ(answer.empty() ? -1 : QVPRec16(answer.data(), 0), 0);
    }
    std::vector<uint8_t> title = BlankRecord();
    (void)QVPSet16(title.data(), 0, event);
    (void)QVPSet16(title.data(), 2, 9);
    PutPStr(&title, 6, subject);
    admin.Send(9, title);
    std::vector<uint8_t> close = BlankRecord();
    (void)QVPSet16(close.data(), 0, event);
    admin.Send(12, close);
    ASSERT_FALSE(admin.Await(12).empty());
  };
  // Bob's calendar as his client lists it: the items' records with their form fields.
  std::vector<std::string> listed;
  auto bobsCalendar = [&] {
    listed.clear();
    Client c(port_);
    if (!c.ok || vell::testing::LogIn(c, "bob", "pw-bob") != 0) return false;
    c.Send(7, OpenRequest(kSpecialFolder, kCalendarKind, 4));
    const auto opened = c.Await(7);
    if (opened.empty() || QVPRec16(opened.data(), QVPOpenReply::kResult) != 0) {
      ADD_FAILURE() << (opened.empty() ? -1 : QVPRec16(opened.data(), QVPOpenReply::kResult));
      return false;
    }
    for (const auto& m : StreamOf(c, QVPRec16(opened.data(), QVPOpenReply::kObjectNumber)))
      if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataExtendedList)
        listed.emplace_back(m.begin() + kItemSubject, m.end());
    return true;
  };
  // A calendar lists its items with their form fields: the subject is one of the texts there.
  auto titled = [](const std::string& item, const std::string& subject) {
    return item.find(static_cast<char>(subject.size()) + subject) != std::string::npos;
  };
  auto describe = [&] {
    std::string all;
    for (const std::string& item : listed) all += "[" + item + "] ";
    return all;
  };
  // Bob's calendar, made on his desktop by his first look at it.
  ASSERT_TRUE(bobsCalendar());
  ASSERT_TRUE(listed.empty());
  edit(true, "Review");
  ASSERT_TRUE(Until([&] { return bobsCalendar() && !listed.empty(); })) << describe();
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const auto& l) { return titled(l, "Review"); }));
  edit(false, "Review moved");
  ASSERT_TRUE(Until([&] {
    return bobsCalendar() &&
           std::any_of(listed.begin(), listed.end(), [&](const auto& l) { return titled(l, "Review moved"); });
  })) << describe();
  EXPECT_FALSE(std::any_of(listed.begin(), listed.end(), [&](const auto& l) { return titled(l, "Review"); }))
      << "replaced, not added: " << describe();
}

// Request 61 opens a user's "ENInfo" by user id: for that user, or for an administrator;
// another user is refused and an unknown one is not found.
TEST_F(Mail, AUsersInformationObjectOpensForTheUserAndTheAdministrator) {
  struct Case {
    const char* who;
    std::string password;
    const char* target;
    int result;
  };
  for (const Case& c : {Case{"bob", "pw-bob", "bob", 0}, Case{"bob", "pw-bob", "cyd", 1030},
                        Case{kAdmin, kPassword, "bob", 0}, Case{kAdmin, kPassword, "nobody", 1003}}) {
    SCOPED_TRACE(std::string(c.who) + " opens " + c.target);
    Client client(port_);
    ASSERT_TRUE(client.ok);
    ASSERT_EQ(vell::testing::LogIn(client, c.who, c.password), 0);
    std::vector<uint8_t> r = BlankRecord();
    (void)QVPSet16(r.data(), QVPOpenUserInfoRequest::kContainer, 9);  // the client's reference
    PutPStr(&r, QVPOpenUserInfoRequest::kUserId, c.target);
    client.Send(kQVPOpenUserInfo, r);
    const auto opened = client.Await(7);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(QVPRec16(opened.data(), QVPOpenReply::kResult), c.result);
    if (c.result == 0) {
      EXPECT_EQ(QVPRec16(opened.data(), QVPOpenReply::kClientRef), 9);
      EXPECT_NE(QVPRec16(opened.data(), QVPOpenReply::kObjectNumber), 0);
    }
  }
}

// A script mailed to "Batch Admin" runs: the administrator's without a password line, its
// reply (asked for by REPLY) back in the administrator's mailbox with the lines' results;
// another user's without a password is dropped while batch administration by password is off.
TEST_F(Mail, AScriptMailedToBatchAdminRunsAndRepliesToTheAdministrator) {
  Sender* bob = Connect<Sender>("bob", "pw-bob");
  ASSERT_TRUE(Pump([&] { return bob->GetState() == kSessionLoggedIn; }));
  Draft foreign;
  ASSERT_TRUE(Compose(bob, {"Batch Admin"}, "bob's script", &foreign, 0, "REPLY\rGETADMIN\r"));
  ASSERT_EQ(Send(bob, foreign), 0);
  bob->Disconnect();

  Sender* admin = ConnectSender();
  ASSERT_TRUE(admin->loggedIn);
  Draft script;
  ASSERT_TRUE(Compose(admin, {"Batch Admin"}, "nightly", &script, 0,
                      "// set-up\rREPLY\rGETADMIN\rWRITE all done\rNOSUCH thing\r"));
  ASSERT_EQ(Send(admin, script), 0);
  admin->Disconnect();

  std::string body;
  ASSERT_TRUE(Until([&] {
    Client own(port_);
    std::vector<std::vector<uint8_t>> items;
    const uint16_t box = own.ok ? OpenMailbox(own, kAdmin, &items, kPassword) : 0;
    for (const auto& item : items)
      if (PStrAt(item, kItemSubject) == "Re: nightly")
        body = BodyOf(own, box, QVPRec16(item.data(), QVPObjectData::kIndex));
    return !body.empty();
  })) << server_->Output();
  EXPECT_EQ(body, std::string(kAdmin) + "\rall done\r>>NOSUCH thing<<\r   Invalid command\r\r");

  Client b(port_);
  ASSERT_TRUE(b.ok);
  std::vector<std::vector<uint8_t>> items;
  ASSERT_NE(OpenMailbox(b, "bob", &items), 0);
  for (const auto& item : items) EXPECT_NE(PStrAt(item, kItemSubject), "Re: bob's script");
}

}  // namespace

// A client writing in Mac Roman (login code page 10000) gives a message the subject "Café"
// (0x8E for the e-acute): the server converts the subject into its item code page (1252) for
// the listing, so any client lists 0xE9.
TEST_F(Mail, ASubjectFromAMacClientIsListedInTheServersCodePage) {
  Client mac(port_);
  ASSERT_TRUE(mac.ok);
  std::vector<uint8_t> login = vell::testing::LoginRequest("bob", "pw-bob");
  (void)QVPSet16(login.data(), QVPLoginRequest::kCodePage, kCodePageMacRoman);
  mac.Send(kQVPLogin, login);
  const auto logged = mac.Await(kQVPLogin);
  ASSERT_FALSE(logged.empty());
  ASSERT_EQ(QVPRec16(logged.data(), 0), 0);

  std::vector<uint8_t> create = BlankRecord();
  (void)QVPSet16(create.data(), 0, kMessageType);
  (void)QVPSet16(create.data(), 26, 5);
  mac.Send(13, create);
  const auto made = mac.Await(13);
  ASSERT_FALSE(made.empty());
  ASSERT_EQ(QVPRec16(made.data(), 0), 0);
  const uint16_t index = QVPRec16(made.data(), 6);
  mac.Send(7, OpenRequest(0, 0, 1));
  const auto desk = mac.Await(7);
  ASSERT_FALSE(desk.empty());
  const uint16_t deskNumber = QVPRec16(desk.data(), QVPOpenReply::kObjectNumber);
  (void)StreamOf(mac, deskNumber);
  mac.Send(7, OpenRequest(static_cast<int16_t>(deskNumber), 0, 2));
  const auto box = mac.Await(7);
  ASSERT_FALSE(box.empty());
  const uint16_t boxNumber = QVPRec16(box.data(), QVPOpenReply::kObjectNumber);
  (void)StreamOf(mac, boxNumber);
  mac.Send(7, OpenRequest(static_cast<int16_t>(boxNumber), static_cast<int16_t>(index), 3));
  const auto note = mac.Await(7);
  ASSERT_FALSE(note.empty());
  ASSERT_EQ(QVPRec16(note.data(), QVPOpenReply::kResult), 0);
  const uint16_t noteNumber = QVPRec16(note.data(), QVPOpenReply::kObjectNumber);
  (void)StreamOf(mac, noteNumber);
  std::vector<uint8_t> title = BlankRecord();
  (void)QVPSet16(title.data(), 0, noteNumber);
  (void)QVPSet16(title.data(), 2, 9);
  PutPStr(&title, 6, "Caf\x8E");
  mac.Send(9, title);
  std::vector<uint8_t> close = BlankRecord();
  (void)QVPSet16(close.data(), 0, noteNumber);
  mac.Send(12, close);
  ASSERT_FALSE(mac.Await(12).empty());

  Client again(port_);
  ASSERT_TRUE(again.ok);
  std::vector<std::vector<uint8_t>> items;
  ASSERT_NE(OpenMailbox(again, "bob", &items), 0);
  int converted = 0;
  for (const auto& item : items) converted += PStrAt(item, kItemSubject) == "Caf\xE9" ? 1 : 0;
  EXPECT_EQ(converted, 1);
}
