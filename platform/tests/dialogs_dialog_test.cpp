#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/tests/dialogs_fixture.h"
#include "platform/user/dialog_automation.h"
#include "platform/user/dialog_template.h"
#include "testing/manual_clock.h"
#include "testing/ui_dialogs.h"

namespace vell::testing {
namespace {

// What the dialog procedure of the tests saw.
struct Seen {
  LPARAM init_param = 0;
  HWND init_focus = nullptr;
  UINT keep = BST_UNCHECKED;
  std::string text;
  std::vector<int> commands;
  bool confirm = false;  // ask a message box before accepting
  int confirm_answer = 0;
};

Seen* gSeen = nullptr;

INT_PTR CALLBACK TestDialogProc(HWND dlg, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      gSeen->init_param = lparam;
      gSeen->init_focus = reinterpret_cast<HWND>(wparam);
      return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wparam);
      if (HIWORD(wparam) != BN_CLICKED) return FALSE;  // notifications of the edit and list
      gSeen->commands.push_back(id);
      if (id == 1010) return TRUE;  // the check box: no closing
      if (gSeen->confirm && id == 1001) {
        gSeen->confirm_answer = MessageBoxA(dlg, "Really?", "Confirm", MB_YESNO | MB_ICONQUESTION);
        if (gSeen->confirm_answer != IDYES) return TRUE;
      }
      gSeen->keep = IsDlgButtonChecked(dlg, 1010);
      char buf[64] = {};
      GetDlgItemTextA(dlg, 1007, buf, sizeof buf);
      gSeen->text = buf;
      EndDialog(dlg, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

class Dialogs : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    gSeen = &seen_;
  }
  void TearDown() override { gSeen = nullptr; }

  Seen seen_;
  DialogScript script_;
};

TEST_F(Dialogs, ATemplateDialogIsAnsweredByTheAutomation) {
  bool owner_enabled_inside = true;
  HWND focus_inside = nullptr;
  script_.ExpectTemplate(1)
      .Inspect([&](HWND dlg) {
        owner_enabled_inside = IsWindowEnabled(main_) != FALSE;
        focus_inside = GetFocus();
        EXPECT_EQ(GetParent(dlg), main_);
        Snapshot("dialog_alert");
      })
      .Check(1010)
      .Press(1002);
  INT_PTR r = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1), main_, TestDialogProc, 77);
  EXPECT_EQ(r, 1002);
  EXPECT_EQ(seen_.init_param, 77);
  EXPECT_EQ(seen_.keep, static_cast<UINT>(BST_CHECKED));
  EXPECT_FALSE(owner_enabled_inside);
  EXPECT_TRUE(IsWindowEnabled(main_));
  // The first tab stop (the check box) had the focus.
  EXPECT_NE(seen_.init_focus, nullptr);
  EXPECT_EQ(focus_inside, seen_.init_focus);
  EXPECT_TRUE(script_.AllAnswered());
  ASSERT_EQ(script_.Log().size(), 1u);
  EXPECT_EQ(script_.Log()[0].title, "Alert");
  EXPECT_EQ(script_.Log()[0].template_id, 1);
  EXPECT_EQ(script_.Log()[0].result, 1002);
}

TEST_F(Dialogs, EscapeAndTheCloseBoxGiveCancelAndEnterTheDefaultButton) {
  // Escape typed into the dialog: IsDialogMessage turns it into IDCANCEL.
  script_.ExpectTemplate("ASK").Inspect([](HWND) { DialogsTest::Key(VK_ESCAPE); });
  EXPECT_EQ(DialogBoxParamA(nullptr, "Ask", main_, TestDialogProc, 0), IDCANCEL);
  // Enter in the edit field presses the default button.
  script_.ExpectTemplate("ASK").SetText(1007, "typed").Inspect([](HWND) { DialogsTest::Key(VK_RETURN); });
  EXPECT_EQ(DialogBoxParamA(nullptr, "Ask", main_, TestDialogProc, 0), 1001);
  EXPECT_EQ(seen_.text, "typed");
  // WM_CLOSE posts IDCANCEL.
  script_.ExpectTemplate("ASK").Inspect([](HWND dlg) { PostMessageA(dlg, WM_CLOSE, 0, 0); });
  EXPECT_EQ(DialogBoxParamA(nullptr, "Ask", main_, TestDialogProc, 0), IDCANCEL);
  EXPECT_TRUE(script_.Unexpected().empty());
}

TEST_F(Dialogs, MissingAndDamagedTemplatesFailWithMinusOne) {
  SetLastError(0);
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(77), main_, TestDialogProc, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(900), main_, TestDialogProc, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(900), main_, TestDialogProc, 0), nullptr);
  EXPECT_TRUE(IsWindowEnabled(main_));
  EXPECT_TRUE(script_.Log().empty());

  // A template read whole, then cut at every length: never read past its end.
  HMODULE self = GetModuleHandleA(nullptr);
  HRSRC res = FindResourceA(self, "ASK", RT_DIALOG);
  ASSERT_NE(res, nullptr);
  const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(self, res)));
  size_t size = SizeofResource(self, res);
  user::DialogTemplate t;
  ASSERT_TRUE(user::ParseDialogTemplate(data, size, &t));
  EXPECT_EQ(t.items.size(), 6u);
  for (size_t n = 0; n < size - 1; ++n) {
    std::vector<uint8_t> cut(data, data + n);
    user::DialogTemplate partial;
    EXPECT_FALSE(user::ParseDialogTemplate(cut.data(), cut.size(), &partial)) << n;
  }
}


// Template texts are UTF-16; the program sees them in code page 1252, with '?' for what it lacks.
TEST(DialogTemplateText, Utf16BecomesCodePage1252) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"&OK", "&OK"},
      {u"\u00E9t\u00E9 \u20AC5", "\xE9t\xE9 \x80" "5"},
      {u"\u2026\u0178", "\x85\x9F"},
      {u"\u0081\u009D", "\x81\x9D"},
      {u"a\u4E00b\u0100", "a?b?"},
  };
  for (const auto& c : cases) EXPECT_EQ(user::Utf16ToCp1252(c.in), c.out) << c.out;
}
TEST_F(Dialogs, NestedMessageBoxesAreAnsweredInTurn) {
  seen_.confirm = true;
  // The dialog asks before it accepts: the first answer is No (the dialog stays), then Yes.
  script_.ExpectTemplate("ASK").SetText(1007, "hello").Press(1001);
  script_.ExpectMessageBox("Confirm").Press(IDNO);
  script_.ExpectTemplate("ASK").Press(1001);
  script_.ExpectMessageBox("Confirm")
      .Inspect([](HWND box) {
        // A box inside a box inside the dialog.
        EXPECT_EQ(MessageBoxA(box, "Inner", "Inner", MB_OKCANCEL), IDCANCEL);
      })
      .Press(IDYES);
  script_.ExpectMessageBox("Inner").Press(IDCANCEL);
  EXPECT_EQ(DialogBoxParamA(nullptr, "ASK", main_, TestDialogProc, 0), 1001);
  EXPECT_EQ(seen_.text, "hello");
  EXPECT_EQ(seen_.confirm_answer, IDYES);
  EXPECT_TRUE(script_.AllAnswered());
  const std::vector<user::DialogRecord>& log = script_.Log();
  ASSERT_EQ(log.size(), 4u);  // inner boxes end first
  EXPECT_EQ(log[0].title, "Confirm");
  EXPECT_EQ(log[0].result, IDNO);
  EXPECT_EQ(log[0].text, "Really?");
  EXPECT_EQ(log[1].title, "Inner");
  EXPECT_EQ(log[2].result, IDYES);
  EXPECT_EQ(log[3].title, "Ask");
  EXPECT_TRUE(IsWindowEnabled(main_));
}

TEST_F(Dialogs, MessageBoxButtonsAndWhatEscapeDoes) {
  struct Case {
    UINT type;
    std::vector<int> buttons;
    int escape;  // the result of pressing Escape, 0: nothing happens
  } cases[] = {
      {MB_OK, {IDOK}, IDOK},
      {MB_OKCANCEL, {IDOK, IDCANCEL}, IDCANCEL},
      {MB_YESNO, {IDYES, IDNO}, 0},
      {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
      {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, 0},
  };
  for (const Case& c : cases) {
    std::vector<int> present;
    script_.ExpectMessageBox("Box")
        .Inspect([&](HWND box) {
          for (int id = IDOK; id <= IDNO; ++id) {
            if (GetDlgItem(box, id)) present.push_back(id);
          }
          char text[64];
          GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
          EXPECT_STREQ(text, "Message & more");
        })
        .Press(IDCANCEL);
    // When Escape does nothing the box is still up: its last button answers.
    if (!c.escape) script_.ExpectMessageBox("Box").Press(c.buttons.back());
    int r = MessageBoxA(main_, "Message & more", "Box", c.type | MB_ICONEXCLAMATION);
    std::vector<int> want = c.buttons;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(present, want) << c.type;
    EXPECT_EQ(r, c.escape ? c.escape : c.buttons.back()) << c.type;
  }
  EXPECT_TRUE(script_.AllAnswered());
  SetLastError(0);
  EXPECT_EQ(MessageBoxA(main_, "x", "y", 0x0F), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Dialogs, TaskModalBoxesDisableTheThreadsWindowsAndUnexpectedOnesAreCancelled) {
  HWND other = recorder_.Create("Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 40, 200, 100);
  bool other_enabled = true;
  script_.Expect("Task").Inspect([&](HWND) { other_enabled = IsWindowEnabled(other) != FALSE; }).Press(IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "text", "Task", MB_OK | MB_TASKMODAL), IDOK);
  EXPECT_FALSE(other_enabled);
  EXPECT_TRUE(IsWindowEnabled(other));
  EXPECT_TRUE(IsWindowEnabled(main_));
  // Nothing expects this one: it is ended so the test goes on, and reported.
  EXPECT_EQ(MessageBoxA(main_, "surprise", "Nobody", MB_YESNO), IDCANCEL);
  EXPECT_EQ(script_.Unexpected(), std::vector<std::string>{"Nobody"});
  EXPECT_TRUE(script_.Log().back().forced);
}

// A box without an owner gives the keyboard back to the window that had it: the active window
// and its focus are what they were before the box.
TEST_F(Dialogs, ATaskModalBoxGivesTheKeyboardBackWhenItCloses) {
  HWND edit = CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, main_, nullptr, nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  SetActiveWindow(main_);
  SetFocus(edit);
  ASSERT_EQ(GetFocus(), edit);
  script_.Expect("Task").Press(IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "text", "Task", MB_OK | MB_TASKMODAL), IDOK);
  EXPECT_EQ(GetActiveWindow(), main_);
  EXPECT_EQ(GetFocus(), edit);
  DestroyWindow(edit);
}

TEST_F(Dialogs, AQuitInsideTheModalLoopEndsItAndIsSeenOutside) {
  script_.ExpectTemplate(1).Inspect([](HWND) { PostQuitMessage(5); });
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1), main_, TestDialogProc, 0), 0);
  MSG msg;
  bool quit = false;
  while (!quit && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    quit = msg.message == WM_QUIT;
    if (!quit) DispatchMessageA(&msg);
  }
  ASSERT_TRUE(quit);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_TRUE(IsWindowEnabled(main_));
}

TEST_F(Dialogs, TimersKeepFiringInsideAModalDialog) {
  ScopedManualClock clock;
  int ticks = 0;
  recorder_.SetHandler(main_, [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_TIMER && w == 7) ++ticks;
    return std::nullopt;
  });
  ASSERT_NE(SetTimer(main_, 7, 100, nullptr), 0u);
  // Each time the dialog's loop waits, the clock moves past the period: the timer fires
  // inside the loop, then the next expectation runs.
  script_.ExpectTemplate(1).Inspect([&](HWND) { clock->Advance(150); });
  script_.ExpectTemplate(1).Inspect([&](HWND) { clock->Advance(150); });
  script_.ExpectTemplate(1).Press(1001);
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1), main_, TestDialogProc, 0), 1001);
  EXPECT_EQ(ticks, 2);
  KillTimer(main_, 7);
}

INT_PTR CALLBACK DestroyingDialogProc(HWND dlg, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_COMMAND && LOWORD(wparam) == 1002) DestroyWindow(dlg);  // not EndDialog
  return message == WM_INITDIALOG;
}

TEST_F(Dialogs, ADialogDestroyedByItsOwnProcedureEndsItsLoop) {
  script_.ExpectTemplate(1).Press(1002);
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1), main_, DestroyingDialogProc, 0), 0);
  EXPECT_TRUE(IsWindowEnabled(main_));
  SetLastError(0);
  EXPECT_FALSE(EndDialog(main_, 1));  // not a dialog
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Dialogs, ModelessDialogsNavigateWithTheKeyboard) {
  HWND dlg = CreateDialogParamA(nullptr, "ASK", main_, TestDialogProc, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  PumpPending();
  HWND edit = GetDlgItem(dlg, 1007), list = GetDlgItem(dlg, 1008), ok = GetDlgItem(dlg, 1001);
  EXPECT_EQ(GetNextDlgTabItem(dlg, edit, FALSE), list);
  EXPECT_EQ(GetNextDlgTabItem(dlg, list, FALSE), ok);
  EXPECT_EQ(GetNextDlgTabItem(dlg, edit, TRUE), GetDlgItem(dlg, IDCANCEL));  // wraps backwards
  EXPECT_EQ(SendMessageA(dlg, DM_GETDEFID, 0, 0), MAKELRESULT(1001, DC_HASDEFID));
  SetFocus(edit);
  MSG tab{edit, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_TRUE(IsDialogMessageA(dlg, &tab));
  EXPECT_EQ(GetFocus(), list);
  MSG enter{list, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
  EXPECT_TRUE(IsDialogMessageA(dlg, &enter));
  EXPECT_EQ(seen_.commands, std::vector<int>{1001});
  MSG other{main_, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
  EXPECT_FALSE(IsDialogMessageA(dlg, &other));
  // The icon named "#5" in the template was loaded from the resources.
  EXPECT_NE(SendDlgItemMessageA(dlg, 30, STM_GETICON, 0, 0), 0);
  Snapshot("dialog_ask");
  DestroyWindow(dlg);
}

TEST_F(Dialogs, DialogItemNumbers) {
  HWND dlg = CreateDialogParamA(nullptr, "ASK", main_, TestDialogProc, 0);
  ASSERT_NE(dlg, nullptr);
  struct Case {
    const char* text;
    BOOL is_signed;
    BOOL ok;
    UINT value;
  } cases[] = {
      {" 42 ", FALSE, TRUE, 42},           {"-7", TRUE, TRUE, static_cast<UINT>(-7)},
      {"-7", FALSE, FALSE, 0},             {"4294967295", FALSE, TRUE, 4294967295u},
      {"4294967296", FALSE, FALSE, 0},     {"2147483648", TRUE, FALSE, 0},
      {"-2147483648", TRUE, TRUE, 0x80000000u}, {"12a", FALSE, FALSE, 0},
      {"", FALSE, FALSE, 0},
  };
  for (const Case& c : cases) {
    SetDlgItemTextA(dlg, 1007, c.text);
    BOOL ok = 2;
    EXPECT_EQ(GetDlgItemInt(dlg, 1007, &ok, c.is_signed), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  SetDlgItemInt(dlg, 1007, static_cast<UINT>(-15), TRUE);
  char buf[16];
  GetDlgItemTextA(dlg, 1007, buf, sizeof buf);
  EXPECT_STREQ(buf, "-15");
  EXPECT_EQ(GetDlgItem(dlg, 4242), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));
  RECT r{0, 0, 4, 8};
  ASSERT_TRUE(MapDialogRect(dlg, &r));
  EXPECT_GT(r.right, 0);
  EXPECT_GT(r.bottom, 0);
  DestroyWindow(dlg);
}

TEST_F(Dialogs, BitmapsComeFromResourcesAndTheSystem) {
  HBITMAP bm = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(133));
  ASSERT_NE(bm, nullptr);
  BITMAP info{};
  GetObjectA(bm, sizeof info, &info);
  EXPECT_EQ(info.bmWidth, 8);
  EXPECT_EQ(info.bmHeight, 8);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bm);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 7, 7), RGB(0, 0, 255));
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bm);
  HBITMAP check = LoadBitmapA(nullptr, MAKEINTRESOURCEA(OBM_CHECK));
  EXPECT_NE(check, nullptr);
  DeleteObject(check);
  SetLastError(0);
  EXPECT_EQ(LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(134)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  HICON icon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(5), IMAGE_ICON, 16, 16, 0));
  ASSERT_NE(icon, nullptr);
  // Drawn on white: the transparent border keeps the white, the square is green.
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateBitmap(16, 16, 1, 32, nullptr);
  old = SelectObject(mem, target);
  RECT all{0, 0, 16, 16};
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  DrawIconEx(mem, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL);
  EXPECT_EQ(GetPixel(mem, 1, 1), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(mem, 8, 8), RGB(0, 160, 0));
  SelectObject(mem, old);
  DeleteObject(target);
  DeleteDC(mem);
  DestroyIcon(icon);
}

// The message boxes' icons carry their marks: the warning is a yellow triangle with a black
// exclamation mark (its corners let the background through), the error a red disc with a
// white cross, the question and information blue discs with white marks.
TEST_F(Dialogs, SystemIconsAreDrawnWithTheirMarks) {
  struct Case {
    LPCSTR id;
    POINT body;      // a point of the shape away from the mark
    COLORREF fill;
    POINT mark;      // a point of the mark
    COLORREF ink;
  } cases[] = {
      {IDI_EXCLAMATION, {8, 27}, RGB(255, 204, 0), {16, 15}, RGB(0, 0, 0)},
      {IDI_HAND, {6, 16}, RGB(208, 0, 0), {16, 16}, RGB(255, 255, 255)},
      {IDI_QUESTION, {6, 16}, RGB(0, 80, 200), {15, 24}, RGB(255, 255, 255)},
      {IDI_ASTERISK, {6, 16}, RGB(0, 80, 200), {16, 18}, RGB(255, 255, 255)},
  };
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateBitmap(32, 32, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(mem, target);
  for (const Case& c : cases) {
    const RECT whole{0, 0, 32, 32};
    FillRect(mem, &whole, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HICON icon = LoadIconA(nullptr, c.id);
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(DrawIconEx(mem, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(GetPixel(mem, 0, 0), RGB(255, 255, 255)) << reinterpret_cast<uintptr_t>(c.id);
    EXPECT_EQ(GetPixel(mem, c.body.x, c.body.y), c.fill) << reinterpret_cast<uintptr_t>(c.id);
    EXPECT_EQ(GetPixel(mem, c.mark.x, c.mark.y), c.ink) << reinterpret_cast<uintptr_t>(c.id);
  }
  // The warning's top corners are outside its triangle.
  const RECT all{0, 0, 32, 32};
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ASSERT_TRUE(DrawIconEx(mem, 0, 0, LoadIconA(nullptr, IDI_EXCLAMATION), 32, 32, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(GetPixel(mem, 3, 4), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(mem, 28, 4), RGB(255, 255, 255));
  SelectObject(mem, old);
  DeleteObject(target);
  DeleteDC(mem);
}

// A program that may run where nobody sees it never waits on a dialog: it says what the box
// asked on standard error and cancels it as Escape would.
class Unattended : public DialogsTest {};

TEST_F(Unattended, UnattendedProgramsTellAndCancelTheDialogsNobodySees) {
  user::SetUnattendedDialogs(true);
  struct Case {
    UINT type;
    int answer;
  } cases[] = {{MB_OK, IDOK}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNO, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDCANCEL}};
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(main_, "Disk full", "Trouble", c.type), c.answer) << c.type;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("dialog \"Trouble\" cancelled, nobody can answer it: Disk full\n"), std::string::npos)
        << said;
  }
  EXPECT_TRUE(IsWindowEnabled(main_));
  user::SetUnattendedDialogs(false);
}

}  // namespace
}  // namespace vell::testing

namespace vell::testing {
namespace {

// A script file answers a dialog as a test's script would, and reports its items' texts.
TEST_F(Dialogs, AScriptFileAnswersAndReports) {
  const char* base = std::getenv("VELL_TEST_TMP");
  const std::string dir = std::string(base && *base ? base : "/tmp");
  const std::string scriptPath = dir + "/dialog-script-" + std::to_string(::getpid()) + ".txt";
  const std::string reportPath = scriptPath + ".report";
  std::remove(reportPath.c_str());
  {
    std::ofstream s(scriptPath);
    s << "# answers the alert\nreport \"" << reportPath << "\"\nunmatched wait\n"
      << "dialog template 1 when 1006 \"never\"\n  press 1003\nend\n"
      << "dialog template 1\n  settext 1006 \"said \\\"hi\\\"\"\n  report 1006\n  check 1010 1\n  press 1002\nend\n";
  }
  std::string error;
  ASSERT_TRUE(user::LoadDialogScript(scriptPath, &error)) << error;
  INT_PTR r = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1), main_, TestDialogProc, 0);
  EXPECT_EQ(r, 1002);
  EXPECT_EQ(seen_.keep, static_cast<UINT>(BST_CHECKED));
  std::ifstream in(reportPath);
  std::string report((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ("1006 said \"hi\"\n.\n", report);

  // The first expectation waits for a text the item never shows; it is still in the script.
  EXPECT_EQ(1u, user::PendingDialogExpectations());
  for (const std::string bad : {"dialog title \"open\n", "press 1\n", "dialog template 1\n  wink 3\nend\n",
                                "dialog template 1\n  press 1\n", "dialog template 1 when x \"y\"\nend\n"}) {
    std::ofstream(scriptPath) << bad;
    EXPECT_FALSE(user::LoadDialogScript(scriptPath, &error)) << bad;
    EXPECT_EQ(0u, error.rfind("line ", 0)) << error;
  }
  EXPECT_FALSE(user::LoadDialogScript(scriptPath + ".none", &error));
  std::remove(scriptPath.c_str());
  std::remove(reportPath.c_str());
}

}  // namespace
}  // namespace vell::testing
