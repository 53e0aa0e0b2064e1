/*
 * Turns the data of a content holder into a drawable image by one of three routes: picture,
 * device-independent bitmap or the installed converter. Each route fills the offscreen bitmap of a
 * new CContentImage, which is handed over only when everything succeeded. InstallContentImages
 * registers PrepareContentImage as the callback, and the converter is a single pointer shared by
 * all holders.
 */
#include "client/graphics/contentimage.h"

#include "client/objects/drawport.h"
#include "client/objects/pictformat.h"
#include "runtime/klmemory.h"

namespace {

constexpr int32_t kNoDrawable = 6001;
constexpr int32_t kKindPicture = 7;
constexpr int32_t kKindBitmap = 10;
constexpr KLOSType kTypeBMPf = 0x424D5066;  // 'BMPf'
constexpr KLOSType kTypeBMP = 0x424D5020;   // 'BMP '
constexpr KLOSType kTypeBMPp = 0x424D5070;  // 'BMPp'

ImageDataConverter gConverter = nullptr;

}  // namespace

void SetImageDataConverter(ImageDataConverter converter) { gConverter = converter; }

// The frame is written even when the answer is 0 for an empty image.
int32_t CContentImage::GetFrame(RECT* frame) {
  *frame = image.bounds();
  return frame->right > frame->left && frame->bottom > frame->top ? 1 : 0;
}

void CContentImage::Draw(const RECT& where) {
  if (HDC dc = PortGetDC()) image.Draw(dc, where, false);
}

int32_t PrepareContentImage(CTypedContent* holder, std::unique_ptr<CContentDrawable>* out) {
  if (holder->data == 0) return kNoDrawable;
  auto made = std::make_unique<CContentImage>();
  // Pictures are tested first, so a holder of kind 7 takes this route even when its data type
  // names a bitmap.
  const bool picture =
      holder->dataType == kPictType || holder->kind == kKindPicture || holder->resourceType == kPictType;
  const bool bitmap = holder->dataType == kTypeBMPf || holder->dataType == kTypeBMP || holder->dataType == kTypeBMPp ||
                      holder->kind == kKindBitmap;
  if (picture) {
    KLHandleLock lock(holder->data);
    if (!lock) return kNoDrawable;
    // Picture files carry a 512-byte header; pictures in resources and kinds do not.
    const uint32_t type = holder->resourceType == 0 && holder->dataType == kPictType ? kPictType : 0;
    const uint8_t* start = nullptr;
    uint32_t length = 0;
    if (PictureFromData(lock.bytes(), lock.size(), type, &start, &length) != 0) return kNoDrawable;
    // The picture may start inside the holder's block, behind a header, while the loader takes a
    // handle of its own; hence the temporary copy, disposed whether or not loading worked.
    KLHandle copy = 0;
    if (KLPtrToHand(start, &copy, length) != 0) return kNoDrawable;
    const int loaded = made->image.LoadPictHandle(copy);
    KLDispose(&copy);
    if (loaded != 0) return kNoDrawable;
  } else if (bitmap) {
    if (made->image.LoadFromDIB(holder->data) != 0) return kNoDrawable;
  } else {
    if (gConverter == nullptr) return kNoDrawable;
    HBITMAP rendered = nullptr;
    {
      KLHandleLock lock(holder->data);
      if (!lock) return kNoDrawable;
      rendered = gConverter(lock.bytes(), lock.size(), holder->dataType, holder->name);
    }
    // The rendered bitmap belongs to this function until AttachBitmap accepts it, so a refusal
    // deletes it here.
    if (rendered == nullptr || made->image.AttachBitmap(rendered) != 0) {
      if (rendered != nullptr) DeleteObject(rendered);
      return kNoDrawable;
    }
  }
  *out = std::move(made);
  return 0;
}

void InstallContentImages() { SetContentPrepareProc(PrepareContentImage); }
