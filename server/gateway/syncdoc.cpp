/*
 * Makes the two sync documents when a peer opens them and sends their text in pieces.
 * InitSyncDocument fills the header and recipients and registers an empty state for the open
 * object; GenerateSyncData builds the text on its first call and sends one piece per call;
 * CloseSyncDocument wipes and drops the state. The state is found by the object's address, so it
 * must be closed before that address serves another object. While the text is held, its size
 * counts in the session's memUsed.
 */
#include "server/gateway/syncdoc.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "protocol/qvp_records.h"
#include "runtime/kldate.h"
#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/gateway/multisite.h"
#include "server/gateway/syncconf.h"
#include "server/gateway/syncline.h"
#include "server/log/srvlog.h"
#include "server/mail/msgcb.h"
#include "server/service/listings.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/objmem.h"
#include "server/store/profiles/userprofile.h"

namespace {

struct SyncBody {
  // Set before the text is built, so the build is tried once for each opened document.
  bool made = false;
  std::string text;
  // Offset of the first byte not yet sent; moves only after a successful send.
  size_t at = 0;
  Session* billed = nullptr;  // the session whose allowance the text counts against
};

// The synchronisation bodies being gathered, by object: one per server, reached through
// ServerSyncBodies() as the login throttle is.
struct SyncBodyTable {
  std::unordered_map<const OCB*, SyncBody> bodies;
};
SyncBodyTable& ServerSyncBodies() {
  static SyncBodyTable one;
  return one;
}

constexpr uint32_t kMostPerCall = 1548;
constexpr uint8_t kKindProcess = 15, kKindConference = 2;
constexpr uint32_t kVoiceClient = 11, kGatewayClient = 8;
constexpr uint32_t kExtendedClient = 0x0002;

// Zeroes the text and gives back the allowance before clear(), since both need the size that
// clear() sets to 0. A second call changes nothing, because the text is empty and billed is null.
void Wipe(SyncBody* body) {
  if (!body->text.empty()) std::memset(body->text.data(), 0, body->text.size());
  if (body->billed != nullptr) body->billed->memUsed -= static_cast<int32_t>(body->text.size());
  body->text.clear();
  body->billed = nullptr;
}

std::string ObjectName(const OCB* b) {
  unsigned char name[ItemRec::kNameField] = {};
  b->item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  return KLPStrToString(name);
}

// The directory-sync body for `s`: the full list, the alias lines or the voice lines.
KLErr DirectoryBody(Session* s, const OCB* b, std::string* out) {
  CR peer;
  (void)peer.FromBytes(s->user, sizeof s->user);
  // Picks in order: a gateway account gets the full list, a client with the extended flag the
  // alias lines, and for others the item's name decides.
  int mode = 0;
  if (peer.nameType() == kNTGateway) {
    mode = 0;
  } else if ((s->loginOptions & kExtendedClient) != 0) {
    mode = 1;
  } else {
    const std::string name = ObjectName(b);
    mode = name == "Voice Sync" ? 2 : name == "Alias Sync" ? 1 : 0;
  }
  // Comes last so that it overrides all the choices above: a voice client that opens "Alias Sync"
  // still gets voice lines.
  if (s->clientKind == kVoiceClient) mode = 2;
  if (mode == 0) return DirSyncBody(out, peer.nameType() == kNTGateway);
  out->clear();
  // An entry with nothing to sync yields an empty line and so adds nothing to the text.
  return ForEachSyncEntry([&](const CR& entry) {
    *out += mode == 1 ? AliasSyncLine(entry, false) : VoiceSyncLine(entry, false);
  });
}

KLErr SiteBody(Session* s, std::string* out) {
  CR peer;
  (void)peer.FromBytes(s->user, sizeof s->user);
  unsigned char password[kPasswordField] = {};
  // A session without a profile goes on with an empty password.
  if (s->profile != nullptr) s->profile->profile.GetPStr(UserProfile::kPassword, kPasswordField, password);
  std::string word = KLPStrToString(password);
  *out = SiteSyncBody(word, peer.volume(), peer.dirId(), s->clientKind == kGatewayClient);
  // Both working copies of the password are zeroed here; the one inside the finished text is
  // zeroed by Wipe.
  std::memset(password, 0, sizeof password);
  if (!word.empty()) std::memset(word.data(), 0, word.size());
  return 0;
}

// The longest piece of `text` from `at` that fits `room`, ending after a carriage return
// where one lies inside it.
size_t Piece(const std::string& text, size_t at, size_t room) {
  // Needs room of at least 1. With "abc\rdef\rgh" (10 bytes), at 0 and room 6, the last return
  // within reach is at index 3, so 4 bytes go; from 4 the remaining 6 fit whole.
  const size_t left = text.size() - at;
  if (left <= room) return left;
  const size_t cr = text.rfind('\r', at + room - 1);
  // The search can run back past at into text already sent, so such a return is ignored and the
  // line is cut at room.
  return cr != std::string::npos && cr >= at ? cr - at + 1 : room;
}

// Appends a name to the generated document's To list (its data is in memory only).
KLErr AddRecipient(OCB* b, const NameID& name) {
  // Writes the name behind the ones already listed: with a count of 1 it goes kNameIDSize bytes
  // past the start of the list. The count is raised only after the write, so a failed write leaves
  // no empty entry counted.
  int32_t e = smLoad(b);
  if (e != 0) return e;
  DocHeader h = OFRDocHeader(*b->ofr);
  const uint16_t count = h.U16(DocHeader::kToCount);
  const int64_t base = DataTypeOffset(h, kDataTo, false);
  if (base < 0) return kSrvErrObjectDamaged;
  e = smWrite(&b->ofr->data, static_cast<int32_t>(base + int64_t{count} * kNameIDSize), kNameIDSize, 0, name.bytes());
  if (e != 0) return e;
  h.SetU16(DocHeader::kToCount, static_cast<uint16_t>(count + 1));
  SetOFRDocHeader(*b->ofr, h);
  return 0;
}

}  // namespace

KLErr InitSyncDocument(OCB* b) {
  if (b->ofr == nullptr) return kSrvErrNotImplemented;
  const bool directory = b->type == kObjDirSync;
  DocHeader h = OFRDocHeader(*b->ofr);
  h.SetU32(DocHeader::kSendTime, SyncDocumentDate());
  h.SetU32(DocHeader::kOriginSite, ServerSiteId());
  h.SetU32(DocHeader::kBodyLength, 1000);
  unsigned char subject[16] = {};
  KLPStrSet(subject, directory ? "Dir Sync" : "Site Sync");
  h.SetSubject(subject);
  SetOFRDocHeader(*b->ofr, h);
  // The recipients: the directory-sync conference first, then "Remote Admin".
  int32_t e = 0;
  unsigned char name[32] = {};
  if (directory) {
    SyncConferenceName(kSyncDirConference, name);
    CR conference;
    if (DirSyncFolderCR(name, &conference)) {
      NameID n;
      NameIDFromCR(conference, &n);
      n.SetU8(NameID::kKind, kKindConference);
      e = AddRecipient(b, n);
    }
  }
  KLPStrSet(name, "Remote Admin");
  // Skipped when the conference could not be added; either failure is logged and the open still
  // succeeds.
  if (e == 0) e = AddRecipient(b, MakeSystemNameID(name, kKindProcess));
  if (e != 0) LogError("Sync document", e);
  ServerSyncBodies().bodies[b] = SyncBody{};
  return 0;
}

KLErr GenerateSyncData(Session* s, OCB* b, bool* done) {
  *done = false;
  SyncBody& body = ServerSyncBodies().bodies[b];
  if (!body.made) {
    body.made = true;
    std::string text;
    const KLErr e = b->type == kObjDirSync ? DirectoryBody(s, b, &text) : SiteBody(s, &text);
    if (!e.ok()) return e;
    // Added in 64 bits so that the sum cannot overflow. With 90000 used and a limit of 100000, a
    // text of 10000 is accepted and one of 10001 refused; the refused text is zeroed first.
    if (static_cast<int64_t>(s->memUsed) + static_cast<int64_t>(text.size()) > s->memLimit) {
      if (!text.empty()) std::memset(text.data(), 0, text.size());
      return kSrvErrSessionMemoryLimit;
    }
    body.text = std::move(text);
    body.billed = s;
    s->memUsed += static_cast<int32_t>(body.text.size());
  }
  // At least 1, as Piece needs; the smallest of the three limits below then counts.
  const uint32_t packet = std::max<uint32_t>(1, ObjSvcMaxData(s) - 2);
  const size_t room = std::min<size_t>({packet, kMostPerCall, static_cast<size_t>(QVPObjectData::kMaxBytes)});
  const size_t n = Piece(body.text, body.at, room);
  // Worked out before the send because the flag travels with the packet. An empty text gives n 0
  // and last true, so the reader still gets one closing packet.
  const bool last = body.at + n >= body.text.size();
  const KLErr e = SendObjData(s, static_cast<uint16_t>(b->ref), kDataBody, static_cast<uint16_t>(RetPosition(b)),
                              reinterpret_cast<const uint8_t*>(body.text.data() + body.at), static_cast<uint32_t>(n),
                              last);
  // Returns before the offset, position and sent count move, so the next call offers the same
  // piece again.
  if (!e.ok()) return e;
  body.at += n;
  ++RetPosition(b);
  RetSent(b) += static_cast<uint32_t>(n);
  *done = last;
  // A sent body is not kept: the site-sync text carries the peer's password.
  if (last) Wipe(&body);
  return 0;
}

void CloseSyncDocument(const OCB* b) {
  SyncBodyTable& table = ServerSyncBodies();
  auto it = table.bodies.find(b);
  if (it == table.bodies.end()) return;
  Wipe(&it->second);
  table.bodies.erase(it);
}

void ResetSyncDocuments() {
  SyncBodyTable& table = ServerSyncBodies();
  for (auto& [block, body] : table.bodies) {
    // Keeps Wipe from touching the session, so a reset zeroes the texts without giving back any
    // allowance.
    body.billed = nullptr;
    Wipe(&body);
  }
  table.bodies.clear();
}
