#include "server/service/objopen.h"
#include "server/service/driveret.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "server/service/adminaction.h"
#include "server/service/chat.h"
#include "server/service/dbhooks.h"
#include "protocol/qvp_accessrights.h"
#include "server/service/itemdelete.h"
#include "server/service/itemscan.h"
#include "server/service/login.h"
#include "server/service/memforms.h"
#include "server/service/objquery.h"
#include "server/service/openquery.h"
#include "server/store/items/attach.h"
#include "server/service/wellknown.h"
#include "server/service/retrieval.h"
#include "server/store/format/privileges.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/adminchk.h"
#include "server/store/access/rights.h"
#include "server/session/session.h"
#include "server/store/items/itemrec.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/sessions/subscribe.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/userprofile.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/service/itemattr.h"
#include "server/store/profiles/sysprofile.h"

namespace {

constexpr uint32_t kTfRefuseWithoutSeeHidden = 0x20;
constexpr uint16_t kSearchFormId = 8000;
constexpr int16_t kSelectorMemoryForm = -7;
constexpr int16_t kUserPrefFormId = 127;
constexpr int16_t kAdminMemoryForm = 139;
constexpr int16_t kSelfRegisterForm = 110;
constexpr int16_t kSelectorSearchForm = 9;
constexpr int16_t kSelectorSystemMonitor = 8;

bool IsContainerType(uint32_t t) {
  return t == kObjDeskTop || t == kObjConference || t == kObjFolder || t == kObjMacFolder;
}
bool IsDocumentType(uint32_t t) {
  switch (t) {
    case kObjConfItem: case kObjMessage: case kObjText: case kObjForm: case kObjFormDoc: case kObjDocument:
    case kObjPermS: case kObjTempS: case kObjDirSync: case kObjSiteSync:
      return true;
    default:
      return false;
  }
}

OCB* FindInList(OCB* head, uint32_t number) {
  for (OCB* b = head; b != nullptr; b = b->next)
    if (b->ref == number) return b;
  return nullptr;
}


KLErr SendOpenFailure(Session* s, int32_t code, int32_t result, int16_t clientRef, int32_t index,
                      int32_t container) {
  uint8_t open[kQVPRecordSize] = {};
  (void)QVPSet16(open, QVPOpenReply::kResult, static_cast<uint16_t>(result));
  (void)QVPSet16(open, QVPOpenReply::kClientRef, static_cast<uint16_t>(clientRef));
  return SendOpenAnswer(s, code == 63 || code == 68 ? code : 7, open, index, container);
}

void FillContainerRecord(Session* s, OCB* b, uint8_t* open) {
  const DirHeader h = OFRDirHeader(*b->ofr);
  const uint16_t subHidden = h.U16(DirHeader::kSubHidden);
  const uint16_t itemHidden = h.U16(DirHeader::kItemHidden);
  (void)QVPSet16(open, QVPOpenReply::kSubCount, static_cast<uint16_t>(h.subCount() - subHidden));
  (void)QVPSet16(open, QVPOpenReply::kItemCount, static_cast<uint16_t>(h.itemCount() - itemHidden));
  for (int i = 0; i < 4; ++i)
    (void)QVPSet16(open, QVPOpenReply::kViewRect + 2 * i, h.U16(DirHeader::kWindowRect + 2 * i));
  uint16_t view = h.U16(DirHeader::kDirFlags);
  if (b->type == kObjMacFolder) view = static_cast<uint16_t>((view & ~0x7700) | 0x3300);
  (void)QVPSet16(open, QVPOpenReply::kViewFlags, ReportedViewFlags(view, s->clientVersion));
  (void)QVPSet16(open, QVPOpenReply::kHiddenCount, static_cast<uint16_t>(subHidden + itemHidden));
}

void FillDocumentRecord(Session* s, OCB* b, uint8_t* open) {
  const DocHeader h = OFRDocHeader(*b->ofr);
  const int32_t v = s->clientVersion;
  (void)QVPSet16(open, QVPOpenReply::kNameCount,
                 static_cast<uint16_t>(h.U16(DocHeader::kToCount) + h.U16(DocHeader::kNames5Count) +
                                       h.U16(DocHeader::kNames34Count)));
  const uint16_t formId = h.U16(DocHeader::kFormId);
  (void)QVPSet16(open, QVPOpenReply::kFormId, formId);
  uint32_t size = h.U32(DocHeader::kBodyLength);
  if (v > 1672) size += h.U16(DocHeader::kFormLength);
  if (v < 5574)
    size += h.U16(DocHeader::kPart32Length);
  else
    size += h.U16(DocHeader::kPart42Length);
  (void)QVPSet32(open, QVPOpenReply::kDocSize, size);
  uint16_t attachments = h.U16(DocHeader::kAttachCount);
  if (v >= 5574) attachments = static_cast<uint16_t>(attachments - h.U16(DocHeader::kPartialCount));
  (void)QVPSet16(open, QVPOpenReply::kAttachCount, attachments);
  for (int i = 0; i < 4; ++i)
    (void)QVPSet16(open, QVPOpenReply::kDocRect + 2 * i, h.U16(DocHeader::kWindowRect + 2 * i));
  (void)QVPSet16(open, QVPOpenReply::kDocView, h.U8(DocHeader::kViewWord));
  uint16_t codePage = gItemCodePage;
  const uint16_t own = h.U16(DocHeader::kCodePage);
  if (formId >= 1000 && formId != kSearchFormId && own != 0) codePage = own;
  (void)QVPSet16(open, QVPOpenReply::kCodePage, codePage);
  uint32_t rights = b->rights;
  if (b->type == kObjText) rights &= ~kRightSaveWindowAndView;
  if ((b->type == kObjForm || b->type == kObjFormDoc) && formId != kSearchFormId) rights |= kRightEditForms;
  if (formId == kUserPrefFormId && (s->privileges[1] & kPriv2UserPrefForm) != 0) rights |= kRightAdministrator;
  (void)QVPSet32(open, QVPOpenReply::kRights, rights);
}

// The starting part of an object's stream.
void InitOCBRetrieve(OCB* b) {
  RetPosition(b) = 0;
  RetSent(b) = 0;
  if (IsContainerType(b->type)) {
    b->dataType = b->ofr != nullptr && OFRDirHeader(*b->ofr).U32(DirHeader::kPreIndexNew) >= 1 ? kDataForm : kDataList;
  } else if (IsDocumentType(b->type)) {
    b->dataType = kDataEnvelope;
    if (b->type != kObjText) RetState(b) |= kStateForm;
  } else if ((TypeFlags(b->type) & tfForkFile) != 0) {
    b->dataType = kDataFork;
  } else {
    b->dataType = 0;
  }
}

}  // namespace

KLErr SendOpenAnswer(Session* s, int32_t code, const uint8_t* open, int32_t index, int32_t container) {
  uint8_t rec[kQVPRecordSize] = {};
  if (code == 63 || code == 68) {
    (void)QVPSet16(rec, QVPOpenReply::kItemResult, QVPRec16(open, QVPOpenReply::kResult));
    (void)QVPSet16(rec, QVPOpenReply::kItemIndex, static_cast<uint16_t>(index));
    (void)QVPSet16(rec, QVPOpenReply::kItemContainer, static_cast<uint16_t>(container));
    std::memcpy(rec + QVPOpenReply::kItemRecord, open, QVPOpenReply::kSize);
    return ObjSvcSend(s, code, rec, QVPOpenReply::kItemSize);
  }
  std::memcpy(rec, open, QVPOpenReply::kSize);
  return ObjSvcSend(s, code, rec, QVPOpenReply::kSize);
}

KLErr FinishServerOpen(Session* s, OCB* b, uint8_t* open, int16_t activity, const ObjectId& id, std::string* name,
                         std::string* where) {
  const KLErr e = ObjSvcSend(s, kQVPOpenObject, open, QVPOpenReply::kSize);
  if (!e.ok()) {
    (void)ObjClose(b, kCloseFromNoList);
    return e;
  }
  LinkOCBQ(b);
  s->currentObject = b->ref;
  const std::string logName = LogSafePStr(b->name);
  SetActivityStatus(activity, logName.c_str());
  if (name != nullptr) *name = logName;
  if (where != nullptr) {
    ObjSpec spec{};
    ObjectIdToObjSpec(id, &spec);
    *where = ObjSpecText(spec);
  }
  return kNoErr;
}

ObjectId FolderInfoId(int16_t volume, uint32_t dirId, uint16_t type) {
  ObjectId id{};
  id.volume = volume;
  id.dirId = static_cast<int32_t>(dirId);
  static const unsigned char kInfo[] = "\x06" "ENInfo";
  std::memcpy(id.name, kInfo, sizeof kInfo - 1);
  id.type = type;
  return id;
}

void SetSessionHome(Session* s, int16_t volume, uint32_t dirId) {
  s->homeObject = FolderInfoId(volume, dirId, kObjDeskTop);
  s->desktop = s->homeObject;
}

KLErr OpenSessionMailbox(Session* s) {
  if (s->profile == nullptr || s->profile->profile.mailboxDir() == 0) return 0;
  const UserProfile& p = s->profile->profile;
  const ObjectId id = FolderInfoId(p.mailboxVolume(), p.mailboxDir(), kObjConference);
  SessionRec* const saved = CurrentSession;
  CurrentSession = s;
  if (s->mailbox != nullptr) {
    // A session that logs in again opens the new user's mailbox in place of the old one.
    (void)ObjClose(s->mailbox, kCloseFromOpenList);
    s->mailbox = nullptr;
  }
  OCB* b = nullptr;
  int32_t e = ObjOpen(id, &b, kAccessReadWrite, false, 0);
  if (e == 0) {
    b->session = s;
    e = GetObjRights(nullptr, b, true);
    if (e != 0) (void)ObjClose(b, kCloseFromNoList);
  }
  if (e == 0) {
    // Client object number 2 names the mailbox; an open by the client gets a block of its own.
    b->ref = kMailboxObjectNumber;
    b->internal = 1;
    // Named as the desktop lists it, for the lines that name a message's container.
    if (KLGetIndStringMax(b->name, 1090, 3, sizeof b->name - 1) == 0 || b->name[0] == 0) KLCToPStr(b->name, "MailBox");
    LinkOpenOCB(b);
    s->mailbox = b;
    // Unread bits of slots the mailbox no longer uses belong to items that are gone.
    (void)MaskUnreadFlags(s->profile, OFRDirHeader(*b->ofr), id.volume, p.mailboxDir());
  }
  CurrentSession = saved;
  if (e != 0) LogError("User mailbox cannot be opened", e);
  return e;
}

// Object number -4 names the session's gateway transaction.
constexpr int16_t kGatewayObject = -4;

KLErr WellKnownObject(Session* s, int16_t selector, int16_t index, ObjectId* out, bool* create, int16_t* formId,
                      OCB** desktop, bool* ownsDesktop) {
  *out = ObjectId{};
  *create = false;
  *formId = 0;
  auto named = [out](int16_t volume, int32_t dirId, const char* name, uint16_t type) {
    out->volume = volume;
    out->dirId = dirId;
    out->name[0] = static_cast<unsigned char>(std::strlen(name));
    std::memcpy(out->name + 1, name, out->name[0]);
    out->type = type;
  };
  switch (selector) {
    case 1: {
      UserItem item;
      const int32_t e = FindUserItem(s, nullptr, index, true, &item);
      if (e == 0 && desktop != nullptr && ownsDesktop != nullptr) {
        *desktop = item.container;
        *ownsDesktop = item.ownsContainer;
      } else {
        CloseFoundContainer(&item.container, &item.ownsContainer);
      }
      *out = item.id;
      return e;
    }
    case 4: {
      OCB* current = FindOCB(s, s->currentObject, nullptr);
      if (current == nullptr) return kSrvErrNoCurrentObject;
      if (current->type != kObjFolder || current->ofr == nullptr) return kSrvErrUnknownObjType;
      named(current->ofr->id.volume, current->ofr->id.dirId, "Resume", kObjDocument);
      *create = true;
      return 0;
    }
    case 5: {
      static const char* const kNames[] = {"ENInfo", "Welcome", "General"};
      if (index < 0 || index > 2) return kSrvErrNotImplemented;
      int32_t root = 0;
      const int32_t e = GetVolRootDirID(1, &root);
      if (e != 0) return e;
      named(1, root, kNames[index], index == 0 ? kObjFolder : kObjDocument);
      return 0;
    }
    case 6:
      if (s->desktop.dirId == 0) return kSrvErrInvalidObjID;
      named(s->desktop.volume, s->desktop.dirId, "UserPref", kObjFormDoc);
      *create = true;
      *formId = kUserPrefFormId;
      return 0;
    case kSelectorSystemMonitor: {
      // The system monitor (the server's sessions, streamed as they change): administrators
      // only.
      int32_t refused = 0;
      if (CheckAdmin(&refused) == 0) return refused != 0 ? refused : static_cast<int32_t>(kSrvErrAccessDenied);
      SysInfoID(out);
      return 0;
    }
    case 9:
      if ((s->privileges[0] & kPrivSearchForm) == 0) return kSrvErrAccessDenied;
      if (s->desktop.dirId == 0) return kSrvErrInvalidObjID;
      named(s->desktop.volume, s->desktop.dirId, "Search", kObjFormDoc);
      *create = true;
      *formId = static_cast<int16_t>(kSearchFormId);
      return 0;
    default:
      return kSrvErrNotImplemented;
  }
}

OCB* FindOCB(Session* s, uint32_t number, bool* onQueue) {
  if (onQueue != nullptr) *onQueue = false;
  if (s == nullptr) return nullptr;
  if (OCB* b = FindInList(s->openList, number)) return b;
  OCB* b = FindInList(s->retrievalQueue, number);
  if (b != nullptr && onQueue != nullptr) *onQueue = true;
  return b;
}

KLErr ResolveItem(Session* s, int32_t number, int32_t index, ResolvedItem* out) {
  *out = ResolvedItem{};
  if (number == 0) {
    out->id = s->homeObject;
    return 0;
  }
  OCB* b = number > 0 ? FindOCB(s, static_cast<uint32_t>(number), nullptr) : nullptr;
  if (b == nullptr) return kSrvErrInvalidObjID;
  const uint32_t t = b->type;
  if (t == kObjCI) return kSrvErrUnknownObjType;
  const bool onlySelf = t == kObjACL || t == kObjForm || t == kObjFormDoc || t == kObjMF || t == kObjPermS ||
                        t == kObjTempS;
  if (onlySelf && index != -1) return kSrvErrUnknownObjType;
  // The items of an answer object (search hits) come from its extension's result list.
  const bool answer = t == kObjHit;
  if (answer && index != -1 && GetDbDocumentHooks().readItem == nullptr) return kSrvErrAccessDenied;
  if ((!IsContainerType(t) && !answer) || index == -1) {
    if (b->parent == nullptr) return kSrvErrInvalidObjID;
    index = b->itemIndex;
    b = b->parent;
  }
  const int32_t e = ReadItemAt(b, index, &out->item);
  if (e != 0) {
    out->item = ItemRec();
    return e;
  }
  out->container = b;
  out->index = index;
  ObjSpecToObjectId(out->item.location(), out->item.type(), &out->id);
  if ((out->item.flags() & (kItemDeleted | kItemPurged)) != 0) return kSrvErrNotFound;
  return 0;
}

uint32_t AdoptOpenedObject(Session* s, OCB* b) {
  b->session = s;
  InitOCBRetrieve(b);
  b->flags |= kOCBAwaitsClientOpen;
  RetState(b) |= kStateWaiting;
  b->ref = TakeClientObjectNumber(s);
  s->currentObject = b->ref;
  LinkOCBQ(b);
  return b->ref;
}

uint8_t ReportedObjType(uint32_t type, int32_t v, bool ownDirectory) {
  switch (type) {
    case kObjFile: case kObjQVF: return kObjFile;
    case kObjConference: return ownDirectory && v > 1674 ? kObjMailBox : kObjConference;
    case kObjMacFolder: return v < 2600 ? kObjFolder : kObjMacFolder;
    case kObjFormDoc: case kObjMF: case kObjPermS: case kObjTempS: return v < 1672 ? kObjForm : kObjFormDoc;
    case kObjDocument: return v < 1915 ? kObjText : kObjDocument;
    case kObjDirSync: case kObjSiteSync: return kObjMessage;
    default: return static_cast<uint8_t>(type);
  }
}

uint16_t ReportedViewFlags(uint16_t flags, int32_t v) {
  if (v >= 1550) return flags;
  flags &= static_cast<uint16_t>(~0x8800);
  for (int shift : {12, 8}) {
    const uint16_t field = (flags >> shift) & 7;
    if (field > 2) flags = static_cast<uint16_t>((flags & ~(7 << shift)) | (2 << shift));
  }
  return flags;
}

void SetListingOrder(Session* /*session*/, OCB* b, uint16_t orderFlags) {
  bool reverse = (RetState(b) & kStateReverse) != 0;
  if ((orderFlags & kOpenOrderGiven) != 0) {
    reverse = (orderFlags & kOpenReverse) != 0;
  } else if ((b->rights & kRightSaveWindowAndView) != 0 && b->ofr != nullptr) {
    const uint16_t view = OFRDirHeader(*b->ofr).U16(DirHeader::kDirFlags);
    reverse = (view & (b->type == kObjDeskTop ? 0x8000 : 0x0800)) != 0;
  }
  if (reverse)
    RetState(b) |= kStateReverse;
  else
    RetState(b) &= ~kStateReverse;
}

namespace {

constexpr int16_t kUserInfoEvent = 33;  // activity and statistics event of request 61

// The statistics switch whose Open line an object of the block's type writes: the user's own
// mailbox and what it holds apart from other conferences and their items; 0 for types no
// switch counts (the desktop, files, lists).
int OpenStatsSwitch(const OCB* b, const OCB* container, bool ownDirectory) {
  const bool inOwnMailbox = container != nullptr && container->type == kObjConference && container->ofr != nullptr &&
                            IsSessionUserDir(container->ofr->id.volume, static_cast<uint32_t>(container->ofr->id.dirId));
  switch (b->type) {
    case kObjConference: return ownDirectory ? 3 : 15;
    case kObjFolder: return 5;
    case kObjMacFolder: return 31;
    case kObjConfItem: case kObjMessage: case kObjForm: return inOwnMailbox ? 4 : 16;
    case kObjChat: return b->ofr != nullptr && b->ofr->id.volume == 0 ? 24 : 25;
    case kObjText: case kObjFormDoc: case kObjMF: case kObjDocument: case kObjPermS: case kObjTempS: return 30;
    default: return 0;
  }
}

// An opened object counted in the statistics under its type's switch; its close is counted
// then as well.
void CountOpen(OCB* b, const OCB* container, bool ownDirectory) {
  const int openSwitch = OpenStatsSwitch(b, container, ownDirectory);
  const bool counted = openSwitch != 0 && StatsSwitch(openSwitch);
  if (counted) b->flags |= kOCBStatsOnClose;
  ObjStatsEvent(kStatsObjOpen, counted, b, b->name, false);
}

// Request 61: the "ENInfo" object of the user whose user id (length-prefixed, at most 23
// characters; a longer length is cut there) stands at +4, for that user or an administrator.
// 0 and *out; 1030 for anybody else; the directory's codes (1003 no such user).
KLErr UserInfoObject(Session* s, const uint8_t* request, int32_t requestLength, ObjectId* out) {
  constexpr int32_t at = QVPOpenUserInfoRequest::kUserId;
  if (requestLength < at + 24) return kSrvErrNoSuchUser;
  unsigned char userId[24] = {};
  userId[0] = std::min<unsigned char>(request[at], 23);
  std::memcpy(userId + 1, request + at + 1, userId[0]);
  s->activity = static_cast<uint16_t>(kUserInfoEvent);
  if (StatsEventOn(kUserInfoEvent)) StatsLog(kUserInfoEvent, "%#s", userId);
  CR entry;
  const int32_t e = UserDesktopEntry(userId, out, &entry);
  if (e != 0) return e;
  int32_t notAdmin = 0;
  if (entry.cid() != s->userId && CheckAdmin(&notAdmin) == 0) return kSrvErrAccessDenied;
  return 0;
}

// Whether `where` is the memos folder of the session user's own desktop, read from the
// desktop's listing (another user's desktop never is).
bool IsOwnMemosItem(const Session* s, const ResolvedItem& where) {
  const OCB* desk = where.container;
  return desk != nullptr && desk->ofr != nullptr && s->desktop.dirId != 0 && SameObject(desk->ofr->id, s->desktop) &&
         where.item.type() == kObjFolder && where.item.U32(ItemRec::kThreadUid) == static_cast<uint32_t>(kUserItemMemos);
}

}  // namespace

namespace {

// One open request as the dispatcher handed it over: the fields every step reads and the
// failure answer they share.
struct OpenCall {
  Session* s = nullptr;
  const uint8_t* request = nullptr;
  int32_t requestLength = 0;
  int32_t code = 0;
  int16_t container = 0;
  int16_t index = 0;
  int16_t clientRef = 0;
  uint16_t openFlags = 0;
  uint16_t secondFlags = 0;
  int32_t replyContainer = -1;

  KLErr Fail(int32_t e) const { return SendOpenFailure(s, code, e, clientRef, index, replyContainer); }
  // Requests 63 and 68 are answered under their own code, the others as request 7.
  int32_t AnswerCode() const { return code == 63 || code == 68 ? code : 7; }
  KLByteReader Reader() const {
    return KLByteReader(request, requestLength < 0 ? 0 : static_cast<size_t>(requestLength), kQVPHostOrder);
  }
};

// Request 68 carries a query record in place of the open fields. Request 52 names a person
// instead and has its client reference at +46; request 61 names a user by user id at +4, its
// client reference at +0.
OpenCall ReadOpenCall(Session* s, const uint8_t* request, int32_t requestLength, int32_t code) {
  OpenCall c;
  c.s = s;
  c.request = request;
  c.requestLength = requestLength;
  c.code = code;
  KLByteReader r = c.Reader();
  const bool query = code == 68 || code == 52 || code == kQVPOpenUserInfo;
  c.container = query ? 0 : static_cast<int16_t>(r.U16At(QVPOpenRequest::kContainer));
  c.index = query ? 0 : static_cast<int16_t>(r.U16At(QVPOpenRequest::kIndex));
  c.clientRef = code == 52                 ? static_cast<int16_t>(r.U16At(QVPOpenPersonRequest::kClientRef))
                : code == kQVPOpenUserInfo ? static_cast<int16_t>(r.U16At(QVPOpenUserInfoRequest::kContainer))
                : query                    ? 0
                                           : static_cast<int16_t>(r.U16At(QVPOpenRequest::kClientRef));
  c.openFlags = code == 63 ? r.U16At(QVPOpenRequest::kOpenFlags) : 0;
  c.secondFlags = code == 63 ? r.U16At(QVPOpenRequest::kSecondFlags) : 0;
  c.replyContainer = c.container > 0 ? c.container : -1;
  return c;
}

// Opens that name no item: chats and the blank memory forms. True when the request was one
// of them (*result then holds the answer's send result).
bool OpenWithoutItem(const OpenCall& c, KLErr* result) {
  Session* s = c.s;
  // The administrators' memory form is refused without its privilege first.
  if (c.container == kSelectorMemoryForm && c.index == kAdminMemoryForm &&
      (s->privileges[0] & kPrivChangePassword) == 0) {
    *result = c.Fail(kSrvErrAccessDenied);
    return true;
  }
  // Chats: a new one (selector 7), or the one an invitation block names; the client opens
  // both as items (request 63) and an extension chat with request 7.
  OCB* invitation = c.container > 0 ? FindOCB(s, static_cast<uint16_t>(c.container), nullptr) : nullptr;
  if ((c.code == 7 || c.code == 63) && (c.container == 7 || (invitation != nullptr && invitation->type == kObjCI))) {
    OCB* chat = nullptr;
    const int32_t ce =
        c.container == 7 ? OpenNewChat(s, c.clientRef, &chat) : OpenInvitedChat(s, invitation, c.clientRef, &chat);
    if (ce == 0 && chat != nullptr) CountOpen(chat, nullptr, false);
    *result = ce == 0 ? KLErr(0) : c.Fail(ce);
    return true;
  }
  // The blank memory forms: self-registration (only while the operator allows it) and the
  // administrators' form (its privilege was checked above).
  if (c.code == 7 && c.container == kSelectorMemoryForm && (c.index == kSelfRegisterForm || c.index == kAdminMemoryForm)) {
    OCB* form = nullptr;
    int32_t fe = c.index == kSelfRegisterForm && !ServerLoginSettings().selfRegistration
                     ? KLErr(kSrvErrAccessDenied)
                     : OpenMemForm(c.index, &form);
    if (fe == 0) {
      fe = SendFormOpenReply(s, form, c.clientRef);
      if (fe != 0) {
        (void)ObjClose(form, kCloseFromOpenList);
      } else {
        CountOpen(form, nullptr, false);
      }
      *result = fe;
    } else {
      *result = c.Fail(fe);
    }
    return true;
  }
  return false;
}

// A container an open query (or a special item's desktop) opened, held for the open and let
// go at the end.
struct HeldContainer {
  OCB* block = nullptr;
  bool owns = false;
  HeldContainer() = default;
  HeldContainer(const HeldContainer&) = delete;
  HeldContainer& operator=(const HeldContainer&) = delete;
  ~HeldContainer() { CloseFoundContainer(&block, &owns); }
};

// What an open names, found before anything is opened.
struct OpenTarget {
  ResolvedItem where;
  AdminFormTarget button;
  bool pressed = false;   // an administration form's button named the object
  bool create = false;    // made when missing
  int16_t createForm = 0;
  HeldContainer queried;  // the container an open query opened
  HeldContainer special;  // the desktop a user's special item (selector 1) lies in
  QueryResource resource;
  bool specialEntry = false;  // request 52 found a group's form
};

// Finds what the request names. *answered when a step has answered the client itself (a
// gateway transaction, a form a button opened). 0; the lookup's code.
int32_t FindOpenTarget(OpenCall& c, OpenTarget* t, bool* answered) {
  Session* s = c.s;
  ResolvedItem& where = t->where;
  *answered = false;
  int32_t e = 0;
  if (c.code == 68) {
    e = OpenQuery68(s, c.request, c.requestLength, &where, &t->queried.owns, &t->resource);
    if (e == 0 && t->queried.owns) t->queried.block = where.container;
    if (e == 0 && where.container != nullptr && where.container->ref != 0)
      c.replyContainer = static_cast<int32_t>(where.container->ref);
  } else if (c.code == 52) {
    e = OpenPersonInfo(s, c.request, c.requestLength, &where.id, &t->specialEntry);
  } else if (c.code == kQVPOpenUserInfo) {
    e = UserInfoObject(s, c.request, c.requestLength, &where.id);
  } else if (c.container == kGatewayObject && GetDbDocumentHooks().gatewayOpen != nullptr) {
    e = GetDbDocumentHooks().gatewayOpen(s);
    *answered = e == 0;  // the gateway transaction's answer object has answered
  } else if ((c.container >= 1 && c.container <= 9 && c.container != static_cast<int16_t>(kMailboxObjectNumber)) ||
             c.container < 0) {
    // Selectors 1-9 and the negative ones name special objects, never client object numbers,
    // except 2: the session's mailbox, in which messages made outside any container (new
    // messages, replies, forwards) are opened. A selector names its object whatever the open
    // flags say (a query open is an open of an item of an open container).
    e = WellKnownObject(s, c.container, c.index, &where.id, &t->create, &t->createForm, &t->special.block,
                        &t->special.owns);
  } else if ((c.openFlags & kOpenQuery) != 0) {
    e = OpenQuery63(s, c.request, c.requestLength, &where);
  } else {
    // An administration form's buttons open what they name, or act and open nothing (1068).
    OCB* form = FindOCB(s, static_cast<uint16_t>(c.container), nullptr);
    t->button.requestCode = c.code;
    t->button.clientRef = static_cast<uint16_t>(c.clientRef);
    const bool buttons = IsAdminFormWithButtons(form);
    e = buttons ? AdminFormAction(s, form, c.index, &t->button).code() : kSrvErrNotImplemented;
    if (e == 0 && t->button.answered) {
      *answered = true;  // the form it opened has answered
    } else if (e == 0) {
      where.id = t->button.id;
      t->pressed = true;
    } else if (e == kSrvErrNotImplemented) {
      // An item of an answer object may be the extension's to open.
      const auto openItem = GetDbDocumentHooks().openItem;
      e = form != nullptr && form->type == kObjHit && openItem != nullptr ? openItem(s, form, c.index) : KLErr(0);
      if (e == 0) e = ResolveItem(s, c.container, c.index, &where);
      // A form whose buttons know no such index, and that holds no items either (a memory
      // form), answers as a button it has not: 1017.
      if (buttons && e == kSrvErrUnknownObjType) e = kSrvErrNotImplemented;
    }
  }
  return e;
}

// Opens the object the target names into *b. 0; 1025 (already open, *b the session's block);
// the open's codes.
int32_t OpenTargetObject(const OpenCall& c, OpenTarget* t, OCB** b) {
  ObjectId& id = t->where.id;
  const uint32_t options = c.s->clientVersion > 1569 && (c.openFlags & kOpenNoReuse) == 0 ? kOpenReuse : 0;
  if (OCB* copy = GetDbDocumentHooks().openCopy != nullptr ? GetDbDocumentHooks().openCopy(c.s, id) : nullptr) {
    // A database document the session is filling in a copy of: that copy, brought forward.
    *b = copy;
    return kSrvErrAlreadyOpen;
  }
  if (t->create) {
    // Made when missing; an object the session has open already is answered as such.
    *b = FindSessionOCB(id, id.type);
    return *b != nullptr ? int32_t{kSrvErrAlreadyOpen} : ObjOpenOrCreate(&id, b, t->createForm).code();
  }
  int32_t e = ObjOpen(id, b, kAccessReadWrite, false, options);
  if (e != 0 && e != kSrvErrAlreadyOpen && e != kKLErrFileNotFound) e = ObjOpen(id, b, kAccessRead, false, options);
  return e;
}

// The answer to an open of an object the session has open already.
KLErr AnswerAlreadyOpen(const OpenCall& c, const OpenTarget& t, OCB* b, bool searchForm) {
  Session* s = c.s;
  if (b->session == s && (b->flags & kOCBAwaitsClientOpen) != 0) {
    // An object the server opened for this client (a reply or forward just made): the
    // client's first open of it is answered whole, and its contents start streaming.
    b->flags &= static_cast<uint16_t>(~kOCBAwaitsClientOpen);
    RetState(b) &= ~kStateWaiting;
    RetClientRef(b) = static_cast<uint16_t>(c.clientRef);
    RetOpenFlags(b) = c.openFlags;
    RetSecondFlags(b) = c.secondFlags;
    s->currentObject = b->ref;
    uint8_t open[kQVPRecordSize] = {};
    FillDocumentRecord(s, b, open);
    (void)QVPRecordWriter(open, QVPOpenReply::kType).U8(ReportedObjType(b->type, s->clientVersion, false));
    (void)QVPSet16(open, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(b->ref));
    (void)QVPSet16(open, QVPOpenReply::kClientRef, static_cast<uint16_t>(c.clientRef));
    return SendOpenAnswer(s, c.AnswerCode(), open, t.where.container != nullptr ? t.where.index : c.index,
                          c.replyContainer);
  }
  if (searchForm) AdoptCurrentParent(s, b);
  uint8_t open[kQVPRecordSize] = {};
  (void)QVPSet16(open, QVPOpenReply::kType, static_cast<uint16_t>(b->type));
  (void)QVPSet16(open, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(b->ref));
  (void)QVPSet16(open, QVPOpenReply::kClientRef, static_cast<uint16_t>(c.clientRef));
  return SendOpenAnswer(s, 62, open, c.index, c.replyContainer);
}

// The opened object's rights, and whether they let the session have it. 0; 1030; 1014 for a
// type that is not opened this way.
int32_t GrantOpenRights(const OpenCall& c, const OpenTarget& t, OCB* b, bool own) {
  Session* s = c.s;
  // A user's special folder opened by its kind has the rights it has as an item of the desktop.
  int32_t e = GetObjRights(t.where.container != nullptr ? t.where.container : t.special.block, b, own);
  if (e != 0) return e;
  // The user's own memos are documents (type 22), which open only with the right a calendar
  // gives its events: the memos folder gives it to the documents it holds, opened by its kind
  // or from the user's own desktop window.
  const bool ownMemos =
      (t.special.block != nullptr && c.container == 1 && c.index == kUserItemMemos) || IsOwnMemosItem(s, t.where);
  if (ownMemos) b->rights |= kRightCalendar;
  if (c.code == 52) b->rights = t.specialEntry ? SpecialEntryRights(s, b->rights) : PersonInfoRights(s, own, b->rights);
  if (t.pressed) {
    if (!t.button.writable) b->rights &= ~kRightEditItems;
    std::memcpy(b->name, t.button.name, sizeof b->name);
  }
  const uint32_t tf = TypeFlags(b->type);
  const bool forkFile = (tf & tfForkFile) != 0;
  if (!forkFile) {
    const uint32_t need = b->type >= kObjUser && b->type <= kObjWF ? kRightCalendar : kRightOpenConference;
    if ((b->rights & need) == 0) e = kSrvErrAccessDenied;
    if ((b->rights & kRightOpenItems) == 0 && (tf & kTfRefuseWithoutSeeHidden) != 0) e = kSrvErrAccessDenied;
  } else if ((s->privileges[0] & kPrivDownload) == 0 || (b->rights & kRightDownloadFiles) == 0) {
    e = kSrvErrAccessDenied;
  }
  if (e == 0 && !IsContainerType(b->type) && !IsDocumentType(b->type) && !forkFile && b->type != kObjSysInfo)
    e = kSrvErrUnknownObjType;
  return e;
}

// A database document is answered by its extension: the open goes on with the copy the
// extension's user edits and sends, in place of *b. 0; the extension's codes.
int32_t TakeDbDocumentCopy(Session* s, OCB** b) {
  OCB* doc = *b;
  if (GetDbDocumentHooks().open == nullptr || !IsDocumentType(doc->type) ||
      !IsDbFormId(OFRDocHeader(*doc->ofr).I16(DocHeader::kFormId)))
    return 0;
  OCB* copy = nullptr;
  const int32_t de = GetDbDocumentHooks().open(s, doc, &copy);
  if (de != 0 && de != kSrvErrDBExtensionMissing) return de;
  if (copy != nullptr) {
    copy->session = s;
    copy->rights = doc->rights;
    if (doc->parent != nullptr) SetParentOCB(copy, doc->parent);
    copy->itemIndex = doc->itemIndex;
    copy->item = doc->item;
    std::memcpy(copy->name, doc->name, sizeof copy->name);
    (void)ObjClose(doc, kCloseFromNoList);
    *b = copy;
  }
  return 0;
}

// The opened object joins the session: its retrieval starts, it is counted and marked read,
// and the client gets its open record.
KLErr AnswerOpened(const OpenCall& c, const OpenTarget& t, OCB* b, bool own) {
  Session* s = c.s;
  const ResolvedItem& where = t.where;
  const bool forkFile = (TypeFlags(b->type) & tfForkFile) != 0;
  if (!t.resource.asked) InitOCBRetrieve(b);
  // A gateway peer's item starts with its item record: where it started, its dates, a
  // folder's name; a file's goes on with what the peer's import takes a file by.
  if (!t.resource.asked && where.container != nullptr && !where.attachment &&
      (IsDocumentType(b->type) || IsContainerType(b->type) || forkFile) && IsGatewayPeerSession(s))
    b->dataType = kDataFileInfo;
  // A message's attachment opened by a client tells its file information first (data type
  // 43: what the client sizes the data by), then its data fork.
  if (!t.resource.asked && where.attachment && forkFile && !IsGatewayPeerSession(s)) b->dataType = kDataFileInfoLong;
  RetClientRef(b) = static_cast<uint16_t>(c.clientRef);
  RetOpenFlags(b) = c.openFlags;
  RetSecondFlags(b) = c.secondFlags;
  if ((c.openFlags & kOpenSubscribe) != 0) {
    // The client hears of later changes to the object's item (session event 17); without
    // room for the subscription the open goes on all the same.
    uint8_t key[4];
    ItemChangeKey(ObjSpecHash(b->ofr->id), key);
    (void)ESRegister(s, kESClassItemChange, key, sizeof key);
  }
  b->ref = TakeClientObjectNumber(s);
  s->currentObject = b->ref;
  CountOpen(b, where.container, own);
  // An item opened from its container has been read; a gateway peer's open is read for good
  // only once the peer confirms it (the mark keeps what it opened).
  if (where.container != nullptr && !where.attachment) (void)MarkReadOnOpen(s, where.container, where.index, s->profile);

  uint8_t open[kQVPRecordSize] = {};
  (void)QVPSet16(open, QVPOpenReply::kCodePage, gItemCodePage);
  if (IsContainerType(b->type)) {
    SetListingOrder(s, b, c.openFlags);
    FillContainerRecord(s, b, open);
    (void)QVPSet32(open, QVPOpenReply::kRights, b->rights);
  } else if (forkFile || b->type == kObjSysInfo) {
    // Files carry no type-specific fields; the system monitor's view rectangle (+18) has no
    // place in our user profile, so it goes out empty and the client places its window.
    (void)QVPSet32(open, QVPOpenReply::kRights, b->rights);
  } else {
    FillDocumentRecord(s, b, open);
  }
  (void)QVPRecordWriter(open, QVPOpenReply::kType)
      .U8(ReportedObjType(b->type, s->clientVersion, b->type == kObjConference && own));
  (void)QVPSet16(open, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(b->ref));
  (void)QVPSet16(open, QVPOpenReply::kClientRef, static_cast<uint16_t>(c.clientRef));
  LinkOCBQ(b);
  return SendOpenAnswer(s, c.AnswerCode(), open, where.container != nullptr ? where.index : c.index, c.replyContainer);
}

}  // namespace

KLErr DoObjOpen(Session* s, const uint8_t* request, int32_t requestLength, int32_t code) {
  OpenCall c = ReadOpenCall(s, request, requestLength, code);
  KLErr done = 0;
  if (OpenWithoutItem(c, &done)) return done;

  OpenTarget t;
  bool answered = false;
  int32_t e = FindOpenTarget(c, &t, &answered);
  if (answered) return 0;
  if (e != 0) return c.Fail(e);

  OCB* b = nullptr;
  e = OpenTargetObject(c, &t, &b);
  // The search form searches the folder the user was looking at when it was asked for.
  const bool searchForm = code == 7 && c.container == kSelectorSearchForm;
  if (e == kSrvErrAlreadyOpen && b != nullptr) return AnswerAlreadyOpen(c, t, b, searchForm);
  // A person without a résumé. One's own is made at its first open, for a user who may
  // edit his own person: otherwise nobody could ever write one.
  if (e == kKLErrFileNotFound && code == 52 && t.where.id.type == kObjDocument) {
    const bool own = static_cast<int16_t>(c.Reader().U16At(QVPOpenPersonRequest::kSource)) == kPersonSelf;
    if (own && (s->privileges[0] & kPrivChangePassword) != 0) e = ObjOpenOrCreate(&t.where.id, &b, 0).code();
    if (e == kKLErrFileNotFound) e = kSrvErrNoResume;
  }
  if (e != 0) return c.Fail(e);

  b->session = s;
  if (t.where.container != nullptr) {
    SetParentOCB(b, t.where.container);
    b->itemIndex = t.where.index;
    b->item = t.where.item;
    t.where.item.GetPStr(ItemRec::kName, ItemRec::kNameField, b->name);
  }
  if (searchForm) AdoptCurrentParent(s, b);
  const bool own = IsSessionUserDir(t.where.id.volume, static_cast<uint32_t>(t.where.id.dirId));
  e = GrantOpenRights(c, t, b, own);
  // A query for a resource streams that resource of a file alone.
  if (e == 0 && t.resource.asked) e = OpenResourceOfFile(b, t.resource.type, t.resource.id, 0, t.resource.name);
  if (e == 0) e = TakeDbDocumentCopy(s, &b);
  if (e != 0) {
    (void)ObjClose(b, kCloseFromNoList);
    return c.Fail(e);
  }
  return AnswerOpened(c, t, b, own);
}
