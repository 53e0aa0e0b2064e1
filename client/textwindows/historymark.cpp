// The part of a pane's undo history a tool window made while it was open.
#include "client/text/undolist.h"
#include "client/textwindows/formatwindows.h"

namespace {

// True when mark is current or an action before it.
bool Reaches(CUndoList& history, CUndoAction* mark) {
  for (CUndoAction* a = history.Current(); a != nullptr; a = a->Prev()) {
    if (a == mark) return true;
  }
  return false;
}

}  // namespace

void HistoryMark::Set(CTextPane* pane) { mark_ = pane != nullptr ? pane->History().Current() : nullptr; }

bool HistoryMark::HasSince(CTextPane* pane) const {
  if (pane == nullptr || mark_ == nullptr) return false;
  CUndoList& history = pane->History();
  return history.Current() != mark_ && Reaches(history, mark_);
}

void HistoryMark::JoinSince(CTextPane* pane) const {
  if (!HasSince(pane)) return;
  CUndoList& history = pane->History();
  // Undo walks back while the previous action's step-end flag is 0: every action after the
  // mark but the newest loses its flag, so the newest undoes all of them.
  for (CUndoAction* a = history.Current()->Prev(); a != nullptr && a != mark_; a = a->Prev()) a->SetStepEnd(0);
  history.Current()->SetStepEnd(1);
}

void HistoryMark::DropSince(CTextPane* pane) const {
  if (!HasSince(pane)) return;
  CUndoList& history = pane->History();
  while (history.Current() != mark_ && history.Current() != nullptr && !history.Current()->IsMarker()) {
    history.DropCurrent();
  }
}

void HistoryMark::UndoSince(CTextPane* pane) const {
  if (!HasSince(pane)) return;
  CTextUndoClient& history = pane->History();
  while (history.Current() != mark_ && history.CanUndo() != 0) {
    CUndoAction* before = history.Current();
    history.Undo();
    if (history.Current() == before) break;  // nothing moved: stop rather than spin
  }
  // What was undone is the window's own work: it leaves no Redo behind.
  if (history.Current() == mark_ && history.CanRedo() != 0) {
    history.StepForward();
    history.DropCurrent();
  }
}
