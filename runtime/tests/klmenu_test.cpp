#include "runtime/klmenu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi/screen.h"
#include "runtime/klmenuparse.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "runtime/tests/klconwin_fixture.h"
#include "testing/console_capture.h"
#include "testing/ui_env.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vell::testing::ConsoleCapture;
using vell::testing::MakeFrame;
using vell::testing::UiProgram;
using vell::testing::UiTestEnvironment;

namespace {

std::string Text(HMENU menu, int position) {
  char text[256] = {};
  GetMenuStringA(menu, static_cast<UINT>(position), text, sizeof text, MF_BYPOSITION);
  return text;
}

// The texts of a menu's items ("-" for a separator, "#<data>" for an owner-drawn item).
std::vector<std::string> Texts(HMENU menu) {
  std::vector<std::string> out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    if (!GetSubMenu(menu, i) && (state & MF_SEPARATOR)) {
      out.push_back("-");
    } else if (!GetSubMenu(menu, i) && (state & MF_OWNERDRAW)) {
      MENUITEMINFOA info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_DATA;
      GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info);
      out.push_back("#" + std::to_string(info.dwItemData));
    } else {
      out.push_back(Text(menu, i));
    }
  }
  return out;
}

unsigned char* P(KLStr255& s, const char* text) {
  KLPStrSet(s, text);
  return s;
}

std::string ItemText(CKLMenuBar& bar, int command) {
  KLStr255 text;
  bar.GetItemText(command, text, 255);
  return KLPStrToString(text);
}

// ---- Menus from the string lists ----

class MenusFromLists : public ::testing::Test {
 protected:
  UiTestEnvironment ui_;
  UiProgram program_{{"", /*without_menu_bar=*/true}};
};

TEST_F(MenusFromLists, BuildsTheBarTheShortcutsAndTheirTexts) {
  ConsoleCapture log;
  CKLMenuBar bar;
  ASSERT_EQ(bar.Load(), kNoErr);
  HMENU menu = bar.GetMenu();
  ASSERT_NE(menu, nullptr);
  // "m411S901" belongs to another platform; "w419S903" is the Windows entry.
  EXPECT_THAT(Texts(menu), ElementsAre("&File", "&Edit", "&Help"));
  // "m104" and "C" are ignored; "522e" is an ordinary item; "105Q" is made with what was
  // read before the unknown option; 451 is drawn by its owner with its colour.
  EXPECT_THAT(Texts(GetSubMenu(menu, 0)), ElementsAre("&New\tCtrl+N", "&Open...\tCtrl+O", "&Save\tCtrl+S", "-",
                                                      "E&xit\tU", "&Bold", "&Close", "#16711680"));
  EXPECT_EQ(KLMenuItemColor(451), 0xFF000000u);
  EXPECT_EQ(KLMenuItemColor(452), 0u);
  HMENU edit = GetSubMenu(menu, 1);
  EXPECT_THAT(Texts(edit), ElementsAre("&Undo\tCtrl+Z", "Cu&t", "&More"));
  EXPECT_THAT(Texts(GetSubMenu(edit, 2)), ElementsAre("&Deep one", "Deep &two"));
  // A key with a quoted name shows it; commands without a message text get a blank.
  EXPECT_THAT(Texts(GetSubMenu(menu, 2)), ElementsAre("&About\tF4", " ", " ", "Zoom &In\tCtrl+="));

  EXPECT_THAT(log.Lines(), ElementsAre("Could not parse command x12",
                                       "Could not parse 4 hex digits 105wZZ00",
                                       "unrecognized Option in accel parser remainder skipped 201w095Aq char:q",
                                       "unrecognized Option in menu parser remainder skipped 105Q char:Q",
                                       "Cannnot get MenuItem"));

  // Command 110 has four shortcuts; the accelerator table holds them all.
  HACCEL table = KLGetAccelTable();
  ASSERT_NE(table, nullptr);
  int count = CopyAcceleratorTableA(table, nullptr, 0);
  std::vector<ACCEL> entries(static_cast<size_t>(count));
  CopyAcceleratorTableA(table, entries.data(), count);
  int for_exit = 0;
  for (const ACCEL& a : entries) for_exit += a.cmd == 110;
  EXPECT_EQ(for_exit, 4);
}

TEST_F(MenusFromLists, AcceleratorKeysOfCharactersBecomeControlCharacters) {
  KLClearPtrTable(KLShortcutTable());
  KLMenuParser parser{nullptr};
  KLParseAccelText(&parser, "7w0861");   // Ctrl + 'a'
  KLParseAccelText(&parser, "8w0962");   // Ctrl + virtual key 0x62
  KLParseAccelText(&parser, "9w0463");   // Shift + 'c'
  HACCEL table = KLMakeAccelTable(KLShortcutTable());
  ASSERT_NE(table, nullptr);
  ACCEL entries[3] = {};
  ASSERT_EQ(CopyAcceleratorTableA(table, entries, 3), 3);
  EXPECT_EQ(entries[0].key, 0x01);
  EXPECT_EQ(entries[0].fVirt, 0);
  EXPECT_EQ(entries[1].key, 0x62);
  EXPECT_EQ(entries[1].fVirt, FVIRTKEY | FCONTROL);
  EXPECT_EQ(entries[2].key, 'C');
  EXPECT_EQ(entries[2].fVirt, 0x04);
  DestroyAcceleratorTable(table);

  // The texts shown in menus: a virtual key without a name shows the key as a character,
  // and the text never passes its maximum.
  char text[32] = "Save";
  KLParseAccelText(&parser, "103w0173");
  KLAppendShortcutText(103, text, sizeof text - 1);
  EXPECT_STREQ(text, "Save\tS");
  char small[9] = "Select";
  KLAppendShortcutText(7, small, 8);
  EXPECT_STREQ(small, "Select\tC");
  char none[16] = "Plain";
  KLAppendShortcutText(55, none, 15);
  EXPECT_STREQ(none, "Plain");
}

TEST_F(MenusFromLists, MalformedStringsGetOneLineEachAndTheTableStopsAtAHundred) {
  KLClearPtrTable(KLShortcutTable());
  KLMenuParser parser{nullptr};
  ConsoleCapture log;
  const struct {
    const char* text;
    const char* line;
  } bad[] = {
      {"", "Could not parse command "},
      {"w", "Could not parse command w"},
      {"12w0", "Could not parse 4 hex digits 12w0"},
      {"12m12", "Could not parse 4 hex digits 12m12"},
      {"12w0141\"unclosed", "Could not parse quoted text 12w0141\"unclosed"},
      {"12z", "unrecognized Option in accel parser remainder skipped 12z char:z"},
  };
  for (const auto& b : bad) {
    log.Clear();
    KLParseAccelText(&parser, b.text);
    EXPECT_THAT(log.Lines(), ElementsAre(b.line)) << b.text;
  }
  // The unclosed name kept the shortcut without a name.
  const KLShortcutRecord* kept = KLFindShortcut(12);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->key_text, nullptr);

  KLClearPtrTable(KLShortcutTable());
  for (int i = 0; i < 100; ++i) KLParseAccelText(&parser, (std::to_string(1000 + i) + "w0141").c_str());
  EXPECT_EQ(KLShortcutTable()->count, 100);
  log.Clear();
  KLParseAccelText(&parser, "2000w0141w0142");
  EXPECT_EQ(KLShortcutTable()->count, 100);
  EXPECT_EQ(KLFindShortcut(2000), nullptr);
  EXPECT_THAT(log.Lines(), ElementsAre("More than 100 shortcuts: those of 2000w0141w0142 left out"));
}

TEST_F(MenusFromLists, SubmenusDeeperThanTenLevelsAreLeftOut) {
  CKLMenuBar bar;
  ASSERT_EQ(bar.Load(), kNoErr);
  ConsoleCapture log;
  // List 1950 names itself: each level opens the next until the stack is full.
  ASSERT_EQ(bar.AddMenuFromList(601, 1, 1950), 0);
  HMENU menu = bar.GetMenu();
  EXPECT_THAT(Texts(menu), ElementsAre("&File", "&Edit", "Deeper", "&Help"));
  EXPECT_EQ(bar.GetAddedMenuPosition(), 2);
  int depth = 0;
  for (HMENU m = GetSubMenu(menu, 2); m; m = GetSubMenu(m, 0)) {
    ++depth;
    if (GetMenuItemCount(m) == 0) break;
  }
  EXPECT_EQ(depth, 10);
  EXPECT_THAT(log.Lines(), ElementsAre("Submenu 1950 of 601S1950 not built (more than 10 levels or no memory)"));

  // One extra menu at a time; removing it restores the bar.
  EXPECT_EQ(bar.AddMenuFromList(601, 1, 1950), -1);
  EXPECT_EQ(bar.RemoveAddedMenu(), 0);
  EXPECT_EQ(bar.RemoveAddedMenu(), -1);
  EXPECT_THAT(Texts(menu), ElementsAre("&File", "&Edit", "&Help"));
}

// ---- Menus from the "MenuBar" resource ----

class MenuBarTest : public ::testing::Test {
 protected:
  UiTestEnvironment ui_;
  UiProgram program_{{""}};
};

TEST_F(MenuBarTest, ItemsAreFoundByCommandAnywhereInTheTree) {
  CKLMenuBar bar;
  EXPECT_EQ(bar.GetStateWord(), 0x01010100u);
  ASSERT_EQ(bar.Load(), kNoErr);
  HMENU menu = bar.GetMenu();
  EXPECT_THAT(Texts(menu), ElementsAre("&File", "&Edit", "&Help"));
  HMENU holder = nullptr;
  EXPECT_EQ(KLFindMenuItem(menu, 110, &holder), 1);
  EXPECT_EQ(holder, GetSubMenu(menu, 0));
  EXPECT_EQ(KLFindMenuItem(menu, 999, &holder), -1);
  EXPECT_EQ(holder, nullptr);

  EXPECT_TRUE(bar.DisableItem(110));
  EXPECT_FALSE(bar.IsItemEnabled(110));
  EXPECT_TRUE(bar.IsItemEnabled(999));  // absent counts as enabled
  EXPECT_FALSE(bar.DisableItem(999));
  EXPECT_TRUE(bar.CheckItem(110));
  KLStr255 s;
  bar.SetItemTextWithKey(110, P(s, "Quit"));
  EXPECT_EQ(ItemText(bar, 110), "Quit");
  UINT state = GetMenuState(holder = GetSubMenu(menu, 0), 1, MF_BYPOSITION);
  EXPECT_TRUE(state & MF_GRAYED);
  EXPECT_TRUE(state & MF_CHECKED);
  EXPECT_TRUE(bar.EnableItem(110));
  EXPECT_TRUE(bar.UncheckItem(110));
  EXPECT_EQ(ItemText(bar, 999), "");
  // New words for an item whose key the resource wrote into its text keep that key.
  bar.SetItemTextWithKey(201, P(s, "Undo Typing"));
  EXPECT_EQ(ItemText(bar, 201), "Undo Typing\tCtrl+Z");
  bar.SetItemTextWithKey(201, P(s, "Undo\tCtrl+U"));
  EXPECT_EQ(ItemText(bar, 201), "Undo\tCtrl+U");

  // Renaming to another command keeps the state.
  bar.DisableItem(101);
  EXPECT_EQ(bar.SetItemText(101, 105, P(s, "&Close")), 1);
  EXPECT_EQ(KLFindMenuItem(menu, 101, nullptr), -1);
  EXPECT_FALSE(bar.IsItemEnabled(105));
  EXPECT_EQ(bar.SetItemText(101, 106, nullptr), 0);
  EXPECT_EQ(bar.SetItemText(105, 106, nullptr), 1);  // keeps the text
  EXPECT_EQ(ItemText(bar, 106), "&Close");
}

TEST_F(MenuBarTest, InsertingRangesTruncatingAndDisablingAll) {
  CKLMenuBar bar;
  ASSERT_EQ(bar.Load(), kNoErr);
  HMENU file = GetSubMenu(bar.GetMenu(), 0);
  KLStr255 s;
  EXPECT_EQ(bar.InsertItem(P(s, "&Open"), 102, 101), 1);
  EXPECT_EQ(bar.InsertItemBefore(P(s, "&Print"), 104, 110), 2);
  EXPECT_EQ(bar.InsertItem(P(s, "x"), 107, 999), -1);
  EXPECT_THAT(Texts(file), ElementsAre("&New", "&Open", "&Print", "E&xit"));
  // The same command replaces the item, enabled and unchecked again.
  bar.DisableItem(104);
  bar.CheckItem(104);
  EXPECT_EQ(bar.InsertItem(P(s, "P&rint..."), 104, 104), 2);
  EXPECT_EQ(GetMenuState(file, 2, MF_BYPOSITION) & (MF_GRAYED | MF_CHECKED), 0u);
  EXPECT_EQ(ItemText(bar, 104), "P&rint...");

  for (int cmd : {101, 102, 104, 110}) bar.DisableItem(cmd);
  bar.EnableItemRange(102, 0);  // the item and all after it
  EXPECT_THAT((std::vector<bool>{bar.IsItemEnabled(101), bar.IsItemEnabled(102), bar.IsItemEnabled(104),
                                 bar.IsItemEnabled(110)}),
              ElementsAre(false, true, true, true));
  for (int cmd : {101, 102, 104, 110}) bar.DisableItem(cmd);
  bar.EnableItemRange(102, 1);  // every item up to it
  EXPECT_THAT((std::vector<bool>{bar.IsItemEnabled(101), bar.IsItemEnabled(102), bar.IsItemEnabled(104)}),
              ElementsAre(true, true, false));
  bar.EnableItemRange(102, 2);
  EXPECT_TRUE(bar.IsItemEnabled(110));

  // The bar's final menu is not the application's.
  bar.CheckItem(101);
  bar.DisableAll();
  EXPECT_FALSE(bar.IsItemEnabled(101));
  EXPECT_FALSE(bar.IsItemEnabled(201));
  EXPECT_EQ(GetMenuState(file, 0, MF_BYPOSITION) & MF_CHECKED, 0u);
  EXPECT_TRUE(bar.IsItemEnabled(301));

  EXPECT_EQ(bar.TruncateAfter(102), 1);
  EXPECT_THAT(Texts(file), ElementsAre("&New", "-"));
  EXPECT_EQ(KLFindMenuItem(bar.GetMenu(), 102, nullptr), 1);  // still an item, not a separator
  EXPECT_EQ(bar.TruncateAfter(999), -1);
}

TEST_F(MenuBarTest, DisableAllLeavesAMaximisedDocumentsMenuAndButtonsAlone) {
  CKLMenuBar bar;
  ASSERT_EQ(bar.Load(), kNoErr);
  HMENU menu = bar.GetMenu();
  // What a maximised document window puts in the bar: its window menu (a bitmap item) in
  // front and its three window buttons at the end.
  HMENU window_menu = CreatePopupMenu();
  AppendMenuA(window_menu, MF_STRING, 900, "&Restore");
  HBITMAP icon = CreateBitmap(16, 16, 1, 1, nullptr);
  ASSERT_TRUE(InsertMenuA(menu, 0, MF_BYPOSITION | MF_BITMAP | MF_POPUP, reinterpret_cast<UINT_PTR>(window_menu),
                          reinterpret_cast<LPCSTR>(icon)));
  for (UINT command : {0xF020u, 0xF120u, 0xF060u}) AppendMenuA(menu, MF_STRING, command, "button");
  EXPECT_EQ(bar.FirstAppPosition(), 1);
  EXPECT_EQ(bar.LastAppPosition(), 2);  // File and Edit; Help is the bar's final menu

  bar.DisableAll();
  EXPECT_FALSE(bar.IsItemEnabled(101));
  EXPECT_FALSE(bar.IsItemEnabled(201));
  EXPECT_TRUE(bar.IsItemEnabled(301));
  EXPECT_TRUE(bar.IsItemEnabled(900));
  EXPECT_TRUE(bar.IsItemEnabled(0xF020));
  EXPECT_TRUE(bar.IsItemEnabled(0xF060));
  DeleteObject(icon);
}

TEST_F(MenuBarTest, AnExtraMenuFromAResourceAndAttachingToWindows) {
  CKLMenuBar bar;
  ASSERT_EQ(bar.Load(), kNoErr);
  HMENU menu = bar.GetMenu();
  EXPECT_EQ(bar.AddMenuResource(1300), 0);
  // It goes in at the application's last position, before the Edit menu.
  EXPECT_THAT(Texts(menu), ElementsAre("&File", "&Tools", "&Edit", "&Help"));
  EXPECT_EQ(bar.GetAddedMenuPosition(), 1);
  EXPECT_EQ(KLFindMenuItem(menu, 702, nullptr), 1);
  EXPECT_EQ(bar.AddMenuResource(1300), -1);  // one at a time
  EXPECT_EQ(bar.RemoveAddedMenu(), 0);
  EXPECT_THAT(Texts(menu), ElementsAre("&File", "&Edit", "&Help"));
  ConsoleCapture log;
  EXPECT_EQ(bar.AddMenuResource(4444), -1);
  EXPECT_TRUE(log.Contains("Cannot load menu 4444"));

  HWND w = MakeFrame("frame");
  ASSERT_TRUE(bar.AttachToWindow(w));
  EXPECT_EQ(GetMenu(w), menu);
  EXPECT_EQ(bar.GetAttachCount(), 1);
  HWND other = MakeFrame("other");
  bar.DetachFromWindow(other);  // does not show the bar: nothing changes
  EXPECT_EQ(bar.GetAttachCount(), 1);
  bar.DetachFromWindow(w);
  EXPECT_EQ(GetMenu(w), nullptr);
  EXPECT_EQ(bar.GetAttachCount(), 0);
  DestroyWindow(other);
  DestroyWindow(w);
}

TEST(MenuColumns, ItemsStartANewColumnEachScreenHeight) {
  UiTestEnvironment ui;
  vell::gdi::ScreenDevice screen;
  screen.height = 10 * GetSystemMetrics(SM_CYMENU) + 5;  // ten menu items high
  ASSERT_TRUE(vell::gdi::ConfigureScreen(screen));
  UiProgram program({""});
  ASSERT_EQ(KLMenuColumnLength(), 10);
  CKLMenuBar bar;
  ASSERT_EQ(bar.Load(), kNoErr);
  HMENU help = GetSubMenu(bar.GetMenu(), 2);
  KLStr255 s;
  for (int i = 0; i < 20; ++i) ASSERT_GE(bar.InsertItemBefore(P(s, "x"), 1000 + i, 301), 0);
  std::vector<int> breaks;
  for (int i = 0; i < GetMenuItemCount(help); ++i) {
    if (GetMenuState(help, static_cast<UINT>(i), MF_BYPOSITION) & MF_MENUBREAK) breaks.push_back(i);
  }
  // Items inserted when the menu held 10 and 20 items (the 10th and 20th inserted, at
  // positions 9 and 19, before the "About" item).
  EXPECT_THAT(breaks, ElementsAre(9, 19));
}

}  // namespace
