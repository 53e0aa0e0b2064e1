/*
 * Holds content data with the drawable built from it, and links each holder into a list headed by
 * gContentHead. The attach methods empty the holder, record what identifies the content, then go
 * through Prepare, which loads resource data if needed. Prepare calls the installed procedure or,
 * when there is none, PreparePicture. ReleaseAllContentDrawables walks the list to free the
 * drawables, and a later Prepare can build them again.
 */
#include "client/objects/typedcontent.h"

#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/pictformat.h"
#include "runtime/klres.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kErrNoDrawable = 6001;
constexpr int32_t kCmdClose = 4;

CTypedContent* gContentHead = nullptr;
ContentPrepareProc gPrepareProc = nullptr;

// A QuickDraw picture known by its frame only; the graphics layer renders pictures.
class CPictureFrame : public CContentDrawable {
 public:
  explicit CPictureFrame(const RECT& frame) : frame_(frame) {}
  int32_t GetFrame(RECT* frame) override {
    *frame = frame_;
    return 1;
  }

 private:
  RECT frame_;
};

bool IsPicture(const CTypedContent& c) {
  return c.dataType == kPictType || c.kind == kContentKindPict || c.resourceType == kPictType;
}

int32_t PreparePicture(CTypedContent* c, std::unique_ptr<CContentDrawable>* out) {
  if (!IsPicture(*c)) return kErrNoDrawable;
  // The picture pointer is derived from the locked bytes, so the lock must last until the frame
  // has been read; only the frame is kept.
  KLHandleLock lock(c->data);
  if (!lock) return kErrNoDrawable;
  // Picture files carry a 512-byte header; pictures in resources and kinds do not.
  const uint32_t type = c->resourceType == 0 && c->dataType == kPictType ? kPictType : 0;
  const uint8_t* picture = nullptr;
  uint32_t length = 0;
  RECT frame{};
  if (PictureFromData(lock.bytes(), lock.size(), type, &picture, &length) != 0 ||
      !GetPictFrame(picture, length, &frame)) {
    return kErrNoDrawable;
  }
  *out = std::make_unique<CPictureFrame>(frame);
  return 0;
}

}  // namespace

void SetContentPrepareProc(ContentPrepareProc proc) { gPrepareProc = proc; }

CTypedContent* ContentListHead() { return gContentHead; }

CTypedContent::CTypedContent() {
  Reset();
  next_ = gContentHead;
  if (gContentHead != nullptr) gContentHead->previous_ = this;
  gContentHead = this;
}

CTypedContent::~CTypedContent() {
  // The viewer is not owned and may already be gone, so it is checked before the command is
  // posted.
  if (viewer != nullptr && IsWindowObjectOpen(viewer)) (void)PostObjectCommand(viewer, kCmdClose, 0);
  viewer = nullptr;
  Reset();
  if (gContentHead == this) {
    gContentHead = next_;
    if (next_ != nullptr) next_->previous_ = nullptr;
    return;
  }
  // Finding this holder on the list first means the neighbours are changed only for one that is
  // linked.
  for (CTypedContent* c = gContentHead; c != nullptr; c = c->next_) {
    if (c != this) continue;
    if (previous_ != nullptr) previous_->next_ = next_;
    if (next_ != nullptr) next_->previous_ = previous_;
    return;
  }
}

void CTypedContent::Reset() {
  // The drawable goes before the data it was built from; viewer and the list links are left alone.
  drawable.reset();
  KLDispose(&data);
  dataType = 0;
  name[0] = 0;
  kind = 0;
  resourceId = 0;
  resourceType = 0;
}

void CTypedContent::ReleaseDrawable() {
  drawable.reset();
  // Only resource data can be loaded again; attached data is kept, being what the next Prepare
  // builds from.
  if (resourceType != 0) KLDispose(&data);
}

int32_t CTypedContent::Prepare() {
  if (drawable != nullptr) return 0;
  if (data == 0 && resourceType != 0) {
    data = KLGetResourceCopy(resourceType, resourceId);
  }
  if (data == 0) return kErrNoDrawable;
  std::unique_ptr<CContentDrawable> built;
  const int32_t error = gPrepareProc != nullptr ? gPrepareProc(this, &built) : PreparePicture(this, &built);
  if (error != 0) return error;
  // A procedure that answers 0 but sets no drawable counts as a failure.
  if (built == nullptr) return kErrNoDrawable;
  drawable = std::move(built);
  return 0;
}

// Takes the caller's handle and prepares; on failure the handle goes back to the caller.
int32_t CTypedContent::TakeData(KLHandle* handle) {
  // Callers run Reset first; otherwise a handle held before would be overwritten without being
  // freed.
  data = *handle;
  const int32_t error = Prepare();
  if (error != 0) {
    // Cleared before Reset, which would otherwise free a handle the caller still owns.
    data = 0;
    Reset();
    return error;
  }
  *handle = 0;
  return 0;
}

int32_t CTypedContent::AttachTypedData(KLHandle* handle, KLOSType type, const unsigned char* fileName) {
  Reset();
  dataType = type;
  if (fileName != nullptr && fileName[0] != 0) KLPStrCopy(name, fileName);
  if (dataType == 0 && name[0] != 0) {
    KLOSType creator = 0;
    (void)KLFileNameToCreatorType(name, &creator, &dataType);
  }
  return TakeData(handle);
}

int32_t CTypedContent::AttachData(KLHandle* handle, int32_t contentKind) {
  Reset();
  kind = contentKind;
  return TakeData(handle);
}

int32_t CTypedContent::AttachBytes(const void* bytes, uint32_t length, KLOSType type, const unsigned char* fileName) {
  KLHandle copy = 0;
  if (const KLErr error = KLPtrToHand(bytes, &copy, length); error != 0) return error;
  const int32_t result = AttachTypedData(&copy, type, fileName);
  KLDispose(&copy);  // nothing when the holder took it
  return result;
}

int32_t CTypedContent::AttachResource(int32_t id, KLOSType type) {
  Reset();
  resourceId = id;
  resourceType = type;
  // No data is held after Reset, so Prepare loads it through the resource fields just set; with
  // type 0 it answers 6001.
  const int32_t error = Prepare();
  if (error != 0) Reset();
  return error;
}

void ReleaseAllContentDrawables() {
  // ReleaseDrawable leaves the links in place, so Next can be read after it.
  for (CTypedContent* c = gContentHead; c != nullptr; c = c->Next()) c->ReleaseDrawable();
}

int32_t DataTypeToImageFormat(int32_t contentKind) {
  switch (contentKind) {
    case kContentKindPict: return 5;
    case kContentKindBmpFile: return 4;
    case kContentKindGif: return 1;
    case kContentKindPng: return 3;
    // Kind 8 has no case of its own and gives 0 here.
    default: return 0;
  }
}
