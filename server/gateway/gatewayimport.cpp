#include "server/gateway/gatewayimport.h"
#include "server/gateway/homegateway.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <new>
#include <optional>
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
#include "server/gateway/multisite.h"
#include "server/gateway/syncconf.h"
#include "server/kernel/kltask.h"
#include "server/session/formfields.h"
#include "server/log/srvlog.h"
#include "server/mail/delivery.h"
#include "server/mail/msgcb.h"
#include "server/mail/mtaqueue.h"
#include "server/mail/nameresolve.h"
#include "server/mail/routes.h"
#include "server/service/derived.h"
#include "server/service/listings.h"
#include "server/service/namelists.h"
#include "server/service/objupdate.h"
#include "server/service/subjprefix.h"
#include "server/service/transfer.h"
#include "server/store/access/rights.h"
#include "server/store/format/objtypes.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/attach.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"

namespace {

// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
CreateConferenceHook gCreateConference = nullptr;

constexpr size_t kEnvelopeSize = QVPEnvelopeData::kTextSize;  // the 40 bytes the ledger digests
constexpr uint16_t kDataSender = 8;  // the sender part a peer's client may pass
constexpr uint16_t kFormIdPart = 8008;  // the item's form id (parts from 1000 on are form fields)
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
  bool process = false;
};

// A tagged form field: its id and index, and its typed value (wire type and data).
struct TaggedField {
  uint16_t id = 0;
  uint16_t index = 0;
  std::vector<uint8_t> value;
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
  std::set<uint16_t> writing;             // text parts whose last block has not come yet
  std::vector<TaggedField> fields;  // put into the form data, after the form-data part, when filed
  size_t fieldBytes = 0;
  std::vector<std::string> unresolved;
  std::vector<int32_t> unresolvedCodes;
  std::string conference;                  // the first conference the item was sent to
  std::vector<std::string> lostConferences;  // conferences named that are not kept here
  std::string senderAddress;  // the sender as the peer names it (the envelope's author)
  bool noNotice = false;      // the envelope's state bit 12: never a non-delivery notice
  bool process = false;       // a recipient is the remote- or batch-administration process
  bool filedBefore = false;   // the ledger knew the item: confirmed again, nothing sent
  std::vector<std::array<uint8_t, kHistorySize>> history;  // the item's history, as received
  // The item record (part 27): the site the item started at, its two dates, its unique ids
  // and its name. Without it (an older peer) the item's origin is the peer's.
  bool haveItem = false;
  uint32_t originSite = 0;
  uint32_t created = 0;
  uint8_t itemIds[8] = {};  // its unique id here and at its origin
  std::string itemName;
  uint8_t senderKind = 0;     // the sender's name kind (part 8, else the envelope's author): 9 a system name
  bool senderPart = false;    // part 8 came: its kind and address hold
  // An item that started at this site came round through a gateway: it is bounced to the
  // owner, and its names and the sites it passed only go into that notice.
  std::vector<std::string> bounceNames;
  std::vector<std::string> bounceRoute;
  bool bounceBody = false;    // the body's last block came: the route follows the names
  size_t namesWritten = 0;    // names already in the document
  OCB* attachment = nullptr;  // the attachment being filled, until its last block
  // A gateway is sent an attachment's resource fork before its data fork, while its file is
  // written data fork first: the resource fork waits here until the data fork has ended.
  std::string heldFork;
  bool heldForkEnded = false;
  bool dataForkEnded = false;
  // A file item (type 35): the peer's long file information (part 43), and the file, made in
  // its recipient's folder once the recipient is resolved and filled by the fork blocks (it
  // is `attachment` until the last one). Until it is submitted a file made is deleted with
  // the item.
  bool haveFileInfo = false;
  uint8_t fileInfo[144] = {};
  bool fileMade = false;
  ObjectId fileId{};
};

}  // namespace

// The items taken and not yet confirmed, oldest first: each confirm's reply is paired with the
// first. An item taken without being filed (bounced, suppressed, nothing to deliver) is
// confirmed too: it holds its place without a key.
struct GatewaySite::Pending {
  std::deque<std::optional<LedgerKey>> keys;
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

// An item with its item record is known by that record: where it started, its creation date,
// its name and its unique ids (a generated sync document's envelope takes a new date at every
// read, so the same item would look new each time). Without one, by the peer's site, the
// envelope's date, the subject and the envelope.
LedgerKey KeyOf(const Inbound& m) {
  unsigned char name[32] = {};
  const std::string& text = m.haveItem ? m.itemName : m.subject;
  name[0] = static_cast<unsigned char>(std::min<size_t>(text.size(), 31));
  std::memcpy(name + 1, text.data(), name[0]);
  // The creation date only: the modification date moves when the item is written at the peer.
  if (m.haveItem) return MakeLedgerKey(m.site->peerSite, m.originSite, m.created, 0, name, m.itemIds, sizeof m.itemIds);
  // A file has no envelope: its file information (with its dates and sizes) stands for it.
  if (m.type == kObjQVF)
    return MakeLedgerKey(m.site->peerSite, m.site->remoteSite, 0, 0, name, m.fileInfo, sizeof m.fileInfo);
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

// Every item the client passes is taken: a Message or a Text (and a conference item, taken as
// the message it was posted as) is filed as a message, a file as a file, and a form message (a
// calendar form sent to someone is one), a form document, a Document and stationery (kept or
// one-time) as documents of their own type.
bool KeepsItsType(uint16_t t) {
  return t == kObjForm || t == kObjFormDoc || t == kObjDocument || t == kObjPermS || t == kObjTempS;
}
// The type of the document an item is filed as (a file stays a file).
uint16_t FiledType(uint16_t t) { return KeepsItsType(t) || t == kObjQVF ? t : uint16_t{kObjMessage}; }
// A file item (a File is taken as a QVF): its sender and recipient go into the file's header,
// not into name lists.
bool IsFileItem(const Inbound& m) { return m.type == kObjQVF; }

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
  // A name no entry's name matches may be an entry's user id exactly: the address a peer gives
  // for a sender here is its user id (the administrator's "_QV_PersAdmin" among them).
  if (result == kGWImportUnresolved && text[0] != 0 && text[0] <= 15) {
    int32_t byId = 0;
    CR found;
    if (ODFindByUserID(text, &byId, &found).ok() && byId == 1) {
      *out = found;
      result = 0;
    }
  }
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
  CR record;
  if (!conference && SplitAddress(n.text, address, where, kAddressMax) != 0) {
    // "address,site": this site's own name leaves the address, whatever kind the name had
    // at the sender. Another site is looked up as a gateway or route when the name is a
    // route or the site is foreign: not the peer's own and not named through a temporary
    // gateway (which knows no sites). Otherwise the address is looked for here.
    const unsigned char* own = GetNameHooks().ownSiteName != nullptr ? GetNameHooks().ownSiteName() : nullptr;
    const bool ownSite = own != nullptr && own[0] != 0 && KLCompareStrings(own, where) == 0;
    unsigned char peer[24] = {};
    KLPStrSet(peer, std::string_view(site->remoteName).substr(0, 23));
    const bool foreign = !ownSite && !site->temporary && !(peer[0] != 0 && KLCompareStrings(peer, where) == 0);
    if (!ownSite && (type == kNTRoute || foreign)) {
      // The gateway or route this server keeps for that site (the gateway and route tables,
      // not a name search: a person may share the site's name), the address kept.
      if (RemoteNameToCR(where, &record) != 0) {
        NameIDFromCR(record, &out->name);
        out->hasAddress = true;
        KLPStrNCopy(out->address, address, kAddressMax);
        return 0;
      }
      if (type == kNTRoute) return kGWImportNoRoute;
      // A site nobody here knows: the peer's idea of the sites differs from ours. The
      // address is looked for here, and the run ends with a warning.
      site->mismatch = true;
    }
    text = address;
  }
  int32_t e = 0;
  if (conference && DirSyncFolderCR(n.text, &record)) {
    // The directory-sync conference: its site lists land in this server's own.
    NameIDFromCR(record, &out->name);
    out->name.SetU8(NameID::kKind, type);
    return 0;
  }
  if (!conference && IsProcessName(text)) {
    // Remote or batch administration: delivered as a script run, from the gateway's mailbox.
    out->name = MakeSystemNameID(text, kNameKindProcess);
    out->name.SetI16(NameID::kVolume, site->gateway.I16(NameID::kVolume));
    out->name.SetI32(NameID::kDirId, site->gateway.I32(NameID::kDirId));
    out->process = true;
    return 0;
  }
  e = FindLocal(text, loose, &record);
  if (e == kGWImportUnresolved && conference && site->linkKind == kGWLinkDoc && gCreateConference != nullptr) {
    // The home server's conferences follow it here.
    e = gCreateConference(type, text).code();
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
  const int32_t e =
      NewMessageObject(where.I16(NameID::kVolume), where.I32(NameID::kDirId), &doc, FiledType(m->type)).code();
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
    // The peer's subject (up to 81 characters) as far as the document's field holds it.
    unsigned char subject[kDocSubjectField] = {};
    KLPStrSet(subject, std::string_view(m->subject).substr(0, kDocSubjectField - 1));
    h.SetSubject(subject);
    // Mail from a peer never passes for this site's own: delivery marks its items as from
    // another site and gives them no local owner, so no batch run ranks it by its sender.
    // Where the item started, as its item record says, else the peer.
    // A Document keeps the mark the store put in that field instead (without it the file does
    // not open as a Document); the mark is no site of this server's either.
    uint32_t origin = m->site->remoteSite != 0 && m->site->remoteSite != ServerSiteId() ? m->site->remoteSite : m->site->peerSite;
    if (m->haveItem && m->originSite != 0) origin = m->originSite;
    if (origin == 0 || origin == ServerSiteId()) origin = 0xFFFFFFFF;
    if (m->type != kObjDocument) h.SetU32(DocHeader::kOriginSite, origin);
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

// The attachment being filled is closed; with the document go its attachments' files.
void DiscardDocument(Inbound* m) {
  if (m->attachment != nullptr) {
    (void)ObjClose(m->attachment, kCloseFromNoList);
    m->attachment = nullptr;
  }
  if (m->fileMade) {
    (void)DeleteObjectFile(m->fileId);
    m->fileMade = false;
  }
  if (m->document == nullptr) return;
  const uint16_t attachments = OFRDocHeader(*m->document->ofr).U16(DocHeader::kAttachCount);
  for (int32_t i = 0; i < attachments; ++i) {
    AttachRec rec;
    int32_t at = i;
    if (AttachRecOp(m->document, &at, &rec, 3).ok()) (void)DeleteObjectFile(AttachmentId(rec));
  }
  const ObjectId id = m->document->ofr->id;
  (void)ItemsDiscardBlock(&m->document);
  (void)DeleteObjectFile(id);
  m->document = nullptr;
}

// The names not yet in the document.
KLErr WriteNames(Inbound* m) {
  for (; m->namesWritten < m->names.size(); ++m->namesWritten) {
    const InboundName& n = m->names[m->namesWritten];
    NameID name = n.name;
    if (!n.deliver) name.SetU8(NameID::kFlags, static_cast<uint8_t>(name.U8(NameID::kFlags) | 0x80));
    const int32_t e = StuffNameExt(m->document, n.part, 32000, &name, kNameInsert, n.hasAddress ? n.address : nullptr).code();
    if (e != 0) return e;
  }
  return 0;
}

// The document, made beside the first recipient's mailbox with the names so far, once a part
// must be written into it (an attachment) or the item is filed. 0 or the code.
KLErr EnsureDocument(Inbound* m) {
  if (m->document != nullptr) return 0;
  if (m->names.empty()) return kGWImportUnresolved;
  const int32_t e = CreateInboundDocument(m, m->names.front().name).code();
  return e != 0 ? KLErr(e) : WriteNames(m);
}

void FailItem(Inbound* m, const char* what, int32_t code);

// Data part 43 of a file: the item's object information (86 bytes), then its file information (58
// bytes), whose name is the file's name and its title.
constexpr size_t kFileInfoAt = 86;
constexpr size_t kFileNameAt = kFileInfoAt + kQVFInfoName;
void TakeFileInfo(Inbound* m, const uint8_t* record) {
  std::memcpy(m->fileInfo, record + kQVPObjDataPayload, sizeof m->fileInfo);
  m->fileInfo[kFileNameAt] = std::min<uint8_t>(m->fileInfo[kFileNameAt], QVPFileInfo::kNameMax);
  m->haveFileInfo = true;
  m->subject.assign(reinterpret_cast<const char*>(m->fileInfo + kFileNameAt + 1), m->fileInfo[kFileNameAt]);
  char line[96];
  std::snprintf(line, sizeof line, "GW: Begin file '%s'\n", m->subject.c_str());
  Trace(line);
}

// The file of a file item, made in its recipient's folder from the peer's file information
// (without a name there, the item record's), with the gateway's name entry as its sender, the
// recipient, and the file's name as its title. The fork blocks fill it from here on.
void CreateInboundFile(Inbound* m, const NameID& recipient) {
  uint8_t info[kQVFInfoSize] = {};
  std::memcpy(info, m->fileInfo + kFileInfoAt, sizeof info);
  if (info[kQVFInfoName] == 0) {
    info[kQVFInfoName] = static_cast<uint8_t>(std::min<size_t>(m->itemName.size(), QVPFileInfo::kNameMax));
    std::memcpy(info + kQVFInfoName + 1, m->itemName.data(), info[kQVFInfoName]);
  }
  OCB* file = nullptr;
  const int32_t e = StartFileObject(recipient.I16(NameID::kVolume), recipient.I32(NameID::kDirId), info, &file).code();
  if (e != 0) {
    FailItem(m, "QV Gateway: Could not create message", e);
    return;
  }
  FileHeader h = OFRFileHeader(*file->ofr);
  unsigned char title[kQVFDescriptionField] = {};
  std::memcpy(title, info + kQVFInfoName, 1u + info[kQVFInfoName]);
  h.SetPStr(FileHeader::kDescription, kQVFDescriptionField, title);
  std::memcpy(h.bytes() + FileHeader::kSender, m->site->gateway.bytes(), kNameIDSize);
  std::memcpy(h.bytes() + FileHeader::kRecipient, recipient.bytes(), kNameIDSize);
  SetOFRFileHeader(*file->ofr, h);
  file->ofr->dataDirty = 1;
  m->fileId = file->ofr->id;
  m->fileMade = true;
  m->attachment = file;
  m->heldFork.clear();
  m->heldForkEnded = m->dataForkEnded = false;
  m->state = kInVolume;
}

// A name of a file item: the first person or conference kept here becomes the file's
// recipient; a file has no name lists, so an address at another site or a process name is
// not one it can be delivered to (unresolved), and later names are only traced.
void TakeFileRecipient(Inbound* m, const InboundName& in, const std::string& text) {
  const uint8_t kind = in.name.U8(NameID::kKind);
  const bool local = kind == kNTPerson || kind == 5 || IsConferenceType(kind);
  if (in.hasAddress || in.process || !local || in.name.I32(NameID::kDirId) == 0) {
    m->unresolved.push_back(text);
    m->unresolvedCodes.push_back(kGWImportUnresolved);
    return;
  }
  if (!m->names.empty()) {
    Trace("GW: ** a file has one recipient; name passed over\n");
    return;
  }
  int32_t refused = 0;
  if (CheckWritable(in.name.I16(NameID::kVolume), &refused)) m->site->stopReason = 1;
  m->names.push_back(in);
  ++m->deliverable;
  m->conferencesOnly = false;
  CreateInboundFile(m, in.name);
}

void TakeNames(Inbound* m, const uint8_t* record, uint16_t part) {
  for (const PartName& n : NamesOf(record)) {
    char line[300];
    std::snprintf(line, sizeof line, "GW: name '%.*s'\n", n.text[0], reinterpret_cast<const char*>(n.text + 1));
    Trace(line);
    InboundName in;
    in.part = part;
    const std::string text(reinterpret_cast<const char*>(n.text + 1), n.text[0]);
    const bool conference = IsConferenceType(static_cast<uint8_t>(n.flags & 0xFF));
    if (conference && m->conference.empty()) m->conference = text.substr(0, 23);
    const int32_t e = ResolveInboundName(m->site, n, &in);
    if (e != 0) {
      m->unresolved.push_back(text);
      m->unresolvedCodes.push_back(e);
      if (conference && part == kDataTo) m->lostConferences.push_back(text);
      continue;
    }
    if (IsFileItem(*m)) {
      TakeFileRecipient(m, in, text);
      continue;
    }
    const uint8_t type = in.name.U8(NameID::kKind);
    if (!IsConferenceType(type)) m->conferencesOnly = false;
    if (in.process) m->process = true;
    // A volume that refuses writes stops the run after this item (stop reason 1).
    int32_t refused = 0;
    if (in.name.I32(NameID::kDirId) != 0 && CheckWritable(in.name.I16(NameID::kVolume), &refused))
      m->site->stopReason = 1;
    ++m->deliverable;
    m->names.push_back(in);
  }
  if (m->document != nullptr && !WriteNames(m).ok()) m->state = kFailed;
}

bool SameNameText(const unsigned char* a, const unsigned char* b) {
  if (a[0] != b[0]) return false;
  for (size_t i = 1; i <= a[0]; ++i)
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  return true;
}

// The path check: a transfer record (action 8) of the item's history that names `name`
// means the item came round to a site it passed before; it is suppressed ("Mail loop at
// site"), never delivered nor answered with a notice.
constexpr uint8_t kTransferAction = 8;
void CheckMailLoop(Inbound* m, const unsigned char* name, int32_t n) {
  if (m->state == kSuppressed || m->type == kObjDocument || name == nullptr || name[0] == 0) return;
  for (const auto& h : m->history) {
    if (h[History::kAction] != kTransferAction) continue;
    unsigned char passed[History::kUserNameField + 1] = {};
    passed[0] = std::min<uint8_t>(h[History::kUserName], History::kUserNameField - 1);
    std::memcpy(passed + 1, h.data() + History::kUserName + 1, passed[0]);
    if (!SameNameText(passed, name)) continue;
    LogErrorPrintf(0, 0, 0, "Mail loop at site: %#s (%d)", name, static_cast<int>(n + 1));
    unsigned char subject[82] = {}, to[64] = {};
    KLPStrSet(subject, m->subject.substr(0, 81));
    if (!m->names.empty()) m->names.front().name.GetPStr(NameID::kName, NameID::kNameField, to);
    LogErrorPrintf(0, 0, 0, " Msg: '%#s' to '%#s'", subject, to);
    m->state = kSuppressed;
    return;
  }
}

// " Path: " and the sites a suppressed item passed, joined by ">" (at most 99 characters).
void LogLoopPath(const Inbound& m) {
  std::string path;
  for (const auto& h : m.history) {
    if (h[History::kAction] != kTransferAction) continue;
    const uint8_t n = std::min<uint8_t>(h[History::kUserName], History::kUserNameField - 1);
    if (!path.empty()) path += ">";
    path.append(reinterpret_cast<const char*>(h.data() + History::kUserName + 1), n);
  }
  if (path.size() > 99) path.resize(99);
  unsigned char text[100] = {};
  KLPStrSet(text, path);
  LogErrorPrintf(0, 0, 0, " Path: %#s", text);
}

// Data part 21: the record is kept for the document, a transfer record checked against the path.
void TakeHistory(Inbound* m, const uint8_t* record) {
  std::array<uint8_t, kHistorySize> h{};
  std::memcpy(h.data(), record + kQVPObjDataPayload, kHistorySize);
  h[History::kUserName] = std::min<uint8_t>(h[History::kUserName], History::kUserNameField - 1);
  if (h[History::kAction] == kTransferAction) {
    unsigned char name[History::kUserNameField + 1] = {};
    name[0] = h[History::kUserName];
    std::memcpy(name + 1, h.data() + History::kUserName + 1, name[0]);
    CheckMailLoop(m, name, 0);  // against the records before it
  }
  try {
    m->history.push_back(h);
  } catch (const std::bad_alloc&) {
    LogMessage("GW: history record dropped (memory)");
  }
}

// Where an item started: at the peer when it passed no other site on its way (no transfer
// record in its history: every site an item crosses adds one), else somewhere further.
bool StartedAtPeer(const Inbound& m) {
  for (const auto& h : m.history)
    if (h[History::kAction] == kTransferAction) return false;
  return true;
}

// Batch administration through this gateway: mode 2 suppresses every script, mode 1 those
// that did not start at the peer's own site (by the item record's origin when the peer names
// its site id, else by the history). True when suppressed.
bool CheckBatchAdmin(Inbound* m) {
  if (m->state == kSuppressed || !m->process) return false;
  const int16_t mode = m->site->batchMode;
  const bool atPeer =
      m->haveItem && m->site->remoteSite != 0 ? m->originSite == m->site->remoteSite : StartedAtPeer(*m);
  if (mode != 2 && !(mode == 1 && !atPeer)) return false;
  unsigned char item[82] = {}, gateway[32] = {};
  KLPStrSet(item, m->subject.substr(0, 81));
  KLPStrSet(gateway, m->site->gatewayName.substr(0, 23));
  const bool script = m->type == kObjDirSync || m->type == kObjSiteSync;
  LogErrorPrintf(0, 0, 0, "Batch Admin %s%#s from %#s suppressed", script ? "" : "Dir Sync/", item, gateway);
  m->state = kSuppressed;
  return true;
}

// Sends a notice made: it never asks for one itself (an undeliverable notice must not travel
// back and forth).
void SendNotice(MsgCB* notice) {
  if (notice->made == 0) return;
  DocHeader h = OFRDocHeader(*notice->message->ofr);
  h.SetU16(DocHeader::kDocState, static_cast<uint16_t>(h.U16(DocHeader::kDocState) | kDocNoNotice));
  SetOFRDocHeader(*notice->message->ofr, h);
  notice->message->ofr->dataDirty = 1;
  Trace("GW: Sending NDN\n");
  if (!FastSendMsg(notice).ok()) LogMessage("GW: Sending NDN failed");
}

// The sender at the peer hears which names could not be taken: a notice from this server
// addressed through the gateway to the sender's address there. None when the envelope says
// never, or when nobody is known to send it to.
void SendImportNotice(const Inbound& m) {
  if (m.noNotice || m.senderAddress.empty() || m.site->gateway.I32(NameID::kDirId) == 0) return;
  if (!m.conference.empty() && !GetConferenceNDNSetting()) {
    // Mail to a conference sends no notices unless the multi-site setup asks for them.
    unsigned char name[24] = {};
    KLPStrSet(name, m.conference);
    LogErrorPrintf(0, 0, 0, "NDN on mail to Conference '%#s' suppressed", name);
    return;
  }
  NameID to = m.site->gateway;
  unsigned char site[40] = {};
  KLPStrSet(site, std::string_view(m.site->remoteName).substr(0, 39));
  if (site[0] != 0) to.SetPStr(NameID::kName, NameID::kNameField, site);
  to.SetI16(NameID::kExtIndex, 1);
  uint8_t address[kExtndNameSize] = {};
  KLPStrSet(address, std::string_view(m.senderAddress).substr(0, 200));
  // A system name sent it (a notice or a server's message): nobody reads a notice there, so
  // the owner has it.
  NameID owner;
  const bool toOwner = m.senderKind == kNameKindSystem && GetOwnerNameID(&owner).ok();
  if (toOwner) {
    to = owner;
    LogMessage("NDN routed to admin");
  }
  unsigned char subject[82] = {}, prefixed[256] = {};
  KLPStrSet(subject, m.subject.substr(0, 81));
  AddSubjectPrefix(subject, gItemCodePage, prefixed, gItemCodePage, 12);
  MsgCB notice;
  InitMsgCB(&notice, to, toOwner ? nullptr : address, nullptr, SystemSenderName(2704), prefixed, 0, 0, 2031);
  for (size_t i = 0; i < m.unresolved.size(); ++i) {
    unsigned char name[256] = {};
    KLPStrSet(name, std::string_view(m.unresolved[i]).substr(0, 200));
    AppendNDNLine(&notice, to, nullptr, name, m.unresolvedCodes[i], 0);
  }
  if (m.unresolved.empty()) AppendNoticeText(&notice, 9, 0);
  if (toOwner) AppendNoticeLine(&notice, 10);
  SendNotice(&notice);
}

// An item whose item record says it started here came back through a gateway (a routing
// loop, or a peer that took this site's id): the owner hears of it, with the names it was
// addressed to and the sites it passed. Without an owner nothing is sent.
void SendBounceNotice(const Inbound& m) {
  if (m.noNotice) return;
  NameID owner;
  if (!GetOwnerNameID(&owner).ok()) return;
  unsigned char subject[82] = {}, prefixed[256] = {};
  KLPStrSet(subject, m.subject.substr(0, 81));
  AddSubjectPrefix(subject, gItemCodePage, prefixed, gItemCodePage, 12);
  MsgCB notice;
  InitMsgCB(&notice, owner, nullptr, nullptr, SystemSenderName(2704), prefixed, 0, 0, 2031);
  AppendNoticeLine(&notice, 11);
  auto line = [&notice](const std::string& text) {
    unsigned char p[256] = {};
    KLPStrSet(p, std::string_view(text).substr(0, 200));
    (void)MsgPrintf(&notice, "%#s\r", static_cast<const unsigned char*>(p));
  };
  for (const std::string& name : m.bounceNames) line(name);
  if (m.bounceBody) AppendNoticeLine(&notice, 12);
  for (const std::string& site : m.bounceRoute) line(site);
  line(m.site->gatewayName);
  SendNotice(&notice);
}

void FailItem(Inbound* m, const char* what, int32_t code) {
  LogError(what, code);
  m->error = code;
  m->state = kFailed;
}

// Data part 7 as the client passes it for a downloaded attachment: the record's head, the
// attachment's descriptor (70 bytes), a zero word, then its file information (58 bytes). The
// attachment is made in the document and filled by the blocks that follow. With descriptor
// bit 4 it names attachment (index word) for deletion instead.
constexpr size_t kAttachInfoAt = kQVPObjDataPayload + 70 + 4;
void TakeAttachment(Inbound* m, const uint8_t* record) {
  const uint16_t flags = QVPRec16(record, kQVPObjDataPayload + QVPAttachData::kFlags);
  if ((flags & 0x10) != 0) {
    if (m->document != nullptr) (void)DeleteAttachment(m->document, QVPRec16(record, QVPObjectData::kIndex));
    return;
  }
  if (m->attachment != nullptr) {
    FailItem(m, "Copying attachment", kGWCErrIncomplete);  // the last one never ended
    return;
  }
  int32_t e = EnsureDocument(m).code();
  uint8_t info[kQVFInfoSize];
  std::memcpy(info, record + kAttachInfoAt, sizeof info);
  // A file information block without a name takes the descriptor's.
  if (info[kQVFInfoName] == 0) {
    const uint8_t* name = record + kQVPObjDataPayload + QVPAttachData::kName;
    info[kQVFInfoName] = std::min<uint8_t>(name[0], 31);
    std::memcpy(info + kQVFInfoName + 1, name + 1, info[kQVFInfoName]);
  }
  int32_t index = 0;
  m->heldFork.clear();
  m->heldForkEnded = m->dataForkEnded = false;
  if (e == 0) e = StartAttachmentFile(m->document, info, 0, &m->attachment, &index).code();
  if (e != 0) {
    FailItem(m, "Copying attachment", e);
    return;
  }
  KLByteReader r(info, sizeof info, kQVPHostOrder);
  const uint64_t bytes = uint64_t{r.U32At(kQVFInfoDataLength)} + r.U32At(kQVFInfoRsrcLength);
  char line[96];
  std::snprintf(line, sizeof line, "GW: Attachment '%.*s' %ldK\n", info[kQVFInfoName],
                reinterpret_cast<const char*>(info + kQVFInfoName + 1), static_cast<long>((bytes + 1023) / 1024));
  Trace(line);
}

// Writes a block to the attachment being filled; a failed write fails the item.
bool WriteAttachmentBlock(Inbound* m, uint16_t fork, const uint8_t* bytes, uint32_t length, bool last) {
  const int32_t e = AppendFileBlock(&m->attachment, fork, bytes, length, last).code();
  if (e == 0) return true;
  m->attachment = nullptr;  // closed by the failed write
  FailItem(m, "Downloading attachment", e);
  return false;
}

// Parts 12 and 13: a block of the attachment being filled. The data fork goes first into the
// file; a resource fork that comes before it is held until it has ended.
void TakeAttachmentBlock(Inbound* m, const uint8_t* record) {
  if (m->attachment == nullptr) {
    Trace("GW: ** attachment block without an attachment\n");
    return;
  }
  const uint16_t dt = QVPRec16(record, QVPObjectData::kDataType);
  const uint16_t word = QVPRec16(record, QVPObjectData::kLength);
  const uint32_t length = std::min<uint32_t>(word & QVPObjectData::kLengthMask, kQVPRecordSize - QVPObjectData::kBytes);
  const bool last = (word & QVPObjectData::kLastChunk) != 0;
  const uint8_t* bytes = record + QVPObjectData::kBytes;
  if (dt == kRsrcFork && !m->dataForkEnded) {
    if (m->heldForkEnded) return;  // a block after the fork's end
    m->heldFork.append(reinterpret_cast<const char*>(bytes), length);
    m->heldForkEnded = last;
    return;
  }
  if (dt == kDataFork && m->dataForkEnded) return;
  if (!WriteAttachmentBlock(m, dt, bytes, length, last) || dt != kDataFork || !last) return;
  m->dataForkEnded = true;
  if (!m->heldForkEnded) return;  // its blocks still come, and go straight in
  // The held resource fork, in blocks of at most a record's bytes, the last one marked.
  const std::string held = std::move(m->heldFork);
  constexpr size_t kBlock = kQVPRecordSize - QVPObjectData::kBytes;
  size_t at = 0;
  do {
    const size_t n = std::min(kBlock, held.size() - at);
    const bool end = at + n >= held.size();
    if (!WriteAttachmentBlock(m, kRsrcFork, reinterpret_cast<const uint8_t*>(held.data()) + at, static_cast<uint32_t>(n), end))
      return;
    at += n;
  } while (at < held.size());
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
  // Whatever the mail queue held for the remote site goes on to delivery now.
  if (site->remoteSite != 0) ReleaseHeldItems(false, site->remoteSite);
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
  // A conference item comes as the message it was posted as (a directory sync relayed from a
  // site further away waits in the peer's directory-sync conference as one): delivery makes it
  // a conference item again where it lands in a conference.
  m->type = type == kObjFile ? uint16_t{35} : type == kObjConfItem ? static_cast<uint16_t>(kObjMessage) : type;
  m->formId = static_cast<int16_t>(QVPRec16(open, QVPOpenReply::kFormId));
  return m;
}

// Data part 27, the item record: where the item started, its dates, ids and name. An item that
// started at this site has come round: it is bounced to the owner. Only a peer that names a
// site id of its own, not ours, says so: a peer that shares this site's id, or has none set
// (its items then carry its server id, which every post office starts with), would make
// every item of its look like ours.
void TakeItemRecord(Inbound* m, const uint8_t* record) {
  KLByteReader r(record + kQVPObjDataPayload, kPayload, kQVPHostOrder);
  m->haveItem = true;
  m->created = r.U32At(QVPItemInfoData::kCreated);
  m->originSite = r.U32At(QVPItemInfoData::kOriginSite);
  std::memcpy(m->itemIds, record + kQVPObjDataPayload + QVPItemInfoData::kUid, sizeof m->itemIds);
  const uint8_t n = std::min<uint8_t>(record[kQVPObjDataPayload + QVPItemInfoData::kName], QVPItemInfoData::kNameMax);
  m->itemName.assign(reinterpret_cast<const char*>(record + kQVPObjDataPayload + QVPItemInfoData::kName + 1), n);
  const uint32_t own = ServerSiteId();
  const uint32_t peer = m->site->remoteSite;
  if (m->originSite != 0 && m->originSite == own && peer != 0 && peer != own && m->state != kBounce) {
    LogMessage("Remote message received with this Site ID (Possible Gateway loop)");
    m->state = kBounce;
  }
}

// Data part 8, the sender: its kind word (low byte the name kind, bit 15 the remote form
// "address,site") and its name; the address is what a notice goes back to.
void TakeSender(Inbound* m, const uint8_t* record) {
  KLByteReader r(record + kQVPObjDataPayload, kPayload, KLByteOrder::kLittle);
  const uint16_t kind = r.U16();
  const uint8_t n = r.U8();
  if (!r.ok() || r.remaining() < n) return;
  std::string text(reinterpret_cast<const char*>(record + kQVPObjDataPayload + 3), n);
  const size_t comma = text.rfind(',');
  if ((kind & 0x8000) != 0 && comma != std::string::npos) text.resize(comma);
  if (text.size() > ((kind & 0x8000) != 0 ? 200u : 39u)) text.resize((kind & 0x8000) != 0 ? 200 : 39);
  m->senderAddress = text;
  m->senderKind = static_cast<uint8_t>(kind & 0xFF);
  m->senderPart = true;
}

// A bounced item's parts only feed the notice: its names, the body's end (the route follows)
// and the sites in its history (its envelope and subject are kept as for any item).
void TakeForBounce(Inbound* m, const uint8_t* record) {
  const uint16_t dt = QVPRec16(record, QVPObjectData::kDataType);
  if (dt == kDataTo || dt == kDataCc || dt == kDataBcc) {
    for (const PartName& n : NamesOf(record)) m->bounceNames.emplace_back(reinterpret_cast<const char*>(n.text + 1), n.text[0]);
  } else if (dt == kDataBody && (QVPRec16(record, QVPObjectData::kLength) & QVPObjectData::kLastChunk) != 0) {
    m->bounceBody = true;
  } else if (dt == kDataHistory) {
    const uint8_t* h = record + kQVPObjDataPayload;
    const uint8_t n = std::min<uint8_t>(h[History::kUserName], History::kUserNameField - 1);
    m->bounceRoute.emplace_back(reinterpret_cast<const char*>(h + History::kUserName + 1), n);
  }
}

// The typed value a form-field part carries in its bytes (wire type and data): its bytes and
// their count, bounded by the record.
const uint8_t* FieldValue(const uint8_t* record, size_t* length) {
  *length = std::min<size_t>(QVPRec16(record, QVPObjectData::kLength) & QVPObjectData::kLengthMask,
                             QVPObjectData::kMaxBytes);
  return record + QVPObjectData::kBytes;
}

// A tagged form field (parts 1000 and above), one a part, its index in the index word. Kept
// until the document is made; a value that runs past its part fails the item.
constexpr size_t kMostFieldBytes = size_t{16} << 20;
void TakeField(Inbound* m, const uint8_t* record, uint16_t field) {
  size_t length = 0;
  const uint8_t* value = FieldValue(record, &length);
  uint32_t size = 0;
  if (!TypedValueSize(value, length, &size)) {
    FailItem(m, "Saving form data", kSrvErrOutsideFile);
    return;
  }
  m->fieldBytes += size;
  if (m->fieldBytes > kMostFieldBytes) {
    FailItem(m, "Saving form data", kSrvErrResourceLimit);
    return;
  }
  m->fields.push_back(TaggedField{field, QVPRec16(record, QVPObjectData::kIndex), std::vector<uint8_t>(value, value + size)});
}

// Data part 8008: the item's form id, a typed 16-bit number (one that does not convert changes
// nothing). The document takes it when it is made, or at once when it exists.
void TakeFormId(Inbound* m, const uint8_t* record) {
  size_t length = 0;
  const uint8_t* value = FieldValue(record, &length);
  bool error = false;
  const int32_t n = FieldToLong(value, length, -32768, 32767, &error);
  if (error) return;
  m->formId = static_cast<int16_t>(n);
  if (m->document == nullptr) return;
  DocHeader h = OFRDocHeader(*m->document->ofr);
  h.SetI16(DocHeader::kFormId, m->formId);
  SetOFRDocHeader(*m->document->ofr, h);
  m->document->ofr->dataDirty = 1;
}

// The parts of a file item: its item record, its long file information, its recipient and its
// two forks; any other part is not a file's.
void TakeFilePart(Inbound* m, const uint8_t* record) {
  const uint16_t dt = QVPRec16(record, QVPObjectData::kDataType);
  switch (dt) {
    case kDataFileInfo: TakeItemRecord(m, record); break;
    case kDataFileInfoLong: TakeFileInfo(m, record); break;
    case kDataTo: TakeNames(m, record, dt); break;
    case kDataFork: case kRsrcFork: TakeAttachmentBlock(m, record); break;
    default: {
      char line[64];
      std::snprintf(line, sizeof line, "GW: ** Part %d discarded\n", static_cast<int>(dt));
      Trace(line);
      break;
    }
  }
}

void Part(void* message, const uint8_t* record) {
  auto* m = static_cast<Inbound*>(message);
  if (m->state == kFailed || m->state == kSuppressed) return;
  const uint16_t dt = QVPRec16(record, QVPObjectData::kDataType);
  if (m->state == kBounce && dt != kDataEnvelope && dt != kDataSubject) {
    TakeForBounce(m, record);
    return;
  }
  if (IsFileItem(*m)) {
    TakeFilePart(m, record);
    if (MTAQueueNearlyFull()) m->site->stopReason = 3;
    return;
  }
  switch (dt) {
    case kDataFileInfo: TakeItemRecord(m, record); break;
    case kDataSender: TakeSender(m, record); break;
    case kDataEnvelope: {
      std::memcpy(m->envelope, record + kQVPObjDataPayload, sizeof m->envelope);
      m->haveEnvelope = true;
      // The author's name at the peer, then its unique id and the state word (bit 12: no
      // notice ever), each read only inside the record.
      KLByteReader r(record + kQVPObjDataPayload, kPayload, KLByteOrder::kLittle);
      (void)r.Skip(QVPEnvelopeData::kAuthorFlags);
      const uint16_t authorKind = r.U16();
      const uint8_t n = std::min<uint8_t>(r.U8(), 39);
      unsigned char author[40] = {};
      if (r.ok() && r.remaining() >= n) (void)r.Bytes(author + 1, n);
      author[0] = r.ok() ? n : 0;
      if (!m->senderPart) {
        // The sender part, when it came, holds the sender; else the envelope's author.
        m->senderAddress.assign(reinterpret_cast<const char*>(author + 1), author[0]);
        m->senderKind = static_cast<uint8_t>(authorKind & 0xFF);
      }
      (void)r.Skip(4);
      const uint16_t state = r.U16();
      m->noNotice = r.ok() && (state & kDocNoNotice) != 0;
      break;
    }
    case kDataHistory: TakeHistory(m, record); break;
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
      // Blocks: the length in the low 15 bits (the last block marked in bit 15), the bytes. The
      // first block of a text part replaces what an earlier copy of the part left; form data
      // is added to as it comes.
      const uint16_t word = QVPRec16(record, QVPObjectData::kLength);
      const size_t length = std::min<size_t>(word & QVPObjectData::kLengthMask, kQVPRecordSize - QVPObjectData::kBytes);
      if (dt != kDataForm && m->writing.insert(dt).second) m->texts[dt].clear();
      if ((word & ~QVPObjectData::kLengthMask) != 0) m->writing.erase(dt);
      m->texts[dt].append(reinterpret_cast<const char*>(record + QVPObjectData::kBytes), length);
      break;
    }
    case kDataTruncate: {
      // {part, new length}: a text part cut; a length past the part is refused (1020).
      const uint16_t part = QVPRec16(record, kQVPObjDataPayload);
      const uint32_t length = QVPRec32(record, kQVPObjDataPayload + 2);
      if (part != kDataBody && part != kDataStyle && part != kDataThread && part != kDataISD && part != kDataDocEd) {
        Trace("GW: ** Part 45 discarded\n");
        break;
      }
      std::string& text = m->texts[part];
      if (length > text.size()) {
        FailItem(m, "Saving message text", kSrvErrOutsideFile);
        break;
      }
      text.resize(length);
      break;
    }
    case kDataAttach: TakeAttachment(m, record); break;
    case kDataFork: case kRsrcFork: TakeAttachmentBlock(m, record); break;
    case kFormIdPart: TakeFormId(m, record); break;
    default: {
      if (dt >= kDataFirstField) {
        TakeField(m, record, dt);
        break;
      }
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

// The item's history as received, then this transfer: a record naming the gateway it came
// by, which the next site's loop check reads.
KLErr WriteHistory(Inbound* m) {
  for (const auto& h : m->history) {
    unsigned char name[History::kUserNameField + 1] = {};
    name[0] = h[History::kUserName];
    std::memcpy(name + 1, h.data() + History::kUserName + 1, name[0]);
    KLByteReader r(h.data(), h.size(), KLByteOrder::kLittle);
    const HistoryUser user{name, r.U32At(History::kUserId)};
    const int32_t e = AddHistoryRec(m->document, h[History::kAction], user, r.U32At(History::kTime),
                                    static_cast<uint8_t>(h[History::kDetail] & 0x1F))
                          .code();
    if (e != 0) return e;
  }
  unsigned char gateway[32] = {};
  KLPStrSet(gateway, m->site->gatewayName.substr(0, 23));
  const HistoryUser via{gateway, m->site->gateway.U32(NameID::kId)};
  return AddHistoryRec(m->document, kTransferAction, via, 0, 6).code();
}

KLErr FileItem(Inbound* m) {
  GatewaySite* site = m->site;
  const LedgerKey key = KeyOf(*m);
  const uint16_t before = ImportLedgerState(key);
  unsigned char queueName[24] = {};
  const std::string tag = ImportQueueName(LedgerKeyHash(key));
  KLPStrSet(queueName, tag);
  if (before == kLedgerFiled || before == kLedgerConfirmed) {
    // Filed before (the peer still held it, or the confirm was lost): confirmed again.
    char line[160];
    std::snprintf(line, sizeof line, "GW: '%s' was filed before; confirmed again\n", m->subject.c_str());
    Trace(line);
    DiscardDocument(m);
    m->filedBefore = true;
    site->pending->keys.push_back(key);
    return 0;
  }
  // A file item's file is whole once its last fork block is written; it has no history.
  int32_t e = IsFileItem(*m) ? (m->fileMade && m->attachment == nullptr ? 0 : kGWCErrIncomplete) : EnsureDocument(m).code();
  if (e == 0 && !IsFileItem(*m)) e = WriteHistory(m);
  for (const auto& [part, bytes] : m->texts)
    if (e == 0 && !bytes.empty()) e = AppendDocPart(m->document, part, bytes);
  for (const TaggedField& f : m->fields) {
    if (e != 0) break;
    e = PutDocField(m->document, f.id, f.index, static_cast<uint32_t>(f.value.size()), 0, kFieldReplace, f.value.data())
            .code();
    if (e != 0) LogError("Saving form data", e);
  }
  if (e == 0 && m->document != nullptr) {
    e = FlushObj(m->document, nullptr, nullptr).code();
    if (e == 0 && m->document->ofr->file != nullptr) e = ItemsFlushData(m->document).code();
  }
  if (e == 0) e = ImportLedgerNote(key, kLedgerPending, Now()).code();
  if (e == 0) {
    MTASubmission s;
    s.item = m->document != nullptr ? m->document->ofr->id : m->fileId;
    s.item.type = FiledType(m->type);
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
  m->fileMade = false;  // the queue has it now
  char line[64];
  std::snprintf(line, sizeof line, "GW: Sending message [%d]\n", 0);
  Trace(line);
  site->pending->keys.push_back(key);
  return 0;
}

// Whether the item (by its ledger key's hash) is left at the peer for the first time since
// the server started; the list is begun afresh once it holds 4096 items.
bool FirstTimeLeft(uint32_t keyHash) {
  static std::set<uint32_t> left;
  if (left.size() >= 4096) left.clear();
  return left.insert(keyHash).second;
}

KLErr FinishItem(Inbound* m, int32_t result) {
  if (m->state == kBounce) {
    // Taken (nothing of it is delivered): the owner hears of it once it is whole.
    if (result == 0) SendBounceNotice(*m);
    DiscardDocument(m);
    delete m;
    return result;
  }
  int32_t rc = result;
  if (result == 0 && m->attachment != nullptr && m->state != kFailed && m->state != kSuppressed)
    FailItem(m, "Downloading attachment", kGWCErrIncomplete);  // its last block never came
  if (result == 0 && m->state != kFailed && m->state != kSuppressed && !IsFileItem(*m)) {
    // The path: neither the gateway it came by nor this site may be among the sites passed.
    unsigned char gateway[32] = {};
    KLPStrSet(gateway, m->site->gatewayName.substr(0, 23));
    CheckMailLoop(m, gateway, 1);
    const unsigned char* own = GetNameHooks().ownSiteName != nullptr ? GetNameHooks().ownSiteName() : nullptr;
    CheckMailLoop(m, own, 2);
    (void)CheckBatchAdmin(m);
  }
  if (m->state == kSuppressed && m->type != kObjDocument) LogLoopPath(*m);
  if (result == 0 && m->state != kFailed && m->state != kSuppressed) {
    for (size_t i = 0; i < m->unresolved.size(); ++i) {
      std::string line = "GW: name unresolved: " + m->unresolved[i] + " (" + std::to_string(m->unresolvedCodes[i]) + ")";
      LogPrintf("%s", LogSafeText(line).c_str());
    }
    if (IsFileItem(*m) && m->names.empty()) {
      // Nobody here to give the file to, and no sender to tell: taken, it would be lost. It
      // stays at the peer, logged once an item while the server runs.
      if (FirstTimeLeft(LedgerKeyHash(KeyOf(*m)))) {
        unsigned char name[82] = {};
        KLPStrSet(name, m->subject.substr(0, 81));
        LogErrorPrintf(0, 0, 0, "Message '%#s' has no deliverable recipients", name);
        LogErrorPrintf(0, kGWImportUnresolved, 0, "Gateway import: file '%#s' left at the peer", name);
      }
      rc = kGWImportUnresolved;
    } else if (m->deliverable < 1 || m->names.empty()) {
      unsigned char subject[82] = {};
      KLPStrSet(subject, m->subject.substr(0, 81));
      LogErrorPrintf(0, 0, 0, "Message '%#s' has no deliverable recipients", subject);
      for (const std::string& lost : m->lostConferences) {
        unsigned char name[40] = {};
        KLPStrSet(name, std::string_view(lost).substr(0, 39));
        LogErrorPrintf(0, 0, 0, "  could not find conference '%#s'", name);
      }
      LogErrorPrintf(0, 0, 0, "Message undeliverable (%#s)", subject);
      SendImportNotice(*m);
      rc = 0;  // nothing to deliver: taken, so the peer does not offer it again
    } else {
      rc = FileItem(m);
      // Names that could not be taken are told to the sender once the rest is filed.
      if (rc == 0 && !m->unresolved.empty() && !m->filedBefore) SendImportNotice(*m);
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

// 0 confirms the item at the peer: one taken without a ledger key holds its place among the
// confirms still to be answered.
KLErr Finish(void* message, int32_t result) {
  GatewaySite* site = static_cast<Inbound*>(message)->site;
  const size_t before = site->pending->keys.size();
  const KLErr rc = FinishItem(static_cast<Inbound*>(message), result);
  if (rc.ok() && site->pending->keys.size() == before) site->pending->keys.emplace_back(std::nullopt);
  return rc;
}

void Confirmed(void* context) {
  auto* site = static_cast<GatewaySite*>(context);
  if (site->pending->keys.empty()) return;
  if (site->pending->keys.front().has_value())
    (void)ImportLedgerNote(*site->pending->keys.front(), kLedgerConfirmed, Now());
  site->pending->keys.pop_front();
}

}  // namespace

void SetCreateConferenceHook(CreateConferenceHook hook) { gCreateConference = hook; }

int32_t ResolvePendingImports(uint32_t now) {
  int32_t marked = 0;
  for (const LedgerKey& key : ImportLedgerPending()) {
    unsigned char name[24] = {};
    KLPStrSet(name, ImportQueueName(LedgerKeyHash(key)));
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
