/*
 * Shows one picture in a scrolling pane and lets it leave by clipboard, drag or file. The pane
 * owns the picture handle, takes it over once its frame has proved readable, and draws straight
 * from the locked bytes on each update. Copying, saving and dragging go through one function that
 * copies the bytes out, so no lock is held during the transfer. The drag source refers back to its
 * pane and fetches the data when a target asks for it.
 */
#include "client/graphics/picturepane.h"

#include <memory>
#include <string>

#include "client/graphics/clipboard.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/graphics/pictclipdata.h"
#include "client/graphics/pictrender.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/mouse.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmenu.h"

CPicturePane::~CPicturePane() { KLDispose(&picture_); }

// Takes over the handle on success and zeroes the caller's copy. On failure the caller keeps its
// handle and the pane its old picture.
int32_t CPicturePane::SetPicture(KLHandle* picture) {
  if (picture == nullptr || *picture == 0) return -1;
  RECT frame{};
  {
    // The inner block ends the lock before the handle changes owner.
    KLHandleLock lock(*picture);
    if (!lock || !GetPictFrame(lock.bytes(), uint32_t(lock.size()), &frame)) return -1;
  }
  OffsetRect(&frame, -frame.left, -frame.top);
  KLDispose(&picture_);
  picture_ = *picture;
  *picture = 0;
  // Set before the scroll bars are adjusted, because GetContentBounds reports this frame.
  frame_ = frame;
  InvalidateAll();
  AdjustScrollBars();
  return 0;
}

// Erases first, so a pane without a picture comes out blank. The update area serves as the clip,
// and frame_ as the destination leaves the picture unscaled.
void CPicturePane::Draw(const RECT& area) {
  PortSysColor(kPortColorWindow, 1);
  PortEraseRect(&area);
  KLHandleLock lock(picture_);
  HDC port = PortGetDC();
  if (!lock || port == nullptr) return;
  (void)DrawPicture(port, lock.bytes(), lock.size(), frame_, area, false);
}

void CPicturePane::GetContentBounds(RECT* rect) { *rect = frame_; }

void CPicturePane::UpdateMenus() {
  if (gMenuBar != nullptr && picture_ != 0) {
    (void)gMenuBar->EnableItem(kCmdCopyPicture);
    (void)gMenuBar->EnableItem(kCmdSavePictureAs);
  }
  CPane::UpdateMenus();
}

// Both picture commands return 1 even when there is nothing to do or the work fails.
int32_t CPicturePane::DoCommand(int32_t command) {
  switch (command) {
    case kCmdSavePictureAs:
      if (picture_ != 0) (void)SavePictureAs();
      return 1;
    case kCmdCopyPicture:
      (void)CopyPicture();
      return 1;
    default:
      return CPane::DoCommand(command);
  }
}

// A press without movement starts no drag.
void CPicturePane::Click(POINT /*local*/) {
  if (picture_ == 0 || !WaitMouseMoved()) return;
  std::unique_ptr<CTransferData> source = std::make_unique<CPictureDragSource>(this);
  (void)DoDragTransfer(&source, kDragAllowCopy);
}

// Returns a copy, or an empty vector when the handle cannot be locked; callers take empty to mean
// no picture.
std::vector<uint8_t> CPicturePane::PictureBytes() const {
  std::vector<uint8_t> bytes;
  KLHandleLock lock(picture_);
  if (lock) bytes.assign(lock.bytes(), lock.bytes() + lock.size());
  return bytes;
}

KLErr CPicturePane::WritePictureFile(CKLFile* file) {
  const std::vector<uint8_t> picture = PictureBytes();
  // Tested before the file is touched, so an existing file is not deleted for want of a picture.
  if (file == nullptr || picture.empty()) return KLErr(kKLErrFileNotOpen);
  file->SetTypeCreator(kPictFileType, kPictFileCreator);
  KLErr err = file->Exists() ? file->DeleteFile() : KLErr(kNoErr);
  if (err.ok()) err = file->Create();
  if (err.ok()) err = file->Open(kKLWrite, kKLShareNone);
  if (!err.ok()) return err;
  // A block of zeros goes before the picture; ImportPICT recognises such a header by its first two
  // bytes.
  const std::vector<uint8_t> header(kPictFileHeader, 0);
  err = file->Write(header.data(), int32_t(header.size()));
  if (err.ok()) err = file->Write(picture.data(), int32_t(picture.size()));
  // Closed after a failed write too; the write error then takes precedence over the result of
  // closing.
  const KLErr closed = file->Close();
  return err.ok() ? closed : err;
}

int32_t CPicturePane::SavePictureAs() {
  // The file is offered under the window's title.
  char title[256] = {};
  HWND top = hwnd != nullptr ? GetAncestor(hwnd, GA_ROOT) : nullptr;
  if (top != nullptr) (void)GetWindowTextA(top, title, sizeof title);
  char chosen[256] = {};
  const KLErr asked = KLStandardFileDialog("", title, 1, 0, nullptr, chosen);
  // An empty name counts as cancelling, which returns before any pending error is set.
  if (!asked.ok() || chosen[0] == 0) return kKLErrCanceled;
  std::unique_ptr<CDiskFile, KLObjectDeleter> file(KLNewDiskFile());
  if (file == nullptr) return kKLErrFileMemory;
  KLErr err = file->SetPathC(chosen);
  if (err.ok()) err = WritePictureFile(file.get());
  if (!err.ok()) KLSetPendingError(err.code(), nullptr);
  return err.code();
}

int32_t CPicturePane::CopyPicture() {
  std::vector<uint8_t> bytes = PictureBytes();
  if (bytes.empty() || gClipboard == nullptr) return -1;
  std::unique_ptr<CTransferData> clip = std::make_unique<CPictClipData>(&bytes);
  return SetClipboardObject(&clip);
}

// Offers a single item in one format. A null out still gives the result code, so a caller can ask
// whether the data is available.
int32_t CPictureDragSource::GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) {
  if (index != 0) return kTransferNoItem;
  if (type != dtMacPICT) return kTransferWrongType;
  const std::vector<uint8_t> bytes = pane_ != nullptr ? pane_->PictureBytes() : std::vector<uint8_t>();
  if (bytes.empty()) return kTransferNoMemory;
  if (out != nullptr) *out = bytes;
  return 0;
}

int32_t CPictureDragSource::GetItemInfo(int32_t index, TransferItemInfo* out) {
  if (index != 0) return kTransferNoItem;
  const RECT frame = pane_ != nullptr ? pane_->frame() : RECT{};
  if (out != nullptr) *out = TransferItemInfo{frame.left, frame.top, frame.right, frame.bottom, dtMacPICT};
  return 0;
}
