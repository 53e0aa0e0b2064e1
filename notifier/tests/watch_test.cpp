// The mail watch against a server's agent port on 127.0.0.1: registration, the challenge and
// its answer, notices, and the registration every ten minutes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "notifier/nfwatch.h"
#include "notifier/tests/agent_server.h"
#include "platform/win32/module.h"
#include "runtime/klagentauth.h"
#include "runtime/klscramble.h"
#include "runtime/klstartup.h"

namespace vell::testing {
namespace {

struct Host : NotifierWatchHost {
  void ResetAlerts() override {
    ++resets;
    alerts.clear();
  }
  void DeleteAlerts() override { alerts.clear(); }
  void NewAlert(std::unique_ptr<NotifierAlert> alert) override { alerts.push_back(std::move(alert)); }
  int resets = 0;
  std::vector<std::unique_ptr<NotifierAlert>> alerts;
};

struct Watch {
  Watch() : settings(SettingsFor(server)), watch(settings, host) { KLLibraryInit(GetModuleHandleA(nullptr)); }
  // Runs ticks until the host has `count` alerts (or 10 seconds of real time passed).
  bool TicksUntilAlerts(size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      watch.NotifierEventLoop();
      if (host.alerts.size() >= count) return true;
    }
    return false;
  }
  AgentServer server;
  NotifierSettings settings;
  Host host;
  CNotifierWatch watch;
};

std::string Text(const std::vector<uint8_t>& r, size_t at) {
  return std::string(reinterpret_cast<const char*>(r.data() + at + 1), r[at]);
}

TEST(NotifierWatch, RegistersAnswersTheChallengeAndTurnsNoticesIntoAlerts) {
  Watch w;
  w.watch.Connect();
  EXPECT_EQ(1, w.host.resets);
  ASSERT_NE(nullptr, w.watch.link());
  // The first tick after the link opens asks for a challenge: the scrambled user id, no answer.
  std::vector<uint8_t> first = w.server.NextRegistration([&] { w.watch.NotifierEventLoop(); });
  ASSERT_EQ(kRegisterSize, first.size());
  std::string user = Text(first, kRegisterUserId);
  KLScrambleBytes(reinterpret_cast<uint8_t*>(user.data()), user.size());
  EXPECT_EQ("jdoe", user);
  EXPECT_EQ(0, first[kRegisterAnswer]);
  EXPECT_EQ(0x04, first[kRegisterCodePage]);  // 1252, high byte first
  EXPECT_EQ(0xE4, first[kRegisterCodePage + 1]);

  // The challenge is answered at once with MD5(challenge + digest), 12 bytes and a zero.
  w.server.Notice(kAgentNotice, kNoticeChallenge, "5F3A09C2D1E0B7A4C3D2E1F0");
  std::vector<uint8_t> answer = w.server.NextRegistration([&] { w.watch.NotifierEventLoop(); });
  ASSERT_EQ(kRegisterSize, answer.size());
  ASSERT_EQ(13, answer[kRegisterAnswer]);
  uint8_t digest[16], expected[16];
  KLAgentPasswordDigest(reinterpret_cast<const uint8_t*>("jdoe"), 4, reinterpret_cast<const uint8_t*>("SECRET"), 6,
                        digest);
  const std::string challenge = "5F3A09C2D1E0B7A4C3D2E1F0";
  KLAgentChallengeAnswer(reinterpret_cast<const uint8_t*>(challenge.data()), challenge.size(), digest, expected);
  EXPECT_EQ(0, std::memcmp(expected, answer.data() + kRegisterAnswer + 1, 12));
  EXPECT_EQ(0, answer[kRegisterAnswer + 13]);
  EXPECT_FALSE(w.watch.registered());

  // New mail: an alert with the sender and subject.
  w.server.Notice(kAgentNotice, kNoticeNewMail, "Lunch?", "Anne");
  ASSERT_TRUE(w.TicksUntilAlerts(1));
  EXPECT_TRUE(w.watch.registered());
  EXPECT_EQ("Anne", w.host.alerts[0]->sender);
  EXPECT_EQ("Lunch?", w.host.alerts[0]->subject);
  EXPECT_EQ("qvp://jdoe@127.0.0.1/MailBox", w.host.alerts[0]->url);
  w.server.Notice(kAgentNotice, kNoticeNewMail, "Again", "Bob");
  ASSERT_TRUE(w.TicksUntilAlerts(2));
  // Unread mail waiting replaces what was there with one alert.
  w.server.Notice(kAgentNotice, kNoticeUnreadWaiting);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((w.host.alerts.size() != 1 || w.host.alerts[0]->kind != kAlertUnread) && std::chrono::steady_clock::now() < end)
    w.watch.NotifierEventLoop();
  ASSERT_EQ(1u, w.host.alerts.size());
  EXPECT_EQ(kAlertUnread, w.host.alerts[0]->kind);
  // Event 67 resets the alerts.
  const int resets = w.host.resets;
  w.server.Notice(kAgentMailboxNotice, kNoticeNoUnread);
  while (w.host.resets == resets && std::chrono::steady_clock::now() < end) w.watch.NotifierEventLoop();
  EXPECT_EQ(resets + 1, w.host.resets);
  EXPECT_TRUE(w.host.alerts.empty());

  // About every ten minutes the stored request (with the last answer) goes out again.
  while (w.server.Anything()) {
  }
  for (uint32_t i = 0; i < kRegisterEveryTicks - 1 - w.watch.pollCounter(); ++i) w.watch.NotifierEventLoop();
  EXPECT_FALSE(w.server.Anything());
  std::vector<uint8_t> again = w.server.NextRegistration([&] { w.watch.NotifierEventLoop(); });
  ASSERT_EQ(kRegisterSize, again.size());
  EXPECT_EQ(0, std::memcmp(answer.data(), again.data(), kRegisterSize));
}

TEST(NotifierWatch, UntilAMailNoticeComesTheRegistrationAsksAfresh) {
  Watch w;
  w.watch.Connect();
  (void)w.server.NextRegistration([&] { w.watch.NotifierEventLoop(); });
  w.server.Notice(kAgentNotice, kNoticeChallenge, "1.2");
  (void)w.server.NextRegistration([&] { w.watch.NotifierEventLoop(); });
  // No notice of mail: the next registration carries no answer.
  w.watch.SendRegistration();
  std::vector<uint8_t> next = w.server.NextRegistration([] {});
  ASSERT_EQ(kRegisterSize, next.size());
  EXPECT_EQ(0, next[kRegisterAnswer]);
}

TEST(NotifierWatch, ALinkThatCannotBeMadeLeavesTheTicksIdle) {
  Watch w;
  w.settings.portType = 77;  // no such connection type
  w.watch.Connect();
  EXPECT_EQ(nullptr, w.watch.link());
  for (int i = 0; i < 5; ++i) w.watch.NotifierEventLoop();
  EXPECT_FALSE(w.server.Anything());
}

}  // namespace
}  // namespace vell::testing
