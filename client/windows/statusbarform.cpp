/*
 * Shows a bar with a text field and a number field and divides its width between them. Load builds
 * the boxes from a template, finds the two fields by their Cmd and calls Layout, which runs again
 * when the bar is resized. A message can cover the whole bar: messageShown marks that state, and
 * Draw repeats the stored message until an empty message or a field update ends it. The holder
 * creates the form, lets go of it when loading fails, and passes field text and new bounds on to
 * it.
 */
#include "client/windows/statusbarform.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <vector>

#include "client/forms/panebox.h"
#include "client/objects/drawport.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"
#include "client/windows/formwind.h"
#include "runtime/klstring.h"

namespace {

constexpr int32_t kColourHighlight = 20;
constexpr int32_t kColourFace = 15;
constexpr int32_t kColourWindow = 30;
constexpr int32_t kColourWindowText = 31;
constexpr int32_t kMessageLeft = 5;
constexpr int32_t kMessageBaseline = 11;

}  // namespace

StatusBarForm::StatusBarForm() {
  position = kToolbarStatusBar;
  style = kToolbarSmall;
}

const PropertyEntry* StatusBarForm::GetDescriptor() {
  // Built once on first use and kept, so the returned pointer stays valid.
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(ToolBarForm::GetDescriptor(), "StatusBarForm", kClassIdStatusBarForm, {});
  return d.data();
}

int32_t StatusBarForm::IsKindOf(int32_t classId) {
  return classId == kClassIdStatusBarForm ? 1 : ToolBarForm::IsKindOf(classId);
}

KLErr StatusBarForm::Load(int32_t id, const RECT& rect, CTBWind* owner) {
  window = owner;
  RECT area = rect;
  // Id 1128 gives 3000 + 128 = 3128; ids 1000 apart give the same value. A form that already has
  // its window keeps it.
  if (hwnd == nullptr && CreateBarPane(3000 + id % 1000, area, owner) != 0) {
    return -1;
  }
  ShowWindow(hwnd, SW_SHOW);
  KL_TRY(IByResource(kTemplateTypeStatusBar, id, 0, 0));
  toolbarId = id;
  if (root != nullptr) {
    // Direct children of the root are searched, and the last one with a matching Cmd wins.
    for (int32_t i = 0; i < root->CountChildren(); ++i) {
      CBox* box = root->ChildAt(i);
      if (box->Cmd == kStatusText) textBox = box;
      if (box->Cmd == kStatusNumber) {
        numberBox = box;
        // The template's width is noted before Layout changes the bounds; Layout uses it as the
        // upper limit for the number field.
        numberWidth = box->Bounds.right - box->Bounds.left;
      }
    }
  }
  // The boxes keep their places in the template; the bar is as high as they need.
  height = 0;
  if (root != nullptr) {
    for (int32_t i = 0; i < root->CountChildren(); ++i) height = std::max(height, root->ChildAt(i)->Bounds.bottom);
  }
  height += 2;
  width = area.right - area.left;
  Place(area);
  Layout(width);
  return 0;
}

void StatusBarForm::Layout(int32_t barWidth) {
  CBox* last = nullptr;
  if (textBox != nullptr && numberBox != nullptr) {
    const int32_t left = textBox->Bounds.left;
    int32_t split = left + KLMulDiv(barWidth - left, 65, 100);
    // The text gets 65% of the space right of its left edge, and more once the number field would
    // exceed its template width. With left 5, bar width 405 and number width 100, split is 5 + 260
    // = 265; that leaves 140, so split moves to 305. At bar width 105 split stays at 70.
    if (barWidth - split > numberWidth) split = barWidth - numberWidth;
    textBox->SetBounds(PropRect{left, textBox->Bounds.top, split, textBox->Bounds.bottom});
    numberBox->SetBounds(PropRect{split + 1, numberBox->Bounds.top, barWidth, numberBox->Bounds.bottom});
    last = numberBox;
  } else if (CBox* only = textBox != nullptr ? textBox : numberBox; only != nullptr) {
    only->SetBounds(PropRect{only->Bounds.left, only->Bounds.top, barWidth, only->Bounds.bottom});
    last = only;
  }
  // The root is widened when a field runs past its right edge; it is not narrowed again here.
  if (root != nullptr && last != nullptr && last->Bounds.right > root->Bounds.right) {
    root->SetBounds(PropRect{root->Bounds.left, root->Bounds.top, last->Bounds.right, root->Bounds.bottom});
  }
  InvalidateAll();
}

void StatusBarForm::ParentResized(int32_t dh, int32_t dv) {
  ToolBarForm::ParentResized(dh, dv);
  Layout(viewRect.right - viewRect.left);
}

void StatusBarForm::Click(POINT /*local*/) {
  CView* top = parent;
  if (top != nullptr && top->IsKindOf(kClassIdWin)) static_cast<CWin*>(top)->Select();
}

// What data points to depends on kind: a string with a leading length byte for the message and the
// text, a 4-byte integer for the number. Null clears the message or the text and counts as 0 for
// the number.
void StatusBarForm::SetStatus(int32_t kind, const void* data) {
  if (kind == kStatusMessage) {
    const auto* text = static_cast<const unsigned char*>(data);
    if (text != nullptr && text[0] != 0) {
      // Drawn at once instead of waiting for a repaint; DrawMessage also stores the text for later
      // repaints.
      FocusDraw();
      DrawMessage(text);
      UnfocusDraw();
      messageShown = 1;
    } else if (messageShown) {
      messageShown = 0;
      InvalidateAll();
    }
    return;
  }
  CBox* box = kind == kStatusText ? textBox : kind == kStatusNumber ? numberBox : nullptr;
  if (box == nullptr) return;
  if (kind == kStatusText) {
    const auto* text = static_cast<const unsigned char*>(data);
    (void)SetBoxData(box, text != nullptr ? static_cast<const void*>(text + 1) : "", text != nullptr ? text[0] : 0);
  } else {
    int32_t value = 0;
    if (data != nullptr) memcpy(&value, data, 4);
    // A text box (as the program's own bars have) shows the number written out: its long is
    // a value of its own that it never draws.
    if (box->IsKindOf(kClassIdStringField)) {
      // The longest value, -2147483648, takes 11 characters and a terminator.
      char digits[16] = {};
      const int n = snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
      (void)SetBoxData(box, digits, n);
    } else {
      (void)SetBoxLong(box, value);
    }
  }
  box->Redraw(kDrawAll);
  // The message covered the whole bar, so redrawing the one box is not enough to bring the rest
  // back.
  if (messageShown) {
    messageShown = 0;
    InvalidateAll();
  }
}

void StatusBarForm::DrawMessage(const unsigned char* text) {
  RECT bounds{};
  GetContentBounds(&bounds);
  const bool colour = PortGetDepth() >= 3;
  if (colour) {
    PortSysColor(kColourHighlight, 0);
    PortPaintRectXYWH(bounds.left, bounds.top, bounds.right - bounds.left, 1);
  }
  PortSysColor(colour ? kColourFace : kColourWindow, 0);
  RECT fill{bounds.left, bounds.top + 1, bounds.right, bounds.bottom};
  PortPaintRect(&fill);
  PortSysColor(kColourWindowText, 0);
  // Copies the length byte and the characters, 6 bytes for a text of 5. Null leaves the stored
  // message as it is, which is how Draw repeats it.
  if (text != nullptr) memcpy(message, text, size_t(text[0]) + 1);
  if (message[0] == 0) return;
  if (root != nullptr) root->SetupFont();
  RECT line{bounds.left + kMessageLeft, bounds.top, bounds.right, bounds.bottom};
  PortTextBox(&line, bounds.top + kMessageBaseline, reinterpret_cast<const char*>(message + 1), message[0], 0);
}

void StatusBarForm::Draw(const RECT& area) {
  if (messageShown) {
    DrawMessage(nullptr);
    return;
  }
  ToolBarForm::Draw(area);
  RECT bounds{};
  GetContentBounds(&bounds);
  // Painted after the base class has drawn, so the highlight row ends up on top.
  PortSysColor(kColourHighlight, 0);
  PortPaintRectXYWH(bounds.left, bounds.top, bounds.right - bounds.left, 1);
}

int32_t StatusBarHolder::CreateBar(CTBWind* owner, int32_t id, int32_t edgeColour, const RECT& rect) {
  window = owner;
  toolbarId = id;
  position = kToolbarStatusBar;
  style = kToolbarSmall;
  auto* made = new StatusBarForm;
  if (made == nullptr) return 0;
  made->holder = this;
  made->edgeColour = edgeColour;
  made->SetLocked(1);
  form = made;
  const KLErr err = made->Load(id, rect, owner);
  made->SetLocked(0);
  if (!err.ok()) {
    KLConsolePrintf("StatBar ID = %d not found\n", id);
    // The links between holder and form are cut in both directions before the form is disposed of.
    form = nullptr;
    made->holder = nullptr;
    CPropertyRoot::Dispose(made);
    return 0;
  }
  return 1;
}

int32_t StatusBarHolder::GetFieldText(int32_t field, unsigned char* text, int32_t maximum) {
  // Set first, so a missing bar or field gives an empty text along with 0.
  text[0] = 0;
  CBox* box = form != nullptr ? form->GetBoxPtr(field, 0, 1) : nullptr;
  if (box == nullptr) return 0;
  return form->GetBoxPString(box, text, maximum);
}

int32_t StatusBarHolder::SetFieldText(int32_t field, const unsigned char* text) {
  CBox* box = form != nullptr ? form->GetBoxPtr(field, 0, 1) : nullptr;
  if (box == nullptr) return 0;
  unsigned char now[256] = {};
  (void)form->GetBoxPString(box, now, 255);
  // An unchanged text is neither stored nor redrawn, yet still answers 1. Lengths are compared
  // first, so memcmp stays within both strings.
  if (now[0] == text[0] && memcmp(now + 1, text + 1, text[0]) == 0) return 1;
  (void)form->SetBoxData(box, text + 1, text[0]);
  // The 3D look is shared drawing state, so the previous setting is put back after the redraw.
  const int32_t look = Port3DLook();
  PortSet3DLook(1);
  box->Redraw(kDrawAll);
  PortSet3DLook(look);
  return 1;
}

void StatusBarHolder::RelayoutBar(const RECT& rect) {
  if (form == nullptr) return;
  // The height found by Load is kept; a new rectangle changes the width and the place.
  bar()->width = rect.right - rect.left;
  bar()->Place(rect);
  bar()->Layout(rect.right - rect.left);
}
