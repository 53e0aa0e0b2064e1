/*
 * Keeps the actions in a doubly linked chain that starts at a marker, with a current entry that
 * divides what can be undone from what can be redone. Undo and Redo on the list start a walk over
 * one step, and each action on it calls its handler. The walk itself does not move the current
 * entry: the handler must call StepBack or StepForward for each action. The count of step-ending
 * actions is kept up to date on every add, drop and flag change, because the limit shared by all
 * lists is checked against it.
 */
#include "client/text/undolist.h"

#include <memory>

#include "client/graphics/prefsclient.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kUndoNameList = 1100;
constexpr int32_t kMarkerKind = 1;

int32_t gLimit = CUndoList::kDefaultLimit;

// Follows preference 2097 for the whole program once the first list is made.
class CUndoLimitClient : public CPrefsClient {
 public:
  CUndoLimitClient() : CPrefsClient(CUndoList::kLimitPref, CUndoList::kLimitPref, nullptr) {
    int32_t value = 0;
    if (Prefs() != nullptr && Prefs()->GetPropLong(CUndoList::kLimitPref, 0, &value) != 0 && value > 0) {
      gLimit = value;
    }
  }
  void PrefsChanged(int32_t id, int32_t value, int32_t type, const void*, int32_t) override {
    // Zero and negative values are ignored, as at the start, so the limit stays at least 1.
    if (id == CUndoList::kLimitPref && type == 3 && value > 0) gLimit = value;
  }
};

std::unique_ptr<CUndoLimitClient>& LimitClient() {
  static std::unique_ptr<CUndoLimitClient> client;
  return client;
}

}  // namespace

CUndoAction::CUndoAction(int32_t kind, CUndoAction* previous, CUndoHandler* handler)
    : prev_(previous), handler_(handler), kind_(kind) {}

CUndoAction::~CUndoAction() = default;

void CUndoAction::SetStepEnd(int32_t flag) {
  // Reduced to 0 or 1 so that the difference below is a valid change of the count: going from 1 to
  // 0 takes one step off. An action not yet in a list changes only its flag, and Add counts it
  // later.
  flag = flag != 0 ? 1 : 0;
  if (list_ != nullptr && !marker_ && flag != stepEnd_) list_->steps_ += flag - stepEnd_;
  stepEnd_ = flag;
}

// With A ending a step, B open and C ending one, undoing from C also undoes B and stops before A.
void CUndoAction::Undo() {
  // Each action of a joined step moves the list's current entry back as it is undone.
  for (CUndoAction* a = this; a != nullptr && !a->marker_;) {
    CUndoAction* before = a->prev_;
    if (a->handler_ != nullptr) a->handler_->UndoAction(a->kind_, a);
    if (before == nullptr || before->marker_ || before->stepEnd_ != 0) break;
    a = before;
  }
}

// The next link is read after the handler has run, so a handler must not delete the action it is
// given.
void CUndoAction::Redo() {
  for (CUndoAction* a = this; a != nullptr;) {
    if (a->handler_ != nullptr) a->handler_->RedoAction(a->kind_, a);
    if (a->stepEnd_ != 0) break;
    a = a->next_;
  }
}

int32_t CUndoAction::GetName(unsigned char* out) const {
  if (out == nullptr) return 0;
  out[0] = 0;
  return KLGetIndString(out, kUndoNameList, kind_);
}

int32_t CUndoList::Limit() { return gLimit; }
void CUndoList::SetLimit(int32_t limit) { gLimit = limit > 0 ? limit : 1; }
void CUndoList::ResetLimit() {
  LimitClient().reset();
  gLimit = kDefaultLimit;
}

CUndoList::CUndoList() {
  if (LimitClient() == nullptr) LimitClient() = std::make_unique<CUndoLimitClient>();
  marker_ = new CUndoAction(kMarkerKind, nullptr, nullptr);
  marker_->marker_ = true;
  marker_->list_ = this;
  current_ = marker_;
}

CUndoList::~CUndoList() { Clear(true); }

// Leaves current_ alone, so callers must have it at or before the given action or set it
// afterwards.
void CUndoList::DeleteAfter(CUndoAction* action) {
  CUndoAction* a = action->next_;
  action->next_ = nullptr;
  while (a != nullptr) {
    CUndoAction* next = a->next_;
    if (a->stepEnd_ != 0) --steps_;
    delete a;
    a = next;
  }
}

void CUndoList::DropOldestStep() {
  CUndoAction* first = marker_->next_;
  CUndoAction* end = first;
  while (end != nullptr && end->stepEnd_ == 0) end = end->next_;
  if (end == nullptr) return;  // an unfinished step is never dropped
  CUndoAction* rest = end->next_;
  for (CUndoAction* a = first; a != rest;) {
    CUndoAction* next = a->next_;
    // When the dropped step holds the current entry, the marker takes over, so current_ never
    // points at a deleted action.
    if (current_ == a) current_ = marker_;
    delete a;
    a = next;
  }
  --steps_;
  marker_->next_ = rest;
  if (rest != nullptr) rest->prev_ = marker_;
}

void CUndoList::Add(CUndoAction* action) {
  if (action == nullptr) return;
  if (current_ == nullptr) {
    delete action;
    return;
  }
  // The redo part goes first, so its steps no longer count when the limit is checked. With a limit
  // of 10 and 10 steps left, the oldest is dropped and the new action brings the count back to 10.
  DeleteAfter(current_);
  if (Limit() < steps_ + 1 && marker_->next_ != nullptr) DropOldestStep();
  // Set again here, because the action given to the constructor as previous may just have been
  // deleted with the oldest step.
  action->prev_ = current_;
  action->next_ = nullptr;
  action->list_ = this;
  current_->next_ = action;
  if (action->stepEnd_ != 0) ++steps_;
  current_ = action;
}

void CUndoList::Clear(bool deleteMarker) {
  if (marker_ == nullptr) return;
  DeleteAfter(marker_);
  steps_ = 0;
  if (deleteMarker) {
    delete marker_;
    marker_ = nullptr;
    current_ = nullptr;
  } else {
    current_ = marker_;
  }
}

void CUndoList::Undo() {
  if (CanUndo()) current_->Undo();
}

void CUndoList::Redo() {
  if (CanRedo()) current_->next_->Redo();
}

void CUndoList::StepBack() {
  if (current_ != nullptr && !current_->marker_ && current_->prev_ != nullptr) current_ = current_->prev_;
}

void CUndoList::StepForward() {
  if (current_ != nullptr && current_->next_ != nullptr) current_ = current_->next_;
}

void CUndoList::DropCurrent() {
  if (current_ == nullptr || current_->marker_) return;
  DeleteAfter(current_);
  CUndoAction* previous = current_->prev_;
  // The count must be corrected before the delete, while the flag can still be read.
  if (current_->stepEnd_ != 0) --steps_;
  delete current_;
  current_ = previous;
  if (current_ != nullptr) current_->next_ = nullptr;
}

int32_t CUndoList::CanUndo() const {
  return current_ != nullptr && !current_->marker_ && current_->prev_ != nullptr ? 1 : 0;
}

int32_t CUndoList::CanRedo() const { return current_ != nullptr && current_->next_ != nullptr ? 1 : 0; }

int32_t CUndoList::UndoKind() const { return CanUndo() ? current_->kind_ : 0; }

int32_t CUndoList::RedoKind() const { return CanRedo() ? current_->next_->kind_ : 0; }

int32_t CUndoList::GetRedoName(unsigned char* out) const {
  if (out != nullptr) out[0] = 0;
  if (!CanRedo()) return 0;
  // The name comes from the end of the step: when B is open and C ends it, C names the redo.
  CUndoAction* a = current_->next_;
  while (a->stepEnd_ == 0 && a->next_ != nullptr) a = a->next_;
  return a->GetName(out);
}
