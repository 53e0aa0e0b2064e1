/*
 * Serves one image to the clipboard or a drag, held either as picture bytes in the base class or
 * as a bitmap in bitmap_. The constructor used decides which, and GetData and GetItemInfo branch
 * on whether bitmap_ is null. DIB data is made on each request and not kept.
 */
#include "client/graphics/pictclipdata.h"

#include <cstring>

#include "client/graphics/datatypes.h"
#include "client/graphics/pictrender.h"

namespace {

// Copies the DIB out of its handle while that is locked. An empty block counts as failure, and
// *out is written only on success.
bool DIBOf(COffscreenBitmap* bitmap, std::vector<uint8_t>* out) {
  KLUniqueHandle dib;
  if (bitmap == nullptr || bitmap->GetDIBData(dib.out()) != 0) return false;
  KLHandleLock lock(dib.get());
  if (!lock || lock.size() == 0) return false;
  out->assign(lock.bytes(), lock.bytes() + lock.size());
  return true;
}

}  // namespace

CPictClipData::CPictClipData(std::vector<uint8_t>* picture) : CClipData(picture, dtMacPICT) {}

CPictClipData::CPictClipData(std::unique_ptr<COffscreenBitmap> bitmap)
    : CClipData(nullptr, dtMSWDIB), bitmap_(std::move(bitmap)) {}

int32_t CPictClipData::GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) {
  if (index != 0) return kTransferNoItem;
  if (bitmap_ != nullptr) {
    if (type != dtMSWDIB) return kTransferWrongType;
    if (bitmap_->bitmap() == nullptr) return kTransferNoMemory;
    if (out == nullptr) return 0;
    return DIBOf(bitmap_.get(), out) ? 0 : kTransferNoMemory;
  }
  if (type != dtMSWDIB) return CClipData::GetData(index, out, type);
  if (Data().empty()) return kTransferNoMemory;
  // A query without `out` does not draw the picture, so it can answer 0 for one that the full
  // request then fails to render.
  if (out == nullptr) return 0;
  // The renderer takes a handle, so the bytes are copied into one. The inner block ends the lock
  // before the picture is drawn.
  KLUniqueHandle picture(KLNewHandle(uint32_t(Data().size())));
  {
    KLHandleLock lock(picture.get());
    if (!lock) return kTransferNoMemory;
    std::memcpy(lock.bytes(), Data().data(), Data().size());
  }
  COffscreenBitmap drawn;
  HBITMAP made = PictToHBITMAP(picture.get());
  if (made == nullptr || drawn.AttachBitmap(made) != 0) {
    // A bitmap that was not attached still belongs to this method and has to be deleted here; an
    // attached one goes with `drawn`.
    if (made != nullptr) DeleteObject(made);
    return kTransferWrongType;
  }
  return DIBOf(&drawn, out) ? 0 : kTransferNoMemory;
}

int32_t CPictClipData::GetItemInfo(int32_t index, TransferItemInfo* out) {
  if (int32_t rc = CClipData::GetItemInfo(index, out); rc != 0 || out == nullptr) return rc;
  RECT frame{};
  if (bitmap_ != nullptr) {
    // An object with neither a bitmap nor picture bytes keeps the zeroed frame and reports an
    // empty rectangle.
    frame = bitmap_->bounds();
  } else if (!Data().empty()) {
    (void)GetPictFrame(Data().data(), Data().size(), &frame);
  }
  out->left = frame.left;
  out->top = frame.top;
  out->right = frame.right;
  out->bottom = frame.bottom;
  return 0;
}
