// The open file table, open file records, open control blocks and ObjOpen.
#include "server/store/objects/openobj.h"

#include "server/store/format/privileges.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <new>
#include <set>
#include <unordered_map>
#include <vector>

#include "runtime/klcodepage.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klprintf.h"
#include "runtime/kltaskhooks.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"

StoreFileCounts gStoreFileCounts{};
uint16_t gItemCodePage = 1252;

namespace {

OpenObjHooks gHooks{};

// The table's slots, the free ones (lowest first) and the index from an object's key to the
// slots that hold it.
struct OpenFileTable {
  std::vector<OFR*> slots;
  std::set<uint32_t> free;
  // Different locations can share a key, so a bucket only narrows the search and FindOFR still
  // compares the ids.
  std::unordered_map<uint64_t, std::vector<uint32_t>> index;
  bool checkedClean = true;  // the last CheckOFT found nothing (a lasting fault is logged once)
};
OpenFileTable gOFT;

// The key of a location: volume, directory id, fork flag and the name with a-z folded (bytes
// above 0x7F count as one value, so names equal under any case rule share a key).
uint64_t OFRKey(const ObjectId& id, uint32_t forkFlag) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  const uint32_t words[3] = {static_cast<uint16_t>(id.volume), static_cast<uint32_t>(id.dirId), forkFlag};
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(w >> (8 * i)));
  }
  const unsigned n = id.name[0] > kObjNameMax ? kObjNameMax : id.name[0];
  mix(static_cast<uint8_t>(n));
  for (unsigned i = 1; i <= n; ++i) {
    uint8_t c = id.name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    // For example, 0xC4 and 0xE4 both mix as 0x80; names that differ only there share a bucket and
    // are told apart by SameObject.
    if (c > 0x7F) c = 0x80;
    mix(c);
  }
  return h;
}

// Keeps the key in the record for IndexRemove and inserts the slot in ascending order, so a lookup
// meets the lowest matching slot first.
void IndexAdd(OFR* r) {
  r->indexKey = OFRKey(r->id, r->forkFlag);
  auto& v = gOFT.index[r->indexKey];
  v.insert(std::lower_bound(v.begin(), v.end(), static_cast<uint32_t>(r->slot)), static_cast<uint32_t>(r->slot));
}

// Goes by the key stored at IndexAdd, not one computed from the present id. An emptied bucket is
// erased, so the map does not keep an entry for each location opened in the past.
void IndexRemove(const OFR* r) {
  auto it = gOFT.index.find(r->indexKey);
  if (it == gOFT.index.end()) return;
  auto& v = it->second;
  v.erase(std::remove(v.begin(), v.end(), static_cast<uint32_t>(r->slot)), v.end());
  if (v.empty()) gOFT.index.erase(it);
}

// Frees a record's memory (the caller has taken it out of the table).
void DeleteOFR(OFR* r) { delete r; }

SessionRec* BlockSession(const OCB* b) { return b->session != nullptr ? b->session : CurrentSession; }

OCB** ListHead(SessionRec* s, OCBList list) { return list == kOCBOnQueue ? &s->retrievalQueue : &s->openList; }

void LinkInto(OCB* b, OCBList list, KLFormat<int> trace) {
  SessionRec* s = BlockSession(b);
  if (b == nullptr || s == nullptr) return;
  if (b->onList != kOCBOnNoList) return;  // on a list already: linking twice would corrupt it
  if (gStoreDebug.level >= 4) LogPrintf(trace, static_cast<int>(b->ref));
  // New blocks go in at the head, so the list runs from the latest linked to the earliest.
  OCB** head = ListHead(s, list);
  b->prev = nullptr;
  b->next = *head;
  if (*head != nullptr) (*head)->prev = b;
  *head = b;
  // The session is fixed here so that UnlinkFrom later finds the same list even when another
  // session is current.
  b->session = s;
  b->onList = list;
}

// Acts only when the block is on the list named, so a second unlink or one for the other list
// changes nothing. Clearing both links and the list mark lets the block be linked again.
void UnlinkFrom(OCB* b, OCBList list) {
  if (b == nullptr || b->onList != list || b->session == nullptr) return;
  OCB** head = ListHead(b->session, list);
  if (b->prev != nullptr) b->prev->next = b->next;
  else if (*head == b) *head = b->next;
  if (b->next != nullptr) b->next->prev = b->prev;
  b->next = b->prev = nullptr;
  b->onList = kOCBOnNoList;
}


// Closes the replaced file, if there is one, and then the present one. The pointer is cleared even
// when Close fails, so a second call finds nothing to do and returns 0; `report` only decides
// whether the failure is logged.
KLErr CloseOFRFile(OFR* r, bool report) {
  CloseRetiredFile(r);
  if (r->file == nullptr) return 0;
  const KLErr rc = r->file->Close(0);
  if (report && !rc.ok()) ReportBadFID(r->id, "DropOFR: Close", rc.code());
  ++gStoreFileCounts.closed;
  CKLObject::Delete(r->file);
  r->file = nullptr;
  return rc.code();
}

// Opens the record's file at (volume, directory id, name) with the access mode (read only
// on a volume that cannot be written, unless `asked`: the caller knows the disk takes the
// change). On failure the record has no file object.
KLErr OpenOFRFile(OFR* r, uint32_t access, bool asked = false) {
  uint16_t fidRef = 0;
  int32_t rc = gHooks.volumeFidRef == nullptr ? KLErr(kSrvErrVolumeNotAvailable) : gHooks.volumeFidRef(r->id.volume, &fidRef);
  if (rc != 0) return rc;
  // Remembers that less was granted than asked for. A read-write request on a read-only volume
  // opens for reading with this flag set, which is how PromoteOFRFile and ReopenWritableOFRs know
  // the record wants a writable file.
  const bool demoted =
      !asked && access != kAccessRead && gHooks.volumeReadOnly != nullptr && gHooks.volumeReadOnly(r->id.volume);
  if (demoted) access = kAccessRead;
  std::unique_ptr<CFolderFile, KLObjectDeleter> file(NewFolderFile());
  if (!file) return kSrvErrNoMemory;
  rc = file->IByFID(fidRef, static_cast<uint32_t>(r->id.dirId), r->id.name).code();
  if (rc != 0) return rc;
  file->SetFork(r->forkFlag);
  rc = file->Open(access, 0).code();
  if (rc != 0) return rc;
  // Nothing below can fail, and the record is changed only from here on: a reopening that failed
  // above leaves the old file, access and flag in place.
  ++gStoreFileCounts.opened;
  r->access = access;
  r->demoted = demoted;
  // Null on a first open. When DemoteOFRFile calls, this can be the writable file, despite the
  // variable's name.
  CFolderFile* readOnly = r->file;
  r->file = file.release();
  if (readOnly != nullptr) {
    // Replaced while open: kept until the record closes, for a task may be inside a call on it.
    CloseRetiredFile(r);
    r->retired = readOnly;
  }
  return 0;
}


// Types opened without a file of their own. ObjOpenEx also skips the table lookup for them, so
// each open gets a fresh record.
bool HasNoFile(uint32_t type) {
  return type == kObjMacFolder || type == kObjSysInfo || type == kObjDirSync || type == kObjSiteSync;
}

// Reads `size` header bytes at 0 into the record; the file layer's code.
KLErr ReadHeader(OFR* r, size_t size) {
  // The count read is not passed back; callers learn of a short file only through the end-of-file
  // code.
  int32_t length = static_cast<int32_t>(size);
  return r->file->ReadAt(r->header.bytes(), &length, 0, 3).code();
}

// Measures by seeking to the end, which moves the file position. A failed seek becomes -1, which
// callers turn into kKLErrSeek.
int64_t FileLength(CKLFile* f) {
  const int32_t end = f->Seek(0, 2);
  return end < 0 ? -1 : end;
}

// The listing of a host folder (MacFolder): 60-byte entries in the block's listing SM,
// folders counted into subCount and files into itemCount.
KLErr BuildFolderListing(OCB* b, OFR* r) {
  DirHeader h;
  if (b->ofr->id.volume == kVolumeListPseudo || b->ofr->id.volume == kVolumeListPseudo2) {
    if (gHooks.volumeListing == nullptr) return kSrvErrNotImplemented;
    // The hook sees only the record, so it starts from a fresh header there. The header is read
    // back afterwards to set the type over whatever the hook left.
    SetOFRDirHeader(*r, h);
    const int32_t rc = gHooks.volumeListing(r);
    h = OFRDirHeader(*r);
    h.SetU16(DirHeader::kType, kObjMacFolder);
    SetOFRDirHeader(*r, h);
    return rc;
  }
  if (gHooks.volumeFidRef == nullptr) return kSrvErrVolumeNotAvailable;
  uint16_t fidRef = 0;
  int32_t rc = gHooks.volumeFidRef(r->id.volume, &fidRef);
  if (rc != 0) return rc;
  std::unique_ptr<CFolderFile, KLObjectDeleter> folder(NewFolderFile());
  if (!folder) return kSrvErrNoMemory;
  rc = folder->IByFID(fidRef, static_cast<uint32_t>(r->id.dirId), nullptr).code();
  if (rc != 0) return rc;
  rc = smNew(0, kSMGrowStep, &b->listing, true);
  if (rc != 0) return rc;
  uint16_t folders = 0;
  uint16_t files = 0;
  KLDirEntry entry{};
  for (rc = folder->FindFirst(&entry, 0).code(); rc == 0; rc = folder->FindNext(&entry).code()) {
    uint8_t bytes[sizeof(KLDirEntry)];
    std::memcpy(bytes, &entry, sizeof bytes);
    // Each entry is appended at the listing's present length. Three entries, one of them a folder,
    // give 180 bytes, a subCount of 1 and an itemCount of 2.
    rc = smWrite(&b->listing, static_cast<int32_t>(b->listing.length), sizeof bytes, 0, bytes);
    if (rc != 0) break;
    if ((entry.attributes & 1u) != 0) ++folders;
    else ++files;
  }
  (void)folder->FindClose();
  // End of file is how the enumeration normally finishes, also for an empty folder. Any other code
  // discards the partial listing.
  if (rc == kKLErrEndOfFile) rc = 0;
  if (rc != 0) {
    (void)smDispose(&b->listing);
    return rc;
  }
  h.SetU16(DirHeader::kSubCount, folders);
  h.SetU16(DirHeader::kItemCount, files);
  h.SetU16(DirHeader::kType, kObjMacFolder);
  SetOFRDirHeader(*r, h);
  return 0;
}

// The per-type header of a newly opened record (step 6 of the open). The block's and the
// record's type may change (a Document without its magic becomes Text).
KLErr ReadTypeHeader(OCB* b, OFR* r, uint32_t options) {
  if (HasDocHeader(r->type)) {
    const int32_t rc = ReadHeader(r, kDocHeaderSize);
    // A Document too short for the header, or without the magic, is taken as plain text. The
    // second call cannot loop, because HasDocHeader is false for kObjText.
    if (r->type == kObjDocument &&
        (rc == kKLErrEndOfFile || (rc == 0 && r->header.U32(DocHeader::kOriginSite) != kDocumentMagic))) {
      r->type = kObjText;
      r->id.type = kObjText;  // the type is not part of the sharing key
      b->type = kObjText;
      return ReadTypeHeader(b, r, options);
    }
    return rc;
  }
  switch (r->type) {
    case kObjDeskTop:
    case kObjConference:
    case kObjFolder: {
      int32_t rc = ReadHeader(r, kDirHeaderSize);
      if (rc != 0) return rc;
      // A header whose magic, lists or records do not fit the file is refused before any
      // count in it is used.
      const int64_t length = FileLength(r->file);
      if (length < 0) return kKLErrSeek;
      rc = CheckDirHeader(OFRDirHeader(*r), static_cast<uint64_t>(length));
      if (rc != 0) return rc;
      // A negative reference count marks a deleted container, which opens only with kOpenDeleted.
      // ObjOpenEx makes the same test for a container that is already open.
      if (r->header.I16(DirHeader::kRefCount) < 0 && (options & kOpenDeleted) == 0) return kSrvErrFileDeleted;
      if (gHooks.buildRightsSummary != nullptr) gHooks.buildRightsSummary(r);
      return 0;
    }
    case kObjText: {
      DocHeader h;
      // A multi-byte item code page is kept; any other is recorded as 1252.
      const uint16_t cp = KLIsMultiByteCodePage(gItemCodePage) ? gItemCodePage : 1252;
      h.SetU16(DocHeader::kCodePage, cp);
      const int64_t length = FileLength(r->file);
      if (length < 0) return kKLErrSeek;
      // A text file has no header on disk, so one is made up here and the whole file counts as
      // body: 300 bytes give a body length of 300.
      h.SetU32(DocHeader::kBodyLength, static_cast<uint32_t>(length));
      SetOFRDocHeader(*r, h);
      return 0;
    }
    case kObjFile: {
      FileHeader h;
      const int64_t length = FileLength(r->file);
      if (length < 0) return kKLErrSeek;
      h.SetU32(FileHeader::kDataLength, static_cast<uint32_t>(length));
      h.SetU16(FileHeader::kKind, 12);
      SetOFRFileHeader(*r, h);
      return 0;
    }
    case kObjDL:
    case kObjPr:
    case kObjUL:
    case kObjSysInfo:
      return 0;
    case kObjMacFolder:
      return BuildFolderListing(b, r);
    case kObjChat:
      // The text starts as an empty handle owned by the record; DropOFR and FreeOFT dispose of it.
      r->chatText = KLNewHandle(0);
      return r->chatText == 0 ? kSrvErrNoMemory : 0;
    case kObjBL:
      return ReadHeader(r, 64);
    case kObjQVF: {
      const int32_t rc = ReadHeader(r, kFileHeaderSize);
      if (rc == 0 && r->header.U32(FileHeader::kMagic) != kQVFMagic) return kSrvErrObjectDamaged;
      return rc;
    }
    case kObjMF:
      return 0;
    case kObjDirSync:
    case kObjSiteSync: {
      DocHeader h;
      h.SetU16(DocHeader::kCodePage, gItemCodePage);
      SetOFRDocHeader(*r, h);
      return gHooks.syncSetup == nullptr ? KLErr(kSrvErrNotImplemented) : gHooks.syncSetup(b);
    }
    default:
      // An unknown type is logged, but the open still succeeds, with no header read.
      LogError("ObjOpen: Unknown ObjType", 0);
      return 0;
  }
}

void TraceOpen(const ObjectId& id) {
  if (!gStoreDebug.fileIO) return;
  if (CurrentSession != nullptr) {
    LogPrintf("ObjOpen: (%d,%ld,%#s) Sess %u\n", id.volume, static_cast<int32_t>(id.dirId), id.name,
              CurrentSession->number);
  } else {
    LogPrintf("ObjOpen: (%d,%ld,%#s)\n", id.volume, static_cast<int32_t>(id.dirId), id.name);
  }
}

}  // namespace

// ---- Headers ----

bool HasDocHeader(uint32_t type) {
  switch (type) {
    case kObjConfItem:
    case kObjMessage:
    case kObjForm:
    case kObjFormDoc:
    case kObjDocument:
    case kObjPermS:
    case kObjTempS:
      return true;
    default:
      return false;
  }
}

// Returns a copy. A change to it reaches the record only through SetOFRDirHeader, as
// BuildFolderListing does.
DirHeader OFRDirHeader(const OFR& r) {
  DirHeader h;
  (void)h.FromBytes(r.header.bytes(), OFRHeader::kSize);
  return h;
}
DocHeader OFRDocHeader(const OFR& r) {
  DocHeader h;
  (void)h.FromBytes(r.header.bytes(), OFRHeader::kSize);
  return h;
}
FileHeader OFRFileHeader(const OFR& r) {
  FileHeader h;
  (void)h.FromBytes(r.header.bytes(), OFRHeader::kSize);
  return h;
}
// The header kinds share one buffer in the record. A setter overwrites its own kind's size from
// the start and leaves the bytes after that as they were.
void SetOFRDirHeader(OFR& r, const DirHeader& h) { std::memcpy(r.header.bytes(), h.bytes(), DirHeader::kSize); }
void SetOFRDocHeader(OFR& r, const DocHeader& h) { std::memcpy(r.header.bytes(), h.bytes(), DocHeader::kSize); }
void SetOFRFileHeader(OFR& r, const FileHeader& h) { std::memcpy(r.header.bytes(), h.bytes(), FileHeader::kSize); }

// ---- Hooks ----

void OpenObjSetHooks(const OpenObjHooks& hooks) { gHooks = hooks; }
void ResetOpenObjHooks() { gHooks = OpenObjHooks{}; }
const OpenObjHooks& OpenObjGetHooks() { return gHooks; }

// ---- The table ----

KLErr InitOFT(uint32_t sessionCount) {
  FreeOFT();
  gStoreFileCounts = StoreFileCounts{};  // the totals count from the table's making
  // Multiplied in 64 bits so that a large session count cannot wrap to a small table.
  uint64_t n = static_cast<uint64_t>(sessionCount) * kOFTSlotsPerSession;
  if (n < kOFTMinSlots) n = kOFTMinSlots;
  try {
    gOFT.slots.assign(n, nullptr);
    // The numbers arrive in ascending order, so the hint at the end spares a tree search for each
    // one.
    for (uint32_t i = 0; i < n; ++i) gOFT.free.insert(gOFT.free.end(), i);
  } catch (const std::bad_alloc&) {
    FreeOFT();
    return kSrvErrNoMemory;
  }
  return 0;
}

// Frees the records whatever their open counts and credits no session memory back, so no block
// that still points at a record may be used afterwards.
void FreeOFT() {
  for (OFR* r : gOFT.slots) {
    if (r == nullptr) continue;
    if (r->file != nullptr) CKLObject::Delete(r->file);
    if (r->retired != nullptr) CKLObject::Delete(r->retired);
    if (SMValid(&r->data)) (void)smDispose(&r->data);
    if (SMValid(&r->acl)) (void)smDispose(&r->acl);
    KLDispose(&r->chatText);
    DeleteOFR(r);
  }
  gOFT = OpenFileTable{};
}

bool CheckOFT() {
  bool clean = true;
  for (uint32_t i = 0; i < OFTSlotCount(); ++i) {
    const OFR* r = OFTSlot(i);
    // A record being opened or dropped is in transition, so it is not judged.
    if (r == nullptr || r->busy != 0) continue;
    if (r->slot != static_cast<int32_t>(i)) {
      if (gOFT.checkedClean) LogPrintf("OFT[%d] has bad self-ref=%d", static_cast<int>(i), static_cast<int>(r->slot));
      clean = false;
    }
    if (r->openCount < 1) {
      if (gOFT.checkedClean) LogPrintf("OFT[%d] has refcount=%d", static_cast<int>(i), static_cast<int>(r->openCount));
      clean = false;
    }
  }
  // Passes that come out clean, bad, bad, clean log nothing, the fault, nothing, and then this
  // line: repeats are held back by the result of the previous pass.
  if (!gOFT.checkedClean && clean) LogMessage("CBs now OK");
  gOFT.checkedClean = clean;
  return clean;
}

uint32_t OFTSlotCount() { return static_cast<uint32_t>(gOFT.slots.size()); }

// A number past the end gives null, just like a free slot, so callers need only one test.
OFR* OFTSlot(uint32_t slot) { return slot < gOFT.slots.size() ? gOFT.slots[slot] : nullptr; }

// ---- Blocks ----

OCB* NewOCB() {
  // Billed before the allocation and credited back if that fails. Null can therefore mean either
  // cause; ObjOpenEx answers the session memory limit for both.
  if (!TryBillSessionMemory(kOCBBilledSize)) return nullptr;
  OCB* b = new (std::nothrow) OCB();
  if (b == nullptr) {
    CreditSessionMemory(kOCBBilledSize);
    return nullptr;
  }
  b->session = CurrentSession;
  return b;
}

// Frees the block and what it owns, but does not give up its file record: that takes a DropOFR
// beforehand, as in the failure path of ObjOpenEx. Unlinking comes before the delete so that no
// session list keeps a dead pointer.
void ReleaseOCB(OCB** block) {
  if (block == nullptr || *block == nullptr) return;
  OCB* b = *block;
  *block = nullptr;
  UnlinkFrom(b, b->onList);
  if (SMValid(&b->listing)) (void)smDispose(&b->listing);
  if (SMValid(&b->itemData)) (void)smDispose(&b->itemData);
  if (b->extra != nullptr) ReleaseQVPtr(b->extra);
  if (b->itemState != nullptr) ReleaseQVPtr(b->itemState);
  CreditSessionMemory(kOCBBilledSize);
  delete b;
}

void SetParentOCB(OCB* block, OCB* parent) {
  if (block == nullptr) return;
  if (block->parent != nullptr) LogPrintf("QVS: ParentOCB not NULL\n");
  block->parent = parent;
  block->parentOfr = parent != nullptr ? parent->ofr : nullptr;
  // The parent counts the blocks that refer to it; a null parent only clears both fields.
  if (parent != nullptr) ++parent->refCount;
}

// ---- Records ----

KLErr NewOFR(OFR** out) {
  *out = nullptr;
  // The limits are tested and the memory obtained before a slot is taken, so a failure leaves the
  // table unchanged.
  if (gOFT.free.empty()) return kSrvErrResourceLimit;
  if (!TryBillSessionMemory(kOFRBilledSize)) return kSrvErrSessionMemoryLimit;
  OFR* r = new (std::nothrow) OFR();
  if (r == nullptr) {
    CreditSessionMemory(kOFRBilledSize);
    return kSrvErrNoMemory;
  }
  const uint32_t slot = *gOFT.free.begin();
  gOFT.free.erase(gOFT.free.begin());
  r->slot = static_cast<int32_t>(slot);
  gOFT.slots[slot] = r;
  // Indexed under the id the new record starts with; ObjOpenEx then moves it to its real key
  // through SetOFRId.
  IndexAdd(r);
  *out = r;
  return 0;
}

void SetOFRId(OFR* record, const ObjectId& id, uint32_t forkFlag) {
  if (record == nullptr) return;
  const bool inTable = record->slot >= 0;
  // The old entry has to go before the id changes and the new one is added after, or lookups would
  // miss the record. A slot of -1 means it is not in the table, so the index is left alone.
  if (inTable) IndexRemove(record);
  record->id = id;
  record->forkFlag = forkFlag;
  if (inTable) IndexAdd(record);
}

int32_t FindOFR(const ObjectId& id, uint32_t forkFlag, OFR** out) {
  *out = nullptr;
  for (;;) {
    // Looked up afresh on each pass: during the sleep below, the other task may have freed the
    // record and erased this bucket, so neither the iterator nor the pointer may be kept.
    auto it = gOFT.index.find(OFRKey(id, forkFlag));
    if (it == gOFT.index.end()) return 0;
    OFR* found = nullptr;
    for (uint32_t slot : it->second) {
      OFR* r = gOFT.slots[slot];
      if (r != nullptr && r->forkFlag == forkFlag && SameObject(r->id, id)) {
        found = r;
        break;
      }
    }
    if (found == nullptr) return 0;
    if (found->busy != 0) {
      KLTaskSleep(1, 0);  // opened or dropped by another task: look again when it is done
      continue;
    }
    if (gStoreDebug.level >= 4) LogPrintf("Found OFR at OFT[%u]\n", static_cast<unsigned>(found->slot));
    *out = found;
    return 1;
  }
}

KLErr DropOFR(OFR** field, bool credit, OCB* closing) {
  if (field == nullptr || *field == nullptr) return kSrvErrInternal;
  OFR* r = *field;
  // The record must sit in the very slot it names; otherwise the call is refused before anything
  // is released.
  if (r->slot < 0 || static_cast<size_t>(r->slot) >= gOFT.slots.size() || gOFT.slots[r->slot] != r) {
    return kSrvErrInternal;
  }
  // Done before the open count is looked at, so that a record others still use is free for a new
  // writer and no longer holds the closing writer's unsaved data.
  if (closing != nullptr && r->writer == closing) {
    ReleaseWriter(closing);  // credits back what the writer was charged for its forms data
    if (SMValid(&r->data)) (void)smDispose(&r->data);  // what was not flushed is dropped
  }
  // With two users, the first drop only lowers the count from 2 to 1 and the second closes the
  // file. The caller's pointer is cleared only when the record is freed.
  if (r->openCount > 1) {
    --r->openCount;
    if (credit) CreditSessionMemory(kOFRBilledSize);
    return 0;
  }
  // Busy during the close, so FindOFR makes other tasks wait instead of handing them a record that
  // is about to be freed.
  r->busy = 1;
  const int32_t closed = CloseOFRFile(r, true);
  r->busy = 0;
  IndexRemove(r);
  gOFT.slots[r->slot] = nullptr;
  gOFT.free.insert(static_cast<uint32_t>(r->slot));
  if (SMValid(&r->data)) (void)smDispose(&r->data);
  KLDispose(&r->chatText);
  if (closing != nullptr && closing->type == kObjACL && SMValid(&r->acl)) (void)smDispose(&r->acl);
  r->slot = -1;
  if (credit) CreditSessionMemory(kOFRBilledSize);
  DeleteOFR(r);
  *field = nullptr;
  // The record is gone even when this is an error; the code only tells how the file's close went.
  return closed;
}

// ---- Lists ----

void LinkOpenOCB(OCB* block) { LinkInto(block, kOCBOnOpenList, "Linking OCB[%d] into open obj list\n"); }
void UnlinkOpenOCB(OCB* block) { UnlinkFrom(block, kOCBOnOpenList); }
void LinkOCBQ(OCB* block) { LinkInto(block, kOCBOnQueue, "Linking OCB[%d] into OCBQ\n"); }
void UnlinkOCBQ(OCB* block) { UnlinkFrom(block, kOCBOnQueue); }

// Moves the head to the tail, so A, B, C becomes B, C, A; a queue of one or none stays as it is.
// The links are changed directly because LinkOCBQ would put the block back at the head.
void RotateOCBQ() {
  SessionRec* s = CurrentSession;
  if (s == nullptr || s->retrievalQueue == nullptr || s->retrievalQueue->next == nullptr) return;
  OCB* head = s->retrievalQueue;
  s->retrievalQueue = head->next;
  s->retrievalQueue->prev = nullptr;
  OCB* tail = s->retrievalQueue;
  while (tail->next != nullptr) tail = tail->next;
  tail->next = head;
  head->prev = tail;
  head->next = nullptr;
}

OCB* FindSessionOCB(const ObjectId& id, uint32_t type) {
  SessionRec* s = CurrentSession;
  if (s == nullptr) return nullptr;
  // The retrieval queue is searched before the open list, and the first match wins.
  for (OCB* head : {s->retrievalQueue, s->openList}) {
    for (OCB* b = head; b != nullptr; b = b->next) {
      if (b->ofr != nullptr && b->type == type && SameObject(b->ofr->id, id)) return b;
    }
  }
  return nullptr;
}

// ---- Opening ----

void CloseRetiredFile(OFR* r) {
  if (r->retired == nullptr) return;
  (void)r->retired->Close(0);
  ++gStoreFileCounts.closed;
  CKLObject::Delete(r->retired);
  r->retired = nullptr;
}

KLErr PromoteOFRFile(OFR* r) {
  if (r == nullptr || !r->demoted || r->file == nullptr) return 0;
  // The last argument skips the read-only test, so read-write is tried even while the volume is
  // marked as not writable.
  return OpenOFRFile(r, kAccessReadWrite, true);
}

// Asks for read-write on a volume known to be read-only: OpenOFRFile lowers that to read and sets
// the demoted flag, so ReopenWritableOFRs can undo it once the volume is writable again.
void DemoteOFRFile(OFR* r) {
  if (r == nullptr || r->demoted || r->file == nullptr) return;
  if (gHooks.volumeReadOnly == nullptr || !gHooks.volumeReadOnly(r->id.volume)) return;
  // A failure leaves the writable file; the next reopening for writing keeps it as it is.
  (void)OpenOFRFile(r, kAccessReadWrite);
}

uint32_t ReopenWritableOFRs() {
  uint32_t reopened = 0;
  for (uint32_t slot = 0; slot < OFTSlotCount(); ++slot) {
    OFR* r = OFTSlot(slot);
    // Only records that were lowered to reading qualify. Busy ones are passed over because another
    // task is opening or closing their file.
    if (r == nullptr || !r->demoted || r->file == nullptr || r->busy != 0) continue;
    if (gHooks.volumeReadOnly != nullptr && gHooks.volumeReadOnly(r->id.volume)) continue;
    // A failure leaves the read-only file in place; the next call tries again.
    if (OpenOFRFile(r, kAccessReadWrite) == 0) ++reopened;
  }
  return reopened;
}

KLErr ObjOpen(const ObjectId& id, OCB** out, uint32_t access, bool noHeader, uint32_t options) {
  return ObjOpenEx(id, out, access, noHeader, options, 0);
}

KLErr ObjOpenEx(const ObjectId& id, OCB** out, uint32_t access, bool noHeader, uint32_t options,
                  uint32_t forkFlag) {
  *out = nullptr;
  TraceOpen(id);
  // The two flags differ for kMemoryVolume: such an object has no file, yet its record is still
  // found and shared by later opens unless its type is one of the fileless ones.
  const bool noFile = HasNoFile(id.type) || id.volume == kMemoryVolume;
  const bool shared = !HasNoFile(id.type);

  if (shared) {
    OFR* r = nullptr;
    if (FindOFR(id, forkFlag, &r) == 1) {
      // If either type is a fork file, the types must match exactly. For other types a mismatch is
      // accepted and the new block takes the record's type.
      if (((TypeFlags(id.type) | TypeFlags(r->type)) & tfForkFile) != 0 && id.type != r->type) {
        return kSrvErrAccessConflict;
      }
      if ((TypeFlags(r->type) & tfContainer) != 0 && r->header.I16(DirHeader::kRefCount) < 0 &&
          (options & kOpenDeleted) == 0) {
        return kSrvErrFileDeleted;
      }
      if ((options & kOpenReuse) != 0) {
        OCB* mine = FindSessionOCB(r->id, r->type);
        // The existing block is handed back together with kSrvErrAlreadyOpen, so with that code
        // *out is set and no new block or charge was made. Internal blocks are not reused.
        if (mine != nullptr && mine->internal == 0) {
          *out = mine;
          return kSrvErrAlreadyOpen;
        }
      }
      OCB* b = NewOCB();
      if (b == nullptr) return kSrvErrSessionMemoryLimit;
      // A further user of the record is billed its size too.
      if (!TryBillSessionMemory(kOFRBilledSize)) {
        ReleaseOCB(&b);
        return kSrvErrSessionMemoryLimit;
      }
      b->ofr = r;
      // The record's type, not the requested one: a Document that turned out to be plain text is
      // already kObjText here.
      b->type = r->type;
      ++r->openCount;
      *out = b;
      return 0;
    }
  }

  OCB* b = NewOCB();
  if (b == nullptr) return kSrvErrSessionMemoryLimit;
  OFR* r = nullptr;
  int32_t rc = NewOFR(&r);
  if (rc != 0) {
    ReleaseOCB(&b);
    return rc;
  }
  b->ofr = r;
  SetOFRId(r, id, forkFlag);
  r->type = id.type;
  b->type = id.type;
  // The record can already be found through the index. Busy makes another task that opens the same
  // object wait in FindOFR until the file and header are ready or the open has failed.
  r->busy = 1;

  if (!noFile) rc = OpenOFRFile(r, access);
  if (rc == 0 && !noHeader) rc = ReadTypeHeader(b, r, options);
  // Closed without a report, since the open's own error is what the caller gets; DropOFR then
  // finds no file left to close.
  if (rc != 0) (void)CloseOFRFile(r, false);
  r->busy = 0;
  if (rc != 0) {
    (void)DropOFR(&b->ofr, true, b);
    ReleaseOCB(&b);
    if (gStoreDebug.fileIO) {
      LogPrintf("ObjOpen (%d,%ld,%#s) rc=%d\n", id.volume, static_cast<int32_t>(id.dirId), id.name,
                static_cast<int>(rc));
    }
    return rc;
  }
  *out = b;
  return 0;
}

// ---- Name updates ----

KLErr SendNameUpdates(OCB* block) {
  // Each flag is cleared only after its field was sent. If the name goes out and the display name
  // fails, the next call sends just the display name.
  if ((block->flags & (kOCBNameChanged | kOCBDisplayNameChanged)) == 0) return 0;
  if (gHooks.sendFormField == nullptr) return kSrvErrNotImplemented;
  if ((block->flags & kOCBNameChanged) != 0) {
    const uint32_t n = block->name[0] > kObjNameMax ? kObjNameMax : block->name[0];
    const int32_t rc = gHooks.sendFormField(block, kFieldObjectName, block->name + 1, n);
    if (rc != 0) return rc;
    block->flags &= static_cast<uint16_t>(~kOCBNameChanged);
  }
  if ((block->flags & kOCBDisplayNameChanged) != 0 && block->ofr != nullptr) {
    unsigned char display[32] = {};
    block->ofr->header.GetPStr(DocHeader::kDisplayName, sizeof display, display);
    const int32_t rc = gHooks.sendFormField(block, kFieldDisplayName, display + 1, display[0]);
    if (rc != 0) return rc;
    block->flags &= static_cast<uint16_t>(~kOCBDisplayNameChanged);
  }
  return 0;
}

std::string ObjIDText(const OCB* block) {
  if (block == nullptr || block->ofr == nullptr) return std::string();
  const ObjectId& id = block->ofr->id;
  // The volume is printed as an unsigned 16-bit number, so volume -1 with directory 7 gives
  // "[65535.7]".
  return KLStringPrintf("[%u.%lu]", static_cast<uint32_t>(static_cast<uint16_t>(id.volume)),
                        static_cast<uint32_t>(id.dirId));
}

void ObjStatsEvent(int16_t event, bool logged, const OCB* block, const unsigned char* name, bool ownName) {
  const std::string own = LogSafePStr(block->name);
  // The activity status is set on each call; `logged` governs only the statistics line.
  SetActivityStatus(event, own.c_str());
  if (!logged) return;
  unsigned char type[256];
  (void)ObjTypeDisplayName(block->type, type);
  const std::string shown = LogSafePStr(name);
  const std::string where = ObjIDText(block);
  if (ownName) {
    StatsLog(event, "%s,%s,%s,%s", LogSafePStr(type).c_str(), shown.c_str(), where.c_str(), own.c_str());
  } else {
    StatsLog(event, "%s,%s,%s", LogSafePStr(type).c_str(), shown.c_str(), where.c_str());
  }
}

// Only points a file object at the location, without opening it. *out is set on success alone, and
// an empty name is passed on as null.
KLErr PointServerFile(int16_t volume, int32_t dirId, const unsigned char* name, ServerFilePtr* out) {
  if (gHooks.volumeFidRef == nullptr) return kSrvErrVolumeNotAvailable;
  uint16_t ref = 0;
  int32_t rc = gHooks.volumeFidRef(volume, &ref);
  if (rc != 0) return rc;
  ServerFilePtr f;
  rc = NewServerFile(&f);
  if (rc != 0) return rc;
  const bool named = name != nullptr && name[0] != 0;
  rc = f->IByFID(ref, static_cast<uint32_t>(dirId), named ? name : nullptr).code();
  if (rc != 0) return rc;
  *out = std::move(f);
  return 0;
}

namespace {

// Charges made by writers of forms data, credited back when they give the role up.
std::unordered_map<const OCB*, int32_t>& Charges() {
  // Keyed by the block's address, which a later block may get again; ClaimWriter therefore
  // overwrites or erases an old entry when it grants the role.
  static std::unordered_map<const OCB*, int32_t> charges;
  return charges;
}

}  // namespace

void ClaimWriter(OCB* block, int32_t* status) {
  OFR* r = block->ofr;
  if (r == nullptr) return;
  uint32_t bits = 0;
  if (block->type == kObjACL) {
    bits = kRightEditPermissions;
  } else if ((TypeFlags(block->type) & kTfInMemory) != 0) {
    bits = kRightEditReadOnlyItems | kRightEditItems;
  } else if ((TypeFlags(block->type) & tfContainer) != 0) {
    bits = kRightSaveWindowAndView;
  }
  // A block without any of these rights makes no claim and leaves the status alone. Types that
  // match no case above have no bits and also return here.
  if ((block->rights & bits) == 0) return;
  if (r->writer == block) return;
  if (r->writer == nullptr) {
    int32_t charge = 0;
    // Only forms data is charged, at its present length: 4096 bytes bill 4096 to the session.
    // Otherwise the role costs nothing.
    if (SMValid(&r->data) && r->data.flags == kDataKindForms) charge = static_cast<int32_t>(r->data.length);
    if (charge == 0 || TryBillSessionMemory(charge)) {
      r->writer = block;
      // A block freed while writing may have left its charge under the same address.
      if (charge != 0) {
        Charges()[block] = charge;
      } else {
        Charges().erase(block);
      }
      return;
    }
    if (status != nullptr) *status = kSrvErrSessionMemoryLimit;
  } else if (status != nullptr) {
    *status = kSrvErrAlreadyInUse;
  }
  // The claim failed, so the block loses the rights it would have needed the writer role for and
  // stays open without them.
  block->rights &= ~bits;
}

void ReleaseWriter(OCB* block) {
  if (block == nullptr || block->ofr == nullptr || block->ofr->writer != block) return;
  auto it = Charges().find(block);
  if (it != Charges().end()) {
    // Credits the amount recorded at the claim, not the data's present length, so the books
    // balance even if the data has grown or shrunk since.
    CreditSessionMemory(it->second);
    Charges().erase(it);
  }
  block->ofr->writer = nullptr;
}

// Forgets the charges without crediting any session.
void ResetWriterCharges() { Charges().clear(); }
