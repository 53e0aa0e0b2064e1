#include "server/service/driveret.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/kldate.h"
#include "server/service/aclstream.h"
#include "server/service/chat.h"
#include "server/service/dbhooks.h"
#include "server/service/docparts.h"
#include "server/service/histopen.h"
#include "server/service/itemscan.h"
#include "server/service/listings.h"
#include "server/service/objopen.h"
#include "server/service/objupdate.h"
#include "server/service/retrieval.h"
#include "server/service/transfer.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"

// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
static RetrievalIdleStep gIdleStep = nullptr;
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
static FormDataFilter gFormFilter = nullptr;
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
static SyncBodyStep gSyncBody = nullptr;
uint32_t gItemsPerStep = 10;

namespace {

constexpr int kMaxPacketsPerStep = 4;
constexpr uint32_t kMaxExaminedPerStep = 256;
constexpr uint32_t kDesktopRefreshSeconds = 60;
constexpr uint32_t kSysInfoRefreshSeconds = 10;

bool IsContainer(uint32_t t) {
  return t == kObjDeskTop || t == kObjConference || t == kObjFolder || t == kObjMacFolder;
}

bool IsRawPart(uint32_t dt) {
  return dt == kDataBody || dt == kDataForm || dt == kDataStyle || dt == kDataThread || dt == kDataISD ||
         dt == kDataDocEd;
}

// Whether the stream passes an item by: purged items always, deleted ones unless a running
// retrieval asked for them.
bool SkipItem(OCB* b, const ItemRec& item) {
  const uint16_t f = item.flags();
  if ((f & kItemPurged) != 0) return true;
  if ((f & kItemDeleted) == 0) return false;
  return !((RetOpenFlags(b) & kOpenRetrieving) != 0 && (RetSecondFlags(b) & kRetrieveDeleted) != 0);
}

void MoveToOpenList(OCB* b) {
  if (b->onList == kOCBOnQueue) UnlinkOCBQ(b);
  if (b->onList == kOCBOnNoList) LinkOpenOCB(b);
}

// Sends the next item records of a container. *finished once the list is through.
KLErr StepList(Session* s, OCB* b, bool* finished) {
  const DirHeader h = OFRDirHeader(*b->ofr);
  const uint32_t n = h.records();
  const bool reverse = (RetState(b) & kStateReverse) != 0;
  uint32_t sent = 0;
  uint32_t examined = 0;
  ItemRun run;
  // A filter that passes few items must not hold the task loop for a whole container: a
  // step examines a bounded number of records and the next step goes on from there.
  while (RetPosition(b) < n && sent < gItemsPerStep + 1 && examined++ < kMaxExaminedPerStep) {
    const uint32_t p = RetPosition(b)++;
    const int32_t index = static_cast<int32_t>(reverse ? n - 1 - p : p);
    ItemRec item;
    const int32_t e = run.Get(b, index, !reverse, &item);
    if (e != 0) return e;
    if (SkipItem(b, item) || !SearchFilter(s, b, item)) continue;
    const int32_t se = SendItem(s, b, index, item);
    if (se != 0) return se;
    ++sent;
    ++RetSent(b);
  }
  *finished = RetPosition(b) >= n;
  if (*finished && b->type == kObjDeskTop) b->refreshDelay = kDesktopRefreshSeconds;
  return 0;
}

// The first raw part of the body group for this client.
uint16_t BodyChoice(Session* s, OCB* b) {
  const DocHeader h = OFRDocHeader(*b->ofr);
  const bool style = h.U16(DocHeader::kPart32Length) != 0;
  const bool docEd = h.U16(DocHeader::kPart42Length) != 0;
  if (s->clientVersion < 1672 || (!style && !docEd)) return kDataBody;
  if (docEd && s->clientVersion >= 5574) return kDataDocEd;
  return style ? kDataStyle : kDataBody;
}

constexpr uint32_t kGatewayClientKind = 8;  // a peer server's gateway client logs in as kind 8

// The kind an item is listed as to this client.
uint8_t ListedKind(const Session* s, const ItemRec& item) {
  const int32_t v = s->clientVersion;
  const uint16_t type = item.type() & 0xFF;
  uint8_t kind = static_cast<uint8_t>(type);
  if (type == kObjMacFolder) kind = kObjFolder;
  if (type == kObjFormDoc && v < 1700) kind = kObjForm;
  if (type == kObjDocument && v < 1915) kind = kObjText;
  if (type == kObjQVF) kind = kObjFile;
  const ObjSpec where = item.location();
  if (type == kObjConference && v >= 1675 && IsSessionUserDir(where.volume, static_cast<uint32_t>(where.dirId)))
    kind = kObjMailBox;
  return kind;
}

// An item's list record from the payload on: kind, icon byte, modification date, status,
// icon position and id, size, name and the start of the subject.
void PutItemListRecord(uint8_t* rec, uint8_t kind, uint16_t status, const ItemRec& item) {
  KLByteWriter w(rec + QVPItemData::kKind, kQVPRecordSize - QVPItemData::kKind, kQVPHostOrder);
  (void)w.U8(kind);
  (void)w.U8(ItemListSubtype(item));
  (void)w.U32(item.U32(ItemRec::kModified));
  (void)w.U16(status);
  (void)w.U16(item.U16(ItemRec::kIconPos));
  (void)w.U16(item.U16(ItemRec::kIconPos + 2));
  (void)w.U16(item.U16(ItemRec::kIconId));
  (void)w.U16(item.U16(ItemRec::kSizeK));
  unsigned char name[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  name[0] = std::min<unsigned char>(name[0], QVPItemData::kNameMax);
  std::memcpy(rec + QVPItemData::kName, name, 1u + name[0]);
  unsigned char subject[ItemRec::kSubjectField] = {};
  item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, subject);
  subject[0] = std::min<unsigned char>(subject[0], QVPItemData::kSubjectMax);
  std::memcpy(rec + QVPItemData::kSubject, subject, 1u + subject[0]);
}

// Desk clients from version 3701 on take item records in their tagged form (data type 44).
bool TakesTaggedItems(const Session* s) {
  const uint32_t kind = s->clientKind;
  return (kind == 1 || kind == 3 || kind == 5 || kind == 9) && s->clientVersion >= 3701;
}

// The handheld conduits (client kind 9) pair every item of their folders with a handheld record
// by its field 8020: they take every item in the tagged form, with that field.
constexpr uint32_t kConduitClientKind = 9;
bool ListsEveryItemTagged(const Session* s) { return s->clientKind == kConduitClientKind && TakesTaggedItems(s); }

// Field 8020 of an item (the word of its record it keeps), as a 32-bit value, when it is set.
void AddRecordIdField(const ItemRec& item, std::vector<uint8_t>* out) {
  constexpr uint16_t kRecordIdField = 8020;
  constexpr size_t kRecordIdWord = 176;
  constexpr uint16_t kLongValueKind = 14;  // a 32-bit number
  const uint32_t value = item.U32(kRecordIdWord);
  if (value == 0) return;
  uint8_t field[10];
  KLByteWriter w(field, sizeof field, KLByteOrder::kBig);
  (void)w.U16(kRecordIdField);
  (void)w.U16(6);
  (void)w.U16(kLongValueKind);
  (void)w.U32(value);
  out->insert(out->end(), field, field + sizeof field);
}

// One text field of a tagged item record: id, length, kind 0 and the length-prefixed text.
void PutTextField(KLByteWriter* w, uint16_t id, const unsigned char* text) {
  (void)w->U16(id);
  (void)w->U16(static_cast<uint16_t>(2 + 1 + text[0]));
  (void)w->U16(0);
  (void)w->Bytes(text, 1u + text[0]);
}

// An item record in the tagged form, in one packet: its information block (as the fixed
// record's, field 2), its name (8010) and subject (9), then `more` (tagged fields).
KLErr SendTaggedItem(Session* s, OCB* c, int32_t index, uint8_t kind, uint16_t status, const ItemRec& item,
                     const std::vector<uint8_t>& more) {
  constexpr uint16_t kInfoField = 2, kInfoFieldLength = 18, kNameField = 8010, kSubjectField = 9;
  uint8_t data[QVPObjectData::kMaxBytes] = {};
  KLByteWriter w(data, sizeof data, KLByteOrder::kBig);
  (void)w.U16(kInfoField);
  (void)w.U16(kInfoFieldLength);
  (void)w.U16(0);  // the block's kind word
  (void)w.U8(kind);
  (void)w.U8(ItemListSubtype(item));
  (void)w.U32(item.U32(ItemRec::kModified));
  // The flag bytes travel low byte first, as in the item messages of data type 1.
  (void)w.U8(static_cast<uint8_t>(status & 0xFF));
  (void)w.U8(static_cast<uint8_t>(status >> 8));
  (void)w.U16(item.U16(ItemRec::kIconPos));
  (void)w.U16(item.U16(ItemRec::kIconPos + 2));
  (void)w.U16(item.U16(ItemRec::kIconId));
  (void)w.U16(item.U16(ItemRec::kSizeK));
  unsigned char name[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  PutTextField(&w, kNameField, name);
  unsigned char subject[ItemRec::kSubjectField] = {};
  item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, subject);
  PutTextField(&w, kSubjectField, subject);
  // Fields that do not fit in one packet stay behind (the calendar's are some 100 bytes).
  if (sizeof data - w.pos() >= more.size()) (void)w.Bytes(more.data(), more.size());
  if (!w.ok()) return kSrvErrNullPacket;
  return SendObjData(s, static_cast<uint16_t>(c->ref), kDataListStream, static_cast<uint16_t>(index), data,
                     static_cast<uint32_t>(w.pos()), true);
}

// After a document's last part: with full retrieval a gateway peer is sent the item's
// history, which carries the sites the item passed (its mail-loop check reads them).
uint16_t AfterDocument(const Session* s, const OCB* b, const DocHeader& h, bool full) {
  const bool peer = IsGatewayPeerSession(s);
  const bool history = full && peer && (TypeFlags(b->type) & tfMailLike) != 0 &&
                       h.U16(DocHeader::kHistoryCount) != 0;
  return history ? kDataHistory : 0;
}

// The part after `dt` of a document; 0 when the document is complete.
uint16_t NextDocPart(Session* s, OCB* b, uint16_t dt) {
  const DocHeader h = OFRDocHeader(*b->ofr);
  const bool form = (RetState(b) & kStateForm) != 0;
  const bool full = (RetOpenFlags(b) & kOpenFull) != 0;
  switch (dt) {
    case kDataFileInfo: return kDataEnvelope;
    case kDataEnvelope: return kDataSubject;
    case kDataSubject:
      return h.U32(DocHeader::kPart36Length) != 0 && (s->loginOptions & 0x0002) != 0 ? kDataISD : kDataTo;
    case kDataISD: return kDataTo;
    case kDataTo: return kDataCc;
    case kDataCc: return kDataBcc;
    case kDataBcc: return kDataFwd;
    case kDataFwd:
      if (form) return kDataAttach;
      return full && h.U32(DocHeader::kPart35Length) != 0 ? kDataThread : BodyChoice(s, b);
    case kDataThread: return BodyChoice(s, b);
    case kDataDocEd: return full && h.U16(DocHeader::kPart32Length) != 0 ? kDataStyle : kDataBody;
    case kDataStyle: return kDataBody;
    case kDataBody: return form ? AfterDocument(s, b, h, full) : kDataAttach;
    case kDataAttach: return form ? kDataForm : AfterDocument(s, b, h, full);
    case kDataForm: return form ? BodyChoice(s, b) : kDataEnvelope;
    default: return 0;
  }
}

// The next history record of a document, one a message (its index in the index word).
KLErr SendHistoryRec(Session* s, OCB* b, bool* done) {
  const DocHeader h = OFRDocHeader(*b->ofr);
  *done = RetPosition(b) >= h.U16(DocHeader::kHistoryCount);
  if (*done) return 0;
  const uint32_t position = RetPosition(b)++;
  uint8_t rec[kQVPRecordSize] = {};
  const int32_t e = ReadObjPart(b->ofr, b->type, kDataHistory, static_cast<int32_t>(position * kHistorySize),
                                static_cast<int32_t>(kHistorySize), rec + kQVPObjDataPayload);
  if (e != 0) return e;
  (void)QVPSet16(rec, QVPObjectData::kObjectNumber, static_cast<uint16_t>(b->ref));
  (void)QVPSet16(rec, QVPObjectData::kDataType, kDataHistory);
  (void)QVPSet16(rec, QVPObjectData::kIndex, static_cast<uint16_t>(position));
  return ObjSvcSend(s, 8, rec, kQVPRecordSize);
}

// The store's name-update sender: the name as object data of its field (the data type),
// a text value (wire type, length, characters), to the session the block belongs to.
KLErr SendNameField(OCB* block, uint16_t fieldId, const uint8_t* text, uint32_t length) {
  SessionRec* owner = block->session != nullptr ? block->session : CurrentSession;
  if (owner == nullptr) return 0;
  uint8_t value[3 + 255];
  const uint32_t n = std::min<uint32_t>(length, 255);
  value[0] = static_cast<uint8_t>(kWireText >> 8);
  value[1] = static_cast<uint8_t>(kWireText & 0xFF);
  value[2] = static_cast<uint8_t>(n);
  if (n != 0) std::memcpy(value + 3, text, n);
  return SendObjData(static_cast<Session*>(owner), static_cast<uint16_t>(block->ref), fieldId, 0, value, 3 + n, true);
}

// Sends the next message of a document. *finished once the document is through.
KLErr StepDocument(Session* s, OCB* b, bool* finished) {
  // Parts with nothing to send are passed in the same step; the walk is bounded by the
  // number of parts.
  for (int guard = 0; guard < 16; ++guard) {
    const uint16_t dt = static_cast<uint16_t>(b->dataType);
    bool done = false;
    int32_t e = 0;
    if (dt == kDataFileInfo) {
      e = SendItemInfo(s, b);
      done = true;
    } else if (dt == kDataEnvelope) {
      // An object renamed since its client had it sends its new names in the envelope's place.
      const bool renamed = (b->flags & (kOCBNameChanged | kOCBDisplayNameChanged)) != 0;
      e = RetPosition(b) == 0 ? (renamed ? SendNameUpdates(b) : SendEnvelope(s, b)) : KLErr(0);
      done = RetPosition(b) != 0;
      RetPosition(b) = 1;
    } else if (dt == kDataSubject) {
      e = SendSubjectRest(s, b, &done);
    } else if (dt == kDataTo || dt == kDataCc || dt == kDataBcc || dt == kDataFwd) {
      e = SendNameList(s, b, dt, &done);
    } else if (dt == kDataAttach) {
      e = SendAttachRec(s, b, &done);
    } else if (dt == kDataHistory) {
      e = SendHistoryRec(s, b, &done);
    } else if (IsRawPart(dt)) {
      const bool generated = dt == kDataBody && gSyncBody != nullptr && (b->type == kObjDirSync || b->type == kObjSiteSync);
      e = generated ? gSyncBody(s, b, &done) : ReadObjData(s, b, &done);
      if (e == 0 && done) {
        // The raw part's last packet went out in this step (or it was empty).
        const uint16_t next = NextDocPart(s, b, dt);
        b->dataType = next;
        RetPosition(b) = 0;
        RetSent(b) = 0;
        *finished = next == 0;
        return 0;
      }
      return e;
    } else {
      done = true;
    }
    if (e != 0) return e;
    if (!done) return 0;
    const uint16_t next = NextDocPart(s, b, dt);
    b->dataType = next;
    RetPosition(b) = 0;
    RetSent(b) = 0;
    if (next == 0) {
      *finished = true;
      return 0;
    }
  }
  *finished = true;
  return 0;
}

}  // namespace

KLErr SendItem(Session* s, OCB* c, int32_t index, const ItemRec& item) {
  if (SkipItem(c, item)) return 0;
  const uint16_t type = item.type() & 0xFF;
  // The status word starts from the item's own flags; bit 0x0004 tells the client it may
  // not delete the item.
  uint16_t status = item.flags();
  if (CheckItemDeleteRights(c, item, s->userId) != 0) status |= kItemLocked;
  if (type == kObjConference || c->type == kObjConference) {
    // The unread state of conferences and of a conference's items is the user's, kept in the
    // profile's unread table, not in the item.
    ItemStatus listed;
    listed.status = status;
    (void)ItemListFlags(s, c, item, &listed);
    status = static_cast<uint16_t>((status & ~kStatusUnread) | (listed.status & kStatusUnread));
  }

  // An event of a calendar goes to a desk client in the tagged form, carrying its event's
  // fields (start, duration, repeat, ...) that the calendar view places it by.
  std::vector<uint8_t> fields;
  const CalendarFieldHooks& calendar = GetCalendarFieldHooks();
  const bool calendarFields = TakesTaggedItems(s) && calendar.listFields != nullptr && calendar.listFields(c, item, &fields);
  if (calendarFields || ListsEveryItemTagged(s)) {
    AddRecordIdField(item, &fields);
    return SendTaggedItem(s, c, index, ListedKind(s, item), status, item, fields);
  }

  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, QVPObjectData::kObjectNumber, static_cast<uint16_t>(c->ref));
  (void)QVPSet16(rec, QVPObjectData::kDataType, kDataList);
  (void)QVPSet16(rec, QVPObjectData::kIndex, static_cast<uint16_t>(index));
  PutItemListRecord(rec, ListedKind(s, item), status, item);
  // The link packs the two texts together and works out the length on the wire.
  return ObjSvcSend(s, 8, rec, kQVPRecordSize);
}

namespace {

// An object's item record as object data of type `dataType` (27, or 43 which adds the file
// information after it).
void PutItemInfo(Session* s, OCB* b, uint16_t dataType, uint8_t* rec) {
  (void)QVPSet16(rec, QVPObjectData::kObjectNumber, static_cast<uint16_t>(b->ref));
  (void)QVPSet16(rec, QVPObjectData::kDataType, dataType);
  (void)QVPSet16(rec, QVPObjectData::kIndex, static_cast<uint16_t>(b->itemIndex));
  const ItemRec& item = b->item;
  PutItemListRecord(rec, ListedKind(s, item), item.flags(), item);
  constexpr int32_t kAt = kQVPObjDataPayload + QVPItemInfoData::kCreated;
  KLByteWriter w(rec + kAt, kQVPRecordSize - kAt, kQVPHostOrder);
  (void)w.U32(item.U32(ItemRec::kCreated));
  (void)w.U32(item.U32(ItemRec::kOriginSite));
  (void)w.U32(item.uid());
  (void)w.U32(item.U32(ItemRec::kOriginUid));
}

// Where a file's long information carries its file information.
constexpr int32_t kLongFileInfoAt = kQVPObjDataPayload + QVPItemInfoData::kSize;

// The recipient a file's header names (one that travelled as mail), as a To part of one name;
// nothing for a file that names none.
KLErr SendFileRecipient(Session* s, OCB* b) {
  if (b->ofr->type != kObjQVF) return 0;
  NameID to;
  (void)to.FromBytes(OFRFileHeader(*b->ofr).bytes() + FileHeader::kRecipient, kNameIDSize);
  unsigned char name[NameID::kNameField] = {};
  to.GetPStr(NameID::kName, NameID::kNameField, name);
  if (name[0] == 0) return 0;
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, QVPObjectData::kObjectNumber, static_cast<uint16_t>(b->ref));
  (void)QVPSet16(rec, QVPObjectData::kDataType, kDataTo);
  KLByteWriter w(rec + kQVPObjDataPayload, kQVPRecordSize - kQVPObjDataPayload, KLByteOrder::kLittle);
  (void)w.U16(0x8001);  // one name, the list's last part
  (void)w.U16(to.U8(NameID::kKind));
  (void)w.Bytes(name, 1u + name[0]);
  return ObjSvcSend(s, 8, rec, kQVPObjDataPayload + 5 + name[0]);
}

// A file opened by a gateway peer tells first what it is, one part a step: its item record
// (27), its long file information (43) and its recipient (4). Then its forks, the resource
// fork first.
KLErr StepFilePrePart(Session* s, OCB* b) {
  int32_t e = 0;
  uint8_t rec[kQVPRecordSize] = {};
  switch (b->dataType) {
    case kDataFileInfo:
      e = SendItemInfo(s, b);
      b->dataType = kDataFileInfoLong;
      break;
    case kDataFileInfoLong:
      PutItemInfo(s, b, kDataFileInfoLong, rec);
      e = FillFileInfo(b, b->item, rec + kLongFileInfoAt).code();
      if (e == 0) e = ObjSvcSend(s, 8, rec, kQVPRecordSize);
      b->dataType = kDataTo;
      break;
    default:
      e = SendFileRecipient(s, b);
      b->dataType = IsGatewayPeerSession(s) ? kRsrcFork : kDataFork;
      break;
  }
  RetPosition(b) = 0;
  RetSent(b) = 0;
  return e;
}

}  // namespace

KLErr SendItemInfo(Session* s, OCB* b) {
  uint8_t rec[kQVPRecordSize] = {};
  PutItemInfo(s, b, kDataFileInfo, rec);
  return ObjSvcSend(s, 8, rec, kQVPRecordSize);
}

bool IsGatewayPeerSession(const Session* s) { return s->gatewayClient != 0 || s->clientKind == kGatewayClientKind; }

KLErr ReadObjData(Session* s, OCB* b, bool* done) {
  *done = false;
  const DocHeader h = OFRDocHeader(*b->ofr);
  const uint16_t dt = static_cast<uint16_t>(b->dataType);
  uint32_t end = dt == kDataForm ? h.U16(DocHeader::kFormLength) : DataTypeLength(h, dt);
  if (IsContainer(b->type)) end = dt == kDataForm ? OFRDirHeader(*b->ofr).U32(DirHeader::kPreIndexNew) : 0;
  if ((RetState(b) & kStateRange) != 0 && RetRangeEnd(b) != 0 && RetRangeEnd(b) < end) end = RetRangeEnd(b);
  const uint32_t packet = std::max<uint32_t>(1, ObjSvcMaxData(s) - 2);
  uint8_t data[QVPObjectData::kMaxBytes];
  for (int i = 0; i < kMaxPacketsPerStep; ++i) {
    if (RetSent(b) >= end) {
      *done = true;
      return 0;
    }
    const uint32_t length = std::min(packet, end - RetSent(b));
    const bool last = RetSent(b) + length >= end;
    int32_t e = ReadObjPart(b->ofr, b->type, dt, static_cast<int32_t>(RetSent(b)), static_cast<int32_t>(length), data);
    if (e != 0) return e;
    if (dt == kDataForm && gFormFilter != nullptr && !IsContainer(b->type)) gFormFilter(s, b, RetSent(b), data, length);
    e = SendObjData(s, static_cast<uint16_t>(b->ref), dt, static_cast<uint16_t>(RetPosition(b)), data, length, last);
    if (e != 0) return e;
    RetSent(b) += length;
    ++RetPosition(b);
    if (last) {
      *done = true;
      return 0;
    }
  }
  return 0;
}

KLErr FinishRetrieval(Session* s, OCB* b, bool sendEnd) {
  int32_t e = 0;
  if (s->clientVersion >= 1675 || sendEnd) e = SendDataEOF(s, b);
  RetOpenFlags(b) &= ~static_cast<uint32_t>(kOpenRetrieving);
  b->dataType = 0;
  MoveToOpenList(b);
  return e;
}

void SetRetrievalIdleStep(RetrievalIdleStep step) { gIdleStep = step; }
void SetFormDataFilter(FormDataFilter filter) { gFormFilter = filter; }
void SetSyncBodyStep(SyncBodyStep step) { gSyncBody = step; }

void InstallNameUpdateSender() {
  OpenObjHooks hooks = OpenObjGetHooks();
  hooks.sendFormField = &SendNameField;
  OpenObjSetHooks(hooks);
}

namespace {

// Objects armed for a periodic refresh go back on the queue, from their start, once their
// period has passed since their last end of data; the session's flag stays set while any
// still waits.
void RequeueRefreshes(Session* s) {
  if (s->refreshPending == 0) return;
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  bool waiting = false;
  for (OCB* b = s->openList; b != nullptr;) {
    OCB* next = b->next;
    if (b->refreshArmed != 0 && b->refreshDelay != 0) {
      if (now - b->refreshArmed >= b->refreshDelay) {
        b->refreshArmed = 0;
        UnlinkOpenOCB(b);
        LinkOCBQ(b);
        RetPosition(b) = 0;
        RetSent(b) = 0;
        RetOpenFlags(b) |= kOpenRetrieving;
      } else {
        waiting = true;
      }
    }
    b = next;
  }
  s->refreshPending = waiting ? 1 : 0;
}

// Arms an object's refresh: its period counts from now.
void ArmRefresh(Session* s, OCB* b, uint32_t seconds) {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  b->refreshDelay = seconds;
  b->refreshArmed = now != 0 ? now : 1;
  s->refreshPending = 1;
}

}  // namespace

KLErr DriveRet(Session* s, bool* idle) {
  *idle = false;
  RequeueRefreshes(s);
  // The queue is served in its order (the client moves what it wants first to the head), but
  // a stream that waits holds up nothing: an answer object whose extension has nothing now,
  // or a block marked waiting, is passed by and the next stream with data gets the step.
  OCB* b = s->retrievalQueue;
  bool finished = false;
  int32_t e = 0;
  for (;;) {
    while (b != nullptr && (RetState(b) & kStateWaiting) != 0) b = b->next;
    if (b == nullptr) {
      *idle = gIdleStep == nullptr || !gIdleStep(s);
      return 0;
    }
    if (b->type != kObjHit || GetDbDocumentHooks().step == nullptr) break;
    bool waiting = false;
    e = GetDbDocumentHooks().step(s, b, &finished, &waiting);
    if (e != 0 || finished || !waiting) break;
    if (b->onList != kOCBOnQueue) return 0;  // its pass took it off the queue
    b = b->next;
  }
  if (b->type == kObjHit && GetDbDocumentHooks().step != nullptr) {
    // Stepped above.
  } else if (b->type == kObjDL || b->type == kObjUL || b->type == kObjSysInfo) {
    e = StepListing(s, b, gItemsPerStep + 1, &finished);
    if (finished && b->type == kObjSysInfo) ArmRefresh(s, b, kSysInfoRefreshSeconds);
  } else if (b->type == kObjACL) {
    e = StepAccessList(s, b, gItemsPerStep + 1, &finished);
  } else if (b->type == kObjHist) {
    // An item's history, a step's worth of records at a time.
    for (uint32_t n = 0; e == 0 && !finished && n < gItemsPerStep + 1; ++n) e = SendHistoryEntry(s, b, &finished);
  } else if (b->ofr == nullptr) {
    finished = true;
  } else if (b->type == kObjChat) {
    // The participants' names, a step's worth at a time.
    for (uint32_t n = 0; e == 0 && !finished && n < gItemsPerStep + 1; ++n) e = SendChatName(s, b, &finished);
  } else if (IsContainer(b->type)) {
    if (b->dataType == kDataFileInfo) {
      // A gateway peer's folder starts with its item record (the peer scans it by its name),
      // then its forms area or its items.
      e = SendItemInfo(s, b);
      b->dataType = OFRDirHeader(*b->ofr).U32(DirHeader::kPreIndexNew) >= 1 ? kDataForm : kDataList;
      RetPosition(b) = 0;
      RetSent(b) = 0;
    } else if (b->dataType == kDataForm) {
      // The container's forms area goes first, then its items.
      bool done = false;
      e = ReadObjData(s, b, &done);
      if (e == 0 && done) {
        b->dataType = kDataList;
        RetPosition(b) = 0;
        RetSent(b) = 0;
      }
    } else {
      e = b->dataType == kDataList ? StepList(s, b, &finished) : (finished = true, KLErr(0));
    }
  } else if ((TypeFlags(b->type) & tfForkFile) != 0) {
    const bool prePart = b->dataType == kDataFileInfo || b->dataType == kDataFileInfoLong || b->dataType == kDataTo;
    e = prePart ? StepFilePrePart(s, b) : StepFileFork(s, b, &finished);
  } else {
    e = StepDocument(s, b, &finished);
  }
  if (e != 0) {
    RetOpenFlags(b) &= ~static_cast<uint32_t>(kOpenRetrieving);
    b->dataType = 0;
    MoveToOpenList(b);
    if ((RetState(b) & kStateCloseWhenDone) != 0) (void)ObjClose(b, kCloseFromOpenList);
    return e;
  }
  const bool rangeDone = RetEndType(b) != 0 && RetEndType(b) == b->dataType && RetSent(b) >= RetRangeEnd(b);
  if (finished || (RetOpenFlags(b) & kOpenFileInfoOnly) != 0 || rangeDone) {
    e = FinishRetrieval(s, b, false);
    if ((RetState(b) & kStateCloseWhenDone) != 0) (void)ObjClose(b, kCloseFromOpenList);
    return e;
  }
  return 0;
}

KLErr DoObjRetrieve(Session* s, const uint8_t* request, int32_t requestLength) {
  KLByteReader r(request, requestLength < 0 ? 0 : static_cast<size_t>(requestLength), kQVPHostOrder);
  const uint16_t number = r.U16At(QVPRetrieveRequest::kObjectNumber);
  const uint16_t op = r.U16At(QVPRetrieveRequest::kOperation);
  int32_t result = 0;
  bool queued = false;
  OCB* b = FindOCB(s, number, &queued);
  if (b == nullptr) {
    result = kSrvErrInvalidObjID;
  } else if (op == 0) {
    if (queued) MoveToOpenList(b);
    RetOpenFlags(b) &= ~static_cast<uint32_t>(kOpenRetrieving);
  } else if (op == 1) {
    const uint32_t start = r.U32At(QVPRetrieveRequest::kStart);
    if (!queued) {
      UnlinkOpenOCB(b);
      LinkOCBQ(b);
    }
    b->dataType = r.U16At(QVPRetrieveRequest::kDataType);
    RetEndType(b) = r.U16At(QVPRetrieveRequest::kEndType);
    RetRangeEnd(b) = r.U32At(QVPRetrieveRequest::kRangeEnd);
    if (RetRangeEnd(b) != 0) RetState(b) |= kStateRange;
    RetSecondFlags(b) = r.U16At(QVPRetrieveRequest::kRetrievalFlags);
    RetOpenFlags(b) = (RetOpenFlags(b) | kOpenRetrieving) & ~static_cast<uint32_t>(kOpenFileInfoOnly);
    RetPosition(b) = start;
    RetSent(b) = start;
    if (IsContainer(b->type)) {
      SetListingOrder(s, b, r.U16At(QVPRetrieveRequest::kOrderFlags));
      RetSent(b) = 0;
      if (b->dataType == kDataList && b->ofr != nullptr) {
        // The start counts items the stream would send, not record slots.
        const DirHeader h = OFRDirHeader(*b->ofr);
        const uint32_t n = h.records();
        const bool reverse = (RetState(b) & kStateReverse) != 0;
        uint32_t p = 0;
        for (uint32_t matched = 0; p < n && matched < start; ++p) {
          ItemRec item;
          if (ReadItemAt(b, static_cast<int32_t>(reverse ? n - 1 - p : p), &item) != 0) break;
          if (!SkipItem(b, item) && SearchFilter(s, b, item)) ++matched;
        }
        RetPosition(b) = p;
      }
    }
  } else {
    result = kSrvErrNotImplemented;
  }
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, QVPReply::kResult, static_cast<uint16_t>(result));
  return ObjSvcSend(s, 66, rec, 2);
}
