#include "server/service/histopen.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/qvp_accessrights.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstrlist.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/service/itemattr.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/access/rights.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/objmem.h"
#include "server/store/profiles/sysprofile.h"

namespace {

constexpr int16_t kActivityHistory = 7;
constexpr uint8_t kCreated = 0, kSent = 1, kCreatedByForward = 13, kCreatedByReply = 14;
constexpr uint16_t kItemFlagSent = 0x0800;
constexpr uint8_t kAuthorKindGateway = 9;
constexpr int16_t kClientMadeUpKinds = 2401;  // clients above it are told forwards and replies
constexpr size_t kWhoMax = 23;
// The made-up records come before the stored ones.
constexpr uint32_t kStoredFirst = 2;
constexpr int32_t kClientRefAt = 4;
// The author's name, id and kind in the document header.
constexpr size_t kAuthorName = size_t{DocHeader::kAuthor} + NameID::kName;
constexpr size_t kAuthorId = size_t{DocHeader::kAuthor} + NameID::kId;
constexpr size_t kAuthorKind = size_t{DocHeader::kAuthor} + NameID::kKind;

KLErr Refuse(Session* s, int32_t result) {
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, 0, static_cast<uint16_t>(result));
  return ObjSvcSend(s, kQVPOpenHistory, rec, 2);
}

// Whether the subject starts with the forward prefix ("Fwd: ").
bool IsForwardSubject(const DocHeader& h) {
  unsigned char prefix[256] = {};
  if (KLGetIndString(prefix, 1090, 9) != 0 || prefix[0] == 0) std::memcpy(prefix, "\x05" "Fwd: ", 6);
  unsigned char subject[kDocSubjectField] = {};
  h.GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
  return subject[0] >= prefix[0] && std::memcmp(subject + 1, prefix + 1, prefix[0]) == 0;
}

// Sends one history record: the action, its time and who.
KLErr SendRecord(Session* s, OCB* b, uint32_t position, uint8_t action, uint32_t when, const unsigned char* who) {
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, QVPObjectData::kObjectNumber, static_cast<uint16_t>(b->ref));
  (void)QVPSet16(rec, QVPObjectData::kDataType, kDataHistory);
  (void)QVPSet16(rec, QVPObjectData::kIndex, static_cast<uint16_t>(position));
  History entry;
  entry.SetU8(History::kAction, action);
  entry.SetU32(History::kTime, when);
  entry.SetPStr(History::kUserName, kWhoMax + 1, who);
  // The action travels as a 16-bit word: its high byte stays 0.
  std::memcpy(rec + kQVPObjDataPayload, entry.bytes(), History::kUserName + kWhoMax + 1);
  return ObjSvcSend(s, 8, rec, kQVPRecordSize);
}

// Kept record k: the header counts those of the document as last saved; while it is not
// loaded, records appended to its file since follow its data as whole 74-byte records.
// 4107 past the last.
KLErr ReadKeptRecord(OFR* r, uint32_t k, History* out) {
  const uint32_t counted = OFRDocHeader(*r).U16(DocHeader::kHistoryCount);
  if (k < counted) {
    return ReadObjPart(r, r->type, kDataHistory, static_cast<int32_t>(k * kHistorySize),
                       static_cast<int32_t>(kHistorySize), out->bytes());
  }
  if (SMValid(&r->data)) return kKLErrEndOfFile;
  uint32_t data = 0, header = 0, length = 0;
  KL_TRY(ObjDataExtent(*r, &data, &header));
  KL_TRY(GetOFRSize(r, &length));
  const uint64_t at = uint64_t{header} + data + uint64_t{k - counted} * kHistorySize;
  if (at + kHistorySize > length || at > INT32_MAX) return kKLErrEndOfFile;
  return ReadOFR(r, static_cast<int32_t>(at), static_cast<int32_t>(kHistorySize), out->bytes());
}

}  // namespace

KLErr DoOpenHistory(Session* s, const uint8_t* request, int32_t requestLength) {
  if (requestLength < kClientRefAt + 2) return Refuse(s, kSrvErrInvalidObjID);
  const auto number = static_cast<int16_t>(QVPRec16(request, QVPItemRequest::kContainer));
  const auto index = static_cast<int16_t>(QVPRec16(request, QVPItemRequest::kIndex));
  const uint16_t clientRef = QVPRec16(request, kClientRefAt);
  ResolvedItem where;
  int32_t e = ResolveItem(s, number, index, &where).code();
  if (e != 0) return Refuse(s, e);
  if ((TypeFlags(where.id.type) & tfMailLike) == 0) return Refuse(s, kSrvErrUnknownObjType);

  OCB* b = nullptr;
  e = ObjOpen(where.id, &b, kAccessRead, false, 0).code();
  if (e != 0) return Refuse(s, e);
  b->session = s;
  if (where.container != nullptr) {
    SetParentOCB(b, where.container);
    b->itemIndex = where.index;
    b->item = where.item;
    where.item.GetPStr(ItemRec::kName, ItemRec::kNameField, b->name);
  }
  e = GetObjRights(where.container, b, IsSessionUserDir(where.id.volume, static_cast<uint32_t>(where.id.dirId))).code();
  if (e == 0 && (b->rights & kRightViewHistory) == 0) e = kSrvErrAccessDenied;
  if (e != 0) {
    (void)ObjClose(b, kCloseFromNoList);
    return Refuse(s, e);
  }

  b->type = kObjHist;
  for (uint32_t& w : b->service) w = 0;
  b->dataType = kDataHistory;
  b->ref = TakeClientObjectNumber(s);
  RetClientRef(b) = clientRef;
  RetOpenFlags(b) = kOpenRetrieving;
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPRecordWriter(rec, QVPOpenReply::kType).U8(kObjHist);
  (void)QVPSet16(rec, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(b->ref));
  (void)QVPSet16(rec, QVPOpenReply::kClientRef, clientRef);
  (void)QVPSet32(rec, QVPOpenReply::kRights, b->rights);
  (void)QVPSet16(rec, QVPOpenReply::kCodePage, gItemCodePage);
  std::string name, spec;
  e = FinishServerOpen(s, b, rec, kActivityHistory, where.id, &name, &spec).code();
  if (e != 0) return e;
  if (StatsEventOn(kActivityHistory)) StatsLog(kActivityHistory, "%s,%lu,%s", name.c_str(), static_cast<uint32_t>(where.id.dirId), spec.c_str());
  return 0;
}

namespace {

// A kept entry names whoever acted as their session knew them (the user id typed at login):
// the entry is told with the directory's name of that user, as the author's entries are, so
// the Who column reads alike. An entry of a user the directory no longer has keeps its name.
void WhoByDirectoryName(uint32_t who, unsigned char* name) {
  if (who == 0) return;
  int32_t count = 0;
  CR record;
  if (!ODFindByCID(who, &count, &record).ok() || count == 0) return;
  uint8_t full[204] = {};
  ODFormatName(record, full, 200);
  if (full[0] == 0) return;
  name[0] = static_cast<unsigned char>(std::min<size_t>(full[0], kWhoMax));
  std::memcpy(name + 1, full + 1, name[0]);
}

}  // namespace

KLErr HistoryPerson(const Session* s, OCB* b, int32_t index, NameID* out) {
  *out = NameID{};
  if (b->ofr == nullptr || index < 0) return kSrvErrOutsideFile;
  const DocHeader h = OFRDocHeader(*b->ofr);
  if (static_cast<uint32_t>(index) < kStoredFirst) {
    std::memcpy(out->bytes(), h.bytes() + DocHeader::kAuthor, kNameIDSize);
    return 0;
  }
  History entry;
  const int32_t e = ReadKeptRecord(b->ofr, static_cast<uint32_t>(index) - kStoredFirst, &entry).code();
  if (e == kKLErrEndOfFile) return kSrvErrOutsideFile;
  if (e != 0) return e;
  const uint32_t who = entry.U32(History::kUserId);
  if ((entry.U8(History::kDetail) & 1) != 0 && s->userId != who && s->userId != h.U32(kAuthorId))
    return kSrvErrNoResume;
  if (who == 0) return kSrvErrNoResume;
  out->SetU32(NameID::kId, who);
  return 0;
}

KLErr SendHistoryEntry(Session* s, OCB* b, bool* done) {
  *done = false;
  if (b->ofr == nullptr) {
    *done = true;
    return 0;
  }
  const DocHeader h = OFRDocHeader(*b->ofr);
  const uint32_t position = RetPosition(b);
  unsigned char author[NameID::kNameField] = {};
  h.GetPStr(kAuthorName, NameID::kNameField, author);
  if (author[0] > kWhoMax) author[0] = kWhoMax;
  const uint32_t sendTime = h.U32(DocHeader::kSendTime);
  if (position == 0) {
    // Made up: the creation, as a forward or a reply when the document was made as one.
    RetPosition(b) = 1;
    uint8_t kind = kCreated;
    const uint8_t authorKind = h.U8(kAuthorKind);
    if (s->clientVersion > kClientMadeUpKinds && authorKind != kAuthorKindGateway) {
      if (h.U16(DocHeader::kNames34Count) != 0) {
        kind = kCreatedByForward;
      } else if (h.U32(DocHeader::kThreadUid) != h.U32(DocHeader::kUid)) {
        kind = IsForwardSubject(h) ? kCreatedByForward : kCreatedByReply;
      }
    }
    const uint32_t when = (b->item.U16(ItemRec::kFlags) & kItemFlagSent) != 0 ? sendTime : b->item.U32(ItemRec::kCreated);
    return SendRecord(s, b, 0, kind, when, author);
  }
  if (position == 1) {
    // Made up: the sending, unless the document was never sent.
    RetPosition(b) = 2;
    return sendTime == 0 ? KLErr(0) : SendRecord(s, b, 1, kSent, sendTime, author);
  }
  History entry;
  const int32_t e = ReadKeptRecord(b->ofr, position - kStoredFirst, &entry).code();
  if (e == kKLErrEndOfFile) {
    *done = true;
    return 0;
  }
  if (e != 0) return e;
  RetPosition(b) = position + 1;
  // A record of an action done by a blind-copy name is the author's and that user's only.
  if ((entry.U8(History::kDetail) & 1) != 0) {
    const uint32_t who = entry.U32(History::kUserId);
    const uint32_t authorId = h.U32(kAuthorId);
    if (s->userId != who && s->userId != authorId) return 0;
  }
  unsigned char name[kWhoMax + 1] = {};
  entry.GetPStr(History::kUserName, kWhoMax + 1, name);
  WhoByDirectoryName(entry.U32(History::kUserId), name);
  return SendRecord(s, b, position, entry.U8(History::kAction), entry.U32(History::kTime), name);
}
