#include "server/dispatch/docrequests.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klcodepage.h"
#include "runtime/klfile/klfile.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/drafts.h"
#include "server/fid/folderfile.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "runtime/klprintf.h"
#include "server/service/dbhooks.h"
#include "server/service/derived.h"
#include "server/service/driveret.h"
#include "server/service/itemattr.h"
#include "server/service/wellknown.h"
#include "server/service/iteminfo.h"
#include "server/service/itemscan.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/service/subjprefix.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/access/rights.h"
#include "server/store/items/attach.h"
#include "server/store/format/privileges.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/itemsglue.h"
#include "server/mail/calendar.h"
#include "server/mail/delivery.h"
#include "server/mail/mtajournal.h"
#include "server/mail/mtaqueue.h"
#include "server/store/objects/objclose.h"
#include "server/gateway/gatewayfile.h"
#include "server/gateway/gatewaytable.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objlock.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/profiles/sysprofile.h"
#include "runtime/klstring.h"

namespace {

constexpr uint32_t kRightsToCopy = kRightOpenConference | kRightOpenItems;
constexpr uint32_t kRightsToCopyWithAttachments = kRightsToCopy | kRightDownloadFiles;
constexpr uint32_t kCopyOptions = 177;
constexpr uint8_t kConferenceNameKind = 2;

KLErr Answer(Session* s, int32_t code, int32_t result, std::initializer_list<uint16_t> words) {
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(result));
  int32_t at = 2;
  for (uint16_t w : words) {
    (void)QVPSet16(reply, at, w);
    at += 2;
  }
  return ObjSvcSend(s, code, reply, at);
}

uint16_t U16(const uint8_t* r, int32_t at) { return QVPRec16(r, at); }
int16_t I16(const uint8_t* r, int32_t at) { return static_cast<int16_t>(QVPRec16(r, at)); }

bool IsAdministrator() {
  int32_t error = 0;
  return CheckAdmin(&error) != 0;
}

// Opens the object of a resolved item as a child of its container (read-write where
// possible). 0 or the open's code; *out null on failure.
KLErr OpenItemObject(Session* s, const ResolvedItem& where, OCB** out) {
  *out = nullptr;
  int32_t e = ObjOpen(where.id, out, kAccessReadWrite, false, 0);
  if (e != 0 && e != kKLErrFileNotFound) e = ObjOpen(where.id, out, kAccessRead, false, 0);
  if (e != 0) return e;
  OCB* b = *out;
  b->session = s;
  if (where.container != nullptr) {
    SetParentOCB(b, where.container);
    b->itemIndex = where.index;
    b->item = where.item;
    where.item.GetPStr(ItemRec::kName, ItemRec::kNameField, b->name);
  }
  e = GetObjRights(where.container, b, IsSessionUserDir(where.id.volume, static_cast<uint32_t>(where.id.dirId)));
  if (e != 0) (void)ItemsCloseBlock(out);
  return e;
}

// Closes a block the handler opened (written back when changed). *b becomes null.
void CloseOwn(OCB** b) {
  if (*b != nullptr) (void)ItemsCloseBlock(b);
}

// Item `index` of the open container `container` as a document: 1005 unknown; 1030 for a
// hidden item; `wrongType` when its type lacks `typeFlag`.
KLErr ResolveDocument(Session* s, int16_t container, int16_t index, uint32_t typeFlag, int32_t wrongType,
                      ResolvedItem* where) {
  int32_t e = ResolveItem(s, container, index, where);
  if (e == kSrvErrNotFound) return kSrvErrAccessDenied;
  if (e != 0) return e;
  if (where->container == nullptr) return kSrvErrInvalidObjID;
  if ((TypeFlags(where->item.type()) & typeFlag) == 0) return wrongType;
  return 0;
}

// The copy rights of requests 16 and 24 on the item's container.
KLErr CheckCopyRights(const Session* s, const ResolvedItem& where) {
  const uint32_t need = (where.item.flags() & kItemHasAttachment) != 0 ? kRightsToCopyWithAttachments : kRightsToCopy;
  if ((where.container->rights & need) != need) return kSrvErrAccessDenied;
  if ((s->privileges[1] & kPriv2Copy) == 0) return kSrvErrAccessDenied;
  return 0;
}

// Item `index` of a container with `set` bits set and `clear` bits cleared in its flags, the
// change announced to the other sessions showing it. *out gets the record written.
KLErr ChangeItemFlags(OCB* container, int32_t index, uint16_t set, uint16_t clear, ItemRec* out) {
  OFR* r = container->ofr;
  if (!ItemsLockObj(r)) return kSrvErrAccessConflict;
  int32_t offset = 0;
  int32_t e = GetItemRec(r, index, &offset, out);
  if (e != 0) {
    if (HoldsLock(r)) UnlockObj(r);
    return e;
  }
  out->SetU16(ItemRec::kFlags, static_cast<uint16_t>((out->flags() | set) & ~clear));
  e = PutItemRec(r, offset, *out);
  if (HoldsLock(r)) UnlockObj(r);
  if (e != 0) return e;
  container->item = *out;
  NotifyItemChange(container, index, nullptr);
  return 0;
}

void AddHistory(OCB* doc, const Session* s, uint8_t action) {
  const HistoryUser user{s->userName, s->userId};
  const KLErr rc = AddHistoryRec(doc, action, user, 0, 0);
  if (!rc.ok()) LogError("Adding history", rc.code());
}

// The session's activity and the statistics line of a reply (11) or forward (12): the
// source's subject, its unique id and its location.
void CountDerived(Session* s, OCB* source, int16_t event) {
  s->activity = static_cast<uint16_t>(event);
  const DocHeader h = OFRDocHeader(*source->ofr);
  unsigned char subject[kDocSubjectField] = {};
  h.GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
  const ObjectId& id = source->ofr->id;
  char where[64];
  KLsnprintf(where, sizeof where, "%d:%ld:%s", id.volume, static_cast<int32_t>(id.dirId), LogSafePStr(id.name).c_str());
  if (StatsEventOn(event)) StatsLog(event, "%s,%lu,%s", LogSafePStr(subject).c_str(), h.U32(DocHeader::kUid), where);
}

// The session's mailbox: where messages made outside any container go. The session's own
// block when it keeps one; else the mailbox folder its profile names, opened here (*opened
// then holds it for the caller to close; a document made in it keeps it open). 1030 when
// the session has neither; the open's codes.
KLErr SessionMailbox(Session* s, OCB** out, OCB** opened) {
  *out = nullptr;
  *opened = nullptr;
  if (s->mailbox != nullptr) {
    *out = s->mailbox;
    return 0;
  }
  if (s->profile == nullptr || s->profile->profile.mailboxDir() == 0) return kSrvErrAccessDenied;
  const ObjectId id =
      FolderInfoId(s->profile->profile.mailboxVolume(), s->profile->profile.mailboxDir(), kObjConference);
  int32_t e = ObjOpen(id, opened, kAccessReadWrite, false, 0);
  if (e != 0) return e;
  (*opened)->session = s;
  e = GetObjRights(nullptr, *opened, true);
  if (e != 0) {
    CloseOwn(opened);
    return e;
  }
  *out = *opened;
  return 0;
}

// ---- 13: create ----

NewEntryFormOpener gNewEntryForm = nullptr;

// The administration forms: made as form documents with their own second id (the form
// they are filled from), and named by default when the request gives no name.
struct AdminForm {
  int16_t formId;
  int16_t secondId;
  int32_t nameId;           // the default name's string, or 0
  const char* defaultName;  // the default name when there is no string
};
constexpr AdminForm kAdminForms[] = {
    {88, 23015, 7088, ""},          {104, 23007, 0, ""}, {117, 23007, 0, ""}, {118, 23005, 0, "New Mail List"},
    {124, 23003, 0, "New Priv Group"}, {126, 23001, 0, "New Gateway"},
};

// The folder a create puts its item in: the session's mailbox (container 0), the user's
// special folder `specialFolder` (container 1: made when it is missing, opened here when no
// block of the session has it, its rights through the desktop it lies in), else the block of
// client object number `container` (*parent null when there is none). *openedMailbox is what
// was opened here, for the caller to close. 0 or the code of finding or opening it.
KLErr FindCreateParent(Session* s, int16_t container, int16_t specialFolder, OCB** parent, OCB** openedMailbox) {
  if (container == 0) {
    if (SessionMailbox(s, parent, openedMailbox) != 0) *parent = nullptr;
    return 0;
  }
  if (container != 1) {
    *parent = FindOCB(s, static_cast<uint32_t>(container), nullptr);
    return 0;
  }
  UserItem special;
  const KLErr found = FindUserItem(s, nullptr, specialFolder, true, &special);
  if (!found.ok()) return found;
  *parent = FindSessionOCB(special.id, special.id.type);
  int32_t e = 0;
  if (*parent == nullptr) {
    e = ObjOpen(special.id, openedMailbox, kAccessReadWrite, false, 0);
    if (e == 0) {
      (*openedMailbox)->session = s;
      e = GetObjRights(special.container, *openedMailbox,
                       IsSessionUserDir(special.id.volume, static_cast<uint32_t>(special.id.dirId)));
      if (e != 0) CloseOwn(openedMailbox);
    }
    *parent = *openedMailbox;
  }
  CloseFoundContainer(&special.container, &special.ownsContainer);
  return e;
}

// A form document made from an administration form: only an administrator makes one; it is
// a form document of the form's second id, with the form's default name when the request
// gives none. Forms 161 and 163 make forms; a gateway's document takes the gateway's name,
// which must not be in use. 0, 1030 (not an administrator) or the name in use.
KLErr TakeCreateForm(int16_t formId, uint16_t* type, int16_t* secondId, unsigned char* name) {
  using L = QVPCreateRequest;
  for (const AdminForm& f : kAdminForms) {
    if (f.formId != formId) continue;
    if (!IsAdministrator()) return kSrvErrAccessDenied;
    *type = kObjFormDoc;
    *secondId = f.secondId;
    if (name[0] == 0 && f.nameId != 0) {
      StringById(f.nameId, name, L::kNameMax);
    } else if (name[0] == 0) {
      name[0] = static_cast<unsigned char>(std::strlen(f.defaultName));
      std::memcpy(name + 1, f.defaultName, name[0]);
    }
  }
  if (formId == 161 || formId == 163) *type = kObjForm;
  // A gateway's document is named after the gateway: a name in use is refused.
  if (formId == kGatewayFormId && FindGatewayByName(KLPStrToString(name)) >= 0) return kSrvErrNameInUse;
  return 0;
}

KLErr DoObjCreate(Session* s, const uint8_t* r) {
  using L = QVPCreateRequest;
  uint16_t type = U16(r, L::kType);
  const int16_t clientRef = I16(r, L::kClientRef);
  int16_t formId = I16(r, L::kFormId);
  // The second id names the form a document is filled from: the new item's icon id.
  int16_t secondId = I16(r, L::kSecondId);
  // Address-book entries (forms 105 and 106) go into the user's address book, special folder 7,
  // whichever container the request names.
  const bool formDocument = type == kObjForm || type == kObjFormDoc || type == kObjTempS;
  const bool addressEntry = formDocument && (formId == 105 || formId == 106);
  const int16_t container = addressEntry ? 1 : I16(r, L::kContainer);
  const int16_t specialFolder = addressEntry ? 7 : I16(r, L::kSpecialFolder);
  unsigned char name[32] = {};
  // The name is bounded by its field in the record, whatever its length byte says.
  KLPStrFromBytes(name, r + L::kName + 1, r[L::kName], L::kNameField - 1);
  auto answer = [&](int32_t e, int32_t index) {
    return Answer(s, 13, e, {static_cast<uint16_t>(container), static_cast<uint16_t>(clientRef),
                             static_cast<uint16_t>(index)});
  };

  // A directory entry lives in no container: its configuration form answers.
  if (type == kObjUser) {
    if (gNewEntryForm == nullptr) return answer(kSrvErrNotImplemented, -1);
    bool answered = false;
    const int32_t e = gNewEntryForm(s, formId, static_cast<uint16_t>(clientRef), &answered).code();
    return answered ? KLErr(e) : answer(e, -1);
  }

  OCB* parent = nullptr;
  OCB* openedMailbox = nullptr;
  const int32_t found = FindCreateParent(s, container, specialFolder, &parent, &openedMailbox).code();
  if (found != 0) return answer(found, -1);
  if (parent == nullptr) return answer(kSrvErrInvalidObjID, -1);
  // A refusal from here on also closes the folder opened for the create.
  auto refuse = [&](int32_t e) {
    CloseOwn(&openedMailbox);
    return answer(e, -1);
  };
  if ((type == kObjConference || type == kObjChat) && (s->privileges[0] & kPrivCreateContainers) == 0) {
    return refuse(kSrvErrAccessDenied);
  }
  if (formDocument) {
    const int32_t taken = TakeCreateForm(formId, &type, &secondId, name).code();
    if (taken != 0) return refuse(taken);
  }
  int32_t index = -1;
  OCB* made = nullptr;
  const uint32_t where = openedMailbox != nullptr ? kCreateInParent : 0;
  const KLErr rc = ObjCreate(type, name, parent, &index, &made, formId, kCreateClose | where, secondId);
  ItemRec item = parent->item;
  // The reply names the container by its client object number: the session's own block
  // (the mailbox's is number 2); a folder opened here for the create has none (0).
  const bool openedHere = openedMailbox != nullptr;
  const OFR* folder = parent->ofr;
  const uint16_t number = openedHere ? 0 : static_cast<uint16_t>(parent->ref);
  CloseOwn(&openedMailbox);
  if (!rc.ok()) return answer(rc.code(), -1);
  CountSessionStat(s, kStatCreates);
  if ((TypeFlags(type) & tfContainer) == 0) RememberCreatedItem(s, item.location());
  int32_t e = Answer(s, 13, 0, {number, static_cast<uint16_t>(clientRef), static_cast<uint16_t>(index)});
  // The new item's record goes at once to the container named and to every other block the
  // session lists the same folder with, so that the client's listings show it.
  const bool emptyDocHolder = (TypeFlags(type) & tfContainer) != 0 && formId == 0;
  if (!emptyDocHolder) item.SetU16(ItemRec::kFlags, static_cast<uint16_t>(item.flags() | kItemNew));
  if (e == 0 && !openedHere) e = SendItem(s, parent, index, item);
  if (e == 0) e = SendToListings(s, folder, parent, index, item);
  return e;
}

// ---- 16: copy ----

// The target container of a copy: see OpenItemTarget; the session must be able to write
// into it.
KLErr CopyTarget(Session* s, int16_t target, int16_t index, OCB** out, OCB** opened) {
  *out = nullptr;
  OCB* t = nullptr;
  const int32_t e = OpenItemTarget(s, target, index, &t, opened);
  if (e != 0) return e;
  const uint32_t tf = TypeFlags(t->type);
  if (t->type == kObjHit || t->type == kObjMacFolder) return kSrvErrAccessDenied;
  if ((tf & tfContainer) != 0) {
    if ((t->rights & kRightCreateItems) == 0) return kSrvErrAccessDenied;
  } else if ((tf & tfHoldsAttachments) != 0) {
    if ((t->rights & kRightEditItems) == 0) return kSrvErrAccessDenied;
  } else {
    return kSrvErrAccessDenied;
  }
  *out = t;
  return 0;
}

KLErr DoItemCopy(Session* s, const uint8_t* r) {
  using L = QVPItemMoveRequest;
  const int16_t source = I16(r, L::kSource);
  const int16_t index = I16(r, L::kIndex);
  ResolvedItem where;
  int32_t e = ResolveDocument(s, source, index, tfHoldsAttachments, kSrvErrUnknownObjType, &where);
  const uint16_t itemType = where.item.type();
  if (e == 0 && (itemType == kObjPermS || itemType == kObjTempS)) e = kSrvErrUnknownObjType;
  OCB* target = nullptr;
  OCB* openedTarget = nullptr;
  if (e == 0) e = CopyTarget(s, I16(r, L::kTarget), I16(r, L::kTargetIndex), &target, &openedTarget);
  if (e == 0) e = CheckCopyRights(s, where);
  const uint16_t part = U16(r, L::kPart);
  // A whole document goes into a container; one part (an attachment) into a document.
  const uint32_t kindNeeded = part != 0 ? tfHoldsAttachments : tfContainer;
  if (e == 0 && (TypeFlags(target->type) & kindNeeded) == 0) e = kSrvErrUnknownObjType;
  OCB* doc = nullptr;
  if (e == 0) e = OpenItemObject(s, where, &doc);
  if (part != 0) {
    if (e == 0) e = CopyAttachmentOp(s, doc, target, part, I16(r, L::kAttachment), I16(r, L::kMode));
    CloseOwn(&doc);
    CloseOwn(&openedTarget);
    return Answer(s, 16, e, {static_cast<uint16_t>(source), static_cast<uint16_t>(index)});
  }
  DerivedDoc copy;
  if (e == 0) {
    const uint32_t options = kCopyOptions | ((U16(r, L::kOptions) & 1) != 0 ? kDeriveSubjectAsIs : 0);
    e = CreateReplyDoc(doc, target, &copy, options, where.item.I16(ItemRec::kIconId), nullptr);
  }
  ItemRec made;
  if (e == 0) {
    OCB* holder = copy.block->parent;
    const ObjectId id = copy.block->ofr->id;
    made = copy.block->item;
    e = ItemsCloseBlock(&copy.block).code();
    if (e != 0) {
      UndoObjCreate(holder, copy.index, made, id);
    } else {
      // The record as the close wrote it (sizes and subject brought up to date).
      (void)ReadItemAt(holder, copy.index, &made);
    }
  }
  CloseOwn(&doc);
  int32_t sent = Answer(s, 16, e, {static_cast<uint16_t>(source), static_cast<uint16_t>(index)});
  if (sent == 0 && e == 0) {
    // Into a folder dropped onto: the session's windows on that folder list the copy.
    sent = openedTarget == nullptr ? SendItem(s, target, copy.index, made)
                                   : SendToListings(s, target->ofr, openedTarget, copy.index, made);
  }
  CloseOwn(&openedTarget);
  return sent;
}

// ---- 24 and 25: forward and reply ----

KLErr DoForward(Session* s, const uint8_t* r) {
  const int16_t container = I16(r, QVPItemRequest::kContainer);
  const int16_t index = I16(r, QVPItemRequest::kIndex);
  ResolvedItem where;
  int32_t e = ResolveDocument(s, container, index, tfMailLike, kSrvErrCannotForward, &where);
  if (e == 0) e = CheckCopyRights(s, where);
  int32_t writable = 0;
  if (e == 0 && CheckWritable(where.id.volume, &writable)) e = writable;
  OCB* mailbox = nullptr;
  OCB* openedMailbox = nullptr;
  if (e == 0) e = SessionMailbox(s, &mailbox, &openedMailbox);
  OCB* doc = nullptr;
  if (e == 0) e = OpenItemObject(s, where, &doc);
  DerivedDoc fwd;
  if (e == 0) {
    e = CreateReplyDoc(doc, mailbox, &fwd,
                       kDeriveAddress | kDeriveThread | kDeriveBody | kDeriveAnnounce | kDeriveInParent, 0, nullptr);
  }
  CloseOwn(&openedMailbox);
  uint32_t number = 0;
  if (e == 0) {
    AddHistory(doc, s, kHistoryForward);
    CountDerived(s, doc, 12);
    number = AdoptOpenedObject(s, fwd.block);
  }
  CloseOwn(&doc);
  return Answer(s, 24, e, {static_cast<uint16_t>(number), static_cast<uint16_t>(fwd.index)});
}

// The reply kind 0 stands for: a conference's own default; outside conferences the answer
// to the sender (2), as the automatic choice of the user's preferences means it (a reply
// that addressed nobody left the user to find the sender's name again).
int32_t DefaultReplyKind(const Session* s, const ResolvedItem& where) {
  const OCB* c = where.container;
  if (c == nullptr || c->ofr == nullptr || c->type != kObjConference) return 2;
  const bool ownMailbox = (s->mailbox != nullptr && s->mailbox->ofr == c->ofr) ||
                          IsSessionUserDir(c->ofr->id.volume, static_cast<uint32_t>(c->ofr->id.dirId));
  if (ownMailbox) return 2;
  return (OFRDirHeader(*c->ofr).U16(DirHeader::kConfFlags) >> 3) & 7;
}

// Addresses a reply: the sender (or the first forward name) to To, then the names of the
// source's lists to Cc (To when nobody was addressed first).
KLErr AddressReply(Session* s, OCB* source, OCB* reply, int32_t kind) {
  const DocHeader h = OFRDocHeader(*source->ofr);
  bool addressed = false;
  int32_t e = 0;
  if (kind == 5) {
    NameID first;
    if (DocNameCount(h, 34) != 0 && (e = GetDocName(source, 34, 0, &first)) == 0) {
      e = AddDocName(reply, 4, first);
      addressed = e == 0;
    }
  } else if (kind != 3) {
    NameID sender;
    (void)sender.FromBytes(h.bytes() + DocHeader::kAuthor, kNameIDSize);
    if (sender.U8(NameID::kName) != 0 && sender.U32(NameID::kId) != s->userId) {
      e = AddDocName(reply, 4, sender);
      addressed = e == 0;
    }
  }
  if (e != 0 || kind == 2 || kind == 4 || kind == 5) return e;
  const int target = addressed ? 5 : 4;
  std::vector<int> lists = {4, 5};
  if (kind == 1) lists.push_back(34);
  for (int list : lists) {
    const uint32_t n = DocNameCount(h, list);
    for (uint32_t i = 0; i < n; ++i) {
      NameID name;
      if ((e = GetDocName(source, list, i, &name)) != 0) return e;
      if (name.U32(NameID::kId) == s->userId && s->userId != 0) continue;
      const bool conference = name.U8(NameID::kKind) == kConferenceNameKind;
      if (conference && (s->privileges[0] & kPrivConferenceNames) == 0) continue;
      if (kind == 3 && !conference) continue;
      if ((e = AddDocName(reply, target, name)) != 0) return e;
    }
  }
  return 0;
}

KLErr DoReply(Session* s, const uint8_t* r) {
  const int16_t container = I16(r, QVPItemRequest::kContainer);
  const int16_t index = I16(r, QVPItemRequest::kIndex);
  int32_t kind = I16(r, QVPItemRequest::kKind);
  if (kind == 7 || kind == 8) {
    // An answer to an invitation makes no document: it is recorded on the event and, when
    // asked for, mailed to the organizer. The client names the event it has open (index -1)
    // or an item of a folder.
    OCB* open = index == -1 ? FindOCB(s, static_cast<uint32_t>(container), nullptr) : nullptr;
    int32_t e = 0;
    if (open != nullptr && open->ofr != nullptr) {
      e = AnswerInvitation(open, kind == 7).code();
    } else {
      ResolvedItem where;
      OCB* event = nullptr;
      e = ResolveDocument(s, container, index, tfMailLike, kSrvErrCannotReply, &where);
      if (e == 0) e = OpenItemObject(s, where, &event);
      if (e == 0) e = AnswerInvitation(event, kind == 7).code();
      CloseOwn(&event);
    }
    return Answer(s, 25, e, {0, static_cast<uint16_t>(-1)});
  }
  ResolvedItem where;
  int32_t e = ResolveDocument(s, container, index, tfMailLike, kSrvErrCannotReply, &where);
  if (e == 0 && kind == 0) kind = DefaultReplyKind(s, where);
  int16_t formId = 0;
  if (kind == 4) formId = 2031;
  // An answer with a reply of the user's own is recorded on the event first.
  const int32_t answer = kind == 9 ? 0 : kind == 10 ? 1 : -1;
  if (kind == 9 || kind == 10) {
    formId = kind == 9 ? 23037 : 23038;
    kind = 2;
  }
  OCB* mailbox = nullptr;
  OCB* openedMailbox = nullptr;
  if (e == 0) e = SessionMailbox(s, &mailbox, &openedMailbox);
  OCB* doc = nullptr;
  if (e == 0) e = OpenItemObject(s, where, &doc);
  if (e == 0 && answer >= 0) e = AddCalendarHistory(doc, answer).code();
  OCB* reply = nullptr;
  int32_t at = -1;
  if (e == 0) e = ObjCreate(kObjMessage, nullptr, mailbox, &at, &reply, formId, kCreateAnnounce | kCreateInParent).code();
  if (e == 0) {
    const DocHeader src = OFRDocHeader(*doc->ofr);
    DocHeader h = OFRDocHeader(*reply->ofr);
    const uint16_t codePage = src.U16(DocHeader::kCodePage);
    h.SetU16(DocHeader::kCodePage, codePage);
    unsigned char subject[kDocSubjectField] = {};
    src.GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
    unsigned char prefixed[256] = {};
    AddSubjectPrefix(subject, codePage, prefixed, codePage, kPrefixReply);
    // Cut at a character boundary: the stored subject holds 41 bytes.
    KLPStrTruncateMB(prefixed, kDocSubjectField - 1, codePage != 0 ? codePage : gItemCodePage);
    h.SetSubject(prefixed);
    h.SetU32(DocHeader::kThreadUid, src.U32(DocHeader::kThreadUid));
    h.SetU32(DocHeader::kThreadSite, src.U32(DocHeader::kThreadSite));
    SetOFRDocHeader(*reply->ofr, h);
    reply->ofr->dataDirty = 1;
    reply->ofr->itemDirty = 1;
    if (kind != 0 && (s->privileges[0] & kPrivAddress) != 0) e = AddressReply(s, doc, reply, kind);
    if (e != 0) {
      const ObjectId id = reply->ofr->id;
      const ItemRec item = reply->item;
      (void)ItemsDiscardBlock(&reply);
      UndoObjCreate(mailbox, at, item, id);
      at = -1;
    }
  }
  CloseOwn(&openedMailbox);
  uint32_t number = 0;
  if (e == 0) {
    AddHistory(doc, s, kHistoryReply);
    CountDerived(s, doc, 11);
    number = AdoptOpenedObject(s, reply);
  }
  CloseOwn(&doc);
  return Answer(s, 25, e, {static_cast<uint16_t>(number), static_cast<uint16_t>(at)});
}

// ---- 26: send, unsend and re-queue ----

// The wake time of a delayed send, computed in 64 bits: a relative delay that would pass
// the 32-bit clock is held at its end rather than wrapping into the past.
uint32_t WakeTime(uint16_t flags, uint32_t delay) {
  if ((flags & kSendDelayAbsolute) != 0) return delay;
  if ((flags & kSendDelayRelative) != 0 && delay != 0) {
    const uint64_t wake = uint64_t{KLTaskGetDateTime(nullptr)} + delay;
    return static_cast<uint32_t>(std::min<uint64_t>(wake, 0xFFFFFFFFu));
  }
  return 0;
}

bool IsCalendarForm(int16_t formId) { return formId == 161 || formId == 163; }

KLErr Submit(const Session* s, const ResolvedItem& where, const DocHeader& h, int32_t action, uint32_t wake) {
  MTASubmission sub;
  sub.senderId = s->userId;
  sub.item = where.id;
  sub.iconId = where.item.I16(ItemRec::kIconId);
  sub.submitTime = KLTaskGetDateTime(nullptr);
  sub.action = action;
  sub.wakeTime = wake;
  sub.priority = MapMsgPriority((h.U16(DocHeader::kDocState) >> 5) & 7);
  return SubmitToQueue(sub);
}

// *queued counts the submissions made (a failed one ends the repetition).
KLErr SendMessage(Session* s, const ResolvedItem& where, OCB* doc, uint16_t flags, uint32_t delay, uint32_t* queued) {
  if ((where.item.flags() & kItemSent) != 0) return kSrvErrFileSentAlready;
  const DocHeader h = OFRDocHeader(*doc->ofr);
  if (IsCalendarForm(static_cast<int16_t>(h.U16(DocHeader::kFormId)))) return kSrvErrUnknownObjType;
  const uint32_t names = uint32_t{h.U16(DocHeader::kToCount)} + h.U16(DocHeader::kNames5Count) +
                         h.U16(DocHeader::kNames14Count);
  if (names == 0) return kSrvErrNotAddressed;
  if (h.U16(DocHeader::kPartialCount) != 0 || HasPartialAttachment(doc) != 0) return kSrvErrHasPartialFiles;
  int32_t e = FlushObj(doc, nullptr, nullptr);
  // The message is on the disk before its queue record is (a clean one was synced when it
  // was last written; the sync is cheap then).
  if (e == 0 && doc->ofr->file != nullptr) e = doc->ofr->file->Flush().code();
  if (e != 0) return e;
  const int32_t times = std::max(1, GetServerIniInt("Debug", "SubmitMTA", 1));
  const uint32_t wake = WakeTime(flags, delay);
  for (int32_t i = 0; i < times && e == 0; ++i) {
    e = Submit(s, where, h, kMTASend, wake);
    if (e == 0) ++*queued;
  }
  return e;
}

// The item at `where` is owed the sent mark `sent` (the latest of a send and its unsend is
// the one written): kept in the queue's journal, so a restart still writes it.
void OweSentMark(const ResolvedItem& where, bool sent) {
  if (where.container == nullptr || where.container->ofr == nullptr) return;
  MTAOwedMark mark;
  mark.container = where.container->ofr->id;
  mark.object = where.id;
  mark.sent = sent;
  const int32_t e = MTAJournalOweMark(mark);
  if (e != 0) LogError("Send: keeping a sent mark owed", e);
}

// The sent mark of the item at `where` set (`sent`) or cleared into *item; when the disk
// refuses it, *item holds it all the same (the sender sees what happened) and the mark is
// owed until the disk takes it. A mark written drops one owed before (it is older).
void MarkSent(const ResolvedItem& where, bool sent, ItemRec* item) {
  const uint16_t set = sent ? kItemSent : 0, clear = sent ? 0 : kItemSent;
  if (ChangeItemFlags(where.container, where.index, set, clear, item) == 0) {
    (void)MTAJournalMarkWritten(where.id);
    return;
  }
  *item = where.item;
  item->SetU16(ItemRec::kFlags, static_cast<uint16_t>((item->flags() & ~clear) | set));
  OweSentMark(where, sent);
}

KLErr TakeBackSend(const ResolvedItem& where, int32_t e) {
  if (WithdrawQueued(where.id, kMTASend) != 0) return e;
  LogError("Send: the message goes out, though the send did not finish", e);
  return 0;
}

KLErr UnsendMessage(Session* s, const ResolvedItem& where, OCB* doc) {
  if ((s->privileges[0] & kPrivUnsend) == 0) return kSrvErrAccessDenied;
  if ((where.item.flags() & kItemSent) == 0) return kSrvErrCannotUnsend;
  const DocHeader h = OFRDocHeader(*doc->ofr);
  const uint32_t author = h.U32(static_cast<size_t>(DocHeader::kAuthor) + NameID::kId);
  const uint32_t owner = where.item.U32(ItemRec::kOwnerId);
  const bool sender = s->userId != 0 && (author == s->userId || owner == s->userId);
  if (!sender && !IsAdministrator()) return kSrvErrAccessDenied;
  // A send still waiting in the queue is simply taken back (its history says so here); one
  // delivered already is undone by delivery, which writes the history once it has.
  int32_t e = 0;
  if (WithdrawQueued(where.id, kMTASend, &e) == 0) {
    if (e == 0) e = Submit(s, where, h, kMTAUnsend, 0);
    return e;
  }
  AddHistory(doc, s, kHistoryUnsend);
  return 0;
}

KLErr DoSend(Session* s, const uint8_t* r) {
  using L = QVPSendRequest;
  const int16_t container = I16(r, L::kContainer);
  const int16_t index = I16(r, L::kIndex);
  const uint16_t flags = U16(r, L::kFlags);
  if (gStoreDebug.level >= 4) LogPrintf("Send ObjID=%d Index=%d\n", container, index);
  // A database document goes to the extension that serves it: the open document itself
  // (index -1, such as the copy an extension's user filled in) or an item of a container.
  const auto dbSend = GetDbDocumentHooks().send;
  if (index == -1 && dbSend != nullptr) {
    OCB* open = FindOCB(s, static_cast<uint16_t>(container), nullptr);
    if (open != nullptr && open->ofr != nullptr && (HasDocHeader(open->ofr->type) || open->type == kObjMF) &&
        IsDbFormId(OFRDocHeader(*open->ofr).I16(DocHeader::kFormId)))
      return Answer(s, 26, dbSend(s, open), {static_cast<uint16_t>(container), static_cast<uint16_t>(index)});
  }
  ResolvedItem where;
  int32_t e = ResolveDocument(s, container, index, tfHasFile, kSrvErrFileSentAlready, &where);
  OCB* doc = nullptr;
  if (e == 0) e = OpenItemObject(s, where, &doc);
  if (e == 0 && dbSend != nullptr && IsDbFormId(OFRDocHeader(*doc->ofr).I16(DocHeader::kFormId))) {
    e = dbSend(s, doc);
    CloseOwn(&doc);
    return Answer(s, 26, e, {static_cast<uint16_t>(container), static_cast<uint16_t>(index)});
  }
  if (e == 0 && (TypeFlags(where.item.type()) & tfMailLike) == 0) e = kSrvErrFileSentAlready;
  ItemRec item;
  if (e == 0) {
    if ((flags & kSendUnsend) != 0) {
      // The message is taken back once the queue has withdrawn it (or holds its unsend):
      // the answer says so even when the disk refuses to clear the mark just now.
      e = UnsendMessage(s, where, doc);
      if (e == 0) MarkSent(where, false, &item);
    } else if ((flags & kSendRequeue) != 0) {
      e = Submit(s, where, OFRDocHeader(*doc->ofr), kMTARequeue, 0);
      item = where.item;
    } else {
      uint32_t queued = 0;
      e = SendMessage(s, where, doc, flags, QVPRec32(r, L::kDelay), &queued);
      if (e == 0) e = ChangeItemFlags(where.container, where.index, kItemSent, 0, &item);
      if (e == 0) (void)MTAJournalMarkWritten(where.id);
      // The message goes out: its item says so to the sender now, and on the disk once the
      // disk takes the mark.
      if (e != 0 && queued != 0 && (e = TakeBackSend(where, e)) == 0) MarkSent(where, true, &item);
    }
  }
  CloseOwn(&doc);
  int32_t sent = Answer(s, 26, e, {static_cast<uint16_t>(container), static_cast<uint16_t>(index)});
  if (sent == 0 && e == 0) sent = SendItem(s, where.container, where.index, item);
  return sent;
}

KLErr HandleAs(Session* s, uint8_t* request, int32_t code) {
  switch (code) {
    case 13: return DoObjCreate(s, request);
    case 16: return DoItemCopy(s, request);
    case 19: return DoItemInfo(s, request, kQVPRecordSize);
    case 24: return DoForward(s, request);
    case 25: return DoReply(s, request);
    case 26: return DoSend(s, request);
    default: return 0;
  }
}

// The store finds and bills the session's objects through CurrentSession while a handler runs.
KLErr Handle(Session* s, uint8_t* request, int32_t code) {
  SessionRec* saved = CurrentSession;
  CurrentSession = s;
  const int32_t e = HandleAs(s, request, code);
  CurrentSession = saved;
  return e;
}

}  // namespace

KLErr OpenItemTarget(Session* s, int16_t target, int16_t index, OCB** out, OCB** opened) {
  *out = nullptr;
  *opened = nullptr;
  OCB* t = FindOCB(s, static_cast<uint32_t>(target), nullptr);
  if (t == nullptr) return kSrvErrInvalidObjID;
  if (index != -1) {
    ResolvedItem where;
    int32_t e = ResolveItem(s, target, index, &where);
    if (e != 0) return e;
    e = OpenItemObject(s, where, opened);
    if (e != 0) return e;
    t = *opened;
  }
  *out = t;
  return 0;
}

void CloseItemTarget(OCB** opened) { CloseOwn(opened); }

KLErr SendToListings(Session* s, const OFR* folder, const OCB* except, int32_t index, const ItemRec& item) {
  if (folder == nullptr) return 0;
  for (OCB* head : {s->openList, s->retrievalQueue}) {
    for (OCB* b = head; b != nullptr; b = b->next) {
      if (b == except || b->ofr != folder) continue;
      if (const KLErr e = SendItem(s, b, index, item); !e.ok()) return e;
    }
  }
  return 0;
}

void WriteOwedSentMarks() {
  // A copy: each mark written or given up leaves the journal's list.
  const std::vector<MTAOwedMark> owed = MTAJournalOwedMarks();
  for (const MTAOwedMark& mark : owed) {
    ObjSpec spec{};
    ObjectIdToObjSpec(mark.object, &spec);
    ItemRec tmpl;
    tmpl.SetSpec(ItemRec::kLocation, spec);
    ItemRec item;
    int32_t index = -1;
    OCB* container = nullptr;
    int32_t e = FindItemInContainer(nullptr, mark.container, &tmpl, kScanLocation, &item, &index, &container);
    if (e == 0) {
      e = ChangeItemFlags(container, index, mark.sent ? kItemSent : 0, mark.sent ? 0 : kItemSent, &item);
      (void)ObjClose(container, kCloseFromNoList);
    }
    // Only the disk (and a container locked just now) is waited for: an item gone meanwhile
    // (deleted, its folder with it) needs no mark, and any other failure is said once and
    // given up.
    if (e != 0 && (IsDiskTrouble(e) || e == kSrvErrAccessConflict)) continue;
    if (e != 0 && e != kSrvErrNotFound) LogError("Send: marking a sent item", e);
    (void)MTAJournalMarkWritten(mark.object);
  }
}

void SetNewEntryFormOpener(NewEntryFormOpener opener) { gNewEntryForm = opener; }

KLErr HandleDocRequest(Session* s, uint8_t* request, int32_t code) { return Handle(s, request, code); }
