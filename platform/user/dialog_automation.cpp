// The dialog automation's script and log.
#include "platform/user/dialog_automation.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>

#include "platform/host.h"
#include "platform/user/controls.h"
#include "platform/user/viewer.h"

namespace vell::user {
namespace {

// What is known of one dialog between its start and its end. AutomationDialogStarted fills it, the
// idle step sets the flags, and AutomationDialogEnded copies it into the log record.
struct Running {
  std::string template_name;
  int template_id = -1;
  bool answered = false;  // at least one expectation ran on it
  bool forced = false;    // ended by the automation: nothing matched
};

// The state behind all the functions here, guarded by mu. The mutex is not recursive, so code
// holding it must not call one of the public functions that lock it again.
struct Automation {
  std::mutex mu;
  bool enabled = false;
  bool unattended = false;
  bool unmatchedWait = false;
  std::deque<DialogExpectation> script;
  std::vector<DialogRecord> log;
  std::map<HWND, Running> running;
};

// Allocated on first use and never deleted, so it stays usable while other static objects are
// being destroyed at exit.
Automation& A() {
  static auto* a = new Automation;
  return *a;
}

// An empty title, an empty template name or a negative template id in the expectation matches
// anything. Title and name must be equal as a whole, while item texts need only begin with the
// given prefix.
bool Matches(HWND dialog, const DialogExpectation& e, const std::string& title, const Running& r) {
  if (!e.title.empty() && e.title != title) return false;
  if (!e.template_name.empty() && e.template_name != r.template_name) return false;
  if (e.template_id >= 0 && e.template_id != r.template_id) return false;
  for (const auto& [id, prefix] : e.item_prefixes) {
    char text[1024] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    // With prefix "Save", the text "Save changes?" matches on its first four characters. A shorter
    // text such as "Sa" differs, and so does the empty text of an item that has none.
    if (std::string(text).compare(0, prefix.size(), prefix) != 0) return false;
  }
  return true;
}

// The message of a message box (its static text); empty for other dialogs.
std::string MessageText(HWND dialog) {
  // AutomationDialogEnded may pass a window that is already destroyed, so the handle is tested
  // before its item is looked up.
  if (!IsWindow(dialog) || !GetDlgItem(dialog, 0xFFFF)) return {};
  char buf[1024];
  GetDlgItemTextA(dialog, 0xFFFF, buf, sizeof buf);
  return buf;
}

// Says on standard error what nobody could see, then ends the dialog as Escape would.
void CancelUnattended(HWND dialog, const std::string& title) {
  std::fprintf(stderr, "%s: dialog \"%s\" cancelled, nobody can answer it: %s\n",
               vell::platform::ProgramName().c_str(), title.c_str(), MessageText(dialog).c_str());
  // Sent as a command, so the dialog procedure decides whether it closes. If it stays open, the
  // next UnattendedStep returns kEnd.
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

void Run(HWND dialog, const DialogAction& a) {
  // Id 0 stands for no item. A missing item makes the check and select actions do nothing, but a
  // press still goes through as a command.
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
        // The start index -1 searches the list from its top. A text that is not found leaves the
        // selection alone and sends no notification.
        index = static_cast<int>(SendMessageA(item, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                              reinterpret_cast<LPARAM>(a.text.c_str())));
        if (index == LB_ERR) break;
      }
      // LB_SETCURSEL works only on single-selection lists. Those with multiple or extended
      // selection need LB_SETSEL, which takes the index in the last argument and leaves other
      // selected entries as they are.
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
        // Without such a control the command goes straight to the dialog, so a script can press
        // IDCANCEL on a dialog that has no Cancel button.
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
  // The swap empties the log, so the next call returns only the dialogs that ended after this one.
  out.swap(A().log);
  return out;
}

void ClearDialogAutomation() {
  // The enabled and unattended switches keep their values; only the script, the log, the running
  // dialogs and the unmatched-wait setting are reset.
  std::lock_guard<std::mutex> lock(A().mu);
  A().unmatchedWait = false;
  A().script.clear();
  A().log.clear();
  A().running.clear();
}

void AutomationDialogStarted(HWND dialog, const std::string& template_name, int template_id) {
  std::lock_guard<std::mutex> lock(A().mu);
  // Overwrites an entry left under the same handle, so a reused handle starts with both flags
  // clear.
  A().running[dialog] = Running{template_name, template_id, false, false};
}

void SetUnmatchedDialogsWait(bool wait) {
  std::lock_guard<std::mutex> lock(A().mu);
  A().unmatchedWait = wait;
}

namespace {

// The words of a script line: bare words and double-quoted texts (\" and \\ escaped);
// a '#' outside a text ends the line. False for a text left open.
bool ScriptWords(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      std::string text;
      ++i;
      while (i < line.size() && line[i] != '"') {
        // A backslash makes the next character literal, whatever it is: \" gives a quote and \n
        // gives a plain n.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        text += line[i++];
      }
      if (i >= line.size()) return false;
      ++i;
      // An empty text "" still counts as a word, which keeps the word counts checked by
      // LoadDialogScript right.
      words->push_back(text);
    } else {
      // A bare word also ends at a quote or a '#', so ab"cd" gives the two words ab and cd.
      size_t end = line.find_first_of(" \t\r#\"", i);
      if (end == std::string::npos) end = line.size();
      words->push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return true;
}

// Takes unsigned decimal digits only. The limit of nine digits keeps the value at 999999999 or
// less, which fits an int. On failure *out is left untouched.
bool Number(const std::string& word, int* out) {
  if (word.empty() || word.size() > 9) return false;
  int v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// Appends the texts of a dialog's items to a report file.
void Report(HWND dialog, const std::vector<int>& ids, const std::string& file) {
  std::ofstream out(file, std::ios::app);
  for (int id : ids) {
    char text[1024] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    out << id << ' ' << text << '\n';
  }
  out << ".\n";
}

}  // namespace

// Parses the whole file into a local list before it changes any shared state, so a script with an
// error adds no expectations and leaves the settings as they were.
bool LoadDialogScript(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::vector<DialogExpectation> expectations;
  std::string reportFile;
  bool waitUnmatched = false;
  // Points at the last element of expectations while its block is being read. A push_back could
  // move the elements, but one happens only while this is null.
  DialogExpectation* open = nullptr;
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  std::vector<std::string> w;
  while (std::getline(in, line)) {
    ++number;
    if (!ScriptWords(line, &w)) return fail("a text in quotes is not closed");
    if (w.empty()) continue;
    int id = 0, value = 0;
    if (open == nullptr) {
      if (w.size() == 2 && w[0] == "unmatched" && w[1] == "wait") {
        waitUnmatched = true;
      } else if (w.size() == 2 && w[0] == "report") {
        reportFile = w[1];
      } else if (w.size() >= 3 && (w.size() - 3) % 3 == 0 && w[0] == "dialog" &&
                 (w[1] == "title" || (w[1] == "template" && Number(w[2], &id)))) {
        // The word count is 3 plus 3 for each condition: dialog title "Open" when 5 "C:" has 6
        // words.
        DialogExpectation e;
        if (w[1] == "title") e.title = w[2];
        else e.template_id = id;
        // The conditions reuse id, so the template number has to be stored before this loop.
        for (size_t i = 3; i < w.size(); i += 3) {
          if (w[i] != "when" || !Number(w[i + 1], &id)) return fail("a dialog's condition is when <id> \"<text>\"");
          e.item_prefixes.emplace_back(id, w[i + 2]);
        }
        expectations.push_back(std::move(e));
        open = &expectations.back();
      } else {
        return fail("unknown statement");
      }
      continue;
    }
    DialogAction a;
    if (w.size() == 1 && w[0] == "end") {
      open = nullptr;
      continue;
    } else if (w.size() == 3 && w[0] == "settext" && Number(w[1], &id)) {
      a = DialogAction{DialogAction::Kind::kSetText, id, w[2], 0, {}};
    } else if (w.size() == 3 && w[0] == "check" && Number(w[1], &id) && Number(w[2], &value)) {
      a = DialogAction{DialogAction::Kind::kCheck, id, "", value, {}};
    } else if (w.size() == 2 && w[0] == "press" && Number(w[1], &id)) {
      a = DialogAction{DialogAction::Kind::kPress, id, "", 0, {}};
    } else if (w.size() >= 2 && w[0] == "report" && !reportFile.empty()) {
      std::vector<int> ids;
      for (size_t i = 1; i < w.size(); ++i) {
        if (!Number(w[i], &id)) return fail("report takes item numbers");
        ids.push_back(id);
      }
      // The file name is captured by value because the action runs after this function has
      // returned. Each report action keeps the file named by the last report statement before its
      // block.
      a = DialogAction{DialogAction::Kind::kInspect, 0, "", 0,
                       [ids, reportFile](HWND dialog) { Report(dialog, ids, reportFile); }};
    } else {
      return fail("unknown action");
    }
    open->actions.push_back(std::move(a));
  }
  if (open != nullptr) return fail("a dialog without its end");
  // Appended behind expectations already queued. Enabling comes last, so that automation which was
  // off does not meet a dialog with only part of the script loaded.
  for (DialogExpectation& e : expectations) ExpectDialog(std::move(e));
  if (waitUnmatched) SetUnmatchedDialogsWait(true);
  SetDialogAutomation(true);
  return true;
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

// Gives kCancel at a dialog's first wait and kEnd at later ones. Enabled automation or a running
// viewer takes precedence and gives kWait.
static Unattended UnattendedStep(HWND dialog) {
  std::lock_guard<std::mutex> lock(A().mu);
  Automation& a = A();
  if (a.enabled || !a.unattended || ViewerRunning()) return Unattended::kWait;
  Running& r = a.running[dialog];
  const bool again = r.forced;
  // Remembers that the cancel was tried, which is what turns the next call into kEnd.
  r.forced = true;
  return again ? Unattended::kEnd : Unattended::kCancel;
}

// One step for a dialog that is waiting. Returns true when it acted on the dialog, and false when
// the dialog should go on waiting.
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
    // Takes the first expectation that matches, not just the front one, so script order matters
    // only between expectations that fit the same dialog.
    auto it = std::find_if(a.script.begin(), a.script.end(),
                           [&](const DialogExpectation& x) { return Matches(dialog, x, title, r); });
    if (it == a.script.end()) {
      if (a.unmatchedWait) return false;
      unexpected = true;
      // A dialog that was answered but is still open, with nothing further matching, ends up with
      // both answered and forced set.
      r.forced = true;
    } else {
      // Each expectation serves once. It is moved into a local because the actions run after the
      // mutex is released: a press may open another dialog, whose own automation calls need the
      // lock.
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
    // An earlier action, typically a press, may have closed the dialog; the remaining actions are
    // then dropped.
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
  // A dialog that was never registered is logged with an empty template name, id -1 and both flags
  // clear.
  Running r = it != a.running.end() ? it->second : Running{};
  // Erased even when the automation is off, so that no entry outlives its dialog; only the log
  // record depends on enabled.
  if (it != a.running.end()) a.running.erase(it);
  if (!a.enabled) return;
  a.log.push_back(DialogRecord{title, text, r.template_name, r.template_id, r.answered, r.forced, result});
}

}  // namespace vell::user
