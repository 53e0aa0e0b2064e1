// Edit history records of the text pane: every change becomes one undoable step of the
// pane's history; consecutive typing and deletions join into one step, and the insertion
// and deletion notices of a joined run are held back until the step is complete. The undo
// client replays the steps backwards and forwards.
#include <algorithm>

#include "client/text/textpane.h"
#include "platform/win32/user_input.h"

#ifndef VK_DELETE
#define VK_DELETE 0x2E
#endif

// ---- The undo client ----

void CTextUndoClient::UndoAction(int32_t kind, CUndoAction* action) {
  // The record being undone is still current here, since StepBack comes last, so the two flushes
  // below act on that very record and send its held-back notice before the replay sends its own.
  if (pane_ == nullptr || action == nullptr) return;
  EditRecord* record = action->GetRecord();
  if (record != nullptr) {
    pane_->FlushTyping();
    pane_->FlushClear();
    switch (kind) {
      // These kinds hold text the edit took out, so undoing inserts it again; the kinds in the
      // second group describe text put in, so undoing removes their range.
      case kUndoClear:
      case kUndoMove:
      case kUndoReplace:
      case kUndoPasteReplaced:
      case kUndoCut:
      case kUndoFormattingDel:
      case kUndoStyleChangeDel: pane_->ReapplyUndoRecord(kind, record); break;
      case kUndoPaste:
      case kUndoDragDrop:
      case kUndoTyping:
      case kUndoFormatting:
      case kUndoStyleChange:
      case kUndoInsert: pane_->ApplyUndoRecord(kind, record, 1); break;
      default: break;
    }
  }
  // Runs even for an action with no record or an unlisted kind, so the current entry keeps pace
  // with the walk in CUndoAction::Undo.
  StepBack();
}

// Mirrors UndoAction with the two replay methods swapped. Undoing a typing or clear record has
// already marked its notice as sent, so a flush after StepForward does not repeat it.
void CTextUndoClient::RedoAction(int32_t kind, CUndoAction* action) {
  if (pane_ == nullptr || action == nullptr) return;
  EditRecord* record = action->GetRecord();
  if (record != nullptr) {
    switch (kind) {
      case kUndoClear:
      case kUndoMove:
      case kUndoReplace:
      case kUndoPasteReplaced:
      case kUndoCut:
      case kUndoFormattingDel:
      case kUndoStyleChangeDel: pane_->ApplyUndoRecord(kind, record, 1); break;
      case kUndoPaste:
      case kUndoDragDrop:
      case kUndoTyping:
      case kUndoFormatting:
      case kUndoStyleChange:
      case kUndoInsert: pane_->ReapplyUndoRecord(kind, record); break;
      default: break;
    }
  }
  StepForward();
}

void CTextUndoClient::ClearHistory() { Clear(false); }

int32_t CTextUndoClient::DropRecentActions() {
  if (Current() == nullptr) return -1;
  while (Current() != nullptr && !Current()->IsMarker()) {
    // Read before the drop, because DropCurrent deletes the action that holds the flag.
    const bool stop = Current()->StepEnd() != 0;
    DropCurrent();
    if (stop) break;
  }
  return 0;
}

// ---- Records ----

EditRecord* CTextPane::LastRecord(int32_t* kind) {
  CUndoAction* current = undo_->Current();
  EditRecord* record = current != nullptr ? current->GetRecord() : nullptr;
  // Kind 0 stands for no record, as at the marker. The returned record belongs to its action and
  // goes when that is deleted.
  if (kind != nullptr) *kind = record != nullptr ? current->Kind() : 0;
  return record;
}

// Callers flush first: FlushTyping and FlushClear look only at the current record, so once Add
// makes the new one current, a notice still owed by the old one would be out of their reach.
void CTextPane::MakeStep(int32_t kind, std::unique_ptr<EditRecord> record) {
  modified_ = 1;
  undo_->Add(new CTextEditCommand(kind, undo_->Current(), undo_.get(), std::move(record)));
}

// Clears the step-end flag, so the current action joins the one recorded next and both undo
// together, as when typing follows a style change.
void CTextPane::CloseOpenStep() {
  CUndoAction* current = undo_->Current();
  if (current != nullptr && !current->IsMarker()) current->SetStepEnd(0);
}

void CTextPane::FlushTyping() {
  int32_t kind = 0;
  EditRecord* r = LastRecord(&kind);
  if (kind != kUndoTyping || r == nullptr || (r->flags & EditRecord::kInsertReported)) return;
  // Set before the notice, so a flush made while it runs finds nothing left to send. It also ends
  // the run: later typing starts a new record.
  r->flags |= EditRecord::kInsertReported;
  std::vector<uint8_t> text;
  if (r->kind == EditRecord::kTyped) {
    text = r->typed;
  } else if (r->kind == EditRecord::kParcel && r->parcel != nullptr) {
    text = r->parcel->Document().Text();
  }
  (void)NotifyInsert(r->offset, text.data(), int32_t(text.size()));
}

// Reports the whole joined run at once: three backspaces from offset 8 give one notice of length 3
// at offset 5.
void CTextPane::FlushClear() {
  int32_t kind = 0;
  EditRecord* r = LastRecord(&kind);
  if (kind != kUndoClear || r == nullptr || (r->flags & EditRecord::kDeleteReported)) return;
  r->flags |= EditRecord::kDeleteReported;
  NotifyDelete(r->offset, r->length);
}

void CTextPane::RecordTyping(int32_t kind, int32_t offset, const uint8_t* text, int32_t length) {
  FlushClear();
  int32_t lastKind = 0;
  EditRecord* last = LastRecord(&lastKind);
  // Typing joins only where an unreported run ends: with a run at 5 of length 3, one character
  // typed at 8 makes its length 4, while one typed at 7 starts a new record.
  if (lastKind == kUndoTyping && last != nullptr && (last->flags & EditRecord::kInsertReported) == 0 &&
      last->offset + last->length == offset) {
    if (last->kind == EditRecord::kTyped) {
      last->typed.insert(last->typed.end(), text, text + length);
      last->length += length;
      return;
    }
    if (last->kind == EditRecord::kParcel && last->parcel != nullptr) {
      (void)last->parcel->AppendStyledText(text, length, nullptr, nullptr);
      last->length += length;
      return;
    }
  }
  if (lastKind == kUndoStyleChange) CloseOpenStep();
  FlushTyping();
  auto record = std::make_unique<EditRecord>();
  record->kind = EditRecord::kTyped;
  record->offset = offset;
  record->length = length;
  record->typed.assign(text, text + length);
  // The record owns a copy of the style, which InsertRecordContent uses when the run is redone.
  record->typedStyle.reset(CloneStyle(doc_.Styles().GetStyleAt(offset, true)));
  MakeStep(kind, std::move(record));
}

// Takes over the parcel by merging it or moving it into the new record, so *parcel is null on
// return. Without a parcel only the range is kept, which is enough to remove text but not to put
// it back.
void CTextPane::RecordEdit(int32_t kind, int32_t offset, const uint8_t* text, int32_t length,
                           std::unique_ptr<CDocParcel>* parcel) {
  int32_t lastKind = 0;
  EditRecord* last = LastRecord(&lastKind);
  const bool haveParcel = parcel != nullptr && *parcel != nullptr;
  switch (kind) {
    case kUndoClear:
      FlushTyping();
      last = LastRecord(&lastKind);
      if (lastKind == kUndoClear && last != nullptr && (last->flags & EditRecord::kDeleteReported) == 0 &&
          haveParcel && last->parcel != nullptr) {
        // Forward delete: the following text closes up, so the next deletion starts at the same
        // offset. Deleting b and then c at 5 leaves one record at 5 of length 2 that holds bc.
        if (lastKey_ == VK_DELETE && last->offset == offset) {
          (void)last->parcel->MergeFrom(parcel->get());
          last->length += length;
          parcel->reset();
          return;
        }
        // Backspace: this deletion ends where the last one began, so its text goes in front. With
        // the last at 5 and this one at 4 of length 1, the new parcel absorbs the old and the
        // record becomes offset 4, length 2.
        if (last->offset == offset + length) {
          (void)(*parcel)->MergeFrom(last->parcel.get());
          last->parcel = std::move(*parcel);
          last->offset = offset;
          last->length += length;
          return;
        }
      }
      FlushClear();
      break;
    case kUndoCut:
    case kUndoMove:
    case kUndoReplace:
    case kUndoPasteReplaced:
      FlushTyping();
      FlushClear();
      NotifyDelete(offset, length);
      break;
    case kUndoPaste:
    case kUndoDragDrop:
    case kUndoInsert:
      FlushTyping();
      FlushClear();
      if (text == nullptr && haveParcel) {
        const std::vector<uint8_t>& bytes = (*parcel)->Document().Text();
        (void)NotifyInsert(offset, bytes.data(), int32_t(bytes.size()));
      } else {
        (void)NotifyInsert(offset, text, length);
      }
      break;
    case kUndoTyping:
      FlushClear();
      last = LastRecord(&lastKind);
      // Only parcel records are extended here, and only by a parcel with at most one style run;
      // RecordTyping extends the kTyped ones.
      if (lastKind == kUndoTyping && last != nullptr && last->kind == EditRecord::kParcel && last->parcel != nullptr &&
          (last->flags & EditRecord::kInsertReported) == 0 && last->offset + last->length == offset && haveParcel &&
          (*parcel)->Document().Styles().Runs().Count() <= 1) {
        (void)last->parcel->MergeFrom(parcel->get());
        last->length += length;
        parcel->reset();
        return;
      }
      if (lastKind == kUndoStyleChange) CloseOpenStep();
      FlushTyping();
      break;
    default:
      FlushTyping();
      FlushClear();
      break;
  }
  auto record = std::make_unique<EditRecord>();
  record->kind = EditRecord::kParcel;
  record->offset = offset;
  record->length = length;
  // Zero marks the notice as still owed, which lets later deletions or typing join the record
  // until a flush reports it.
  record->flags = kind == kUndoClear || kind == kUndoTyping ? 0u : uint32_t(EditRecord::kDeleteReported);
  if (haveParcel) record->parcel = std::move(*parcel);
  MakeStep(kind, std::move(record));
}

// Other kinds are refused and leave the snapshot with the caller. An accepted snapshot moves into
// the record, and no notice is sent here for the formatting itself.
void CTextPane::RecordFormatting(int32_t kind, int32_t offset, int32_t length, std::unique_ptr<CDocParcel>* snapshot) {
  if (kind != kUndoFormatting && kind != kUndoFormattingDel) return;
  FlushTyping();
  FlushClear();
  auto record = std::make_unique<EditRecord>();
  record->kind = EditRecord::kParcel;
  record->offset = offset;
  record->length = length;
  if (snapshot != nullptr) record->parcel = std::move(*snapshot);
  MakeStep(kind, std::move(record));
}

// The caller fills in the state before and after the change; the record itself moves into the
// history, so *snapshot is null afterwards.
void CTextPane::RecordStyleChange(int32_t kind, int32_t offset, std::unique_ptr<EditRecord>* snapshot) {
  if (snapshot == nullptr || *snapshot == nullptr) return;
  FlushTyping();
  FlushClear();
  (*snapshot)->kind = EditRecord::kStyle;
  (*snapshot)->offset = offset;
  (*snapshot)->flags = 0;
  MakeStep(kind, std::move(*snapshot));
}

void CTextPane::EndComposition() {
  if (compositionStart_ < 0 || compositionEnd_ < 0) {
    compositionStart_ = compositionEnd_ = -1;
    return;
  }
  const int32_t s = compositionStart_, e = compositionEnd_;
  // Cleared before the deletion, so code that runs during DeleteRange no longer sees a
  // composition.
  compositionStart_ = compositionEnd_ = -1;
  (void)DeleteRange(s, e, kUndoNone, true);
}

// ---- Replay ----

// Removes what the record describes: the record's range (a style record restores the
// pending typing style it replaced).
void CTextPane::ApplyUndoRecord(int32_t /*code*/, EditRecord* r, int32_t rewrap) {
  if (r == nullptr) return;
  HideCaret();
  if (r->kind == EditRecord::kStyle) {
    SetSelectionFull(r->offset, r->offset, 0, 0, true);
    pendingFlag_ = r->pendingBefore;
    pendingMask_ = r->maskBefore;
    if (r->styleBefore != nullptr) pending_->CopyFrom(r->styleBefore.get());
  } else if (r->kind == EditRecord::kTyped || r->kind == EditRecord::kParcel) {
    keepGoal_ = 1;
    SetSelectionFull(r->offset, r->offset, 0, 0, false);
    // The reflow waits for the single pass near the end, which a caller passing rewrap 0 must make
    // itself. The earlier value is put back in case deferral was already on.
    const bool previous = deferReflow_;
    deferReflow_ = true;
    (void)DeleteRange(r->offset, r->offset + r->length, kUndoNone, false);
    deferReflow_ = previous;
    NotifyDelete(r->offset, r->length);
    SetSelectionFull(r->offset, r->offset, 0, 0, false);
  }
  if (rewrap) layout_->Reflow();
  ResetPositionCaches();
  AdjustScrollBars();
  SetSelectionFull(active_.offset, active_.offset, 0, 0, true);
  RevealSelection();
  if (hwnd != nullptr) UpdateWindow(hwnd);
}

void CTextPane::InsertRecordContent(EditRecord* r) {
  if (r->kind == EditRecord::kTyped) {
    CStyle* style = r->typedStyle != nullptr ? CloneStyle(r->typedStyle.get()) : CloneStyle(default_.get());
    (void)InsertCore(r->offset, r->typed.data(), int32_t(r->typed.size()), style, nullptr);
    (void)NotifyInsert(r->offset, r->typed.data(), int32_t(r->typed.size()));
  } else if (r->kind == EditRecord::kParcel && r->parcel != nullptr) {
    // The notice covers what really arrived, measured by the growth of the text, and not the
    // length noted in the record.
    const int32_t before = doc_.TextLength();
    (void)InsertParcel(r->offset, r->parcel.get(), false, false);
    const int32_t inserted = doc_.TextLength() - before;
    if (inserted > 0) (void)NotifyInsert(r->offset, doc_.Text().data() + r->offset, inserted);
  }
}

// Puts back what the record holds at its offset, with its styles.
void CTextPane::ReapplyUndoRecord(int32_t /*code*/, EditRecord* r) {
  if (r == nullptr) return;
  HideCaret();
  if (r->kind == EditRecord::kStyle) {
    SetSelectionFull(r->offset, r->offset, 0, 0, true);
    pendingFlag_ = r->pendingAfter;
    pendingMask_ = r->maskAfter;
    if (r->styleAfter != nullptr) pending_->CopyFrom(r->styleAfter.get());
  } else if (r->kind == EditRecord::kTyped || r->kind == EditRecord::kParcel) {
    InsertRecordContent(r);
    keepGoal_ = 1;
    // The caret lands after the restored text: a record at 4 of length 2 puts it at 6.
    SetSelectionFull(r->offset + r->length, r->offset + r->length, 1, 1, false);
  }
  layout_->Reflow();
  ResetPositionCaches();
  AdjustScrollBars();
  SetSelectionFull(active_.offset, active_.offset, active_.endOfLine, active_.endOfLine, true);
  RevealSelection();
  if (hwnd != nullptr) UpdateWindow(hwnd);
}
