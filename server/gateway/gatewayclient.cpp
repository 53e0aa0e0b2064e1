#include "server/gateway/gatewayclient.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"
#include "server/gateway/gatewaysched.h"
#include "server/store/format/srverrors.h"

// Stays global: a log switch of the process, set from the INI file or the console like the log's own.
bool gGatewayClientBanner = true;

namespace {

constexpr uint16_t kClientVersion = 5700;
constexpr uint16_t kLoginFlags = 0x0080 | 0x0040 | 8;  // gateway peer, gateway login, kind 8
constexpr int32_t kMaxDepth = 4;
constexpr size_t kAttachEntry = 250;
constexpr size_t kAttachHead = kQVPObjDataPayload + 70;  // the record's head and the descriptor
constexpr int32_t kFirstEndVersion = 1675;              // peers from this version end a stream with part 24
constexpr int32_t kSiteObject = -3;
// Offsets in the login record this client reads.
constexpr int32_t kLoginSiteId = 42;

// An open folder level.
struct Level {
  uint32_t object = 0;
  uint32_t index = 0;
  uint16_t type = 0;
};

// One remote item being taken in.
struct MsgObj {
  uint32_t object = 0;
  uint32_t index = 0;
  uint16_t type = 0;
  Level parent;                     // the folder it was opened from
  uint32_t download = 0;            // 0 none, 2 requested, 3 answered
  std::vector<std::array<uint8_t, kAttachEntry>> attachments;
  void* inbound = nullptr;
  bool headerSent = false;
  bool allIn = false;
  std::string subject;              // at most 81
  uint8_t envelope[kQVPRecordSize] = {};
  bool haveEnvelope = false;
  uint8_t sender[kQVPRecordSize] = {};
  bool haveSender = false;
  uint32_t attachObject = 0;
  uint32_t attachIndex = 0;
  uint16_t attachType = 0;
  bool attachmentSkipped = false;   // a download failed: the item is not filed whole
};

bool IsMessageType(uint16_t t) {
  return t == 3 || t == 4 || t == 5 || t == 6 || t == 12 || t == 17 || t == 22 || t == 31 || t == 32;
}
bool IsFileType(uint16_t t) { return t == 6 || t == 35; }

int32_t LocalOffset() {
  const time_t now = time(nullptr);
  struct tm local;
  return localtime_r(&now, &local) != nullptr ? static_cast<int32_t>(local.tm_gmtoff) : 0;
}

}  // namespace

struct GatewayClient {
  LCB* link = nullptr;
  GatewayClientIO io;
  GatewayImport import;
  std::string userId;
  std::string password;
  uint16_t codePage = 1252;
  bool siteMade = false;
  uint32_t remoteDesktop = 0;
  bool loggedIn = false;
  int32_t result = 0;
  int32_t gmtOffset = 0;
  int32_t remoteVersion = 0;
  uint32_t remoteSite = 0;
  std::string remoteSiteName;
  std::string folderName;
  uint32_t state = kGWCLogin;
  bool expectSpecial = false;
  int32_t lastRequest = 0;
  uint32_t replyTimer = 0;
  uint32_t inactivityTimer = 0;
  uint32_t downloadParent = 0;
  int32_t depth = 0;
  Level levels[kMaxDepth];
  bool nextFolderDeferred = false;
  int32_t depthLimit = 0;
  uint32_t flags = 0;
  int32_t sizeLimit = 0;
  uint32_t currentSpecial = 0;
  int32_t specialLevel = -1;
  uint16_t nextClientRef = 100;
  std::vector<MsgObj*> messages;  // newest first
  // The peer counts an item read once it is opened. Opens not yet answered, confirms not yet
  // answered, and items handed back unread (see GiveBack) are counted so that a stop never
  // leaves an opened item behind as read, and a hand-back's reply is not taken for a confirm.
  int32_t opensOut = 0;
  int32_t confirmsOut = 0;
  bool stopDeferred = false;             // a stop waits for the open reply still to come
  std::vector<uint32_t> givenBack;       // objects handed back: their late parts are dropped

  ~GatewayClient() {
    if (!password.empty()) std::memset(password.data(), 0, password.size());
  }
};

namespace {

void Print(GatewayClient* c, const std::string& line) {
  if (c->io.print != nullptr) c->io.print(c->io.context, line.c_str());
  else KLConsolePrintf("%s", line.c_str());
}

// "Gateway[site]: text" on the console.
void Report(GatewayClient* c, const std::string& text) { Print(c, "Gateway[" + c->remoteSiteName + "]: " + text + "\n"); }

template <typename... Args>
void Trace(GatewayClient* c, int32_t level, const char* format, Args... args) {
  if (gGatewayTrace < level) return;
  char line[256];
  std::snprintf(line, sizeof line, format, args...);
  Print(c, line);
}

void Send(GatewayClient* c, int32_t code, uint8_t* record) {
  c->lastRequest = code;
  c->replyTimer = KLTickCount();
  KLErr e = 0;
  if (c->io.send != nullptr) e = c->io.send(c->io.context, code, record);
  else if (c->link != nullptr) e = LinkSendEvent(c->link, code, record, 0);
  c->state = kGWCWaiting;
  if (!e.ok() && c->result == 0) c->result = e.code();
}

void Stop(GatewayClient* c, int32_t code);

void SendOpen(GatewayClient* c, uint32_t object, uint32_t index, uint16_t a, uint16_t b, bool sizeText) {
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, QVPOpenRequest::kContainer, static_cast<uint16_t>(object));
  (void)QVPSet16(rec, QVPOpenRequest::kIndex, static_cast<uint16_t>(index));
  (void)QVPSet16(rec, QVPOpenRequest::kClientRef, c->nextClientRef++);
  (void)QVPSet16(rec, QVPOpenRequest::kOpenFlags, a);
  (void)QVPSet16(rec, QVPOpenRequest::kSecondFlags, b);
  ++c->opensOut;
  if (sizeText) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "SZ %ld", static_cast<long>(c->sizeLimit / 1024));
    rec[QVPOpenRequest::kPath] = static_cast<uint8_t>(n);
    std::memcpy(rec + QVPOpenRequest::kPath + 1, text, static_cast<size_t>(n));
  }
  Send(c, kQVPOpenListItem, rec);
}

void SendClose(GatewayClient* c, uint32_t object) {
  Trace(c, 2, "GWC: > Closing ObjID %d\n", static_cast<int>(object));
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, QVPCloseRequest::kObject, static_cast<uint16_t>(object));
  Send(c, kQVPCloseObject, rec);
}

// The item is taken: deleted at the peer when it came from a mailbox and mail is not kept
// there, else marked.
void Confirm(GatewayClient* c, const Level& parent, uint32_t index) {
  Trace(c, 3, "GWC: > Confirm Obj (%d,%d)\n", static_cast<int>(parent.object), static_cast<int>(index));
  ++c->confirmsOut;
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, 0, static_cast<uint16_t>(parent.object));
  if (parent.type == 24 && (c->flags & kGWCKeepRemote) == 0) {
    (void)QVPSet16(rec, QVPDeleteRequest::kDataType, 1);
    (void)QVPSet16(rec, QVPDeleteRequest::kIndex, static_cast<uint16_t>(index));
    Send(c, kQVPDeleteFieldData, rec);
  } else {
    (void)QVPSet16(rec, QVPUpdateRequest::kFieldId, 15);
    (void)QVPSet16(rec, QVPUpdateRequest::kIndex, static_cast<uint16_t>(index));
    (void)QVPSet16(rec, QVPUpdateRequest::kWord, 0);
    Send(c, kQVPUpdateField, rec);
  }
}

// An item opened at the peer counts as read there, so its next-unread scan would never offer
// it again: one this run does not take (the run is stopped) is marked unread again and closed.
void GiveBack(GatewayClient* c, const Level& parent, uint32_t index, uint32_t object) {
  Trace(c, 3, "GWC: > Give back Obj (%d,%d)\n", static_cast<int>(parent.object), static_cast<int>(index));
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, 0, static_cast<uint16_t>(parent.object));
  (void)QVPSet16(rec, QVPUpdateRequest::kFieldId, 15);
  (void)QVPSet16(rec, QVPUpdateRequest::kIndex, static_cast<uint16_t>(index));
  (void)QVPSet16(rec, QVPUpdateRequest::kWord, 1);
  Send(c, kQVPUpdateField, rec);
  c->givenBack.push_back(object);
  SendClose(c, object);
}

// The special folder to scan next: its code, 0 to go on inside the current one, -1 none.
int32_t NextSpecialFolder(GatewayClient* c) {
  struct Row {
    uint32_t flag;
    int32_t code;
    int32_t limit;
  };
  static constexpr Row kOrder[] = {{kGWCScanSiteSync, 4, 1},
                                   {kGWCScanDirSync, 3, 1},
                                   {kGWCScanMailbox, 1, 1},
                                   {kGWCScanCalendar, 21, 1},
                                   {kGWCScanOffline, 2, 3}};
  for (const Row& r : kOrder) {
    if ((c->flags & r.flag) == 0) continue;
    if (c->currentSpecial == r.flag) return 0;
    c->currentSpecial = r.flag;
    c->depthLimit = r.limit;
    return r.code;
  }
  return -1;
}

void NextGatewayItem(GatewayClient* c, uint32_t n);

void OpenNextGatewayItem(GatewayClient* c) {
  const int32_t special = NextSpecialFolder(c);
  if (special < 0) {
    NextGatewayItem(c, 0);
    return;
  }
  if (special > 0) {
    Trace(c, 2, "GWC: > OpenSpecial (%d,%d)\n", 1, static_cast<int>(special));
    c->expectSpecial = true;
    c->specialLevel = c->depth;
    SendOpen(c, 1, static_cast<uint32_t>(special), 0x80, 0, false);
    return;
  }
  if (c->depth < 1) {
    NextGatewayItem(c, 0);
    return;
  }
  const Level& l = c->levels[c->depth - 1];
  uint16_t b = 0x40;
  const bool sized = c->sizeLimit > 0;
  if (sized) b |= 0x08;
  if (c->depth - c->specialLevel >= c->depthLimit) b |= 0x10;
  SendOpen(c, l.object, l.index, 0xC0, b, sized);
}

// Leaves the current level (n 0) or moves it to index n and opens the next item.
void NextGatewayItem(GatewayClient* c, uint32_t n) {
  if (n == 0 && c->depth > 0) {
    SendClose(c, c->levels[c->depth - 1].object);
    --c->depth;
    if (c->depth == c->specialLevel) {
      c->flags &= ~c->currentSpecial;
      c->currentSpecial = 0;
      c->specialLevel = -1;
    }
  }
  if (c->depth < 1) {
    Stop(c, 0);
    return;
  }
  Level& l = c->levels[c->depth - 1];
  if (n > 0) l.index = n;
  else ++l.index;
  OpenNextGatewayItem(c);
}

MsgObj* FindMessage(GatewayClient* c, uint32_t object) {
  for (MsgObj* m : c->messages)
    if (m->object == object) return m;
  return nullptr;
}

void FreeMessage(GatewayClient* c, MsgObj* m) {
  c->messages.erase(std::remove(c->messages.begin(), c->messages.end(), m), c->messages.end());
  delete m;
}

// The item is complete or abandoned: the import files it or throws it away; a filed item is
// confirmed at the peer.
void FinishGatewayMessage(GatewayClient* c, MsgObj* m, int32_t result, bool close) {
  m->allIn = true;
  // An item whose attachment could not be taken is not filed without it: it stays at the peer
  // (not confirmed), and the scan goes on.
  const int32_t taken = result == 0 && m->attachmentSkipped ? kGWCErrIncomplete : result;
  int32_t filed = taken;
  if (m->inbound != nullptr && c->import.finish != nullptr) filed = c->import.finish(m->inbound, taken).code();
  else if (m->inbound == nullptr && result == 0) filed = kGWCErrIncomplete;
  m->inbound = nullptr;
  m->attachments.clear();
  Trace(c, 3, "GWC: Message %d AllIn Result=%d, Destructor=%d\n", static_cast<int>(m->object), static_cast<int>(result),
        static_cast<int>(filed));
  const Level parent = m->parent;
  const uint32_t index = m->index;
  const uint32_t object = m->object;
  FreeMessage(c, m);
  if (close) SendClose(c, object);
  if (filed == 0) Confirm(c, parent, index);
  if (result != 0 || c->state == kGWCFinished || c->state == kGWCLogout || c->state == kGWCHolding) return;
  if (!c->nextFolderDeferred) {
    if (c->depth > 0) NextGatewayItem(c, c->levels[c->depth - 1].index + 1);
    return;
  }
  if (c->messages.empty()) {
    Trace(c, 3, "GWC: Next folder (was deferred)\n");
    c->nextFolderDeferred = false;
    NextGatewayItem(c, 0);
  }
}

void Pass(GatewayClient* c, MsgObj* m, const uint8_t* record) {
  if (m->inbound != nullptr && c->import.part != nullptr) c->import.part(m->inbound, record);
}

// A part made by the client in place of the one received, for the same object.
void PassMade(GatewayClient* c, MsgObj* m, uint16_t dataType, const uint8_t* payload, size_t length) {
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, QVPObjectData::kObjectNumber, static_cast<uint16_t>(m->object));
  (void)QVPSet16(rec, QVPObjectData::kDataType, dataType);
  std::memcpy(rec + kQVPObjDataPayload, payload, std::min(length, sizeof rec - kQVPObjDataPayload));
  Pass(c, m, rec);
}

// The subject, sender and envelope go on once, before the first name.
void ForwardMessageHeader(GatewayClient* c, MsgObj* m) {
  if (m->headerSent) return;
  m->headerSent = true;
  uint8_t subject[82] = {};
  subject[0] = static_cast<uint8_t>(std::min<size_t>(m->subject.size(), 81));
  std::memcpy(subject + 1, m->subject.data(), subject[0]);
  PassMade(c, m, kDataSubject, subject, 1u + subject[0]);
  if (m->haveSender) Pass(c, m, m->sender);
  if (m->haveEnvelope) Pass(c, m, m->envelope);
}

void DownloadNextAttachment(GatewayClient* c, MsgObj* m) {
  if (m->attachIndex < m->attachments.size()) {
    Trace(c, 2, "GWC:  > Download (%d,%d)\n", static_cast<int>(m->object), static_cast<int>(m->attachIndex));
    uint8_t rec[kQVPRecordSize] = {};
    (void)QVPSet16(rec, QVPDownloadRequest::kContainer, static_cast<uint16_t>(m->object));
    (void)QVPSet16(rec, QVPDownloadRequest::kIndex, static_cast<uint16_t>(m->attachIndex));
    (void)QVPSet16(rec, QVPDownloadRequest::kClientRef, static_cast<uint16_t>(m->object));
    c->downloadParent = m->object;
    m->download = 2;
    Send(c, kQVPDownload, rec);
    c->state = kGWCTaking;
    return;
  }
  m->download = 0;
  if (m->allIn) FinishGatewayMessage(c, m, 0, true);
}

// Data part 7: an attachment entry, or with descriptor bit 4 the deletion of one already listed.
// The entry is the part's first 250 bytes: the object data record's 8-byte head, then the
// descriptor the payload holds.
void TakeAttachmentEntry(GatewayClient* c, MsgObj* m, const uint8_t* record) {
  const uint16_t descriptorFlags = QVPRec16(record, kQVPObjDataPayload + QVPAttachData::kFlags);
  if ((descriptorFlags & 0x10) != 0) {
    const uint32_t number = QVPRec16(record, QVPObjectData::kIndex);
    Trace(c, 3, "GWC: Delete attachment %d\n", static_cast<int>(number));
    if (number < m->attachments.size()) {
      // The kept entry's head and descriptor with bit 4 set, the rest zero.
      uint8_t part[kQVPRecordSize] = {};
      std::memcpy(part, m->attachments[number].data(), kAttachHead);
      constexpr int32_t kFlagsAt = kQVPObjDataPayload + QVPAttachData::kFlags;
      (void)QVPSet16(part, kFlagsAt, static_cast<uint16_t>(QVPRec16(part, kFlagsAt) | 0x10));
      Pass(c, m, part);
    }
  } else {
    std::array<uint8_t, kAttachEntry> kept{};
    std::memcpy(kept.data(), record, kAttachEntry);
    try {
      m->attachments.push_back(kept);
    } catch (const std::bad_alloc&) {
      Report(c, "Failure to add attachment");
    }
  }
  if (m->download == 0) DownloadNextAttachment(c, m);
}

void MessageData(GatewayClient* c, MsgObj* m, const uint8_t* record) {
  const uint16_t dt = QVPRec16(record, QVPObjectData::kDataType);
  uint8_t rec[kQVPRecordSize];
  std::memcpy(rec, record, sizeof rec);
  // A file's item record is taken as any item's (its dates moved to local time).
  if (IsFileType(m->type) && dt != kDataFileInfo) {
    switch (dt) {
      case kDataTo: case 12: case 43: Pass(c, m, rec); break;
      case 13:
        Pass(c, m, rec);
        if ((QVPRec16(rec, QVPObjectData::kLength) & QVPObjectData::kLastChunk) != 0) {
          ++m->attachIndex;
          DownloadNextAttachment(c, m);
        }
        break;
      case kDataEOF: FinishGatewayMessage(c, m, 0, true); break;
      default: Report(c, "Illegal part in file"); break;
    }
    return;
  }
  switch (dt) {
    case kDataEnvelope: {
      std::memcpy(m->envelope, rec, sizeof rec);
      const uint32_t date = QVPRec32(rec, kQVPObjDataPayload + QVPEnvelopeData::kDate);
      (void)QVPSet32(m->envelope, kQVPObjDataPayload + QVPEnvelopeData::kDate, date + static_cast<uint32_t>(c->gmtOffset));
      m->haveEnvelope = true;
      break;
    }
    case kDataTo: case kDataCc: case kDataBcc: case kDataFwd:
      ForwardMessageHeader(c, m);
      Pass(c, m, rec);
      break;
    case kDataAttach: TakeAttachmentEntry(c, m, rec); break;
    case kDataSubject: {
      const uint8_t n = std::min<uint8_t>(rec[kQVPObjDataPayload], 81);
      const std::string piece(reinterpret_cast<const char*>(rec + kQVPObjDataPayload + 1), n);
      if (c->remoteVersion < 5350) m->subject += piece;
      else m->subject = piece;
      if (m->subject.size() > 81) m->subject.resize(81);
      break;
    }
    case 8:  // the sender, kept for the header
      std::memcpy(m->sender, rec, sizeof rec);
      m->haveSender = true;
      break;
    case kDataHistory: {
      const uint32_t t = QVPRec32(rec, 10);
      (void)QVPSet32(rec, 10, t + static_cast<uint32_t>(c->gmtOffset));
      Pass(c, m, rec);
      break;
    }
    case kDataEOF:
      ForwardMessageHeader(c, m);
      if (m->attachments.empty()) {
        FinishGatewayMessage(c, m, 0, true);
      } else {
        m->allIn = true;
        if (m->download == 0) DownloadNextAttachment(c, m);
      }
      break;
    case kDataFileInfo: {
      // The item record: its name stands for the subject until the subject comes; its two
      // dates are moved to local time (the second only when it is a date at all).
      constexpr int32_t kName = kQVPObjDataPayload + QVPItemInfoData::kName;
      const uint8_t n = std::min<uint8_t>(rec[kName], 29);
      m->subject.assign(reinterpret_cast<const char*>(rec + kName + 1), n);
      constexpr int32_t kFirst = kQVPObjDataPayload + QVPItemInfoData::kModified;
      constexpr int32_t kSecond = kQVPObjDataPayload + QVPItemInfoData::kCreated;
      (void)QVPSet32(rec, kFirst, QVPRec32(rec, kFirst) + static_cast<uint32_t>(c->gmtOffset));
      const uint32_t second = QVPRec32(rec, kSecond);
      if (second > 1) (void)QVPSet32(rec, kSecond, second + static_cast<uint32_t>(c->gmtOffset));
      Pass(c, m, rec);
      break;
    }
    default: Pass(c, m, rec); break;
  }
}

MsgObj* FindAttachment(GatewayClient* c, uint32_t object);
void AttachmentData(GatewayClient* c, MsgObj* m, const uint8_t* record);

void ObjectData(GatewayClient* c, const uint8_t* record) {
  const int16_t object = static_cast<int16_t>(QVPRec16(record, QVPObjectData::kObjectNumber));
  const uint16_t dt = QVPRec16(record, QVPObjectData::kDataType);
  Trace(c, 4, "GWC:  < ObjData ObjID %d DataType %d\n", static_cast<int>(object), static_cast<int>(dt));
  if (object == kSiteObject) {
    if ((c->flags & kGWCSiteData) != 0 && c->import.sitePart != nullptr) c->import.sitePart(c->import.context, record);
    return;
  }
  if (object == 0) return;
  const uint32_t id = static_cast<uint16_t>(object);
  if (std::find(c->givenBack.begin(), c->givenBack.end(), id) != c->givenBack.end()) return;
  if (MsgObj* m = FindMessage(c, id)) {
    MessageData(c, m, record);
    return;
  }
  if (MsgObj* m = FindAttachment(c, id)) {
    AttachmentData(c, m, record);
    return;
  }
  for (int32_t i = c->depth - 1; i >= 0; --i) {
    if (c->levels[i].object != id) continue;
    if (dt == kDataList) return;
    if (dt == kDataFileInfo && i == c->depth - 1 && c->state == kGWCFolderName) {
      const uint8_t* name = record + kQVPObjDataPayload + QVPItemInfoData::kName;
      const uint8_t n = std::min<uint8_t>(name[0], 23);
      c->folderName.assign(reinterpret_cast<const char*>(name + 1), n);
      Trace(c, 2, "GWC: Scanning '%s' at level %d\n", c->folderName.c_str(), static_cast<int>(c->depth));
      OpenNextGatewayItem(c);
      return;
    }
    // Whatever else a folder streams (its listing, its end) the scan does not need.
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "ObjID %d of ObjData %d not found.", static_cast<int>(object), static_cast<int>(dt));
  Report(c, text);
}

void LoginReply(GatewayClient* c, const uint8_t* record) {
  const int32_t rc = QVPRec16(record, QVPLoginRecord::kResult);
  if (rc != 0) {
    Stop(c, rc);
    return;
  }
  c->loggedIn = true;
  c->remoteDesktop = 0;
  c->gmtOffset = LocalOffset() - static_cast<int8_t>(record[QVPLoginRecord::kQuarterHours]) * 900;
  c->remoteVersion = static_cast<int16_t>(QVPRec16(record, QVPLoginRecord::kServerVersion));
  c->remoteSite = QVPRec32(record, kLoginSiteId);
  const uint8_t n = std::min<uint8_t>(record[QVPLoginRecord::kText], 23);
  c->remoteSiteName.assign(reinterpret_cast<const char*>(record + QVPLoginRecord::kText + 1), n);
  if (c->import.newSite != nullptr && !c->import.newSite(c->import.context, record)) {
    Stop(c, kGWCErrNoMemory);
    return;
  }
  c->siteMade = c->import.newSite != nullptr;
  if (c->link != nullptr) LinkSetPeerVersion(c->link, static_cast<uint32_t>(c->remoteVersion));
  SendOpen(c, c->remoteDesktop, 0, 0x80, 0, false);
  c->state = kGWCDesktop;
}

void OpenReply(GatewayClient* c, int32_t code, const uint8_t* record) {
  const uint8_t* open = code == kQVPOpenListItem ? record + QVPOpenReply::kItemRecord : record;
  const int32_t rc = code == kQVPOpenListItem ? QVPRec16(record, QVPOpenReply::kItemResult) : QVPRec16(open, QVPOpenReply::kResult);
  const uint32_t object = QVPRec16(open, QVPOpenReply::kObjectNumber);
  const uint16_t type = open[QVPOpenReply::kType];
  Trace(c, 2, "GWC: < ObjOpenReply %d (%d) rc %d%s\n", static_cast<int>(object),
        c->depth > 0 ? static_cast<int>(c->levels[c->depth - 1].index) : 0, static_cast<int>(rc),
        rc == kSrvErrOutsideFile ? " No more items" : "");
  if (c->opensOut > 0) --c->opensOut;
  if (c->stopDeferred && c->state == kGWCWaiting) {
    // The run was stopped while this open was on its way: what it opened goes back, then the
    // stop goes on.
    c->stopDeferred = false;
    if (rc == 0 && object != 0 && !c->expectSpecial && c->depth > 0) {
      const uint32_t index = code == kQVPOpenListItem ? QVPRec16(record, QVPOpenReply::kItemIndex)
                                                      : c->levels[c->depth - 1].index;
      if (IsMessageType(type)) GiveBack(c, c->levels[c->depth - 1], index, object);
      else SendClose(c, object);
    }
    Stop(c, c->result);
    return;
  }
  if (c->state == kGWCDesktop) {
    Trace(c, 3, "GWC: Desktop opened\n");
  } else if (c->state != kGWCWaiting) {
    Report(c, "Not expecting an open reply");
    return;
  }
  const bool special = c->expectSpecial;
  const bool desktop = c->state == kGWCDesktop;
  c->expectSpecial = false;
  if (rc != 0) {
    if (desktop) {
      Stop(c, rc);
      return;
    }
    if (rc == kSrvErrOutsideFile || special) {
      if (special) {
        // A special folder the peer does not keep: the next one.
        c->flags &= ~c->currentSpecial;
        c->currentSpecial = 0;
        c->specialLevel = -1;
        OpenNextGatewayItem(c);
        return;
      }
      if (!c->messages.empty()) {
        c->nextFolderDeferred = true;
        c->state = kGWCTaking;
        return;
      }
      Trace(c, 3, "GWC: Next folder\n");
      NextGatewayItem(c, 0);
      return;
    }
    char text[96];
    std::snprintf(text, sizeof text, "Could not open gatewayed object, error %d%s. Skipped.", static_cast<int>(rc),
                  rc == kSrvErrAccessDenied ? " (Access Denied)" : "");
    Report(c, text);
    if (c->remoteVersion >= 2226 && c->depth > 0) NextGatewayItem(c, c->levels[c->depth - 1].index + 1);
    else NextGatewayItem(c, 0);
    return;
  }
  if (desktop) c->remoteDesktop = object;
  // An open by index answers the index of the item it found (the next unread from there).
  if (code == kQVPOpenListItem && !desktop && !special && c->depth > 0)
    c->levels[c->depth - 1].index = QVPRec16(record, QVPOpenReply::kItemIndex);
  if (!desktop && !special && c->depth >= kMaxDepth) {
    Report(c, "Nested conference skipped");
    SendClose(c, object);
    NextGatewayItem(c, c->levels[c->depth - 1].index + 1);
    return;
  }
  if (!desktop && !special && c->depth > 0 && IsMessageType(type)) {
    auto* m = new (std::nothrow) MsgObj;
    if (m == nullptr) {
      Stop(c, kGWCErrNoMemory);
      return;
    }
    m->object = object;
    m->index = c->levels[c->depth - 1].index;
    m->type = type;
    m->parent = c->levels[c->depth - 1];
    if (c->import.newMessage != nullptr) m->inbound = c->import.newMessage(c->import.context, type, open);
    c->messages.insert(c->messages.begin(), m);
    if (c->import.newMessage != nullptr && m->inbound == nullptr) {
      Stop(c, kGWCErrNoMemory);
      return;
    }
    c->state = kGWCTaking;
    return;
  }
  if (c->depth >= kMaxDepth) {
    Report(c, "Nested conference skipped");
    SendClose(c, object);
    return;
  }
  c->levels[c->depth++] = Level{object, 0, type};
  if (special || desktop) {
    Trace(c, 2, "GWC: Scanning at level %d\n", static_cast<int>(c->depth));
    OpenNextGatewayItem(c);
    return;
  }
  c->state = kGWCFolderName;
}

void DownloadReply(GatewayClient* c, const uint8_t* record) {
  const int32_t rc = QVPRec16(record, QVPDownloadReply::kResult);
  Trace(c, 2, "GWC:  < DownloadReply Parent %d ObjID %d rc %d\n", static_cast<int>(c->downloadParent),
        static_cast<int>(QVPRec16(record, QVPDownloadReply::kObjectNumber)), static_cast<int>(rc));
  MsgObj* m = FindMessage(c, c->downloadParent);
  if (m == nullptr) {
    Report(c, "No attach parent");
    return;
  }
  // A reply that names no attachment object (a short or blank record) is as bad as a refusal:
  // no data would ever come for it, and the run would wait until it timed out.
  const uint16_t attachObject = QVPRec16(record, QVPDownloadReply::kObjectNumber);
  if (rc != 0 || attachObject == 0 || m->attachIndex >= m->attachments.size()) {
    Report(c, "Skip bad attachment");
    m->attachmentSkipped = true;
    ++m->attachIndex;
    DownloadNextAttachment(c, m);
    return;
  }
  m->download = 3;
  m->attachObject = attachObject;
  m->attachType = record[QVPDownloadReply::kType];
  const auto& entry = m->attachments[m->attachIndex];
  if (gGatewayTrace >= 3) {
    const uint8_t* name = entry.data() + kQVPObjDataPayload + QVPAttachData::kName;
    const int n = std::min<int>(name[0], QVPFileInfo::kNameMax);
    Trace(c, 3, "GWC:  Attachment [%d]: '%.*s'\n", static_cast<int>(m->attachIndex), n, reinterpret_cast<const char*>(name + 1));
  }
  // In the reply's place: the entry's head and descriptor, a zero word, then the reply's file
  // information, from which the import makes the attachment.
  uint8_t part[kQVPRecordSize] = {};
  std::memcpy(part, entry.data(), kAttachHead);
  std::memcpy(part + kAttachHead + 4, record + QVPDownloadReply::kInfo, QVPFileInfo::kSize);
  Pass(c, m, part);
}

// A part of the attachment being downloaded (its own object number): both forks' blocks go on
// (a gateway is sent the resource fork first, then the data fork); the attachment's end
// moves to the next attachment. A peer too old to send the end has ended it with the last
// block of the data fork.
void AttachmentData(GatewayClient* c, MsgObj* m, const uint8_t* record) {
  const uint16_t dt = QVPRec16(record, QVPObjectData::kDataType);
  const bool lastBlock = (QVPRec16(record, QVPObjectData::kLength) & QVPObjectData::kLastChunk) != 0;
  if (dt == kDataFork || dt == kRsrcFork) Pass(c, m, record);
  const bool ended = dt == kDataEOF || (c->remoteVersion < kFirstEndVersion && dt == kDataFork && lastBlock);
  if (!ended) return;
  m->attachObject = 0;
  m->download = 0;
  ++m->attachIndex;
  DownloadNextAttachment(c, m);
}

MsgObj* FindAttachment(GatewayClient* c, uint32_t object) {
  for (MsgObj* m : c->messages)
    if (m->download == 3 && m->attachObject == object) return m;
  return nullptr;
}

void Stop(GatewayClient* c, int32_t code) {
  if (c->state == kGWCFinished || c->state == kGWCLogout) {
    if (c->result == 0) c->result = code;
    return;
  }
  const bool holding = c->state == kGWCHolding;
  if (c->loggedIn && c->opensOut > 0 && code != kGWCErrNoReply) {
    // An open is on its way: the item it opens is handed back when its reply comes (a reply
    // that never comes ends the run on the reply time-out). A stop asked again meanwhile
    // changes nothing but the code.
    if (!c->stopDeferred) Trace(c, 2, "GWC: Stop waits for the open reply\n");
    if (!c->stopDeferred || code != 0) c->result = code;
    c->stopDeferred = true;
    c->state = kGWCWaiting;
    return;
  }
  c->result = code;
  if (c->loggedIn && !holding) {
    // Items opened and not yet taken go back unread: the import drops what it has of them.
    while (!c->messages.empty()) {
      MsgObj* m = c->messages.back();
      if (m->inbound != nullptr && c->import.finish != nullptr) (void)c->import.finish(m->inbound, kGWCErrIncomplete);
      m->inbound = nullptr;
      const Level parent = m->parent;
      const uint32_t index = m->index, object = m->object;
      FreeMessage(c, m);
      GiveBack(c, parent, index, object);
    }
  }
  if (c->loggedIn) {
    if (code == 0 && !holding && c->io.peerRunning != nullptr && c->io.peerRunning(c->io.context)) {
      Trace(c, 2, "GWC: Logout waits for the peer's run\n");
      c->state = kGWCHolding;
      c->inactivityTimer = KLTickCount();
      return;
    }
    Trace(c, 2, "GWC: > Logout\n");
    uint8_t rec[kQVPRecordSize] = {};
    Send(c, kQVPLogout, rec);
    c->state = kGWCLogout;
    c->inactivityTimer = KLTickCount();
    return;
  }
  c->state = kGWCFinished;
}

KLErr WaitForGatewayLink(GatewayClient* c) {
  int16_t progress = -1;
  for (;;) {
    if (c->state == kGWCFinished) return kGWCErrStopped;
    uint32_t flags = 0;
    LinkStatusRecord status{};
    KLErr e = LinkIdle(c->link);
    if (e.ok()) e = LinkGetStatus(c->link, &flags, &status);
    if (!e.ok()) return e;
    if (status.progress != progress) progress = status.progress;
    if ((flags & kLinkStatusOpen) != 0) return 0;
    if ((flags & kLinkStatusFailed) != 0)
      return progress == 10   ? kQVPErrLineBusy
             : progress == 11 ? kQVPErrNoDialTone
             : progress == 12 ? kQVPErrNoAnswer
                              : kQVPErrServerModemSilent;
    if (c->io.wait != nullptr) {
      const KLErr w = c->io.wait(c->io.context);
      if (!w.ok()) return w;
    }
  }
}

}  // namespace

KLErr StartGatewayClient(const GatewayClientStart& start, GatewayClient** out) {
  *out = nullptr;
  if (gGatewayClientBanner) KLConsolePrintf("Velloridge Gateway Client Version 1.7%s\n", " ");
  auto* c = new (std::nothrow) GatewayClient;
  if (c == nullptr) return kGWCErrNoMemory;
  c->link = start.link;
  c->io = start.io;
  c->import = start.import;
  c->userId = start.userId.substr(0, 15);
  c->password = start.password.substr(0, 12);
  c->codePage = start.codePage;
  c->flags = start.flags;
  if (c->link != nullptr) {
    const KLErr e = WaitForGatewayLink(c);
    if (!e.ok()) {
      delete c;
      return e;
    }
  }
  uint8_t rec[kQVPRecordSize] = {};
  rec[QVPLoginRequest::kUserId] = static_cast<uint8_t>(c->userId.size());
  std::memcpy(rec + QVPLoginRequest::kUserId + 1, c->userId.data(), c->userId.size());
  rec[QVPLoginRequest::kPassword] = static_cast<uint8_t>(c->password.size());
  std::memcpy(rec + QVPLoginRequest::kPassword + 1, c->password.data(), c->password.size());
  (void)QVPSet16(rec, QVPLoginRequest::kClientVersion, kClientVersion);
  (void)QVPSet16(rec, QVPLoginRequest::kClientFlags, kLoginFlags);
  (void)QVPSet16(rec, QVPLoginRequest::kCodePage, c->codePage);
  Send(c, kQVPLogin, rec);
  std::memset(rec, 0, sizeof rec);  // the password stays in no buffer
  c->state = kGWCLogin;
  c->inactivityTimer = KLTickCount();
  if (c->result != 0) {
    const int32_t e = c->result;
    delete c;
    return e;
  }
  *out = c;
  return 0;
}

void GatewayClientEvent(GatewayClient* c, int32_t code, const uint8_t* record) {
  if (c == nullptr || c->state == kGWCFinished) return;
  switch (code) {
    case kQVPLogin: LoginReply(c, record); break;
    case kQVPLogout: c->state = kGWCFinished; break;
    case kQVPOpenObject: case 62: case kQVPOpenListItem: OpenReply(c, code, record); break;
    case kQVPObjectData: ObjectData(c, record); break;
    case kQVPUpdateField: case kQVPDeleteFieldData:
      // Replies come in turn: the confirms' first, then the hand-backs'.
      if (c->confirmsOut > 0) {
        --c->confirmsOut;
        if (c->import.confirmed != nullptr) c->import.confirmed(c->import.context);
      }
      break;
    case kQVPCloseObject: {
      const uint32_t object = QVPRec16(record, QVPCloseReply::kObject);
      if (MsgObj* m = FindMessage(c, object); m != nullptr && !m->allIn) FinishGatewayMessage(c, m, kGWCErrIncomplete, false);
      break;
    }
    case kQVPDownload: DownloadReply(c, record); break;
    case 38: Stop(c, kGWCErrStopped); break;
    case 48: return;  // keep-alive: not traffic
    case 54: Trace(c, 1, "cNewNotify\n"); break;
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "GWC: Packet not handled %d\n", static_cast<int>(code));
      Print(c, text);
      return;
    }
  }
  c->inactivityTimer = KLTickCount();
}

void GatewayClientIdle(GatewayClient* c) {
  if (c == nullptr || c->state == kGWCFinished) return;
  const uint32_t now = KLTickCount();
  if (c->state == kGWCHolding) {
    // The peer's run has time-outs of its own; the link's failure ends this one.
    if (c->io.peerRunning != nullptr && c->io.peerRunning(c->io.context)) return;
    Stop(c, c->result);
    return;
  }
  if (c->state == kGWCDesktop || c->state == kGWCWaiting || c->state == kGWCLogin) {
    if (now - c->replyTimer > kGWCTimeoutTicks) {
      Report(c, "Reply timeout");
      c->loggedIn = c->state != kGWCLogin && c->loggedIn;
      Stop(c, kGWCErrNoReply);
    }
    return;
  }
  if (now - c->inactivityTimer > kGWCTimeoutTicks) {
    if (c->state == kGWCLogout) c->state = kGWCFinished;
    else Stop(c, kGWCErrSilence);
  }
}

void StopGatewayClientRun(GatewayClient* c, int32_t code) {
  if (c != nullptr) Stop(c, code);
}

void SetGatewaySizeLimit(GatewayClient* c, int32_t bytes) {
  if (c != nullptr) c->sizeLimit = bytes;
}

void DestroyGatewayClient(GatewayClient* c) {
  if (c == nullptr) return;
  while (!c->messages.empty()) {
    MsgObj* m = c->messages.front();
    const uint32_t object = m->object;
    if (m->inbound != nullptr && c->import.finish != nullptr) (void)c->import.finish(m->inbound, kGWCErrIncomplete);
    FreeMessage(c, m);
    if (c->loggedIn && c->state != kGWCFinished) SendClose(c, object);
  }
  if (c->loggedIn && c->state != kGWCFinished && c->state != kGWCLogout) {
    uint8_t rec[kQVPRecordSize] = {};
    Send(c, kQVPLogout, rec);
  }
  if (c->import.releaseSite != nullptr) c->import.releaseSite(c->import.context);
  delete c;
}

uint32_t GatewayClientState(const GatewayClient* c) { return c != nullptr ? c->state : kGWCFinished; }
KLErr GatewayClientResult(const GatewayClient* c) { return c != nullptr ? c->result : 0; }

size_t GatewayClientPath(const GatewayClient* c, uint8_t* out, size_t room) {
  room = std::min<size_t>(room, 25);
  size_t n = 0;
  for (int32_t i = 0; i < c->depth && n < room; ++i) out[n++] = static_cast<uint8_t>(c->levels[i].type | 0x80);
  if (!c->messages.empty() && n < room) {
    const MsgObj* m = c->messages.front();
    out[n++] = static_cast<uint8_t>(m->type | 0x80);
    if (m->download == 3 && n < room) out[n++] = static_cast<uint8_t>(m->attachType | 0x80);
  }
  return n;
}
