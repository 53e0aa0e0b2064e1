#include "server/dbext/dbdoc.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbtrans.h"
#include "server/service/dbhooks.h"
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
#include "server/store/objclose.h"
#include "server/store/objdata.h"
#include "server/store/openobj.h"
#include "server/store/sessions/objmem.h"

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
  std::vector<std::vector<uint8_t>> items;  // item references or uid records by index
};

// Memory-form copies of database documents, by the extension that serves them (extensions of
// the older interface edit a copy, which the client sends later).
std::unordered_map<OCB*, DBExtensionRecord*>& Copies() {
  static std::unordered_map<OCB*, DBExtensionRecord*> copies;
  return copies;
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

int32_t SendFieldsBuffer(Session* s, OCB* b, Answer* a, bool last) {
  if (a->fields.empty() && !last) return 0;
  const KLErr e = SendObjData(s, static_cast<uint16_t>(b->ref), kDataForm, static_cast<uint16_t>(a->fieldsIndex),
                              a->fields.data(), static_cast<uint32_t>(a->fields.size()), last);
  a->fields.clear();
  return e.code();
}

// Packs one part into the field buffer: a field in one piece converted to wire order whole,
// a field in pieces as a header with the length still to come, then its pieces.
int32_t PackPart(Session* s, OCB* b, Answer* a, const DBFetchedPart& p) {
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
int32_t SendUnchanged(Session* s, OCB* b, const DBFetchedPart& p, uint32_t index) {
  const std::vector<uint8_t> data =
      p.partId >= 1000 ? Convert(p.bytes.data(), p.bytes.size(), KLByteOrder::kLittle, KLByteOrder::kBig) : p.bytes;
  return SendObjData(s, static_cast<uint16_t>(b->ref), p.partId, static_cast<uint16_t>(index), data.data(),
                     static_cast<uint32_t>(data.size()), p.last)
      .code();
}

// An item reference or uid record kept at its index; the table grows at its end only.
void KeepItem(Answer* a, uint32_t index, std::vector<uint8_t> bytes) {
  if (index > a->items.size() || index > 0xFFFF) return;
  if (index == a->items.size()) a->items.emplace_back();
  a->items[index] = std::move(bytes);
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

// Routes one fetched part. *finished for part 8001.
int32_t RoutePart(Session* s, OCB* b, Answer* a, const DBFetchedPart& p, bool* finished) {
  switch (p.partId) {
    case 6: case 12: case 13: case 20: case 32: case 42: case 8016:
      return SendUnchanged(s, b, p, p.index);
    case 24: {
      const int32_t e = SendFieldsBuffer(s, b, a, false);
      if ((a->ext->flags & kDBFlagAPI2) == 0) ++a->currentIndex;
      return e;
    }
    case kDBPartItemRef:
      if (p.bytes.size() >= kItemRefSize) KeepItem(a, a->currentIndex, p.bytes);
      return 0;
    case kDBPartItemRecord: {
      // The item record, its rights, its path key and its container's type: listed as an item.
      if (p.bytes.size() < ItemRec::kSize) return 0;
      KeepItem(a, a->currentIndex, p.bytes);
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
      size = std::min(size, p.bytes.size());
      KeepItem(a, a->currentIndex, std::vector<uint8_t>(p.bytes.begin(), p.bytes.begin() + static_cast<long>(size)));
      return 0;
    }
    case 8001: {
      *finished = true;
      return SendFieldsBuffer(s, b, a, true);
    }
    case 8003: {
      const int32_t e = SendFieldsBuffer(s, b, a, false);
      return e != 0 ? e : SendUnchanged(s, b, p, 0);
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

// The answer object: an OCB of type Hit, queued for retrieval and announced to the client
// (reply 60), unless the answer is faceless.
int32_t OpenTransactionObject(Session* s, DBExtensionRecord* ext, int16_t kind, uint32_t transaction, uint8_t objectKind,
                              OCB* parent, uint16_t flags, bool search) {
  if ((flags & (kDBAnswerMessage | kDBAnswerFile)) != 0) {
    // Messages and file offers made by an extension are not served by this server.
    KLConsolePrintf("DB: Message failed\n");
    return kSrvErrNotImplemented;
  }
  OCB* b = NewOCB();
  if (b == nullptr) return 1092;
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
  b->ref = s->nextObjectNumber++;
  LinkOCBQ(b);
  if ((flags & kDBAnswerFaceless) != 0) return 0;
  uint8_t open[kQVPRecordSize] = {};
  (void)QVPRecordWriter(open, QVPOpenReply::kType).U8(objectKind);
  (void)QVPSet16(open, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(b->ref));
  if (objectKind == kKindAnswer) (void)QVPSet16(open, 6, static_cast<uint16_t>(kind));
  (void)QVPSet32(open, QVPOpenReply::kRights, RetOpenFlags(b));
  (void)QVPSet16(open, QVPOpenReply::kCodePage, gItemCodePage);
  const KLErr e = ObjSvcSend(s, 60, open, QVPOpenReply::kSize);
  if (!e.ok()) {
    a.transaction = 0;  // ended by the caller
    (void)ObjClose(b, kCloseFromQueue);
  }
  return e.code();
}

// Item n of the answer's table as an item record: an item record kept whole, or one made
// from an item reference (type, name and location).
int32_t ReadAnswerItem(OCB* b, int32_t n, ItemRec* out) {
  auto it = Answers().find(b);
  if (it == Answers().end() || n < 0 || static_cast<size_t>(n) >= it->second.items.size()) return kSrvErrInvalidObjID;
  const std::vector<uint8_t>& rec = it->second.items[static_cast<size_t>(n)];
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

int32_t (*gPreviousTypeClose)(OCB*, bool, bool, int16_t*) = nullptr;

int32_t TypeClose(OCB* b, bool save, bool force, int16_t* applyForm) {
  if (b->type == kObjHit) {
    CloseTransaction(b);
    return 0;
  }
  if (b->type == kObjMF) Copies().erase(b);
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
    if (OFRDocHeader(*doc->ofr).U16(DocHeader::kToCount) == 0) return kDbNoExtension;
    uint8_t name[kNameIDSize] = {};
    if (ReadObjPart(doc->ofr, doc->type, kNamesPart, 0, kNameIDSize, name) != 0) return kDbNoExtension;
    name[0] = static_cast<uint8_t>(std::min<int>(name[0], NameID::kNameField - 1));
    *out = FindExtensionByName(name);
  }
  return *out != nullptr ? 0 : kDbNoExtension;
}

int32_t DbObjectOpen(Session* s, OCB* doc, OCB** copy) {
  *copy = nullptr;
  if (doc == nullptr || doc->ofr == nullptr || (doc->flags & kOCBDbCopy) != 0 || !IsDbFormId(FormIdOf(doc))) return 0;
  DBExtensionRecord* ext = nullptr;
  bool search = false;
  int32_t e = FindExtensionForObject(doc, &ext, &search);
  if (e != 0) return e;
  if ((ext->flags & kDBFlagAPI2) != 0) {
    const int32_t r = SendObjectToExtension(s, doc);
    return r == 0 ? kDbAnswered : r;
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
  *copy = mf;
  return 0;
}

int32_t SendDbDocument(Session* s, OCB* doc) {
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
  if (e == 0) {
    status.head.context = ext->context;
    status.head.transaction = t;
    status.head.selector = kDBTransStatus;
    CallDbExtension(ext, &status.head);
    e = status.head.rc;
    if (e == 0 && status.availability != 1) KLConsolePrintf("DB: Warning - Bad DBGetStatus AvailCode\n");
  }
  if (e == 0) {
    const int16_t kind = status.kind != 0 ? status.kind : formId;
    e = OpenTransactionObject(s, ext, kind, t, search ? kKindSearch : kKindAnswer, search ? doc->parent : nullptr,
                              status.flags, search);
  }
  if (e != 0) (void)DbEndTransaction(ext, t);
  return e;
}

int32_t RetrieveStep(Session* s, OCB* b, bool* finished, bool* waiting) {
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
        a.transaction = moved;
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
    e = RoutePart(s, b, &a, part, finished);
    if (e != 0 || *finished) return e;
  }
  return 0;
}

void CloseTransaction(OCB* b) {
  auto it = Answers().find(b);
  if (it == Answers().end()) return;
  if (it->second.transaction != 0) (void)DbEndTransaction(it->second.ext, it->second.transaction);
  Answers().erase(it);
}

void InstallDbDocumentHooks() {
  DbDocumentHooks hooks;
  hooks.open = &DbObjectOpen;
  hooks.send = &SendDbDocument;
  hooks.step = &RetrieveStep;
  hooks.readItem = &ReadAnswerItem;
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
}
