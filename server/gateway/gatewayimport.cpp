#include "server/gateway/gatewayimport.h"
#include "server/gateway/homegateway.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"
#include "runtime/klbytes.h"
#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/importledger.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/mail/msgcb.h"
#include "server/mail/mtaqueue.h"
#include "server/mail/nameresolve.h"
#include "server/service/derived.h"
#include "server/service/listings.h"
#include "server/service/namelists.h"
#include "server/store/format/objtypes.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"

namespace {

CreateConferenceHook gCreateConference = nullptr;

constexpr size_t kEnvelopeSize = QVPEnvelopeData::kTextSize;  // the 40 bytes the ledger digests
constexpr size_t kPayload = kQVPRecordSize - kQVPObjDataPayload;

enum InboundState : int32_t {
  kNoDocument = 0,
  kInMemory = 1,   // only names that hold no mailbox so far
  kInVolume = 2,
  kReady = 3,
  kBounce = 4,
  kFailed = 5,
  kSuppressed = 6,
};

// A name kept until the document exists, or added to it.
struct InboundName {
  uint16_t part = kDataTo;
  NameID name;
  bool hasAddress = false;
  unsigned char address[201] = {};
  bool deliver = true;
};

struct Inbound {
  GatewaySite* site = nullptr;
  uint16_t type = kObjMessage;
  int16_t formId = 0;  // from the open reply
  int32_t state = kNoDocument;
  int32_t error = 0;
  OCB* document = nullptr;
  uint8_t envelope[kEnvelopeSize] = {};
  bool haveEnvelope = false;
  std::string subject;
  std::vector<InboundName> names;
  int32_t deliverable = 0;
  bool conferencesOnly = true;
  std::map<uint16_t, std::string> texts;  // text and form-data parts, written when the document is made
  bool untaken = false;  // a part this import does not carry yet (attachments, tagged fields)
  std::vector<std::string> unresolved;
};

}  // namespace

struct GatewaySite::Pending {
  std::deque<LedgerKey> keys;
};

namespace {

KLSeconds Now() {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  return now;
}

void Trace(const char* text) {
  if (gGatewayTrace > 0) KLConsolePrintf("%s", text);
}

uint32_t KeyHash(const LedgerKey& k) {
  uint32_t h = 2166136261u;
  auto mix = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  };
  mix(&k.peerSite, 4);
  mix(&k.originSite, 4);
  mix(&k.firstDate, 4);
  mix(&k.secondDate, 4);
  mix(k.name, sizeof k.name);
  mix(k.digest, sizeof k.digest);
  return h;
}

LedgerKey KeyOf(const Inbound& m) {
  unsigned char name[32] = {};
  name[0] = static_cast<unsigned char>(std::min<size_t>(m.subject.size(), 31));
  std::memcpy(name + 1, m.subject.data(), name[0]);
  const uint32_t date = KLByteReader(m.envelope, sizeof m.envelope, KLByteOrder::kLittle).U32At(QVPEnvelopeData::kDate);
  return MakeLedgerKey(m.site->peerSite, m.site->remoteSite, date, 0, name, m.envelope, sizeof m.envelope);
}

// The names of a name-list part: a count word (bit 15 the list's last part), then each name
// as a flags word (low byte its type, bit 13 a flag, bit 15 remote form) and its text.
struct PartName {
  uint16_t flags;
  unsigned char text[256];
};
std::vector<PartName> NamesOf(const uint8_t* record) {
  std::vector<PartName> out;
  KLByteReader r(record + kQVPObjDataPayload, kPayload, KLByteOrder::kLittle);
  const uint16_t count = static_cast<uint16_t>(QVPRec16(record, kQVPObjDataPayload) & 0x7FFF);
  (void)r.Skip(2);
  for (uint16_t i = 0; i < count && r.ok(); ++i) {
    PartName n{};
    n.flags = r.U16();
    const uint8_t length = r.U8();
    if (!r.ok() || r.remaining() < length) break;
    n.text[0] = length;
    (void)r.Bytes(n.text + 1, length);
    out.push_back(n);
  }
  return out;
}

bool IsConferenceType(uint8_t t) { return t == 2 || t == 17 || t == 18 || t == 20; }

// Items this import makes into local messages (a Message, or a Text).
bool IsTakenType(uint16_t t) { return t == kObjMessage || t == kObjText; }

constexpr uint32_t kInboundSearch = 4300;  // the directory's name search for inbound names
constexpr int kMostMatches = 25;
constexpr int32_t kAddressMax = 200;

// A name searched in this server's directory: one entry, or among several (at most 25 looked
// at) the one whose formatted name is the text exactly. 0, 2008 none, 2009 no single one, or
// the directory's code.
KLErr FindLocal(const unsigned char* text, bool loose, CR* out) {
  RetrievalState state;
  int32_t count = 0;
  CR record;
  int32_t e = ODFindByName(text, &count, &record, &state, kInboundSearch | (loose ? 0x200u : 0u)).code();
  int32_t result = e != 0 ? e : count == 0 ? kGWImportUnresolved : 0;
  if (result == 0 && count == 1) *out = record;
  if (result == 0 && count > 1) {
    result = kGWImportAmbiguous;
    for (int n = 0; n < kMostMatches; ++n) {
      uint8_t formatted[kAddressMax + 1] = {};
      ODFormatName(record, formatted, kAddressMax);
      if (KLCompareStrings(formatted, text) == 0) {
        *out = record;
        result = 0;
        break;
      }
      if (count < 2 || !ODFindNext(&state, &count, &record, false).ok() || count == 0) break;
    }
  }
  ODEndRetrieval(&state);
  return result;
}

// One recipient: a local entry, a gateway or route of this server (with the address it is to
// deliver to), or a conference kept here. 0 or the reason's code.
KLErr ResolveInboundName(GatewaySite* site, const PartName& n, InboundName* out) {
  const uint8_t type = static_cast<uint8_t>(n.flags & 0xFF);
  const bool conference = IsConferenceType(type);
  if (!conference && type != 1 && type != 4 && type != 5 && type != 8 && type != 10 && type != 15)
    return kGWImportUnknownType;
  const bool loose = site->looseNames || (n.flags & 0x1000) != 0;
  unsigned char address[256] = {}, where[256] = {};
  const unsigned char* text = n.text;
  bool foreign = false;
  if (!conference && SplitAddress(n.text, address, where, kAddressMax) != 0) {
    const unsigned char* own = GetNameHooks().ownSiteName != nullptr ? GetNameHooks().ownSiteName() : nullptr;
    if (own != nullptr && own[0] != 0 && KLCompareStrings(own, where) == 0) text = address;  // this site: the address
    else foreign = true;
  }
  CR record;
  int32_t e = 0;
  if (foreign) {
    // Another site: the gateway or route this server keeps for it, the address kept.
    e = FindLocal(where, false, &record);
    if (e == 0 && record.nameType() != kNTGateway && record.nameType() != kNTRoute) e = kGWImportNoRoute;
    if (e == kGWImportUnresolved) e = kGWImportNoRoute;
    if (e != 0) return e;
    NameIDFromCR(record, &out->name);
    out->hasAddress = true;
    KLPStrNCopy(out->address, address, kAddressMax);
    return 0;
  }
  e = FindLocal(text, loose, &record);
  if (e == kGWImportUnresolved && conference && site->linkKind == kGWLinkDoc && gCreateConference != nullptr) {
    // The home server's conferences follow it here.
    e = gCreateConference(text).code();
    if (e == 0) e = FindLocal(text, false, &record);
  }
  if (e != 0) return e;
  NameIDFromCR(record, &out->name);
  return 0;
}

// Makes the document beside the first recipient's mailbox: header (sender, subject, dates,
// origin), then every name kept so far and the body.
KLErr CreateInboundDocument(Inbound* m, const NameID& where) {
  if (where.I32(NameID::kDirId) == 0) return kSrvErrInvalidObjID;
  OCB* doc = nullptr;
  const int32_t e = NewMessageObject(where.I16(NameID::kVolume), where.I32(NameID::kDirId), &doc).code();
  if (e != 0) {
    LogError("QV Gateway: Could not create message", e);
    return e;
  }
  {
    DocHeader h = OFRDocHeader(*doc->ofr);
    KLByteReader env(m->envelope, sizeof m->envelope, KLByteOrder::kLittle);
    h.SetU32(DocHeader::kSendTime, env.U32At(QVPEnvelopeData::kDate));
    // The sender as the peer names it, at the gateway's own entry: replies go back through it.
    NameID from = m->site->gateway;
    const uint8_t senderLength = std::min<uint8_t>(m->envelope[QVPEnvelopeData::kAuthorFlags + 2], 29);
    std::string sender(reinterpret_cast<const char*>(m->envelope + QVPEnvelopeData::kAuthorFlags + 3), senderLength);
    if (!m->site->remoteName.empty()) sender += "," + m->site->remoteName;
    unsigned char text[NameID::kNameField] = {};
    text[0] = static_cast<unsigned char>(std::min<size_t>(sender.size(), NameID::kNameField - 1));
    std::memcpy(text + 1, sender.data(), text[0]);
    from.SetPStr(NameID::kName, NameID::kNameField, text);
    std::memcpy(h.bytes() + DocHeader::kAuthor, from.bytes(), kNameIDSize);
    unsigned char subject[kDocSubjectField] = {};
    subject[0] = static_cast<unsigned char>(std::min<size_t>(m->subject.size(), 81));
    std::memcpy(subject + 1, m->subject.data(), subject[0]);
    h.SetSubject(subject);
    // Mail from a peer never passes for this site's own: delivery marks its items as from
    // another site and gives them no local owner, so no batch run ranks it by its sender.
    uint32_t origin = m->site->remoteSite != 0 && m->site->remoteSite != ServerSiteId() ? m->site->remoteSite : m->site->peerSite;
    if (origin == 0 || origin == ServerSiteId()) origin = 0xFFFFFFFF;
    h.SetU32(DocHeader::kOriginSite, origin);
    h.SetU16(DocHeader::kCodePage, gItemCodePage);
    h.SetI16(DocHeader::kFormId, m->formId);
    h.SetI16(DocHeader::kRefCount, 0);
    SetOFRDocHeader(*doc->ofr, h);
    doc->ofr->dataDirty = 1;
  }
  m->document = doc;
  m->state = kInVolume;
  return 0;
}

void DiscardDocument(Inbound* m) {
  if (m->document == nullptr) return;
  const ObjectId id = m->document->ofr->id;
  (void)ItemsDiscardBlock(&m->document);
  (void)DeleteObjectFile(id);
  m->document = nullptr;
}

KLErr WriteNames(Inbound* m) {
  for (InboundName& n : m->names) {
    NameID name = n.name;
    if (!n.deliver) name.SetU8(NameID::kFlags, static_cast<uint8_t>(name.U8(NameID::kFlags) | 0x80));
    const int32_t e = StuffNameExt(m->document, n.part, 32000, &name, kNameInsert, n.hasAddress ? n.address : nullptr).code();
    if (e != 0) return e;
  }
  return 0;
}

void TakeNames(Inbound* m, const uint8_t* record, uint16_t part) {
  for (const PartName& n : NamesOf(record)) {
    char line[300];
    std::snprintf(line, sizeof line, "GW: name '%.*s'\n", n.text[0], reinterpret_cast<const char*>(n.text + 1));
    Trace(line);
    InboundName in;
    in.part = part;
    const int32_t e = ResolveInboundName(m->site, n, &in);
    if (e != 0) {
      m->unresolved.push_back(std::string(reinterpret_cast<const char*>(n.text + 1), n.text[0]) + " (" +
                              std::to_string(e) + ")");
      continue;
    }
    const uint8_t type = in.name.U8(NameID::kKind);
    if (!IsConferenceType(type)) m->conferencesOnly = false;
    ++m->deliverable;
    m->names.push_back(in);
  }
}

// ---- The operations the client calls ----

bool NewSite(void* context, const uint8_t* login) {
  auto* site = static_cast<GatewaySite*>(context);
  site->remoteSite = QVPRec32(login, 42);
  site->remoteVersion = static_cast<int16_t>(QVPRec16(login, QVPLoginRecord::kServerVersion));
  site->remoteCodePage = QVPRec16(login, QVPLoginRecord::kCodePage);
  const uint8_t n = std::min<uint8_t>(login[QVPLoginRecord::kText], 23);
  site->remoteName.assign(reinterpret_cast<const char*>(login + QVPLoginRecord::kText + 1), n);
  if (site->peerSite == 0) site->peerSite = site->remoteSite;
  // A desk server's home gateway takes the home server's site id and name.
  if (site->linkKind == kGWLinkDoc) SyncHomeGatewayIdentity(site->remoteSite, site->remoteName);
  return true;
}

void ReleaseSite(void* context) {
  auto* site = static_cast<GatewaySite*>(context);
  if (site->mismatch) LogMessage("Warning: Gateway's site name did not match this site.");
  delete site->pending;
  delete site;
}

// The home server's parts of its site object carry the owner's names.
void SitePart(void* context, const uint8_t* record) {
  const auto* site = static_cast<const GatewaySite*>(context);
  if (site->linkKind == kGWLinkDoc) (void)ApplyHomeDirectoryUpdate(record, kQVPRecordSize, site->remoteCodePage);
}

void* NewMessage(void* context, uint16_t type, const uint8_t* open) {
  auto* m = new (std::nothrow) Inbound;
  if (m == nullptr) return nullptr;
  m->site = static_cast<GatewaySite*>(context);
  m->type = type == kObjFile ? 35 : type;
  m->formId = static_cast<int16_t>(QVPRec16(open, QVPOpenReply::kFormId));
  return m;
}

void Part(void* message, const uint8_t* record) {
  auto* m = static_cast<Inbound*>(message);
  if (m->state == kFailed || m->state == kSuppressed) return;
  const uint16_t dt = QVPRec16(record, QVPObjectData::kDataType);
  switch (dt) {
    case kDataEnvelope:
      std::memcpy(m->envelope, record + kQVPObjDataPayload, sizeof m->envelope);
      m->haveEnvelope = true;
      break;
    case kDataSubject: {
      const uint8_t n = std::min<uint8_t>(record[kQVPObjDataPayload], 81);
      m->subject.assign(reinterpret_cast<const char*>(record + kQVPObjDataPayload + 1), n);
      char line[128];
      std::snprintf(line, sizeof line, "GW: Begin message '%s'\n", m->subject.c_str());
      Trace(line);
      break;
    }
    case kDataTo: case kDataCc: case kDataBcc: case kDataFwd: TakeNames(m, record, dt); break;
    case kDataBody: case kDataForm: case kDataStyle: case kDataThread: case kDataISD: case kDataDocEd: {
      // Blocks: the length in the low 15 bits (the last block marked in bit 15), the bytes.
      const uint16_t word = QVPRec16(record, QVPObjectData::kLength);
      const size_t length = std::min<size_t>(word & QVPObjectData::kLengthMask, kQVPRecordSize - QVPObjectData::kBytes);
      m->texts[dt].append(reinterpret_cast<const char*>(record + QVPObjectData::kBytes), length);
      break;
    }
    case kDataAttach: case 12: case 13:
      m->untaken = true;
      break;
    default: {
      if (dt >= kDataFirstField) m->untaken = true;
      char line[64];
      std::snprintf(line, sizeof line, "GW: ** Part %d discarded\n", static_cast<int>(dt));
      Trace(line);
      break;
    }
  }
  if (MTAQueueNearlyFull()) m->site->stopReason = 3;
}

// Files the item: ledger pending, the submission, ledger filed. 0 when it is filed (now or
// before), else the code (the item stays at the peer).
// Appends `bytes` to text or form-data part `part` of the document.
KLErr AppendDocPart(OCB* doc, uint16_t part, const std::string& bytes) {
  DocHeader h = OFRDocHeader(*doc->ofr);
  const int64_t at = DataTypeOffset(h, part, false);
  if (at < 0) return kSrvErrObjectDamaged;
  const uint64_t length = uint64_t{DataTypeLength(h, part)} + bytes.size();
  if (length > (part == kDataStyle ? 0xFFFFu : 0x7FFFFFFFu)) return kSrvErrResourceLimit;
  const int32_t e = smWrite(&doc->ofr->data, static_cast<int32_t>(at + DataTypeLength(h, part)),
                            static_cast<int32_t>(bytes.size()), 0, bytes.data())
                        .code();
  if (e != 0) return e;
  switch (part) {
    case kDataBody: h.SetU32(DocHeader::kBodyLength, static_cast<uint32_t>(length)); break;
    case kDataForm: h.SetU32(DocHeader::kFormLength, static_cast<uint32_t>(length)); break;
    case kDataStyle: h.SetU16(DocHeader::kPart32Length, static_cast<uint16_t>(length)); break;
    case kDataThread: h.SetU32(DocHeader::kPart35Length, static_cast<uint32_t>(length)); break;
    case kDataISD: h.SetU32(DocHeader::kPart36Length, static_cast<uint32_t>(length)); break;
    default: h.SetU32(DocHeader::kPart42Length, static_cast<uint32_t>(length)); break;
  }
  SetOFRDocHeader(*doc->ofr, h);
  doc->ofr->dataDirty = 1;
  return 0;
}

KLErr FileItem(Inbound* m) {
  GatewaySite* site = m->site;
  const LedgerKey key = KeyOf(*m);
  const uint16_t before = ImportLedgerState(key);
  unsigned char queueName[24] = {};
  const std::string tag = ImportQueueName(KeyHash(key));
  KLPStrSet(queueName, tag);
  if (before == kLedgerFiled || before == kLedgerConfirmed) {
    // Filed before (the peer still held it, or the confirm was lost): confirmed again.
    char line[160];
    std::snprintf(line, sizeof line, "GW: '%s' was filed before; confirmed again\n", m->subject.c_str());
    Trace(line);
    DiscardDocument(m);
    site->pending->keys.push_back(key);
    return 0;
  }
  int32_t e = CreateInboundDocument(m, m->names.front().name);
  if (e == 0) e = WriteNames(m);
  for (const auto& [part, bytes] : m->texts)
    if (e == 0 && !bytes.empty()) e = AppendDocPart(m->document, part, bytes);
  if (e == 0) {
    e = FlushObj(m->document, nullptr, nullptr).code();
    if (e == 0 && m->document->ofr->file != nullptr) e = ItemsFlushData(m->document).code();
  }
  if (e == 0) e = ImportLedgerNote(key, kLedgerPending, Now()).code();
  if (e == 0) {
    MTASubmission s;
    s.item = m->document->ofr->id;
    s.item.type = kObjMessage;
    s.submitTime = Now();
    s.name = queueName;
    s.itemWord = 1;
    s.priority = m->conferencesOnly ? 3 : 2;  // mail only to conferences goes Bulk
    e = SubmitToQueue(s).code();
    // Nothing yields between the submission and this note: delivery cannot have taken the
    // item before the ledger says it is filed.
    if (e == 0) (void)ImportLedgerNote(key, kLedgerFiled, Now());
  }
  if (e != 0) {
    LogError("Message could not be sent on the remote system.", e);
    DiscardDocument(m);
    return e;
  }
  (void)ItemsCloseBlock(&m->document);
  char line[64];
  std::snprintf(line, sizeof line, "GW: Sending message [%d]\n", 0);
  Trace(line);
  site->pending->keys.push_back(key);
  return 0;
}

KLErr Finish(void* message, int32_t result) {
  auto* m = static_cast<Inbound*>(message);
  int32_t rc = result;
  if (result == 0 && m->state != kFailed && m->state != kSuppressed) {
    for (const std::string& u : m->unresolved) {
      std::string line = "GW: name unresolved: " + u;
      LogPrintf("%s", LogSafeText(line).c_str());
    }
    if (m->untaken || !IsTakenType(m->type)) {
      // Filed without them, the item would lose what it holds: it stays at the peer.
      unsigned char subject[82] = {};
      KLPStrSet(subject, m->subject.substr(0, 81));
      LogErrorPrintf(0, kSrvErrNotImplemented, 0, "Gateway import: '%#s' holds attachments or fields not taken yet; left at the peer",
                     subject);
      rc = kSrvErrNotImplemented;
    } else if (m->deliverable < 1 || m->names.empty()) {
      unsigned char subject[82] = {};
      KLPStrSet(subject, m->subject.substr(0, 81));
      LogErrorPrintf(0, 0, 0, "Message '%#s' has no deliverable recipients", subject);
      LogErrorPrintf(0, 0, 0, "Message undeliverable (%#s)", subject);
      rc = 0;  // nothing to deliver: taken, so the peer does not offer it again
    } else {
      rc = FileItem(m);
    }
  } else if (m->state == kFailed) {
    rc = m->error != 0 ? m->error : result;
  } else if (m->state == kSuppressed) {
    rc = 0;
  }
  DiscardDocument(m);
  delete m;
  return rc;
}

void Confirmed(void* context) {
  auto* site = static_cast<GatewaySite*>(context);
  if (site->pending->keys.empty()) return;
  (void)ImportLedgerNote(site->pending->keys.front(), kLedgerConfirmed, Now());
  site->pending->keys.pop_front();
}

}  // namespace

void SetCreateConferenceHook(CreateConferenceHook hook) { gCreateConference = hook; }

int32_t ResolvePendingImports(uint32_t now) {
  int32_t marked = 0;
  for (const LedgerKey& key : ImportLedgerPending()) {
    unsigned char name[24] = {};
    KLPStrSet(name, ImportQueueName(KeyHash(key)));
    if (MTAQueueHoldsName(name) && ImportLedgerNote(key, kLedgerFiled, now).ok()) ++marked;
  }
  if (marked != 0) LogPrintf("%s", ("Gateway import: " + std::to_string(marked) + " items found queued").c_str());
  return marked;
}

std::string ImportQueueName(uint32_t keyHash) {
  char text[16];
  std::snprintf(text, sizeof text, "GW%08X", static_cast<unsigned>(keyHash));
  return text;
}

GatewayImport MakeGatewayImport(const GatewayRec* entry) {
  GatewayImport import;
  auto* site = new (std::nothrow) GatewaySite;
  if (site == nullptr) return import;
  site->pending = new (std::nothrow) GatewaySite::Pending;
  if (site->pending == nullptr) {
    delete site;
    return import;
  }
  if (entry != nullptr) {
    NameIDFromCR(entry->entry, &site->gateway);
    site->gatewayName = entry->name;
    site->peerSite = entry->siteId != 0 ? entry->siteId : entry->config.siteId;
    site->linkKind = entry->config.linkKind;
    site->looseNames = (entry->config.options & kGWOptLooseNames) != 0;
    site->temporary = entry->temporary != 0;
    site->batchMode = entry->config.batchMode;
  }
  import.context = site;
  import.newSite = &NewSite;
  import.releaseSite = &ReleaseSite;
  import.sitePart = &SitePart;
  import.newMessage = &NewMessage;
  import.part = &Part;
  import.finish = &Finish;
  import.confirmed = &Confirmed;
  return import;
}

GatewaySite* ImportSite(const GatewayImport& import) { return static_cast<GatewaySite*>(import.context); }
