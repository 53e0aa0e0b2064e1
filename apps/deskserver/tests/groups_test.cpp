// deskserver on a fresh post office, administered at its terminal as the README says: the
// privilege groups it starts with let the users the administrator adds log in and address
// mail; the groups are changed like any group and a change applies at once; PGADD refuses a
// group that does not exist; HELP and COMMANDS show the commands' syntax. A second start on
// the same data folder is refused without touching the running server's log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "protocol/tests/tcp_wait.h"
#include "testing/temp_folder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vell::testing::Client;
using vell::testing::FreePort;
using vell::testing::kPassword;
using vell::testing::LoginRequest;
using vell::testing::Server;
using vell::testing::TempDataFolder;
using vell::testing::Terminal;

constexpr int32_t kPrivilegeWords = 28;  // in the login reply: the two privilege words
constexpr uint16_t kLoginRight = 0x0001, kAddressRight = 0x0010;

constexpr int16_t kSpecialFolders = 1;  // open selector: a user's folder by its kind
constexpr int16_t kBookmarksKind = 16, kMemosKind = 26;
constexpr uint16_t kLinkItemType = 17, kLinkItemForm = 69, kDocumentType = 22;
constexpr uint32_t kCreateItems = 0x8;

std::vector<uint8_t> last;  // the last reply Ask had

// Sends request `code` and answers its reply's result word (-1 when none came).
int Ask(Client& c, int32_t code, const std::vector<uint8_t>& record, std::vector<uint8_t>* reply = nullptr) {
  c.Send(code, record);
  last = c.Await(code);
  if (last.empty()) return -1;
  if (reply != nullptr) *reply = last;
  return QVPRec16(last.data(), QVPReply::kResult);
}

// The list records streamed for open object `object` up to its end of data.
std::vector<std::vector<uint8_t>> Drain(Client& c, uint16_t object) {
  std::vector<std::vector<uint8_t>> items;
  for (auto m = c.Await(kQVPObjectData); !m.empty(); m = c.Await(kQVPObjectData)) {
    if (QVPRec16(m.data(), QVPObjectData::kObjectNumber) != object) continue;
    const uint16_t type = QVPRec16(m.data(), QVPObjectData::kDataType);
    if (type == kDataEOF) break;
    if (type == kDataList) items.push_back(std::move(m));
  }
  return items;
}

// Request 13: an item of `type` and `form` made in open container `container`.
int Create(Client& c, uint16_t type, int16_t form, uint16_t container) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPCreateRequest::kType, type);
  (void)QVPSet16(r.data(), QVPCreateRequest::kClientRef, 9);
  (void)QVPSet16(r.data(), QVPCreateRequest::kFormId, static_cast<uint16_t>(form));
  (void)QVPSet16(r.data(), QVPCreateRequest::kContainer, container);
  return Ask(c, kQVPCreateObject, r);
}

class FreshPostOffice : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    terminalPort = FreePort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nDEBUG=1\r\nLOGINDELAY=1\r\nTCPCLUIPORT=" +
                                                     std::to_string(terminalPort) + "\r\n"));
  }
  std::unique_ptr<Server> Start() {
    auto s = std::make_unique<Server>(
        data.path(), out.path() + "/out" + std::to_string(runs++),
        std::vector<std::string>{"--port", std::to_string(port), "--admin-password", kPassword});
    EXPECT_TRUE(s->WaitListening()) << s->Errors();
    return s;
  }
  // The terminal, logged in as the administrator.
  std::unique_ptr<Terminal> Admin() {
    auto t = std::make_unique<Terminal>(terminalPort);
    EXPECT_TRUE(t->ok);
    (void)t->Until("Password: ");
    t->Type(std::string(kPassword) + "\r\n");
    (void)t->Until("> ");
    return t;
  }
  // A line's echo and output, up to the next prompt (which begins a line: "<Prompt> " in
  // COMMANDS' list is none).
  std::string Run(Terminal& t, const std::string& line) {
    t.Type(line + "\r\n");
    return t.Until("\n> ");
  }
  // The login reply's result and its first privilege word.
  std::pair<int, uint16_t> LogIn(const std::string& user) {
    Client c(port);
    EXPECT_TRUE(c.ok);
    c.Send(kQVPLogin, LoginRequest(user, "pw-" + user));
    const auto reply = c.Await(kQVPLogin);
    if (reply.size() < kPrivilegeWords + 2u) return {-1, 0};
    return {QVPRec16(reply.data(), 0), QVPRec16(reply.data(), kPrivilegeWords)};
  }
  TempDataFolder data;
  TempDataFolder out;
  uint16_t port = 0;
  uint16_t terminalPort = 0;
  int runs = 0;
};

TEST_F(FreshPostOffice, UsersAddedAtTheTerminalLogInAndAddressMailThroughAllUsers) {
  auto server = Start();
  EXPECT_THAT(data.ReadFile("deskserver.LOG"), HasSubstr("Made the privilege groups \"All Users\", \"Regular Users\""));
  auto t = Admin();
  EXPECT_THAT(Run(*t, "ADD network dave David D Jones x pw-dave \"\" \"\" \"\""), HasSubstr("Add: Added 'dave'"));
  const std::string named = Run(*t, "ADD network erin Erin E Evans x pw-erin \"\" \"\" \"\" 1 \"All Users\"");
  EXPECT_THAT(named, HasSubstr("Add: Added 'erin'"));
  EXPECT_THAT(named, Not(HasSubstr("Error")));
  for (const char* user : {"dave", "erin"}) {
    const auto [result, rights] = LogIn(user);
    EXPECT_EQ(result, 0) << user;
    EXPECT_EQ(rights & (kLoginRight | kAddressRight), kLoginRight | kAddressRight) << user;
  }

  // A group that does not exist refuses the line: nothing changes, and no success is claimed.
  const std::string refused = Run(*t, "PGADD dave \"Regular Users\" \"No Such Group\"");
  EXPECT_THAT(refused, HasSubstr("PGAdd: No such group: No Such Group"));
  EXPECT_THAT(refused, HasSubstr("PGAdd: Error 1081 updating User 'dave'"));
  EXPECT_THAT(refused, Not(HasSubstr("updated.")));
  EXPECT_THAT(Run(*t, "LIST ux"), HasSubstr("ADD network \"dave\" \"David\" \"D\" \"Jones\" \"\" \"\"\r\n"));
  EXPECT_THAT(Run(*t, "PGADD dave \"Regular Users\""), HasSubstr("PGAdd: User 'dave' updated."));

  // The administrator changes "All Users" like any group, and the next login has the change.
  (void)Run(*t, "PUT \"Privilege Groups:All Users\" 1209 7 0");
  EXPECT_EQ(LogIn("dave").first, 1030);
  (void)Run(*t, "PUT \"Privilege Groups:All Users\" 1209 7 1");
  EXPECT_EQ(LogIn("dave").first, 0);

  EXPECT_THAT(Run(*t, "COMMANDS"), HasSubstr("PGADD                user-id group-name...\r\n"));
  const std::string help = Run(*t, "HELP ADD");
  EXPECT_THAT(help, HasSubstr("ADD type user-id first initials last"));
  EXPECT_THAT(help, HasSubstr("ADD Network dave Dave D Davis"));
  EXPECT_THAT(Run(*t, "help pgd"), HasSubstr("PGDEL user-id group-name..."));
  EXPECT_THAT(Run(*t, "help"), HasSubstr("10106 session list"));
  t.reset();
  EXPECT_EQ(server->Stop(), 0);

  // The groups are made once: the next start finds them and the users still log in.
  server = Start();
  EXPECT_THAT(data.ReadFile("deskserver.LOG"), Not(HasSubstr("Made the privilege groups")));
  EXPECT_EQ(LogIn("erin").first, 0);
  EXPECT_EQ(server->Stop(), 0);
}

// A user the administrator adds keeps bookmarks in the Bookmarks folder on the desktop (made
// on first use), and opens the documents of the Memos folder as the conduits do (by the
// folder's kind) and as deskclient does (an item of the desktop window).
// A control character typed into a line at the terminal (Esc with a letter, a Tab) made ADD
// another user id than the one typed: such a line is refused with a word and nothing runs;
// the same line typed plainly goes through.
TEST_F(FreshPostOffice, ALineWithAControlCharacterMakesNoUser) {
  auto server = Start();
  auto t = Admin();
  for (const std::string& id : {std::string("ev\x1bil"), std::string("ev\til"), std::string("ev\x02il")}) {
    const std::string said = Run(*t, "ADD network " + id + " Evil E Vil x pw-evil \"\" \"\" \"\"");
    EXPECT_THAT(said, HasSubstr("A control character was typed in the line; it was not taken.")) << id.size();
    EXPECT_THAT(said, Not(HasSubstr("Add:"))) << id.size();
  }
  const std::string list = Run(*t, "LIST ux");
  for (const char* made : {"\"evl\"", "\"evil\"", "\"ev\"", "\"il\""}) EXPECT_THAT(list, Not(HasSubstr(made)));
  EXPECT_THAT(Run(*t, "ADD network evil Evil E Vil x pw-evil \"\" \"\" \"\""), HasSubstr("Add: Added 'evil'"));
  EXPECT_EQ(LogIn("evil").first, 0);
  t.reset();
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(FreshPostOffice, AnAddedUserFillsTheOwnBookmarksAndOpensTheOwnMemos) {
  auto server = Start();
  auto t = Admin();
  EXPECT_THAT(Run(*t, "ADD network dave David D Jones x pw-dave \"\" \"\" \"\""), HasSubstr("Add: Added 'dave'"));
  t.reset();
  Client c(port);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(vell::testing::LogIn(c, "dave", "pw-dave"), 0);

  // deskclient keeps the desktop open; Folder > Add to Bookmarks opens the folder by its
  // kind, then makes a link item in it.
  std::vector<uint8_t> reply;
  ASSERT_EQ(Ask(c, kQVPOpenObject, vell::testing::OpenRequest(0, 0, 2), &reply), 0);
  const uint16_t desk = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  (void)Drain(c, desk);
  ASSERT_EQ(Ask(c, kQVPOpenObject, vell::testing::OpenRequest(kSpecialFolders, kBookmarksKind, 3), &reply), 0);
  const uint16_t marks = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  EXPECT_NE(QVPRec32(reply.data(), QVPOpenReply::kRights) & kCreateItems, 0u);
  Drain(c, marks);
  EXPECT_EQ(Create(c, kLinkItemType, kLinkItemForm, marks), 0);

  // Memos opened by kind, as the conduits do: a memo made in it opens.
  ASSERT_EQ(Ask(c, kQVPOpenObject, vell::testing::OpenRequest(kSpecialFolders, kMemosKind, 4), &reply), 0);
  const uint16_t memos = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  Drain(c, memos);
  ASSERT_EQ(Create(c, kDocumentType, 0, memos), 0);
  const uint16_t memo = QVPRec16(last.data(), QVPCreateReply::kIndex);
  EXPECT_EQ(Ask(c, kQVPOpenObject, vell::testing::OpenRequest(static_cast<int16_t>(memos), static_cast<int16_t>(memo), 5)), 0);

  // The same folder opened from the desktop window's listing, in a session of its own.
  Client d(port);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(vell::testing::LogIn(d, "dave", "pw-dave"), 0);
  ASSERT_EQ(Ask(d, kQVPOpenObject, vell::testing::OpenRequest(0, 0, 6), &reply), 0);
  const uint16_t shown = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  // The bookmarks folder made on first use carries its name there.
  int16_t memosRow = -1;
  bool bookmarksListed = false;
  for (const auto& item : Drain(d, shown)) {
    const std::string name = vell::testing::PStrAt(item, QVPItemData::kName);
    if (name == "Memos") memosRow = static_cast<int16_t>(QVPRec16(item.data(), QVPObjectData::kIndex));
    bookmarksListed |= name == "Bookmarks";
  }
  EXPECT_TRUE(bookmarksListed);
  ASSERT_GE(memosRow, 0);
  ASSERT_EQ(Ask(d, kQVPOpenObject, vell::testing::OpenRequest(static_cast<int16_t>(shown), memosRow, 7), &reply), 0);
  const uint16_t listed = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  Drain(d, listed);
  EXPECT_EQ(Ask(d, kQVPOpenObject, vell::testing::OpenRequest(static_cast<int16_t>(listed), static_cast<int16_t>(memo), 8)), 0);
  EXPECT_EQ(server->Stop(), 0);
}

// A second server on the same data folder stops before the runtime opens the log: the running
// server's log and the one before it stay as they were, however often it is tried.
TEST_F(FreshPostOffice, ARefusedSecondStartLeavesTheRunningServersLogAlone) {
  auto first = Start();
  ASSERT_TRUE(data.WriteFile("deskserver.OLD", "the log before\n"));
  std::string log;
  ASSERT_TRUE(vell::testing::Until([&] {
    log = data.ReadFile("deskserver.LOG");
    return log.find("Server Started.") != std::string::npos;
  }));
  for (int attempt = 0; attempt < 2; ++attempt) {
    Server second(data.path(), out.path() + "/second" + std::to_string(attempt),
                  {"--port", std::to_string(FreePort()), "--admin-password", kPassword});
    EXPECT_FALSE(second.WaitListening());
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_THAT(second.Errors(), HasSubstr("another server is running"));
  }
  EXPECT_THAT(data.ReadFile("deskserver.LOG"), HasSubstr(log));
  EXPECT_EQ(data.ReadFile("deskserver.OLD"), "the log before\n");
  EXPECT_EQ(first->Stop(), 0);
}

}  // namespace
