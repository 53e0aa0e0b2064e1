// The "Format Text" window (template 300).
#include <algorithm>
#include <cstring>
#include <vector>

#include "client/text/editprop.h"
#include "client/text/stylearray.h"
#include "client/textwindows/formatwindows.h"

namespace {

// Ties a check box to its bit in a text style's face. ShowStyle reads the table to set the boxes
// and BoxChanged searches it to find the bit, so a new face needs only a new row.
struct FaceBox {
  int32_t id;
  uint16_t bit;
};
constexpr FaceBox kFaceBoxes[] = {{kFmtBold, 0x01},   {kFmtItalic, 0x02}, {kFmtUnderline, 0x04},
                                  {kFmtFace10, 0x10}, {kFmtFace20, 0x20}, {kFmtFace40, 0x40}};

// The Format Text windows alive (few: one a pane at most).
std::vector<CFormatTextWindow*>& Live() {
  static std::vector<CFormatTextWindow*> live;
  return live;
}

}  // namespace

CFormatTextWindow::CFormatTextWindow(CTextPane* pane) : CTextToolWindow(pane) { Live().push_back(this); }

CFormatTextWindow::~CFormatTextWindow() {
  DropSnapshots();
  Live().erase(std::remove(Live().begin(), Live().end(), this), Live().end());
}

// Only addresses are compared, so the given window is never dereferenced and may be of any kind.
// The constructor and destructor keep the list current.
CFormatTextWindow* CFormatTextWindow::Find(CWin* window) {
  for (CFormatTextWindow* w : Live()) {
    if (w == window) return w;
  }
  return nullptr;
}

// The range copy frees itself, while the caret style must go through Dispose. Clearing the pointer
// lets the destructor call this again after Restore or OK.
void CFormatTextWindow::DropSnapshots() {
  range_.reset();
  if (caret_ != nullptr) CPropertyRoot::Dispose(caret_);
  caret_ = nullptr;
}

// A nonzero flag takes a fresh snapshot for Cancel: the pending typing style at a caret, or a copy
// of the text for a range. Only one of the two is held, and Restore chooses its method by which
// one it finds. The mark notes where the history stood.
int32_t CFormatTextWindow::TransferData(int32_t flag) {
  if (flag != 0) DropSnapshots();
  if (CTextPane* pane = Pane(); pane != nullptr && flag != 0) {
    int32_t s = 0, e = 0;
    pane->GetSelection(&s, &e);
    if (s == e) {
      caret_ = pane->TypingStyle();
    } else {
      range_ = std::make_unique<CDocParcel>();
      (void)pane->CopyRangeToParcel(s, e - s, range_.get(), false);
      rangeStart_ = s;
      rangeEnd_ = e;
    }
    mark_.Set(pane);
  }
  Refresh();
  return flag;
}

void CFormatTextWindow::Refresh() {
  CTextPane* pane = Pane();
  if (pane == nullptr || Form() == nullptr) return;
  int32_t s = 0, e = 0;
  pane->GetSelection(&s, &e);
  if (s == e) {
    CTextStyle* typing = pane->TypingStyle();
    if (typing == nullptr) return;
    ShowStyle(typing);
    // The typing style handed out by the pane is the caller's to release, here as in
    // DropSnapshots.
    CPropertyRoot::Dispose(typing);
    return;
  }
  CTextStyle common;
  StyleChange summary{{0, 0, 0, 0}};
  if (pane->Document().Styles().SummarizeStyles(s, e, &common, &summary)) ShowStyle(&common);
}

void CFormatTextWindow::ShowStyle(const CStyle* shown) {
  // The exact class is required, so rule and picture styles leave the boxes as they are.
  if (Form() == nullptr || shown == nullptr || const_cast<CStyle*>(shown)->GetClassID() != kClassTextStyle) return;
  const auto* style = static_cast<const CTextStyle*>(shown);
  SetBoxLong(kFmtQuoted, (style->attrs_ & kAttrQuoted) != 0);
  SetBoxLong(kFmtLiteral, (style->attrs_ & kAttrHtml) != 0);
  for (const FaceBox& f : kFaceBoxes) SetBoxLong(f.id, (style->face_ & f.bit) != 0);
  if (style->font_ != nullptr) {
    char name[CFontDef::kMaxName + 1] = {};
    if (style->font_->GetName(name, int32_t(sizeof name)) > 0) SetBoxText(kFmtFont, name);
  }
  SetBoxLong(kFmtSize, style->size_);
  SetBoxLong(kFmtColour, int32_t(style->foreColour_ & 0xFFFFFF00u));
}

// Turns one changed box into a style change and applies it at once. The style carries the new
// value, and the single flag set in the change says which property to take from it. Refresh then
// shows what the document really holds.
int32_t CFormatTextWindow::BoxChanged(CBox* box) {
  CTextPane* pane = Pane();
  if (pane == nullptr || box == nullptr || Form() == nullptr) return 0;
  CTextStyle style;
  style.SetSize(10);
  StyleChange change{{0, 0, 0, 0}};
  int32_t value = 0;
  const int32_t id = box->ID;
  if (id == kFmtFont) {
    char name[257] = {};
    int32_t length = 256;
    if (Form()->GetBoxData(box, name, &length) == 0 || length <= 0) return 1;
    // The buffer has 257 bytes for at most 256 characters, so the terminator fits even after a
    // name of full length.
    name[std::min(length, 256)] = '\0';
    CFontDef* font = new CFontDef(name);
    style.SetFont(&font);
    change.w[1] = kChangeFont;
  } else {
    if (Form()->GetBoxLong(box, &value) == 0) return 1;
    const auto face = std::find_if(std::begin(kFaceBoxes), std::end(kFaceBoxes), [&](const FaceBox& f) { return f.id == id; });
    if (face != std::end(kFaceBoxes)) {
      style.face_ = face->bit;
      // A face is toggled: its bit is sent and the box's value isn't consulted.
      change.w[1] = kChangeFaceToggle;
    } else if (id == kFmtSize) {
      style.SetSize(value);
      change.w[1] = kChangeSize;
    } else if (id == kFmtColour) {
      style.foreColour_ = uint32_t(value) & 0xFFFFFF00u;
      change.w[2] = kChangeForeColour;
    } else if (id == kFmtLiteral) {
      style.attrs_ = value != 0 ? uint32_t(kAttrHtml) : 0u;
      change.w[0] = kChangeAttrsSet;
    } else if (id == kFmtQuoted) {
      // Quoting is requested only when there is a selection; at a caret the attribute goes as 0.
      style.attrs_ = value != 0 && pane->HasSelection() ? uint32_t(kAttrQuoted) : 0u;
      change.w[0] = kChangeAttrsSet;
    } else {
      return 0;
    }
  }
  pane->ApplyStyleWithUndo(change, &style, true);
  Refresh();
  return 1;
}

// Back to the snapshot. The range is deleted before the snapshot goes in (inserting alone
// would leave the text twice); the caret's pending style is undone step by step. Either
// way the steps the window recorded go, so the history is as it was before it opened.
void CFormatTextWindow::Restore() {
  CTextPane* pane = Pane();
  if (pane == nullptr) return;
  if (range_ != nullptr) {
    // Edits may have shortened the text since the snapshot. With a range of 10 to 50 and only 40
    // characters left, 10 to 40 is deleted.
    const int32_t end = std::min(rangeEnd_, pane->GetTextLength());
    if (pane->DeleteRange(rangeStart_, end, kUndoNone, false) != 0) {
      (void)pane->InsertParcel(rangeStart_, range_.get(), true, false);
      pane->Rewrap();
      pane->SetSelection(rangeStart_, rangeEnd_);
    }
    // The text has been put back by hand, so the recorded steps are dropped, not undone; undoing
    // them would change the restored text again.
    mark_.DropSince(pane);
  } else if (caret_ != nullptr) {
    mark_.UndoSince(pane);
  }
  DropSnapshots();
}

int32_t CFormatTextWindow::DoCommand(int32_t command) {
  CTextPane* pane = Pane();
  switch (command) {
    case 101:
    case 4:
      Restore();
      if (pane != nullptr) pane->AdjustScrollBars();
      Close();
      return 0;
    case 100:
      // Joining depends on the range snapshot, so it must come before DropSnapshots. Changes made
      // at a caret stay separate undo steps.
      if (pane != nullptr && range_ != nullptr) mark_.JoinSince(pane);
      DropSnapshots();
      if (pane != nullptr) pane->AdjustScrollBars();
      Close();
      return 0;
    // Goes back to the pane's default style as an undoable change. The window stays open with its
    // snapshot, so Cancel can still take this back.
    case 105:
      if (pane != nullptr) {
        pane->ApplyStyleWithUndo(StyleChange{{kChangeAttrsSet, 0xFFFFFF8Bu, 0xFFFFFFFFu, 0}}, pane->DefaultStyle(), true);
        Refresh();
        pane->AdjustScrollBars();
      }
      return 1;
    default: return CTextToolWindow::DoCommand(command);
  }
}
