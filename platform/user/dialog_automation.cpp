// The dialog automation's script and log.
#include "platform/user/dialog_automation.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "platform/host.h"
#include "platform/user/controls.h"
#include "platform/user/viewer.h"

namespace vell::user {
namespace {

struct Running {
  std::string template_name;
  int template_id = -1;
  bool answered = false;  // at least one expectation ran on it
  bool forced = false;    // ended by the automation: nothing matched
};

struct Automation {
  std::mutex mu;
  bool enabled = false;
  bool unattended = false;
  std::deque<DialogExpectation> script;
  std::vector<DialogRecord> log;
  std::map<HWND, Running> running;
};

Automation& A() {
  static auto* a = new Automation;
  return *a;
}

bool Matches(const DialogExpectation& e, const std::string& title, const Running& r) {
  if (!e.title.empty() && e.title != title) return false;
  if (!e.template_name.empty() && e.template_name != r.template_name) return false;
  if (e.template_id >= 0 && e.template_id != r.template_id) return false;
  return true;
}

// The message of a message box (its static text); empty for other dialogs.
std::string MessageText(HWND dialog) {
  if (!IsWindow(dialog) || !GetDlgItem(dialog, 0xFFFF)) return {};
  char buf[1024];
  GetDlgItemTextA(dialog, 0xFFFF, buf, sizeof buf);
  return buf;
}

// Says on standard error what nobody could see, then ends the dialog as Escape would.
void CancelUnattended(HWND dialog, const std::string& title) {
  std::fprintf(stderr, "%s: dialog \"%s\" cancelled, nobody can answer it: %s\n",
               vell::platform::ProgramName().c_str(), title.c_str(), MessageText(dialog).c_str());
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

void Run(HWND dialog, const DialogAction& a) {
  HWND item = a.id ? GetDlgItem(dialog, a.id) : nullptr;
  switch (a.kind) {
    case DialogAction::Kind::kSetText:
      SetDlgItemTextA(dialog, a.id, a.text.c_str());
      break;
    case DialogAction::Kind::kCheck:
      if (item) SendMessageA(item, BM_SETCHECK, static_cast<WPARAM>(a.value), 0);
      break;
    case DialogAction::Kind::kSelectText:
    case DialogAction::Kind::kSelectIndex: {
      if (!item) break;
      int index = a.value;
      if (a.kind == DialogAction::Kind::kSelectText) {
        index = static_cast<int>(SendMessageA(item, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                              reinterpret_cast<LPARAM>(a.text.c_str())));
        if (index == LB_ERR) break;
      }
      DWORD style = static_cast<DWORD>(GetWindowLongA(item, GWL_STYLE));
      if (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
        SendMessageA(item, LB_SETSEL, TRUE, index);
      } else {
        SendMessageA(item, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
      }
      // As a person's click would, the dialog hears of the new selection.
      SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(a.id, LBN_SELCHANGE), reinterpret_cast<LPARAM>(item));
      break;
    }
    case DialogAction::Kind::kInspect:
      if (a.inspect) a.inspect(dialog);
      break;
    case DialogAction::Kind::kPress:
      if (item) {
        SendMessageA(item, BM_CLICK, 0, 0);
      } else {
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(a.id, BN_CLICKED), 0);
      }
      break;
  }
}

}  // namespace

void SetDialogAutomation(bool enabled) {
  std::lock_guard<std::mutex> lock(A().mu);
  A().enabled = enabled;
}

bool DialogAutomationEnabled() {
  std::lock_guard<std::mutex> lock(A().mu);
  return A().enabled;
}

void ExpectDialog(DialogExpectation expectation) {
  std::lock_guard<std::mutex> lock(A().mu);
  A().script.push_back(std::move(expectation));
}

size_t PendingDialogExpectations() {
  std::lock_guard<std::mutex> lock(A().mu);
  return A().script.size();
}

std::vector<DialogRecord> TakeDialogLog() {
  std::lock_guard<std::mutex> lock(A().mu);
  std::vector<DialogRecord> out;
  out.swap(A().log);
  return out;
}

void ClearDialogAutomation() {
  std::lock_guard<std::mutex> lock(A().mu);
  A().script.clear();
  A().log.clear();
  A().running.clear();
}

void AutomationDialogStarted(HWND dialog, const std::string& template_name, int template_id) {
  std::lock_guard<std::mutex> lock(A().mu);
  A().running[dialog] = Running{template_name, template_id, false, false};
}

void SetUnattendedDialogs(bool enabled) {
  std::lock_guard<std::mutex> lock(A().mu);
  A().unattended = enabled;
}

bool UnattendedDialogs() {
  std::lock_guard<std::mutex> lock(A().mu);
  return A().unattended;
}

// What an unattended program does at a dialog's wait: nothing (someone may answer it),
// cancel it as Escape would, or end it (Escape did not).
enum class Unattended { kWait, kCancel, kEnd };

static Unattended UnattendedStep(HWND dialog) {
  std::lock_guard<std::mutex> lock(A().mu);
  Automation& a = A();
  if (a.enabled || !a.unattended || ViewerRunning()) return Unattended::kWait;
  Running& r = a.running[dialog];
  const bool again = r.forced;
  r.forced = true;
  return again ? Unattended::kEnd : Unattended::kCancel;
}

bool AutomationIdle(HWND dialog) {
  std::string title = WindowText(dialog);
  switch (UnattendedStep(dialog)) {
    case Unattended::kWait:
      break;
    case Unattended::kCancel:
      CancelUnattended(dialog, title);
      return true;
    case Unattended::kEnd:
      EndDialog(dialog, IDCANCEL);
      return true;
  }
  DialogExpectation e;
  bool unexpected = false;
  {
    std::lock_guard<std::mutex> lock(A().mu);
    Automation& a = A();
    if (!a.enabled) return false;
    Running& r = a.running[dialog];
    auto it = std::find_if(a.script.begin(), a.script.end(),
                           [&](const DialogExpectation& x) { return Matches(x, title, r); });
    if (it == a.script.end()) {
      unexpected = true;
      r.forced = true;
    } else {
      e = std::move(*it);
      a.script.erase(it);
      r.answered = true;
    }
  }
  if (unexpected) {
    // Nothing in the script for it (any more): end it so the test goes on; the log says so
    // unless an expectation answered it before.
    EndDialog(dialog, IDCANCEL);
    return true;
  }
  for (const DialogAction& action : e.actions) {
    if (!IsWindow(dialog)) break;
    Run(dialog, action);
  }
  return true;
}

void AutomationDialogEnded(HWND dialog, INT_PTR result) {
  std::string title = IsWindow(dialog) ? WindowText(dialog) : std::string();
  std::string text = MessageText(dialog);
  std::lock_guard<std::mutex> lock(A().mu);
  Automation& a = A();
  auto it = a.running.find(dialog);
  Running r = it != a.running.end() ? it->second : Running{};
  if (it != a.running.end()) a.running.erase(it);
  if (!a.enabled) return;
  a.log.push_back(DialogRecord{title, text, r.template_name, r.template_id, r.answered, r.forced, result});
}

}  // namespace vell::user
