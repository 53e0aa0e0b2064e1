#include <optional>
#include <vector>

#include "platform/tests/dialogs_fixture.h"
#include "platform/win32/menus.h"

namespace vell::testing {
namespace {

class Menus : public DialogsTest {
 protected:
  // File: Open (101), Save (102, grayed), separator, Recent > (one 201, two 202), Exit (103).
  HMENU BuildBar() {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    HMENU recent = CreatePopupMenu();
    AppendMenuA(recent, MF_STRING, 201, "one");
    AppendMenuA(recent, MF_STRING, 202, "two");
    AppendMenuA(file, MF_STRING, 101, "&Open...\tCtrl+O");
    AppendMenuA(file, MF_STRING | MF_GRAYED, 102, "&Save");
    AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(file, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), "&Recent");
    AppendMenuA(file, MF_STRING, 103, "E&xit");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
    AppendMenuA(bar, MF_STRING, 120, "&Help");
    return bar;
  }

  // The WM_COMMAND wParams the main window received, in order.
  std::vector<WPARAM> LoggedCommands() const {
    std::vector<WPARAM> out;
    for (const LoggedMessage& m : recorder_.log()) {
      if (m.hwnd == main_ && m.message == WM_COMMAND) out.push_back(m.wparam);
    }
    return out;
  }
};

TEST_F(Menus, ItemsAreFoundByCommandDepthFirstAndChangedInPlace) {
  HMENU bar = BuildBar();
  EXPECT_EQ(CheckMenuItem(bar, 202, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(MF_UNCHECKED));
  EXPECT_EQ(GetMenuState(bar, 202, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
  EXPECT_EQ(CheckMenuItem(bar, 202, MF_BYCOMMAND | MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
  EXPECT_EQ(EnableMenuItem(bar, 101, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
  EXPECT_TRUE(GetMenuState(bar, 101, MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_EQ(EnableMenuItem(bar, 102, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);

  // A submenu opener reports its item count in the high byte.
  EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION), static_cast<UINT>((5 << 8) | MF_POPUP));

  // Absent commands fail without touching anything.
  EXPECT_EQ(CheckMenuItem(bar, 999, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(-1));
  EXPECT_EQ(GetMenuState(bar, 999, MF_BYCOMMAND), static_cast<UINT>(-1));
  EXPECT_FALSE(ModifyMenuA(bar, 999, MF_BYCOMMAND, 998, "x"));
  EXPECT_FALSE(InsertMenuA(bar, 999, MF_BYCOMMAND, 998, "x"));

  HMENU file = GetSubMenu(bar, 0);
  ASSERT_TRUE(InsertMenuA(bar, 103, MF_BYCOMMAND | MF_STRING, 104, "&Print"));  // before Exit
  EXPECT_EQ(GetMenuItemID(file, 4), 104u);
  ASSERT_TRUE(ModifyMenuA(bar, 104, MF_BYCOMMAND | MF_STRING | MF_CHECKED, 105, "Print &All"));
  char text[32];
  EXPECT_EQ(GetMenuStringA(bar, 105, text, sizeof text, MF_BYCOMMAND), 10);
  EXPECT_STREQ(text, "Print &All");
  EXPECT_TRUE(GetMenuState(file, 4, MF_BYPOSITION) & MF_CHECKED);
  ASSERT_TRUE(DeleteMenu(bar, 105, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(file), 5);
  EXPECT_EQ(GetMenuItemID(file, 3), static_cast<UINT>(-1));  // the Recent opener

  // Deleting the opener destroys its submenu.
  HMENU recent = GetSubMenu(file, 3);
  ASSERT_TRUE(DeleteMenu(file, 3, MF_BYPOSITION));
  EXPECT_FALSE(IsMenu(recent));
  EXPECT_EQ(GetMenuState(bar, 201, MF_BYCOMMAND), static_cast<UINT>(-1));

  // A menu cannot become its own submenu.
  EXPECT_FALSE(AppendMenuA(file, MF_POPUP, reinterpret_cast<UINT_PTR>(bar), "loop"));

  ASSERT_TRUE(DestroyMenu(bar));
  EXPECT_FALSE(IsMenu(file));
  SetLastError(0);
  EXPECT_EQ(GetMenuItemCount(bar), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
}

TEST_F(Menus, TrackPopupMenuPostsTheCommandChosenWithKeys) {
  HMENU bar = BuildBar();
  HMENU file = GetSubMenu(bar, 0);
  // Down lands on Open, Down again on Save (grayed items are highlighted too), where Enter
  // does nothing; Up and Enter choose Open.
  Key(VK_DOWN);
  Key(VK_DOWN);
  Key(VK_RETURN);  // Save: grayed, nothing happens
  Key(VK_UP);
  Key(VK_RETURN);
  ASSERT_TRUE(TrackPopupMenu(file, TPM_LEFTALIGN, 100, 100, 0, main_, nullptr));
  EXPECT_EQ(TakeCommand(main_), 101);
  EXPECT_EQ(TakeCommand(main_), -1);
  // The Return that chose leaves no character behind for the window under the menu.
  EXPECT_EQ(TakeCommand(main_, WM_CHAR), -1);
  // The owner heard of the popup and of every highlight, and of the loop's end.
  EXPECT_EQ(recorder_.Count(main_, WM_INITMENUPOPUP), 1u);
  EXPECT_GE(recorder_.Count(main_, WM_MENUSELECT), 3u);
  EXPECT_EQ(recorder_.log().back().message, WM_EXITMENULOOP);

  // With TPM_RETURNCMD the command comes back and nothing is posted; Escape chooses nothing.
  Key(VK_END);
  Key(VK_RETURN);
  EXPECT_EQ(TrackPopupMenu(file, TPM_RETURNCMD, 100, 100, 0, main_, nullptr), 103);
  EXPECT_EQ(TakeCommand(main_), -1);
  Key(VK_ESCAPE);
  EXPECT_EQ(TrackPopupMenu(file, TPM_RETURNCMD, 100, 100, 0, main_, nullptr), 0);

  // Right opens the cascade; its second item is chosen.
  Key(VK_UP);
  Key(VK_UP);
  Key(VK_RIGHT);
  Key(VK_DOWN);
  Key(VK_RETURN);
  EXPECT_EQ(TrackPopupMenu(file, TPM_RETURNCMD, 100, 100, 0, main_, nullptr), 202);
  DestroyMenu(bar);

  SetLastError(0);
  EXPECT_FALSE(TrackPopupMenu(file, 0, 0, 0, 0, main_, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
}

// A letter two items share moves the highlight between them (round the end) and chooses
// neither; Return chooses the one highlighted. A letter of one item chooses it at once, and
// so does one that only a greyed item shares.
TEST_F(Menus, ALetterSharedByItemsCyclesBetweenThem) {
  HMENU file = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, 401, "&New Message\tCtrl+N");
  AppendMenuA(file, MF_STRING, 402, "&Close");
  AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(file, MF_STRING, 403, "&New Settings...");
  Key('N');
  Key('N');
  Key(VK_RETURN);
  EXPECT_EQ(TrackPopupMenu(file, TPM_RETURNCMD, 100, 100, 0, main_, nullptr), 403);
  Key('N');
  Key('N');
  Key('N');
  Key(VK_RETURN);
  EXPECT_EQ(TrackPopupMenu(file, TPM_RETURNCMD, 100, 100, 0, main_, nullptr), 401);
  Key('C');
  EXPECT_EQ(TrackPopupMenu(file, TPM_RETURNCMD, 100, 100, 0, main_, nullptr), 402);
  // A greyed item sharing the letter is passed by: the one left is chosen at once.
  EnableMenuItem(file, 403, MF_BYCOMMAND | MF_GRAYED);
  Key('N');
  EXPECT_EQ(TrackPopupMenu(file, TPM_RETURNCMD, 100, 100, 0, main_, nullptr), 401);
  DestroyMenu(file);
}

TEST_F(Menus, AClickOnAnItemChoosesItAndAClickOutsideCancels) {
  HMENU popup = CreatePopupMenu();
  AppendMenuA(popup, MF_STRING, 301, "First");
  AppendMenuA(popup, MF_STRING, 302, "Second");
  AppendMenuA(popup, MF_OWNERDRAW, 303, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(0x453)));
  std::vector<ULONG_PTR> drawn;
  int idles = 0;
  bool click_outside = false;
  recorder_.SetHandler(main_, [&](HWND hwnd, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (m == WM_MEASUREITEM) {
      auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
      EXPECT_EQ(mis->CtlType, static_cast<UINT>(ODT_MENU));
      mis->itemWidth = 60;
      mis->itemHeight = 30;
      return TRUE;
    }
    if (m == WM_DRAWITEM) {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(l);
      drawn.push_back(dis->itemData);
      EXPECT_EQ(dis->rcItem.bottom - dis->rcItem.top, 30);
      FillRect(dis->hDC, &dis->rcItem, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      return TRUE;
    }
    if (m == WM_ENTERIDLE && w == MSGF_MENU && idles++ == 0) {
      // The popup is up: click its second item, or somewhere far from it.
      RECT r;
      EXPECT_TRUE(GetMenuItemRect(hwnd, popup, 1, &r));
      Snapshot("menu_popup");
      Click(click_outside ? POINT{600, 600} : Center(r));
      return 0;
    }
    return std::nullopt;
  });
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 50, 60, 0, main_, nullptr), 302);
  ASSERT_FALSE(drawn.empty());
  for (ULONG_PTR d : drawn) EXPECT_EQ(d, 0x453u);
  idles = 0;
  click_outside = true;
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 50, 60, 0, main_, nullptr), 0);
  DestroyMenu(popup);
}

TEST_F(Menus, TheMenuBarIsDrawnInTheFrameAndTrackedByMouseAndKeys) {
  HMENU bar = BuildBar();
  RECT client_before;
  GetClientRect(main_, &client_before);
  ASSERT_TRUE(SetMenu(main_, bar));
  EXPECT_EQ(GetMenu(main_), bar);
  RECT client_after;
  GetClientRect(main_, &client_after);
  EXPECT_EQ(client_before.bottom - client_after.bottom, GetSystemMetrics(SM_CYMENU));
  PumpPending();
  RECT file_rect;
  ASSERT_TRUE(GetMenuItemRect(main_, bar, 0, &file_rect));
  RECT wr;
  GetWindowRect(main_, &wr);
  EXPECT_GT(file_rect.top, wr.top);
  // The bar is painted in the menu colour with its texts.
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetPixel(screen, wr.right - 20, file_rect.top + 1), GetSysColor(COLOR_MENU));
  bool text = false;
  for (int x = file_rect.left; x < file_rect.right && !text; ++x) {
    for (int y = file_rect.top; y < file_rect.bottom && !text; ++y) text = GetPixel(screen, x, y) == GetSysColor(COLOR_MENUTEXT);
  }
  EXPECT_TRUE(text);
  ReleaseDC(nullptr, screen);
  Snapshot("menu_bar");

  // Mouse: a click on "File" opens it; at the first idle a click on "Exit" chooses it.
  int idles = 0;
  recorder_.SetHandler(main_, [&](HWND hwnd, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_ENTERIDLE && w == MSGF_MENU && idles++ == 0) {
      RECT r;
      EXPECT_TRUE(GetMenuItemRect(hwnd, GetSubMenu(bar, 0), 4, &r));
      Snapshot("menu_bar_open");
      Click(Center(r));
    }
    return std::nullopt;
  });
  recorder_.Clear();
  Click(Center(file_rect));
  PumpPending();
  EXPECT_EQ(LoggedCommands(), std::vector<WPARAM>{103});
  EXPECT_EQ(recorder_.Count(main_, WM_INITMENU), 1u);

  // Keys: Alt+F opens File by its mnemonic, then R opens Recent and T... "two" has no
  // mnemonic, so the owner is asked (WM_MENUCHAR) and answers "execute item 1".
  recorder_.SetHandler(main_, [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_MENUCHAR && LOWORD(w) == 't') return MAKELRESULT(1, MNC_EXECUTE);
    return std::nullopt;
  });
  recorder_.Clear();
  Key('F', false, true);
  Key('R');
  Key('T');
  PumpPending();
  EXPECT_EQ(LoggedCommands(), std::vector<WPARAM>{202});
  DestroyWindow(main_);
  EXPECT_FALSE(IsMenu(bar));  // a window's menu goes with it
}

TEST_F(Menus, AcceleratorsSendCommandsWithHighWordOne) {
  HMENU bar = BuildBar();
  SetMenu(main_, bar);
  HACCEL table = LoadAcceleratorsA(GetModuleHandleA(nullptr), "Main");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(CopyAcceleratorTableA(table, nullptr, 0), 3);
  recorder_.Clear();
  // The modifier keys count as the thread's retrieved key state says, so they are pumped;
  // the window keeps Alt from opening its menu.
  recorder_.SetHandler(main_, [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_SYSKEYDOWN || m == WM_SYSKEYUP) return 0;
    return std::nullopt;
  });
  auto modifiers = [](bool ctrl, bool alt, bool down) {
    if (ctrl) user::InjectKey(VK_CONTROL, down);
    if (alt) user::InjectKey(VK_MENU, down);
    PumpPending();
  };
  auto translate = [&](UINT message, WPARAM key, bool ctrl, bool alt) {
    modifiers(ctrl, alt, true);
    MSG msg{main_, message, key, 0, 0, {}};
    int r = TranslateAcceleratorA(main_, table, &msg);
    modifiers(ctrl, alt, false);
    return r;
  };
  auto commands = [&] {
    std::vector<WPARAM> out = LoggedCommands();
    recorder_.Clear();
    return out;
  };
  EXPECT_EQ(translate(WM_KEYDOWN, 'O', true, false), 1);
  EXPECT_EQ(commands(), std::vector<WPARAM>{MAKEWPARAM(101, 1)});
  EXPECT_EQ(translate(WM_KEYDOWN, 'O', false, false), 0);  // Ctrl is part of the key
  EXPECT_EQ(translate(WM_CHAR, 0x0B, false, false), 1);    // "^K", a control character
  EXPECT_EQ(commands(), std::vector<WPARAM>{MAKEWPARAM(110, 1)});
  EXPECT_EQ(translate(WM_SYSKEYDOWN, VK_F4, false, true), 1);
  EXPECT_EQ(commands(), std::vector<WPARAM>{MAKEWPARAM(103, 1)});

  // A grayed command is swallowed: translated, but no WM_COMMAND.
  ACCEL save{FVIRTKEY | FCONTROL, 'S', 102};
  HACCEL own = CreateAcceleratorTableA(&save, 1);
  MSG msg{main_, WM_KEYDOWN, 'S', 0, 0, {}};
  modifiers(true, false, true);
  EXPECT_EQ(TranslateAcceleratorA(main_, own, &msg), 1);
  modifiers(true, false, false);
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(DestroyAcceleratorTable(own));
  EXPECT_TRUE(DestroyAcceleratorTable(table));
}

TEST_F(Menus, ResourcesLoadAndDamagedOnesFailCleanly) {
  HMODULE self = GetModuleHandleA(nullptr);
  HMENU bar = LoadMenuA(self, "menubar");  // names compare without regard to case
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(GetMenuItemCount(bar), 2);
  EXPECT_TRUE(GetMenuState(bar, 202, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(bar, 102, MF_BYCOMMAND) & MF_GRAYED);
  DestroyMenu(bar);

  SetLastError(0);
  EXPECT_EQ(LoadMenuA(self, MAKEINTRESOURCEA(901)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(LoadMenuA(self, "NoSuchMenu"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadAcceleratorsA(self, "NoSuchTable"), nullptr);

  // Templates cut anywhere fail without leaving menus behind.
  const uint8_t tmpl[] = {0, 0, 0, 0, 0x90, 0, 'A', 0, 0, 0, 0x80, 0, 7, 0, 'B', 0, 0, 0};
  HMENU whole = LoadMenuFromTemplate(tmpl, sizeof tmpl);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(GetMenuState(whole, 7, MF_BYCOMMAND), 0u);
  DestroyMenu(whole);
  for (size_t n = 0; n < sizeof tmpl; ++n) EXPECT_EQ(LoadMenuFromTemplate(tmpl, n), nullptr) << n;
}

TEST_F(Menus, TheSystemMenuCarriesTheWindowCommands) {
  HMENU sys = GetSystemMenu(main_, FALSE);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(GetSystemMenu(main_, FALSE), sys);
  EXPECT_NE(GetMenuState(sys, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));
  EXPECT_TRUE(GetMenuState(sys, SC_RESTORE, MF_BYCOMMAND) & MF_GRAYED);
  // Alt+Space opens it; Enter on the first enabled item... choose Close with its mnemonic.
  recorder_.Clear();
  Key(VK_SPACE, false, true);
  Key('C');
  PumpPending();
  EXPECT_FALSE(IsWindow(main_));  // the posted SC_CLOSE closed it
}

}  // namespace
}  // namespace vell::testing
