// Operations on the FID tree: the operation bracket that decides when changes are written,
// the FID lock, the check that a change is allowed, marks, lookups and the changes
// themselves (create, rename, move, delete) with the removal of deleted records after
// their save.

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/klconsole.h"
#include "runtime/kltaskhooks.h"
#include "runtime/kltraceback.h"
#include "server/fid/fidstate.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"

namespace {

// Changes the tree of folder records in memory and times the saves that follow. Marking a record
// puts it on its volume's changed list; inside a bracket of FIDBeginOp and FIDEndOp the save waits
// for the outermost end, and outside one FIDMarkRecord and FIDMarkVolume save at once. A deletion
// just flags records, which stay linked until FIDRemoveRecord takes them out. Lookups by FID
// search the added list and then the sorted index of loaded records. Links and marks are changed
// under FIDLock, which the holding task may take again.
FIDState& S() { return FIDModule(); }

// The first child named `name`; with skipDeleted, the first that is not marked deleted.
FIDRecord* NamedChild(FIDRecord* parent, const char* name, size_t length, bool skipDeleted) {
  // Walks the siblings in order, so the cost grows with the number of children and the first match
  // wins if a deleted and a live child share a name.
  for (FIDRecord* c = parent->child; c != nullptr; c = c->nextSibling) {
    if (skipDeleted && (c->flags & kFIDDeleted)) continue;
    if (FIDSameName(c->name, name, length)) return c;
  }
  return nullptr;
}

// A record without a parent counts as a root too, so callers that pass this test may use
// record->parent freely.
bool IsRoot(const FIDRecord* r) { return r->fid == kFIDRoot || r->parent == nullptr; }

// Whether `record` is `ancestor` or lies below it.
bool IsWithin(const FIDRecord* record, const FIDRecord* ancestor) {
  for (const FIDRecord* r = record; r != nullptr; r = r->parent) {
    if (r == ancestor) return true;
  }
  return false;
}

uint32_t ParentFID(const FIDRecord* r) { return r->parent != nullptr ? r->parent->fid : 0; }

// The index entry of a record: in the volume's added list or its loaded index; null for a
// root.
FIDIndexEntry* EntryOf(const FIDRecord* record) {
  FIDVolume* vol = record->vol;
  // Searched from the newest entry back. The pointer returned leads into a vector and is good only
  // until that list next changes.
  for (auto it = vol->added.rbegin(); it != vol->added.rend(); ++it) {
    if (it->record == record) return &*it;
  }
  const FIDIndexEntry* entry = FIDIndexFind(vol->index, record->fid);
  return entry != nullptr && entry->record == record ? const_cast<FIDIndexEntry*>(entry) : nullptr;
}

// Marks without saving: the children first when deleting.
void MarkTree(FIDRecord* record, bool deleted) {
  // The root is neither flagged nor listed here, so linking a folder directly below it leaves no
  // mark on the root.
  if (record->fid == kFIDRoot) return;
  if (deleted) {
    // Unless marked earlier, children thus enter the changed list ahead of their parent. That
    // suits FIDRemoveRecord, which will not unlink a record that still has children.
    for (FIDRecord* c = record->child; c != nullptr; c = c->nextSibling) MarkTree(c, true);
  }
  // Tested before the flags are set below: a record carrying either mark is already on the list
  // and must not be appended again.
  if ((record->flags & (kFIDDeleted | kFIDChanged)) == 0) {
    if (FIDDebugLevel() >= 2) {
      KLConsolePrintf("[%04.4lX,%08.8lX,%s]: Marked as %s\n", static_cast<uint32_t>(record->vol->volId),
                      ParentFID(record), LogSafeText(record->name).c_str(), deleted ? "deleted" : "new/changed");
    }
    FIDAppendChanged(record);
  }
  if (deleted) {
    // Deleted takes the place of changed. One mark remains in either case, so the record still
    // counts as listed.
    record->flags = (record->flags & ~kFIDChanged) | kFIDDeleted;
    // FIDFindByFID looks at the entry and not at the record, so the deletion has to be noted here
    // as well.
    if (FIDIndexEntry* entry = EntryOf(record)) entry->deleted = true;
  } else {
    record->flags |= kFIDChanged;
  }
  record->vol->flags |= kFIDVolHeaderChanged;
}

// Takes `record` out of its parent's child list and marks the sibling before it, or the
// parent, as changed.
void Unlink(FIDRecord* record) {
  FIDRecord* parent = record->parent;
  if (parent == nullptr) return;
  FIDRecord* before = FIDPreviousSibling(record);
  if (before != nullptr) {
    before->nextSibling = record->nextSibling;
    MarkTree(before, false);
  } else {
    // No earlier sibling means either that the record is the first child or that it is missing
    // from the list; in the second case the parent's link is left alone.
    if (parent->child != record) {
      FIDAssertFailed("pDir->parent.ptr->child == pDir", __LINE__);
    } else {
      parent->child = record->nextSibling;
    }
    MarkTree(parent, false);
  }
  record->nextSibling = nullptr;
}

// Appends `record` to the end of `parent`'s children and marks the former last child, or
// the parent, as changed.
void LinkLast(FIDRecord* record, FIDRecord* parent) {
  // The record must already be out of its former list: resetting its nextSibling would otherwise
  // cut off the siblings behind it.
  FIDRecord* last = FIDLastChild(parent);
  record->parent = parent;
  record->nextSibling = nullptr;
  if (last != nullptr) {
    last->nextSibling = record;
    MarkTree(last, false);
  } else {
    parent->child = record;
    MarkTree(parent, false);
  }
}

// Marks the record before `record` among its siblings, or its parent, as changed: the
// neighbour whose link a deletion breaks.
void MarkNeighbour(FIDRecord* record) {
  // Works on the links as they stand, since a deleted record stays in the sibling list until it is
  // removed.
  FIDRecord* before = FIDPreviousSibling(record);
  if (before != nullptr) {
    MarkTree(before, false);
  } else if (record->parent != nullptr) {
    if (record->parent->child != record) FIDAssertFailed("pDir->parent.ptr->child == pDir", __LINE__);
    MarkTree(record->parent, false);
  }
}

}  // namespace

// ---- Bracket and lock ----

void FIDBeginOp() { ++S().opCount; }

KLErr FIDEndOp() {
  if (S().opCount == 0) {
    FIDAssertFailed("opcount != 0", __LINE__);
    return kKLErrProgram;
  }
  KLErr result = kNoErr;
  // The count is still 1 while saving, so a mark made during the save cannot start another one
  // through FIDSaveIfIdle. Inner brackets return kNoErr without writing.
  if (S().opCount == 1) result = FIDSaveAll();
  --S().opCount;
  return result;
}

void FIDSaveIfIdle() {
  if (S().opCount == 0) (void)FIDSaveAll();
}

void FIDLock() {
  const uint32_t me = KLTaskCurrent();
  // Only the holding task can have stored its own id as owner, so this test is enough to tell a
  // nested call, which must not wait on the semaphore it already holds.
  if (S().accessNesting > 0 && S().accessOwner == me) {
    ++S().accessNesting;
    return;
  }
  if (!S().haveSemaphore || !FIDTakeSemaphore(S().semaphore)) {
    KLConsolePrintf("FIDUTIL: Could not grab access semaphore.\n");
    return;
  }
  ++S().accessNesting;
  S().accessOwner = me;
}

void FIDUnlock() {
  if (S().accessNesting == 0) return;
  if (--S().accessNesting == 0) {
    // The owner is cleared before the release; afterwards it could wipe out the id that the next
    // holder has just stored.
    S().accessOwner = 0;
    if (S().haveSemaphore) FIDReleaseSemaphore(S().semaphore);
  }
}

void FIDDisposeLock() {
  if (S().haveSemaphore) FIDDisposeSemaphore(&S().semaphore);
  S().haveSemaphore = false;
  S().accessNesting = 0;
  S().accessOwner = 0;
}

// ---- Permission and marks ----

KLErr FIDCheckWritable(FIDVolume* vol) {
  if (S().notLoaded) {
    if (FIDDebugLevel() != 0 && !S().readOnlyLogged) {
      KLConsolePrintf("FID System is READ-ONLY: changes NOT saved.\n");
      S().readOnlyLogged = true;
    }
    return kFIDErrReadOnly;
  }
  // A null volume asks just whether the FID system as a whole accepts changes.
  if (vol == nullptr) return kNoErr;
  // A removable volume that carries its own FID file is treated as read-only, as are unusable
  // volumes and, with multiple volumes off, those not on the primary drive.
  const bool selfHostedRemovable = (vol->flags & kFIDVolRemovable) && (vol->flags & kFIDVolFileOnVolume);
  if ((vol->flags & kFIDVolUnusable) || selfHostedRemovable || (!S().multiVolume && vol->drive != S().primaryDrive)) {
    if (FIDDebugLevel() != 0 && !(vol->flags & kFIDVolReported)) {
      KLConsolePrintf("Volume (#%04hX) %s is READ-ONLY: changes NOT saved.\n", vol->volId, vol->shortName);
    }
    vol->flags |= kFIDVolReported;
    return kKLErrVolumeReadOnly;
  }
  // Cleared once the volume is writable, so that a later refusal is reported anew.
  vol->flags &= ~kFIDVolReported;
  return kNoErr;
}

void FIDAppendChanged(FIDRecord* record) {
  FIDVolume* vol = record->vol;
  // This is why a listed record must not be appended twice: with A, B, C listed, appending A again
  // would end the list at A and lose B and C.
  record->nextChanged = nullptr;
  if (vol->lastChanged != nullptr) {
    vol->lastChanged->nextChanged = record;
  } else {
    vol->firstChanged = record;
  }
  vol->lastChanged = record;
}

void FIDMarkVolume(FIDVolume* vol, FIDRecord* record) {
  if (vol == nullptr) {
    KLConsolePrintf("FIDUTIL: MarkVol called with NULL vol!   Traceback follows:\n");
    KLTraceback();
    return;
  }
  // A record on the changed list always carries a mark, so it is never listed twice.
  if (record != nullptr && (record->flags & (kFIDDeleted | kFIDChanged)) == 0) {
    FIDAppendChanged(record);
    record->flags |= kFIDChanged;
  }
  // With a null record just the header is marked, which is how a new lastFID gets saved.
  vol->flags |= kFIDVolHeaderChanged;
  FIDSaveIfIdle();
}

// Marks the record, and for a deletion everything below it, but not the neighbour whose link is
// affected; FIDDelete does that too.
void FIDMarkRecord(FIDRecord* record, int32_t deleted) {
  if (record == nullptr || record->fid == kFIDRoot) return;
  MarkTree(record, deleted != 0);
  FIDSaveIfIdle();
}

// ---- Lookups ----

FIDVolume* FIDFindVolume(uint16_t volId) {
  // Neither value is accepted as a volume's id, so a volume carrying one of them cannot be found
  // this way.
  if (volId == kFIDNoVolume || volId == kFIDVolumeBase) return nullptr;
  for (FIDVolume* v = S().volumes; v != nullptr; v = v->next) {
    if (v->volId == volId) return v;
  }
  return nullptr;
}

FIDRecord* FIDFindByFID(FIDVolume* vol, uint32_t fid) {
  if (vol == nullptr) return nullptr;
  // The root is in neither list and is answered from the volume itself.
  if (fid == kFIDRoot) return vol->root.get();
  // Only the entry is read: the record itself stays out of the cache until the caller uses it.
  const FIDIndexEntry* entry = nullptr;
  for (auto it = vol->added.rbegin(); it != vol->added.rend(); ++it) {
    if (it->fid == fid) {
      entry = &*it;
      break;
    }
  }
  if (entry == nullptr) entry = FIDIndexFind(vol->index, fid);
  // A deleted record may still be linked and listed while it waits for the save, but is no longer
  // found by its FID.
  return entry != nullptr && !entry->deleted ? entry->record : nullptr;
}

FIDRecord* FIDFindRecord(uint16_t volId, uint32_t fid) {
  FIDVolume* vol = FIDFindVolume(volId);
  if (vol == nullptr || fid == kFIDNone) return nullptr;
  // A special number that stands for the post office folder, found by its name rather than by a
  // stored FID.
  if (fid == kFIDPostOffice) return FIDPostOfficeFolder(vol);
  return FIDFindByFID(vol, fid);
}

KLErr FIDLookup(FIDRecord** out, uint16_t volId, uint32_t fid) {
  FIDRecord* r = FIDFindRecord(volId, fid);
  if (out != nullptr) *out = r;
  return r != nullptr ? KLErr(kNoErr) : KLErr(kKLErrFileNotFound);
}

KLErr FIDExists(uint16_t volId, uint32_t fid) { return FIDLookup(nullptr, volId, fid); }

KLErr FIDGetRoot(FIDRecord** out, uint16_t volId) {
  FIDVolume* vol = FIDFindVolume(volId);
  *out = vol != nullptr ? vol->root.get() : nullptr;
  return *out != nullptr ? KLErr(kNoErr) : KLErr(kKLErrFileNotFound);
}

KLErr FIDVolumeExists(FIDVolume** out, uint16_t volId) {
  FIDVolume* vol = FIDFindVolume(volId);
  if (out != nullptr) *out = vol;
  return vol != nullptr ? KLErr(kNoErr) : KLErr(kKLErrFileNotFound);
}

KLErr FIDFindChild(FIDRecord* parent, const char* name, int32_t create, FIDRecord** out) {
  *out = nullptr;
  if (parent == nullptr || name == nullptr) return kKLErrProgram;
  // Counting one past the limit is enough: an overlong name matches no valid stored name, and
  // FIDCreateChild then refuses it.
  const size_t length = strnlen(name, kFIDNameMax + 1);
  // A deleted child is found by a lookup; a new folder of its name gets a new record, so
  // that nothing is built below a record the next save removes.
  FIDRecord* found = NamedChild(parent, name, length, create != 0);
  if (found != nullptr) {
    *out = found;
    return kNoErr;
  }
  if (!create) return kKLErrFileNotFound;
  return FIDCreateChild(name, parent, out);
}

KLErr FIDChild(FIDRecord** out, FIDRecord* parent, const char* name) { return FIDFindChild(parent, name, 1, out); }

KLErr FIDChildP(FIDRecord** out, FIDRecord* parent, const unsigned char* name) {
  *out = nullptr;
  if (name == nullptr) return kKLErrProgram;
  // The first byte is the length, so 4 followed by "Mail" is a whole name. Checking it first keeps
  // the copy and its terminator inside the buffer.
  if (name[0] > kFIDNameMax) return kKLErrBadPath;
  char c[kFIDNameMax + 1];
  std::memcpy(c, name + 1, name[0]);
  c[name[0]] = 0;
  return FIDChild(out, parent, c);
}

// The variable holds the parent on entry and the child on return, or null if there is none.
// Children marked deleted are found as well.
KLErr FIDFindChildByFID(FIDRecord** record, uint32_t fid) {
  FIDRecord* parent = *record;
  *record = nullptr;
  if (parent == nullptr) return kKLErrFileNotFound;
  for (FIDRecord* c = parent->child; c != nullptr; c = c->nextSibling) {
    if (c->fid == fid) {
      *record = c;
      return kNoErr;
    }
  }
  return kKLErrFileNotFound;
}

KLErr FIDParent(FIDRecord** out, FIDRecord* record) {
  *out = record != nullptr ? record->parent : nullptr;
  return *out != nullptr ? KLErr(kNoErr) : KLErr(kKLErrFileNotFound);
}

FIDRecord* FIDLastChild(FIDRecord* parent) {
  FIDRecord* c = parent->child;
  while (c != nullptr && c->nextSibling != nullptr) c = c->nextSibling;
  return c;
}

// Null means the first child, but also a record without a parent or one missing from its parent's
// list.
FIDRecord* FIDPreviousSibling(FIDRecord* record) {
  if (record->parent == nullptr) return nullptr;
  for (FIDRecord* c = record->parent->child; c != nullptr; c = c->nextSibling) {
    if (c->nextSibling == record) return c;
  }
  return nullptr;
}

FIDRecord* FIDPostOfficeFolder(FIDVolume* vol) {
  if (vol == nullptr) return nullptr;
  // The result is cached once found. While the folder does not exist each call searches again, so
  // one created later is picked up.
  if (vol->poFolder == nullptr && vol->root) {
    const char* po = GetPostOfficeName();
    if (po[0] != 0) {
      FIDRecord* r = NamedChild(vol->root.get(), po, std::strlen(po), true);
      if (r != nullptr) {
        r->flags |= kFIDPostOfficeFlag;
        vol->poFolder = r;
      }
    }
  }
  return vol->poFolder;
}

KLErr FIDRootForDrive(FIDRecord** out, int16_t drive) {
  *out = nullptr;
  FIDVolume* vol = FIDVolumeForDrive(drive, 0);
  if (vol == nullptr) KL_TRY(FIDNewVolume(drive, 1, 0, nullptr, &vol));
  *out = vol->root.get();
  return kNoErr;
}

// ---- Changes ----

KLErr FIDNewFID(uint16_t volId, uint32_t* out) {
  if (out == nullptr) {
    FIDAssertFailed("pDid != 0", __LINE__);
    return kKLErrProgram;
  }
  *out = 0;
  FIDVolume* vol = FIDFindVolume(volId);
  if (vol == nullptr) return kKLErrFileNotFound;
  // kFIDLast itself can still be given out; after that the volume accepts no new folders.
  if (vol->lastFID >= kFIDLast) return kKLErrFileLimit;
  FIDLock();
  *out = ++vol->lastFID;
  FIDUnlock();
  // Saves the raised counter with the header. A number is not handed back if its caller fails
  // later, which leaves a gap in the FIDs.
  FIDMarkVolume(vol, nullptr);
  return kNoErr;
}

KLErr FIDCreateChild(const char* name, FIDRecord* parent, FIDRecord** out) {
  if (out != nullptr) *out = nullptr;
  if (S().notLoaded) return kFIDErrReadOnly;
  if (name == nullptr) {
    FIDAssertFailed("pName != 0", __LINE__);
    return kKLErrProgram;
  }
  if (parent == nullptr) {
    FIDAssertFailed("pParent != 0", __LINE__);
    return kKLErrInvalidData;
  }
  if (parent->vol == nullptr) {
    FIDAssertFailed("pParent->vol != 0", __LINE__);
    return kKLErrProgram;
  }
  KL_TRY(FIDCheckName(name, strnlen(name, kFIDNameMax + 1)));
  // A child created here would be left below a record that is about to be removed.
  if (parent->flags & kFIDDeleted) return kKLErrFileNotFound;
  FIDVolume* vol = parent->vol;
  KL_TRY(FIDCheckWritable(vol));

  std::unique_ptr<FIDRecord> record(new (std::nothrow) FIDRecord());
  if (!record) return kKLErrFileMemory;
  try {
    // Room for the entry now, so that nothing can fail once the record is linked.
    if (vol->added.size() == vol->added.capacity()) vol->added.reserve(vol->added.size() * 2 + 16);
  } catch (const std::bad_alloc&) {
    return kKLErrFileMemory;
  }
  // Lookups scan the added list one by one, unlike the loaded index. The exact comparison gives
  // the warning when the count stands at 10000 and not at each later creation.
  if (vol->addedCount == 10000) {
    KLConsolePrintf("Warning: Dynamic folder list is getting long (hurts performance slightly).\n");
    KLConsolePrintf("         A server restart is suggested (when convenient).\n");
  }
  uint32_t fid = 0;
  // Outside an operation this can already trigger a save, so it happens before the record is
  // linked. If it fails, the unique_ptr still frees the record.
  KL_TRY(FIDNewFID(vol->volId, &fid));

  FIDLock();
  // From here the volume's added list is to own the record; FIDFreeRecords or FIDRemoveRecord
  // deletes it.
  FIDRecord* r = record.release();
  r->fid = fid;
  r->vol = vol;
  r->parent = parent;
  std::strncpy(r->name, name, kFIDNameMax);
  FIDRegisterRecord(r);
  // Marked before linking, so the new record is queued ahead of the sibling or parent that will
  // point to it, unless that one was listed already.
  MarkTree(r, false);
  LinkLast(r, parent);
  vol->added.push_back({fid, r});
  ++vol->addedCount;
  FIDUnlock();
  FIDMarkVolume(vol, nullptr);
  if (out != nullptr) *out = r;
  return kNoErr;
}

KLErr FIDRename(FIDRecord** recordVar, const unsigned char* name) {
  FIDRecord* record = recordVar != nullptr ? *recordVar : nullptr;
  if (record == nullptr || name == nullptr || name[0] == 0) return kKLErrProgram;
  if (name[0] > kFIDNameMax) return kKLErrBadPath;
  if (IsRoot(record)) return kKLErrAccessDenied;
  const char* text = reinterpret_cast<const char*>(name + 1);
  KL_TRY(FIDCheckName(text, name[0]));
  // Opened before a folder of the same name is deleted, so that the deletion and the rename reach
  // the same save. Every return from here on goes through FIDEndOp.
  FIDBeginOp();
  FIDRecord* same = NamedChild(record->parent, text, name[0], true);
  // Names are compared without case, so renaming "mail" to "Mail" also ends here and the stored
  // name keeps its old case.
  if (same == record) {
    if (FIDDebugLevel() != 0) KLConsolePrintf("Attempt for move folder under its current parent - ignoring...\n");
    return FIDEndOp();
  }
  if (same != nullptr) {
    KLConsolePrintf("Warning: New directory already exists in FID info - fixing...\n");
    (void)FIDDelete(&same);
  }
  FIDLock();
  // The source has no terminator, so the rest must be cleared: "Archive" renamed to "Mail" would
  // otherwise read "Mailive".
  std::memset(record->name, 0, sizeof record->name);
  std::memcpy(record->name, text, name[0]);
  record->flags &= ~kFIDUnsafeName;  // the new name was checked
  MarkTree(record, false);
  FIDUnlock();
  return FIDEndOp();
}

KLErr FIDMove(FIDRecord** recordVar, FIDRecord* newParent, const unsigned char* name) {
  FIDRecord* record = recordVar != nullptr ? *recordVar : nullptr;
  if (record == nullptr) {
    FIDAssertFailed("pDir != 0", __LINE__);
    return kKLErrProgram;
  }
  if (IsRoot(record)) return kKLErrAccessDenied;
  if (newParent == nullptr) return kKLErrProgram;
  if (newParent->vol != record->vol) return kKLErrCrossVolume;
  if (name != nullptr && name[0] > kFIDNameMax) return kKLErrBadPath;
  if (name != nullptr) KL_TRY(FIDCheckName(reinterpret_cast<const char*>(name + 1), name[0]));
  // A folder cannot go below itself, nor below a folder the next save removes.
  if (IsWithin(newParent, record)) return kKLErrAccessDenied;
  if (newParent->flags & kFIDDeleted) return kKLErrFileNotFound;
  if (name != nullptr) {
    std::memset(record->name, 0, sizeof record->name);
    std::memcpy(record->name, name + 1, name[0]);
    record->flags &= ~kFIDUnsafeName;  // the new name was checked
  }
  FIDBeginOp();
  // Uses the record's name as it now stands, so a null name moves the folder under its present
  // one. The record itself may be the match when the parent stays the same.
  FIDRecord* same = NamedChild(newParent, record->name, std::strlen(record->name), true);
  if (same != nullptr && same != record) (void)FIDDelete(&same);
  if (newParent != record->parent) {
    FIDLock();
    // Must precede LinkLast, which overwrites the parent and sibling links that Unlink needs.
    Unlink(record);
    LinkLast(record, newParent);
    FIDUnlock();
  }
  FIDLock();
  MarkTree(record, false);
  FIDUnlock();
  return FIDEndOp();
}

KLErr FIDDelete(FIDRecord** recordVar) {
  FIDRecord* record = recordVar != nullptr ? *recordVar : nullptr;
  if (record == nullptr) {
    FIDAssertFailed("pDir != 0", __LINE__);
    return kKLErrProgram;
  }
  if (IsRoot(record)) return kKLErrAccessDenied;
  FIDBeginOp();
  FIDLock();
  MarkTree(record, true);
  MarkNeighbour(record);
  FIDUnlock();
  const KLErr result = FIDEndOp();
  // Once the save has run the record may be freed, so the caller's pointer is cleared; on failure
  // it is kept. Inside an outer operation it is cleared although the save is still to come.
  if (result.ok()) *recordVar = nullptr;
  return result;
}

// ---- Removal after the save ----

void FIDRemoveRecord(FIDRecord* record) {
  FIDVolume* vol = record->vol;
  bool inAdded = false;
  for (auto it = vol->added.begin(); it != vol->added.end(); ++it) {
    if (it->record == record) {
      vol->added.erase(it);
      --vol->addedCount;
      inAdded = true;
      break;
    }
  }
  if (!inAdded) {
    const FIDIndexEntry* entry = FIDIndexFind(vol->index, record->fid);
    if (entry != nullptr && entry->record == record) {
      // Erasing keeps the index in order, which FIDIndexFind relies on, but moves the later
      // entries, so entry must not be used afterwards.
      vol->index.erase(vol->index.begin() + (entry - vol->index.data()));
      --vol->loadedCount;
    }
  }
  vol->flags |= kFIDVolHeaderChanged;
  if (vol->poFolder == record) vol->poFolder = nullptr;
  if (record->child != nullptr) {
    if (FIDDebugLevel() != 0) {
      KLConsolePrintf("Error: removing folder with sub-folders [%04hX:%08lX] \"%s\"\n", vol->volId, record->fid,
                      LogSafeText(record->name).c_str());
    }
    FIDAssertFailed("pDir->child == 0", __LINE__);
    return;  // stays linked and flagged deleted; no lookup finds it
  }
  FIDRecord* parent = record->parent;
  if (parent != nullptr) {
    if (parent->child == record) {
      parent->child = record->nextSibling;
    } else if (FIDRecord* before = FIDPreviousSibling(record)) {
      before->nextSibling = record->nextSibling;
    }
  }
  // Has to come before the record is deleted or cleared, because the table slot is found through
  // record->ref.
  FIDUnregisterRecord(record);
  if (inAdded) {
    delete record;
  } else {
    *record = FIDRecord();  // a record of the loaded block is only cleared
    // Clearing wiped the flags, so the one that marks a record as part of the loaded block is set
    // again; the block itself is freed as a whole by FIDFreeRecords.
    record->flags = kFIDInBlock;
  }
}
