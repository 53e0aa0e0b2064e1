// Services that may be advised to disconnect are told so while they work in a crowded folder;
// a person's client is not, whatever flags its kind gives its login (deskserver started as a
// process).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

}  // namespace
