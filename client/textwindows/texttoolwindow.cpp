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

int32_t CTextToolWindow::OpenForm(int32_t templateId, CForm* form) {
  FormInfo info;
  if (GetFormInfo(kTemplateTypeForm, templateId, &info) != kNoErr) {
    if (form != nullptr) CPropertyRoot::Dispose(form);
    return -1;
  }
  return Open(form, &info, nullptr, 0, templateId);
}

int32_t CTextToolWindow::OpenFormBytes(const std::vector<uint8_t>& bytes, CForm* form) {
  FormInfo info;
  if (GetFormInfoFromBytes(bytes.data(), bytes.size(), &info) != kNoErr) {
    if (form != nullptr) CPropertyRoot::Dispose(form);
    return -1;
  }
  return Open(form, &info, bytes.data(), bytes.size(), 0);
}

int32_t CTextToolWindow::Open(CForm* form, const FormInfo* info, const uint8_t* bytes, size_t length,
                              int32_t templateId) {
  const int32_t width = std::max<int32_t>(100, info->bounds.right - info->bounds.left);
  const int32_t height = std::max<int32_t>(60, info->bounds.bottom - info->bounds.top);
  RECT outer{60, 60, 60 + width, 60 + height};
  if (Create(kFrameCaption | kFrameBorder | kFrameSysMenu | kFrameToolCaption, &outer, nullptr, kTextToolWindowView,
             0) != 0) {
    if (form != nullptr) CPropertyRoot::Dispose(form);
    return -1;
  }
  // The client area takes the template's size: the frame and caption come on top.
  RECT inner{}, frame{};
  GetClientRect(hwnd, &inner);
  GetWindowRect(hwnd, &frame);
  const int32_t dw = width - (inner.right - inner.left), dh = height - (inner.bottom - inner.top);
  if (dw > 0 || dh > 0) {
    SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left + std::max(dw, 0), frame.bottom - frame.top + std::max(dh, 0),
                 SWP_NOMOVE | SWP_NOZORDER);
  }
  const std::string title(reinterpret_cast<const char*>(info->title) + 1, info->title[0]);
  if (!title.empty()) SetTitle(title.c_str());
  form_ = form != nullptr ? form : new CForm;
  form_->SetRefCon(1);
  RECT client{};
  GetClientRect(hwnd, &client);
  // The form fills the window: no scroll bars.
  if (form_->CreateWithAttrs(&client, kTextToolWindowView + 1, kFrameChild, this, this, 0) != 0) {
    CPropertyRoot::Dispose(form_);
    form_ = nullptr;
    return -1;
  }
  ShowWindow(form_->hwnd, SW_SHOW);
  const KLErr err = bytes != nullptr ? form_->IByBytes(bytes, length, 0)
                                     : form_->IByResource(kTemplateTypeForm, templateId, 0, 0);
  if (err != kNoErr) return err;
  // Filled before the form takes the keyboard, so an editor opens on the filled value.
  (void)TransferData(1);
  ShowWindow(hwnd, SW_SHOW);
  (void)form_->CanBeTarget();
  return 0;
}

int32_t CTextToolWindow::DoCommand(int32_t command) {
  if (command == 100 || command == 101) {
    if (form_ != nullptr && command == 100) (void)form_->CommitEdit();
    Close();
    return 0;
  }
  if (CTextPane* pane = Pane()) return pane->DoCommand(command);
  return CWind::DoCommand(command);
}

int32_t CTextToolWindow::BoxLong(int32_t id, int32_t fallback) {
  int32_t value = 0;
  if (form_ == nullptr || form_->GetBoxLong(form_->GetBoxPtr(id, 0), &value) == 0) return fallback;
  return value;
}

void CTextToolWindow::SetBoxLong(int32_t id, int32_t value) {
  if (form_ == nullptr) return;
  if (CBox* box = form_->GetBoxPtr(id, 0)) {
    (void)form_->SetBoxLong(box, value);
    box->Invalidate(0);
  }
}

void CTextToolWindow::SetBoxText(int32_t id, const char* text) {
  if (form_ == nullptr || text == nullptr) return;
  if (CBox* box = form_->GetBoxPtr(id, 0)) (void)form_->SetBoxData(box, text, int32_t(std::char_traits<char>::length(text)));
}

void CTextToolWindow::SetBoxReadOnly(int32_t id, bool readOnly) {
  if (form_ == nullptr) return;
  CBox* box = form_->GetBoxPtr(id, 0);
  if (box == nullptr) return;
  uint32_t attrs = box->Attrs;
  attrs = readOnly ? ((attrs | 0x80u) & ~0x800u) : ((attrs & ~0x80u) | 0x800u);
  box->SetAttrs(attrs);
  box->Invalidate(0);
}

int32_t CTextToolForm::OnBoxAction(CBox* box) {
  if (window_ != nullptr && box != nullptr && window_->BoxChanged(box) != 0) return 1;
  return CForm::OnBoxAction(box);
}
