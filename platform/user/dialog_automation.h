// Test-only dialog automation: a script of expected dialogs and message boxes, each answered
// by setting its items and pressing a button, so modal dialogs run in tests without a person.
//
// Off by default: a program never answers its own dialogs. While it is on, every modal loop of
// the dialog manager (DialogBoxParam, MessageBox, the common dialogs) asks the script when it
// is about to wait: the first expectation that matches the dialog (by title and/or template)
// is taken off the script and its actions run on the dialog, in order, through the dialog's
// own controls (a press is BM_CLICK on the button, so the dialog procedure sees the usual
// WM_COMMAND). A dialog still open after its actions asks again at the next wait. A dialog
// that no expectation matches is recorded as unexpected and ended with IDCANCEL, so a test
// never hangs on it. Every dialog that ran is logged with its title, its message text (the
// static text of a message box) and its result.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/dialogs.h"

namespace vell::user {

struct DialogAction {
  enum class Kind {
    kSetText,      // SetDlgItemText(id, text)
    kCheck,        // CheckDlgButton(id, value)
    kSelectText,   // a list box item by its text (LB_SELECTSTRING, or LB_SETSEL for multiple)
    kSelectIndex,  // a list box item by position
    kInspect,      // calls `inspect` with the dialog (to read or capture it)
    kPress,        // BM_CLICK on button `id`; WM_COMMAND(id) when there is no such control
  };
  Kind kind = Kind::kPress;
  int id = 0;
  std::string text;
  int value = 0;
  std::function<void(HWND)> inspect;
};

struct DialogExpectation {
  std::string title;           // exact window title; empty matches any
  std::string template_name;   // a template named by text (upper case as stored); empty: any
  int template_id = -1;        // a template named by number; -1: any
  // Items whose text must begin with the given text for the expectation to match.
  std::vector<std::pair<int, std::string>> item_prefixes;
  std::vector<DialogAction> actions;
};

struct DialogRecord {
  std::string title;
  std::string text;            // message boxes: their message
  std::string template_name;
  int template_id = -1;
  bool expected = false;       // answered by the script
  bool forced = false;         // ended with IDCANCEL because no (further) expectation matched
  INT_PTR result = 0;
};

void SetDialogAutomation(bool enabled);
bool DialogAutomationEnabled();
// Appends an expectation to the script.
void ExpectDialog(DialogExpectation expectation);
// Expectations not yet used.
size_t PendingDialogExpectations();
// The dialogs that ran since the last call.
std::vector<DialogRecord> TakeDialogLog();
// Empties the script and the log.
void ClearDialogAutomation();

// A dialog that no expectation matches is left to wait (instead of being ended with
// IDCANCEL): for a program whose main window is itself a long-lived modal dialog and which a
// script answers only when a certain dialog (or title) comes.
void SetUnmatchedDialogsWait(bool wait);

// Appends the expectations of a script file and turns the automation on, so a program run as
// a process by a test can be answered (programs call it when VELLORIDGE_DIALOG_SCRIPT names a
// file). The file is text, one statement a line, '#' starting a comment:
//   unmatched wait               leave unmatched dialogs waiting (SetUnmatchedDialogsWait)
//   report "<file>"              where "report" actions append their lines
//   dialog title "<title>"       an expectation by window title (or: dialog template <id>),
//     [when <id> "<text>" ...]   on the same line: only while item <id>'s text begins so
//     settext <id> "<text>"      the actions, in order
//     check <id> <0|1|2>
//     report <id> ...            appends "<id> <text>" lines of the items, then a line "."
//     press <id>
//   end
// False with "line N: why" in *error for a statement it does not know; nothing is added then.
bool LoadDialogScript(const std::string& path, std::string* error);

// Unattended mode, for programs that may run where nobody can see a dialog (a server started
// without a display). While it is on, the automation is off and no viewer shows the screen, a
// modal dialog or message box is not waited on: its title and message go to standard error
// and it is cancelled as Escape would (a box with only OK answers IDOK; one that Escape cannot
// end answers IDCANCEL).
void SetUnattendedDialogs(bool enabled);
bool UnattendedDialogs();

// Called by the dialog manager.
// A modal dialog began (its template's identity, when it came from one).
void AutomationDialogStarted(HWND dialog, const std::string& template_name, int template_id);
// The modal loop of `dialog` is about to wait: answers true when the script acted.
bool AutomationIdle(HWND dialog);
// A modal dialog ended with `result`.
void AutomationDialogEnded(HWND dialog, INT_PTR result);

}  // namespace vell::user
