/*
 * Turns chains of calls into scripted answers for dialogs. A builder gathers actions in one
 * expectation, in call order, and hands it to the dialog automation when it is destroyed. The
 * expectations live in the automation's global state, which a script clears at both ends of its
 * life, while the log is pulled from there into the script on demand.
 */
#include "testing/ui_dialogs.h"

namespace vell::testing {

using user::DialogAction;

DialogScript::Builder::~Builder() {
  // Moving a builder clears live_ in the source, so only the last holder registers the
  // expectation. A chain written as one statement registers at its semicolon; a builder kept in a
  // named variable registers at the end of its scope, which must come before the dialog is shown.
  if (live_) user::ExpectDialog(std::move(e_));
}

DialogScript::Builder& DialogScript::Builder::SetText(int id, const std::string& text) {
  e_.actions.push_back(DialogAction{DialogAction::Kind::kSetText, id, text, 0, {}});
  return *this;
}

DialogScript::Builder& DialogScript::Builder::Check(int id, UINT state) {
  // The state travels in the same integer slot that SelectIndex uses for its index; the kind tells
  // them apart.
  e_.actions.push_back(DialogAction{DialogAction::Kind::kCheck, id, {}, static_cast<int>(state), {}});
  return *this;
}

DialogScript::Builder& DialogScript::Builder::Select(int id, const std::string& item_text) {
  e_.actions.push_back(DialogAction{DialogAction::Kind::kSelectText, id, item_text, 0, {}});
  return *this;
}

DialogScript::Builder& DialogScript::Builder::SelectIndex(int id, int index) {
  e_.actions.push_back(DialogAction{DialogAction::Kind::kSelectIndex, id, {}, index, {}});
  return *this;
}

DialogScript::Builder& DialogScript::Builder::Inspect(std::function<void(HWND)> fn) {
  e_.actions.push_back(DialogAction{DialogAction::Kind::kInspect, 0, {}, 0, std::move(fn)});
  return *this;
}

DialogScript::Builder& DialogScript::Builder::Press(int id) {
  e_.actions.push_back(DialogAction{DialogAction::Kind::kPress, id, {}, 0, {}});
  return *this;
}

DialogScript::DialogScript() {
  user::ClearDialogAutomation();
  user::SetDialogAutomation(true);
}

DialogScript::~DialogScript() {
  user::SetDialogAutomation(false);
  user::ClearDialogAutomation();
}

DialogScript::Builder DialogScript::Expect(const std::string& title) {
  user::DialogExpectation e;
  e.title = title;
  return Builder(std::move(e));
}

DialogScript::Builder DialogScript::ExpectTemplate(int id) {
  user::DialogExpectation e;
  e.template_id = id;
  return Builder(std::move(e));
}

DialogScript::Builder DialogScript::ExpectTemplate(const std::string& name) {
  user::DialogExpectation e;
  e.template_name = name;
  return Builder(std::move(e));
}

bool DialogScript::AllAnswered() const { return user::PendingDialogExpectations() == 0; }

const std::vector<user::DialogRecord>& DialogScript::Log() {
  // New records are appended to those of earlier calls. The result refers to the member, so a
  // later call to Log or Unexpected can grow the vector and invalidate iterators into it.
  for (user::DialogRecord& r : user::TakeDialogLog()) log_.push_back(std::move(r));
  return log_;
}

std::vector<std::string> DialogScript::Unexpected() {
  std::vector<std::string> out;
  for (const user::DialogRecord& r : Log()) {
    if (!r.expected) out.push_back(r.title);
  }
  return out;
}

}  // namespace vell::testing
