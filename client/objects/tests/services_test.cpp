// The window layer's small services: the splash window and its timing, the progress task
// that must not call a closed window, pop-up menus answering positions, the colour menu,
// and URL files and URL data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/objects/colormenu.h"
#include "client/objects/hwndtable.h"
#include "client/objects/splash.h"
#include "client/objects/textpopup.h"
#include "client/objects/urlfile.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klres.h"
#include "runtime/klrezfmt.h"
#include "testing/manual_clock.h"
#include "testing/temp_folder.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

std::string HandleText(KLHandle h) {
  KLHandleLock lock(h);
  return lock ? std::string(lock.chars(), lock.size()) : std::string("<none>");
}

TEST(UrlDataTest, PartsAndLastComponents) {
  KLHandle h = KLNewHandle(0);
  struct Part {
    std::string data;
    int32_t type;
    int32_t result;
    std::string want;
  } parts[] = {
      {"http://a/b\rThe B", kDataTypeUrl, 0, "http://a/b"},
      {"http://a/b\rThe B", kDataTypeUrlName, 0, "The B"},
      {"http://a/b", kDataTypeUrl, 6004, ""},
      {"http://a/b", kDataTypeUrlName, 6004, ""},
      {"\rname", kDataTypeUrl, 6004, ""},
      {"url\r", kDataTypeUrlName, 6004, ""},
      {"url\rname", 3, 6004, ""},
  };
  for (const Part& p : parts) {
    ASSERT_EQ(KLPtrToXHand("", h, 0), 0);
    EXPECT_EQ(UrlDataPart(p.type, p.data.data(), static_cast<uint32_t>(p.data.size()), h), p.result) << p.data;
    EXPECT_EQ(HandleText(h), p.want) << p.data;
  }
  struct Last {
    std::string text, want;
  } lasts[] = {{"http://site/dir/file.txt", "file.txt"}, {"ftp://site/dir/", "dir"}, {"plain", "plain"},
               {"news:comp.lang", "comp.lang"}, {"/", "/"}};
  for (const Last& l : lasts) {
    EXPECT_EQ(LastUrlComponent(l.text.data(), static_cast<uint32_t>(l.text.size()), h), 0);
    EXPECT_EQ(HandleText(h), l.want) << l.text;
  }
  KLDispose(&h);
}

TEST(UrlFileTest, TheTaskWritesThePrefixedUrlOnceAndGoes) {
  struct Case {
    std::string text, prefix;
  } cases[] = {
      {"www.example.com", "http://"}, {"ftp.example.com", "ftp://"}, {"nntp.example.com", "nntp://"},
      {"WWW.EXAMPLE.COM", ""},        {"ann@example.com", "mailto:"}, {"mailto:ann@example.com", ""},
      {"qvp://ann@site/x", ""},        {"www.ann@example.com", "mailto:"}, {"ww", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(UrlFilePrefix(c.text.data(), static_cast<uint32_t>(c.text.size()))), c.prefix) << c.text;
  }
  vell::testing::TempDataFolder folder;
  vell::testing::ScopedManualClock clock;
  // The target exists with longer contents: the file ends after the URL.
  ASSERT_TRUE(folder.WriteFile("drop.url", std::string(100, 'z')));
  CDiskFile* file = KLNewDiskFile();
  ASSERT_EQ(file->SetPathC("C:\\drop.url"), 0);
  KLHandle text = 0;
  ASSERT_EQ(KLPtrToHand("www.example.com", &text, 15), 0);
  auto* task = new CUrlScanTask(text, file);
  RunDueTasks();
  EXPECT_EQ(IsTaskAlive(task), 0);
  EXPECT_EQ(folder.ReadFile("drop.url"), "http://www.example.com");
  // A file that cannot be opened gets nothing; the task goes all the same.
  ASSERT_TRUE(folder.WriteFile("folder.url/inside", ""));
  CDiskFile* missing = KLNewDiskFile();
  ASSERT_EQ(missing->SetPathC("C:\\folder.url"), 0);  // a folder: it does not open as a file
  ASSERT_EQ(KLPtrToHand("www.a.b", &text, 7), 0);
  task = new CUrlScanTask(text, missing);
  RunDueTasks();
  EXPECT_EQ(IsTaskAlive(task), 0);
}

TEST(ColorMenuTest, CommandsAndColoursMapBothWays) {
  for (int32_t command = kCmdFirstColor; command <= kCmdLastColor; ++command) {
    EXPECT_EQ(ColorToMenuCommand(MenuCommandToColor(command)), command);
  }
  EXPECT_EQ(MenuCommandToColor(456), RGB(255, 0, 0));  // "&Red"
  EXPECT_EQ(MenuCommandToColor(57), MenuCommandToColor(kCmdFirstColor));
  EXPECT_EQ(ColorToMenuCommand(RGB(1, 2, 3)), 0);
}

// A document window with a counter of the progress calls that reach it.
class CProgressWind : public CWind {
 public:
  void ShowProgress(int32_t value, int32_t maximum) override {
    ++calls;
    CWind::ShowProgress(value, maximum);
  }
  int calls = 0;
};

class ServicesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCommandState();
    InitHwndTable();
    ASSERT_EQ(RegisterWindowClasses(nullptr), 1);
    gApplication = &app_;  // the frame's next handler
    frame_ = new CMdiFrame;
    RECT r{0, 0, 640, 480};
    ASSERT_EQ(frame_->Create("Frame", &r), 0);
    ShowWindow(frame_->hwnd, SW_SHOW);  // active, so injected keys reach the menu
  }
  void TearDown() override {
    CloseSplashWindow();
    CPropertyRoot::Dispose(frame_);
    ResetCommandState();
  }
  vell::testing::UiTestEnvironment env_;
  vell::testing::ScopedManualClock clock_;
  CApplication app_;
  CMdiFrame* frame_ = nullptr;
};

TEST_F(ServicesWindowTest, TheProgressTaskLeavesAClosedWindowAlone) {
  auto* window = new CProgressWind;
  RECT r{10, 10, 200, 100};
  ASSERT_EQ(window->Create(kFrameDocument | kFrameCaption, &r, nullptr, 1, 0), 0);
  window->ShowProgress(3, 10);
  EXPECT_EQ(window->progressShown, 1);
  CProgressClearTask task(window);
  RunDueTasks();
  EXPECT_EQ(window->calls, 2);
  EXPECT_EQ(window->progressShown, 0);
  EXPECT_EQ(task.DueTick(), 120u);
  CPropertyRoot::Dispose(window);  // closed before the task's owner lets the task go
  clock_.AdvanceTicks(120);
  RunDueTasks();  // must not reach the freed window
  EXPECT_EQ(task.DueTick(), 240u);
  CProgressClearTask empty(nullptr);
  EXPECT_EQ(empty.Run(), 120u);
}

TEST_F(ServicesWindowTest, APopupMenuAnswersPositionsInColumnsOfTwentyFour) {
  int32_t error = -1;
  CTextPopupMenu popup(&error);
  ASSERT_EQ(error, 0);
  for (int i = 0; i < 30; ++i) {
    const std::string text = "Item " + std::to_string(i);
    unsigned char p[32];
    p[0] = static_cast<unsigned char>(text.size());
    std::copy(text.begin(), text.end(), p + 1);
    ASSERT_TRUE(popup.Append(p));
  }
  EXPECT_FALSE(GetMenuState(popup.menu, 23, MF_BYPOSITION) & MF_MENUBREAK);
  EXPECT_TRUE(GetMenuState(popup.menu, 24, MF_BYPOSITION) & MF_MENUBREAK);
  unsigned char text[256];
  popup.GetItemText(29, text);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Item 29");
  // End and Return choose the last item; its position comes back, whatever its command.
  for (int key : {VK_END, VK_RETURN}) {
    ASSERT_TRUE(vell::testing::KeyDown(key));
    ASSERT_TRUE(vell::testing::KeyUp(key));
  }
  EXPECT_EQ(popup.Track(100, 100, 3), 29);
  EXPECT_TRUE(GetMenuState(popup.menu, 3, MF_BYPOSITION) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(popup.menu, 24, MF_BYPOSITION) & MF_MENUBREAK);
  // Escape dismisses it.
  ASSERT_TRUE(vell::testing::KeyDown(VK_ESCAPE));
  ASSERT_TRUE(vell::testing::KeyUp(VK_ESCAPE));
  EXPECT_EQ(popup.Track(100, 100, 0), -1);
}

TEST_F(ServicesWindowTest, TheSplashShowsItsPictureAndClosesAfterASecond) {
  CSplashWind missing;
  EXPECT_EQ(missing.Create(), -1);  // no picture 999 yet
  CRezFmt fork;
  ASSERT_EQ(fork.NewEmptyMap(), 0);
  const std::vector<uint8_t> picture = {0, 13, 0, 0, 0, 0, 0, 100, 0, 200, 0x11, 0x01, 0xFF};
  KLHandle h = 0;
  ASSERT_EQ(KLPtrToHand(picture.data(), &h, 13), 0);
  ASSERT_EQ(fork.AddResource(h, KLFourCC("PICT"), kSplashPictureId, nullptr), 0);
  KLSetResSource(1, &fork);
  auto* splash = new CSplashWind;
  ASSERT_EQ(splash->Create(), 0);
  EXPECT_EQ(gSplashWindow, splash);
  RECT outer{};
  GetWindowRect(splash->hwnd, &outer);
  EXPECT_EQ(outer.right - outer.left, 200);
  RECT client{};
  GetClientRect(frame_->hwnd, &client);
  MapWindowPoints(frame_->hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
  EXPECT_EQ(outer.left, client.left + (client.right - client.left - 200) / 2);  // centred in the frame
  EXPECT_EQ(outer.top, client.top + (client.bottom - client.top - 100) / 2);
  // The first periodic pass after tick 60 runs the task without closing anything.
  clock_.AdvanceTicks(60);
  RunDueTasks();
  ProcessCommandQueue();
  EXPECT_EQ(splash->task->runCount, 1);
  EXPECT_EQ(gSplashWindow, splash);
  clock_.AdvanceTicks(60);
  RunDueTasks();
  EXPECT_EQ(CommandQueueCount(), 1);
  ProcessCommandQueue();
  EXPECT_EQ(gSplashWindow, nullptr);
  // A click on the picture closes a new splash at once.
  splash = new CSplashWind;
  ASSERT_EQ(splash->Create(), 0);
  ASSERT_TRUE(vell::testing::ClickAt(vell::testing::ClientPoint(splash->hwnd, 50, 50)));
  ProcessCommandQueue();
  EXPECT_EQ(gSplashWindow, nullptr);
  KLSetResSource(1, nullptr);
}

}  // namespace
