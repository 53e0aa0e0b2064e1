// The progress window of a file transfer and its updates.
#include "client/app/filexfrviews.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "client/app/cxwindow.h"
#include "client/app/filexfr.h"
#include "client/forms/form.h"
#include "runtime/kldate.h"
#include "runtime/klsys.h"

namespace {

// The next tick at which progress is shown again (program-wide, as every transfer shares
// the user's attention).
uint32_t gNextProgressTick = 0;
constexpr uint32_t kProgressTicks = 60;

// The figures are plain string boxes of the template: they hold their text as their data
// (a string box takes no text through SetBoxText, which left them empty).
void SetText(CForm* form, int32_t id, const std::string& text) {
  if (CBox* box = form->GetBoxPtr(id, 0); box != nullptr)
    (void)form->SetBoxData(box, text.data(), static_cast<int32_t>(text.size()));
}

std::string NameOf(const FileInfoRecord& info) {
  return std::string(reinterpret_cast<const char*>(info.name + 1), info.name[0]);
}

}  // namespace

CXfrProgressWindow::~CXfrProgressWindow() {
  if (transfer_ != nullptr) transfer_->ProgressWindowGone();
}

int32_t CXfrProgressWindow::DoCommand(int32_t command) {
  if ((command == kCmdXfrClose || command == kCmdXfrCancel) && transfer_ != nullptr) {
    // The transfer closes this window as it ends: nothing of it is used after the call.
    CFileXfr* transfer = transfer_;
    (void)transfer->DoCommand(command);
    return 1;
  }
  return CFormWind::DoCommand(command);
}

void CloseProgressWindow(CFileXfr* transfer, CXfrProgressWindow** window) {
  (void)transfer;
  CXfrProgressWindow* w = *window;
  *window = nullptr;
  if (w == nullptr) return;
  w->Detach();
  CPropertyRoot::Dispose(w);
}

void CFileXfr::OpenProgressWindow() {
  if (progress_ != nullptr) return;
  auto* window = new CXfrProgressWindow(this);
  if (window == nullptr) return;
  const int32_t form = direction == kDownload ? kFormDownloadProgress : kFormUploadProgress;
  if (!window->OpenForm(form).ok() || window->form == nullptr) {
    window->Detach();
    CPropertyRoot::Dispose(window);
    return;
  }
  progress_ = window;
  SetText(window->form, kXfrBoxName, NameOf(info));
  UpdateProgress(true);
}

void CFileXfr::UpdateProgress(bool force) {
  const uint32_t now = KLTickCount();
  if (!force && static_cast<int32_t>(now - gNextProgressTick) < 0) return;
  gNextProgressTick = now + kProgressTicks;
  if (progress_ == nullptr || progress_->form == nullptr) return;
  CForm* form = progress_->form;
  const int32_t percent = Percent(done, total);
  SetText(form, kXfrBoxTotal, std::to_string(total));
  SetText(form, kXfrBoxDone, std::to_string(done));
  SetText(form, kXfrBoxPercent, std::to_string(percent));
  if (CBox* gauge = form->GetBoxPtr(kXfrBoxGauge, 0); gauge != nullptr) (void)form->SetBoxLong(gauge, percent);
  progress_->SetTitle((std::to_string(percent) + "% " + NameOf(info)).c_str());
  KLSeconds seconds = 0;
  (void)KLGetDateTime(&seconds);
  const uint32_t elapsed = seconds > startTime ? static_cast<uint32_t>(seconds - startTime) : 0;
  if (elapsed > 0) {
    const uint32_t rate = done / elapsed;
    if (rate != 0) SetText(form, kXfrBoxTimeLeft, std::to_string((total > done ? total - done : 0) / rate));
  }
  form->InvalidateAll();
}

int32_t OfferDownloadToViewer(CFileXfr* transfer, const uint8_t* record) {
  if (OfferToExtension(transfer->appSession(), transfer->objectId, transfer->objectType, record, transfer->info.type,
                       transfer->info.name, transfer->total) == 0)
    return 0;
  // The server object and the rest of its data are the viewer's now: the transfer ends
  // without closing it.
  transfer->Finished();
  return 1;
}
