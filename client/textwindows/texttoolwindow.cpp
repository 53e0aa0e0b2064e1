/*
 * Binds a form window to a text pane that may close first, so the pane pointer is checked through
 * Pane() before use and the destructor detaches the window from a pane still open. Opening fits
 * the frame to the form template. Commands other than OK and Cancel go to the pane first, and a
 * changed box is offered to the window through CTextToolForm before the form handles it.
 */
#include "client/textwindows/texttoolwindow.h"

#include <algorithm>
#include <string>

#include "client/forms/formtemplate.h"
#include "client/text/textpane.h"

CTextToolWindow::CTextToolWindow(CTextPane* pane) : pane_(pane) {}

CTextToolWindow::~CTextToolWindow() {
  if (CTextPane* pane = Pane()) (void)pane->DetachToolWindow(this);
}

CTextPane* CTextToolWindow::Pane() const {
  return pane_ != nullptr && IsViewOpen(pane_) ? pane_ : nullptr;
}

int32_t CTextToolWindow::OpenToolForm(int32_t templateId, CForm* made) {
  FormInfo info;
  if (!GetFormInfo(kTemplateTypeForm, templateId, &info).ok()) {
    // No template: no window is made for it.
    if (made != nullptr) CPropertyRoot::Dispose(made);
    return -1;
  }
  // From here the window owns the form, so the failure returns below leave it alone; the return
  // above had to dispose of it itself.
  form = made;
  const KLErr err = OpenFormEx(templateId, kTextToolWindowAttrs, 0, 0, -1);
  if (!err.ok()) return err.code();
  if (hwnd == nullptr || form == nullptr) return -1;
  // The template gives the size of the form, not of the frame around it: the frame grows
  // so that the buttons along the bottom stay in view.
  RECT inner{}, frame{};
  GetClientRect(hwnd, &inner);
  GetWindowRect(hwnd, &frame);
  // A template 300 wide in a client area 280 wide gives dw = 20 and a frame 20 wider; a negative
  // difference counts as 0, so the frame is not shrunk.
  const int32_t dw = (info.bounds.right - info.bounds.left) - (inner.right - inner.left);
  const int32_t dh = (info.bounds.bottom - info.bounds.top) - (inner.bottom - inner.top);
  if (dw > 0 || dh > 0) {
    SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left + std::max(dw, 0),
                 frame.bottom - frame.top + std::max(dh, 0), SWP_NOMOVE | SWP_NOZORDER);
  }
  return 0;
}

int32_t CTextToolWindow::Validate(int32_t flag) {
  (void)TransferData(flag);
  return 1;
}

int32_t CTextToolWindow::DoCommand(int32_t command) {
  if (command == kCmdFormOK || command == kCmdFormCancel) return CFormWind::DoCommand(command);
  if (CTextPane* pane = Pane()) return pane->DoCommand(command);
  return CFormWind::DoCommand(command);
}

int32_t CTextToolWindow::BoxLong(int32_t id, int32_t fallback) {
  int32_t value = 0;
  // An answer of 0 means no value was read, so the caller's fallback stands.
  if (form == nullptr || form->GetBoxLong(form->GetBoxPtr(id, 0), &value) == 0) return fallback;
  return value;
}

void CTextToolWindow::SetBoxLong(int32_t id, int32_t value) {
  if (form == nullptr) return;
  if (CBox* box = form->GetBoxPtr(id, 0)) {
    (void)form->SetBoxLong(box, value);
    box->Invalidate(0);
  }
}

void CTextToolWindow::SetBoxText(int32_t id, const char* text) {
  if (form == nullptr || text == nullptr) return;
  if (CBox* box = form->GetBoxPtr(id, 0)) (void)form->SetBoxData(box, text, int32_t(std::char_traits<char>::length(text)));
}

void CTextToolWindow::SetBoxReadOnly(int32_t id, bool readOnly) {
  if (form == nullptr) return;
  CBox* box = form->GetBoxPtr(id, 0);
  if (box == nullptr) return;
  uint32_t attrs = box->Attrs;
  // Attributes 0x801 become 0x81 when read-only and 0x801 again when editable; the other bits are
  // kept.
  attrs = readOnly ? ((attrs | 0x80u) & ~0x800u) : ((attrs & ~0x80u) | 0x800u);
  box->SetAttrs(attrs);
  box->Invalidate(0);
}

int32_t CTextToolForm::OnBoxAction(CBox* box) {
  if (window_ != nullptr && box != nullptr && window_->BoxChanged(box) != 0) return 1;
  return CForm::OnBoxAction(box);
}
