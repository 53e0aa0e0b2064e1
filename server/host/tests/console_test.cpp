// The server console drawn off screen: its menus and lines (saved as a PNG), commands from its
// menus, the tray with its icon and retries, and the close box asking for a shutdown.
#include "server/host/hostreset.h"
#include "server/session/serverstate.h"
#include "server/host/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gdi/screen.h"
#include "platform/user/tray.h"
#include "platform/win32/menus.h"
#include "platform/win32/user.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"
#include "runtime/tests/klconwin_fixture.h"
#include "server/host/control.h"
#include "server/kernel/klfiber.h"
#include "server/kernel/klsem.h"
#include "server/kernel/kltask.h"
#include "testing/manual_clock.h"
#include "testing/state_reset.h"
#include "testing/ui_env.h"

namespace {

using vell::testing::PumpPending;

const vell::testing::CaseStateReset kReset([] {
  CloseServerConsole();
  ResetHostState();
  vell::user::ClearTrayIcons();
  vell::user::SetTrayShown(false);
});

class ServerConsoleTest : public ::testing::Test {
 protected:
  void Open(const std::string& ini = "") {
    program_ = std::make_unique<vell::testing::UiProgram>(vell::testing::UiProgram::Options{ini});
    OpenServerConsole("Velloridge Test Server", false);
    hwnd_ = KLGetConsoleWindow();
    ASSERT_NE(hwnd_, nullptr);
    PumpPending();
  }
  void TearDown() override {
    CloseServerConsole();
    program_.reset();
  }
  static std::string Title(HWND hwnd) {
    char text[600] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
  }
  vell::testing::UiTestEnvironment ui_;
  vell::testing::ScopedManualClock clock_;
  std::unique_ptr<vell::testing::UiProgram> program_;
  HWND hwnd_ = nullptr;
};

// The menu bar's titles.
std::vector<std::string> MenuTitles(HMENU menu) {
  std::vector<std::string> titles;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    char text[64] = {};
    GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    titles.emplace_back(text);
  }
  return titles;
}

TEST_F(ServerConsoleTest, TheConsoleShowsItsMenusAndTheServersLines) {
  Open();
  KLConsolePrintf("[12/14/2026 8:00:00 PM] Server Started.\n");
  KLConsolePrintf("deskserver: listening on TCP port 5100\n");
  PumpPending();
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  EXPECT_EQ(Title(hwnd_), "Velloridge Test Server");
  ASSERT_NE(GetMenu(hwnd_), nullptr);
  EXPECT_EQ(MenuTitles(GetMenu(hwnd_)), (std::vector<std::string>{"&File", "&Edit", "&Vedivera", "&Server"}));

  RECT r{};
  GetWindowRect(hwnd_, &r);
  const std::string png = program_->folder().Host("console.png");
  ASSERT_TRUE(vell::gdi::SaveScreenPng(png, &r));
  // Ink in the first lines of the client area, none far below the text.
  RECT client{};
  GetClientRect(hwnd_, &client);
  POINT origin{0, 0};
  ClientToScreen(hwnd_, &origin);
  std::vector<uint32_t> pixels(static_cast<size_t>(client.right) * 40);
  ASSERT_TRUE(vell::gdi::CopyScreenPixels(RECT{origin.x, origin.y, origin.x + client.right, origin.y + 40},
                                          pixels.data(), client.right));
  const uint32_t background = pixels.back();
  EXPECT_GT(std::count_if(pixels.begin(), pixels.end(), [&](uint32_t p) { return p != background; }), 100);

  // A title change follows, cut to 511 characters.
  SetConsoleTitle(std::string(600, 'T').c_str());
  EXPECT_EQ(Title(hwnd_).size(), 511u);
}

TEST_F(ServerConsoleTest, MenuCommandsReachTheServerAndTheMarksFollowTheSwitches) {
  Open();
  SendMessageA(hwnd_, WM_COMMAND, kCmdAllDebugOn, 0);
  PumpPending();
  EXPECT_EQ(ServerControl().debugLevel, 7);
  EXPECT_NE(KLConsoleText()->UsedLines().size(), 0u);
  bool said = false;
  for (const std::string& line : KLConsoleText()->UsedLines()) said = said || line == "ALL Server debug ON";
  EXPECT_TRUE(said);
  SendMessageA(hwnd_, WM_INITMENU, reinterpret_cast<WPARAM>(GetMenu(hwnd_)), 0);
  EXPECT_TRUE(GetMenuState(GetMenu(hwnd_), kCmdServerDebug, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(GetMenu(hwnd_), kCmdPriorityHigh, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_FALSE(GetMenuState(GetMenu(hwnd_), kCmdPriorityLow, MF_BYCOMMAND) & MF_CHECKED);

  // The close box asks for a fast shutdown; the window stays until the server has stopped.
  SendMessageA(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(ServerState().running);
  EXPECT_TRUE(IsWindow(hwnd_));
}

TEST_F(ServerConsoleTest, MinimisingGoesToTheTrayAndTheIconBringsItBack) {
  vell::user::SetTrayShown(true);
  Open();
  SendMessageA(hwnd_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(ConsoleInTray());
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  std::vector<vell::user::TrayIcon> icons = vell::user::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, "Velloridge Test Server");
  EXPECT_EQ(icons[0].callback, kTrayMessage);
  EXPECT_EQ(KLGetProfileInt("Console", "State", -1), 0);

  SetConsoleTitle(std::string(80, 'x').c_str());
  EXPECT_EQ(vell::user::TrayIcons()[0].tip, std::string(63, 'x')) << "the tip follows the title, cut to 63";

  ASSERT_TRUE(vell::user::ClickTrayIcon(hwnd_, kTrayIconId, WM_LBUTTONUP));
  PumpPending();
  EXPECT_FALSE(ConsoleInTray());
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  EXPECT_TRUE(vell::user::TrayIcons().empty());

  // With the tray switched off, minimising only minimises.
  SendMessageA(hwnd_, WM_COMMAND, kCmdUseTray, 0);
  EXPECT_EQ(KLGetProfileInt("Console", "Tray", -1), 0);
  SendMessageA(hwnd_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_FALSE(ConsoleInTray());
  EXPECT_TRUE(IsIconic(hwnd_));
}

// A console dialog or menu waits for the operator inside the SysUI task: the other tasks (the
// sessions) get their turns meanwhile, the wait ends when input comes, and a server that
// stops ends the dialog without an answer.
vell::platform::ManualClock* gConsoleClock = nullptr;
HWND gConsole = nullptr;
int gTurns = 0;
bool gWaitEnded = false;

TEST_F(ServerConsoleTest, TheSessionsRunWhileAConsoleDialogWaits) {
  Open();
  gConsole = hwnd_;
  gConsoleClock = &clock_.clock();
  gTurns = 0;
  gWaitEnded = false;
  static uintptr_t parameter = 0;
  ASSERT_EQ(KLTaskInitFibers(), 0);
  ASSERT_EQ(KLTaskInit(4 * 61440, &parameter, 0), 0);
  (void)KLTaskSetIdleHook([](uint32_t) { gConsoleClock->Advance(16); });
  // SysUI: a dialog's loop found nothing to do.
  ASSERT_NE(KLTaskCreate(61440, [](KLTaskRec*) {
              SendMessageA(gConsole, WM_ENTERIDLE, MSGF_DIALOGBOX, 0);
              gWaitEnded = true;
            }, 0), 0u);
  // A session: it keeps running while the dialog waits, then the operator types.
  ASSERT_NE(KLTaskCreate(61440, [](KLTaskRec*) {
              for (; gTurns < 20; ++gTurns) {
                EXPECT_FALSE(gWaitEnded);
                KLTaskYield();
              }
              PostMessageA(gConsole, WM_NULL, 0, 0);
            }, 0), 0u);
  KLTaskEndCritical(0);
  KLTaskYield();
  KLTaskBeginCritical(0);
  EXPECT_EQ(gTurns, 20);
  EXPECT_TRUE(gWaitEnded);
  PumpPending();

  // A stop ends the wait at once.
  gWaitEnded = false;
  ServerState().running = false;
  ASSERT_NE(KLTaskCreate(61440, [](KLTaskRec*) {
              SendMessageA(gConsole, WM_ENTERIDLE, MSGF_DIALOGBOX, 0);
              gWaitEnded = true;
            }, 0), 0u);
  KLTaskEndCritical(0);
  KLTaskYield();
  KLTaskBeginCritical(0);
  EXPECT_TRUE(gWaitEnded);
  KLTaskResetKernel();
}

// Where no tray is drawn, minimising leaves a normal icon and a later start shows the window.
TEST_F(ServerConsoleTest, WithoutATrayMinimisingOnlyMinimises) {
  Open();
  SendMessageA(hwnd_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_FALSE(ConsoleInTray());
  EXPECT_TRUE(IsIconic(hwnd_));
  EXPECT_TRUE(vell::user::TrayIcons().empty());
}

TEST_F(ServerConsoleTest, APieceTooLongForTheConsoleIsFollowedByANote) {
  Open();
  KLConsolePrintf("%s", std::string(320, 'x').c_str());
  KLConsolePrintf("next\n");
  // The console wraps at 80 columns: its lines are read back as one text.
  std::string shown;
  for (const std::string& line : KLConsoleText()->UsedLines()) shown += line;
  EXPECT_EQ(shown, std::string(299, 'x') +
                       "KLConsole: Previous line length (320) exceeded maximum length limit of 300 characters.next");
}

TEST_F(ServerConsoleTest, WithScrollLockOnTheViewStaysWhereItIs) {
  BYTE keys[256] = {};
  keys[VK_SCROLL] = 1;  // toggled on
  ASSERT_TRUE(SetKeyboardState(keys));
  Open();
  CKLConsoleText* text = KLConsoleText();
  ASSERT_NE(text, nullptr);
  const std::vector<std::string> lines = text->UsedLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Note: Scroll Lock is currently ON.  Automatic console scrolling disabled."),
            lines.end());
  const int origin = text->origin_y();
  for (int i = 0; i < 60; ++i) KLConsolePrintf("line %ld\n", static_cast<int32_t>(i));
  EXPECT_EQ(text->origin_y(), origin);
  keys[VK_SCROLL] = 0;
  ASSERT_TRUE(SetKeyboardState(keys));
}

TEST_F(ServerConsoleTest, AnIconTheTrayRefusedIsAddedAgain600TicksLater) {
  vell::user::SetTrayShown(true);
  Open();
  vell::user::FailNextTrayAdds(1);
  SendMessageA(hwnd_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(ConsoleInTray());
  EXPECT_TRUE(vell::user::TrayIcons().empty());
  clock_.AdvanceTicks(599);
  (void)ConsolePump();
  EXPECT_TRUE(vell::user::TrayIcons().empty());
  clock_.AdvanceTicks(1);
  (void)ConsolePump();
  EXPECT_EQ(vell::user::TrayIcons().size(), 1u);
}

}  // namespace
