// The text pane's typing, insertion, deletion and style application. Every change of the
// text passes InsertCore or DeleteCore, which keep the layout, the selection and the
// pane's ranges in step with the text.
#include <algorithm>
#include <cstring>

#include "client/graphics/clipboard.h"
#include "client/graphics/clipexport.h"
#include "client/text/textpane.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"

namespace {

// Every attribute but Attrs and a few layout bits: the mask new styles are derived with.
constexpr StyleChange kFullMask{{0xFFFFFF1Fu, 0xFFFFFF8Bu, 0xFFFFFFFFu, 0xFFFFFFFFu}};

// A null object gives -1 instead of a crash, so callers can compare the result with a class
// constant without testing the pointer first.
int32_t ClassOf(CPropertyRoot* o) { return o != nullptr ? o->GetClassID() : -1; }

}  // namespace

// ---- The two primitives ----

void CTextPane::AfterTextChange(int32_t offset, int32_t delta) {
  // Moves one stored position across the edit. Positions before `offset` stay, those at or after
  // it move by `delta`, and a position inside deleted text lands on `offset`. Deleting 5 bytes at
  // 10 takes 20 to 15 and 12 to max(10, 7) = 10, while inserting 3 bytes at 10 takes 10 to 13.
  const auto shift = [&](int32_t* at) {
    if (*at < offset) return;
    *at = delta >= 0 ? *at + delta : std::max(offset, *at + delta);
  };
  shift(&anchor_.offset);
  shift(&active_.offset);
  // A negative start means there is no literal range. The end moves even when the edit is exactly
  // at it, but the start moves only when it lies beyond the edit, so text inserted at either
  // border joins the range. The composition range below follows the same rule.
  if (literalStart_ >= 0) {
    shift(&literalEnd_);
    if (literalStart_ > offset) shift(&literalStart_);
  }
  if (compositionStart_ >= 0) {
    shift(&compositionEnd_);
    if (compositionStart_ > offset) shift(&compositionStart_);
  }
  // The layout hears of the change even while reflow is deferred; only the reflow itself is put
  // off. Code that sets deferReflow_ must therefore see to a Reflow() later, or the lines stay as
  // they were.
  layout_->TextChanged(offset, delta);
  if (!deferReflow_) layout_->Reflow();
  wrappedSincePaint_ = 1;
  ResetPositionCaches();
  modified_ = 1;
  spellChecked_ = 0;
  scrollBarsDirty_ = 1;
}

int32_t CTextPane::InsertCore(int32_t offset, const uint8_t* text, int32_t length, CStyle* style,
                              CBodyObject* object) {
  // The call takes over `style` and `object`, so arguments refused here are disposed of here and
  // the caller must not use them again. An object that still has references belongs to other
  // holders as well and is left alone.
  if (length <= 0 || text == nullptr || offset < 0 || offset > doc_.TextLength()) {
    if (style != nullptr) CPropertyRoot::Dispose(style);
    if (object != nullptr && object->Refs() == 0) CPropertyRoot::Dispose(object);
    return 0;
  }
  if (doc_.InsertText(offset, text, length, style, object) == 0) return 0;
  // A total length equal to the inserted length means that the document was empty before, so no
  // earlier run is left for the affinity to refer to.
  if (runAffinity_ && doc_.TextLength() == length) runAffinity_ = 0;
  AfterTextChange(offset, length);
  return 1;
}

int32_t CTextPane::DeleteCore(int32_t offset, int32_t length) {
  // An empty range counts as success, with no change to the text and no call to AfterTextChange.
  if (length <= 0) return 1;
  if (doc_.DeleteText(offset, length) == 0) return 0;
  if (doc_.TextLength() == 0) runAffinity_ = 0;
  AfterTextChange(offset, -length);
  return 1;
}

// ---- Typing ----

CStyle* CTextPane::CaretRunStyle(int32_t offset, bool* extendable) {
  int32_t start = 0;
  // runAffinity_ decides which run is asked for first where two runs meet. If that lookup finds
  // nothing, the second one is made with the flag off, so the result is null only when both fail.
  CStyleRun* run = doc_.Styles().FindRun(offset, runAffinity_ == 0, &start);
  if (run == nullptr) run = doc_.Styles().FindRun(offset, false, &start);
  CStyle* style = run != nullptr ? run->style_ : nullptr;
  // Typed text may simply join the run when no style change is pending, the run has a text style
  // with none of the bits 0x0B, no affinity is set and the run carries no object. Otherwise
  // InsertText has to build a style with TypingStyle.
  if (extendable != nullptr) {
    *extendable = !pendingFlag_ && style != nullptr && ClassOf(style) == kClassTextStyle &&
                  (style->attrs_ & 0x0B) == 0 && runAffinity_ == 0 && run->object_ == nullptr;
  }
  return style;
}

// Builds a new style for typed text, which the caller owns and InsertText hands on to InsertCore.
// It starts from the run at the selection's start, or from the default style when that run is
// missing or is not text, and a pending change goes on last so that it wins.
CTextStyle* CTextPane::TypingStyle() {
  int32_t start = 0, end = 0;
  GetSelection(&start, &end);
  CStyle* caret = CaretRunStyle(start, nullptr);
  const CStyle* base = ClassOf(caret) == kClassTextStyle ? caret : default_.get();
  auto* style = new CTextStyle;
  style->CopyFrom(base);
  // Either of the bits 0x0A makes the attributes fall back to those of the default style, and bit
  // 0x01 is then cleared. These are the bits that CaretRunStyle refuses to extend, so typing
  // beside such a run does not inherit them.
  if (style->attrs_ & 0x0A) style->SetStyleAttrs(default_->attrs_);
  style->SetStyleAttrs(style->attrs_ & ~0x01u);
  if (pendingFlag_) doc_.Styles().ApplyChangeToStyle(style, pendingMask_, pending_.get(), true);
  return style;
}

// The typing path: it replaces the selection, inserts at the caret and leaves the caret behind the
// new text. `merge` lets the text join the run at the caret and the open typing record; with
// kUndoNone nothing is recorded.
int32_t CTextPane::InsertText(const uint8_t* text, int32_t length, int32_t merge, int32_t undoKind) {
  if (text == nullptr || length <= 0) return 0;
  modified_ = 1;
  HideCaret();
  if (editable_ && HasSelection()) {
    int32_t s = 0, e = 0;
    GetSelection(&s, &e);
    (void)DeleteRange(s, e, undoKind != kUndoNone ? kUndoReplace : kUndoNone, true);
    // The insertion point is read from active_.offset below, so the selection has to be collapsed
    // to the start of the deleted range first. The deletion's step is closed before the new text
    // is recorded.
    SetSelectionFull(s, s, 0, 0, false);
    CloseOpenStep();
  }
  if (!editable_) return 0;
  const int32_t offset = active_.offset;
  int32_t kind = 0;
  EditRecord* last = LastRecord(&kind);
  // An open typing record can grow only at its own end. A record at offset 10 with length 3 goes
  // on when the caret is at 13; at another offset, with an affinity set or without `merge`, it is
  // flushed and the new text starts afresh.
  if (kind == kUndoTyping && last != nullptr && (last->offset + last->length != offset || runAffinity_ || !merge)) {
    FlushTyping();
  }
  bool extendable = false;
  CStyle* caret = CaretRunStyle(offset, &extendable);
  if (extendable && merge) {
    if (InsertCore(offset, text, length, CloneStyle(caret), nullptr) == 0) return 0;
    if (undoKind != kUndoNone) RecordTyping(undoKind, offset, text, length);
  } else {
    if (InsertCore(offset, text, length, TypingStyle(), nullptr) == 0) return 0;
    if (undoKind != kUndoNone) {
      // Copied after the insertion, so the parcel holds the text with the style it really
      // received. The branch above needs no parcel because the text shares the style of the run it
      // joins.
      auto parcel = std::make_unique<CDocParcel>();
      (void)CopyRangeToParcel(offset, length, parcel.get(), false);
      RecordEdit(undoKind, offset, text, length, &parcel);
    }
  }
  // The pending style has now been used up by the inserted text. The failure returns above leave
  // it in place, so it still applies to the next attempt.
  pendingFlag_ = false;
  runAffinity_ = 0;
  SetSelectionFull(offset + length, offset + length, 1, 1, false);
  if (scrollBarsDirty_) {
    scrollBarsDirty_ = 0;
    AdjustScrollBars();
  }
  return 1;
}

int32_t CTextPane::InsertTextWithStyle(int32_t offset, const uint8_t* text, int32_t length, const CharFormat& spec,
                                       int32_t flag) {
  auto* style = new CTextStyle(spec);
  return InsertStyledText(offset, text, length, style, StyleChange{{0xFFFFFF1Fu, 11, 16, 0xFFFFFFFFu}}, nullptr,
                          flag);
}

// Takes over `style`: it is either merged into a copy of the neighbouring style and disposed of,
// or handed to InsertCore as it is.
int32_t CTextPane::InsertStyledText(int32_t offset, const uint8_t* text, int32_t length, CStyle* style,
                                   const StyleChange& mask, CBodyObject* object, int32_t /*flag*/) {
  if (style == nullptr) return InsertRawText(offset, text, length);
  // The inserted range takes the style over the style already in force there.
  CStyle* there = doc_.Styles().GetStyleAt(std::max(0, offset - 1), false);
  CStyle* made = nullptr;
  // Merging needs two styles of the same class, and text that carries an object keeps the given
  // style unmixed.
  if (there != nullptr && ClassOf(there) == ClassOf(style) && object == nullptr) {
    made = CloneStyle(there);
    doc_.Styles().ApplyChangeToStyle(made, mask, style, true);
    // The attributes are replaced as a whole, so bits of the neighbouring style do not leak into
    // the inserted text, whatever `mask` says.
    made->SetStyleAttrs(style->attrs_);
    CPropertyRoot::Dispose(style);
  } else {
    made = style;
  }
  return InsertCore(offset, text, length, made, object);
}

int32_t CTextPane::InsertRawText(int32_t offset, const uint8_t* text, int32_t length) {
  // A document without runs has no style for the text to take, so the first text brings a copy of
  // the default. Later raw text passes a null style and leaves the choice to the document.
  if (doc_.Styles().FirstRun() == nullptr) {
    return InsertCore(offset, text, length, CloneStyle(default_.get()), nullptr);
  }
  const int32_t done = InsertCore(offset, text, length, nullptr, nullptr);
  runAffinity_ = 0;
  return done;
}

// No selection is set here. AfterTextChange moves a caret that stood at the old end to the new
// end, while one further up keeps its offset.
void CTextPane::AppendText(int32_t length, const uint8_t* text) {
  HideCaret();
  (void)InsertRawText(doc_.TextLength(), text, length);
  AdjustScrollBars();
}

void CTextPane::AppendTextInRuns(const uint8_t* text, int32_t length) {
  if (text == nullptr || length <= 0) return;
  // Each piece as long as the run that receives it, in that run's style.
  CStyleRun* run = doc_.Styles().LastRun();
  // The text goes in with one call, in a copy of the last run's style or of the default when there
  // is no such run. The copy is needed because InsertCore takes over what it is given.
  CStyle* style = run != nullptr && run->style_ != nullptr ? run->style_ : default_.get();
  (void)InsertCore(doc_.TextLength(), text, length, CloneStyle(style), nullptr);
  AdjustScrollBars();
}

int32_t CTextPane::InsertLiteral(const uint8_t* text, int32_t length) {
  HideCaret();
  if (HasSelection()) {
    Clear();
    CloseOpenStep();
  }
  const int32_t caret = active_.offset;
  CStyle* there = CaretRunStyle(caret, nullptr);
  if (there != nullptr) {
    // Keeps the style in force before the literal text. DeleteRange applies it again once text
    // inside the literal range is deleted.
    zone_->CopyFrom(ClassOf(there) == kClassTextStyle ? there : default_.get());
    literalStart_ = caret;
    literalEnd_ = caret + length;
    // With nothing selected, the underline goes into the pending style, which InsertText then uses
    // for the text. Text that would be underlined anyway needs no change and no undo record.
    if ((there->attrs_ & kAttrUnderline) == 0) {
      CTextStyle change;
      change.attrs_ = kAttrUnderline;
      ApplyStyleWithUndo(StyleChange{{kChangeAttrsOr, 0, 0, 0}}, &change, true);
    }
  }
  const int32_t done = InsertText(text, length, 1, kUndoNone);
  if (done != 0) {
    AdjustScrollBars();
    RevealSelection();
    if (hwnd != nullptr) UpdateWindow(hwnd);
  }
  return done;
}

// ---- Deleting ----

int32_t CTextPane::DeleteRange(int32_t start, int32_t end, int32_t undoKind, bool rewrap) {
  // The ends may come in either order and may lie outside the text: they are swapped and clamped,
  // and a range that is then empty counts as done.
  if (start > end) std::swap(start, end);
  start = std::clamp(start, 0, doc_.TextLength());
  end = std::clamp(end, 0, doc_.TextLength());
  if (start == end) return 1;
  // The undo copy must be taken before DeleteCore, while the text and its styles are still in the
  // document.
  if (undoKind != kUndoNone) {
    auto parcel = std::make_unique<CDocParcel>();
    (void)CopyRangeToParcel(start, end - start, parcel.get(), false);
    RecordEdit(undoKind, start, doc_.Text().data() + start, end - start, &parcel);
  }
  // Tested before the deletion, because AfterTextChange moves both ends of the literal range.
  const bool inZone = literalStart_ >= 0 && start >= literalStart_ && end <= literalEnd_;
  // The earlier value is put back afterwards, not simply false, so a caller that is already
  // deferring reflow keeps its deferral. With `rewrap` false the caller has to reflow.
  const bool previous = deferReflow_;
  if (!rewrap) deferReflow_ = true;
  const int32_t done = DeleteCore(start, end - start);
  deferReflow_ = previous;
  if (done == 0) return 0;
  if (inZone) {
    // Text typed where the literal text was takes the style in force before it.
    StyleChange mask = kFullMask;
    ApplyStyleChange(mask, zone_.get());
    literalStart_ = literalEnd_ = -1;
  }
  return 1;
}

void CTextPane::DeleteSelection(int32_t undoKind) {
  if (!editable_ || !HasSelection()) return;
  int32_t s = 0, e = 0;
  GetSelection(&s, &e);
  // The end-of-line flag comes from whichever end of the selection lies first in the text, since
  // that is where the caret will stand.
  const int32_t eol = anchor_.offset < active_.offset ? anchor_.endOfLine : active_.endOfLine;
  SetSelectionFull(s, s, eol, eol, true);
  (void)DeleteRange(s, e, undoKind, true);
  RevealSelection();
}

void CTextPane::ClearAllText() {
  SetSelectionFull(0, 0, 0, 0, false);
  (void)DeleteRange(0, doc_.TextLength(), kUndoNone, true);
  // Undo records refer to offsets in the text just removed, and this deletion is itself
  // unrecorded, so older steps could no longer be replayed.
  undo_->ClearHistory();
}

// ---- Rules and page breaks ----

int32_t CTextPane::InsertPageBreak(int32_t offset, bool recordUndo) {
  auto* object = new CBodyPageBreak;
  auto* style = new CPageBreakStyle;
  HideCaret();
  SetSelectionFull(offset, offset, 0, 0, false);
  const uint8_t ff = 0x0C;
  // The break is one form feed character that carries the object. InsertCore takes over both the
  // style and the object.
  if (InsertCore(offset, &ff, 1, style, object) == 0) return 0;
  if (editable_ && recordUndo) {
    auto parcel = std::make_unique<CDocParcel>();
    (void)CopyRangeToParcel(offset, 1, parcel.get(), false);
    RecordEdit(kUndoInsert, offset, &ff, 1, &parcel);
  }
  SetSelectionFull(offset + 1, offset + 1, 0, 0, true);
  return 1;
}

int32_t CTextPane::InsertRule(int32_t offset, bool recordUndo) {
  auto* object = new CBodyRule;
  auto* style = new CRuleStyle;
  char text[256] = {};
  // A rule takes up as many characters as its display text, not one as a page break does, so the
  // undo copy and the caret below both use `length`.
  const int32_t length = DescribeObject(object, text, sizeof text);
  HideCaret();
  SetSelectionFull(offset, offset, 0, 0, false);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  if (length <= 0 || InsertCore(offset, bytes, length, style, object) == 0) return 0;
  if (editable_ && recordUndo) {
    auto parcel = std::make_unique<CDocParcel>();
    (void)CopyRangeToParcel(offset, length, parcel.get(), false);
    RecordEdit(kUndoInsert, offset, bytes, length, &parcel);
  }
  SetSelectionFull(offset + length, offset + length, 0, 0, true);
  return 1;
}

// ---- Clipboard ----

void CTextPane::Copy() {
  if (!HasSelection() || gClipboard == nullptr) return;
  (void)KLSetCursor(4);
  int32_t s = 0, e = 0;
  GetSelection(&s, &e);
  auto parcel = std::make_unique<CDocParcel>();
  if (CopyRangeToParcel(s, e - s, parcel.get(), false) != 0) {
    // Ownership passes from the parcel to the transfer object, which may then be wrapped together
    // with the link before it goes to the clipboard.
    std::unique_ptr<CTransferData> object(parcel.release());
    // A link copied alone is also offered as a URL and an internet shortcut.
    const auto& text = doc_.Text();
    const int32_t end = std::min<int32_t>(e, int32_t(text.size()));
    if (s >= 0 && end > s && IsWholeURL(reinterpret_cast<const char*>(text.data()) + s, uint32_t(end - s)) != 0) {
      auto link = std::make_unique<CTextClipExport>();
      (void)link->AddData(text.data() + s, end - s);
      object = std::make_unique<CExportingTransfer>(std::move(object), std::move(link));
    }
    (void)SetClipboardObject(&object);
  }
  (void)KLSetCursor(137);
}

// Copying has to come first, as it reads the selection that DeleteSelection removes. In a pane
// that is not editable the deletion does nothing, so Cut only copies.
void CTextPane::Cut() {
  Copy();
  DeleteSelection(kUndoCut);
}

void CTextPane::Clear() {
  if (!editable_ || !HasSelection()) return;
  int32_t s = 0, e = 0;
  GetSelection(&s, &e);
  // The selection is collapsed while `s` and `e` still hold the range, so DeleteRange works
  // without a selection and a restored style goes into the pending style, not onto text.
  SetSelectionFull(s, s, 0, 0, true);
  (void)DeleteRange(s, e, kUndoClear, true);
  RevealSelection();
}

void CTextPane::PasteCommand() {
  if (Paste(0) != 0) {
    SetSelectionFull(active_.offset, active_.offset, 1, 1, true);
    modified_ = 1;
  }
}

void CTextPane::PasteQuoted(int32_t quoted, int32_t dataType) {
  const int32_t before = doc_.TextLength();
  int32_t start = 0, end = 0;
  GetSelection(&start, &end);
  const int32_t kept = before - (end - start);
  if (Paste(dataType) == 0) return;
  modified_ = 1;
  if (!quoted) {
    SetSelectionFull(active_.offset, active_.offset, 1, 1, true);
    return;
  }
  const int32_t pastedEnd = active_.offset;
  // Works out the pasted length from the text lengths. With 100 bytes and 10 selected, `kept` is
  // 90; if the text is 120 long afterwards, 30 were pasted, and a caret at 50 puts the start at
  // 20.
  const int32_t pastedStart = std::max(0, pastedEnd - (doc_.TextLength() - kept));
  // The pasted text must be selected, or the quote attribute would only reach the pending style.
  SetSelectionFull(pastedStart, pastedEnd, 0, 1, true);
  CTextStyle change;
  change.attrs_ = kAttrQuoted;
  ApplyStyleWithUndo(StyleChange{{kChangeAttrsSet, 0, 0, 0}}, &change, true);
}

// ---- Style application ----

void CTextPane::ApplyStyleChange(const StyleChange& maskIn, CStyle* style) {
  if (style == nullptr) return;
  StyleChange mask = maskIn;
  // With no selection there is no text to change, so the change is gathered in pending_ and
  // pendingMask_ until TypingStyle applies it to the next typed text.
  if (!HasSelection()) {
    // The first pending change starts from the style at the caret with an empty mask; later ones
    // build on what is already pending.
    if (!pendingFlag_) {
      CStyle* caret = CaretRunStyle(active_.offset, nullptr);
      pending_->CopyFrom(ClassOf(caret) == kClassTextStyle ? caret : default_.get());
      pendingMask_ = StyleChange{{0, 0, 0, 0}};
    }
    // Colours go straight to the pending style.
    if (mask.w[2] & kChangeForeColour) pending_->foreColour_ = style->foreColour_;
    if (mask.w[2] & kChangeBackColour) pending_->backColour_ = style->backColour_;
    mask.w[2] &= ~(kChangeForeColour | kChangeBackColour);
    if ((mask.w[1] & kChangeFont) && ClassOf(style) == kClassTextStyle) {
      const auto* text = static_cast<const CTextStyle*>(style);
      // working_ and pending_ each get a font copy of their own. The font bit is then cleared so
      // that ApplyChangeToStyle does not deal with the font again.
      CFontDef* font = text->font_ != nullptr ? new CFontDef(*text->font_) : nullptr;
      CFontDef* workingFont = text->font_ != nullptr ? new CFontDef(*text->font_) : nullptr;
      working_->SetFont(&workingFont);
      pending_->SetFont(&font);
      mask.w[1] &= ~kChangeFont;
    }
    doc_.Styles().ApplyChangeToStyle(pending_.get(), mask, style, true);
    // Starts from maskIn, not from `mask`, whose colour and font bits were cleared once handled.
    // Those changes must still be remembered for the text to come.
    StyleChange merged = maskIn;
    if (pendingFlag_) {
      for (int i = 0; i < 4; ++i) merged.w[i] |= pendingMask_.w[i];
    }
    // pending_ already holds the outcome of a size step, so the remembered mask asks for that size
    // outright. The bits 0x70 are likewise remembered as kChangeFace, and 0x74 is then cleared so
    // that relative changes are not applied twice.
    if (merged.w[1] & kChangeSizeStep) merged.w[1] |= kChangeSize;
    if (merged.w[1] & 0x70) merged.w[1] |= kChangeFace;
    merged.w[1] &= ~0x74u;
    pendingMask_ = merged;
    pendingFlag_ = true;
    return;
  }
  int32_t s = 0, e = 0;
  GetSelection(&s, &e);
  CBodyObject* none = nullptr;
  doc_.Styles().ApplyToRange(s, e, style, mask, &none, true);
  wrappedSincePaint_ = 1;
  // The text is unchanged, so AfterTextChange is not needed, but new styles can move lines. Both
  // ends of the selection are therefore located again from their offsets.
  ResetPositionCaches();
  (void)PositionAtOffset(anchor_.offset, anchor_.endOfLine, &anchor_);
  (void)PositionAtOffset(active_.offset, active_.endOfLine, &active_);
  modified_ = 1;
}

void CTextPane::ApplyStyleWithUndo(const StyleChange& mask, CStyle* style, bool recordUndo) {
  int32_t s = 0, e = 0;
  GetSelection(&s, &e);
  const bool range = s != e;
  // Formatting a range is recorded as two edits: a copy of the range before the change, under
  // kUndoFormattingDel, and one after it, under kUndoFormatting.
  if (range && recordUndo) {
    auto before = std::make_unique<CDocParcel>();
    (void)CopyRangeToParcel(s, e - s, before.get(), false);
    RecordEdit(kUndoFormattingDel, s, nullptr, e - s, &before);
  }
  std::unique_ptr<EditRecord> snapshot;
  // Without a range only the pending style changes, so undo keeps its flag, mask and a copy of the
  // style from before and after. Copies are needed because ApplyStyleChange alters pending_ in
  // place.
  if (!range && recordUndo) {
    snapshot = std::make_unique<EditRecord>();
    snapshot->kind = EditRecord::kStyle;
    snapshot->offset = s;
    snapshot->pendingBefore = pendingFlag_;
    snapshot->maskBefore = pendingMask_;
    snapshot->styleBefore.reset(CloneStyle(pending_.get()));
  }
  ApplyStyleChange(mask, style);
  if (recordUndo) {
    if (!range) {
      snapshot->pendingAfter = pendingFlag_;
      snapshot->maskAfter = pendingMask_;
      snapshot->styleAfter.reset(CloneStyle(pending_.get()));
      RecordStyleChange(kUndoStyleChange, s, &snapshot);
    } else {
      auto after = std::make_unique<CDocParcel>();
      (void)CopyRangeToParcel(s, e - s, after.get(), false);
      CloseOpenStep();
      RecordEdit(kUndoFormatting, s, nullptr, e - s, &after);
    }
  }
  AdjustScrollBars();
  RevealSelection();
  if (hwnd != nullptr) UpdateWindow(hwnd);
}

void CTextPane::ApplyStyleSpec(const uint8_t spec[16]) {
  // font i16, face u16, size i16, colour u32 (the first ten bytes; the rest is reserved).
  CharFormat format{};
  // The fields are packed at bytes 0, 2, 4 and 6, so the four-byte colour is not aligned; copying
  // bytes avoids a misaligned read.
  memcpy(&format.font, spec, 2);
  memcpy(&format.face, spec + 2, 2);
  memcpy(&format.size, spec + 4, 2);
  memcpy(&format.colour, spec + 6, 4);
  CTextStyle style(format);
  ApplyStyleWithUndo(StyleChange{{0, kChangeFont | kChangeSize | kChangeFace, kChangeForeColour, 0}}, &style, true);
}

// Returns a new style that the caller owns, of the class that fits the object. A null object has
// class -1 and ends in the default case with a null result, like an unknown class.
CStyle* CTextPane::MakeStyleForObject(CBodyObject* object, const CStyle* base) {
  CStyle* style = nullptr;
  switch (ClassOf(object)) {
    case kClassBodyText: style = new CTextStyle; break;
    case kClassBodyPicture: style = new CPictureStyle; break;
    case kClassBodyLink:
    case kClassBodyLabel:
    case kClassBodyQuote: style = new CMarkerStyle; break;
    case kClassBodyRule: style = new CRuleStyle; break;
    case kClassBodyPageBreak: style = new CPageBreakStyle; break;
    default:
      if (debug_) KLConsolePrintf("Tried to style alien object class %ld!", int32_t(ClassOf(object)));
      return nullptr;
  }
  if (base != nullptr) style->CopyFrom(base);
  return style;
}

// Borrows the selection so that ApplyStyleChange acts on the given range, then puts the old
// offsets back. Nothing is recorded for undo.
void CTextPane::MarkComposition(int32_t start, int32_t end) {
  const int32_t oldA = anchor_.offset, oldB = active_.offset;
  SetSelectionFull(start, end, 0, 1, false);
  CStyle* there = doc_.Styles().GetStyleAt(start, true);
  // Only the style at `start` is examined; if it is already marked, the range is not styled again.
  if (there == nullptr || (there->attrs_ & kAttrComposition) == 0) {
    CTextStyle change;
    change.attrs_ = kAttrComposition;
    ApplyStyleChange(StyleChange{{kChangeAttrsOr, 0, 0, 0}}, &change);
  }
  compositionStart_ = start;
  compositionEnd_ = end;
  SetSelectionFull(oldA, oldB, 0, 0, true);
}

void CTextPane::RewrapFrom(int32_t offset, int32_t end) {
  // Work starts one character before `offset`, kept at 0 or above, so the text just in front of
  // the change is laid out with it.
  layout_->MarkDirty(std::max(0, offset - 1), end);
  layout_->MarkRelayout(std::max(0, offset - 1), end);
  layout_->Reflow();
  ResetPositionCaches();
  AdjustScrollBars();
  RevealSelection();
  if (hwnd != nullptr) UpdateWindow(hwnd);
}
