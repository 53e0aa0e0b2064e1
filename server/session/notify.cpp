#include "server/session/notify.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/random.h"
#include "protocol/qvp_agent.h"
#include "protocol/qvp_appletalk.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_ipx.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_udp.h"
#include "runtime/klagentauth.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klcrc.h"
#include "runtime/klmd5.h"
#include "runtime/klscramble.h"
#include "runtime/klstring.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/session/loginthrottle.h"
#include "server/session/session.h"
#include "server/store/items/itemrec.h"
#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/objpath.h"
#include "server/store/format/profformat.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/profiles/userprofile.h"

namespace {

constexpr uint32_t kRegisteredLife = 1800;  // seconds after the last registration
constexpr uint32_t kPendingLife = 60;       // seconds to answer a challenge
constexpr size_t kChallengeBytes = 12;      // 96 bits, 24 hexadecimal characters

struct NotifyEntry {
  AgentPeer peer;
  uint32_t stamp = 0;       // task seconds of the last registration or challenge
  int16_t volume = 0;       // the mailbox
  int32_t folderId = 0;
  uint32_t key = 0;         // CRC-32 of the user id's text (0 stored as 1); 0: free
  int16_t loginCount = 0;   // the user's client sessions; new mail is told only while 0
  bool pending = false;     // challenged, not yet answered
  unsigned char userId[16] = {};   // length-prefixed, as registered
  char challenge[kChallengeBytes * 2 + 1] = {};
};

struct Table {
  std::vector<NotifyEntry> entries;
  size_t usedEnd = 0;  // one past the highest entry ever filled
  LCB* links[3] = {};  // UDP, AppleTalk, IPX
};

Table& T() {
  static auto* t = new Table;
  return *t;
}

uint32_t Now() {
  KLSeconds now = 0;
  (void)KLTaskGetDateTime(&now);
  return now;
}

uint16_t ServerCodePage() { return ServerSysProfile().U16(SysProfile::kServerCodePage); }

uint32_t KeyOf(const unsigned char* userId) {
  const uint32_t crc = KLCrc32(userId + 1, static_cast<int16_t>(userId[0]));
  return crc == 0 ? 1 : crc;
}

bool SameUser(const NotifyEntry& e, const unsigned char* userId) {
  return e.userId[0] == userId[0] && std::memcmp(e.userId + 1, userId + 1, userId[0]) == 0;
}

// The 32-bit number the waits of an address are kept under.
uint32_t AddressKey(const AgentPeer& p) {
  if (p.kind == kAgentKindUDP) {
    uint32_t a = 0;
    std::memcpy(&a, p.address + 4, 4);
    return a;
  }
  return KLCrc32(p.address, static_cast<int16_t>(std::min<uint16_t>(p.addressLength, 20)));
}

std::string NameText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A user id from outside as a log line may show it: control characters become '?'.
std::string LogName(const unsigned char* p) {
  std::string out = NameText(p);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// ---- The links ---------------------------------------------------------------------------

// One datagram of a link: true with its data, code and sender; false when none waits or it
// was dropped (*dropped tells which).
template <class Link>
bool TakeDatagram(LCB* lcb, uint16_t kind, uint8_t* data, int32_t* code, int32_t* length, AgentPeer* peer,
                  KLErr* error) {
  auto* link = static_cast<Link*>(lcb->dataLink.get());
  uint8_t* frame = nullptr;
  *error = link->GetFrame(&frame);
  if (!error->ok() || frame == nullptr) return false;
  AgentDatagram d;
  const bool good = ReadAgentDatagram(frame, link->HeldLength(frame), &d);
  if (good) {
    std::memset(data, 0, kQVPRecordSize);
    std::memcpy(data, d.data, d.length);
    *code = d.code;
    *length = d.length;
    NetAddressRecord address = {};
    link->GetFrameAddress(frame, &address);
    *peer = AgentPeer{};
    peer->kind = kind == kAgentKindIPX && address.kind >= 1 && address.kind <= 4 ? address.kind : kind;
    peer->addressLength = std::min<uint16_t>(address.length, 20);
    std::memcpy(peer->address, address.address, peer->addressLength);
  } else if (KLGetDebugLevel() >= 5 && frame != nullptr) {
    KLConsolePrintf("Checksum error on incoming (%u) packet...\n", static_cast<unsigned>(frame[kQVPOffCommand]));
  }
  link->ReleaseFrame(frame);
  if (good) SwapRequestFields(data, *code, kQVPReading);
  return good;
}

LCB* LinkOfKind(uint16_t kind) {
  if (kind == kAgentKindUDP) return T().links[0];
  if (kind == kAgentKindAppleTalk) return T().links[1];
  if (kind >= 1 && kind <= 4) return T().links[2];
  return nullptr;
}

// ---- Notices -----------------------------------------------------------------------------

void SendNotice(const AgentPeer& peer, uint8_t code, uint16_t notice, uint8_t* record) {
  QVPPutHost16(record, kNoticeCode, notice);
  QVPPutHost16(record, kNoticeCodePage, ServerCodePage());
  const int32_t e = SendAgentDatagram(peer, code, record, static_cast<int32_t>(kNoticeSize));
  if (e != 0 && KLGetDebugLevel() >= 5) LogErrorPrintf(0, e, 0, "Notice to %s not sent", AgentPeerText(peer).c_str());
}

// A fresh random challenge for the entry, sent as notice 0xFFFC; the entry is pending.
void Challenge(NotifyEntry& e, uint32_t now) {
  uint8_t random[kChallengeBytes];
  if (!vell::platform::SecureRandomBytes(random, sizeof random)) {
    // Without the system's generator no challenge can be trusted: the entry stays pending
    // with no challenge, and no answer ever matches it.
    LogError("Notify: no random challenge", kSrvErrResourceLimit);
    std::memset(e.challenge, 0, sizeof e.challenge);
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < kChallengeBytes; ++i) {
      e.challenge[2 * i] = kHex[random[i] >> 4];
      e.challenge[2 * i + 1] = kHex[random[i] & 15];
    }
    e.challenge[kChallengeBytes * 2] = '\0';
  }
  e.pending = true;
  e.volume = 0;
  e.folderId = 0;
  e.stamp = now;
  if (e.challenge[0] == '\0') return;
  uint8_t record[kQVPRecordSize] = {};
  const size_t n = std::strlen(e.challenge);
  record[kNoticeSubject] = static_cast<uint8_t>(n);
  std::memcpy(record + kNoticeSubject + 1, e.challenge, n);
  SendNotice(e.peer, kAgentNotice, kNoticeChallenge, record);
}

// The item fields of a message as a notice carries them (40 bytes at `out`): its type, date,
// flags, size, icon, and its name (the sender) of at most 23 characters at +16.
void PackNameInfo(const ItemRec& item, uint8_t* out) {
  QVPPutHost16(out, 0, item.U16(ItemRec::kType));
  QVPPutHost32(out, 2, item.U32(ItemRec::kCreated));
  QVPPutHost16(out, 6, item.U16(ItemRec::kFlags));
  QVPPutHost16(out, 8, item.U16(ItemRec::kSizeK));
  QVPPutHost16(out, 12, item.U16(ItemRec::kIconId));
  const uint8_t* name = item.bytes() + ItemRec::kName;
  const size_t n = std::min<size_t>(name[0], std::min<size_t>(ItemRec::kNameField - 1, kNoticeSenderMax));
  out[16] = static_cast<uint8_t>(n);
  std::memcpy(out + 17, name + 1, n);
}

// ---- Registration ------------------------------------------------------------------------

// The answer to a registration challenge as the server's throttle counts it: by the peer's
// address and by the user id, apart from logins.
ThrottledAttempt RegistrationAttempt(const AgentPeer& peer, const unsigned char* userId) {
  ThrottledAttempt a;
  a.kind = AttemptKind::kNotifierRegistration;
  a.address = AddressKey(peer);
  a.user = NameText(userId);
  return a;
}

// Takes the answer's turn: false (logged) while wrong answers of this user id or this address,
// or another answer being looked at, make it wait.
bool TakeTurn(ThrottledAttempt* attempt, const AgentPeer& peer, const unsigned char* userId, uint32_t tick) {
  uint32_t retry = 0;
  if (ServerLoginThrottle().Begin(attempt, tick, &retry)) return true;
  LogPrintf("Notify registration on %s from %s refused - wait after failed answers", LogName(userId).c_str(),
            AgentPeerText(peer).c_str());
  return false;
}

// The digest the user's notifier keeps: MD5 of the user id and the stored password (in the
// client's code page, a-z upper-cased). The one place the password is read for the agent
// channel: a stored verifier can take its place here. The password copy is wiped.
void NotifyVerifier(const UserProfileRef& profile, const unsigned char* userId, uint16_t clientCodePage,
                    uint8_t digest[16]) {
  unsigned char password[kPasswordField] = {};
  profile.profile.GetPStr(UserProfile::kPassword, kPasswordField, password);
  const uint16_t n = std::min<uint16_t>(password[0], kKLAgentPasswordMax);
  char converted[64] = {};
  uint16_t room = sizeof converted;
  const uint16_t server = ServerCodePage();
  if (clientCodePage != 0 && clientCodePage != server) {
    (void)KLConvertText(password + 1, n, server, converted, &room, clientCodePage, 5);
  } else {
    std::memcpy(converted, password + 1, n);
    room = n;
  }
  KLAgentPasswordDigest(userId + 1, userId[0], reinterpret_cast<const uint8_t*>(converted),
                        std::min<size_t>(room, kKLAgentPasswordMax), digest);
  std::memset(password, 0, sizeof password);
  std::memset(converted, 0, sizeof converted);
}

// Whether `answer` (length-prefixed) answers the entry's challenge for the digest: the first
// 12 bytes compared in constant time. Answers shorter than 12 bytes never do.
bool AnswerMatches(const NotifyEntry& e, const unsigned char* answer, const uint8_t digest[16]) {
  if (e.challenge[0] == '\0' || answer[0] < kKLAgentAnswerBytes) return false;
  uint8_t expected[16];
  KLAgentChallengeAnswer(reinterpret_cast<const uint8_t*>(e.challenge), std::strlen(e.challenge), digest, expected);
  const bool same = KLSecureEqual(expected, answer + 1, kKLAgentAnswerBytes);
  std::memset(expected, 0, sizeof expected);
  return same;
}

}  // namespace

// ---- Peers and links -----------------------------------------------------------------------

int CompareDatagramPeers(const AgentPeer& a, const AgentPeer& b) {
  if (a.kind != b.kind || a.addressLength != b.addressLength) return 1;
  if (a.kind == kAgentKindUDP) return std::memcmp(a.address + 2, b.address + 2, 6) == 0 ? 0 : 1;
  return std::memcmp(a.address, b.address, std::min<uint16_t>(a.addressLength, 20)) == 0 ? 0 : 1;
}

std::string AgentPeerText(const AgentPeer& p) {
  char text[64];
  if (p.kind == kAgentKindUDP) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", p.address[4], p.address[5], p.address[6], p.address[7],
                  static_cast<unsigned>(p.address[2] << 8 | p.address[3]));
    return text;
  }
  std::string out;
  for (uint16_t i = 0; i < std::min<uint16_t>(p.addressLength, 20); ++i) {
    std::snprintf(text, sizeof text, "%02X", p.address[i]);
    out += text;
  }
  return out;
}

void SetAgentLinks(LCB* udp, LCB* appleTalk, LCB* ipx) {
  T().links[0] = udp;
  T().links[1] = appleTalk;
  T().links[2] = ipx;
}

KLErr InitNotifyTable(uint32_t entries) {
  Table& t = T();
  t.entries.clear();
  t.usedEnd = 0;
  try {
    t.entries.resize(entries);
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  return 0;
}

void FreeNotifyTable() {
  Table& t = T();
  t.entries.clear();
  t.entries.shrink_to_fit();
  t.usedEnd = 0;
  SetAgentLinks(nullptr, nullptr, nullptr);
  ServerLoginThrottle().Clear(AttemptKind::kNotifierRegistration);
}

KLErr ReceiveAgentDatagram(uint8_t* data, int32_t* code, int32_t* length, AgentPeer* peer) {
  *code = 0;
  *length = 0;
  Table& t = T();
  KLErr e = KLErr(0);
  if (t.links[0] && TakeDatagram<CSessUDP>(t.links[0], kAgentKindUDP, data, code, length, peer, &e)) return 0;
  if (!e.ok()) return e.code();
  if (t.links[1] && TakeDatagram<CSessAppleTalk>(t.links[1], kAgentKindAppleTalk, data, code, length, peer, &e))
    return 0;
  if (!e.ok()) return e.code();
  if (t.links[2] && TakeDatagram<CSessIPX>(t.links[2], kAgentKindIPX, data, code, length, peer, &e)) return 0;
  *code = 0;
  return e.code();
}

KLErr SendAgentDatagram(const AgentPeer& peer, int32_t code, uint8_t* data, int32_t length) {
  LCB* lcb = LinkOfKind(peer.kind);
  if (lcb == nullptr || !LinkCheckLCB(lcb)) return kSrvErrNotConfigured;
  if (length < 0 || length > static_cast<int32_t>(kAgentMaxData)) return kSrvErrInternal;
  NetAddressRecord address = {};
  address.kind = peer.kind;
  address.session = peer.connection;
  address.length = peer.addressLength;
  std::memcpy(address.address, peer.address, sizeof address.address);
  lcb->dataLink->SetPeerAddress(&address);
  SwapMessageFields(data, code);
  uint8_t connection[2];
  std::memcpy(connection, &peer.connection, 2);
  // One buffer for every sender: no step below yields, so two tasks never mix their datagrams.
  static uint8_t datagram[kAgentMaxDatagram];
  const size_t size = WriteAgentDatagram(connection, static_cast<uint8_t>(code), data, static_cast<size_t>(length), datagram);
  return lcb->dataLink->SendFrame(datagram, static_cast<uint32_t>(size)).code();
}

// ---- Registration ------------------------------------------------------------------------

bool DecodeRegistration(const uint8_t* data, int32_t length, unsigned char* userId, unsigned char* answer,
                        uint16_t* codePage) {
  if (data == nullptr || length < static_cast<int32_t>(kRegisterSize)) return false;
  std::memset(userId, 0, kRegisterUserIdMax + 1);
  userId[0] = static_cast<unsigned char>(std::min<size_t>(data[kRegisterUserId], kRegisterUserIdMax));
  std::memcpy(userId + 1, data + kRegisterUserId + 1, userId[0]);
  std::memset(answer, 0, kRegisterAnswerSize);
  answer[0] = static_cast<unsigned char>(std::min<size_t>(data[kRegisterAnswer], kRegisterAnswerSize - 1));
  std::memcpy(answer + 1, data + kRegisterAnswer + 1, answer[0]);
  *codePage = QVPGetHost16(data, kRegisterCodePage);
  return true;
}

KLErr HandleNotifierRegistration(const AgentPeer& peer, const uint8_t* data, int32_t length) {
  unsigned char userId[kRegisterUserIdMax + 1];
  unsigned char answer[kRegisterAnswerSize];
  uint16_t codePage = 0;
  if (!DecodeRegistration(data, length, userId, answer, &codePage)) {
    if (KLGetDebugLevel() >= 5)
      KLConsolePrintf("Notify registration from %s dropped: %d bytes\n", AgentPeerText(peer).c_str(), length);
    return kSrvErrNullPacket;
  }
  return RegisterNotify(peer, userId, answer, codePage);
}

KLErr RegisterNotify(const AgentPeer& peer, const unsigned char* userIdIn, const unsigned char* answer,
                       uint16_t clientCodePage) {
  Table& t = T();
  const uint32_t now = Now();
  // 1. The user id: unscrambled (over UDP), then in the server's code page, 15 characters.
  unsigned char userId[16] = {};
  userId[0] = static_cast<unsigned char>(std::min<size_t>(userIdIn[0], kRegisterUserIdMax));
  std::memcpy(userId + 1, userIdIn + 1, userId[0]);
  if (peer.kind == kAgentKindUDP) {
    KLScramblePStr(userId);
    const uint16_t server = ServerCodePage();
    if (clientCodePage != 0 && clientCodePage != server && userId[0] > 0) {
      char converted[64];
      uint16_t room = sizeof converted;
      (void)KLConvertText(userId + 1, userId[0], clientCodePage, converted, &room, server, 5);
      userId[0] = static_cast<unsigned char>(std::min<size_t>(room, kRegisterUserIdMax));
      std::memcpy(userId + 1, converted, userId[0]);
    }
  }
  // 2-3. Its entry: same key, same user id, same peer.
  const uint32_t key = KeyOf(userId);
  NotifyEntry* entry = nullptr;
  for (size_t i = 0; i < t.usedEnd; ++i) {
    NotifyEntry& e = t.entries[i];
    if (e.key == key && SameUser(e, userId) && CompareDatagramPeers(e.peer, peer) == 0) {
      entry = &e;
      break;
    }
  }
  if (entry != nullptr && !entry->pending) {
    entry->stamp = now;
    return 0;
  }
  // A challenge older than its life is gone, whether or not the minute's expiry ran yet.
  bool fresh = false;
  if (entry != nullptr && now - entry->stamp > kPendingLife) fresh = true;
  // 4. A free entry for a new registration.
  if (entry == nullptr) {
    for (NotifyEntry& e : t.entries)
      if (e.key == 0) {
        entry = &e;
        break;
      }
    if (entry == nullptr) {
      LogError("Notify table is full", kSrvErrResourceLimit);
      return kSrvErrResourceLimit;
    }
    *entry = NotifyEntry{};
    entry->peer = peer;
    entry->peer.connection = 0;
    entry->key = key;
    std::memcpy(entry->userId, userId, sizeof userId);
    fresh = true;
    const size_t index = static_cast<size_t>(entry - t.entries.data());
    if (index >= t.usedEnd) t.usedEnd = index + 1;
  }
  // 5. A new entry, or no answer: a challenge, on every link.
  if (fresh || answer[0] == 0) {
    Challenge(*entry, now);
    return 0;
  }
  // Wrong answers make the next ones wait.
  const uint32_t tick = KLTickCount();
  ThrottledAttempt attempt = RegistrationAttempt(peer, userId);
  if (!TakeTurn(&attempt, peer, userId, tick)) return 0;
  // 6. The user.
  CR record;
  int32_t count = 0;
  int32_t e = ODFindByUserID(userId, &count, &record);
  if (e != 0) return e;
  if (count != 1) return kSrvErrNoSuchUser;
  // 8. Only mailboxes are watched.
  const uint8_t type = record.nameType();
  if (type != kNTPerson && type != kNTGateway && type != kNTTelecom) {
    LogPrintf("Notify registration on %s from %s failed - not allowed", LogName(userId).c_str(),
              AgentPeerText(peer).c_str());
    return 0;
  }
  // 9. The answer, against the user's digest.
  UserProfileRef* profile = nullptr;
  e = GetUserProfile(record.volume(), record.dirId(), &profile);
  if (e != 0) {
    LogError("Opening user profile", e);
    return e;
  }
  uint8_t digest[16];
  NotifyVerifier(*profile, userId, clientCodePage, digest);
  const bool proven = AnswerMatches(*entry, answer, digest);
  std::memset(digest, 0, sizeof digest);
  if (!proven) {
    (void)ServerLoginThrottle().Failed(attempt, tick);
    LogPrintf("Notify registration on %s from %s failed - bad password", LogName(userId).c_str(),
              AgentPeerText(peer).c_str());
    (void)ReleaseUserProfile(&profile);
    return 0;  // the entry stays pending and expires
  }
  ServerLoginThrottle().Succeeded(attempt, tick);
  // 7. The entry watches the user's mailbox.
  entry->pending = false;
  entry->loginCount = 0;
  entry->volume = profile->profile.mailboxVolume();
  entry->folderId = static_cast<int32_t>(profile->profile.mailboxDir());
  std::memset(entry->challenge, 0, sizeof entry->challenge);
  const KLResult<bool> unread = SetUnreadFlag(profile, entry->volume, static_cast<uint32_t>(entry->folderId), 0, 0,
                                              true, profile->profile.U32(UserProfile::kMailboxLastId));
  if (unread.value_or(false)) {
    uint8_t notice[kQVPRecordSize] = {};
    SendNotice(entry->peer, kAgentNotice, kNoticeUnreadWaiting, notice);
  }
  (void)ReleaseUserProfile(&profile);
  // 10.
  entry->stamp = now;
  return 0;
}

void ExpireNotifyEntries() {
  Table& t = T();
  const uint32_t now = Now();
  for (size_t i = 0; i < t.usedEnd; ++i) {
    NotifyEntry& e = t.entries[i];
    if (e.key != 0 && now - e.stamp > (e.pending ? kPendingLife : kRegisteredLife)) e = NotifyEntry{};
  }
}

void NotifyNewMail(int16_t volume, int32_t folderId, const unsigned char* name, const ItemRec& item) {
  Table& t = T();
  for (size_t i = 0; i < t.usedEnd; ++i) {
    NotifyEntry& e = t.entries[i];
    if (e.key == 0 || e.pending || e.volume != volume || e.folderId != folderId || e.loginCount != 0) continue;
    uint8_t record[kQVPRecordSize] = {};
    if (name != nullptr) {
      const size_t n = std::min<size_t>(name[0], kNoticeNameMax);
      record[kNoticeName] = static_cast<uint8_t>(n);
      std::memcpy(record + kNoticeName + 1, name + 1, n);
    }
    PackNameInfo(item, record + kNoticeItem);
    const uint8_t* subject = item.bytes() + ItemRec::kSubject;
    const size_t n = std::min<size_t>(subject[0], std::min<size_t>(ItemRec::kSubjectField - 1, kNoticeSubjectMax));
    record[kNoticeSubject] = static_cast<uint8_t>(n);
    std::memcpy(record + kNoticeSubject + 1, subject + 1, n);
    SendNotice(e.peer, kAgentNotice, kNoticeNewMail, record);
  }
}

void NotifyMailboxState(int16_t volume, int32_t folderId, int32_t mode, bool send) {
  Table& t = T();
  for (size_t i = 0; i < t.usedEnd; ++i) {
    NotifyEntry& e = t.entries[i];
    if (e.key == 0 || e.pending || e.volume != volume || e.folderId != folderId) continue;
    if (mode == 1 && e.loginCount < INT16_MAX) ++e.loginCount;
    if (mode == 2 && e.loginCount > 0) --e.loginCount;
    if (send) {
      uint8_t record[kQVPRecordSize] = {};
      SendNotice(e.peer, kAgentMailboxNotice, kNoticeNoUnread, record);
    }
  }
}

void NoteSessionMailbox(Session* session, int16_t volume, int32_t folderId) {
  if (session == nullptr || session->notifyCounted) return;
  session->notifyCounted = true;
  session->notifyVolume = volume;
  session->notifyFolder = folderId;
  NotifyMailboxState(volume, folderId, 1, false);
}

namespace {
// Wiring a layer above installs at start, not state of a server.
MailboxLeavingHook gLeavingHook = nullptr;
}  // namespace

void NoteSessionLeaving(Session* session) {
  if (session == nullptr || !session->notifyCounted) return;
  session->notifyCounted = false;
  bool none = false;
  if (session->profile != nullptr) {
    const KLResult<bool> unread = SetUnreadFlag(session->profile, session->notifyVolume,
                                                static_cast<uint32_t>(session->notifyFolder), 0, 0, true,
                                                session->profile->profile.U32(UserProfile::kMailboxLastId));
    none = !unread.value_or(true);
  }
  NotifyMailboxState(session->notifyVolume, session->notifyFolder, 2, none);
  if (gLeavingHook != nullptr && !session->selfRegistration) gLeavingHook(*session, none);
}

void SetMailboxLeavingHook(MailboxLeavingHook hook) { gLeavingHook = hook; }

void DumpNotifyTable() {
  Table& t = T();
  const uint32_t now = Now();
  for (size_t i = 0; i < t.usedEnd; ++i) {
    const NotifyEntry& e = t.entries[i];
    if (e.key == 0) continue;
    char path[512] = {};
    ObjectId id = {};
    id.volume = e.volume;
    id.dirId = e.folderId;
    KLPStrSet(id.name, "ENInfo");
    if (!e.pending) GetObjPath(id, path, sizeof path, 0);
    KLConsolePrintf("%-2d", static_cast<int>(i + 1));
    KLConsolePrintf("%s", AgentPeerText(e.peer).c_str());
    KLConsolePrintf(" %d,%ld t=%lu l=%d %s\n", static_cast<int>(e.volume), static_cast<int32_t>(e.folderId),
                    static_cast<uint32_t>(now - e.stamp), static_cast<int>(e.loginCount), path);
  }
}

size_t NotifyEntryCount() {
  size_t n = 0;
  for (size_t i = 0; i < T().usedEnd; ++i) n += T().entries[i].key != 0;
  return n;
}

bool NotifyEntryAt(size_t index, NotifyEntryView* out) {
  Table& t = T();
  for (size_t i = 0; i < t.usedEnd; ++i) {
    const NotifyEntry& e = t.entries[i];
    if (e.key == 0) continue;
    if (index-- != 0) continue;
    out->peer = e.peer;
    out->stamp = e.stamp;
    out->volume = e.volume;
    out->folderId = e.folderId;
    out->key = e.key;
    out->loginCount = e.loginCount;
    out->pending = e.pending;
    out->userId = NameText(e.userId);
    out->challenge = e.challenge;
    return true;
  }
  return false;
}
