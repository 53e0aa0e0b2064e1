// MDI: a frame with its client and children; default placement in a cascade, activation,
// the window menu, cascading and tiling, closing through the client and the keyboard.
#include <gtest/gtest.h>

#include "platform/user/controls.h"
#include "platform/win32/menus.h"
#include "platform/win32/user.h"
#include "platform/win32/user_input.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace vell::testing {
namespace {

HWND g_client = nullptr;
std::vector<std::pair<HWND, LPARAM>> g_activations;  // (receiver, activated)

LRESULT CALLBACK FrameProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefFrameProcA(hwnd, g_client, message, wparam, lparam);
}

LRESULT CALLBACK ChildProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_MDIACTIVATE) g_activations.emplace_back(hwnd, lparam);
  return DefMDIChildProcA(hwnd, message, wparam, lparam);
}

class MdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vell::user::EnsureSystemClasses();
    WNDCLASSA wc{};
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = "MdiTestFrame";
    ASSERT_NE(RegisterClassA(&wc), 0);
    wc.lpfnWndProc = ChildProc;
    wc.lpszClassName = "MdiTestChild";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    ASSERT_NE(RegisterClassA(&wc), 0);
    frame_ = CreateWindowExA(0, "MdiTestFrame", "Frame", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(frame_, nullptr);
    menu_ = CreatePopupMenu();
    CLIENTCREATESTRUCT ccs{menu_, 100};
    RECT area{};
    GetClientRect(frame_, &area);
    g_client = CreateWindowExA(0, "mdiclient", nullptr, WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, area.right,
                               area.bottom, frame_, nullptr, nullptr, &ccs);
    ASSERT_NE(g_client, nullptr);
    ShowWindow(frame_, SW_SHOW);
    g_activations.clear();
  }
  void TearDown() override {
    DestroyMenu(menu_);
    g_client = nullptr;
  }

  HWND NewChild(const char* title, int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
                int cy = CW_USEDEFAULT) {
    MDICREATESTRUCTA mcs{"MdiTestChild", title, nullptr, x, y, cx, cy, WS_VISIBLE, 0};
    return reinterpret_cast<HWND>(SendMessageA(g_client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mcs)));
  }
  HWND Active() { return reinterpret_cast<HWND>(SendMessageA(g_client, WM_MDIGETACTIVE, 0, 0)); }
  static RECT InClient(HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, g_client, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  UiTestEnvironment env_;
  HWND frame_ = nullptr;
  HMENU menu_ = nullptr;
};

TEST_F(MdiTest, ChildrenAtDefaultPositionsCascadeAndTheNewestIsActive) {
  HWND a = NewChild("One");
  HWND b = NewChild("Two");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetParent(a), g_client);
  EXPECT_NE(GetWindowLongA(a, GWL_EXSTYLE) & WS_EX_MDICHILD, 0);
  RECT ra = InClient(a), rb = InClient(b);
  const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
  EXPECT_EQ(ra.left, 0);
  EXPECT_EQ(rb.left - ra.left, step);
  EXPECT_EQ(rb.top - ra.top, step);
  EXPECT_EQ(Active(), b);
  EXPECT_EQ(GetFocus(), b);
  // The window menu lists both, ids from the first child id, the active one checked.
  EXPECT_EQ(GetMenuItemCount(menu_), 2);
  EXPECT_EQ(GetMenuItemID(menu_, 0), 100u);
  EXPECT_NE(GetMenuState(menu_, 101, MF_BYCOMMAND) & MF_CHECKED, 0u);
  // Both children heard of the change: a was told b came.
  ASSERT_FALSE(g_activations.empty());
  EXPECT_EQ(g_activations.back().first, b);
}

TEST_F(MdiTest, ActivationByMessageByWindowMenuAndByClosing) {
  HWND a = NewChild("One");
  HWND b = NewChild("Two");
  HWND c = NewChild("Three");
  SendMessageA(g_client, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(a), 0);
  EXPECT_EQ(Active(), a);
  EXPECT_EQ(GetWindow(g_client, GW_CHILD), a);  // brought to the top
  // The frame's default procedure turns a window-menu command into activation.
  SendMessageA(frame_, WM_COMMAND, 101, 0);
  EXPECT_EQ(Active(), b);
  // Closing the active child activates the topmost remaining one and renumbers the menu.
  SendMessageA(b, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(b));
  EXPECT_EQ(Active(), a);
  EXPECT_EQ(GetMenuItemCount(menu_), 2);
  EXPECT_EQ(GetWindowLongPtrA(c, GWLP_ID), 101);
  SendMessageA(g_client, WM_MDIDESTROY, reinterpret_cast<WPARAM>(a), 0);
  SendMessageA(g_client, WM_MDIDESTROY, reinterpret_cast<WPARAM>(c), 0);
  EXPECT_EQ(Active(), nullptr);
  EXPECT_EQ(GetMenuItemCount(menu_), 0);
}

TEST_F(MdiTest, CascadeAndTileArrangeTheVisibleChildren) {
  HWND a = NewChild("One", 5, 5, 100, 100);
  HWND b = NewChild("Two", 50, 50, 100, 100);
  HWND c = NewChild("Three", 70, 90, 100, 100);
  EXPECT_EQ(SendMessageA(g_client, WM_MDICASCADE, 0, 0), 3);
  const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
  EXPECT_EQ(InClient(a).left, 0);
  EXPECT_EQ(InClient(b).top, step);
  EXPECT_EQ(InClient(c).top, 2 * step);
  EXPECT_EQ(GetWindow(g_client, GW_CHILD), c);  // the order on screen is kept

  RECT area{};
  GetClientRect(g_client, &area);
  ShowWindow(b, SW_HIDE);
  EXPECT_EQ(SendMessageA(g_client, WM_MDITILE, MDITILE_VERTICAL, 0), 2);
  RECT rc = InClient(c), ra = InClient(a);
  EXPECT_EQ(rc.left, 0);
  EXPECT_EQ(ra.left, area.right / 2);
  EXPECT_EQ(ra.bottom - ra.top, area.bottom);
  EXPECT_EQ(SendMessageA(g_client, WM_MDITILE, MDITILE_HORIZONTAL, 0), 2);
  rc = InClient(c), ra = InClient(a);
  EXPECT_EQ(ra.top, area.bottom / 2);
  EXPECT_EQ(ra.right - ra.left, area.right);
}

TEST_F(MdiTest, ControlF4ClosesAndControlF6MovesOn) {
  HWND a = NewChild("One");
  HWND b = NewChild("Two");
  BYTE keys[256] = {};
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  MSG msg{g_client, WM_KEYDOWN, VK_F6, 0, 0, {}};
  EXPECT_TRUE(TranslateMDISysAccel(g_client, &msg));
  EXPECT_EQ(Active(), a);
  msg.wParam = VK_F4;
  EXPECT_TRUE(TranslateMDISysAccel(g_client, &msg));
  EXPECT_FALSE(IsWindow(a));
  EXPECT_EQ(Active(), b);
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
  EXPECT_FALSE(TranslateMDISysAccel(g_client, &msg));
  EXPECT_TRUE(IsWindow(b));
}

TEST_F(MdiTest, FrameSizeFollowsIntoTheClient) {
  MoveWindow(frame_, 0, 0, 500, 400, TRUE);
  RECT frame{}, client{};
  GetClientRect(frame_, &frame);
  GetClientRect(g_client, &client);
  EXPECT_EQ(client.right, frame.right);
  EXPECT_EQ(client.bottom, frame.bottom);
}

// A click on a background child's caption or client area, in a frame already active, brings
// that child to the front: the child is asked to activate on every press, not only when the
// frame itself was inactive.
TEST_F(MdiTest, AClickOnABackgroundChildActivatesIt) {
  HWND a = NewChild("One", 0, 0, 200, 150);
  HWND b = NewChild("Two", 40, 40, 200, 150);
  SetActiveWindow(frame_);
  ASSERT_EQ(GetActiveWindow(), frame_);
  ASSERT_EQ(Active(), b);
  RECT ra{};
  GetWindowRect(a, &ra);
  ASSERT_TRUE(ClickAt(POINT{ra.left + 30, ra.top + 5}));  // a's caption, left of b
  EXPECT_EQ(Active(), a);
  EXPECT_EQ(GetWindow(g_client, GW_CHILD), a);
  RECT rb{};
  GetWindowRect(b, &rb);
  ASSERT_TRUE(ClickAt(POINT{rb.right - 10, rb.bottom - 10}));  // b's client area, below a
  EXPECT_EQ(Active(), b);
  EXPECT_EQ(GetWindow(g_client, GW_CHILD), b);
}

}  // namespace
}  // namespace vell::testing
