#include "server/dbext/dbdoc.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbgateway.h"
#include "server/dbext/dbmessage.h"
#include "server/dbext/dbtrans.h"
#include "server/gateway/gatewaytable.h"
#include "server/mail/routes.h"
#include "server/service/dbhooks.h"
#include "server/service/listings.h"
#include "server/service/driveret.h"
#include "server/service/itemscan.h"
#include "server/service/memforms.h"
#include "server/service/formobject.h"
#include "server/service/retrieval.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/privileges.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "server/store/volumes/voltable.h"
#include "server/store/sessions/objmem.h"
#include "server/store/profiles/sysprofile.h"

namespace {

constexpr int16_t kSearchForm = 8000;
constexpr uint32_t kAnswerOpenFlags = 0x1200;
constexpr uint32_t kAnswerOpenFlagsAPI2 = 0x20;
constexpr uint8_t kKindAnswer = 17;
constexpr uint8_t kKindSearch = 19;
constexpr uint32_t kPartBufferSearch = 522;
constexpr uint32_t kPartBufferAPI2 = 512;
constexpr uint32_t kPartBufferOld = 232;
constexpr int32_t kPackingClientVersion = 2520;
constexpr uint32_t kFieldPieceMax = 65533;
constexpr uint16_t kNamesPart = 4;
constexpr size_t kUidMax = 200;
// A 48-byte item reference: i16 volume, u32 folder id, a 32-byte name, u16 type, u32 value,
// u32 item key.
constexpr size_t kItemRefSize = 48;
constexpr size_t kRefFolderAt = 2, kRefNameAt = 6, kRefTypeAt = 38;
constexpr size_t kItemNameShown = 23;
constexpr size_t kPathAnswerMax = 200;

// What an answer object holds besides its OCB.
struct Answer {
  DBExtensionRecord* ext = nullptr;
  uint32_t transaction = 0;
  uint32_t firstTransaction = 0;
  int16_t kind = 0;
  uint16_t flags = 0;
  bool search = false;
  std::vector<uint8_t> fields;      // packed fields not sent yet
  uint32_t fieldsIndex = 0;
  bool inPiece = false;             // a field given in pieces is being packed
  uint32_t currentIndex = 0;
  // The result items by index: item references (801), item records (811) or uid records (802).
  struct Item {
    uint16_t part = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<Item> items;
  DBTransObject* registered = nullptr;      // its slot in the registered table (flag 16)
};

// Moves an answer to a new transaction: its registration follows.
void SetAnswerTransaction(Answer* a, uint32_t transaction) {
  a->transaction = transaction;
  if (a->registered != nullptr) a->registered->transaction = transaction;
}

// Gives up an answer's registered slot; the answer still owns its transaction.
void DropRegistration(Answer* a) {
  if (a->registered == nullptr) return;
  a->registered->transaction = 0;
  CloseDbTransObject(&a->registered);
}

// The last answer transaction of each database document, by the document's id.
std::unordered_map<std::string, uint32_t>& LastAnswers() {
  static std::unordered_map<std::string, uint32_t> last;
  return last;
}
std::string DocumentKey(const OCB* doc) {
  return doc->ofr != nullptr ? std::string(reinterpret_cast<const char*>(&doc->ofr->id), sizeof(ObjectId)) : "";
}

// Memory-form copies of database documents, by the extension that serves them (extensions of
// the older interface edit a copy, which the client sends later).
std::unordered_map<OCB*, DBExtensionRecord*>& Copies() {
  static std::unordered_map<OCB*, DBExtensionRecord*> copies;
  return copies;
}

// The document each copy was made of, so that the same session asking for that document
// again is given the copy it is filling in.
std::unordered_map<OCB*, ObjectId>& CopySources() {
  static std::unordered_map<OCB*, ObjectId> sources;
  return sources;
}

std::unordered_map<OCB*, Answer>& Answers() {
  static std::unordered_map<OCB*, Answer> answers;
  return answers;
}

int Burst() {
  static const int burst = [] {
    const int32_t n = KLGetProfileInt("ZUDarid", "BurstDB", kDbDefaultBurst);
    return n > 0 ? static_cast<int>(n) : kDbDefaultBurst;
  }();
  return burst;
}

bool IsAdminForm(int16_t formId) { return formId == 7900 || formId == 8900 || formId == 8901; }

int16_t FormIdOf(OCB* doc) { return OFRDocHeader(*doc->ofr).I16(DocHeader::kFormId); }

// The number of bytes a value's number takes by its wire type (0 for none).
size_t NumberSize(uint16_t wire) {
  if (wire == kWireShort || wire == kWireShort7) return 2;
  if (wire == kWireLong || wire == kWireLong114) return 4;
  return 0;
}

std::vector<uint8_t> Convert(const uint8_t* value, size_t length, KLByteOrder from, KLByteOrder to) {
  std::vector<uint8_t> out(value, value + length);
  if (length < 2) return out;
  KLByteReader r(value, length, from);
  KLByteWriter w = KLByteWriter::Over(out.data(), out.size(), to);
  const uint16_t wire = r.U16At(0);
  (void)w.U16At(0, wire);
  const size_t n = NumberSize(wire);
  if (n == 2 && length >= 4) (void)w.U16At(2, r.U16At(2));
  if (n == 4 && length >= 6) (void)w.U32At(2, r.U32At(2));
  return out;
}

KLErr SendFieldsBuffer(Session* s, OCB* b, Answer* a, bool last) {
  if (a->fields.empty() && !last) return 0;
  const KLErr e = SendObjData(s, static_cast<uint16_t>(b->ref), kDataForm, static_cast<uint16_t>(a->fieldsIndex),
                              a->fields.data(), static_cast<uint32_t>(a->fields.size()), last);
  a->fields.clear();
  return e.code();
}

// Packs one part into the field buffer: a field in one piece converted to wire order whole,
// a field in pieces as a header with the length still to come, then its pieces.
KLErr PackPart(Session* s, OCB* b, Answer* a, const DBFetchedPart& p) {
  if (p.index != a->fieldsIndex) {
    const int32_t e = SendFieldsBuffer(s, b, a, false);
    if (e != 0) return e;
    a->fieldsIndex = p.index;
  }
  std::vector<uint8_t> add;
  if (a->inPiece) {
    add = p.bytes;
    if (p.last) a->inPiece = false;
  } else if (!p.last) {
    // The head piece: its length is what is still to come, its data the 2-byte wire type.
    const uint32_t total = static_cast<uint32_t>(p.length) + 2;
    if (total > kFieldPieceMax) return kSrvErrObjectDamaged;
    uint8_t header[kLongFieldHeader];
    const size_t h = MakeFieldHeader(p.partId, 0, total, header);
    add.assign(header, header + h);
    const std::vector<uint8_t> wire = Convert(p.bytes.data(), std::min<size_t>(p.bytes.size(), 2), KLByteOrder::kLittle,
                                              KLByteOrder::kBig);
    add.insert(add.end(), wire.begin(), wire.end());
    a->inPiece = true;
  } else {
    const std::vector<uint8_t> wire = Convert(p.bytes.data(), p.bytes.size(), KLByteOrder::kLittle, KLByteOrder::kBig);
    uint8_t header[kLongFieldHeader];
    const size_t h = MakeFieldHeader(p.partId, 0, static_cast<uint32_t>(wire.size()), header);
    add.assign(header, header + h);
    add.insert(add.end(), wire.begin(), wire.end());
  }
  if (a->fields.size() + add.size() > ObjSvcMaxData(s)) {
    const int32_t e = SendFieldsBuffer(s, b, a, false);
    if (e != 0) return e;
  }
  // A piece longer than one message goes out in messages of its own.
  size_t at = 0;
  while (add.size() - at > ObjSvcMaxData(s)) {
    const size_t n = ObjSvcMaxData(s);
    a->fields.assign(add.begin() + static_cast<long>(at), add.begin() + static_cast<long>(at + n));
    const int32_t e = SendFieldsBuffer(s, b, a, false);
    if (e != 0) return e;
    at += n;
  }
  a->fields.insert(a->fields.end(), add.begin() + static_cast<long>(at), add.end());
  return 0;
}

// Sends a part unchanged (ids of 1000 and up converted to wire order first).
KLErr SendUnchanged(Session* s, OCB* b, const DBFetchedPart& p, uint32_t index) {
  const std::vector<uint8_t> data =
      p.partId >= 1000 ? Convert(p.bytes.data(), p.bytes.size(), KLByteOrder::kLittle, KLByteOrder::kBig) : p.bytes;
  return SendObjData(s, static_cast<uint16_t>(b->ref), p.partId, static_cast<uint16_t>(index), data.data(),
                     static_cast<uint32_t>(data.size()), p.last)
      .code();
}

// An item reference or uid record kept at its index; the table grows at its end only.
void KeepItem(Answer* a, uint32_t index, uint16_t part, std::vector<uint8_t> bytes) {
  if (index > a->items.size() || index > 0xFFFF) return;
  if (index == a->items.size()) a->items.emplace_back();
  a->items[index] = Answer::Item{part, std::move(bytes)};
}

// Whether a part goes into the field buffer (for clients that take packed fields) rather
// than out as it is.
bool IsPackedPart(uint16_t id) {
  switch (id) {
    case 6: case 12: case 13: case 20: case 32: case 42: case 8016: case 24: case kDBPartItemRef: case kDBPartUid:
    case kDBPartItemRecord: case 8001: case 8003: case 8012: case 8000: case 1900:
      return false;
    default:
      return true;
  }
}

// Routes one fetched part.
KLErr RoutePart(Session* s, OCB* b, Answer* a, const DBFetchedPart& p) {
  switch (p.partId) {
    case 6: case 12: case 13: case 20: case 32: case 42: case 8016:
      return SendUnchanged(s, b, p, p.index);
    case 24: {
      const int32_t e = SendFieldsBuffer(s, b, a, false);
      if ((a->ext->flags & kDBFlagAPI2) == 0) ++a->currentIndex;
      return e;
    }
    case kDBPartItemRef:
      if (p.bytes.size() >= kItemRefSize) KeepItem(a, a->currentIndex, kDBPartItemRef, p.bytes);
      return 0;
    case kDBPartItemRecord: {
      // The item record, its rights, its path key and its container's type: listed as an item.
      if (p.bytes.size() < ItemRec::kSize) return 0;
      KeepItem(a, a->currentIndex, kDBPartItemRecord, p.bytes);
      ItemRec item;
      std::memcpy(item.bytes(), p.bytes.data(), ItemRec::kSize);
      return SendItem(s, b, static_cast<int32_t>(a->currentIndex), item).code();
    }
    case kDBPartUid: {
      if (p.bytes.size() < 2) return 0;
      size_t size = static_cast<size_t>(p.bytes[0] | (p.bytes[1] << 8));
      if (size > kUidMax) {
        KLConsolePrintf("DB: dbUID too large\n");
        size = kUidMax;
      }
      // The record after its size word, as much of it as the part holds.
      size = std::min(size, p.bytes.size() - 2);
      KeepItem(a, a->currentIndex, kDBPartUid,
               std::vector<uint8_t>(p.bytes.begin() + 2, p.bytes.begin() + 2 + static_cast<long>(size)));
      return 0;
    }
    case 8001: {
      // The end of this answer's data; the transaction goes on (the monitor refreshes on its
      // timer), so the object stays queued until its extension says it is finished.
      const int32_t e = SendFieldsBuffer(s, b, a, true);
      return e != 0 ? e : SendDataEOF(s, b).code();
    }
    case 8003: {
      const int32_t e = SendFieldsBuffer(s, b, a, false);
      return e != 0 ? KLErr(e) : SendUnchanged(s, b, p, 0);
    }
    case 8012:
      a->currentIndex = b->ref;
      return 0;
    case 8000: case 1900:
      return SendUnchanged(s, b, p, 0);
    default:
      if (IsPackedPart(p.partId) && s->clientVersion >= kPackingClientVersion && s->gatewayOut == 0)
        return PackPart(s, b, a, p);
      return SendUnchanged(s, b, p, p.index);
  }
}

// A file offer's parts: 8005 the file name, 8006 its 22 bytes of file information. Reply 22
// offers the download: the object number at 2, the byte 35 at 6, and at 8 the file
// information with the name at 10 and the information around it (0 to 9, then from 42).
KLErr SendFileOffer(Session* s, DBExtensionRecord* ext, uint32_t transaction, OCB* b) {
  unsigned char name[32] = {};
  uint8_t info[22] = {};
  for (int n = 0; n < 2; ++n) {
    DBFetchedPart p;
    const int32_t e = DbFetchPart(ext, transaction, kPartBufferAPI2, &p);
    if (e != 0) return e;
    if (p.partId == 8005) {
      name[0] = static_cast<unsigned char>(std::min<size_t>({p.bytes.size(), 31}));
      // A text value (u16 0, length byte, text) or the name's bytes.
      if (p.bytes.size() >= 3 && p.bytes[0] == 0 && p.bytes[1] == 0 && p.bytes[2] <= p.bytes.size() - 3) {
        name[0] = static_cast<unsigned char>(std::min<size_t>(p.bytes[2], 31));
        std::memcpy(name + 1, p.bytes.data() + 3, name[0]);
      } else {
        std::memcpy(name + 1, p.bytes.data(), name[0]);
      }
    } else if (p.partId == 8006) {
      std::memcpy(info, p.bytes.data(), std::min(p.bytes.size(), sizeof info));
    } else {
      KLConsolePrintf("DB: Bad file parts\n");
    }
  }
  uint8_t offer[kQVPRecordSize] = {};
  (void)QVPSet16(offer, QVPDownloadReply::kObjectNumber, static_cast<uint16_t>(b->ref));
  offer[QVPDownloadReply::kType] = kObjQVF;
  std::memcpy(offer + QVPDownloadReply::kInfo, info, 10);
  std::memcpy(offer + QVPDownloadReply::kInfo + QVPFileInfo::kDataLength, info + 10, sizeof info - 10);
  std::memcpy(offer + QVPDownloadReply::kName, name, 1u + name[0]);
  return ObjSvcSend(s, 22, offer, QVPDownloadReply::kSize).code();
}

// The answer object: an OCB of type Hit, queued for retrieval and announced to the client
// (reply 60; reply 22 for a file offer), unless the answer is faceless. A persistent answer
// (flag 32) is kept by its extension instead, without an object for the client; a registered
// one (flag 16) takes a slot of the registered table (1018 without one).
KLErr OpenTransactionObject(Session* s, DBExtensionRecord* ext, int16_t kind, uint32_t transaction, uint8_t objectKind,
                            OCB* parent, uint16_t flags, bool search, int32_t replyCode = 60) {
  if (KLGetDebugLevel() > 0)
    KLConsolePrintf("DB: New %s%s transaction %lX\n", (flags & kDBAnswerPersistent) != 0 ? "persistent " : "",
                    (flags & kDBAnswerMessage) != 0 ? "message" : (flags & kDBAnswerFile) != 0 ? "file"
                    : (flags & kDBAnswerFaceless) != 0 ? "faceless" : "", transaction);
  if ((flags & kDBAnswerPersistent) != 0) {
    DBTransObject* kept = nullptr;
    return OpenDbTransObject(ext, kind, transaction, flags, &kept);
  }
  OCB* b = NewOCB();
  if (b == nullptr) return kSrvErrSessionMemoryLimit;
  b->type = kObjHit;
  b->session = s;
  if (parent != nullptr) SetParentOCB(b, parent);
  RetOpenFlags(b) = kAnswerOpenFlags | ((ext->flags & kDBFlagAPI2) != 0 ? kAnswerOpenFlagsAPI2 : 0);
  Answer& a = Answers()[b];
  a.ext = ext;
  a.transaction = a.firstTransaction = transaction;
  a.kind = kind;
  a.flags = flags;
  a.search = search;
  b->ref = TakeClientObjectNumber(s);
  LinkOCBQ(b);
  int32_t e = 0;
  if ((flags & kDBAnswerRegistered) != 0) e = OpenDbTransObject(ext, kind, transaction, kDBAnswerRegistered, &a.registered);
  if (e == 0 && (flags & kDBAnswerFaceless) != 0) return 0;
  if (e == 0 && (flags & kDBAnswerFile) != 0) {
    e = SendFileOffer(s, ext, transaction, b);
  } else if (e == 0) {
    uint8_t open[kQVPRecordSize] = {};
    (void)QVPRecordWriter(open, QVPOpenReply::kType).U8(objectKind);
    (void)QVPSet16(open, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(b->ref));
    if (objectKind == kKindAnswer) (void)QVPSet16(open, 6, static_cast<uint16_t>(kind));
    (void)QVPSet32(open, QVPOpenReply::kRights, RetOpenFlags(b));
    (void)QVPSet16(open, QVPOpenReply::kCodePage, gItemCodePage);
    e = ObjSvcSend(s, replyCode, open, QVPOpenReply::kSize).code();
  }
  if (e != 0) {
    a.transaction = 0;  // ended by the caller
    (void)ObjClose(b, kCloseFromQueue);
  }
  return e;
}

// The session's answer object of transaction `value` (and of `kind` unless 0), in its open
// list or its retrieval queue; null when none.
OCB* FindAnswer(Session* s, uint32_t value, int16_t kind) {
  for (OCB* list : {s->openList, s->retrievalQueue}) {
    for (OCB* b = list; b != nullptr; b = b->next) {
      auto it = Answers().find(b);
      if (it != Answers().end() && it->second.transaction == value && (kind == 0 || it->second.kind == kind))
        return b;
    }
  }
  return nullptr;
}

// An answer to a document: an existing answer object reused when the extension asks (flag 1,
// not with 32), else a new one.
KLErr OpenOrReuse(Session* s, DBExtensionRecord* ext, int16_t kind, uint32_t value, uint32_t transaction,
                  uint16_t flags) {
  OCB* b = (flags & kDBAnswerReuse) != 0 && (flags & kDBAnswerPersistent) == 0 ? FindAnswer(s, value, kind) : nullptr;
  if (b == nullptr) return OpenTransactionObject(s, ext, kind, transaction, kKindAnswer, nullptr, flags, false);
  Answer& a = Answers()[b];
  if (KLGetDebugLevel() > 0) KLConsolePrintf("DB: Re-using Trans %lX -> %lX\n", a.transaction, transaction);
  if (a.transaction != 0) (void)DbEndTransaction(a.ext, a.transaction);
  DropRegistration(&a);
  if (b->onList == kOCBOnOpenList) {
    UnlinkOpenOCB(b);
    LinkOCBQ(b);
  }
  a.transaction = transaction;
  a.fields.clear();
  a.inPiece = false;
  a.flags = flags;
  RetPosition(b) = 0;
  RetSent(b) = 0;
  RetState(b) = 0;
  RetOpenFlags(b) = kAnswerOpenFlags | ((ext->flags & kDBFlagAPI2) != 0 ? kAnswerOpenFlagsAPI2 : 0);
  if ((flags & kDBAnswerRegistered) == 0) return 0;
  return OpenDbTransObject(ext, kind, transaction, kDBAnswerRegistered, &a.registered).code();
}

// Item n of the answer's table as an item record: an item record kept whole, or one made
// from an item reference (type, name and location).
KLErr ReadAnswerItem(OCB* b, int32_t n, ItemRec* out) {
  auto it = Answers().find(b);
  if (it == Answers().end() || n < 0 || static_cast<size_t>(n) >= it->second.items.size()) return kSrvErrInvalidObjID;
  const Answer::Item& kept = it->second.items[static_cast<size_t>(n)];
  if (kept.part == kDBPartUid) return kSrvErrInvalidObjID;  // opened through its extension
  const std::vector<uint8_t>& rec = kept.bytes;
  *out = ItemRec();
  if (rec.size() >= ItemRec::kSize) {
    std::memcpy(out->bytes(), rec.data(), ItemRec::kSize);
    return 0;
  }
  if (rec.size() < kItemRefSize) return kSrvErrInvalidObjID;
  KLByteReader r(rec.data(), rec.size(), KLByteOrder::kLittle);
  out->SetU16(ItemRec::kType, r.U16At(kRefTypeAt));
  unsigned char name[ItemRec::kNameField] = {};
  name[0] = static_cast<unsigned char>(std::min<size_t>(rec[kRefNameAt], kItemNameShown));
  std::memcpy(name + 1, rec.data() + kRefNameAt + 1, name[0]);
  out->SetPStr(ItemRec::kName, ItemRec::kNameField, name);
  ObjSpec where{};
  where.volume = static_cast<int16_t>(r.U16At(0));
  where.dirId = static_cast<int32_t>(r.U32At(kRefFolderAt));
  std::memcpy(where.name, rec.data() + kRefNameAt, sizeof where.name);
  where.name[0] = static_cast<unsigned char>(std::min<size_t>(where.name[0], sizeof where.name - 1));
  out->SetSpec(ItemRec::kLocation, where);
  return 0;
}

// Opening item n of an answer whose items are uid records: the extension is asked anew in a
// transaction of the answer's kind, given the uid record, and its answer opens (or reuses) an
// object as a document's answer does. 1068 when answered so; 0 for an item opened as usual.
KLErr ResendTransactionUid(Session* s, OCB* b, int32_t n) {
  auto it = Answers().find(b);
  if (it == Answers().end() || n < 0 || static_cast<size_t>(n) >= it->second.items.size() ||
      it->second.items[static_cast<size_t>(n)].part != kDBPartUid)
    return 0;
  Answer& a = it->second;
  DBExtensionRecord* ext = a.ext;
  const std::vector<uint8_t>& uid = a.items[static_cast<size_t>(n)].bytes;
  uint32_t t = 0;
  int32_t e = DbBeginTransaction(ext, a.kind, a.transaction, &t);
  if (e != 0) return e;
  e = DbDeclareObject(ext, t, static_cast<uint16_t>(a.kind));
  std::vector<uint8_t> part(2 + uid.size());
  const uint16_t size = static_cast<uint16_t>(uid.size());
  std::memcpy(part.data(), &size, 2);
  if (!uid.empty()) std::memcpy(part.data() + 2, uid.data(), uid.size());
  if (e == 0) e = DbSendPart(ext, t, kDBPartUid, part.data(), static_cast<int32_t>(part.size()), true, 0);
  if (e == 0) e = DbEndInput(ext, t);
  DBStatusBlock status{};
  if (e == 0) {
    status.head.context = ext->context;
    status.head.transaction = t;
    status.head.selector = kDBTransStatus;
    status.transaction = a.firstTransaction;
    CallDbExtension(ext, &status.head);
    e = status.head.rc;
  }
  if (e == 0) {
    a.firstTransaction = t;
    e = OpenOrReuse(s, ext, status.kind != 0 ? status.kind : a.kind, status.transaction, t, status.flags);
  }
  if (e != 0) {
    (void)DbEndTransaction(ext, t);
    return e;
  }
  return kSrvErrNothingToOpen;
}

KLErr (*gPreviousTypeClose)(OCB*, bool, bool, int16_t*) = nullptr;

KLErr TypeClose(OCB* b, bool save, bool force, int16_t* applyForm) {
  if (b->type == kObjHit) {
    CloseTransaction(b);
    return 0;
  }
  if (b->type == kObjMF) {
    Copies().erase(b);
    CopySources().erase(b);
  }
  return gPreviousTypeClose != nullptr ? gPreviousTypeClose(b, save, force, applyForm)
                                       : UnhandledTypeClose(b, save, force, applyForm);
}

}  // namespace

std::vector<uint8_t> ValueToHost(const uint8_t* value, size_t length) {
  return Convert(value, length, KLByteOrder::kBig, KLByteOrder::kLittle);
}

std::vector<uint8_t> ValueToWire(const uint8_t* value, size_t length) {
  return Convert(value, length, KLByteOrder::kLittle, KLByteOrder::kBig);
}

KLErr FindExtensionForObject(OCB* doc, DBExtensionRecord** out, bool* isSearch) {
  *out = nullptr;
  *isSearch = false;
  const int16_t formId = FormIdOf(doc);
  if (auto copy = Copies().find(doc); copy != Copies().end()) {
    *out = copy->second;
    *isSearch = formId == kSearchForm;
    return 0;
  }
  if (formId == kSearchForm) {
    *isSearch = true;
    *out = DbExtensionAt(0);
  } else if (IsAdminForm(formId)) {
    *out = DbExtensionAt(1);
  } else {
    // The name part: the first name of part 4 names the extension.
    if (OFRDocHeader(*doc->ofr).U16(DocHeader::kToCount) == 0) return kSrvErrDBExtensionMissing;
    uint8_t name[kNameIDSize] = {};
    if (ReadObjPart(doc->ofr, doc->type, kNamesPart, 0, kNameIDSize, name) != 0) return kSrvErrDBExtensionMissing;
    name[0] = static_cast<uint8_t>(std::min<int>(name[0], NameID::kNameField - 1));
    *out = FindExtensionByName(name);
  }
  return *out != nullptr ? 0 : kSrvErrDBExtensionMissing;
}

KLErr DbObjectOpen(Session* s, OCB* doc, OCB** copy) {
  *copy = nullptr;
  if (doc == nullptr || doc->ofr == nullptr || (doc->flags & kOCBDbCopy) != 0 || !IsDbFormId(FormIdOf(doc))) return 0;
  DBExtensionRecord* ext = nullptr;
  bool search = false;
  int32_t e = FindExtensionForObject(doc, &ext, &search);
  if (e != 0) return e;
  if ((ext->flags & kDBFlagAPI2) != 0) {
    const int32_t r = SendObjectToExtension(s, doc);
    return r == 0 ? kSrvErrNothingToOpen : r;
  }
  // The older interface: the user edits a memory-form copy of the document and sends it.
  SM* sm = nullptr;
  uint32_t base = 0, length = 0;
  e = GetObjFormData(doc, &sm, &base, &length).code();
  std::vector<uint8_t> form;
  if (e == 0 && length != 0) {
    const uint8_t* bytes = smLock(sm);
    form.assign(bytes + base, bytes + base + length);
    smUnlock(sm);
  }
  OCB* mf = nullptr;
  if (e == 0) e = OpenMemFormWithBytes(FormIdOf(doc), form.data(), static_cast<uint32_t>(form.size()), &mf).code();
  if (e != 0) return e;
  mf->flags |= kOCBDbCopy;
  Copies()[mf] = ext;
  CopySources()[mf] = doc->ofr->id;
  *copy = mf;
  return 0;
}

OCB* DbOpenCopyOf(Session* s, const ObjectId& id) {
  for (const auto& [copy, source] : CopySources())
    if (copy->session == s && SameObject(source, id)) return copy;
  return nullptr;
}

KLErr SendDbDocument(Session* s, OCB* doc) {
  if (doc == nullptr || doc->ofr == nullptr || !IsDbFormId(FormIdOf(doc))) return kSrvErrUnknownObjType;
  return SendObjectToExtension(s, doc);
}

KLErr SendObjectToExtension(Session* s, OCB* doc) {
  if ((s->privileges[0] & kPrivSearchForm) == 0) return kSrvErrAccessDenied;
  const int16_t formId = FormIdOf(doc);
  // The monitor's forms reset statistics and command gateways: administrators only.
  if (IsAdminForm(formId) && s->privilegedUser == 0) return kSrvErrAccessDenied;
  DBExtensionRecord* ext = nullptr;
  bool search = false;
  int32_t e = FindExtensionForObject(doc, &ext, &search);
  if (e != 0) return e;
  uint32_t t = 0;
  e = DbBeginTransaction(ext, formId, 0, &t);
  if (e != 0) return e;
  e = DbDeclareObject(ext, t, static_cast<uint16_t>(formId));
  SM* sm = nullptr;
  uint32_t base = 0, length = 0;
  if (e == 0) e = GetObjFormData(doc, &sm, &base, &length).code();
  if (e == 0 && length != 0) {
    const uint8_t* bytes = smLock(sm);
    const std::vector<uint8_t> form(bytes + base, bytes + base + length);
    smUnlock(sm);
    for (size_t at = 0; e == 0 && at < form.size();) {
      uint16_t id = 0;
      uint32_t extra = 0, n = 0;
      const uint8_t* value = nullptr;
      if (NextFormField(form.data(), form.size(), at, &id, &extra, &value, &n, &at) != 0) break;
      const std::vector<uint8_t> host = ValueToHost(value, std::min<size_t>(n, kFieldValueMax));
      e = DbSendPart(ext, t, id, host.data(), static_cast<int32_t>(host.size()), true, 0);
    }
  }
  if (e == 0 && search && doc->parent != nullptr && doc->parentOfr != nullptr &&
      (TypeFlags(doc->parent->type) & tfContainer) != 0) {
    uint8_t where[42] = {};
    std::memcpy(where, &doc->parentOfr->id, sizeof(ObjectId));
    std::memcpy(where + sizeof(ObjectId), &doc->parent->dirWord, 2);
    e = DbSendPart(ext, t, 812, where, sizeof where, true, 0);
    if (e == 0) e = DbSendPart(ext, t, 813, doc->name, sizeof doc->name, true, 0);
  }
  if (e == 0) e = DbEndInput(ext, t);
  DBStatusBlock status{};
  const std::string key = DocumentKey(doc);
  if (e == 0) {
    status.head.context = ext->context;
    status.head.transaction = t;
    status.head.selector = kDBTransStatus;
    status.transaction = LastAnswers().count(key) != 0 ? LastAnswers()[key] : 0;
    CallDbExtension(ext, &status.head);
    e = status.head.rc;
    if (e == 0 && status.availability != 1) KLConsolePrintf("DB: Warning - Bad DBGetStatus AvailCode\n");
  }
  if (e == 0) LastAnswers()[key] = t;
  // A message the extension makes ends its transaction itself.
  if (e == 0 && (status.flags & kDBAnswerMessage) != 0) return RunMessageTransaction(s, ext, t);
  if (e == 0) {
    const int16_t kind = status.kind != 0 ? status.kind : formId;
    e = search ? OpenTransactionObject(s, ext, kind, t, kKindSearch, doc->parent, status.flags, true)
               : OpenOrReuse(s, ext, kind, status.transaction, t, status.flags);
  }
  if (e != 0) (void)DbEndTransaction(ext, t);
  return e;
}

KLErr RetrieveStep(Session* s, OCB* b, bool* finished, bool* waiting) {
  *finished = *waiting = false;
  auto it = Answers().find(b);
  if (it == Answers().end()) {
    *finished = true;
    return 0;
  }
  Answer& a = it->second;
  const uint32_t room = a.search ? kPartBufferSearch : (a.ext->flags & kDBFlagAPI2) != 0 ? kPartBufferAPI2 : kPartBufferOld;
  for (int burst = Burst(); burst > 0; --burst) {
    uint32_t state = 0, moved = 0;
    int32_t e = DbTransactionState(a.ext, a.transaction, &state, &moved);
    if (e != 0) return e;
    switch (state) {
      case kDBStateNothing:
        // The search examines one item a call and yields inside it: the pass goes on while it
        // makes progress. Another extension has nothing now.
        if (a.search) continue;
        *waiting = true;
        return 0;
      case kDBStateFinished:
        *finished = true;
        return SendFieldsBuffer(s, b, &a, true);
      case kDBStateContinue:
        (void)DbEndTransaction(a.ext, a.transaction);
        SetAnswerTransaction(&a, moved);
        a.fields.clear();
        a.inPiece = false;
        continue;
      case kDBStateClose:
        *finished = true;
        return 0;
      case kDBStatePartReady:
        break;
      default:
        *waiting = true;
        return 0;
    }
    DBFetchedPart part;
    e = DbFetchPart(a.ext, a.transaction, room, &part,
                    !a.inPiece && s->clientVersion >= kPackingClientVersion && s->gatewayOut == 0 ? &IsPackedPart
                                                                                                : nullptr);
    if (e == kDbErrBadPart || part.partId == kDBPartNone) {
      *waiting = true;
      return 0;
    }
    if (e != 0) return e;
    if ((a.ext->flags & kDBFlagAPI2) != 0) a.currentIndex = part.index;
    e = RoutePart(s, b, &a, part);
    if (e != 0) return e;
  }
  return 0;
}

void CloseTransaction(OCB* b) {
  auto it = Answers().find(b);
  if (it == Answers().end()) return;
  DropRegistration(&it->second);
  if (it->second.transaction != 0) (void)DbEndTransaction(it->second.ext, it->second.transaction);
  Answers().erase(it);
}

namespace {

// The extension's key of result item n (the path id of a search hit): the u32 after an item
// record's rights, or the last word of an item reference. False for none.
bool ItemKeyOf(OCB* b, int32_t n, Answer** answer, uint32_t* key) {
  auto it = Answers().find(b);
  if (it == Answers().end() || n < 0 || static_cast<size_t>(n) >= it->second.items.size()) return false;
  const Answer::Item& kept = it->second.items[static_cast<size_t>(n)];
  size_t at = 0;
  if (kept.part == kDBPartItemRecord) {
    at = ItemRec::kSize + 4;
  } else if (kept.part == kDBPartItemRef) {
    at = kItemRefSize - 4;
  } else {
    return false;
  }
  if (kept.bytes.size() < at + 4) return false;
  std::memcpy(key, kept.bytes.data() + at, 4);
  *answer = &it->second;
  return true;
}

}  // namespace

KLErr TransactionItemPath(OCB* b, int32_t n, unsigned char* text, size_t room) {
  Answer* a = nullptr;
  uint32_t key = 0;
  if (room == 0 || !ItemKeyOf(b, n, &a, &key)) return kSrvErrInvalidObjID;
  DBPathBlock block{};
  block.head.context = a->ext->context;
  block.head.transaction = a->transaction;
  block.head.selector = kDBItemPath;
  block.itemKey = key;
  CallDbExtension(a->ext, &block.head);
  if (block.head.rc != 0) return block.head.rc;
  // Appended to what the text holds, at most 200 characters of the answer.
  const size_t have = std::min<size_t>(text[0], room - 1);
  const size_t add = std::min<size_t>({block.text[0], kPathAnswerMax, room - 1 - have});
  std::memcpy(text + 1 + have, block.text + 1, add);
  text[0] = static_cast<unsigned char>(have + add);
  return 0;
}

KLErr TransactionItemExtra(OCB* b, int32_t n, uint8_t* buffer, uint32_t room, uint32_t* total) {
  Answer* a = nullptr;
  uint32_t key = 0;
  if (!ItemKeyOf(b, n, &a, &key)) return kSrvErrInvalidObjID;
  DBExtraBlock block{};
  block.head.context = a->ext->context;
  block.head.transaction = a->transaction;
  block.head.selector = kDBItemExtra;
  block.itemKey = static_cast<uint16_t>(key);
  block.buffer = buffer;
  block.room = room;
  CallDbExtension(a->ext, &block.head);
  if (block.head.rc != 0) return block.head.rc;
  const uint32_t written = block.written;  // the block is packed: no reference into it
  *total += std::min(written, room);
  return 0;
}

KLErr SendNameToTransaction(OCB* b, uint32_t index, const uint8_t* nameRecord, bool replace,
                            const unsigned char* remoteText) {
  auto it = Answers().find(b);
  if (it == Answers().end()) return kSrvErrUnknownObjType;
  if (replace) {
    KLConsolePrintf("DB: Name delete/replace not yet implemented\n");
    return 0;
  }
  Answer& a = it->second;
  NameID name;
  std::memcpy(name.bytes(), nameRecord, kNameIDSize);
  DBNameAnswer answer;
  std::memset(&answer, 0, sizeof answer);
  // A remote name carries its site and name as one text; a local one its directory name.
  unsigned char text[NameID::kNameField] = {};
  name.GetPStr(NameID::kName, NameID::kNameField, text);
  const unsigned char* shown = remoteText != nullptr && remoteText[0] != 0 ? remoteText : text;
  answer.name[0] = static_cast<unsigned char>(std::min<size_t>(shown[0], sizeof answer.name - 1));
  std::memcpy(answer.name + 1, shown + 1, answer.name[0]);
  answer.nameKind = static_cast<int8_t>(name.U8(NameID::kKind));
  answer.cid = name.U32(NameID::kId);
  answer.remote = remoteText != nullptr && remoteText[0] != 0 ? 1 : 0;
  answer.siteId = answer.remote != 0 ? GetNameSiteID(shown) : ServerSiteId();
  if (answer.remote == 0) {
    answer.object.volumeRef = GetVolRef(static_cast<int16_t>(name.U16(NameID::kVolume)));
    answer.object.folderId = name.U32(NameID::kDirId);
  }
  if (KLGetDebugLevel() > 0)
    KLConsolePrintf("DB: < %lX Name %#s Index=%d CID=%ld\n", a.transaction, answer.name, static_cast<int32_t>(index),
                    static_cast<int32_t>(answer.cid));
  return DbSendPart(a.ext, a.transaction, kDBPartName, &answer, static_cast<int32_t>(sizeof answer), true, index);
}

void InstallDbDocumentHooks() {
  DbDocumentHooks hooks;
  hooks.open = &DbObjectOpen;
  hooks.openCopy = &DbOpenCopyOf;
  hooks.send = &SendDbDocument;
  hooks.step = &RetrieveStep;
  hooks.readItem = &ReadAnswerItem;
  hooks.openItem = &ResendTransactionUid;
  hooks.gatewayOpen = &OpenGatewayTransaction;
  hooks.sendPart = &SendPartToTransaction;
  hooks.sendName = &SendNameToTransaction;
  hooks.itemPath = &TransactionItemPath;
  hooks.itemExtra = &TransactionItemExtra;
  SetDbDocumentHooks(hooks);
  ObjCloseHooks close = ObjCloseGetHooks();
  if (close.typeClose != &TypeClose) {
    gPreviousTypeClose = close.typeClose;
    close.typeClose = &TypeClose;
    ObjCloseSetHooks(close);
  }
}

void RemoveDbDocumentHooks() {
  SetDbDocumentHooks(DbDocumentHooks{});
  ObjCloseHooks close = ObjCloseGetHooks();
  if (close.typeClose == &TypeClose) {
    close.typeClose = gPreviousTypeClose;
    ObjCloseSetHooks(close);
  }
  gPreviousTypeClose = nullptr;
  Answers().clear();
  Copies().clear();
  CopySources().clear();
  LastAnswers().clear();
}

// ---- Gateway transactions ----

namespace {

bool IsGatewayClient(uint32_t kind) { return kind >= 10 && kind <= 19; }

OCB* GatewayAnswer(Session* s) {
  for (OCB* list : {s->openList, s->retrievalQueue})
    for (OCB* b = list; b != nullptr; b = b->next) {
      auto it = Answers().find(b);
      if (it != Answers().end() && it->second.kind == kDBKindGateway) return b;
    }
  return nullptr;
}

}  // namespace

KLErr SendPartToTransaction(OCB* b, uint16_t partId, const uint8_t* data, size_t length, uint32_t index, bool last) {
  auto it = Answers().find(b);
  if (it == Answers().end()) return kSrvErrUnknownObjType;
  Answer& a = it->second;
  std::vector<uint8_t> bytes(data, data + length);
  if (partId == 24) {
    bytes.clear();
    last = true;
  } else if (partId < 1000 && partId != 20) {
    return kSrvErrNotImplemented;
  } else if (partId >= 1000 && partId != 8015 && partId != 8017 && last) {
    bytes = ValueToHost(data, length);
  }
  if (bytes.empty() && partId != 24) bytes = {0xFF, 0xFF};
  if (KLGetDebugLevel() > 0)
    KLConsolePrintf("DB: < %lX Part %d, Len=%ld Index=%d eof=%d\n", a.transaction, static_cast<int32_t>(partId),
                    static_cast<int32_t>(bytes.size()), static_cast<int32_t>(index), last ? 1 : 0);
  return DbSendPart(a.ext, a.transaction, partId, bytes.data(), static_cast<int32_t>(bytes.size()), last, index).code();
}

KLErr OpenGatewayTransaction(Session* s) {
  DBExtensionRecord* ext = nullptr;
  if (IsGatewayClient(s->clientKind)) {
    ext = DbExtensionAt(1);
  } else {
    const GatewayRec* g = s->gatewayIndex >= 0 ? GatewayAt(s->gatewayIndex) : nullptr;
    if (g == nullptr || g->state == kGWFree) return kSrvErrNotFound;
    unsigned char name[32] = {};
    name[0] = static_cast<unsigned char>(std::min<size_t>(g->name.size(), 31));
    std::memcpy(name + 1, g->name.data(), name[0]);
    ext = FindExtensionByName(name);
  }
  if (ext == nullptr) return kSrvErrDBExtensionMissing;
  uint32_t t = 0;
  int32_t e = DbBeginTransaction(ext, kDBKindGateway, 0, &t).code();
  if (e != 0) return e;
  e = OpenTransactionObject(s, ext, kDBKindGateway, t, kKindAnswer, nullptr, 0, false, 7);
  if (e != 0) (void)DbEndTransaction(ext, t);
  return e;
}

void CloseGatewayTransaction(Session* s) {
  if (OCB* b = GatewayAnswer(s)) (void)ObjClose(b, b->onList == kOCBOnQueue ? kCloseFromQueue : kCloseFromOpenList);
}

KLErr SendGatewayPart(Session* s, const uint8_t* packet, size_t size) {
  OCB* b = GatewayAnswer(s);
  if (b == nullptr) {
    KLConsolePrintf("DB/GW: No transaction\n");
    return kSrvErrNotFound;
  }
  if (size < 10) return kSrvErrObjectDamaged;
  KLByteReader r(packet, size, KLByteOrder::kLittle);
  const uint16_t partId = r.U16At(2);
  const uint16_t index = r.U16At(4);
  const uint16_t word = r.U16At(8);
  const size_t length = std::min<size_t>(word & 0x7FFF, size - 10);
  const int32_t e = SendPartToTransaction(b, partId, packet + 10, length, index, (word & 0x8000) != 0);
  if (e != 0) KLConsolePrintf("DB/GW: Part error %d\n", e);
  return e;
}

bool GetSessionGatewayInfo(const Session* s, NameID* name, SessionGatewayInfo* info) {
  *info = SessionGatewayInfo{};
  *name = NameID();
  const GatewayRec* g = s != nullptr && s->gatewayIndex >= 0 ? GatewayAt(s->gatewayIndex) : nullptr;
  if (g == nullptr || g->state == kGWFree) return false;
  NameIDFromCR(g->entry, name);
  info->looseNames = (g->config.options & kGWOptLooseNames) != 0;
  info->temporary = g->temporary;
  info->batchMode = static_cast<uint16_t>(g->config.batchMode);
  return true;
}
