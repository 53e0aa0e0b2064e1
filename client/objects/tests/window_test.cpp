// Views and windows over the window manager: an MDI frame with child windows and panes,
// default placement with the push of a window opened on top of another, keys and clicks
// routed to the view under them, panes following their parent's size, and a frame drawn
// to a PNG.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "client/objects/clientmenubar.h"
#include "client/objects/drawport.h"
#include "client/objects/hwndtable.h"
#include "client/objects/filetextsink.h"
#include "client/objects/textsink.h"
#include "client/objects/printjob.h"
#include "client/objects/splash.h"
#include "client/objects/trayicon.h"
#include "client/objects/wind.h"
#include "client/objects/fonttable.h"
#include "platform/gdi/screen.h"
#include "platform/user/tray.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klmenu.h"
#include "runtime/klres.h"
#include "runtime/klrezfmt.h"
#include "testing/temp_folder.h"
#include "testing/ui_capture.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"

namespace {

// A pane that fills itself with one colour and records what reaches it.
class CTestPane : public CPane {
 public:
  explicit CTestPane(COLORREF colour = RGB(255, 255, 255)) : colour_(colour) { acceptFocus = 1; }
  void Click(POINT local) override { clicks.push_back(local); }
  int32_t DoKey(int32_t character, int32_t key) override {
    keys.emplace_back(character, key);
    return 1;
  }
  void Draw(const RECT& area) override {
    ++paints;
    HBRUSH brush = CreateSolidBrush(colour_);
    FillRect(PortGetDC(), &area, brush);
    DeleteObject(brush);
  }
  void GetContentBounds(RECT* rect) override {
    if (content.right > content.left) *rect = content; else CPane::GetContentBounds(rect);
  }
  std::vector<POINT> clicks;
  std::vector<std::pair<int32_t, int32_t>> keys;
  int paints = 0;
  RECT content{};  // when not empty, what the pane scrolls over

 private:
  COLORREF colour_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitHwndTable();
    ASSERT_EQ(RegisterWindowClasses(nullptr), 1);
    frame_ = new CMdiFrame;
    RECT r{0, 0, 800, 600};
    ASSERT_EQ(frame_->Create("Frame", &r), 0);
    ASSERT_NE(gMdiClientWindow, nullptr);
  }
  void TearDown() override {
    CPropertyRoot::Dispose(frame_);
    gTarget = nullptr;
  }
  // A document window of the frame with the default rectangle.
  CWind* NewWindow(const RECT* rect = nullptr) {
    auto* w = new CWind;
    EXPECT_EQ(w->Create(kFrameDocument | kFrameCaption | kFrameResizable | kFrameBorder | kFrameSysMenu, rect,
                        nullptr, 1, 0),
              0);
    ShowWindow(w->hwnd, SW_SHOW);
    return w;
  }
  CTestPane* NewPane(CWin* parent, RECT r, int16_t h, int16_t v, COLORREF colour = RGB(255, 255, 255)) {
    auto* p = new CTestPane(colour);
    p->SetSizing(h, v);
    EXPECT_EQ(p->CreatePane(2, r, parent, parent), 0);
    return p;
  }

  vell::testing::UiTestEnvironment env_;
  CMdiFrame* frame_ = nullptr;
};

RECT FrameOf(CWin* w) {
  RECT r{};
  w->GetFrameRect(&r);
  return r;
}

TEST_F(WindowTest, DocumentWindowsOpenAtTheDefaultRectangleAndStepAside) {
  CWind* first = NewWindow();
  CWind* second = NewWindow();
  EXPECT_EQ(GetParent(first->hwnd), gMdiClientWindow);
  RECT client{};
  GetClientRect(first->hwnd, &client);
  EXPECT_EQ(client.right, 540);  // (80, 80)-(620, 300) is the content area
  EXPECT_EQ(client.bottom, 220);
  RECT a = FrameOf(first), b = FrameOf(second);
  EXPECT_EQ(b.left - a.left, 3);
  EXPECT_EQ(b.top - a.top, 20);
  // One 3 pixels away from the first is not on top of it: it stays.
  RECT near{83, 80, 623, 300};
  CWind* third = NewWindow(&near);
  RECT c = FrameOf(third);
  EXPECT_EQ(c.left - a.left, 3);
  EXPECT_EQ(c.top - a.top, 0);
  // The walk sees the three document windows and the frame (the MDI client is neither).
  EXPECT_EQ(ForEachWindow([](CWin*, void*) { return 0; }, nullptr), 4);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageA(gMdiClientWindow, WM_MDIGETACTIVE, 0, 0)), third->hwnd);
  // Closing through the command chain destroys the object and its window.
  HWND h = second->hwnd;
  EXPECT_EQ(second->DoCommand(4), 1);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(HwndTableLookup(h), nullptr);
}

TEST_F(WindowTest, TileAndCascadeFromTheWindowMenuArrangeTheDocumentWindows) {
  CWind* first = NewWindow();
  CWind* second = NewWindow();
  RECT area{};
  GetClientRect(gMdiClientWindow, &area);
  EXPECT_EQ(DispatchCommand(25), 0);
  RECT a = FrameOf(first), b = FrameOf(second);
  EXPECT_EQ(a.right - a.left, area.right / 2);  // side by side, each half the client
  EXPECT_EQ(b.right - b.left, area.right / 2);
  EXPECT_NE(a.left, b.left);
  EXPECT_EQ(DispatchCommand(26), 0);
  a = FrameOf(first);
  b = FrameOf(second);
  EXPECT_NE(a.top, b.top);  // stepped down one under the other
}

TEST_F(WindowTest, ClicksAndKeysReachTheViewUnderThem) {
  CWind* w = NewWindow();
  CTestPane* left = NewPane(w, RECT{0, 0, 200, 200}, 1, 1);
  CTestPane* right = NewPane(w, RECT{200, 0, 400, 200}, 1, 1);
  SendMessageA(right->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(15, 25));
  ASSERT_EQ(right->clicks.size(), 1u);
  EXPECT_EQ(right->clicks[0].x, 15);
  EXPECT_EQ(right->clicks[0].y, 25);
  EXPECT_TRUE(left->clicks.empty());
  EXPECT_EQ(gTarget, right);
  EXPECT_EQ(GetFocus(), right->hwnd);
  EXPECT_EQ(PortFocusDepth(), 0);  // the click's drawing focus was given back
  // Keys: Return and the arrows go to DoKey; F5 is answered without reaching it.
  SendMessageA(right->hwnd, WM_KEYDOWN, 13, 0);
  SendMessageA(right->hwnd, WM_KEYDOWN, 0x74, 0);
  SendMessageA(right->hwnd, WM_CHAR, 'x', 0);
  ASSERT_EQ(right->keys.size(), 2u);
  EXPECT_EQ(right->keys[0], std::make_pair(0, 13));
  EXPECT_EQ(right->keys[1], std::make_pair(int32_t{'x'}, 0));
  // Command 110 moves the focus to the next pane, wrapping round.
  EXPECT_EQ(right->DoCommand(kCmdNextView), 1);
  EXPECT_EQ(GetFocus(), left->hwnd);
  EXPECT_EQ(gTarget, left);
  // A scrolled pane reports clicks in its local coordinates.
  SetScrollRange(left->hwnd, SB_VERT, 0, 500, FALSE);
  EXPECT_EQ(left->DoScrollCommand(kCmdLineDown, 0), 1);
  SendMessageA(left->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  ASSERT_EQ(left->clicks.size(), 1u);
  EXPECT_EQ(left->clicks[0].y, 21);
}

// A pane's scroll bars follow its content: none while it fits, a bar that takes the room the
// other direction then needs, and a position past the new end scrolled back.
TEST_F(WindowTest, PaneScrollBarsFollowTheContent) {
  CWind* w = NewWindow();
  CTestPane* pane = NewPane(w, RECT{0, 0, 200, 100}, 1, 1);
  const int barW = GetSystemMetrics(SM_CXVSCROLL), barH = GetSystemMetrics(SM_CYHSCROLL);
  struct Case {
    RECT content;
    int hMax, vMax;
  };
  const Case cases[] = {
      {{0, 0, 150, 80}, 0, 0},                                  // fits: no bars
      {{0, 0, 150, 300}, 0, 200},                               // taller: a vertical bar only
      {{0, 0, 400, 80}, 400 - 2 - 200 + 2, 0},                  // wider: a horizontal bar only
      {{0, 0, 190, 150}, 190 - 2 - (200 - barW) + 2, 150 - (100 - barH)},  // the vertical bar makes it too wide
  };
  for (const Case& c : cases) {
    pane->content = c.content;
    pane->AdjustScrollBars();
    int lo = -1, hi = -1;
    GetScrollRange(pane->hwnd, SB_HORZ, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, c.hMax) << c.content.right << "x" << c.content.bottom;
    GetScrollRange(pane->hwnd, SB_VERT, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, c.vMax) << c.content.right << "x" << c.content.bottom;
  }
  pane->content = RECT{0, 0, 150, 300};
  pane->AdjustScrollBars();
  pane->ScrollTo(0, 150);
  pane->content = RECT{0, 0, 150, 200};
  pane->AdjustScrollBars();
  EXPECT_EQ(pane->viewRect.top, 100);
  EXPECT_EQ(GetScrollPos(pane->hwnd, SB_VERT), 100);
}

TEST_F(WindowTest, PanesFollowTheirParentsSize) {
  RECT place{80, 80, 480, 380};
  CWind* w = NewWindow(&place);
  CTestPane* stretch = NewPane(w, RECT{0, 0, 100, 100}, 0, 0);
  CTestPane* move = NewPane(w, RECT{100, 0, 200, 100}, 2, 4);
  CTestPane* fixed = NewPane(w, RECT{200, 0, 300, 100}, 1, 1);
  w->SetFrameRect([&] {
    RECT r = FrameOf(w);
    r.right += 10;
    r.bottom += 20;
    return r;
  }());
  EXPECT_EQ(FrameOf(stretch).right, 110);
  EXPECT_EQ(FrameOf(stretch).bottom, 120);
  EXPECT_EQ(FrameOf(move).left, 110);
  EXPECT_EQ(FrameOf(move).right, 210);
  EXPECT_EQ(FrameOf(move).top, 20);
  EXPECT_EQ(FrameOf(fixed).left, 200);
  EXPECT_EQ(FrameOf(fixed).right, 300);
  // Shrinking the parent by more than the pane's width leaves a deficit that is made up
  // before the pane grows again.
  RECT r = FrameOf(w);
  w->SetFrameRect(RECT{r.left, r.top, r.right - 150, r.bottom});
  EXPECT_EQ(FrameOf(stretch).right - FrameOf(stretch).left, 0);
  EXPECT_EQ(stretch->widthDeficit, -40);
  w->SetFrameRect(RECT{r.left, r.top, r.right - 120, r.bottom});
  EXPECT_EQ(FrameOf(stretch).right - FrameOf(stretch).left, 0);
  w->SetFrameRect(r);
  EXPECT_EQ(FrameOf(stretch).right - FrameOf(stretch).left, 110);
  EXPECT_EQ(stretch->widthDeficit, 0);
}

TEST_F(WindowTest, AFrameWithPanesDrawsToAPicture) {
  RECT place{20, 20, 420, 260};
  CWind* w = NewWindow(&place);
  NewPane(w, RECT{0, 0, 200, 240}, 0, 0, RGB(200, 40, 40));
  CTestPane* blue = NewPane(w, RECT{200, 0, 400, 240}, 2, 0, RGB(40, 40, 200));
  vell::testing::PumpPending();
  EXPECT_GE(blue->paints, 1);
  const char* keep = getenv("VELL_KEEP_PNG");
  const std::string path = keep != nullptr ? keep : env_.desktop() + "/frame.png";
  ASSERT_TRUE(vell::testing::SaveWindowPng(frame_->hwnd, path));
  // The blue pane's pixels are blue on the screen.
  POINT inside{100, 100};
  MapWindowPoints(blue->hwnd, nullptr, &inside, 1);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetPixel(screen, inside.x, inside.y), RGB(40, 40, 200));
  ReleaseDC(nullptr, screen);
}

}  // namespace

namespace {

TEST_F(WindowTest, CommandsQueuedForAClosedWindowAreDropped) {
  CWind* w = NewWindow();
  CTestPane* pane = NewPane(w, RECT{0, 0, 100, 100}, 1, 1);
  EXPECT_EQ(IsViewOpen(w), 1);
  EXPECT_EQ(IsViewOpen(pane), 1);
  ASSERT_EQ(PostObjectCommand(pane, 607, 0), 0);
  CPropertyRoot::Dispose(w);  // the pane goes with it
  EXPECT_EQ(IsViewOpen(w), 0);
  EXPECT_EQ(IsViewOpen(pane), 0);
  ProcessCommandQueue();  // must not reach the dead pane
  EXPECT_EQ(CommandQueueCount(), 0);
}

// Scrolling a rectangle moves its pixels inside it; only the strip the move uncovers waits
// to be painted, in a scrolled pane's local coordinates too.
TEST_F(WindowTest, ScrollRectMovesPixelsAndInvalidatesOnlyTheUncoveredStrip) {
  CWind* w = NewWindow();
  CTestPane* pane = NewPane(w, RECT{0, 0, 200, 150}, 1, 1);
  pane->content = RECT{0, 0, 200, 600};
  pane->AdjustScrollBars();
  pane->ScrollTo(0, 100);
  struct Case {
    RECT local;
    int32_t dh, dv;
    RECT strip;  // client coordinates
  } cases[] = {
      {{10, 120, 110, 200}, 0, 15, {10, 20, 110, 35}},    // down: the top strip
      {{10, 120, 110, 200}, 0, -15, {10, 85, 110, 100}},  // up: the bottom strip
      {{10, 120, 110, 200}, 20, 0, {10, 20, 30, 100}},    // right: the left strip
  };
  for (const Case& c : cases) {
    UpdateWindow(pane->hwnd);
    ValidateRect(pane->hwnd, nullptr);
    pane->ScrollRect(c.local, c.dh, c.dv);
    RECT update{};
    ASSERT_TRUE(GetUpdateRect(pane->hwnd, &update, FALSE));
    EXPECT_TRUE(EqualRect(&update, &c.strip)) << update.left << "," << update.top << "," << update.right << ","
                                              << update.bottom;
  }
  // Nothing to move: nothing waits.
  UpdateWindow(pane->hwnd);
  ValidateRect(pane->hwnd, nullptr);
  pane->ScrollRect(RECT{10, 120, 110, 200}, 0, 0);
  RECT update{};
  EXPECT_FALSE(GetUpdateRect(pane->hwnd, &update, FALSE));
}

}  // namespace

namespace {

TEST_F(WindowTest, RaiseAllWindowsPutsTheProgramsWindowsAboveOthers) {
  // Another program's window (no window object of ours) lies on top.
  HWND other = CreateWindowExA(0, "Static", "Other", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  ASSERT_EQ(GetTopWindow(nullptr), other);
  EXPECT_EQ(RaiseAllWindows(), 1);
  EXPECT_EQ(GetTopWindow(nullptr), frame_->hwnd);
  EXPECT_EQ(GetWindow(frame_->hwnd, GW_HWNDNEXT), other);
  DestroyWindow(other);
}

}  // namespace

// A pane that shows two lines of text, the second with two words side by side.
class CTextShowingPane : public CTestPane {
 public:
  int32_t CaptureText(CTextSink* sink) override {
    int32_t r = sink->AddText("Quarterly report", 16);
    if (r == 0) r = sink->EndLine();
    if (r == 0) r = sink->AddText("north", 5);
    if (r == 0) r = sink->WordBreak();
    if (r == 0) r = sink->AddText("12", 2);
    return r;
  }
};

TEST(TextFileName, TheTitleKeepsAnExtensionInItsLastFiveCharactersElseGetsTxt) {
  EXPECT_EQ(TextFileNameFor("Report.doc"), "Report.doc");
  EXPECT_EQ(TextFileNameFor("Report"), "Report.txt");
  EXPECT_EQ(TextFileNameFor("v1.2 of the plan"), "v1.2 of the plan.txt");
  EXPECT_EQ(TextFileNameFor("a.html"), "a.html");
  EXPECT_EQ(TextFileNameFor(""), ".txt");
  EXPECT_EQ(TextFileNameFor("Re: a/b \"c\"?"), "Re ab c.txt");  // none of a name's forbidden characters
}

// Save as Text (command 14, and 5 where the window has no save of its own) writes the
// printable panes into the file the user names, the offered name taken from the title;
// a pane without the print flag is left out; cancelling writes nothing and shows nothing.
TEST_F(WindowTest, SaveAsTextWritesThePrintablePanesIntoTheFileTheUserNames) {
  vell::testing::TempDataFolder data;
  CWind* w = NewWindow();
  w->SetTitle("Report");
  auto* shown = new CTextShowingPane;
  ASSERT_EQ(shown->CreatePane(2, RECT{0, 0, 100, 50}, w, w), 0);
  auto* hidden = new CTextShowingPane;
  ASSERT_EQ(hidden->CreatePane(3, RECT{0, 60, 100, 100}, w, w), 0);
  hidden->printFlag = 0;

  vell::testing::DialogScript script;
  std::string offered;
  script.Expect("Save As")
      .Inspect([&](HWND dialog) {
        char text[256] = {};
        GetDlgItemTextA(dialog, edt1, text, sizeof text);
        offered = text;
      })
      .SetText(edt1, "C:\\report.txt")
      .Press(IDOK);
  EXPECT_EQ(w->DoCommand(14), 1);
  EXPECT_TRUE(script.AllAnswered());
  EXPECT_EQ(offered, "Report.txt");
  EXPECT_EQ(data.ReadFile("report.txt"), "Quarterly report\nnorth\t12\n");

  script.Expect("Save As").SetText(edt1, "C:\\other.txt").Press(IDCANCEL);
  EXPECT_EQ(w->SaveAsText(), kKLErrCanceled);
  EXPECT_FALSE(data.Exists("other.txt"));
  EXPECT_EQ(KLGetPendingAlert()->pending, 0) << "a cancel is no error to show";
  CPropertyRoot::Dispose(w);
}

// The font menu lists the font table: the placeholder 4000 takes the first font's name and
// the others follow it in the table's order, each name once.
TEST_F(WindowTest, TheFontMenuListsEveryFontOfTheTableAfterThePlaceholder) {
  CFontTable* table = PortInitFontTable();
  ASSERT_NE(table, nullptr);
  ASSERT_GT(table->Count(), 1);
  CKLMenuBar bar;
  bar.BeginBuild(0);
  ASSERT_EQ(bar.BeginSubmenu(reinterpret_cast<const unsigned char*>("\x04" "Text")), 1);
  ASSERT_NE(bar.AppendItem(reinterpret_cast<const unsigned char*>("\x04" "Font"), 0, 0, 0, 4000), 0);
  (void)bar.EndSubmenu();
  (void)bar.EndBuild();
  std::set<std::string> names;
  for (int32_t i = 0; i < table->Count(); ++i)
    names.insert(std::string(reinterpret_cast<const char*>(table->Entry(i)->name + 1), table->Entry(i)->name[0]));
  EXPECT_EQ(BuildFontMenu(&bar), int32_t(names.size())) << "each name once";
  unsigned char text[256] = {};
  bar.GetItemText(4000, text, 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]),
            std::string(reinterpret_cast<const char*>(table->Entry(0)->name + 1), table->Entry(0)->name[0]));
  const FontEntry* last = table->Entry(table->Count() - 1);
  bar.GetItemText(4000 + last->first, text, 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]),
            std::string(reinterpret_cast<const char*>(last->name + 1), last->name[0]));
  EXPECT_EQ(BuildFontMenu(nullptr), 0);
}

// The older window resource: its rectangle, closable word and title make the window; without
// the resource the window opens untitled where it is asked to.
TEST_F(WindowTest, AWindowMadeFromItsWindResourceTakesItsRectangleClosableWordAndTitle) {
  CRezFmt fork;
  ASSERT_EQ(fork.NewEmptyMap(), 0);
  KLSetResSource(1, &fork);
  std::vector<uint8_t> wind = {0, 30, 0, 40, 1, 74, 0, 240,  // left 30, top 40, right 330, bottom 240
                               0, 0,  0, 1,                  // two words before the closable word
                               0, 0,                         // closable word: 0
                               0, 0,  0, 0,                  // more words
                               3, 'O', 'l', 'd'};
  KLHandle h = 0;
  ASSERT_EQ(KLPtrToHand(wind.data(), &h, static_cast<uint32_t>(wind.size())), 0);
  ASSERT_EQ(fork.AddResource(h, 0x57494E44, 128 + 7, nullptr), 0);

  auto* w = new CWind;
  ASSERT_EQ(w->IWind(nullptr, 7, nullptr), 0);
  char title[64] = {};
  GetWindowTextA(w->hwnd, title, sizeof title);
  EXPECT_STREQ(title, "Old");
  EXPECT_EQ(w->closable, 0);
  RECT client{};
  GetClientRect(w->hwnd, &client);
  EXPECT_EQ(client.right - client.left, 300);
  EXPECT_EQ(client.bottom - client.top, 200);
  CPropertyRoot::Dispose(w);

  auto* plain = new CWind;
  RECT asked{10, 10, 210, 110};
  ASSERT_EQ(plain->IWind(&asked, 8, nullptr), 0);
  GetWindowTextA(plain->hwnd, title, sizeof title);
  EXPECT_STREQ(title, "");
  EXPECT_EQ(plain->closable, 1);
  CPropertyRoot::Dispose(plain);
  KLSetResSource(1, nullptr);
}

namespace {

// The tray icon of a program running SDI: added with its callback, icon and tip, the left
// button raising the program's windows, the right one opening the tray menu once at a time,
// removed again; and drawn in the notification area of a picture of the screen.
int gTrayMenus = 0;
void CountTrayMenu(HWND, POINT) { ++gTrayMenus; }

TEST_F(WindowTest, TheTrayIconOfAnSdiProgramRaisesItsWindowsAndOpensItsMenu) {
  SetTrayIconFlag(0);
  EXPECT_EQ(gTrayIcon, 0);
  EXPECT_FALSE(ShowTrayIcon(frame_->hwnd, true)) << "MDI: no tray icon";
  SetTrayIconFlag(1);
  ASSERT_EQ(gTrayIcon, 1);
  ASSERT_TRUE(ShowTrayIcon(frame_->hwnd, true));
  const std::vector<vell::user::TrayIcon> icons = vell::user::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].id, kTrayIconId);
  EXPECT_EQ(icons[0].callback, kTrayCallbackMessage);

  HWND other = CreateWindowExA(0, "Static", "Other", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  ASSERT_TRUE(vell::user::ClickTrayIcon(frame_->hwnd, kTrayIconId, WM_LBUTTONDOWN));
  vell::testing::PumpPending();
  EXPECT_EQ(GetTopWindow(nullptr), frame_->hwnd) << "the left button raised the program's windows";
  DestroyWindow(other);
  SetTrayMenuProc(&CountTrayMenu);
  gTrayMenus = 0;
  ASSERT_TRUE(vell::user::ClickTrayIcon(frame_->hwnd, kTrayIconId, WM_RBUTTONDOWN));
  vell::testing::PumpPending();
  EXPECT_EQ(gTrayMenus, 1);

  // The notification area in a picture of the screen.
  vell::user::PaintTray();
  const RECT area = vell::user::TrayArea(1);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetPixel(screen, area.left + 8, area.top + 2), GetSysColor(COLOR_BTNFACE));
  ReleaseDC(nullptr, screen);
  const char* base = std::getenv("VELL_TEST_TMP");
  const RECT corner{area.left - 40, area.top - 20, area.right, area.bottom};
  EXPECT_TRUE(vell::gdi::SaveScreenPng(std::string(base != nullptr ? base : "/tmp") + "/tray-area.png", &corner));

  EXPECT_TRUE(ShowTrayIcon(frame_->hwnd, false));
  EXPECT_TRUE(vell::user::TrayIcons().empty());
  SetTrayMenuProc(nullptr);
  SetTrayIconFlag(0);
}

}  // namespace

namespace {

// Command 9 prints the window: its print job asks for the printer first.
int gPrintAsked = 0;
CWin* gPrintWindow = nullptr;
int32_t RecordPrintDialog(CWin* window, int32_t, PrintChoice*) {
  ++gPrintAsked;
  gPrintWindow = window;
  return 0;  // cancelled
}

TEST_F(WindowTest, PrintAsksForThePrinterAndPrintsTheWindow) {
  CWind* w = NewWindow();
  SetPrintDialogProc(&RecordPrintDialog);
  gPrintAsked = 0;
  EXPECT_EQ(w->DoCommand(9), 1);
  EXPECT_EQ(gPrintAsked, 1);
  EXPECT_EQ(gPrintWindow, w);
  SetPrintDialogProc(nullptr);
}

}  // namespace

namespace {

// A window that counts the frame paints that reach it.
class CNcCountingWind : public CWind {
 public:
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == WM_NCPAINT) ++ncPaints;
    return CWind::HandleMessage(message, wparam, lparam);
  }
  int ncPaints = 0;
};

TEST_F(WindowTest, TheBusyCountNestsAndRedrawsTheCaptionOnlyWhenItStartsOrEnds) {
  auto* w = new CNcCountingWind;
  RECT r{10, 10, 300, 200};
  ASSERT_EQ(w->Create(kFrameDocument | kFrameCaption | kFrameBorder, &r, nullptr, 1, 0), 0);
  ShowWindow(w->hwnd, SW_SHOW);
  w->ncPaints = 0;
  w->SetBusy(1);
  EXPECT_EQ(w->ncPaints, 1) << "0 to 1 redraws";
  w->SetBusy(1);
  w->SetBusy(0);
  EXPECT_EQ(w->busyCount, 1);
  EXPECT_EQ(w->ncPaints, 1) << "nesting redraws nothing";
  w->SetBusy(0);
  EXPECT_EQ(w->busyCount, 0);
  EXPECT_EQ(w->ncPaints, 2) << "back to 0 redraws";
  w->SetBusy(0);
  EXPECT_EQ(w->busyCount, 0) << "never below 0";
  EXPECT_EQ(w->ncPaints, 2);
  CPropertyRoot::Dispose(w);
}

TEST_F(WindowTest, TheProgressLineRunsRedAcrossTheCaptionBandAndGoesWhenDone) {
  CWind* w = NewWindow();
  RECT outer{};
  GetWindowRect(w->hwnd, &outer);
  const int pen = std::max(1, GetSystemMetrics(SM_CYSIZEFRAME) - 2);
  const int y = (pen + 1) / 2 + 1;
  const int start = GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXSIZE) + pen / 2;
  const int track = (outer.right - outer.left) - 2 * start;
  w->ShowProgress(1, 2);
  HDC dc = GetWindowDC(w->hwnd);
  EXPECT_EQ(GetPixel(dc, start + 2, y), RGB(255, 0, 0)) << "half way: red at the start";
  EXPECT_NE(GetPixel(dc, start + track - 2, y), RGB(255, 0, 0)) << "and not at the end";
  ReleaseDC(w->hwnd, dc);
  w->ShowProgress(2, 2);
  dc = GetWindowDC(w->hwnd);
  EXPECT_NE(GetPixel(dc, start + 2, y), RGB(255, 0, 0)) << "done: the band is drawn again";
  ReleaseDC(w->hwnd, dc);
  w->progressFlag = 0;
  w->ShowProgress(1, 2);
  EXPECT_EQ(w->progressShown, 0) << "without the progress flag nothing is drawn";
  CPropertyRoot::Dispose(w);
}

// The image layer's maker, standing in: a red 4x4 colour bitmap whose mask leaves out the
// left half.
int gMakerCalls = 0;
int32_t FakeIconMaker(HDC dc, uint32_t, HBITMAP* colour, HBITMAP* mask) {
  ++gMakerCalls;
  *colour = CreateCompatibleBitmap(dc, 4, 4);
  *mask = CreateBitmap(4, 4, 1, 1, nullptr);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, *colour);
  RECT all{0, 0, 4, 4};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(mem, &all, red);
  DeleteObject(red);
  SelectObject(mem, *mask);
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  RECT outside{0, 0, 2, 4};
  FillRect(mem, &outside, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SelectObject(mem, old);
  DeleteDC(mem);
  return 1;
}

TEST_F(WindowTest, TheWindowIconComesFromAColourIconCutByItsMask) {
  CRezFmt fork;
  ASSERT_EQ(fork.NewEmptyMap(), 0);
  KLSetResSource(1, &fork);
  const std::vector<uint8_t> bytes(16, 0);  // read only by the maker
  KLHandle h = 0;
  ASSERT_EQ(KLPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())), 0);
  ASSERT_EQ(fork.AddResource(h, 0x6369636E, 500, nullptr), 0);
  CWind* w = NewWindow();

  EXPECT_EQ(w->SetIconFromResource(500), -1) << "no maker installed: the icon stays";
  EXPECT_EQ(w->icon, nullptr);
  PortSetColourIconBitmapsMaker(&FakeIconMaker);
  EXPECT_EQ(w->SetIconFromResource(501), -1) << "no such icon";
  ASSERT_EQ(w->SetIconFromResource(500), 0);
  ASSERT_NE(w->icon, nullptr);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(w->hwnd, WM_GETICON, ICON_SMALL, 0)), w->icon);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(w->hwnd, WM_GETICON, ICON_BIG, 0)), w->icon);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(w->icon, &info));
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, info.hbmColor);
  EXPECT_EQ(GetPixel(mem, 0, 1), RGB(0, 0, 0)) << "outside the mask: black";
  EXPECT_EQ(GetPixel(mem, 3, 1), RGB(255, 0, 0)) << "inside: the icon's colour";
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  const HICON first = w->icon;
  ASSERT_EQ(w->SetIconFromResource(500), 0);
  EXPECT_NE(w->icon, first) << "a new icon replaces the old one";
  PortSetColourIconBitmapsMaker(nullptr);
  CPropertyRoot::Dispose(w);
  KLSetResSource(1, nullptr);
}

TEST_F(WindowTest, ALinkedVariableIsClearedWhenTheWindowGoes) {
  CWind* w = NewWindow();
  CWind* named = w;
  w->SetLinkedObject(&named);
  EXPECT_EQ(w->HasWindow(), 1);
  CPropertyRoot::Dispose(w);
  EXPECT_EQ(named, nullptr);
}

TEST(SdiFrame, WithoutATrayIconTheFrameShowsMinimisedAndRefusesToOpen) {
  vell::testing::UiTestEnvironment env;
  InitHwndTable();
  ASSERT_EQ(RegisterWindowClasses(nullptr), 1);
  gSdiMode = 1;
  SetTrayIconFlag(0);  // no tray
  auto* frame = new CMdiFrame;
  RECT r{0, 0, 640, 480};
  ASSERT_EQ(frame->Create("Frame", &r), 0);
  EXPECT_TRUE(IsWindowVisible(frame->hwnd));
  EXPECT_TRUE(IsIconic(frame->hwnd));
  EXPECT_EQ(SendMessageA(frame->hwnd, WM_QUERYOPEN, 0, 0), 0) << "an SDI frame is not opened from its icon";
  CPropertyRoot::Dispose(frame);
  gSdiMode = 0;
}

}  // namespace

namespace {

// The window menu lists the open document windows below a separator, the active one
// checked, and the list stays enabled when the menu states are refreshed.
TEST_F(WindowTest, TheWindowMenuListsTheOpenWindowsAfterTheMenuBarIsAttached) {
  CClientMenuBar bar;
  bar.BeginBuild(0);
  ASSERT_EQ(bar.BeginSubmenu(reinterpret_cast<const unsigned char*>("\x06Window")), 1);
  ASSERT_EQ(bar.AppendItem(reinterpret_cast<const unsigned char*>("\x04Tile"), 0, 0, 0, 25), 1);
  (void)bar.EndSubmenu();
  ASSERT_EQ(bar.BeginSubmenu(reinterpret_cast<const unsigned char*>("\x04Help")), 1);
  ASSERT_EQ(bar.AppendItem(reinterpret_cast<const unsigned char*>("\x05""About"), 0, 0, 0, 10), 1);
  (void)bar.EndSubmenu();
  (void)bar.EndBuild();
  ASSERT_TRUE(bar.AttachToWindow(frame_->hwnd));
  SetMdiWindowMenu(frame_);
  CWind* first = NewWindow();
  first->SetTitle("Desktop");
  CWind* second = NewWindow();
  second->SetTitle("Mailbox");
  SendMessageA(gMdiClientWindow, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(second->hwnd), 0);
  bar.DisableAll();
  HMENU window = GetSubMenu(bar.GetMenu(), 0);
  ASSERT_EQ(GetMenuItemCount(window), 4);
  EXPECT_NE(GetMenuState(window, 1, MF_BYPOSITION) & MF_SEPARATOR, 0u);
  char text[64] = {};
  GetMenuStringA(window, 2, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "&1 Desktop");
  const UINT state = GetMenuState(window, 3, MF_BYPOSITION);
  EXPECT_EQ(state & MF_GRAYED, 0u) << "the list stays enabled";
  EXPECT_NE(state & MF_CHECKED, 0u) << "the active window is checked";
  EXPECT_NE(GetMenuState(window, 0, MF_BYPOSITION) & MF_GRAYED, 0u) << "the commands are disabled";
  CPropertyRoot::Dispose(first);
  CPropertyRoot::Dispose(second);
  EXPECT_EQ(GetMenuItemCount(window), 1) << "no windows: no list and no separator";
  bar.DetachFromWindow(frame_->hwnd);
}

}  // namespace

namespace {

// A document window is centred in the MDI client's own coordinates, and one that grew past
// the client's bottom after it was placed moves back inside, its top-left first.
TEST_F(WindowTest, DocumentWindowsAreCentredInTheClientAndKeptInsideIt) {
  RECT client{};
  GetClientRect(gMdiClientWindow, &client);
  RECT r{0, 0, 200, 100};
  CenterWindowRect(&r, kFrameDocument);
  EXPECT_EQ(r.left, (client.right - 200) / 2);
  EXPECT_EQ(r.top, (client.bottom - 100) / 2);
  RECT tall{0, 0, 200, client.bottom + 300};
  CenterWindowRect(&tall, kFrameDocument);
  EXPECT_EQ(tall.top, 0) << "larger than the client: its top stays inside";

  RECT low{40, client.bottom - 120, 340, client.bottom - 20};
  CWind* w = NewWindow(&low);
  RECT outer{};
  GetWindowRect(w->hwnd, &outer);
  const LONG left = outer.left;
  SetWindowPos(w->hwnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top + 200,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  w->KeepInPlacementArea();
  GetWindowRect(w->hwnd, &outer);
  EXPECT_EQ(outer.left, left) << "only moved up";
  MapWindowPoints(nullptr, gMdiClientWindow, reinterpret_cast<POINT*>(&outer), 2);
  EXPECT_LE(outer.bottom, client.bottom);
  CPropertyRoot::Dispose(w);
}

}  // namespace
