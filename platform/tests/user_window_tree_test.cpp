// The window tree a program writes for another process, and the keys, clicks and menu choices
// that process sends back into the program's input stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/user/desktop.h"
#include "platform/user/desktop_link.h"
#include "platform/user/window_tree.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/user.h"
#include "testing/ui_env.h"
#include "testing/ui_process.h"
#include "testing/window_tree.h"

namespace vell::testing {
namespace {

constexpr UINT kOpen = 101, kGone = 102, kTicked = 103;

LRESULT CALLBACK DrivenProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND && HIWORD(w) == 0 && LOWORD(w) >= kOpen) ChildSay("command " + std::to_string(LOWORD(w)));
  return DefWindowProcA(h, m, w, l);
}

// A frame titled "Driven" with a File menu (Open; Gone greyed; Ticked checked) and an edit
// control beside a password box.
HWND MakeDrivenFrame() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DrivenProc;
  wc.lpszClassName = "DrivenFrame";
  RegisterClassA(&wc);
  HMENU file = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, kOpen, "&Open");
  AppendMenuA(file, MF_STRING | MF_GRAYED, kGone, "&Gone");
  AppendMenuA(file, MF_STRING | MF_CHECKED, kTicked, "&Ticked");
  HMENU bar = CreateMenu();
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
  HWND frame = CreateWindowExA(0, "DrivenFrame", "Driven", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300,
                               nullptr, bar, nullptr, nullptr);
  CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 200, 24, frame,
                  reinterpret_cast<HMENU>(7), nullptr, nullptr);
  CreateWindowExA(0, "Edit", "secret\tword", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_PASSWORD, 10, 50, 200, 24, frame,
                  reinterpret_cast<HMENU>(8), nullptr, nullptr);
  return frame;
}

TEST(WindowTreeChild, Run) {
  if (ChildRole() != "driven") GTEST_SKIP() << "runs only as a helper process";
  MakeDrivenFrame();
  ChildSay("ready");
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

class WindowTreeTest : public ::testing::Test {
 protected:
  UiTestEnvironment env;
};

// Windows come in z-order with their children after them, a describer's lines after their
// window, fields with tabs and line breaks survive, and a password box's text is never told.
TEST_F(WindowTreeTest, TheTreeNamesWindowsTheirContentAndMenusButNoPassword) {
  HWND frame = MakeDrivenFrame();
  ASSERT_NE(frame, nullptr);
  SetWindowTextA(GetDlgItem(frame, 7), "typed\there");
  HWND list = CreateWindowExA(0, "ListBox", "", WS_CHILD | WS_VISIBLE, 10, 90, 200, 60, frame,
                              reinterpret_cast<HMENU>(9), nullptr, nullptr);
  // Texts of the ANSI code page (1252: 0xAE the registered sign, 0xE9 e acute) are written
  // in UTF-8.
  for (const char* item : {"one", "two", "Velloridge\xae R\xe9sum\xe9"})
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  SendMessageA(list, LB_SETCURSEL, 1, 0);
  vell::user::SetWindowContentDescriber([](HWND hwnd, vell::user::WindowContent* content) {
    if (GetDlgCtrlID(hwnd) == 7) content->Add("row", {"a\tb", "line\nbreak", "back\\slash", "Caf\xe9"});
  });
  (void)PumpPending();
  WindowTree tree;
  ASSERT_TRUE(tree.Parse(vell::user::WindowTreeText()));
  vell::user::SetWindowContentDescriber(nullptr);
  EXPECT_EQ(tree.pid, ::getpid());

  const TreeWindow* top = tree.Titled("Driven");
  ASSERT_NE(top, nullptr) << tree.Describe();
  EXPECT_EQ(top->depth, 0);
  EXPECT_TRUE(top->visible && top->enabled);
  const auto family = tree.Family(*top);
  ASSERT_EQ(family.size(), 4u);
  const TreeWindow* edit = family[1];
  EXPECT_EQ(edit->parent, top->handle);
  EXPECT_EQ(edit->text, "typed\there");
  EXPECT_GT(edit->rect.left, top->rect.left) << "rectangles are on the screen";
  EXPECT_EQ(tree.Rows(*top),
            (std::vector<std::vector<std::string>>{{"a\tb", "line\nbreak", "back\\slash", "Caf\xc3\xa9"}}));
  EXPECT_EQ(family[2]->id, 8);
  EXPECT_EQ(family[2]->text, "");
  // A list box tells its items and which is selected.
  EXPECT_EQ(tree.Content(*family[3], "item"),
            (std::vector<std::vector<std::string>>{
                {"0", "one", "0"}, {"1", "two", "1"}, {"2", "Velloridge\xc2\xae R\xc3\xa9sum\xc3\xa9", "0"}}));

  const TreeMenuItem* file = tree.BarItemAt(top->handle, "0");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->text, "&File");
  EXPECT_TRUE(file->popup && file->placed);
  EXPECT_LT(file->rect.top, edit->rect.top) << "the bar is above the client area";
  ASSERT_NE(tree.BarItem(kGone), nullptr);
  EXPECT_TRUE(tree.BarItem(kGone)->greyed);
  EXPECT_TRUE(tree.BarItem(kTicked)->checked);
  EXPECT_FALSE(tree.BarItem(kOpen)->greyed);
  EXPECT_EQ(tree.BarItem(kOpen)->path, "0.0");
}

// From another process, as a person at the keyboard and mouse: a click puts the focus in the
// edit control, typed keys land there (Shift for capitals), the menu's Open is chosen with two
// clicks and reaches the window as its command, and the greyed item cannot be chosen.
TEST_F(WindowTreeTest, AnotherProcessSeesTheWindowsAndDrivesKeysClicksAndMenus) {
  ChildProcess child("WindowTreeChild.Run", "driven");
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.ReadLine(), "ready");
  DeskDriver driver(env.desktop(), child.pid());
  ASSERT_NE(driver.WaitForWindow("Driven"), nullptr) << driver.last().Describe();
  const TreeWindow* edit = driver.last().OfClass("Edit");
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(driver.Click(*edit));
  ASSERT_TRUE(driver.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->id == 7; }))
      << driver.last().Describe();
  ASSERT_TRUE(driver.Type("Hello, World!"));
  EXPECT_TRUE(driver.WaitFor([](const WindowTree& t) { return t.Focus() && t.Focus()->text == "Hello, World!"; }))
      << driver.last().Describe();

  ASSERT_TRUE(driver.ChooseMenu(kOpen)) << driver.last().Describe();
  EXPECT_EQ(child.ReadLine(), "command 101");
  EXPECT_FALSE(driver.ChooseMenu(kGone));
  EXPECT_TRUE(driver.WaitFor([](const WindowTree& t) { return t.OfClass("#32768") == nullptr; }))
      << "the menu closed again";
  ASSERT_TRUE(driver.ChooseMenu(kTicked)) << driver.last().Describe();
  EXPECT_EQ(child.ReadLine(), "command 103") << "nothing came of the greyed item";
  child.Kill();
}

}  // namespace
}  // namespace vell::testing
