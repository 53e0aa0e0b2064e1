/*
 * Sends a client the records of a directory list, a name search or a session monitor, a bounded
 * number at a time. NewListBlock makes the list block and its ListSearch, and StartGroupSearch or
 * ListSearchBegun puts the first match into that search. StepListing then picks a sender by block
 * type; each sender takes the next entry, fills one fixed-size record, moves the block's position
 * on and sends it. Searches sit in a map keyed by block address, and the close hook ends a block's
 * search and gives back the memory billed for it.
 */
#include "server/service/listings.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "server/directory/crrecord.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/items/itemrec.h"
#include "server/log/srvlog.h"
#include "server/store/objects/objclose.h"
#include "server/store/trash/objdelete.h"
#include "server/store/sessions/objmem.h"
#include "server/store/sessions/subscribe.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/sysprofile.h"

// Most matches one name list sends. At 250, positions 0 to 249 go out, and the next step ends the
// search instead of sending.
int32_t gNameSearchLimit = 250;

namespace {

// Longest joined text PrefixName builds, without its length byte, so the name buffer passed to it
// needs 201 bytes.
constexpr int32_t kPrefixedMax = 200;
constexpr int32_t kOldClientNameMax = 23;
constexpr int32_t kPrefixedNamesVersion = 1670;  // clients before it show 23 characters at most
// Stays global: a hook the mail start-up installs, wiring rather than state.
RemoteNameRecord gRemoteNameRecord = nullptr;
constexpr int32_t kMailFolderKindVersion = 1675;
constexpr uint8_t kMailFolderKind = 24;

// The searches of the lists, by block. A block's search goes with the block (CloseList).
std::unordered_map<const OCB*, std::unique_ptr<ListSearch>>& Searches() {
  static std::unordered_map<const OCB*, std::unique_ptr<ListSearch>> searches;
  return searches;
}

// A block without a search returns early, so nothing is credited that was never billed. The search
// is ended before the erase because ending a directory retrieval still needs its state.
void CloseList(OCB* block) {
  auto& all = Searches();
  const auto it = all.find(block);
  if (it == all.end()) return;
  EndListSearch(it->second.get());
  all.erase(it);
  // Credited to the session the block belongs to, which was billed for it.
  SessionRec* saved = CurrentSession;
  // CreditSessionMemory takes no session and works on the current one, hence the switch and the
  // restore after it.
  if (block->session != nullptr) CurrentSession = block->session;
  CreditSessionMemory(static_cast<int32_t>(sizeof(ListSearch)));
  CurrentSession = saved;
}

// Runs for each new list block; the comparison makes repeats do nothing. The hooks are copied
// first so that the other ones stay installed.
void InstallCloseHook() {
  if (ObjCloseGetHooks().listClose == CloseList) return;
  ObjCloseHooks hooks = ObjCloseGetHooks();
  hooks.listClose = CloseList;
  ObjCloseSetHooks(hooks);
}

// A length-prefixed text cut to `maximum` characters into a field of maximum + 1 bytes.
void PutText(uint8_t* at, const uint8_t* text, uint8_t maximum) {
  // A longer text is cut without an error, and bytes after a shorter one keep their old content,
  // so callers zero the record first.
  const uint8_t n = std::min(text[0], maximum);
  at[0] = n;
  std::memcpy(at + 1, text + 1, n);
}

// The index field holds 16 bits, so a position of 65536 would go out as 0.
void ListHead(uint8_t* rec, const OCB* list, uint16_t dataType, uint32_t index) {
  (void)QVPSet16(rec, QVPObjectData::kObjectNumber, static_cast<uint16_t>(list->ref));
  (void)QVPSet16(rec, QVPObjectData::kDataType, dataType);
  (void)QVPSet16(rec, QVPObjectData::kIndex, static_cast<uint16_t>(index));
}

}  // namespace

// Memory is billed to the current session but credited on close to the block's session, so `s`
// must be the current session here. On failure both outputs stay null and the bill is undone.
KLErr NewListBlock(Session* s, uint32_t type, ListSearch** search, OCB** out) {
  *out = nullptr;
  *search = nullptr;
  if (!TryBillSessionMemory(static_cast<int32_t>(sizeof(ListSearch)))) return kSrvErrSessionMemoryLimit;
  OCB* b = NewOCB();
  if (b == nullptr) {
    CreditSessionMemory(static_cast<int32_t>(sizeof(ListSearch)));
    return kSrvErrNoMemory;
  }
  InstallCloseHook();
  b->type = type;
  b->session = s;
  b->ref = TakeClientObjectNumber(s);
  b->dataType = type == kObjUL ? kDataDirEntry : kDataNameMatch;
  s->currentObject = b->ref;
  auto state = std::make_unique<ListSearch>();
  *search = state.get();
  // Moving the pointer does not move the ListSearch itself, so *search stays valid until the block
  // is closed; the map owns it and the caller must not free it.
  Searches()[b] = std::move(state);
  LinkOCBQ(b);
  *out = b;
  return 0;
}

// Lists a group by putting its number into the search template and matching every name. On an
// error the search is not begun, so nothing becomes pending.
KLErr StartGroupSearch(int32_t group, uint32_t options, ListSearch* search) {
  // Length-prefixed text: one character, the asterisk.
  static const uint8_t kEverything[] = {1, '*'};
  RetrievalState& od = search->od;
  ODClearCR(&od);
  int32_t e = PGAppendIndex(od.tmpl.pgList(), kCRPGListField, group, kCRPGListField);
  int32_t count = 0;
  CR first;
  if (e == 0) e = ODFindByName(kEverything, &count, &first, &od, options);
  if (e != 0) return e;
  ListSearchBegun(search, count, first);
  return 0;
}

// A count of 0 means no match, 1 the last match and 2 that more follow. The find has already
// consumed the first match, so it is kept as pending; otherwise the list would start at the
// second.
void ListSearchBegun(ListSearch* search, int32_t count, const CR& first) {
  search->seen.clear();
  search->open = count == 2;
  if (count != 0) {
    search->havePending = true;
    search->pending = first;
    search->pendingCount = count;
  }
}

ListSearch* ListSearchOf(const OCB* block) {
  if (block == nullptr || (block->type != kObjDL && block->type != kObjUL)) return nullptr;
  const auto it = Searches().find(block);
  return it == Searches().end() ? nullptr : it->second.get();
}

// Can be called repeatedly, since `open` is cleared the first time. The source must be tested
// before it is reset, because only a search without one has a directory retrieval to end. A
// pending match not yet sent is dropped.
void EndListSearch(ListSearch* search) {
  if (search->open && search->source == nullptr) ODEndRetrieval(&search->od);
  search->source.reset();
  search->open = false;
  search->havePending = false;
}

namespace {

// Hands out the pending match first, then asks the source or the directory. When a count of 1
// arrives, the search is ended at once but *out still holds that last match; the following call
// gives count 0.
KLErr NextMatch(ListSearch* search, int32_t* count, CR* out) {
  *count = 0;
  if (search->havePending) {
    search->havePending = false;
    *out = search->pending;
    *count = search->pendingCount;
    if (*count == 1) search->open = false;
    return 0;
  }
  if (!search->open) return 0;
  const int32_t e = search->source != nullptr ? KLErr(search->source->Next(count, out)) : ODFindEntry(&search->od, count, out);
  if (e != 0 || *count != 2) {
    EndListSearch(search);
    return e;
  }
  return 0;
}

}  // namespace

KLErr ListSearchNext(ListSearch* search, int32_t* count, CR* out) {
  for (;;) {
    // Only the directory's own retrieval meets an entry twice; other sources (the users
    // online, one per session) are taken as they come.
    const bool directory = search->source == nullptr;
    const int32_t e = NextMatch(search, count, out);
    // insert() reports false for an id already seen. Entry 7 met again with count 2 is skipped and
    // the loop goes on; met again with count 1 it becomes count 0, the end. Entries with id 0 are
    // never treated as repeats.
    if (e != 0 || *count == 0 || !directory || out->cid() == 0 || search->seen.insert(out->cid()).second) return e;
    // Met again through another of its names: the last match ends the list here.
    if (*count != 2) {
      *count = 0;
      return 0;
    }
  }
}

// Fills one of three layouts: an alias with its user id and extra text, a kind that has only a
// name, or a full entry. The memset leaves unused fields as empty texts.
void DirEntryPayload(const CR& r, uint8_t* p) {
  using L = QVPDirEntryData;
  std::memset(p, 0, L::kSize);
  const uint8_t kind = r.nameType();
  p[L::kKind] = kind;
  KLByteWriter(p + L::kId, 4, KLByteOrder::kLittle).U32(r.cid());
  const bool alias = ((r.flags() & kODFlagKindMask) >> kODFlagKindShift) == kAliasIndexKind;
  if (alias) {
    PutText(p + L::kFirstText, r.userId(), L::kFirstMax);
    PutText(p + L::kName, GetCRExtraText(r), L::kNameMax);
    return;
  }
  const bool nameOnly = kind == 2 || kind == 11 || kind == 12 || (kind >= 16 && kind <= 20);
  if (nameOnly) {
    PutText(p + L::kName, r.lastName(), L::kNameMax);
    return;
  }
  // A remote name shows its formatted name in the first text, where other entries show the user
  // id.
  if (kind == kNTRemoteName) {
    uint8_t formatted[L::kFirstMax + 1] = {};
    ODFormatName(r, formatted, L::kFirstMax);
    PutText(p + L::kFirstText, formatted, L::kFirstMax);
  } else {
    PutText(p + L::kFirstText, r.userId(), L::kFirstMax);
  }
  PutText(p + L::kName, r.lastName(), L::kNameMax);
  PutText(p + L::kSecondText, r.firstName(), L::kSecondMax);
  PutText(p + L::kThirdText, r.initials(), L::kThirdMax);
}

// With a null `record` the next match is drawn from the block's search; otherwise the given record
// is sent and the search is not advanced. The position moves before the send, so a failed send
// still uses up its index.
KLErr SendDirEntry(Session* s, OCB* list, const CR* record, bool* done, bool second) {
  *done = false;
  ListSearch* search = ListSearchOf(list);
  CR next;
  if (record == nullptr) {
    int32_t count = 0;
    // A list block without a search counts as finished, not as an error.
    const int32_t e = search != nullptr ? ListSearchNext(search, &count, &next) : KLErr(0);
    if (e != 0) return e;
    if (count == 0) {
      *done = true;
      return 0;
    }
    record = &next;
  }
  uint8_t rec[kQVPRecordSize] = {};
  ListHead(rec, list, second ? kDataDirEntry2 : kDataDirEntry, RetPosition(list));
  DirEntryPayload(*record, rec + kQVPObjDataPayload);
  ++RetPosition(list);
  const int32_t e = ObjSvcSend(s, 8, rec, kQVPRecordSize);
  // Only a record drawn from the search ends it on failure; a failed send of the caller's own
  // record leaves the search usable.
  if (e != 0 && search != nullptr && record == &next) EndListSearch(search);
  return e;
}

void NameIDFromCR(const CR& r, NameID* out) {
  uint8_t formatted[QVPNameMatchData::kNameMax + 1] = {};
  ODFormatName(r, formatted, QVPNameMatchData::kNameMax);
  DirEntryName entry{formatted, r.cid(), r.volume(), r.dirId(), r.nameType(), r.flags()};
  MakeNameID(entry, out);
}

int32_t UserOnlineState(uint32_t userId) {
  if (userId == 0) return kUserOffline;
  // Every session subscribed under a user id is a client session that logged in.
  const auto* s = static_cast<const Session*>(FindUserSession(userId));
  if (s == nullptr) return kUserOffline;
  return s->preferences[1] != 0 ? kUserOnlineSpecial : kUserOnline;
}

// Returns 1 after copying kCRSize bytes of the user's record from the session, or 0 with `out`
// untouched.
int32_t GetOnlineUserRecord(uint32_t userId, uint8_t* out) {
  if (userId == 0 || out == nullptr) return 0;
  const auto* s = static_cast<const Session*>(FindUserSession(userId));
  if (s == nullptr) return 0;
  std::memcpy(out, s->user, kCRSize);
  return 1;
}

uint8_t OnlineFlags(uint32_t userId) {
  switch (UserOnlineState(userId)) {
    case kUserOnline: return kMatchOnline;
    case kUserOnlineSpecial: return kMatchOnline | kMatchOnlineSpecial;
    default: return 0;
  }
}

// *done starts as true and is cleared only once a match is in hand, so the limit, a missing search
// and a failed lookup all return with it set.
KLErr SendNameSearchResult(Session* s, OCB* list, bool* done) {
  *done = true;
  ListSearch* search = ListSearchOf(list);
  if (search == nullptr) return 0;
  if (static_cast<int32_t>(RetPosition(list)) + 1 > gNameSearchLimit) {
    EndListSearch(search);
    return 0;
  }
  CR r;
  int32_t count = 0;
  const int32_t e = ListSearchNext(search, &count, &r);
  if (e != 0 || count == 0) return e;
  *done = false;
  // A remote name goes to its site's gateway or route with the person as the address, and
  // is shown as "site,person".
  NameID name;
  unsigned char person[201] = {};
  // When no hook is installed or the hook declines, the name is built from the record itself.
  const bool routed = r.nameType() == kNTRemoteName && gRemoteNameRecord != nullptr && gRemoteNameRecord(r, &name, person);
  if (!routed) NameIDFromCR(r, &name);
  search->names.push_back(name);
  // Names without an address get an empty string, so both vectors grow together and one subscript
  // finds a match's name and address.
  search->addresses.emplace_back(routed ? reinterpret_cast<const char*>(person + 1) : "", routed ? person[0] : 0);

  using L = QVPNameMatchData;
  uint8_t rec[kQVPRecordSize] = {};
  ListHead(rec, list, kDataNameMatch, RetPosition(list));
  uint8_t* p = rec + kQVPObjDataPayload;
  p[L::kKind] = r.nameType();
  // The low four bits carry the match count, 2 while more follow and 1 for the last.
  p[L::kFlags] = static_cast<uint8_t>((count & 0x0F) | OnlineFlags(r.cid()));
  if (((r.flags() & kODFlagKindMask) >> kODFlagKindShift) == kAliasIndexKind) p[L::kFlags] |= kMatchAlias;
  unsigned char text[256] = {};
  name.GetPStr(NameID::kName, NameID::kNameField, text);
  if (routed) {
    // The site is copied aside because the person then overwrites `text`, and PrefixName joins the
    // two in place there.
    unsigned char site[NameID::kNameField];
    std::memcpy(site, text, static_cast<size_t>(text[0]) + 1);
    std::memcpy(text, person, static_cast<size_t>(person[0]) + 1);
    PrefixName(site, text, s->clientVersion < kPrefixedNamesVersion);
  }
  PutText(p + L::kName, text, L::kNameMax);
  if (gStoreDebugLevel >= 5) LogPrintf("Sending name %#s\n", text);
  ++RetPosition(list);
  const int32_t se = ObjSvcSend(s, 8, rec, kQVPRecordSize);
  if (se != 0) EndListSearch(search);
  return se;
}

void SetRemoteNameRecord(RemoteNameRecord hook) { gRemoteNameRecord = hook; }

// Turns "HQ" and "Ann Lee" into "HQ,Ann Lee" inside `name`. The prefix goes in first, so when the
// total passes 200 the end of the name is lost. The comma is written even when the prefix is
// empty.
void PrefixName(const unsigned char* prefix, unsigned char* name, bool oldClient) {
  unsigned char p[256];
  std::memcpy(p, prefix, 1u + prefix[0]);
  if (oldClient) {
    // Old clients get 23 characters including the comma. A name of 15 with a prefix of 10 would
    // make 26, so the prefix is cut to 7; a name of 23 or more loses its prefix and keeps 22.
    if (name[0] >= kOldClientNameMax) {
      p[0] = 0;
      name[0] = kOldClientNameMax - 1;
    } else if (p[0] + 1 + name[0] > kOldClientNameMax) {
      p[0] = static_cast<unsigned char>(kOldClientNameMax - 1 - name[0]);
    }
  }
  unsigned char out[256];
  int32_t n = 0;
  auto add = [&](const unsigned char* bytes, int32_t count) {
    const int32_t take = std::min(count, kPrefixedMax - n);
    if (take > 0) std::memcpy(out + 1 + n, bytes, static_cast<size_t>(take));
    n += std::max(take, 0);
  };
  add(p + 1, p[0]);
  add(reinterpret_cast<const unsigned char*>(","), 1);
  add(name + 1, name[0]);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(name, out, 1u + out[0]);
}

// Compares the open files, not the blocks, so a second block on the same mailbox also counts.
bool IsSessionMailbox(const OCB* b, const SessionRec* s) {
  return b != nullptr && s != nullptr && s->mailbox != nullptr && b->ofr != nullptr && s->mailbox->ofr == b->ofr &&
         s->clientVersion >= kMailFolderKindVersion;
}

void SessionInfoPayload(const SessionRec& s, const OCB* monitor, uint8_t* p) {
  using L = QVPSessionInfoData;
  std::memset(p, 0, L::kSize);
  const bool user = SessionLoggedIn(s) || s.state == kSessConnCLUI;
  // Network lines: 2 with a user attached (busy while holding the connection), else 1.
  const bool busy = user ? s.state == kSessConnHold : s.state >= kSessConnected && s.state <= kSessConnHold;
  p[L::kLineState] = user ? 2 : 1;
  KLByteWriter(p + L::kNumber, 2, KLByteOrder::kLittle).U16(static_cast<uint16_t>(s.number));
  // The client kind fills the top five bits. Kind 3 gives 0x1800, and with its own flag below
  // 0x1808.
  uint16_t flags = static_cast<uint16_t>((s.clientKind & 0x1F) << 11);
  if (s.clientKind == 3) flags |= 0x0008;
  if (s.gatewayOut != 0) flags |= 0x0010;
  if (s.state >= kSessLogoutWarn) flags |= 0x0020;
  if (busy) flags |= 0x0040;
  if (s.clientKind == 2) flags |= 0x0080;
  KLByteWriter(p + L::kFlags, 2, KLByteOrder::kLittle).U16(flags);
  // Stays in place for a line without a user or a user with nothing open; the session's own
  // activity replaces it otherwise.
  p[L::kActivity] = 6;
  if (!user) return;
  CR record;
  (void)record.FromBytes(s.user, sizeof s.user);
  uint8_t formatted[L::kUserMax + 1] = {};
  ODFormatName(record, formatted, L::kUserMax);
  PutText(p + L::kUser, formatted, L::kUserMax);
  PutText(p + L::kUserId, record.userId(), L::kUserIdMax);
  // The object it looks at: the first one being listed unless that is the monitor, else the
  // first open one. Then the types of up to 24 of its objects, listed ones marked 0x80.
  const OCB* looked = s.retrievalQueue != nullptr && s.retrievalQueue != monitor ? s.retrievalQueue : s.openList;
  if (looked != nullptr) {
    p[L::kActivity] = static_cast<uint8_t>(s.activity);
    const unsigned char* name = looked->name[0] != 0 || looked->ofr == nullptr ? looked->name : looked->ofr->id.name;
    PutText(p + L::kObject, name, L::kObjectMax);
  }
  uint8_t n = 0;
  // Listed objects come first, so when there are too many it is the open ones that are left out.
  // Skipped blocks take no slot.
  for (const OCB* list : {s.retrievalQueue, s.openList}) {
    for (const OCB* b = list; b != nullptr && n < L::kObjectsMax; b = b->next) {
      if (b->ref == 2) continue;
      uint8_t type = static_cast<uint8_t>(b->type);
      if (IsSessionMailbox(b, &s)) type = kMailFolderKind;
      if (list == s.retrievalQueue) type |= 0x80;
      p[L::kObjects + n++] = type;
    }
  }
  p[L::kObjectCount] = n;
}

// Walks the session table by slot. An empty slot is still sent, with a zero payload, so the index
// in the record remains the slot number.
KLErr SendSessionInfo(Session* s, OCB* monitor, bool* done) {
  *done = RetPosition(monitor) >= SessionTable.count;
  if (*done) return 0;
  const SessionRec* slot = SessionTable.records[RetPosition(monitor)];
  uint8_t rec[kQVPRecordSize] = {};
  ListHead(rec, monitor, kDataSessionInfo, RetPosition(monitor));
  if (slot != nullptr) SessionInfoPayload(*slot, monitor, rec + kQVPObjDataPayload);
  ++RetPosition(monitor);
  return ObjSvcSend(s, 8, rec, kQVPRecordSize);
}

// A return of 0 with *finished false means the list must be stepped again. With 10 matches and
// perStep 5, two calls send them all and the third reports the end. An error leaves *finished
// false.
KLErr StepListing(Session* s, OCB* list, uint32_t perStep, bool* finished) {
  *finished = false;
  for (uint32_t i = 0; i < perStep; ++i) {
    bool done = false;
    int32_t e = 0;
    if (list->type == kObjUL) {
      e = SendDirEntry(s, list, nullptr, &done, false);
    } else if (list->type == kObjSysInfo) {
      e = SendSessionInfo(s, list, &done);
    } else {
      e = SendNameSearchResult(s, list, &done);
    }
    if (e != 0) return e;
    if (done) {
      *finished = true;
      return 0;
    }
  }
  return 0;
}
