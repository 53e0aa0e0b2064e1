#include "server/service/transfer.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/kldate.h"
#include "runtime/klerr.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klprintf.h"
#include "runtime/klstring.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/service/docparts.h"
#include "server/service/driveret.h"
#include "server/service/itemscan.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/items/attach.h"
#include "server/store/format/privileges.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objdata.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/profformat.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/profiles/sysprofile.h"

namespace {

constexpr uint8_t kHistoryAttachmentSaved = 7;  // shown as "Attachment saved"
constexpr uint32_t kCommandLineKind = 11;
constexpr int16_t kActivityFileDownload = 1007;
constexpr int16_t kActivityAttachmentDownload = 1008;

constexpr uint32_t kTypeAPPL = 0x4150504C;  // 'APPL'
constexpr int16_t kApplicationFormId = 22962;
constexpr uint32_t kOneDay = 86400;
constexpr int kPacketsPerStep = 4;
constexpr int32_t kFileBlockReply = 10;

bool IsForkFile(uint32_t type) { return (TypeFlags(type) & tfForkFile) != 0; }
bool IsQVF(const OCB* b) { return b->ofr != nullptr && b->ofr->type == kObjQVF; }

// The file information block of a request (58 bytes from +6), its name cut to 31 characters.
struct UploadInfo {
  uint8_t bytes[kQVFInfoSize] = {};
  unsigned char name[32] = {};
  uint32_t type = 0;
  uint32_t dataSize = 0, rsrcSize = 0;  // the fork sizes the request announced
};

KLErr ReadUploadInfo(const uint8_t* request, int32_t length, UploadInfo* out, uint32_t* kilobytes) {
  if (length < QVPUploadRequest::kEnd) return kSrvErrOutsideFile;
  std::memcpy(out->bytes, request + QVPUploadRequest::kInfo, kQVFInfoSize);
  KLByteReader r(request, static_cast<size_t>(length), kQVPHostOrder);
  out->type = r.U32At(QVPUploadRequest::kFileType);
  KLPStrFromBytes(out->name, request + QVPUploadRequest::kName + 1, request[QVPUploadRequest::kName], 31);
  const int32_t dataSize = static_cast<int32_t>(r.U32At(QVPUploadRequest::kDataSize));
  const int32_t rsrcSize = static_cast<int32_t>(r.U32At(QVPUploadRequest::kRsrcSize));
  out->dataSize = static_cast<uint32_t>(dataSize);
  out->rsrcSize = static_cast<uint32_t>(rsrcSize);
  return UploadSizeK(dataSize, rsrcSize, kilobytes);
}

// The checks every upload makes first: privilege, daily time, the sizes and the name.
KLErr CheckUpload(Session* s, const uint8_t* request, int32_t length, UploadInfo* info, uint32_t* kilobytes) {
  if ((s->privileges[0] & kPrivUpload) == 0) return kSrvErrAccessDenied;
  if (!DailyTimeLeft(s)) return kSrvErrDailyTimeLimit;
  const int32_t e = ReadUploadInfo(request, length, info, kilobytes);
  if (e != 0) return e;
  return IsSafeObjectName(info->name) ? 0 : kSrvErrAccessDenied;
}

// The common start of requests 21 and 27: the checks, the restart bit and the open object
// the request names at +2 (*target). 0; the CheckUpload codes; 1005 when no such object is
// open; 1042 / 1093 when its volume may not be written.
KLErr UploadTarget(Session* s, const uint8_t* request, int32_t length, UploadInfo* info, uint32_t* kilobytes,
                   bool* restart, OCB** target) {
  const int32_t e = CheckUpload(s, request, length, info, kilobytes);
  if (e != 0) return e;
  *restart = (QVPRec16(request, QVPUploadRequest::kMode) & kUploadRestart) != 0;
  *target = FindOCB(s, QVPRec16(request, QVPUploadRequest::kContainer), nullptr);
  if (*target == nullptr || (*target)->ofr == nullptr) return kSrvErrInvalidObjID;
  int32_t refused = 0;
  return CheckWritable((*target)->ofr->id.volume, &refused) ? refused : 0;
}

// Writes the request's file information (type, creator, flags, name, dates) into a new QVF
// header; the fork lengths stay what the upload writes.
void SetUploadInfo(OCB* b, const UploadInfo& info) {
  if (!IsQVF(b)) return;
  OFRHeader& h = b->ofr->header;
  KLByteReader r(info.bytes, kQVFInfoSize, kQVPHostOrder);
  h.SetU32(kQVFInfoAt + kQVFInfoType, r.U32At(kQVFInfoType));
  h.SetU32(kQVFInfoAt + kQVFInfoCreator, r.U32At(kQVFInfoCreator));
  h.SetU16(kQVFInfoAt + kQVFInfoFinderFlags, r.U16At(kQVFInfoFinderFlags));
  h.SetPStr(kQVFInfoAt + kQVFInfoName, 32, info.name);
  uint32_t now = 0;
  (void)KLGetDateTime(&now);
  const uint32_t created = r.U32At(kQVFInfoCreated), modified = r.U32At(kQVFInfoModified);
  h.SetU32(kQVFInfoAt + kQVFInfoCreated, created != 0 ? created : now);
  h.SetU32(kQVFInfoAt + kQVFInfoModified, modified != 0 ? modified : now);
  b->ofr->dataDirty = 1;
}

// A new attachment of `doc` to be filled by upload blocks: its QVF file beside the document,
// with the file information of `info`, and its record, marked partial, in the document's
// list (*index). 0 with *out open; MakeObj's codes with *out null and nothing left; the
// record's code with *out open (the caller closes it and deletes record *index).
KLErr NewAttachmentFile(OCB* doc, const UploadInfo& info, uint32_t userId, OCB** out, int32_t* index) {
  *out = nullptr;
  *index = 32000;  // a new record goes at the end of the list
  ObjectId id = doc->ofr->id;
  id.type = kObjQVF;
  int32_t e = MakeObjFileName(kObjQVF, 0, id.name).code();
  ItemRec item;
  if (e == 0) e = MakeItemRec(NewItemParams{kObjQVF, info.name, nullptr, 0, 0, userId}, &item).code();
  if (e == 0) e = MakeObj(&id, doc, &item, out, index, 0).code();
  if (e != 0) return e;
  SetUploadInfo(*out, info);
  ObjSpec where{};
  ObjectIdToObjSpec(id, &where);
  AttachRec rec;
  MakeAttachRec(info.bytes, where, 0x02, 0, &rec);
  rec.SetU16(ItemRec::kFlags, rec.U16(ItemRec::kFlags) | kItemFileLike);
  e = AttachRecOp(doc, index, &rec, 1).code();
  std::memcpy((*out)->item.bytes(), rec.bytes(), kItemFixedSize);
  return e;
}

// The fork a partial file goes on with, and how much of it is there.
void RestartPoint(OCB* b, int* fork, uint32_t* offset) {
  const FileHeader h = OFRFileHeader(*b->ofr);
  *fork = kDataFork;
  if (IsQVF(b) && (h.U16(FileHeader::kKind) == kDataFork || h.U16(FileHeader::kKind) == kRsrcFork)) {
    *fork = h.U16(FileHeader::kKind);
  }
  *offset = ForkLengthField(h, *fork);
}

KLErr SendUploadReply(Session* s, int32_t code, int32_t result, uint32_t number, int fork, uint32_t offset) {
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, QVPUploadReply::kResult, static_cast<uint16_t>(result));
  (void)QVPSet16(rec, QVPUploadReply::kObjectNumber, static_cast<uint16_t>(number));
  (void)QVPSet16(rec, QVPUploadReply::kFork, static_cast<uint16_t>(fork));
  (void)QVPSet32(rec, QVPUploadReply::kOffset, offset);
  return ObjSvcSend(s, code, rec, QVPUploadReply::kSize);
}

// Gives an upload block to the client: a new client object number, on the open list, marked
// incomplete, on `fork`.
KLErr RegisterUpload(Session* s, OCB* b, int fork, const UploadInfo& info) {
  const int32_t e = OpenObjFork(b, fork, true).code();
  if (e != 0) return e;
  b->session = s;
  b->partial = 1;
  // The blocks that follow may fill the forks up to the sizes announced, no further.
  b->uploadSizes[0] = info.dataSize;
  b->uploadSizes[1] = info.rsrcSize;
  b->uploadBounded = 1;
  b->ref = TakeClientObjectNumber(s);
  LinkOpenOCB(b);
  return 0;
}

// The partial file named `name` in an open container: 0 and its index and item; 1065 when
// there is none or the one of that name is complete.
KLErr FindPartialItem(OCB* container, const unsigned char* name, int32_t* index, ItemRec* item) {
  const uint32_t n = OFRDirHeader(*container->ofr).records();
  for (uint32_t i = 0; i < n; ++i) {
    ItemRec it;
    if (ReadItemAt(container, static_cast<int32_t>(i), &it) != 0) continue;
    if ((it.flags() & (kItemDeleted | kItemPurged)) != 0 || !IsForkFile(it.type())) continue;
    unsigned char itemName[ItemRec::kNameField] = {};
    it.GetPStr(ItemRec::kName, ItemRec::kNameField, itemName);
    if (!KLCompareStrings(itemName, name) == 0) continue;
    if ((it.flags() & kItemFileLike) == 0) return kSrvErrNotPartialFile;
    *index = static_cast<int32_t>(i);
    *item = it;
    return 0;
  }
  return kSrvErrNotPartialFile;
}

// The same among a document's attachment records.
KLErr FindPartialAttachment(OCB* doc, const unsigned char* name, int32_t* index, AttachRec* rec) {
  const uint32_t n = OFRDocHeader(*doc->ofr).U16(DocHeader::kAttachCount);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t at = static_cast<int32_t>(i);
    AttachRec r;
    const KLErr e = AttachRecOp(doc, &at, &r, 3);
    if (!e.ok()) return e.code();
    unsigned char recName[ItemRec::kNameField] = {};
    r.GetPStr(ItemRec::kName, ItemRec::kNameField, recName);
    if (!KLCompareStrings(recName, name) == 0) continue;
    if ((r.U8(AttachRec::kAttachFlags) & kAttachPartial) == 0 && (r.U16(ItemRec::kFlags) & kItemFileLike) == 0) {
      return kSrvErrNotPartialFile;
    }
    *index = at;
    *rec = r;
    return 0;
  }
  return kSrvErrNotPartialFile;
}

// Opens a partial file to go on with it: 1021 while it is open anywhere (an upload into it
// may still run); else ObjOpen's codes.
KLErr ReopenPartial(const ObjectId& id, OCB** out) {
  OFR* open = nullptr;
  if (FindOFR(id, 0, &open) == 1 || FindOFR(id, 1, &open) == 1) return kSrvErrAccessConflict;
  return ObjOpen(id, out, kAccessReadWrite, false, 0);
}

// Sends a document's attachment list again (data type 7), whatever part its own stream is on.
KLErr ResendAttachments(Session* s, OCB* doc) {
  const uint32_t position = RetPosition(doc);
  RetPosition(doc) = 0;
  int32_t e = 0;
  for (bool done = false; e == 0 && !done;) e = SendAttachRec(s, doc, &done);
  RetPosition(doc) = position;
  return e;
}

// A completed attachment's record is no longer marked incomplete.
void MarkAttachmentComplete(OCB* doc, int32_t index) {
  AttachRec rec;
  int32_t at = index;
  if (!AttachRecOp(doc, &at, &rec, 3).ok()) return;
  rec.SetU16(ItemRec::kFlags, rec.U16(ItemRec::kFlags) & ~kItemFileLike);
  rec.SetU8(AttachRec::kAttachFlags, rec.U8(AttachRec::kAttachFlags) & ~kAttachPartial);
  (void)AttachRecOp(doc, &at, &rec, 1);
}

// The resource fork of a host file (a File object): its length, or *none when it has none.
// 0 or the fork's open code.
KLErr HostResourceFork(OCB* b, uint32_t* length, bool* none) {
  *length = 0;
  *none = false;
  OCB* fork = nullptr;
  const int32_t e = OpenForkFile(kRsrcFork, &fork, b->ofr->id, kAccessRead).code();
  if (e == kKLErrFileNotFound) {
    *none = true;
    return 0;
  }
  if (e != 0) return e;
  *length = OFRFileHeader(*fork->ofr).U32(FileHeader::kDataLength);
  (void)ObjClose(fork, kCloseFromNoList);
  return 0;
}

// Moves a file's stream past the fork `dt` it has sent: on to the other fork, or to the end.
// Both forks of an attachment went out: its document records who saved it (not for the
// command-line client).
void NoteAttachmentSaved(const OCB* b) {
  OCB* doc = b->parent;
  const SessionRec* s = b->session != nullptr ? b->session : CurrentSession;
  if (doc == nullptr || doc->ofr == nullptr || s == nullptr || s->clientKind == kCommandLineKind) return;
  if ((TypeFlags(doc->type) & tfHoldsAttachments) == 0 || !HasDocHeader(doc->ofr->type)) return;
  const HistoryUser user{s->userName, s->userId};
  const KLErr e = AddHistoryRec(doc, kHistoryAttachmentSaved, user, 0, static_cast<uint8_t>(s->clientKind & 0x1F));
  if (!e.ok()) LogError("Adding history", e.code());
}

void EndOfFork(OCB* b, uint32_t dt, bool* finished) {
  RetSent(b) = 0;
  RetPosition(b) = 0;
  if ((RetState(b) & kStateLastFork) != 0) {
    b->dataType = 0;
    *finished = true;
    NoteAttachmentSaved(b);
  } else {
    b->dataType = dt == kDataFork ? kRsrcFork : kDataFork;
    RetState(b) |= kStateLastFork;
  }
}

}  // namespace

KLErr UploadSizeK(int32_t dataSize, int32_t rsrcSize, uint32_t* kilobytes) {
  *kilobytes = 0;
  if (dataSize < 0 || rsrcSize < 0) return kSrvErrOutsideFile;
  // Two sizes below 2^31 sum well inside 64 bits, and their kilobytes inside 32.
  const uint64_t bytes = static_cast<uint64_t>(dataSize) + static_cast<uint64_t>(rsrcSize);
  *kilobytes = static_cast<uint32_t>((bytes + 1023) / 1024);
  return 0;
}

bool IsSafeObjectName(const unsigned char* name) {
  if (name == nullptr || name[0] == 0) return false;
  const std::string_view text(reinterpret_cast<const char*>(name + 1), name[0]);
  if (text == "." || text == "..") return false;
  for (const char c : text) {
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

bool DailyTimeLeft(const Session* s) {
  UserPrivileges p;
  (void)p.FromBytes(s->effectivePrivileges, kPrivRecordSize);
  const uint32_t limit = p.dailyTime();
  if (limit >= kOneDay) return true;
  uint32_t now = 0;
  (void)KLGetDateTime(&now);
  return now < s->loginTime || now - s->loginTime < limit;
}

KLErr DoUpload(Session* s, const uint8_t* request, int32_t length) {
  constexpr int32_t kCode = 21;
  UploadInfo info;
  uint32_t kilobytes = 0;
  bool restart = false;
  OCB* c = nullptr;
  int32_t e = UploadTarget(s, request, length, &info, &kilobytes, &restart, &c);
  if (e != 0) return SendUploadReply(s, kCode, e, 0, 0, 0);
  if ((TypeFlags(c->ofr->type) & tfContainer) == 0) return SendUploadReply(s, kCode, kSrvErrUnknownObjType, 0, 0, 0);

  OCB* b = nullptr;
  int32_t index = -1;
  int fork = kDataFork;
  uint32_t offset = 0;
  if (restart) {
    // Going on with a file writes into the container as a new one would.
    if (s->userId != 0 && (c->rights & kRightCreateItems) == 0) {
      return SendUploadReply(s, kCode, kSrvErrAccessDenied, 0, 0, 0);
    }
    ItemRec item;
    e = FindPartialItem(c, info.name, &index, &item);
    ObjectId id{};
    if (e == 0) {
      ObjSpecToObjectId(item.location(), item.type(), &id);
      e = ReopenPartial(id, &b);
    }
    if (e == 0) {
      SetParentOCB(b, c);
      b->itemIndex = index;
      b->item = item;
      RestartPoint(b, &fork, &offset);
      if (gStoreDebug.level > 5) LogPrintf("Upload restart at offset %ld\n", static_cast<int32_t>(offset));
    }
  } else {
    if (QuotaExceeded(kilobytes)) return SendUploadReply(s, kCode, kSrvErrDiskQuota, 0, 0, 0);
    const int16_t formId = info.type == kTypeAPPL ? kApplicationFormId : 0;
    e = ObjCreate(kObjQVF, info.name, c, &index, &b, formId, 0).code();
    if (e == 0) SetUploadInfo(b, info);
  }
  if (e == 0) e = RegisterUpload(s, b, fork, info);
  if (e != 0) {
    if (b != nullptr && restart) (void)ObjClose(b, kCloseFromNoList);
    if (b != nullptr && !restart) (void)CloseAndDelete(index, c, &b, 0);
    return SendUploadReply(s, kCode, e, 0, 0, 0);
  }
  e = SendUploadReply(s, kCode, 0, b->ref, restart ? fork : 0, offset);
  ItemRec fresh;
  if (e == 0 && !restart && ReadItemAt(c, index, &fresh) == 0) e = SendItem(s, c, index, fresh);
  return e;
}

KLErr DoAttachUpload(Session* s, const uint8_t* request, int32_t length) {
  constexpr int32_t kCode = 27;
  UploadInfo info;
  uint32_t kilobytes = 0;
  bool restart = false;
  OCB* doc = nullptr;
  int32_t e = UploadTarget(s, request, length, &info, &kilobytes, &restart, &doc);
  if (e != 0) return SendUploadReply(s, kCode, e, 0, 0, 0);
  if ((TypeFlags(doc->ofr->type) & tfHoldsAttachments) == 0) {
    return SendUploadReply(s, kCode, kSrvErrUnknownObjType, 0, 0, 0);
  }
  if ((doc->rights & kRightEditItems) == 0) return SendUploadReply(s, kCode, kSrvErrNotWritable, 0, 0, 0);
  OCB* b = nullptr;
  int32_t index = 32000;  // a new record goes at the end of the list
  int fork = kDataFork;
  uint32_t offset = 0;
  AttachRec rec;
  if (restart) {
    e = FindPartialAttachment(doc, info.name, &index, &rec);
    if (e == 0) e = ReopenPartial(AttachmentId(rec), &b);
    if (e == 0) {
      SetParentOCB(b, doc);
      b->itemIndex = index;
      std::memcpy(b->item.bytes(), rec.bytes(), kItemFixedSize);
      RestartPoint(b, &fork, &offset);
    }
  } else {
    if (QuotaExceeded(kilobytes)) return SendUploadReply(s, kCode, kSrvErrDiskQuota, 0, 0, 0);
    e = NewAttachmentFile(doc, info, s->userId, &b, &index);
  }
  if (e == 0) e = RegisterUpload(s, b, fork, info);
  if (e != 0) {
    const bool made = b != nullptr && !restart;
    if (b != nullptr) (void)ObjClose(b, kCloseFromNoList);
    if (made) (void)DeleteAttachment(doc, index);
    return SendUploadReply(s, kCode, e, 0, 0, 0);
  }
  e = SendUploadReply(s, kCode, 0, b->ref, restart ? fork : 0, offset);
  if (e == 0) e = ResendAttachments(s, doc);
  return e;
}

namespace {

// The file information a block-filled file is made from, its name cut to 31 characters.
UploadInfo InfoOf(const uint8_t* info) {
  UploadInfo upload;
  std::memcpy(upload.bytes, info, kQVFInfoSize);
  KLPStrFromBytes(upload.name, info + kQVFInfoName + 1, info[kQVFInfoName], 31);
  upload.type = KLByteReader(info, kQVFInfoSize, kQVPHostOrder).U32At(kQVFInfoType);
  return upload;
}

}  // namespace

KLErr StartFileObject(int16_t volume, int32_t dirId, const uint8_t* info, OCB** out) {
  *out = nullptr;
  const UploadInfo upload = InfoOf(info);
  if (!IsSafeObjectName(upload.name)) return kSrvErrAccessDenied;
  ObjectId id{};
  id.volume = volume;
  id.dirId = dirId;
  id.type = kObjQVF;
  int32_t e = MakeObjFileName(kObjQVF, 0, id.name).code();
  ItemRec scratch;
  int32_t index = -1;
  if (e == 0) e = MakeObj(&id, nullptr, &scratch, out, &index, 0).code();
  if (e != 0) return e;
  SetUploadInfo(*out, upload);
  (*out)->partial = 1;
  return 0;
}

KLErr StartAttachmentFile(OCB* doc, const uint8_t* info, uint32_t userId, OCB** out, int32_t* index) {
  const UploadInfo upload = InfoOf(info);
  if (!IsSafeObjectName(upload.name)) return kSrvErrAccessDenied;
  const int32_t e = NewAttachmentFile(doc, upload, userId, out, index).code();
  if (e == 0) {
    (*out)->partial = 1;
    return 0;
  }
  if (*out != nullptr) {
    (void)ObjClose(*out, kCloseFromNoList);
    *out = nullptr;
    (void)DeleteAttachment(doc, *index);
  }
  return e;
}

KLErr AppendFileBlock(OCB** block, uint16_t dataType, const void* bytes, uint32_t count, bool last) {
  OCB* b = *block;
  if (b->currentFork != dataType) {
    const KLErr e = OpenObjFork(b, dataType, true);
    if (!e.ok()) return e;
  }
  // The parent stays ours while the block goes, so that a completed attachment's record can
  // still be marked complete.
  OCB* parent = b->parent;
  const int32_t itemIndex = b->itemIndex;
  const bool attachment =
      parent != nullptr && parent->ofr != nullptr && (TypeFlags(parent->ofr->type) & tfHoldsAttachments) != 0;
  if (attachment) ++parent->refCount;
  int32_t e = UploadBlock(bytes, count, last, block).code();
  if (attachment) {
    if (e == 0 && *block == nullptr) {
      MarkAttachmentComplete(parent, itemIndex);
      // A document its client closed meanwhile is written now: nobody else would.
      if (parent->refCount == 1) e = FlushObj(parent, nullptr, nullptr).code();
    }
    (void)CloseObj(parent, kCloseFromNoList, 0, 0, 0);
  }
  return e;
}

bool IsFileBlockRequest(Session* s, const uint8_t* request, int32_t length) {
  if (length < QVPInsertRequest::kBlockBytes) return false;
  const OCB* b = FindOCB(s, QVPRec16(request, QVPInsertRequest::kObject), nullptr);
  return b != nullptr && b->ofr != nullptr && IsForkFile(b->ofr->type);
}

namespace {

// Whether `count` more bytes in fork `fork` of an upload's file pass the size its upload
// request announced for that fork.
bool PastAnnouncedSize(const OCB* b, uint16_t fork, uint32_t count) {
  if (b->uploadBounded == 0 || !IsQVF(b)) return false;
  const uint64_t have = ForkLengthField(OFRFileHeader(*b->ofr), fork);
  return have + count > b->uploadSizes[fork == kRsrcFork ? 1 : 0];
}

}  // namespace

KLErr DoFileBlock(Session* s, const uint8_t* request, int32_t length) {
  const uint16_t number = QVPRec16(request, QVPInsertRequest::kObject);
  const uint16_t dataType = QVPRec16(request, QVPInsertRequest::kDataType);
  const uint16_t index = QVPRec16(request, QVPInsertRequest::kIndex);
  const uint16_t word = QVPRec16(request, QVPInsertRequest::kBlockLength);
  if (gStoreDebug.level >= 4) LogPrintf("Insert obj %d data %d\n", static_cast<int>(number), static_cast<int>(dataType));
  // Old clients send the last-block flag and the length as two bytes.
  const bool oldClient = s->clientVersion < 2400;
  const bool last = oldClient ? (word >> 8) != 0 : (word & 0x8000) != 0;
  const uint32_t count = oldClient ? (word & 0xFFu) : (word & 0x7FFFu);
  OCB* b = FindOCB(s, number, nullptr);
  int32_t e = 0;
  if (b == nullptr || b->ofr == nullptr || !IsForkFile(b->ofr->type) || b->partial == 0) {
    e = kSrvErrInvalidObjID;
  } else if (dataType != kDataFork && dataType != kRsrcFork) {
    e = kSrvErrNotImplemented;
  } else if (count > static_cast<uint32_t>(length - QVPInsertRequest::kBlockBytes)) {
    e = kSrvErrOutsideFile;
  } else if (PastAnnouncedSize(b, dataType, count)) {
    // Bytes past the size the upload announced are refused; what was written stays.
    e = kSrvErrOutsideFile;
  } else {
    int32_t refused = 0;
    if (CheckWritable(b->ofr->id.volume, &refused)) e = refused;
  }
  if (e == 0) e = AppendFileBlock(&b, dataType, request + QVPInsertRequest::kBlockBytes, count, last).code();
  if (e == 0) CountSessionStat(s, kStatBytesUploaded, count);
  if (e == 0) {
    s->moreRequests = true;
    return 0;
  }
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(e));
  (void)QVPSet16(reply, 2, number);
  (void)QVPSet16(reply, 4, index);
  return ObjSvcSend(s, kFileBlockReply, reply, 6);
}

KLErr DoDownload(Session* s, const uint8_t* request, int32_t length) {
  constexpr int32_t kCode = 22;
  KLByteReader r(request, length < 0 ? 0 : static_cast<size_t>(length), kQVPHostOrder);
  const uint16_t number = r.U16At(QVPDownloadRequest::kContainer);
  const int32_t index = static_cast<int16_t>(r.U16At(QVPDownloadRequest::kIndex));
  const uint16_t clientRef = r.U16At(QVPDownloadRequest::kClientRef);
  const uint16_t resumeFork = r.U16At(QVPDownloadRequest::kFork);
  const uint32_t resumeAt = r.U32At(QVPDownloadRequest::kOffset);
  if (gStoreDebug.level >= 4) LogPrintf("Download ObjID=%d Index=%ld\n", static_cast<int>(number), static_cast<int32_t>(index));
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, QVPDownloadReply::kClientRef, clientRef);
  auto fail = [&](int32_t e) {
    (void)QVPSet16(reply, QVPDownloadReply::kResult, static_cast<uint16_t>(e));
    return ObjSvcSend(s, kCode, reply, QVPDownloadReply::kSize);
  };
  if ((s->privileges[0] & kPrivDownload) == 0) return fail(kSrvErrAccessDenied);
  if (!DailyTimeLeft(s)) return fail(kSrvErrDailyTimeLimit);
  OCB* c = FindOCB(s, number, nullptr);
  if (c == nullptr || c->ofr == nullptr) return fail(kSrvErrInvalidObjID);

  ObjectId id{};
  OCB* parent = nullptr;
  int32_t at = index;
  ItemRec item;
  if ((TypeFlags(c->ofr->type) & tfHoldsAttachments) != 0) {
    // The record is read as the document's stream reads it: a reader of the document (a
    // recipient, a gateway) need not be able to write it.
    if (at < 0) at = 0;
    if (at >= OFRDocHeader(*c->ofr).U16(DocHeader::kAttachCount)) return fail(kSrvErrOutsideFile);
    uint8_t raw[kAttachRecSize];
    const int32_t e = ReadObjPart(c->ofr, c->type, kDataAttach, static_cast<int32_t>(at * kAttachRecSize),
                                  static_cast<int32_t>(kAttachRecSize), raw)
                          .code();
    if (e != 0) return fail(e);
    AttachRec rec;
    (void)rec.FromBytes(raw, sizeof raw);
    if ((rec.U8(AttachRec::kAttachFlags) & kAttachPartial) != 0 || (rec.U16(ItemRec::kFlags) & kItemFileLike) != 0) {
      return fail(kSrvErrPartialFile);
    }
    id = AttachmentId(rec);
    std::memcpy(item.bytes(), rec.bytes(), kItemFixedSize);
    parent = c;
  } else {
    ResolvedItem where;
    const int32_t e = ResolveItem(s, number, index, &where);
    if (e != 0) return fail(e);
    // Messages, texts and documents go out as files: their object file's bytes as the data fork.
    const uint16_t t = where.item.type();
    const bool asFile = t == kObjMessage || t == kObjText || t == kObjDocument;
    if (!IsForkFile(t) && !asFile) return fail(kSrvErrUnknownObjType);
    if ((where.item.flags() & kItemFileLike) != 0) return fail(kSrvErrPartialFile);
    id = where.id;
    if (asFile) id.type = kObjFile;
    item = where.item;
    parent = where.container;
    at = where.index;
  }
  OCB* b = nullptr;
  int32_t e = ObjOpen(id, &b, kAccessReadWrite, false, 0);
  if (e != 0 && e != kKLErrFileNotFound) e = ObjOpen(id, &b, kAccessRead, false, 0);
  if (e != 0) return fail(e);
  b->session = s;
  if (parent != nullptr) {
    SetParentOCB(b, parent);
    b->itemIndex = at;
    b->item = item;
  }
  e = GetObjRights(parent, b, IsSessionUserDir(id.volume, static_cast<uint32_t>(id.dirId)));
  if (e == 0 && (b->rights & kRightDownloadFiles) == 0) e = kSrvErrAccessDenied;
  uint8_t fileInfo[kQVFInfoSize] = {};
  if (e == 0) e = FillFileInfo(b, item, fileInfo);
  // Gateways take the resource fork first, other clients the data fork. A resumed download
  // starts in the fork the client names, at its offset.
  const int first = s->gatewayClient != 0 || s->gatewayOut != 0 ? kRsrcFork : kDataFork;
  const int fork = resumeFork == kRsrcFork || resumeFork == kDataFork ? resumeFork : first;
  if (e == 0 && fork == kRsrcFork) e = OpenObjFork(b, fork, false).code();
  const uint32_t start = resumeFork == kDataFork || resumeFork == kRsrcFork ? resumeAt : 0;
  if (e == 0 && start > ForkLengthField(OFRFileHeader(*b->ofr), fork)) e = kSrvErrOutsideFile;
  if (e != 0) {
    (void)ObjClose(b, kCloseFromNoList);
    return fail(e);
  }
  if (start != 0 && gStoreDebug.level > 5) {
    LogPrintf("Resume download at %s offset %ld\n", fork == kDataFork ? "DataFork" : "ResFork", static_cast<int32_t>(start));
  }
  b->ref = TakeClientObjectNumber(s);
  b->dataType = static_cast<uint32_t>(fork);
  b->currentFork = static_cast<uint32_t>(fork);
  RetClientRef(b) = clientRef;
  RetPosition(b) = 0;
  RetSent(b) = start;
  RetState(b) |= kStateCloseWhenDone | (fork != first ? kStateLastFork : 0);
  LinkOCBQ(b);

  (void)QVPSet16(reply, QVPDownloadReply::kObjectNumber, static_cast<uint16_t>(b->ref));
  (void)QVPSet16(reply, QVPDownloadReply::kType, kObjFile);
  unsigned char name[ItemRec::kNameField] = {};
  std::memcpy(name, fileInfo + kQVFInfoName, 1u + fileInfo[kQVFInfoName]);
  // The download counted and, with statistics on, logged: an attachment with its document's
  // id, a file with its folder.
  KLByteReader sizes(fileInfo, sizeof fileInfo, kQVPHostOrder);
  const uint32_t bytes = sizes.U32At(kQVFInfoDataLength) + sizes.U32At(kQVFInfoRsrcLength);
  const std::string shown = LogSafePStr(name);
  if (parent != nullptr && (TypeFlags(parent->type) & tfHoldsAttachments) != 0) {
    SetActivityStatus(kActivityAttachmentDownload, shown.c_str());
    if (StatsEventOn(kActivityAttachmentDownload))
      StatsLog(kActivityAttachmentDownload, "%s,%lu,%lu", shown.c_str(), bytes, static_cast<uint32_t>(parent->item.uid()));
  } else if (parent != nullptr && parent->ofr != nullptr) {
    const ObjectId& folder = parent->ofr->id;
    const std::string where = KLStringPrintf("(%d,%ld,%s)", folder.volume, static_cast<int32_t>(folder.dirId),
                                             LogSafePStr(folder.name).c_str());
    SetActivityStatus(kActivityFileDownload, shown.c_str());
    if (StatsEventOn(kActivityFileDownload)) StatsLog(kActivityFileDownload, "%s,%lu,%s", shown.c_str(), bytes, where.c_str());
  }
  std::memcpy(reply + QVPDownloadReply::kInfo, fileInfo, kQVFInfoSize);
  return ObjSvcSend(s, kCode, reply, QVPDownloadReply::kSize);
}

KLErr FillFileInfo(OCB* b, const ItemRec& item, uint8_t* out) {
  KLFileInfo info{};
  int32_t e = GetObjFileInfo(b->ofr, &info).code();
  // A host file's information does not know its resource fork.
  bool none = false;
  if (e == 0 && !IsQVF(b)) e = HostResourceFork(b, &info.resourceSize, &none);
  if (e != 0) return e;
  unsigned char name[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  if (name[0] == 0) std::memcpy(name, info.name, 1u + std::min<uint8_t>(info.name[0], 31));
  KLByteWriter w(out, kQVFInfoSize, kQVPHostOrder);
  (void)w.Zeros(kQVFInfoSize);  // the fields below are written in place
  (void)w.U32At(kQVFInfoType, info.type);
  (void)w.U32At(kQVFInfoCreator, info.creator);
  (void)w.U16At(kQVFInfoFinderFlags, info.finderFlags);
  std::memcpy(out + kQVFInfoName, name, 1u + name[0]);
  (void)w.U32At(kQVFInfoDataLength, info.dataSize);
  (void)w.U32At(kQVFInfoRsrcLength, info.resourceSize);
  (void)w.U32At(kQVFInfoCreated, info.creationTime);
  (void)w.U32At(kQVFInfoModified, info.modificationTime);
  return 0;
}

KLErr StepFileFork(Session* s, OCB* b, bool* finished) {
  *finished = false;
  const uint32_t dt = b->dataType;
  if (dt != kDataFork && dt != kRsrcFork) {
    *finished = true;
    return 0;
  }
  if (b->currentFork != dt) {
    // A host file without a resource fork streams an empty one: the fork is not made for it.
    bool none = false;
    if (!IsQVF(b) && dt == kRsrcFork) {
      uint32_t length = 0;
      const int32_t e = HostResourceFork(b, &length, &none);
      if (e != 0) return e;
    }
    const int32_t e = none ? 0 : OpenObjFork(b, static_cast<int>(dt), false).code();
    if (e != 0) return e;
    if (none) {
      const uint8_t nothing[1] = {};
      const int32_t se = SendObjData(s, static_cast<uint16_t>(b->ref), kRsrcFork, 0, nothing, 0, true);
      if (se == 0) EndOfFork(b, dt, finished);
      return se;
    }
  }
  const FileHeader h = OFRFileHeader(*b->ofr);
  uint32_t end = ForkLengthField(h, static_cast<int>(dt));
  // A range (one resource of the fork) ends where it says, never past the fork.
  if ((RetState(b) & kStateRange) != 0 && RetRangeEnd(b) != 0 && RetRangeEnd(b) < end) end = RetRangeEnd(b);
  const uint64_t base = IsQVF(b) ? ForkDiskOffset(h, static_cast<int>(dt)) : 0;
  const uint32_t packet = std::max<uint32_t>(1, ObjSvcMaxData(s) - 2);
  uint8_t data[QVPObjectData::kMaxBytes];
  bool done = false;
  for (int i = 0; i < kPacketsPerStep && !done; ++i) {
    const uint32_t sent = RetSent(b);
    const uint32_t n = sent < end ? std::min(packet, end - sent) : 0;
    done = sent + n >= end;
    if (n != 0) {
      if (b->ofr->file == nullptr || base + sent + n > 0x7FFFFFFFu) return kSrvErrObjectDamaged;
      int32_t got = static_cast<int32_t>(n);
      const int32_t e = b->ofr->file->ReadAt(data, &got, static_cast<uint32_t>(base + sent), 3).code();
      if (e != 0) return e;
      if (got != static_cast<int32_t>(n)) return kSrvErrObjectDamaged;
    }
    // An empty fork still sends its last (empty) packet, so the client sees it end.
    const int32_t e = SendObjData(s, static_cast<uint16_t>(b->ref), static_cast<uint16_t>(dt),
                                  static_cast<uint16_t>(RetPosition(b)), data, n, done);
    if (e != 0) return e;
    RetSent(b) = sent + n;
    ++RetPosition(b);
  }
  if (done) EndOfFork(b, dt, finished);
  return 0;
}
