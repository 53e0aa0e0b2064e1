// The services that log in as clients (deskserver started as a process): those that may be
// advised to disconnect are told so while they work in a crowded folder, a person's client is
// not, whatever flags its kind gives its login; the voice service hears a user's mailbox state
// as his session ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apps/deskserver/tests/mixed_load.h"
#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_records.h"
#include "testing/temp_folder.h"

using namespace vell::testing;

namespace {

constexpr uint16_t kDeskclientFlags = 0x00A3;  // kind 3 in bits 0-4, marked replies, kind-3 bit
constexpr uint16_t kServiceFlags = 0x4000 | 0x8000;
constexpr int32_t kLogoffWarning = 38;
constexpr int32_t kKeepAlive = 48;

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Opens item `index` of `container` and reads its stream to the end: the object's number.
uint16_t OpenAndList(Client& c, uint16_t container, uint16_t index) {
  c.Send(kQVPOpenObject, OpenRequest(static_cast<int16_t>(container), static_cast<int16_t>(index), 1));
  const auto reply = c.Await(kQVPOpenObject);
  if (reply.empty() || QVPRec16(reply.data(), QVPOpenReply::kResult) != 0) return 0;
  const uint16_t number = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  (void)StreamOf(c, number);
  return number;
}

bool HasCode(const Client& c, int32_t code) {
  return std::find(c.others.begin(), c.others.end(), code) != c.others.end();
}

// The administrator's mailbox holds 600 messages; one session logs in with deskclient's flags
// and one with a service's, and both open it (their current object). The service is advised
// to disconnect (reply 38, reason 4) and, working on, advised again, with one log line; the
// person's client is not advised, though its timers have run (its keep-alive came).
TEST(ServiceAdvice, OnlyAServiceIsAdvisedToLeaveACrowdedFolder) {
  TempDataFolder data, out;
  ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nDEBUG=1\r\n"));
  const uint16_t port = FreePort();
  Server s(data.path(), out.path() + "/server", {"--port", std::to_string(port), "--admin-password", kPassword});
  ASSERT_TRUE(s.WaitListening()) << s.Errors();
  {
    Client filler(port);
    ASSERT_TRUE(filler.ok);
    ASSERT_EQ(LogIn(filler), 0);
    for (int i = 0; i < 600; ++i) {
      std::vector<uint8_t> create = BlankRecord();
      (void)QVPSet16(create.data(), QVPCreateRequest::kType, 4);
      (void)QVPSet16(create.data(), QVPCreateRequest::kClientRef, 7);
      filler.Send(kQVPCreateObject, create);
      const auto made = filler.Await(kQVPCreateObject);
      ASSERT_FALSE(made.empty());
      ASSERT_EQ(QVPRec16(made.data(), QVPCreateReply::kResult), 0) << i;
    }
  }
  Client person(port), service(port);
  ASSERT_TRUE(person.ok && service.ok);
  person.Send(kQVPLogin, LoginRequest(kAdmin, kPassword, 13, 0, kDeskclientFlags));
  ASSERT_FALSE(person.Await(kQVPLogin).empty());
  service.Send(kQVPLogin, LoginRequest(kAdmin, kPassword, 13, 0, kDeskclientFlags | kServiceFlags));
  ASSERT_FALSE(service.Await(kQVPLogin).empty());
  uint16_t box = 0;
  for (Client* c : {&person, &service}) {
    const uint16_t desk = OpenAndList(*c, 0, 0);
    ASSERT_NE(desk, 0);
    box = OpenAndList(*c, desk, 0);
    ASSERT_NE(box, 0);
  }
  const auto advice = service.Await(kLogoffWarning, 60);
  ASSERT_FALSE(advice.empty());
  EXPECT_EQ(QVPRec16(advice.data(), 2), 4) << "reason 4: disconnect";
  // Working on brings the session back from its warning; the next check advises again.
  std::vector<uint8_t> current = BlankRecord();
  (void)QVPSet16(current.data(), 0, box);
  service.Send(18, current);
  EXPECT_FALSE(service.Await(kLogoffWarning, 60).empty());
  ASSERT_FALSE(person.Await(kKeepAlive, 60).empty()) << "the person's timers did not run";
  EXPECT_FALSE(HasCode(person, kLogoffWarning));
  EXPECT_EQ(Count(ReadText(data.path() + "/deskserver.LOG"), "Advising service to disconnect."), 1u);
  EXPECT_EQ(s.Stop(), 0);
}

// The notices the voice service took so far: object data of the service object (-4) of type
// 44, each its index (0xFFFF no unread mail, 0 unread mail waits).
std::vector<uint16_t> VoiceNotices(Client& voice, size_t want) {
  std::vector<uint16_t> got;
  while (got.size() < want) {
    const auto m = voice.Await(8, 20);
    if (m.empty()) break;
    if (QVPRec16(m.data(), QVPObjectData::kObjectNumber) == 0xFFFC && QVPRec16(m.data(), QVPObjectData::kDataType) == 44)
      got.push_back(QVPRec16(m.data(), QVPObjectData::kIndex));
  }
  return got;
}

bool LogInAndOut(uint16_t port, const std::string& user, const std::string& password) {
  Client c(port);
  return c.ok && LogIn(c, user, password) == 0 && c.TrySend(kQVPLogout, {}) && !c.Await(kQVPLogout, 10).empty();
}

// The voice service logs in (client kind 11, a service). A user without a voice number logs in
// and out: the service hears nothing. "vic", given one on his user form, logs out with an empty
// mailbox (0xFFFF), gets a message (the delivery's notice, 0) and logs out again without reading
// it (0: unread mail waits).
TEST(ServiceNotices, TheVoiceServiceHearsAUsersMailboxStateAsHisSessionEnds) {
  TempDataFolder data, out;
  const uint16_t port = FreePort();
  Server s(data.path(), out.path() + "/server", {"--port", std::to_string(port), "--admin-password", kPassword});
  ASSERT_TRUE(s.WaitListening()) << s.Errors();
  ASSERT_EQ(NewUserByForm(port, "vic", "pw-vic", {{1255, "5550100"}}), "");
  ASSERT_EQ(NewUserByForm(port, "nov", "pw-nov"), "");
  constexpr uint16_t kVoiceService = 0x0080 | 11 | 0x4000;  // marked replies, kind 11, service
  Client voice(port);
  ASSERT_TRUE(voice.ok);
  voice.Send(kQVPLogin, LoginRequest(kAdmin, kPassword, 13, 0, kVoiceService));
  ASSERT_FALSE(voice.Await(kQVPLogin).empty());

  ASSERT_TRUE(LogInAndOut(port, "nov", "pw-nov"));
  ASSERT_TRUE(LogInAndOut(port, "vic", "pw-vic"));
  EXPECT_EQ(VoiceNotices(voice, 1), std::vector<uint16_t>{0xFFFF}) << "nov has no voice number: only vic's logoff";

  Client admin(port);
  ASSERT_TRUE(admin.ok);
  ASSERT_EQ(LogIn(admin), 0);
  uint16_t desk = 0, box = 0;
  ASSERT_EQ(OpenItem(admin, 0, 0, &desk), 0);
  ASSERT_EQ(OpenItem(admin, desk, 0, &box), 0);
  ASSERT_EQ(SendFromMailbox(admin, box, "vic", "for vic", "Call me."), "");
  EXPECT_EQ(VoiceNotices(voice, 1), std::vector<uint16_t>{0}) << "the delivery";
  ASSERT_TRUE(LogInAndOut(port, "vic", "pw-vic"));
  EXPECT_EQ(VoiceNotices(voice, 1), std::vector<uint16_t>{0}) << "vic left his message unread";
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
