/*
 * Hands calls on to the open-object layer with the arguments it expects; the two closes clear the
 * caller's pointer first, so that no caller is left holding a block that the close may release.
 */
#include "server/store/objects/itemsglue.h"

#include "runtime/klfile/klfile.h"
#include "server/fid/folderfile.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/objlock.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"

bool ItemsLockObj(OFR* r) { return WaitLock(r) != 0; }

void ItemsUnlockObj(OFR* r) { UnlockObj(r); }

KLErr ItemsLoadData(OCB* block) { return smLoad(block); }

KLErr ItemsCloseBlock(OCB** block) {
  OCB* b = *block;
  if (b == nullptr) return kNoErr;
  *block = nullptr;
  // The close must know which list to unlink the block from; a block on neither is closed without
  // unlinking.
  const int list = b->onList == kOCBOnQueue ? kCloseFromQueue
                   : b->onList == kOCBOnOpenList ? kCloseFromOpenList
                                                 : kCloseFromNoList;
  return ObjClose(b, list);
}

KLErr ItemsDiscardBlock(OCB** block) {
  OCB* b = *block;
  if (b == nullptr) return kNoErr;
  *block = nullptr;
  // With keep 0 the changes are dropped when the record has no other user and is not a kObjQVF.
  return CloseObj(b, kCloseFromNoList, 1, 0, 0);
}

KLErr ItemsVolumeFidRef(int16_t volume, uint16_t* fidRef) {
  const OpenObjHooks& hooks = OpenObjGetHooks();
  if (hooks.volumeFidRef == nullptr) return kSrvErrVolumeNotAvailable;
  return hooks.volumeFidRef(volume, fidRef);
}

KLErr ItemsFlushData(OCB* block) { return FlushObj(block, nullptr, nullptr); }
