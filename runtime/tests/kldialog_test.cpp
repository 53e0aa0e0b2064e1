/*
 * Runs the runtime's message boxes, modal dialogs, alerts, file dialogs and crash question as real
 * windows, answered by a scripted user. A test queues the windows it expects, then makes the KL
 * call, which blocks until the script has ended the window; queuing afterwards would be too late.
 * Inspect callbacks run while a window is open and check state that exists just then, such as
 * focus, disabled windows and the current dialog. After the call the tests compare its result, the
 * text read back and the script's log. The fixture's UI environment, program and script are shared
 * by the steps of one test.
 */
#include "runtime/kldialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/modules.h"
#include "runtime/klalert.h"
#include "runtime/klexcept.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "runtime/tests/klconwin_fixture.h"
#include "runtime/tests/klfile_fixture.h"
#include "testing/console_capture.h"
#include "testing/result_matchers.h"
#include "testing/ui_capture.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vell::testing::ConsoleCapture;
using vell::testing::DialogScript;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::MakeFrame;
using vell::testing::UiProgram;
using vell::testing::UiTestEnvironment;

namespace {

// Fills s and hands it back as the byte pointer the KL calls take, so a string can be prepared
// inside an argument list. The result points into s: a second P on the same s replaces the text
// the first pointer shows.
unsigned char* P(KLStr255& s, const char* text) {
  KLPStrSet(s, text);
  return s;
}

// The buffer starts zeroed, so a control that is missing or has no text gives an empty string.
// Texts beyond 511 characters are cut.
std::string ItemText(HWND dialog, int id) {
  char text[512] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

std::string Title(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// A control's rectangle in its dialog's client coordinates.
RECT ItemRect(HWND dialog, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  // A null source window stands for the screen. The RECT is converted as its two corner points,
  // which is why the count is 2.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Writes a picture only when VELL_TEST_TMP names a folder. No check depends on the picture, so the
// tests run the same without it.
void SavePng(HWND window, const char* name) {
  if (const char* tmp = std::getenv("VELL_TEST_TMP")) vell::testing::SaveWindowPng(window, std::string(tmp) + "/" + name);
}

// Members are built in the order written and destroyed in reverse: the script goes first, then the
// program, and the UI environment they run in goes last.
class DialogTest : public ::testing::Test {
 protected:
  UiTestEnvironment ui_;
  UiProgram program_{{""}};
  DialogScript script_;
};

// ---- Message boxes ----

TEST_F(DialogTest, MessageBoxesAreLoggedShownAndNestAtMostThreeDeep) {
  ConsoleCapture log;
  KLStr255 text;
  // Each box opens the next from inside; the fourth is logged but not shown.
  std::vector<int32_t> inner_results;
  // A std::function, because the lambda has to call itself by name. The Inspect step runs after
  // open_next has returned, so it copies level; a reference to that parameter would dangle by
  // then.
  std::function<void(int)> open_next = [&](int level) {
    script_.ExpectMessageBox("Velloridge Test").Inspect([&, level](HWND) {
      // The count goes in on the way down and the nested call's result on the way back up.
      // KLMessageBox answers how many boxes remain open: the refused fourth call gives 3, closing
      // box 3 gives 2, closing box 2 gives 1.
      inner_results.push_back(KLMessageBoxCount());
      KLStr255 t;
      // The next box is queued before the call that opens it. At level 3 nothing is queued, since
      // "level 4" must not reach the screen.
      if (level < 3) open_next(level + 1);
      inner_results.push_back(KLMessageBox(0, 0, P(t, ("level " + std::to_string(level + 1)).c_str())));
    }).Press(IDOK);
  };
  open_next(1);
  EXPECT_EQ(KLMessageBox(0, 0, P(text, "level 1")), 0);
  EXPECT_EQ(KLMessageBoxCount(), 0);
  // Seen from inside boxes 1, 2, 3: one, two, three on screen; the fourth call returned
  // at once with three still there, and each inner box left its outer ones.
  EXPECT_THAT(inner_results, ElementsAre(1, 2, 3, 3, 2, 1));
  const auto& shown = script_.Log();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, "level 3");  // the innermost ends first
  EXPECT_EQ(shown[2].text, "level 1");
  EXPECT_EQ(shown[2].title, "Velloridge Test") << "the program's name (list 161 item 1) heads its alerts";
  int logged = 0;
  // rfind with position 0 is a prefix test, and its result adds 0 or 1 to the count.
  for (const std::string& line : log.Lines()) logged += line.rfind("Msg: level ", 0) == 0;
  EXPECT_EQ(logged, 4);
  EXPECT_THAT(log.Text(), HasSubstr("Msg: level 4"));
}

TEST_F(DialogTest, MessageBoxCaptionsAndKinds) {
  KLStr255 text;
  script_.ExpectMessageBox("").Press(IDOK);
  // Passing a code changes the caption; with 0 and 0, as in the test before, the box carries the
  // program's name.
  KLMessageBox(4109, 0, P(text, "with a code"));
  ASSERT_EQ(script_.Log().size(), 1u);
  EXPECT_EQ(script_.Log()[0].title, "Error");  // the system's error caption

  // Each row gives a box kind, the button pressed and the answer expected. Answers are the
  // runtime's own constants, and IDCANCEL maps to the same one for both kinds that offer Cancel.
  const struct {
    int32_t kind;
    int press;
    int32_t answer;
  } cases[] = {
      {kKLBoxOk, IDOK, kKLAnswerOk},          {kKLBoxOkCancel, IDCANCEL, kKLAnswerCancel},
      {kKLBoxOkCancel, IDOK, kKLAnswerOk},    {kKLBoxYesNo, IDYES, kKLAnswerYes},
      {kKLBoxYesNo, IDNO, kKLAnswerNo},       {kKLBoxYesNoCancel, IDCANCEL, kKLAnswerCancel},
  };
  for (const auto& c : cases) {
    script_.ExpectMessageBox("Kinds").Press(c.press);
    EXPECT_EQ(KLMessageBoxKind("question", "Kinds", c.kind), c.answer) << c.kind << " " << c.press;
  }
  // No box is scripted here, because a kind that is not known has to return 0 at once instead of
  // waiting for a user.
  EXPECT_EQ(KLMessageBoxKind("nothing", "Kinds", 4), 0);
  EXPECT_EQ(script_.Log().size(), 1u + 6u);  // kind 4 showed nothing

  // Without a caption the product name is the caption.
  script_.ExpectMessageBox("Velloridge Test").Press(IDYES);
  EXPECT_EQ(KLMessageBoxKindP(P(text, "sure?"), nullptr, kKLBoxYesNo), kKLAnswerYes);
  EXPECT_TRUE(script_.AllAnswered());
  // Unexpected() would list a box that no expectation matched, so this also covers the call with
  // kind 4.
  EXPECT_TRUE(script_.Unexpected().empty());
}

// The second call replaces the whole record and merges nothing: code1 goes from 1 to 0, code2 from
// 2 to 4109, and the null message clears "first".
TEST_F(DialogTest, ThePendingAlertKeepsTheLastOne) {
  KLStr255 text;
  KLSetPendingAlert(1, 2, P(text, "first"));
  KLSetPendingError(4109, nullptr);
  const KLPendingAlert* alert = KLGetPendingAlert();
  EXPECT_EQ(alert->pending, 1);
  EXPECT_EQ(alert->code1, 0);
  EXPECT_EQ(alert->code2, 4109);
  // The first byte of a Pascal string is its length, so 0 means an empty text.
  EXPECT_EQ(alert->text[0], 0);
}

// ---- Modal dialogs ----

struct Seen {
  // Flags in the order they arrived. The list is not cleared between dialogs, so later checks see
  // the earlier runs as well.
  std::vector<int> flags;
};
// Flag 1 comes once the dialog and its controls exist, so a control can be filled here and read
// back by the script. Flag 0 comes when an accepting button closes the dialog.
void RecordingCallback(HWND dialog, void* param, int32_t flag) {
  static_cast<Seen*>(param)->flags.push_back(flag);
  if (flag == 1) SetDlgItemTextA(dialog, 3004, "opened");
}

TEST_F(DialogTest, OnlyPushButtonsCloseAndAcceptingOnesReadFieldsBack) {
  Seen seen;
  script_.ExpectTemplate(3000)
      .Inspect([&](HWND d) {
        EXPECT_EQ(ItemText(d, 3004), "opened");
        EXPECT_EQ(GetFocus(), GetDlgItem(d, 3));  // the first edit field has the focus
        EXPECT_EQ(KLGetCurrentDialog(), d);
        EXPECT_EQ(KLDlgItemInt(d, 3, -42, 1), -42);
        // Sets the check box to 1, so the press on 3001 below toggles it and the next Inspect
        // finds 0.
        EXPECT_EQ(KLDlgCheckBox(d, 3001, 1, 1), 1);
      })
      .Press(3001)  // a check box does not close the dialog
      .Inspect([&](HWND d) { EXPECT_EQ(KLDlgCheckBox(d, 3001, 0, 0), 0); })
      .Press(3004)  // nor does a static text
      .Press(3002);
  // Of the three presses only the one on push button 3002 ends the call, and its id is the result.
  // The last argument is the id that Escape stands for.
  EXPECT_EQ(KLDialogBox(3000, RecordingCallback, &seen, IDCANCEL), 3002);
  // There is no 0 after the 1: 3002 closes the dialog without accepting it.
  EXPECT_THAT(seen.flags, ElementsAre(1));
  EXPECT_EQ(KLGetCurrentDialog(), nullptr);

  script_.ExpectTemplate(3000).Press(IDOK);
  EXPECT_EQ(KLDialogBox(3000, RecordingCallback, &seen, IDCANCEL), IDOK);
  // The first 1 is left from the dialog before; this run added 1 on opening and 0 on accepting.
  EXPECT_THAT(seen.flags, ElementsAre(1, 1, 0));

  // Escape acts as the escape id: here 4, an accepting command of a push button.
  script_.ExpectTemplate(3000).Inspect([](HWND d) { SendMessageA(d, WM_KEYDOWN, VK_ESCAPE, 0x0001001B); });
  // No Press is scripted, so only the key message can end this dialog. The result 4 is the escape
  // id given here, and the extra 0 in the flags shows that it counted as accepting.
  EXPECT_EQ(KLDialogBox(3000, RecordingCallback, &seen, 4), 4);
  EXPECT_THAT(seen.flags, ElementsAre(1, 1, 0, 1, 0));
  EXPECT_TRUE(script_.AllAnswered());
}

TEST_F(DialogTest, TextDialogsAndMissingTemplates) {
  KLStr255 text;
  P(text, "Ann");
  script_.ExpectTemplate(3000)
      .Inspect([](HWND d) { EXPECT_EQ(ItemText(d, 3), "Ann"); })
      .SetText(3, "Beatrice")
      .Press(IDOK);
  // The same string fills field 3 at the start and receives the answer, limited to 4 characters:
  // "Beatrice" comes back as "Beat".
  EXPECT_EQ(KLTextDialog(3000, text, 4), IDOK);
  EXPECT_EQ(KLPStrToString(text), "Beat");  // at most the maximum is read back
  script_.ExpectTemplate(3000).SetText(3, "Carl").Press(IDCANCEL);
  EXPECT_EQ(KLTextDialog(3000, text, 20), IDCANCEL);
  // "Carl" would have fitted into 20 characters, so the old text shows that Cancel skips the
  // reading back.
  EXPECT_EQ(KLPStrToString(text), "Beat");

  ConsoleCapture log;
  EXPECT_EQ(KLSimpleDialog(4321), -1);
  EXPECT_THAT(log.Text(), HasSubstr("Cannot show dialog 4321"));
  // Both entries come from the two dialogs above; the missing template put nothing on screen.
  EXPECT_TRUE(script_.Log().size() == 2u);
}

TEST_F(DialogTest, OtherWindowsAreDisabledWhileADialogRunsAndNestedOnesLeaveTheOuterEnabled) {
  HWND frame = MakeFrame("frame");
  ASSERT_NE(frame, nullptr);
  SetActiveWindow(frame);
  // Kept outside the callbacks so that the inner dialog can compare itself with the outer one.
  HWND outer = nullptr;
  script_.ExpectTemplate(3000)
      .Inspect([&](HWND d) {
        outer = d;
        EXPECT_FALSE(IsWindowEnabled(frame));
        EXPECT_TRUE(IsWindowEnabled(d));
        // Queued while the outer dialog is open. The inner dialog then runs wholly inside this
        // Inspect step, and the outer one gets its IDCANCEL only after the nested call has
        // returned.
        script_.ExpectTemplate(3000)
            .Inspect([&](HWND inner) {
              EXPECT_NE(inner, outer);
              EXPECT_FALSE(IsWindowEnabled(outer));
              EXPECT_FALSE(IsWindowEnabled(frame));
            })
            .Press(3002);
        EXPECT_EQ(KLDialogBox(3000, nullptr, nullptr, IDCANCEL), 3002);
        EXPECT_EQ(KLGetCurrentDialog(), outer);
        // Closing the inner dialog must undo only what that dialog disabled. The outer is usable
        // again, while the frame stays disabled because the outer is still running.
        EXPECT_TRUE(IsWindowEnabled(outer));
        EXPECT_FALSE(IsWindowEnabled(frame));
      })
      .Press(IDCANCEL);
  EXPECT_EQ(KLDialogBox(3000, nullptr, nullptr, IDCANCEL), IDCANCEL);
  EXPECT_TRUE(IsWindowEnabled(frame));
  EXPECT_EQ(KLGetCurrentDialog(), nullptr);
  EXPECT_TRUE(KLIsOwnWindow(frame));
  EXPECT_FALSE(KLIsOwnWindow(nullptr));
  DestroyWindow(frame);
}

// ---- Alerts ----

TEST_F(DialogTest, AlertsFillTemplateOneFromTheListAndMapTheButtons) {
  KLStr255 report;
  P(report, "Report");
  script_.ExpectTemplate(1)
      .Inspect([](HWND d) {
        // The one argument appears in both the title and the message, so both are checked for it.
        EXPECT_EQ(Title(d), "Save Report");
        EXPECT_EQ(ItemText(d, 1006), "Save changes to Report before closing?");
        EXPECT_EQ(ItemText(d, 1001), "Save");
        EXPECT_EQ(ItemText(d, 1002), "Don't Save");
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(d, 1002)));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, 1003)));  // no string: hidden
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, 1004)));
        SavePng(d, "alert.png");
      })
      .Press(1002);
  // Buttons are numbered from 1 in id order: 1001 answers 1 and 1002 answers 2.
  EXPECT_EQ(KLAlert(1900, report), 2);
  script_.ExpectTemplate(1).Press(IDCANCEL);
  EXPECT_EQ(KLAlert(1900, report), 2);  // Cancel: the number of buttons
  script_.ExpectTemplate(1).Press(IDCANCEL);
  // List 1901 has five strings, as counted below. Title and message take two, which leaves three
  // buttons, so Cancel answers 3.
  EXPECT_EQ(KLAlert(1901), 3);
  script_.ExpectTemplate(1).Press(1001);
  EXPECT_EQ(KLAlert(1901), 1);
  EXPECT_TRUE(script_.AllAnswered());

  // Without string 1 nothing is shown.
  ConsoleCapture log;
  // The answer is still 2 although no window opens, so the result alone cannot tell a caller that
  // the alert was missing.
  EXPECT_EQ(KLAlert(1903), 2);
  EXPECT_EQ(script_.Log().size(), 4u);
  EXPECT_THAT(log.Text(), HasSubstr("Alert 1903 has no string 1."));
  EXPECT_EQ(KLCountIndStrings(1901), 5);
  EXPECT_EQ(KLCountIndStrings(1903), 0);
}

TEST_F(DialogTest, ALongMessageGrowsTheAlertAndMovesItsButtonDown) {
  // Creates the same template directly, without the alert code, to measure its layout before the
  // message is filled in.
  HWND probe = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1), nullptr, nullptr, 0);
  ASSERT_NE(probe, nullptr);
  RECT plain_message = ItemRect(probe, 1006);
  RECT plain_button = ItemRect(probe, 1001);
  RECT plain_frame;
  GetWindowRect(probe, &plain_frame);
  DestroyWindow(probe);

  script_.ExpectTemplate(1)
      .Inspect([&](HWND d) {
        RECT message = ItemRect(d, 1006);
        RECT button = ItemRect(d, 1001);
        RECT frame;
        GetWindowRect(d, &frame);
        // Compares message heights. Were the control to grow from 40 to 100, growth would be 60,
        // and the button's top and the window's height would each have to be 60 larger.
        const int growth = (message.bottom - message.top) - (plain_message.bottom - plain_message.top);
        EXPECT_GT(growth, 0);
        EXPECT_EQ(button.top, plain_button.top + growth);
        // The frame is in screen coordinates, so heights are compared; the alert may stand
        // elsewhere on the screen than the probe did.
        EXPECT_EQ(frame.bottom - frame.top, plain_frame.bottom - plain_frame.top + growth);
        SavePng(d, "alert_long.png");
      })
      .Press(1001);
  EXPECT_EQ(KLAlert(1904), 1);
}

TEST_F(DialogTest, TextAlertsReadTheFieldBackOnlyWhenAccepted) {
  KLStr255 name;
  P(name, "Al");
  script_.ExpectTemplate(2)
      .Inspect([](HWND d) {
        EXPECT_EQ(Title(d), "Name");
        EXPECT_EQ(ItemText(d, 1005), "Enter a name:");
        EXPECT_EQ(ItemText(d, 1006), "At most 20 characters.");
        EXPECT_EQ(ItemText(d, 1001), "OK");
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, 1003)));
        EXPECT_EQ(ItemText(d, 1007), "Al");
        EXPECT_EQ(GetFocus(), GetDlgItem(d, 1007));
        SavePng(d, "text_alert.png");
      })
      .SetText(1007, "Alexandra Maria Theodora")
      .Press(1001);
  // The string goes in as the field's first text and comes out cut at 20 characters: "Alexandra "
  // is 10, "Maria " makes 16 and "Theo" makes 20.
  EXPECT_EQ(KLAskTextAlert(1902, name, 20), 1);
  EXPECT_EQ(KLPStrToString(name), "Alexandra Maria Theo");

  script_.ExpectTemplate(2).SetText(1007, "ignored").Press(IDCANCEL);
  EXPECT_EQ(KLAskTextAlert(1902, name, 20), 2);  // strings - 3
  EXPECT_EQ(KLPStrToString(name), "Alexandra Maria Theo");
  // Nothing is scripted for the list without strings; the call must return on its own and leave
  // the name alone.
  EXPECT_EQ(KLAskTextAlert(1903, name, 20), 2);
}

// Replacement happens in place. A caret before another character is dropped and that character
// kept, so "x^9y" gives "x9y". A doubled caret gives one plain caret, and what follows it is not
// read as a parameter, so "^^0" gives "^0".
TEST(KLExpandParamText, ReplacesTheFourParameters) {
  KLStr255 a, b, c;
  P(a, "A");
  P(b, "B");
  P(c, "abcdef");
  const struct {
    const char* in;
    int32_t maximum;
    const unsigned char* p0;
    const unsigned char* p1;
    const char* out;
  } cases[] = {
      {"^0 ^1", 255, a, b, "A B"},
      {"x^9y", 255, a, b, "x9y"},
      {"[^2^3]", 255, a, b, "[]"},     // missing parameters are empty
      {"^1", 255, nullptr, nullptr, ""},
      {"end^", 255, a, b, "end^"},     // a caret that ends the text is kept
      {"^0^0", 8, c, b, "abcdefab"},   // cut at the maximum
      {"^^0", 255, a, b, "^0"},
  };
  for (const auto& t : cases) {
    KLStr255 text;
    P(text, t.in);
    // Parameters 2 and 3 are null in each case, which is what "[^2^3]" relies on. With the maximum
    // 8, "^0^0" takes the 6 characters of "abcdef" and then 2 more.
    KLExpandParamText(text, t.maximum, t.p0, t.p1, nullptr, nullptr);
    EXPECT_EQ(KLPStrToString(text), t.out) << t.in;
  }
}

// ---- File dialogs ----

TEST_F(DialogTest, TheOpenDialogChecksTheFileAndAnswersThePath) {
  ASSERT_TRUE(program_.folder().WriteFile("docs/a.txt", "x"));
  char path[256];
  // The three expectations are queued in the order the user meets them: the pick that fails, the
  // box that says so, and the open dialog again for a second try.
  script_.Expect("Open").SetText(edt1, "missing.txt").Press(IDOK);
  script_.ExpectMessageBox("Open").Press(IDOK);  // "File not found."
  script_.Expect("Open").SetText(edt1, "a.txt").Press(IDOK);
  EXPECT_THAT(KLStandardFileDialog("C:\\docs", "", 0, kKLFileDialogCheck | kKLFileDialogMustExist, nullptr, path),
              IsOk());
  // Only "a.txt" was typed; the folder passed to the call was put in front.
  EXPECT_STREQ(path, "C:\\docs\\a.txt");
  // The box is the first entry because windows are logged as they end, and it ended before the
  // dialog that raised it.
  EXPECT_THAT(script_.Log()[0].text, HasSubstr("File not found."));

  script_.Expect("Pick").Press(IDCANCEL);
  KLStr255 title;
  // Cancelling is reported as error 4109, not as success with an empty path.
  EXPECT_THAT(KLStandardFileDialog("C:\\docs", "", 0, 0, P(title, "Pick"), path), HasCode(4109));
  EXPECT_TRUE(script_.AllAnswered());
}

TEST_F(DialogTest, FileObjectsTakeTheChosenSpecOrAreLeftResetWhenCancelled) {
  ASSERT_TRUE(program_.folder().WriteFile("docs/old.txt", "x"));
  auto f = vell::testing::DiskFileAt("C:\\docs", "old.txt");
  ASSERT_NE(f, nullptr);
  // The list's texts: filters with '!' separators, default name, title, default extension.
  script_.Expect("Export report")
      .Inspect([](HWND d) {
        EXPECT_EQ(ItemText(d, edt1), "old.txt");  // the object's own name wins
        HWND types = GetDlgItem(d, cmb1);
        char first[64] = {};
        SendMessageA(types, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(first));
        EXPECT_STREQ(first, "Text files");
        EXPECT_EQ(SendMessageA(types, LB_GETCOUNT, 0, 0), 2);
        SavePng(d, "save_dialog.png");
      })
      .SetText(edt1, "new")
      .Press(IDOK);
  EXPECT_THAT(f->StandardFileDialogList(1, 0, 1910), IsOk());
  char name[64] = {};
  EXPECT_THAT(f->GetNameC(name), IsOk());
  EXPECT_STREQ(name, "new.txt");  // the default extension was added
  EXPECT_EQ(f->folder(), std::string("C:\\docs"));

  // The save dialog of StandardFileDialog asks before replacing a file.
  script_.Expect("Save as").SetText(edt1, "old.txt").Press(IDOK);
  // Answering No returns to the save dialog instead of ending the call, so one more "Save as"
  // window has to be scripted and cancelled.
  script_.ExpectMessageBox("Save as").Press(IDNO);
  script_.Expect("Save as").Press(IDCANCEL);
  KLStr255 title;
  EXPECT_THAT(f->StandardFileDialog(0, 1, 0, P(title, "Save as")), HasCode(4109));
  // The name chosen in the first dialog is gone as well; a caller that needs it after a cancelled
  // dialog must keep its own copy of the spec.
  EXPECT_EQ(f->folder(), std::string(""));  // left reset
  EXPECT_TRUE(script_.AllAnswered());
}

// ---- The crash report's "ask the user" policy ----

TEST(CrashPolicyTwo, AsksInARealMessageBox) {
  vell::platform::HideLibrary("IMAGEHLP.DLL");  // quicker: the decision needs no names
  UiTestEnvironment ui;
  UiProgram program({"[ZUDarid]\nExceptions=2\n"});
  DialogScript script;
  // The exception is put together by hand, so nothing really faults and the answer of
  // KLCrashReport can be checked as a plain return value.
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
  // Captures the live registers first, so that the stack values are real; only the instruction
  // pointer is replaced afterwards.
  vell::platform::CaptureContext(&context);
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionAddress = reinterpret_cast<PVOID>(0x401000);
  record.NumberParameters = 2;
  // For an access violation the first parameter tells the kind, 0 for a read, and the second the
  // address that was touched.
  record.ExceptionInformation[0] = 0;
  record.ExceptionInformation[1] = 0x20;
  context.Rip = 0x401000;
  // Retry resumes the program, Ignore passes the exception on to the next handler, and Abort runs
  // the handler.
  const struct {
    int press;
    LONG result;
  } cases[] = {{IDRETRY, EXCEPTION_CONTINUE_EXECUTION}, {IDIGNORE, EXCEPTION_CONTINUE_SEARCH},
               {IDABORT, EXCEPTION_EXECUTE_HANDLER}};
  for (const auto& c : cases) {
    script.ExpectMessageBox("Exception Detected -- Ignore to Debug").Press(c.press);
    EXPECT_EQ(KLCrashReport(&pointers, FALSE), c.result) << c.press;
  }
  const auto& shown = script.Log();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_THAT(shown[0].text, HasSubstr("Exception detected: access violation"));
  EXPECT_TRUE(script.AllAnswered());
}

}  // namespace
