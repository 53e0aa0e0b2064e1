// Image data rendered into bitmaps by pictures or by the best-rated extension, and the cache of
// named images.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/app/cxhost.h"
#include "client/app/filexfr.h"
#include "client/graphics/contentimage.h"
#include "client/graphics/offscreen.h"
#include "client/objects/drawport.h"
#include "client/objects/pictformat.h"
#include "client/objects/typedcontent.h"
#include "platform/win32/dialogs.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klstartup.h"
#include "runtime/klstrlist.h"

namespace {

// The largest image file read from "Images".
constexpr uint32_t kImageFileMax = 16000000;
// Order is precedence: GetNamedImage stops at the first type that renders, so a name held as both
// 'JPEG' and 'PNGf' comes out as the JPEG.
constexpr KLOSType kNamedTypes[] = {KLFourCC("JPEG"), KLFourCC("PNGf"), KLFourCC("GIFf"), KLFourCC("BMP ")};

struct CachedImage {
  // Held by pointer, so the address given to callers stays good when the vector grows and moves
  // its entries.
  std::unique_ptr<COffscreenBitmap> bitmap;
  std::string name;  // compared without regard to case
  // At 0 the entry stays and can be found again; ReleaseImageCache drops it.
  int32_t references = 0;
};
std::vector<CachedImage>& Cache() {
  static std::vector<CachedImage> cache;
  return cache;
}

// `b` is length-prefixed: b[0] is the count and the text starts at b[1].
bool SameName(const std::string& a, const unsigned char* b) {
  if (a.size() != b[0]) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only ('A', 65, becomes 97); any other byte has to match exactly.
    auto low = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (low(static_cast<unsigned char>(a[i])) != low(b[1 + i])) return false;
  }
  return true;
}

// One try at rendering: 0 with *out made, or the code.
int32_t RenderOnce(const uint8_t* data, size_t length, KLOSType type, const unsigned char* name,
                   std::unique_ptr<COffscreenBitmap>* out) {
  const uint8_t* picture = nullptr;
  uint32_t pictureLength = 0;
  const auto n = static_cast<uint32_t>(std::min<size_t>(length, 0xFFFFFFFFu));
  // Pictures come before extensions, and the caller's `type` is not consulted here. Once data is
  // taken for a picture, a failed load returns its code without asking an extension.
  if (PictureFromData(data, n, 0, &picture, &pictureLength) == 0 ||
      PictureFromData(data, n, kPictType, &picture, &pictureLength) == 0) {
    KLHandle h = 0;
    if (KLPtrToHand(picture, &h, pictureLength) != 0) return kCXNoMemory;
    auto made = std::make_unique<COffscreenPictBitmap>();
    const int loaded = made->LoadPictHandle(h);
    KLDispose(&h);
    if (loaded != 0) return kCXPartlyInterpreted;
    *out = std::move(made);
    return 0;
  }
  CXHost* host = CXHost::Get();
  if (host == nullptr) return kCXCannotLoad;
  CXComponent* c = host->FindComponentForData(data, length, type, name, kCXModeRenders);
  if (c == nullptr) return kCXNotAllInterpreted;
  CXResult r = kCXOk;
  // From here on failures are carried in `r` instead of returned, so that every path reaches
  // DisposeInstance; until then the component stays loaded.
  CXInstance* instance = host->NewInstance(c, nullptr, kCXModeRenders, static_cast<uint32_t>(length), 0, &r);
  if (instance == nullptr) return r;
  r = host->SendData(instance, kCXDataChunk, 0, data, static_cast<uint32_t>(length), true);
  if (r == kCXOk) r = host->SendData(instance, kCXDataEnd, 1, nullptr, 0, true);
  int32_t height = 0, width = 0;
  if (r == kCXOk) r = host->GetExtent(instance, &height, &width);
  // An empty extent counts as 5005, which maps to message 4072 and so ends the retries in
  // RenderImageData.
  if (r == kCXOk && (height <= 0 || width <= 0)) r = kCXNotAllInterpreted;
  auto made = std::make_unique<COffscreenBitmap>();
  // GetExtent gives height first, RECT takes width first: height 20 and width 30 make {0, 0, 30,
  // 20}.
  const RECT frame{0, 0, width, height};
  if (r == kCXOk && made->Create(frame) != 0) r = kCXNoMemory;
  if (r == kCXOk) {
    HDC dc = made->BeginDraw();
    r = dc != nullptr ? host->Draw(instance, frame, frame, false, dc) : kCXNoMemory;
    made->EndDraw();
  }
  host->DisposeInstance(&instance);
  if (r != kCXOk) return r;
  *out = std::move(made);
  return 0;
}

HBITMAP ConvertImage(const uint8_t* data, size_t length, KLOSType type, const unsigned char* name) {
  std::unique_ptr<COffscreenBitmap> made = RenderImageData(data, length, type, name);
  return made != nullptr ? made->DetachBitmap() : nullptr;
}

// The bytes of a file of the folder "Images": empty when there is none.
std::vector<uint8_t> ImageFile(const unsigned char* name, KLOSType* type) {
  std::vector<uint8_t> bytes;
  unsigned char bare[256] = {};
  if (!MakeBareFileName(name, bare)) return bytes;
  std::unique_ptr<CKLFile, KLObjectDeleter> f(KLNewFile());
  if (f == nullptr || !f->SetToAppFolder().ok() || !f->EnterSubfolder("Images").ok() || !f->SetNameP(bare, 0).ok() ||
      !f->Exists())
    return bytes;
  KLFileInfo fi{};
  if (f->GetInfo(&fi, kKLListMacInfo).ok()) *type = fi.type;
  // Without a type in the file's information, the file name decides it.
  if (*type == 0) {
    KLOSType creator = 0;
    (void)KLFileNameToCreatorType(bare, &creator, type);
  }
  const uint32_t size = f->GetSize();
  // An empty or oversized file is treated like a missing one, so GetNamedImage goes on to the
  // resources.
  if (size == 0 || size > kImageFileMax || !f->Open(kKLRead, kKLShareWrite).ok()) return bytes;
  bytes.resize(size);
  int32_t got = static_cast<int32_t>(size);
  const KLErr e = f->Read(bytes.data(), &got);
  (void)f->Close();
  // An end-of-file code is accepted if the full count arrived; a short read gives no bytes at all.
  if ((!e.ok() && e.code() != kKLErrEndOfFile) || got != static_cast<int32_t>(size)) bytes.clear();
  return bytes;
}

}  // namespace

std::unique_ptr<COffscreenBitmap> RenderImageData(const uint8_t* data, size_t length, KLOSType type,
                                                  const unsigned char* name) {
  std::unique_ptr<COffscreenBitmap> out;
  int32_t e = 0;
  for (int32_t attempt = 0; attempt < 3; ++attempt) {
    e = RenderOnce(data, length, type, name, &out);
    if (e == 0) return out;
    const int32_t message = CXMessageForResult(e);
    // Results 5001 to 5009 map to 4068 to 4076 and would not improve with more memory, so they end
    // the loop at once. Result 5000 (4067) and unmapped codes (4065) get up to three attempts.
    if (message >= 4068 && message <= 4076) break;
    // Memory freed before trying again: first what nobody uses of the cache, then every
    // drawable the typed content holders keep.
    if (attempt == 0) ReleaseImageCache(false);
    if (attempt == 1) ReleaseAllContentDrawables();
  }
  KLSetPendingAlert(kErrImageNotMade, CXMessageForResult(e), nullptr);
  return nullptr;
}

void InstallImageRenderer() { SetImageDataConverter(&ConvertImage); }

// With `noCache` the cache is neither searched nor filled, and the caller alone owns the result.
// Either way the image goes back through ReleaseImage.
COffscreenBitmap* GetNamedImage(const unsigned char* name, bool noCache) {
  if (name == nullptr || name[0] == 0) return nullptr;
  if (!noCache) {
    for (CachedImage& c : Cache()) {
      if (SameName(c.name, name)) {
        ++c.references;
        return c.bitmap.get();
      }
    }
  }
  std::unique_ptr<COffscreenBitmap> made;
  KLOSType type = 0;
  std::vector<uint8_t> bytes = ImageFile(name, &type);
  // A file that was read settles the matter: if it cannot be rendered, the result is null and no
  // resource is tried.
  if (!bytes.empty()) {
    made = RenderImageData(bytes.data(), bytes.size(), type, name);
  } else {
    const std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
    if (HBITMAP b = LoadBitmapA(KLGetResourceInstance(), text.c_str()); b != nullptr) {
      made = std::make_unique<COffscreenBitmap>();
      // A failed attach leaves `made` null, which lets the loop below try the named resources.
      if (made->AttachBitmap(b) != 0) made.reset();
    }
    for (KLOSType t : kNamedTypes) {
      if (made != nullptr) break;
      KLHandle h = KLGetNamedResourceCopy(t, name);
      if (h == 0) continue;
      {
        KLHandleLock lock(h);
        if (lock) made = RenderImageData(lock.bytes(), lock.size(), t, name);
      }
      KLDispose(&h);
    }
  }
  if (made == nullptr) return nullptr;
  // Taken before the move below empties `made`.
  COffscreenBitmap* shown = made.get();
  if (!noCache) {
    CachedImage entry;
    entry.bitmap = std::move(made);
    entry.name.assign(reinterpret_cast<const char*>(name + 1), std::min<size_t>(name[0], 31));
    // The caller's own reference, given back by ReleaseImage.
    entry.references = 1;
    Cache().push_back(std::move(entry));
    return shown;
  }
  return made.release();
}

void ReleaseImage(COffscreenBitmap* image) {
  if (image == nullptr) return;
  for (CachedImage& c : Cache()) {
    // Matched by address, so callers need not remember whether they asked for `noCache`.
    if (c.bitmap.get() == image) {
      --c.references;
      return;
    }
  }
  delete image;  // not cached: the caller's alone
}

void ReleaseImageCache(bool all) {
  auto& cache = Cache();
  // With `all` false, counts of 0, 2 and 1 leave the last two entries.
  cache.erase(std::remove_if(cache.begin(), cache.end(),
                             [all](const CachedImage& c) { return all || c.references < 1; }),
              cache.end());
}
