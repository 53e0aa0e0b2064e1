/*
 * Most of these calls pass straight to the object lock, the loader or the open layer's hook;
 * closing and flushing hold logic of their own. Both work from the record a block points to:
 * closing drops it and unhooks the block, while flushing writes its header and data only when
 * dataDirty is set.
 */
#include "server/store/itemsglue.h"

#include "runtime/klfile/klfile.h"
#include "server/fid/folderfile.h"
#include "server/store/objdata.h"
#include "server/store/objlock.h"
#include "server/store/objmem.h"
#include "server/store/objtypes.h"
#include "server/store/openobj.h"
#include "server/store/srverrors.h"

bool ItemsLockObj(OFR* r) { return WaitLock(r) != 0; }

void ItemsUnlockObj(OFR* r) { UnlockObj(r); }

KLErr ItemsLoadData(OCB* block) { return smLoad(block); }

KLErr ItemsCloseBlock(OCB** block) {
  OCB* b = *block;
  if (b == nullptr) return kNoErr;
  *block = nullptr;
  KLErr rc = kNoErr;
  // A failing drop doesn't stop the close: its code is kept in rc, while the parent's count, the
  // list links and the block itself are still dealt with.
  if (b->ofr != nullptr) rc = DropOFR(&b->ofr, true, b);
  if (b->parent != nullptr) --b->parent->refCount;
  if (b->onList == kOCBOnOpenList) UnlinkOpenOCB(b);
  if (b->onList == kOCBOnQueue) UnlinkOCBQ(b);
  ReleaseOCB(&b);
  return rc;
}

KLErr ItemsVolumeFidRef(int16_t volume, uint16_t* fidRef) {
  const OpenObjHooks& hooks = OpenObjGetHooks();
  if (hooks.volumeFidRef == nullptr) return kSrvErrVolumeNotAvailable;
  return hooks.volumeFidRef(volume, fidRef);
}

KLErr ItemsFlushData(OCB* block) {
  OFR* r = block->ofr;
  if (r == nullptr || r->file == nullptr || r->dataDirty == 0) return kNoErr;
  const uint32_t flags = TypeFlags(r->type);
  if ((flags & tfHoldsAttachments) != 0 && r->type != kObjText) {
    KL_TRY(r->file->WriteAt(r->header.bytes(), static_cast<int32_t>(kDocHeaderSize), 0, 3));
    // Without valid data in memory only the header is written, and the file's body and length stay
    // as they are.
    if (SMValid(&r->data)) {
      const uint32_t n = r->data.length;
      KLErr rc = kNoErr;
      if (n != 0) {
        const uint8_t* p = smLock(&r->data);
        rc = r->file->WriteAt(p, static_cast<int32_t>(n), kDocHeaderSize, 3);
        smUnlock(&r->data);
      }
      KL_TRY(rc);
      KL_TRY(r->file->SetEOF(static_cast<uint32_t>(kDocHeaderSize) + n));
    }
  } else if (r->type == kObjQVF) {
    KL_TRY(r->file->WriteAt(r->header.bytes(), static_cast<int32_t>(kFileHeaderSize), 0, 3));
  }
  KL_TRY(r->file->Flush());
  // Cleared only after the sync, so that after an error a later flush writes everything again.
  r->dataDirty = 0;
  return kNoErr;
}
