// Context menus: the pop-up menu collects the commands a target enables, once each and with
// the menu bar's texts, leaves out a skipped block, copies a submenu for a group, and the
// context-menu operation asks the target with its chain cut, puts the menu bar back and
// dispatches nothing when there is nothing to choose.
#include "client/objects/popupmenu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/objects/commander.h"
#include "client/objects/hwndtable.h"
#include "client/objects/mouse.h"
#include "client/objects/wind.h"
#include "platform/win32/menus.h"
#include "testing/ui_env.h"

namespace {

const unsigned char* P(const char* text) {
  static std::vector<std::string> kept;
  kept.push_back(std::string(1, char(std::strlen(text))) + text);
  return reinterpret_cast<const unsigned char*>(kept.back().data());
}

class CMenuTarget : public CCommander {
 public:
  void UpdateMenus() override {
    ++updates;
    chainCut = chainCut || NextHandler() == nullptr;
    for (int32_t c : enabled) (void)gMenuBar->EnableItem(c);
  }
  int32_t DoCommand(int32_t command) override {
    // The context menu's states: the commander's own handling runs UpdateMenus.
    if (command == kCmdContextMenuStates) return CCommander::DoCommand(command);
    done.push_back(command);
    return 1;
  }
  std::vector<int32_t> enabled, done;
  int updates = 0;
  bool chainCut = false;
};

std::vector<std::string> Texts(HMENU menu) {
  std::vector<std::string> out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    if ((GetMenuState(menu, UINT(i), MF_BYPOSITION) & MF_SEPARATOR) != 0) {
      out.push_back("-");
      continue;
    }
    char text[64] = {};
    const int n = GetMenuStringA(menu, UINT(i), text, sizeof text, MF_BYPOSITION);
    std::string t(text, size_t(n > 0 ? n : 0));
    const size_t tab = t.find('\t');
    out.push_back(tab == std::string::npos ? t : t.substr(0, tab));
  }
  return out;
}

class PopupMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar_.BeginBuild(0);
    ASSERT_EQ(bar_.BeginSubmenu(P("File")), 1);
    for (auto [text, command] : {std::pair<const char*, int32_t>{"Open", 2}, {"Save", 5}, {"Print", 9}, {"Close", 4}})
      ASSERT_EQ(bar_.AppendItem(P(text), 0, 0, 0, command), 1);
    (void)bar_.EndSubmenu();
    ASSERT_EQ(bar_.BeginSubmenu(P("Edit")), 1);
    for (auto [text, command] : {std::pair<const char*, int32_t>{"Cut", 18}, {"Copy", 19}, {"Paste", 20}})
      ASSERT_EQ(bar_.AppendItem(P(text), 0, 0, 0, command), 1);
    (void)bar_.EndSubmenu();
    (void)bar_.EndBuild();
  }

  vell::testing::UiTestEnvironment env_;
  CKLMenuBar bar_;
};

TEST_F(PopupMenuTest, CollectsEnabledCommandsOnceWithTheMenuBarsTexts) {
  CPopupMenu* popup = CPopupMenu::Create(&bar_);
  ASSERT_NE(popup, nullptr);
  for (int32_t c : {0, 2, 5, 5, 0, 0, 260, 9, 261, 4, 999}) EXPECT_TRUE(popup->EnableItem(c));
  EXPECT_EQ(Texts(popup->Popup()), (std::vector<std::string>{"Open", "Save", "-", "Close", "-"}));
  EXPECT_TRUE(popup->IsItemEnabled(5));
  EXPECT_FALSE(popup->IsItemEnabled(9)) << "inside the skipped block";
  // A group: the Edit menu's items from Copy on.
  popup->EnableItemRange(19, 0);
  HMENU edit = GetSubMenu(popup->Popup(), popup->ItemCount() - 1);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(Texts(edit), (std::vector<std::string>{"Copy", "Paste"}));
  // Another command of the same menu brings it in no second time.
  const int32_t items = popup->ItemCount();
  popup->EnableItemRange(20, 2);
  EXPECT_EQ(popup->ItemCount(), items);
  delete popup;
}

TEST_F(PopupMenuTest, TheTargetIsAskedWithItsChainCutAndTheMenuBarComesBack) {
  CKLMenuBar* before = gMenuBar;
  gMenuBar = &bar_;
  CMenuTarget next, target;
  target.SetNextHandler(&next);
  // A target that enables nothing: no menu to show, nothing dispatched.
  HWND owner = CreateWindowExA(0, "Static", "Owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(ShowContextMenu(&target, owner, POINT{20, 20}), 0);
  EXPECT_EQ(target.updates, 2) << "the menu bar's states, then the pop-up's";
  EXPECT_TRUE(target.chainCut);
  EXPECT_EQ(target.NextHandler(), &next);
  EXPECT_EQ(gMenuBar, &bar_);
  EXPECT_TRUE(target.done.empty());
  DestroyWindow(owner);
  gMenuBar = before;
}

// A right click in a window asks the current target for its context menu, as the context-menu
// operation does (the menu bar's states, then the pop-up's); Escape, waiting in the queue,
// closes each menu with nothing chosen.
TEST_F(PopupMenuTest, ARightClickInAWindowAsksTheTargetForItsContextMenu) {
  InitHwndTable();
  ASSERT_EQ(RegisterWindowClasses(nullptr), 1);
  CKLMenuBar* before = gMenuBar;
  CCommander* targetBefore = gTarget;
  gMenuBar = &bar_;
  CMenuTarget target;
  target.enabled = {5};
  auto* window = new CWind;
  RECT r{10, 10, 210, 160};
  ASSERT_EQ(window->Create(kFrameDocument | kFrameCaption | kFrameOnDesktop, &r, nullptr, 1, 0), 0);
  ShowWindow(window->hwnd, SW_SHOW);
  gTarget = &target;  // the window made itself the target when it was shown
  PostMessageA(window->hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
  SendMessageA(window->hwnd, WM_RBUTTONUP, 0, MAKELPARAM(20, 20));
  EXPECT_EQ(target.updates, 2);
  EXPECT_TRUE(target.chainCut);
  // The menu key asks too (no point: the window's corner).
  PostMessageA(window->hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
  SendMessageA(window->hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window->hwnd), -1);
  EXPECT_EQ(target.updates, 4);
  EXPECT_TRUE(target.done.empty());
  CPropertyRoot::Dispose(window);
  gTarget = targetBefore;
  gMenuBar = before;
}

// A list waits after a mouse-down to see whether a drag starts; a right click that did not move
// gives its release back to the window, whose default answer is the context menu.
TEST_F(PopupMenuTest, ARightClickThatDidNotMoveKeepsItsReleaseForTheWindow) {
  HWND owner = CreateWindowExA(0, "Static", "Owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(owner, nullptr);
  MSG stale{};
  while (PeekMessageA(&stale, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
  }
  PostMessageA(owner, WM_RBUTTONUP, 0, MAKELPARAM(20, 20));
  EXPECT_EQ(WaitMouseMoved(), 0);
  MSG back{};
  ASSERT_TRUE(PeekMessageA(&back, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  EXPECT_EQ(back.message, static_cast<UINT>(WM_RBUTTONUP));
  EXPECT_EQ(back.hwnd, owner);
  // A left click's release stays taken.
  PostMessageA(owner, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
  EXPECT_EQ(WaitMouseMoved(), 0);
  EXPECT_FALSE(PeekMessageA(&back, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
  DestroyWindow(owner);
}

}  // namespace
