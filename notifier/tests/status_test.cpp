// The status window as the user meets it: the settings dialog when nothing is set, the tray
// icon, an alert with its sender and subject, Open starting the client by its URL, a second
// start, and the flashing icon.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "notifier/nfmain.h"
#include "notifier/nfstatus.h"
#include "notifier/nfwatch.h"
#include "notifier/tests/agent_server.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "platform/user/tray.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "runtime/klstartup.h"
#include "testing/temp_folder.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"

namespace vell::testing {
namespace {

struct StatusTest : ::testing::Test {
  StatusTest() {
    KLLibraryInit(GetModuleHandleA(nullptr));
    platform::SetRegistryFolder(dir.Host("registry"));
    platform::SetManualWavePace(true);
    record = dir.Host("opened.txt");
    ::setenv("VELL_RECORD_FILE", record.c_str(), 1);
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CLASSES_ROOT, "qvp\\shell\\open\\command", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const std::string command = std::string(VELL_ARG_RECORDER) + " \"%1\"";
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                            static_cast<DWORD>(command.size() + 1)));
    (void)RegCloseKey(key);
  }
  ~StatusTest() override {
    ::unsetenv("VELL_RECORD_FILE");
    platform::SetRegistryFolder("");
  }
  // Runs the status window's ticks until `done` (10 seconds of real time at most).
  template <typename Done>
  bool TicksUntil(CNotifierStatus& status, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      status.NotifierEventLoop();
      PumpPending();
      if (done()) return true;
    }
    return false;
  }
  std::string Recorded() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      std::string text = dir.ReadFile("opened.txt");
      if (!text.empty() && text.back() == '\n' && text.find('\n') != text.rfind('\n')) return text;
      std::this_thread::yield();
    }
    return dir.ReadFile("opened.txt");
  }
  static std::string Item(HWND w, int id) {
    char text[256] = {};
    GetDlgItemTextA(w, id, text, sizeof text);
    return text;
  }
  static std::string Title(HWND w) {
    char text[256] = {};
    GetWindowTextA(w, text, sizeof text);
    return text;
  }

  UiTestEnvironment env;
  TempDataFolder dir;
  AgentServer server;
  std::string record;
  DialogScript script;
};

TEST_F(StatusTest, SetUpThenAnAlertThenOpenStartsTheClientOnTheMailbox) {
  // Nothing is set: the settings dialog comes first, with the default port.
  NotifierSettings settings;
  ASSERT_EQ(ERROR_SUCCESS, NotifierLoadSettings(&settings));
  CNotifierStatus status(settings, NotifierSettingsIncomplete(settings));

  std::string settingsTitle, portShown, portLabel, portRefused;
  bool stillOpen = false;
  script.ExpectTemplate(kSettingsDialog)
      .Inspect([&](HWND d) {
        settingsTitle = Title(d);
        portShown = Item(d, kItemPort);
        portLabel = Item(d, kItemPortLabel);
      })
      .SetText(kItemServer, "127.0.0.1")
      .SetText(kItemUserId, "j doe")
      .SetText(kItemPassword, "secret")
      .SetText(kItemPort, "70000")
      .Press(IDOK);
  // A port that is no port keeps the dialog open on it.
  script.ExpectTemplate(kSettingsDialog)
      .Inspect([&](HWND d) {
        stillOpen = IsWindowVisible(d) != FALSE;
        portRefused = Item(d, kItemPort);
      })
      .SetText(kItemPassword, "secret")
      .SetText(kItemPort, std::to_string(server.port))
      .Press(IDOK);
  std::string title, sender, subject, mailbox, message;
  bool trayShown = false;
  script.ExpectTemplate(kStatusDialog).Inspect([&](HWND w) {
    message = Item(w, kItemMessage);
    for (const user::TrayIcon& icon : user::TrayIcons())
      trayShown = trayShown || (icon.id == static_cast<UINT>(kTrayIconId) && icon.tip == "Velloridge\xAE Notifier" &&
                                icon.callback == kTrayCallback);
    ASSERT_FALSE(server.NextRegistration([&] { status.NotifierEventLoop(); }).empty());
    server.Notice(kAgentNotice, kNoticeChallenge, "ABC.123");
    ASSERT_FALSE(server.NextRegistration([&] { status.NotifierEventLoop(); }).empty());
    server.Notice(kAgentNotice, kNoticeNewMail, "Budget figures", "Anne Smith", 1252, 0xB2000000u);
    ASSERT_TRUE(TicksUntil(status, [&] { return status.alerts().Count() == 1; }));
    title = Title(w);
    sender = Item(w, kItemSender);
    subject = Item(w, kItemSubject);
    mailbox = Item(w, kItemMailbox);
    EXPECT_TRUE(IsWindowVisible(w));  // the popup window option
    EXPECT_TRUE(status.alertPending());
  }).Press(kCmdOpen);
  script.ExpectTemplate(kStatusDialog).Press(kCmdExit);

  EXPECT_EQ(kCmdExit, status.Run());
  EXPECT_EQ("Velloridge\xAE Notifier Settings", settingsTitle);
  EXPECT_EQ("810", portShown);
  EXPECT_EQ("Port:", portLabel);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ("70000", portRefused);
  EXPECT_EQ("Looking for mail for user j doe on 127.0.0.1", message);
  EXPECT_TRUE(trayShown);
  EXPECT_EQ("You've Got Mail", title);
  EXPECT_EQ("Anne Smith", sender);
  EXPECT_EQ("Budget figures", subject);
  EXPECT_EQ("127.0.0.1, Mailbox", mailbox);
  // Open handed the escaped URL, as one argument, to the program registered for "qvp".
  EXPECT_EQ("1\nqvp://j%20doe@127.0.0.1/MailBox\n", Recorded());
  // The sound played into the sink; the tray icon went with the window.
  EXPECT_FALSE(platform::TakeCapturedSounds().empty());
  EXPECT_TRUE(user::TrayIcons().empty());
  // The settings dialog's OK saved the settings.
  NotifierSettings saved;
  ASSERT_EQ(ERROR_SUCCESS, NotifierLoadSettings(&saved));
  EXPECT_EQ("j doe", NotifierPlainUserId(saved));
  EXPECT_STREQ("127.0.0.1", saved.server);
  EXPECT_EQ(server.port, saved.port);
  EXPECT_FALSE(NotifierSettingsIncomplete(saved));
}

// Only an address the client's URL check lets leave reaches the registered program: another
// scheme, a control character or more than 1023 bytes is refused and nothing starts.
TEST_F(StatusTest, OnlyAnAddressTheURLCheckAllowsIsOpened) {
  EXPECT_EQ(-1, OpenClientUrl("qvp://j\tdoe@127.0.0.1/MailBox"));
  EXPECT_EQ(-1, OpenClientUrl("qvp://j@127.0.0.1/" + std::string(1024, 'M')));
  EXPECT_EQ(-1, OpenClientUrl("file:///etc/passwd"));
  EXPECT_EQ(0, OpenClientUrl("qvp://j@127.0.0.1/MailBox"));
  EXPECT_EQ("1\nqvp://j@127.0.0.1/MailBox\n", Recorded());
}

TEST_F(StatusTest, ASecondStartShowsTheFirstsWindowAndTheIconFlashesWhileAnAlertWaits) {
  NotifierSettings settings = SettingsFor(server);
  settings.options = kOptionFlashingIcon;  // no sound, no popup
  ASSERT_EQ(ERROR_SUCCESS, NotifierSaveSettings(settings));
  CNotifierStatus status(settings, false);
  bool hiddenAfterFirstTick = false, shownBySecondStart = false;
  int32_t frames[9] = {};
  int32_t firstFrame = 0;
  script.ExpectTemplate(kStatusDialog).Inspect([&](HWND w) {
    status.NotifierEventLoop();
    hiddenAfterFirstTick = !IsWindowVisible(w);
    // A second start finds this one, hands it command 1002 and ends.
    EXPECT_EQ(0, NotifierMain());
    PumpPending();
    shownBySecondStart = IsWindowVisible(w) != FALSE;
    (void)status.OnCommand(kCmdCancel);
    EXPECT_FALSE(IsWindowVisible(w));
    ASSERT_FALSE(server.NextRegistration([&] { status.NotifierEventLoop(); }).empty());
    server.Notice(kAgentNotice, kNoticeChallenge, "1.2");
    ASSERT_FALSE(server.NextRegistration([&] { status.NotifierEventLoop(); }).empty());
    server.Notice(kAgentNotice, kNoticeNewMail, "s", "x");
    ASSERT_TRUE(TicksUntil(status, [&] { return status.alerts().Count() == 1; }));
    EXPECT_FALSE(IsWindowVisible(w));  // no popup: only the flashing
    frames[0] = status.trayFrame();
    for (int i = 1; i < 9; ++i) {
      status.NotifierEventLoop();
      frames[i] = status.trayFrame();
    }
    // Event 67 stops it.
    server.Notice(kAgentMailboxNotice, kNoticeNoUnread);
    ASSERT_TRUE(TicksUntil(status, [&] { return status.alerts().Count() == 0; }));
    EXPECT_EQ(kIconAtRest, status.trayFrame());
    EXPECT_FALSE(status.alertPending());
    // From rest the first frame shown is 108.
    status.AlertUser();
    status.NotifierEventLoop();
    firstFrame = status.trayFrame();
  }).Press(kCmdExit);
  EXPECT_EQ(kCmdExit, status.Run());
  EXPECT_TRUE(hiddenAfterFirstTick);
  EXPECT_TRUE(shownBySecondStart);
  // Each tick shows the next of the eight frames, 114 going back to 107.
  for (int i = 1; i < 9; ++i)
    EXPECT_EQ(frames[i - 1] == kIconLastFrame ? kIconFirstFrame : frames[i - 1] + 1, frames[i]) << i;
  EXPECT_EQ(kIconFirstFrame + 1, firstFrame);
  EXPECT_TRUE(platform::TakeCapturedSounds().empty());
}

TEST_F(StatusTest, PreviousAndNextWalkTheAlerts) {
  NotifierSettings settings = SettingsFor(server);
  settings.options = 0;
  CNotifierStatus status(settings, false);
  script.ExpectTemplate(kStatusDialog).Inspect([&](HWND w) {
    ASSERT_FALSE(server.NextRegistration([&] { status.NotifierEventLoop(); }).empty());
    server.Notice(kAgentNotice, kNoticeChallenge, "1.2");
    ASSERT_FALSE(server.NextRegistration([&] { status.NotifierEventLoop(); }).empty());
    for (const char* s : {"one", "two", "three"}) server.Notice(kAgentNotice, kNoticeNewMail, s, "x");
    ASSERT_TRUE(TicksUntil(status, [&] { return status.alerts().Count() == 3; }));
    EXPECT_EQ("three", Item(w, kItemSubject));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, kCmdNext)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, kCmdPrevious)));
    status.OnCommand(kCmdPrevious);
    status.OnCommand(kCmdPrevious);
    EXPECT_EQ("one", Item(w, kItemSubject));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, kCmdPrevious)));
    status.OnCommand(kCmdPrevious);  // nothing before the first
    EXPECT_EQ(0, status.currentAlert());
    status.OnCommand(kCmdNext);
    EXPECT_EQ("two", Item(w, kItemSubject));
  }).Press(kCmdExit);
  EXPECT_EQ(kCmdExit, status.Run());
}

}  // namespace
}  // namespace vell::testing
