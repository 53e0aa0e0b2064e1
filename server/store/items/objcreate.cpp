#include "server/store/items/objcreate.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/kloccurrence.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/store/format/privileges.h"
#include "server/store/format/profformat.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/items/attach.h"
#include "server/store/objects/objclose.h"
#include "server/store/format/objreport.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/access/rights.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint32_t kFirstFileCounter = 10000;
// The temporary name a new object file is written under: its own name and this.
constexpr char kNewSuffix[] = ".NEW";
// How many names a clash may skip: every counter value of 16 seconds.
constexpr uint32_t kNameAttempts = 256 * 16;

uint32_t gFileCounter = kFirstFileCounter;
// The statistics switches of the Create lines.
constexpr int kSwitchCreateMessage = 9;      // messages and forms
constexpr int kSwitchCreateConference = 21;

bool IsContainerType(uint16_t type) {
  return type == kObjDeskTop || type == kObjConference || type == kObjFolder;
}

}  // namespace

void StringById(int32_t id, unsigned char* out, int32_t maximum) {
  out[0] = 0;
  if (KLGetIndStringMax(out, id / 16, id % 16 + 1, maximum) == 0) out[0] = 0;
}

char ObjFileLetter(uint16_t type) {
  switch (type) {
    case kObjConfItem:
    case kObjMessage: return 'M';
    case kObjText: return 'T';
    case kObjFile: return 'U';
    case kObjForm:
    case kObjFormDoc:
    case kObjDocument:
    case kObjPermS:
    case kObjTempS: return 'F';
    case kObjChat: return 'H';
    case kObjQVF: return 'D';
    default: return 'O';
  }
}

uint32_t ObjFileCounter() { return gFileCounter; }
void ResetObjFileCounter() { gFileCounter = kFirstFileCounter; }

void FormatObjFileName(uint32_t time, char letter, uint32_t counter, unsigned char* out) {
  char text[32];
  std::snprintf(text, sizeof text, "%lX.%c%02lX", static_cast<unsigned long>(time), letter,
                static_cast<unsigned long>(counter & 0xFF));
  KLCToPStr(out, text);
}

KLErr MakeObjFileName(uint16_t type, int16_t formId, unsigned char* out) {
  out[0] = 0;
  if (IsContainerType(type) || type == kObjMailBox) return kNoErr;
  if ((TypeFlags(type) & tfDiskBilled) != 0 && (formId == 105 || formId == 106 || formId == 118)) {
    uint32_t number = 0;
    KL_TRY(GetNextSerial(&number));
    char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(number));
    KLCToPStr(out, text);
    return kNoErr;
  }
  FormatObjFileName(KLTaskGetDateTime(nullptr), ObjFileLetter(type), gFileCounter++, out);
  return kNoErr;
}

KLErr CreateObjFile(bool folder, ObjectId* id, bool regenerate, const void* bytes, uint32_t size) {
  uint16_t fidRef = 0;
  KL_TRY(ItemsVolumeFidRef(id->volume, &fidRef));
  std::unique_ptr<CFolderFile, KLObjectDeleter> file(NewFolderFile());
  if (!file) return kSrvErrNoMemory;
  if (gStoreDebug.storeTrace) {
    LogPrintf("Create (%d,%ld,%#s)\n", id->volume, static_cast<int32_t>(id->dirId), id->name);
  }
  if (folder) {
    KL_TRY(file->IByFID(fidRef, static_cast<uint32_t>(id->dirId), nullptr));
    char parent[kKLPathMax + 1];
    KL_TRY(FIDToPath(parent, sizeof parent, fidRef, static_cast<uint32_t>(id->dirId), nullptr));
    unsigned char made[32] = {};
    KL_TRY(file->CreateUnique(1, made));
    KL_TRY(file->EnterSubfolderP(made));
    uint32_t fid = 0;
    KLErr rc = file->GetFID(nullptr, &fid, nullptr);
    // The new folder (its entry in the parent and its record in the FID files) must outlast
    // a crash before anything is put in it or names it; a folder the FID files cannot hold is
    // taken away again.
    if (rc.ok()) rc = KLSyncFolder(parent);
    if (rc.ok()) rc = FIDSaveAll();
    if (!rc.ok()) {
      (void)file->DeleteFolder();
      (void)FIDSaveAll();
      return rc;
    }
    id->dirId = static_cast<int32_t>(fid);
    ++gStoreFileCounts.created;
    return kNoErr;
  }
  char path[kKLPathMax + 1];
  KL_TRY(FIDToPath(path, sizeof path, fidRef, static_cast<uint32_t>(id->dirId), nullptr));
  // A generated name taken already (more than 256 creations in one second, or a file left
  // from before) is made again with the next counter; after a second's 256 names, with the
  // next second's time.
  const uint32_t start = KLTaskGetDateTime(nullptr);
  for (uint32_t attempt = 0;; ++attempt) {
    char name[kObjNameMax + 1];
    KLPToCStrN(name, id->name, kObjNameMax);
    const std::string temp = std::string(name) + kNewSuffix;
    // Written whole under a temporary name, synced, and given its name in one step: the
    // name holds nothing or the whole file, never a file without its header. Its syncs stay
    // on this task: the caller has stamped and counted the object already, and other tasks
    // running in between could act on it (a directory sync dated past it) before it exists.
    const KLErr rc = KLCreateFileDurably(path, name, temp.c_str(), bytes, size);
    if (rc.ok()) {
      ++gStoreFileCounts.created;
      return kNoErr;
    }
    if (rc.code() != kKLErrFileExists || !regenerate || attempt + 1 >= kNameAttempts) return rc;
    FormatObjFileName(start + attempt / 256, ObjFileLetter(id->type), gFileCounter++, id->name);
  }
}

KLErr MakeItemRec(const NewItemParams& p, ItemRec* out) {
  *out = ItemRec{};
  const uint32_t now = p.now != 0 ? p.now : KLTaskGetDateTime(nullptr);
  out->SetU16(ItemRec::kType, p.type);
  out->SetU32(ItemRec::kCreated, now);
  out->SetU32(ItemRec::kModified, now);
  out->SetI16(ItemRec::kSizeK, 1);
  out->SetU32(ItemRec::kOwnerId, p.ownerId);
  unsigned char text[256] = {};
  if (KLGetIndStringMax(text, 1100, p.type + 1, kObjNameMax) == 0) text[0] = 0;
  out->SetPStr(ItemRec::kName, ItemRec::kNameField, text);

  int16_t icon = 0;
  uint16_t flags = 0;
  uint32_t expiry = 0;
  size_t nameMax = kObjNameMax;
  const bool named = p.name != nullptr && p.name[0] != 0;
  switch (p.type) {
    case kObjConference:
      icon = -8;
      out->SetU32(ItemRec::kThreadUid, static_cast<uint32_t>(p.formId));
      break;
    case kObjFolder: {
      icon = 26093;
      out->SetU32(ItemRec::kThreadUid, static_cast<uint32_t>(p.formId));
      struct Special {
        int16_t formId;
        int32_t nameId;
        int16_t icon;
      };
      for (const Special& s : {Special{2, 2729, 23016}, Special{7, 2725, 23014}, Special{16, 2740, 24079}}) {
        if (s.formId != p.formId || named) continue;
        StringById(s.nameId, text, kObjNameMax);
        out->SetPStr(ItemRec::kName, ItemRec::kNameField, text);
        icon = s.icon;
      }
      break;
    }
    case kObjConfItem:
      icon = 9471;
      expiry = 1;
      break;
    case kObjMessage:
      flags = kItemOutgoing;
      icon = 23032;
      expiry = 1;
      break;
    case kObjText:
    case kObjDocument: icon = 17044; break;
    case kObjFile:
    case kObjQVF: {
      unsigned char uploaded[256] = {};
      if (KLGetIndStringMax(uploaded, 1100, kObjFile + 1, 41) == 0) KLCToPStr(uploaded, "Uploaded File");
      out->SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, uploaded);
      nameMax = 23;
      icon = 17044;
      flags = kItemNotNextUnread | kItemFileLike;
      break;
    }
    case kObjForm:
      flags = kItemOutgoing;
      icon = 7014;
      expiry = 1;
      break;
    case kObjChat: icon = 150; break;
    case kObjFormDoc:
    case kObjPermS:
    case kObjTempS:
      icon = 7014;
      out->SetU32(ItemRec::kThreadUid, static_cast<uint32_t>(p.formId));
      nameMax = 23;
      break;
    case kObjMacFolder:
    case kObjSysInfo:
    case kObjDirSync:
    case kObjSiteSync: break;
    default: return kSrvErrUnknownObjType;
  }
  out->SetI16(ItemRec::kIconId, icon);
  out->SetU16(ItemRec::kFlags, flags);
  out->SetU32(ItemRec::kExpiry, expiry);
  if (named) {
    unsigned char cut[32] = {};
    cut[0] = static_cast<unsigned char>(std::min<size_t>(p.name[0], nameMax));
    std::memcpy(cut + 1, p.name + 1, cut[0]);
    out->SetPStr(ItemRec::kName, ItemRec::kNameField, cut);
  }
  if (p.subject != nullptr && p.subject[0] != 0) out->SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, p.subject);
  return kNoErr;
}

// ---- Creation on open objects ----

namespace {

constexpr int16_t kKindsWithLargeItems[] = {7, 20, 21, 22, 23, 26};

bool HasGeneratedName(uint16_t type, int16_t formId) {
  if (IsContainerType(type) || type == kObjMailBox || type == kObjBL) return false;
  return !((TypeFlags(type) & tfDiskBilled) != 0 && (formId == 105 || formId == 106 || formId == 118));
}

// What MakeObj does on disk for a type: 0 nothing, 1 a file, 2 a folder and its container file.
int FileKind(uint16_t type, int16_t volume, KLErr* rc) {
  *rc = kNoErr;
  switch (type) {
    case kObjDeskTop:
    case kObjConference:
    case kObjFolder: return 2;
    case kObjConfItem:
    case kObjMessage:
    case kObjText:
    case kObjForm:
    case kObjChat:
    case kObjFormDoc:
    case kObjBL:
    case kObjDocument:
    case kObjPermS:
    case kObjTempS: return volume == kMemoryVolume ? 0 : 1;
    case kObjFile:
    case kObjQVF:
      if (volume == kMemoryVolume) *rc = kSrvErrNotImplemented;
      return 1;
    case kObjSysInfo:
    case kObjMF:
    case kObjDirSync:
    case kObjSiteSync: return 0;
    default: *rc = kSrvErrUnknownObjType; return 0;
  }
}

// Removes what a failed creation made: the file, and for a container its folder too.
void DeleteCreated(const ObjectId& id, int kind) {
  if (kind == 0) return;
  uint16_t fidRef = 0;
  if (!ItemsVolumeFidRef(id.volume, &fidRef).ok()) return;
  std::unique_ptr<CFolderFile, KLObjectDeleter> file(NewFolderFile());
  if (!file) return;
  if (file->IByFID(fidRef, static_cast<uint32_t>(id.dirId), id.name).ok()) (void)file->DeleteFile();
  if (kind == 2 && file->IByFID(fidRef, static_cast<uint32_t>(id.dirId), nullptr).ok()) (void)file->DeleteFolder();
}

// Takes a just-added item record out of its container again: the last record is dropped
// from the counts, any other is marked deleted.
void RemoveAddedItem(OCB* parent, int32_t index, const ItemRec& item) {
  OFR* r = parent->ofr;
  if (r == nullptr || r->file == nullptr || index < 0 || !ItemsLockObj(r)) return;
  DirHeader h = OFRDirHeader(*r);
  const DirHeader before = h;
  KLErr rc = kNoErr;
  if (static_cast<uint32_t>(index) + 1 == h.records()) {
    if (IsFolderEntryType(item.type())) h.SetU16(DirHeader::kSubCount, static_cast<uint16_t>(h.subCount() - 1));
    else h.SetU16(DirHeader::kItemCount, static_cast<uint16_t>(h.itemCount() - 1));
    if (!IsFolderEntryType(item.type()) && ItemHasFile(item.flags(), item.type())) SlotMapFree(&h, item.flagSlot());
    rc = r->file->WriteAt(h.bytes(), static_cast<int32_t>(kDirHeaderSize), 0, 3);
    if (rc.ok()) SetOFRDirHeader(*r, h);
    else SetOFRDirHeader(*r, before);
  } else {
    ItemRec dead = item;
    dead.SetU16(ItemRec::kFlags, static_cast<uint16_t>(dead.flags() | kItemDeleted));
    const uint64_t at = uint64_t{h.itemStart()} + uint64_t{h.stride()} * static_cast<uint32_t>(index);
    rc = r->file->WriteAt(dead.bytes(), static_cast<int32_t>(kItemFixedSize), static_cast<uint32_t>(at), 3);
  }
  if (!rc.ok()) ReportBadFIDF(r->id, rc, "Removing a new item");
  ItemsUnlockObj(r);
}

// The header of a new object of `type` as its record holds it, and how many of its first
// bytes the object's file starts with (0: the file starts empty).
KLErr NewHeader(uint16_t type, int16_t formId, uint32_t uid, bool author, OFRHeader* out, uint32_t* diskSize) {
  *diskSize = 0;
  switch (type) {
    case kObjDeskTop:
    case kObjConference:
    case kObjFolder: {
      uint32_t extra = 0;
      for (int16_t k : kKindsWithLargeItems) extra = k == formId ? kItemExtraLarge : extra;
      const DirHeader h = DirHeader::New(type, extra);
      std::memcpy(out->bytes(), h.bytes(), kDirHeaderSize);
      *diskSize = kDirHeaderSize;
      break;
    }
    case kObjConfItem:
    case kObjMessage:
    case kObjForm:
    case kObjDocument:
    case kObjFormDoc:
    case kObjPermS:
    case kObjTempS: {
      DocHeader h;
      h.SetI16(DocHeader::kRefCount, 1);
      h.SetU32(DocHeader::kMagic, kObjMagic);
      h.SetU32(DocHeader::kUid, uid);
      h.SetU32(DocHeader::kThreadUid, uid);
      h.SetI16(DocHeader::kFormId, formId);
      h.SetU32(DocHeader::kThreadSite, ServerSiteId());
      h.SetU32(DocHeader::kOriginSite, type == kObjDocument ? kDocumentMagic : ServerSiteId());
      const SessionRec* s = CurrentSession;
      if (author && s != nullptr && s->userId != 0) {
        // The author is the user's directory entry, its folder included: notices about the
        // document (non-delivery, receipts) are filed there.
        CR entry;
        std::memcpy(entry.bytes(), s->user, kCRSize);
        NameID me;
        const unsigned char* name = s->authorName[0] != 0 ? s->authorName : s->userName;
        MakeNameID(DirEntryName{name, s->userId, entry.volume(), entry.dirId(), entry.nameType(), entry.flags()}, &me);
        std::memcpy(h.bytes() + DocHeader::kAuthor, me.bytes(), kNameIDSize);
        std::memcpy(h.bytes() + DocHeader::kSender, me.bytes(), kDocSenderSize);
      }
      const bool systemForm = (type == kObjFormDoc || type == kObjPermS || type == kObjTempS) && formId < 1000;
      h.SetU16(DocHeader::kCodePage, s != nullptr && !systemForm ? s->clientCodePage : 0);
      std::memcpy(out->bytes(), h.bytes(), kDocHeaderSize);
      *diskSize = kDocHeaderSize;
      break;
    }
    case kObjBL: *diskSize = 64; break;
    case kObjQVF:
    case kObjFile: {
      unsigned char uploaded[64] = {};
      if (KLGetIndStringMax(uploaded, 1100, kObjFile + 1, 41) == 0) KLCToPStr(uploaded, "Uploaded File");
      const FileHeader h = NewQVFHeader(uploaded);
      std::memcpy(out->bytes(), h.bytes(), FileHeader::kSize);
      if (type == kObjQVF) *diskSize = kFileHeaderSize;
      break;
    }
    case kObjText:
    case kObjChat:
    case kObjSysInfo:
    case kObjDirSync:
    case kObjSiteSync: break;
    default: return kSrvErrUnknownObjType;
  }
  return kNoErr;
}

}  // namespace

KLErr MakeObj(ObjectId* id, OCB* parent, ItemRec* item, OCB** out, int32_t* index, int16_t formId) {
  *out = nullptr;
  KLErr rc = kNoErr;
  const int kind = FileKind(id->type, id->volume, &rc);
  KL_TRY(rc);
  if (parent != nullptr && id->volume == kMemoryVolume) return kSrvErrNotImplemented;
  // The order a restart can follow: the object's file (or folder and container file) is made
  // whole and synced first, then the parent lists it. A stop before the listing leaves an
  // object nobody lists; a stop after it, a whole object.
  uint32_t uid = 0;
  KL_TRY(GetNextUID(&uid));
  OFRHeader header;
  uint32_t diskSize = 0;
  KL_TRY(NewHeader(id->type, formId, uid, true, &header, &diskSize));
  if (kind == 2) {
    KL_TRY(CreateObjFile(true, id, false));
    static const unsigned char kInfo[] = "\x06" "ENInfo";
    std::memcpy(id->name, kInfo, sizeof kInfo);
  }
  if (kind != 0) {
    rc = CreateObjFile(false, id, HasGeneratedName(id->type, formId), header.bytes(), diskSize);
    if (!rc.ok()) {
      DeleteCreated(*id, kind == 2 ? 2 : 0);
      return rc;
    }
  }
  bool added = false;
  bool attached = false;
  int32_t at = index != nullptr ? *index : -1;
  if (parent != nullptr && item != nullptr) {
    ObjSpec where{};
    ObjectIdToObjSpec(*id, &where);
    item->SetSpec(ItemRec::kLocation, where);
    if ((TypeFlags(parent->ofr->type) & tfHoldsAttachments) == 0) {
      rc = AddItemRec(parent, &at, item, uid);
      added = rc.ok();
    } else {
      AttachRec rec;
      std::memcpy(rec.bytes(), item->bytes(), kItemFixedSize);
      rec.SetU32(ItemRec::kVar1Length, 0);
      rec.SetU32(ItemRec::kVar2Length, 0);
      rc = AttachRecOp(parent, &at, &rec, 0);
      attached = rc.ok();
    }
  }
  OCB* block = nullptr;
  if (rc.ok()) rc = ObjOpen(*id, &block, kAccessReadWrite, true, 0);
  if (!rc.ok()) {
    (void)ItemsDiscardBlock(&block);
    if (added) RemoveAddedItem(parent, at, *item);
    if (attached) {
      AttachRec gone;
      (void)AttachRecOp(parent, &at, &gone, 2);
    }
    DeleteCreated(*id, kind);
    return rc;
  }
  std::memcpy(block->ofr->header.bytes(), header.bytes(), header.kSize);
  block->ofr->dataDirty = 1;
  if (index != nullptr) *index = at;
  block->itemIndex = at;
  if (item != nullptr) block->item = *item;
  if (parent != nullptr) SetParentOCB(block, parent);
  *out = block;
  return kNoErr;
}

void UndoObjCreate(OCB* parent, int32_t index, const ItemRec& item, const ObjectId& id) {
  if (parent != nullptr) RemoveAddedItem(parent, index, item);
  KLErr ignored = kNoErr;
  DeleteCreated(id, FileKind(id.type, id.volume, &ignored));
}

KLErr ObjOpenOrCreate(ObjectId* id, OCB** out, int16_t formId) {
  const int32_t rc = ObjOpen(*id, out, kAccessReadWrite, false, 0);
  if (rc != kKLErrFileNotFound) return rc;
  return MakeObj(id, nullptr, nullptr, out, nullptr, formId);
}

KLErr ObjCreate(uint16_t type, const unsigned char* name, OCB* parent, int32_t* index, OCB** out, int16_t formId,
                uint32_t options, int16_t iconId, const ItemRec* source) {
  *out = nullptr;
  if (parent == nullptr) return kSrvErrNoCurrentObject;
  SessionRec* s = CurrentSession;
  if (s != nullptr && s->userId != 0) {
    if (type == kObjConference) {
      // Conferences of kinds 21-23 also need the user's privilege to make them.
      if ((formId == 21 || formId == 22 || formId == 23) && (s->privileges[0] & kPrivDownload) == 0) {
        return kSrvErrAccessDenied;
      }
      // A user who may keep a calendar makes one on a desktop without the right to make
      // conferences there.
      const bool ownCalendar = formId == 21 && parent->type == kObjDeskTop && (s->privileges[1] & kPriv2Calendar) != 0;
      if ((parent->rights & kRightCreateSubconferences) == 0 && !ownCalendar) return kSrvErrAccessDenied;
    } else if ((TypeFlags(type) & tfMailLike) != 0 && (options & kCreateInParent) == 0 && parent != s->mailbox &&
               !(parent->type == kObjConference && IsCalendarFormID(formId))) {
      // (A calendar's events and to-dos are made in the calendar itself.)
      if (s->mailbox == nullptr) return kSrvErrAccessDenied;
      parent = s->mailbox;
    } else if ((parent->rights & kRightCreateItems) == 0) {
      return kSrvErrAccessDenied;
    }
  }
  OFR* pr = parent->ofr;
  if (pr == nullptr) {
    unsigned char none[1] = {0};
    LogErrorPrintf(0, kSrvErrUnknownObjType, 0,
                   "Invalid object create request \"%#s\" (type %lu) in \"%#s\" (index %ld, type %lu).",
                   name != nullptr ? name : none, static_cast<uint32_t>(type), parent->name,
                   static_cast<int32_t>(index != nullptr ? *index : -1), static_cast<uint32_t>(parent->type));
    return kSrvErrUnknownObjType;
  }
  int32_t writable = 0;
  if (CheckWritable(pr->id.volume, &writable)) return writable;
  if ((TypeFlags(pr->type) & tfContainer) == 0) return kSrvErrUnknownObjType;
  if (pr->header.I16(DirHeader::kRefCount) < 0) return kSrvErrFileDeleted;
  // The forms that make a privilege group need a free entry in the group table.
  if ((TypeFlags(type) & tfForm) != 0 && (formId == 0x41 || formId == 0x58 || formId == 0x7C)) {
    bool free = false;
    for (int32_t i = 0; i < PGTableCount() && !free; ++i) free = IsPGFree(i);
    if (!free) return kSrvErrResourceLimit;
  }

  ItemRec& item = parent->item;
  KL_TRY(MakeItemRec(NewItemParams{type, name, nullptr, formId, 0, s != nullptr ? s->userId : 0}, &item));
  if (source != nullptr && (options & kCreateCopyItem) != 0) {
    std::memcpy(item.bytes() + ItemRec::kName, source->bytes() + ItemRec::kName, ItemRec::kNameField);
    std::memcpy(item.bytes() + ItemRec::kSubject, source->bytes() + ItemRec::kSubject, ItemRec::kSubjectField);
    item.SetI16(ItemRec::kIconId, source->I16(ItemRec::kIconId));
    item.SetU16(ItemRec::kFlags, source->flags());
    item.SetI16(ItemRec::kSizeK, source->I16(ItemRec::kSizeK));
  }
  if (source != nullptr && (options & kCreateCopyIconPos) != 0) item.SetU32(ItemRec::kIconPos, source->U32(ItemRec::kIconPos));
  if (iconId != 0) item.SetI16(ItemRec::kIconId, iconId);
  if ((options & kCreateLockItem) != 0) item.SetU16(ItemRec::kFlags, static_cast<uint16_t>(item.flags() | kItemLocked));
  if (gStoreDebug.level >= 3) {
    LogPrintf("Obj Create in ObjID %d (%d,%ld,%#s)\n", static_cast<int>(parent->ref), pr->id.volume,
              static_cast<int32_t>(pr->id.dirId), pr->id.name);
  }
  ObjectId id{};
  id.volume = pr->id.volume;
  id.dirId = pr->id.dirId;
  id.type = type;
  KL_TRY(MakeObjFileName(type, formId, id.name));
  OCB* block = nullptr;
  int32_t at = -1;
  KL_TRY(MakeObj(&id, parent, &item, &block, &at, formId));
  if (index != nullptr) *index = at;
  block->ofr->announceNew = (options & kCreateAnnounce) != 0 ? 1 : 0;
  DiskAccount(nullptr, DecodeSizeLimit(block->item.I16(ItemRec::kSizeK)));
  // Conferences, messages and forms made count, each kind under its own switch; the close
  // of one counted is counted too.
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, block->name);
  const bool counted = type == kObjConference ? StatsSwitch(kSwitchCreateConference)
                       : type == kObjMessage || type == kObjForm ? StatsSwitch(kSwitchCreateMessage)
                                                                 : false;
  if (counted) block->flags |= kOCBStatsOnClose;
  ObjStatsEvent(kStatsObjCreate, counted, block, parent->name, true);
  if ((options & kCreateClose) == 0) {
    *out = block;
    return kNoErr;
  }
  // Closed at once: when the close (its write-back) fails, the item and its object go.
  const ItemRec added = item;
  const KLErr rc = ItemsCloseBlock(&block);
  if (!rc.ok()) {
    KLErr ignored = kNoErr;
    RemoveAddedItem(parent, at, added);
    DiskAccount(nullptr, -DecodeSizeLimit(added.I16(ItemRec::kSizeK)));
    DeleteCreated(id, FileKind(id.type, id.volume, &ignored));
    if (index != nullptr) *index = -1;
  }
  return rc;
}

KLErr RecreateObjFile(OFR* record, ObjectId* id) {
  if (record == nullptr || (TypeFlags(record->type) & tfHoldsAttachments) == 0) return kSrvErrUnknownObjType;
  uint16_t fidRef = 0;
  KL_TRY(ItemsVolumeFidRef(id->volume, &fidRef));
  CFolderFile* file = NewFolderFile();
  if (file == nullptr) return kSrvErrNoMemory;
  id->type = record->type;
  KLErr rc = CreateObjFile(false, id, true);
  if (rc.ok()) rc = file->IByFID(fidRef, static_cast<uint32_t>(id->dirId), id->name);
  if (rc.ok()) rc = file->Open(kAccessReadWrite, 0);
  if (!rc.ok()) {
    CKLObject::Delete(file);
    return rc;
  }
  ++gStoreFileCounts.opened;
  if (record->file != nullptr) {
    const KLErr closed = record->file->Close(0);
    if (!closed.ok()) ReportBadFID(record->id, "RecreateObjFile: Close", closed);
    ++gStoreFileCounts.closed;
    CKLObject::Delete(record->file);
  }
  record->file = file;
  SetOFRId(record, *id, record->forkFlag);
  return kNoErr;
}
