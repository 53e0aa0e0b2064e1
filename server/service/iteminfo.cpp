/*
 * Describes one item of an open container to the client and takes the client's edits back.
 * DoItemInfo answers the request: newer clients get an in-memory form filled from an InfoRecord,
 * the others a short fixed reply. One field map serves both directions, packing the record into
 * the form and reading the form back into a record. Edits arrive through the closing hook, so
 * InstallInfoFormClose has to run before a form's changes can reach its item. On closing, the
 * record is built afresh from the item, overlaid with the form's fields and applied either to the
 * item or, for a row of a volume list, to the volume.
 */
#include "server/service/iteminfo.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "server/kernel/kltask.h"
#include "server/service/dbhooks.h"
#include "server/service/itemattr.h"
#include "server/service/itemscan.h"
#include "server/service/memforms.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/service/subjprefix.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objlock.h"
#include "server/store/sessions/objmem.h"
#include "server/log/srvlog.h"
#include "server/store/objects/objpath.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/store/format/profformat.h"
#include "server/store/format/sysformat.h"
#include "server/store/postoffice/volchoice.h"
#include "server/store/volumes/voltable.h"
#include "server/fid/mirror.h"
#include "runtime/klfile/klfile.h"
#include "server/fid/fid.h"

namespace {

constexpr uint32_t kDay = 86400;
// Clients from this version on get the form, unless they are of the kind below; DoItemInfo tests
// both.
constexpr int32_t kNewInfoClient = 2200;
constexpr uint32_t kClientKindOldInfo = 4;
constexpr uint16_t kInfoTitleItem = 13;
// Room for the extra fields of a search hit (a folder chain of up to 20 names).
constexpr uint32_t kHitExtraRoom = 1024;

// Field map of the Info form (the record mapper's kinds: 1 text, 2 16-bit number, 3 32-bit
// number, 7 counted bytes; the wire type each is written as; the record offset; the
// longest text).
constexpr FieldMapEntry F(int16_t id, int16_t kind, int16_t wire, size_t at, int16_t length) {
  // The record offset is narrowed to 16 signed bits, so a mapped field has to start below 32768.
  return FieldMapEntry{id, kind, wire, static_cast<int16_t>(at), length};
}
// Used for packing and for reading back, so a changed row alters both. Id 1524 stands twice: once
// as the number of the chosen mirror volume, once as the counted bytes of the list to choose from.
// The zero row ends the table.
constexpr FieldMapEntry kInfoFieldMap[] = {
    F(1300, 2, 7, InfoLayout::kObjectNumber, 0), F(1304, 2, 7, InfoLayout::kIconId, 0),
    F(1017, 1, 0, InfoLayout::kName, 31), F(1023, 1, 0, InfoLayout::kSubject, 41),
    F(1021, 2, 14, InfoLayout::kShownType, 0), F(1400, 2, 14, InfoLayout::kType, 0),
    F(1309, 2, 14, InfoLayout::kContainerWord, 0), F(1040, 3, 14, InfoLayout::kSizeK, 0),
    F(1020, 1, 0, InfoLayout::kLocation, 200), F(1043, 1, 0, InfoLayout::kOwner, 23),
    F(1022, 3, 14, InfoLayout::kCreated, 0), F(1018, 3, 14, InfoLayout::kModified, 0),
    F(1019, 3, 14, InfoLayout::kExpiry, 0), F(1031, 2, 7, InfoLayout::kExpiryChoice, 0),
    F(1035, 3, 14, InfoLayout::kExpiryDays, 0), F(1014, 2, 6, InfoLayout::kUnread, 0),
    F(1013, 2, 6, InfoLayout::kNotSent, 0), F(1015, 2, 6, InfoLayout::kFlag8000, 0),
    F(1016, 2, 6, InfoLayout::kLocked, 0), F(1303, 2, 6, InfoLayout::kFlag0040, 0),
    F(1308, 1, 0, InfoLayout::kDiskPath, 200), F(1307, 2, 14, InfoLayout::kIconPos, 0),
    F(1306, 2, 14, InfoLayout::kUnused1306, 0), F(1000, 2, 14, InfoLayout::kContainerKind, 0),
    F(1011, 2, 6, InfoLayout::kIsPermS, 0), F(1401, 2, 7, InfoLayout::kFormId, 0),
    F(1301, 2, 7, InfoLayout::kEditableFormId, 0), F(1042, 2, 14, InfoLayout::kCodePage, 0),
    F(1409, 2, 14, InfoLayout::kVersion, 0), F(1510, 2, 14, InfoLayout::kVolumeMode, 0),
    F(1522, 2, 6, InfoLayout::kMirrored, 0), F(1524, 2, 7, InfoLayout::kMirrorVolume, 79),
    F(1524, 7, 80, InfoLayout::kVolumeList, 79), F(1533, 2, 6, InfoLayout::kMirrorSync, 0),
    {0, 0, 0, 0, 0},
};

// The error CheckAdmin reports is dropped; its return value alone decides.
bool IsAdministrator() {
  int32_t error = 0;
  return CheckAdmin(&error) != 0;
}

// Turns a C string into a length byte and text. The length is capped at 255, the most that byte
// can hold; the field size then goes to SetPStr.
void SetText(InfoRecord* r, size_t at, size_t field, const char* text) {
  unsigned char p[256] = {};
  p[0] = static_cast<unsigned char>(std::min<size_t>(std::strlen(text), 255));
  std::memcpy(p + 1, text, p[0]);
  r->SetPStr(at, field, p);
}

// The text passes through a 64-byte buffer, so neither field size may be larger than that.
void CopyItemText(const ItemRec& item, size_t from, size_t fromField, InfoRecord* r, size_t at, size_t field) {
  unsigned char p[64] = {};
  item.GetPStr(from, fromField, p);
  r->SetPStr(at, field, p);
}

// The container's default expiry period for items whose expiry is 1: the conference
// privileges' period kept in its header (0 none).
uint32_t ContainerPeriod(const OCB* c) {
  // A period of 0 makes an item with expiry 1 show as not expiring. The same answer covers a
  // missing container, a block that is no container and a call outside a session.
  if (c == nullptr || c->ofr == nullptr || (TypeFlags(c->type) & tfContainer) == 0 || CurrentSession == nullptr) {
    return 0;
  }
  return OFRDirHeader(*c->ofr).U32(DirHeader::kItemExpiry);
}

constexpr int32_t kModeFull = 10;
constexpr int32_t kModeLimited = 5;

// Full use is tested first because VolumeInfo sets the limited bit on full volumes as well: with
// both bits set the mode is 10, with the limited bit alone 5, otherwise 0.
int32_t EntryMode(uint16_t state) {
  if ((state & kVolFullUse) != 0) return kModeFull;
  return (state & kVolLimitedUse) != 0 ? kModeLimited : 0;
}

// Rows of the two pseudo containers stand for volumes: callers take the volume number from the
// item's location and use the volume functions in place of the item ones.
bool IsVolumeItem(const OCB* c) {
  return c != nullptr && c->ofr != nullptr &&
         (c->ofr->id.volume == kVolumeListPseudo || c->ofr->id.volume == kVolumeListPseudo2);
}

}  // namespace

// Adds nearly a whole extra day so that ItemExpiryView, which rounds down, shows the same count
// again. With now = 1000000 and 1 day the result is 1172799; the difference of 172799 divided by
// 86400 gives 1. With -1 day the result is now - 1, already expired.
uint32_t ExpiryFromDays(int32_t days, uint32_t now) {
  if (days == 0) return 0;
  const int64_t t = int64_t{now} + int64_t{days} * kDay + (kDay - 1);
  if (t > int64_t{0xFFFFFFFF}) return 0xFFFFFFFFu;
  // Stored values 0 and 1 mean no expiry and the container's default, so a computed time must not
  // fall on them.
  if (t < 2) return 2;
  return static_cast<uint32_t>(t);
}

// Resolves the stored expiry into a time, the whole days left and the matching menu choice.
// ApplyItemInfo calls it again to find out which of these the user changed.
ExpiryView ItemExpiryView(const ItemRec& item, uint32_t period, uint32_t now) {
  ExpiryView v{};
  const uint32_t expiry = item.U32(ItemRec::kExpiry);
  if (expiry == 1) {
    // The container's default: the item's date plus the period, in 64 bits so that a late
    // date shows the field's last second rather than a wrapped time or "none".
    if (period != 0) {
      const uint64_t t = uint64_t{item.U32(ItemRec::kModified)} + period;
      v.time = static_cast<uint32_t>(std::min<uint64_t>(t, 0xFFFFFFFFu));
    }
  } else {
    v.time = expiry;
  }
  // 0 days stands both for no expiry and for less than a day left; -1 marks a time already past.
  // The past has to be tested before the subtraction, which is unsigned and would wrap.
  if (v.time == 0) {
    v.days = 0;
  } else if (v.time < now) {
    v.days = -1;
  } else {
    v.days = static_cast<int32_t>((v.time - now) / kDay);
  }
  v.choice = kExpiryChoiceOther;
  // Only these day counts have a choice of their own; 8 days left, for example, stays at the
  // "other" choice.
  for (int32_t d : {0, 1, 7, 30, 365}) {
    if (v.days == d) v.choice = static_cast<uint16_t>(d);
  }
  // Comes last so that the default wins over a matching count: with a default period of 7 days a
  // fresh item has 7 days left, yet must show the default, not the choice 7.
  if (expiry == 1) v.choice = kExpiryChoiceDefault;
  return v;
}

// An ordinary item seen by a user who is no administrator is placed by the container it is listed
// in. Containers, items seen by administrators and items without an open container are placed by
// their own location. The text starts out empty in case no path is written.
void ItemLocationText(OCB* container, const ItemRec& item, char* out, size_t maximum) {
  out[0] = 0;
  const bool admin = IsAdministrator();
  const bool isContainer = (TypeFlags(item.type()) & tfContainer) != 0;
  ObjectId id{};
  if (!isContainer && !admin && container != nullptr && container->ofr != nullptr) {
    id = container->ofr->id;
  } else {
    ObjSpecToObjectId(item.location(), item.type(), &id);
  }
  GetObjPath(id, out, maximum, admin ? kObjPathVolume : 0);
}

// Fills the record, picks the form and composes the title. It runs when the form is opened and
// again when its edits are applied. `c` must not be null and `title` needs 32 bytes; `s` may be
// null, which drops the owner shortcut and the version tests.
KLErr BuildItemInfo(Session* s, OCB* c, int32_t n, InfoRecord* r, int16_t* formId, unsigned char* title) {
  *r = InfoRecord();
  ItemRec item;
  int32_t e = ReadItemAt(c, n, &item);
  if (e != 0) return e;
  if (c->type == kObjUser && UserItemCheck(c, item)) return kSrvErrAccessDenied;
  const uint16_t type = item.type();
  const uint16_t flags = item.flags();
  r->SetU16(InfoLayout::kObjectNumber, static_cast<uint16_t>(c->ref));
  // Widened before taking the absolute value, so that -32768 becomes 32768, which still fits the
  // unsigned field.
  r->SetU16(InfoLayout::kIconId, static_cast<uint16_t>(std::abs(int32_t{item.I16(ItemRec::kIconId)})));
  CopyItemText(item, ItemRec::kName, ItemRec::kNameField, r, InfoLayout::kName, InfoLayout::kNameField);
  CopyItemText(item, ItemRec::kSubject, ItemRec::kSubjectField, r, InfoLayout::kSubject, InfoLayout::kSubjectField);
  // The client is shown a plain file here, while the next field keeps the true type that
  // InfoFormRights later reads.
  r->SetU16(InfoLayout::kShownType, type == kObjQVF ? static_cast<uint16_t>(kObjFile) : type);
  r->SetU16(InfoLayout::kType, type);
  r->SetU32(InfoLayout::kCreated, item.U32(ItemRec::kCreated));
  r->SetU32(InfoLayout::kModified, item.U32(ItemRec::kModified));

  const uint32_t now = KLTaskGetDateTime(nullptr);
  const ExpiryView ev = ItemExpiryView(item, ContainerPeriod(c), now);
  r->SetU32(InfoLayout::kExpiry, ev.time);
  r->SetU16(InfoLayout::kExpiryChoice, ev.choice);
  r->SetI32(InfoLayout::kExpiryDays, ev.days);

  char text[256] = {};
  if (c->type == kObjHit && GetDbDocumentHooks().itemPath != nullptr) {
    // A search hit's place is the folder path its extension knows.
    unsigned char path[256] = {};
    // If the extension fails, the location stays empty. The longest counted path, 255 characters,
    // still leaves room for the closing zero in `text`.
    if (GetDbDocumentHooks().itemPath(c, n, path, 201) == 0) {
      std::memcpy(text, path + 1, path[0]);
      text[path[0]] = 0;
    }
  } else {
    ItemLocationText(c, item, text, 200);
  }
  SetText(r, InfoLayout::kLocation, InfoLayout::kLocationField, text);
  r->SetU32(InfoLayout::kSizeK, static_cast<uint32_t>(DecodeSizeLimit(item.I16(ItemRec::kSizeK))));
  // The item's own lock bit is taken out and set again when the rights check refuses deletion. The
  // locked field below is set by either cause, and for users other than administrators it makes
  // the form read-only.
  uint16_t status = static_cast<uint16_t>(flags & ~kItemLocked);
  if (CheckItemDeleteRights(c, item, s != nullptr ? s->userId : 0) != 0) status |= kItemLocked;
  r->SetU16(InfoLayout::kUnread, (status & kItemUnread) != 0 ? 1 : 0);
  r->SetU16(InfoLayout::kLocked, (status & kItemLocked) != 0 || (flags & kItemLocked) != 0 ? 1 : 0);
  // Needs both conditions: an outgoing item already marked as sent shows 0, and so does an item
  // that was never outgoing.
  r->SetU16(InfoLayout::kNotSent, (status & kItemOutgoing) != 0 && (flags & kItemSent) == 0 ? 1 : 0);
  r->SetU16(InfoLayout::kFlag8000, (flags & kItemNew) != 0 ? 1 : 0);
  r->SetU16(InfoLayout::kFlag0040, (flags & kItemState1) != 0 ? 1 : 0);
  // Takes the low word alone; ApplyItemInfo puts the item's high word back when it saves.
  r->SetU16(InfoLayout::kIconPos, static_cast<uint16_t>(item.U32(ItemRec::kIconPos)));
  const bool isContainer = (TypeFlags(type) & tfContainer) != 0;
  // 0 for an item that is no container, 1 for a container, 2 for a link to one.
  r->SetU16(InfoLayout::kContainerKind, isContainer ? ((flags & kItemLink) != 0 ? 2 : 1) : 0);
  if (isContainer) r->SetU16(InfoLayout::kContainerWord, static_cast<uint16_t>(item.U32(ItemRec::kThreadUid)));
  r->SetU16(InfoLayout::kIsPermS, type == kObjPermS ? 1 : 0);
  // The owner: the session's own name, else the directory's name of the owner (an item
  // from another site names none).
  const uint32_t ownerId = item.U32(ItemRec::kOwnerId);
  // The session's own name saves a directory search. User number 0 is excluded so that a session
  // without a user does not claim items without an owner.
  if (s != nullptr && (flags & kItemOwnerInvalid) == 0 && ownerId == s->userId && s->userId != 0) {
    r->SetPStr(InfoLayout::kOwner, InfoLayout::kOwnerField, s->userName);
  } else if ((flags & kItemOwnerInvalid) == 0 && ownerId != 0) {
    int32_t count = 0;
    CR entry;
    if (ODFindByCID(ownerId, &count, &entry) == 0 && count > 0) {
      uint8_t name[64] = {};
      ODFormatName(entry, name, 23);
      r->SetPStr(InfoLayout::kOwner, InfoLayout::kOwnerField, name);
    }
  }
  const bool admin = IsAdministrator();
  ObjectId id{};
  ObjSpecToObjectId(item.location(), type, &id);
  // The disk path is filled in for administrators only; for others the field stays as the new
  // record left it.
  if (admin) {
    GetObjDiskPath(id, text, 200);
    SetText(r, InfoLayout::kDiskPath, InfoLayout::kDiskPathField, text);
  }

  // Documents: their form id, code page and version word.
  r->SetU16(InfoLayout::kFormId, 0);
  // 0xFFFF stands for "does not apply" and remains if the item is no document or cannot be opened.
  r->SetU16(InfoLayout::kEditableFormId, 0xFFFF);
  r->SetU16(InfoLayout::kCodePage, 0xFFFF);
  r->SetU16(InfoLayout::kVersion, 0xFFFF);
  if ((TypeFlags(type) & tfHoldsAttachments) != 0) {
    OCB* doc = nullptr;
    if (ObjOpen(id, &doc, kAccessRead, false, 0) == 0) {
      const DocHeader h = OFRDocHeader(*doc->ofr);
      r->SetU16(InfoLayout::kFormId, h.U16(DocHeader::kFormId));
      r->SetU16(InfoLayout::kCodePage, h.U16(DocHeader::kCodePage));
      r->SetU16(InfoLayout::kVersion, h.U16(DocHeader::kRefCount));
      // Works on a copy of the container's rights, adjusted for this item, so the open container
      // keeps its own. The form id is offered as editable only if the edit right is left after
      // that.
      uint32_t rights = c->rights;
      uint16_t ocbFlags = 0;
      AdjustRights(admin ? 1 : 0, type, flags, &rights, &ocbFlags);
      if ((rights & kRightEditItems) != 0) r->SetU16(InfoLayout::kEditableFormId, h.U16(DocHeader::kFormId));
      (void)ItemsDiscardBlock(&doc);
    }
  }

  // These clients get the document form for every item, even a volume row. ApplyVolumeSettings
  // then reads the two check boxes instead of the mode field.
  const bool versionOld = s != nullptr && s->clientVersion <= 2489;
  const bool volumeItem = IsVolumeItem(c);
  // Must follow the item fields above: for a volume row it overwrites the locked and unread fields
  // with the volume's use bits.
  if (volumeItem) VolumeInfo(r, item.location().volume);
  if (versionOld || (TypeFlags(type) & tfHoldsAttachments) != 0 || type == kObjFile || type == kObjQVF) {
    *formId = kInfoFormDocument;
  } else if (volumeItem) {
    *formId = s != nullptr && s->clientVersion < 5558 ? kInfoFormVolumeOld : kInfoFormVolume;
  } else if (c->type == kObjHit) {
    *formId = kInfoFormHit;
  } else {
    *formId = kInfoFormItem;
  }

  // The title: the subject (or the name) and " Info", within 31 characters.
  unsigned char base[64] = {};
  item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, base);
  if (base[0] == 0) item.GetPStr(ItemRec::kName, ItemRec::kNameField, base);
  unsigned char suffix[256] = {};
  SubjectPrefixText(kInfoTitleItem, suffix);
  // The suffix has priority over the subject. With a suffix of 5 characters, a subject of 29 is
  // cut to 26, giving 31 in all.
  const size_t keep = std::min<size_t>(base[0], 31 - std::min<size_t>(suffix[0], 31));
  title[0] = static_cast<unsigned char>(keep + suffix[0]);
  std::memcpy(title + 1, base + 1, keep);
  std::memcpy(title + 1 + keep, suffix + 1, suffix[0]);
  return 0;
}

std::vector<uint8_t> InfoFormData(const InfoRecord& r) {
  std::vector<uint8_t> out(4096);
  size_t count = 0;
  (void)PackFormFields(out.data(), out.size(), r.bytes(), kInfoRecordSize, kInfoFieldMap, &count);
  out.resize(count);
  return out;
}

// Reads over the record as passed and does not clear it first; ApplyInfoFormBlock therefore hands
// in one already filled from the item.
bool InfoRecordFromForm(const uint8_t* data, size_t size, InfoRecord* r) {
  return ReadTaggedFields(data, size, r->bytes(), kInfoRecordSize, kInfoFieldMap) == 0;
}

// Turns an edited record into one attribute change of the item. The item is read first because
// several values are merged with, or compared against, what it holds now.
KLErr ApplyItemInfo(OCB* c, int32_t n, const InfoRecord& edited) {
  using R = QVPUpdateRequest;
  if (c == nullptr || c->ofr == nullptr) return kSrvErrInvalidObjID;
  int32_t offset = 0;
  ItemRec item;
  KL_TRY(GetItemRec(c->ofr, n, &offset, &item));
  // The attribute record of the whole change: flag bits, icon and its place, expiry, type and
  // container word; the name and subject go alongside.
  uint8_t record[kQVPRecordSize] = {};
  // Starts from zero, not from the item's flags, so the word carries just the five bits set below.
  uint16_t flags = 0;
  auto set = [&flags](uint16_t bit, bool on) { flags = static_cast<uint16_t>(on ? flags | bit : flags & ~bit); };
  set(kItemUnread, edited.U16(InfoLayout::kUnread) != 0);
  set(kItemSent, edited.U16(InfoLayout::kNotSent) == 0);
  set(kItemNew, edited.U16(InfoLayout::kFlag8000) != 0);
  set(kItemLocked, edited.U16(InfoLayout::kLocked) != 0);
  set(kItemState1, edited.U16(InfoLayout::kFlag0040) != 0);
  // The form carries the low word of the icon place; the other stays.
  (void)QVPSet32(record, R::kIconPos, (item.U32(ItemRec::kIconPos) & 0xFFFF0000u) | edited.U16(InfoLayout::kIconPos));
  (void)QVPSet16(record, R::kIconId, edited.U16(InfoLayout::kIconId));
  // Names of at most 23 and subjects of at most 29 characters come back from the form; an
  // empty name keeps the item's.
  unsigned char name[64] = {};
  edited.GetPStr(InfoLayout::kName, InfoLayout::kNameField, name);
  name[0] = std::min<uint8_t>(name[0], 23);
  // Only the name has this fallback; an empty subject is passed on as empty.
  if (name[0] == 0) item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  unsigned char subject[64] = {};
  edited.GetPStr(InfoLayout::kSubject, InfoLayout::kSubjectField, subject);
  subject[0] = std::min<uint8_t>(subject[0], 29);

  // The expiry: an unchanged days field lets the choice decide; a changed one decides.
  const uint32_t now = KLTaskGetDateTime(nullptr);
  // Works out what the form would show for the item now, the yardstick for telling an edited days
  // field from an untouched one.
  const ExpiryView shown = ItemExpiryView(item, ContainerPeriod(c), now);
  const int32_t days = edited.I32(InfoLayout::kExpiryDays);
  const int16_t choice = static_cast<int16_t>(edited.U16(InfoLayout::kExpiryChoice));
  uint32_t expiry = item.U32(ItemRec::kExpiry);
  // For an item showing 7 days: typing 10 takes the other branch and expires it in 10 days;
  // leaving 7 and choosing 30 expires it in 30.
  if (days == shown.days) {
    if (choice == -2) {
      // The stored value 1 keeps the item on its container's default period instead of fixing a
      // date.
      expiry = 1;
    } else if (choice != -1 && choice != shown.days) {
      expiry = ExpiryFromDays(choice, now);
    }
  } else {
    expiry = ExpiryFromDays(days, now);
  }
  (void)QVPSet32(record, R::kExpiry, expiry);
  uint16_t type = item.type();
  const bool wasPermS = type == kObjPermS;
  if ((TypeFlags(type) & tfMailLike) != 0 || wasPermS) {
    const bool permS = edited.U16(InfoLayout::kIsPermS) != 0;
    // Changing to the PermS type also locks the item; changing back gives a plain form and leaves
    // the lock as the form has it. This has to happen before the flag word is written to the
    // record.
    if (permS != wasPermS) {
      type = permS ? kObjPermS : kObjForm;
      if (permS) set(kItemLocked, true);
    }
  }
  (void)QVPSet16(record, R::kFlagBits, flags);
  record[R::kFlagValue] = static_cast<uint8_t>(type);
  // Containers take the word from the form, other items keep their own value; either way the cast
  // leaves the low byte.
  record[R::kFlagValue + 1] = static_cast<uint8_t>((TypeFlags(item.type()) & tfContainer) != 0
                                                       ? edited.U16(InfoLayout::kContainerWord)
                                                       : item.U32(ItemRec::kThreadUid));
  return SetItemLocation(n, record, sizeof record, c, kItemAttrByField, 1, true, subject, name);
}

namespace {

// The rights of an Info form: read-only for search hits, host folders and, for users other
// than administrators, items that cannot be deleted or are locked.
uint32_t InfoFormRights(const OCB* c, const InfoRecord& info, bool admin, bool ownsItem) {
  const uint16_t type = info.U16(InfoLayout::kType);
  const bool locked = info.U16(InfoLayout::kLocked) != 0;
  // Host folders are read-only except to an administrator looking at a volume list, where such a
  // row is a volume whose settings can be changed.
  const bool hostFolder = type == kObjMacFolder && !(admin && IsVolumeItem(c));
  uint32_t rights;
  if (c->type == kObjHit || hostFolder || (!admin && locked)) {
    rights = c->rights & kRightsApproverMask;
  } else {
    rights = kRightEditItems | kRightSaveWindowAndView | kRightOpenConference | kRightSearchItems | kRightOpenItems |
             kRightDownloadFiles | kRightViewHistory;  // 0x15660
    const bool mayCreate = c->type == kObjConference && (c->rights & kRightCreateItems) != 0;
    // Any one of these is enough: being administrator, the right to create in a conference, the
    // right to edit permissions, or owning the item.
    if (admin || mayCreate || (c->rights & kRightEditPermissions) != 0 || ownsItem) {
      rights |= kRightAdministrator;
    }
  }
  return rights | kRightEditForms;
}

}  // namespace

// Creates the form in memory, ties it to its item and has the client open it. `s` must not be
// null. The block belongs to the client's open list once the open succeeds; on failure it is
// closed here.
KLErr OpenInfoForm(Session* s, OCB* c, int32_t n, const InfoRecord& info, int16_t formId,
                     const unsigned char* title) {
  std::vector<uint8_t> data = InfoFormData(info);
  if (c->type == kObjHit && GetDbDocumentHooks().itemExtra != nullptr) {
    // The extension's own fields of the hit (a search gives its folder chain).
    const size_t used = data.size();
    // Grows the data first and passes the pointer taken after that, since growing may move the
    // bytes. The unused room is cut off again, all of it if the extension fails.
    data.resize(used + kHitExtraRoom);
    uint32_t added = 0;
    if (GetDbDocumentHooks().itemExtra(c, n, data.data() + used, kHitExtraRoom, &added) != 0) added = 0;
    data.resize(used + added);
  }
  OCB* b = nullptr;
  int32_t e = OpenMemFormWithBytes(formId, data.data(), static_cast<uint32_t>(data.size()), &b);
  if (e != 0) return e;
  DocHeader h = OFRDocHeader(*b->ofr);
  h.SetPStr(DocHeader::kDisplayName, 32, title);
  SetOFRDocHeader(*b->ofr, h);
  ItemRec item;
  // An item that cannot be read again counts as not owned, which gives the narrower rights.
  const bool owns = ReadItemAt(c, n, &item) == 0 && (item.flags() & kItemOwnerInvalid) == 0 && s->userId != 0 &&
                    item.U32(ItemRec::kOwnerId) == s->userId;
  b->rights = InfoFormRights(c, info, IsAdministrator(), owns);
  // The parent and the item index are the form's only tie to its item; ApplyInfoFormBlock finds
  // the item through them when the form closes.
  SetParentOCB(b, c);
  b->itemIndex = n;
  std::memcpy(b->name, title, 1u + std::min<uint8_t>(title[0], 31));
  // The open the server starts (reply 60) at the item's index, the form's data and its end.
  e = SendMemFormOpen(s, b, n);
  // The closing mode must match the list the failed open left the block on.
  if (e != 0) (void)ObjClose(b, b->onList == kOCBOnOpenList ? kCloseFromOpenList : kCloseFromNoList);
  return e;
}

// The closing hook recognizes its forms by this list. A new Info form id has to be added here, or
// its edits go to the earlier closing action and are not applied.
bool IsInfoFormId(int16_t formId) {
  switch (formId) {
    case kInfoFormDocument:
    case kInfoFormItem:
    case kInfoFormHit:
    case kInfoFormVolumeOld:
    case kInfoFormVolume: return true;
    default: return false;
  }
}

KLErr ApplyInfoFormBlock(OCB* form) {
  if (form == nullptr || form->ofr == nullptr || form->parent == nullptr) return kSrvErrInvalidObjID;
  const DocHeader h = OFRDocHeader(*form->ofr);
  InfoRecord info;
  int16_t formId = 0;
  unsigned char title[32] = {};
  // Builds the base record again from the item as it is now. The form id and title it also returns
  // are not used; the form's own header tells which layout was edited.
  int32_t e = BuildItemInfo(static_cast<Session*>(CurrentSession), form->parent, form->itemIndex, &info, &formId, title);
  if (e != 0) return e;
  uint32_t length = 0;
  const uint8_t* bytes = MemFormBytes(form, &length);
  if (bytes == nullptr) return kSrvErrObjectDamaged;
  // The fields are read from a copy: applying them may run other tasks that change the form.
  const std::vector<uint8_t> data(bytes, bytes + length);
  if (!InfoRecordFromForm(data.data(), data.size(), &info)) return kSrvErrObjectDamaged;
  if (IsVolumeItem(form->parent)) {
    ItemRec item;
    e = ReadItemAt(form->parent, form->itemIndex, &item);
    if (e == 0) e = ApplyVolumeSettings(info, item.location().volume, static_cast<int16_t>(h.U16(DocHeader::kFormId)));
    // Listeners are told only after the settings were applied without error.
    if (e == 0) NotifyItemChange(form->parent, form->itemIndex, nullptr);
    return e;
  }
  return ApplyItemInfo(form->parent, form->itemIndex, info);
}

namespace {

// The hooks in force before installation; InfoFormClose passes blocks that are not its own to the
// closing action kept here.
ObjCloseHooks gPreviousClose{};

// Closing an edited Info form applies it to its item (a search hit's form is read-only and
// never applied) and leaves nothing to flush; every other block goes on to the closing action
// installed before this one.
KLErr InfoFormClose(OCB* b, bool save, bool force, int16_t* applyForm) {
  const int16_t formId = b->ofr != nullptr ? static_cast<int16_t>(OFRDocHeader(*b->ofr).U16(DocHeader::kFormId)) : 0;
  if (b->type == kObjMF && b->parent != nullptr && IsInfoFormId(formId) && formId != kInfoFormHit) {
    // A form closed without saving or without changes succeeds with nothing applied.
    if (!save || b->ofr->dataDirty == 0) return 0;
    SessionRec* saved = CurrentSession;
    // Applying reads CurrentSession for the user, the rights and the default expiry period, so the
    // form's own session stands in for the call and the caller's is put back afterwards.
    if (b->session != nullptr) CurrentSession = b->session;
    const int32_t e = ApplyInfoFormBlock(b);
    CurrentSession = saved;
    // Cleared whatever the result, which is still returned to the caller.
    b->ofr->dataDirty = 0;
    return e;
  }
  return gPreviousClose.typeClose != nullptr ? gPreviousClose.typeClose(b, save, force, applyForm)
                                             : UnhandledTypeClose(b, save, force, applyForm);
}

}  // namespace

bool InfoFormCloseInstalled() { return ObjCloseGetHooks().typeClose == &InfoFormClose; }

void InstallInfoFormClose() {
  ObjCloseHooks hooks = ObjCloseGetHooks();
  // A second installation would store InfoFormClose as its own predecessor, and passing a block on
  // would then call itself without end.
  if (hooks.typeClose == &InfoFormClose) return;
  gPreviousClose = hooks;
  hooks.typeClose = &InfoFormClose;
  ObjCloseSetHooks(hooks);
}

void ResetInfoFormClose() {
  ObjCloseHooks hooks = ObjCloseGetHooks();
  // Restores the one hook, and only while it is still this one, so that other hooks set in the
  // meantime are kept.
  if (hooks.typeClose == &InfoFormClose) {
    hooks.typeClose = gPreviousClose.typeClose;
    ObjCloseSetHooks(hooks);
  }
  gPreviousClose = ObjCloseHooks{};
}

void VolumeInfo(InfoRecord* r, int16_t volume) {
  if (!IsValidVolNumber(volume)) return;
  // Volume numbers start at 1, table entries at 0.
  VolEntry& e = ServerVoltab().entries[static_cast<size_t>(volume - 1)];
  // Changes the volume table itself and not just the record: full use includes limited use.
  if ((e.state() & kVolFullUse) != 0) e.SetStateBits(kVolLimitedUse, true);
  r->SetU16(InfoLayout::kLocked, (e.state() & kVolFullUse) != 0 ? 1 : 0);
  r->SetU16(InfoLayout::kUnread, (e.state() & kVolLimitedUse) != 0 ? 1 : 0);
  r->SetU16(InfoLayout::kVolumeMode, static_cast<uint16_t>(EntryMode(e.state())));
  uint8_t list[InfoLayout::kVolumeListField] = {};
  (void)ListVolumes(list, sizeof list, volume, kListVolRefs | kListNoneEntry | kListMirrors);
  std::memcpy(r->bytes() + InfoLayout::kVolumeList, list, sizeof list);
  MirrorStatus status{};
  GetMirrorStatus(static_cast<uint16_t>(e.volRef()), &status);
  r->SetU16(InfoLayout::kMirrored, status.mirrorVolume != 0 ? 1 : 0);
  // A volume without a mirror shows its own reference, which ApplyVolumeSettings reads back as no
  // mirror.
  r->SetU16(InfoLayout::kMirrorVolume, status.mirrorVolume != 0 ? status.mirrorVolume
                                                                 : static_cast<uint16_t>(e.volRef()));
}

// Without a change of mirror nothing is done, not even a resync the form asks for. A resync is
// started only after a new mirror was set successfully.
KLErr ApplyVolumeMirror(const InfoRecord& r, int16_t volume, uint16_t current, uint16_t next) {
  if (current == next) return 0;
  const uint16_t ref = static_cast<uint16_t>(GetVolRef(volume));
  KLErr rc = SetVolumeMirror(ref, next);
  if (rc.ok() && next != 0 && r.U16(InfoLayout::kMirrorSync) != 0) rc = MirrorControl(ref, kMirrorResync);
  return rc.code();
}

KLErr ApplyVolumeSettings(const InfoRecord& r, int16_t volume, int16_t formId) {
  if (!IsValidVolNumber(volume)) return 0;
  const VolEntry& e = ServerVoltab().entries[static_cast<size_t>(volume - 1)];
  const int32_t mode = EntryMode(e.state());
  MirrorStatus status{};
  GetMirrorStatus(static_cast<uint16_t>(e.volRef()), &status);
  const uint16_t mirror = status.mirrorVolume;
  int32_t next = 0;
  uint16_t nextMirror = mirror;
  if (formId == kInfoFormVolume) {
    next = static_cast<int16_t>(r.U16(InfoLayout::kVolumeMode));
    nextMirror = r.U16(InfoLayout::kMirrored) != 0 ? r.U16(InfoLayout::kMirrorVolume) : 0;
    if (nextMirror == static_cast<uint16_t>(e.volRef())) nextMirror = 0;  // its own reference: no mirror
    // A mirror is accepted only together with full use; the form is refused before anything has
    // been changed.
    if (nextMirror != 0 && next != kModeFull) return kSrvErrAccessDenied;
  } else {
    // The older forms have two check boxes instead of a mode, and the full-use one wins when both
    // are set. The mirror is left as it is.
    next = r.U16(InfoLayout::kLocked) != 0 ? kModeFull : r.U16(InfoLayout::kUnread) != 0 ? kModeLimited : 0;
  }
  int32_t rc = 0;
  bool mirrorDone = false;
  if (next != mode) {
    if (next == kModeFull && (e.state() & kVolReadOnly) != 0) return kSrvErrAccessDenied;
    // A mirror being removed goes before the mode changes, while a new one is set after it, when
    // the volume is already in full use. From mode 10 with a mirror to mode 0 without one, the
    // mirror is dropped first and the last step is skipped.
    if (mirror != 0 && nextMirror == 0) {
      rc = ApplyVolumeMirror(r, volume, mirror, 0);
      mirrorDone = true;
    }
    if (rc == 0) rc = SetVolumeMode(volume, next);
  }
  if (rc == 0 && formId == kInfoFormVolume && !mirrorDone) rc = ApplyVolumeMirror(r, volume, mirror, nextMirror);
  if (rc == kKLErrVolumeReadOnly || rc == kFIDErrReadOnly) rc = kSrvErrAccessDenied;
  return rc;
}

// Reply 19 goes out for older clients and for errors. For a newer client the opened form is itself
// the answer, so success sends no reply here.
KLErr DoItemInfo(Session* s, const uint8_t* request, int32_t requestLength) {
  using L = QVPItemInfoReply;
  // A negative length is treated as an empty request, since the cast would otherwise turn it into
  // a huge size.
  KLByteReader rd(request, requestLength < 0 ? 0 : static_cast<size_t>(requestLength), kQVPHostOrder);
  const uint16_t container = rd.U16At(0);
  // The index is signed on the wire: 0xFFFF is read as -1.
  const int32_t index = static_cast<int16_t>(rd.U16At(2));
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, L::kContainer, container);
  (void)QVPSet16(reply, L::kIndex, static_cast<uint16_t>(index));
  OCB* c = FindOCB(s, container, nullptr);
  int32_t e = c == nullptr || (TypeFlags(c->type) & tfContainer) == 0 ? kSrvErrInvalidObjID : 0;
  const bool newClient = s->clientVersion >= kNewInfoClient && s->clientKind != kClientKindOldInfo;
  if (e == 0 && newClient) {
    InfoRecord info;
    int16_t formId = 0;
    unsigned char title[32] = {};
    e = BuildItemInfo(s, c, index, &info, &formId, title);
    if (e == 0) e = OpenInfoForm(s, c, index, info, formId, title);
    if (e == 0) return 0;
  } else if (e == 0) {
    ItemRec item;
    e = ReadItemAt(c, index, &item);
    if (e == 0) {
      char path[L::kPathMax + 1] = {};
      ItemLocationText(c, item, path, L::kPathMax);
      if (gStoreDebug.level >= 5) {
        unsigned char name[32] = {};
        item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
        const uint32_t place = item.U32(ItemRec::kIconPos);
        // The icon place is split into its low and high words, each printed as a signed number.
        LogPrintf("Item %#s is at %d,%d, path %s", name, static_cast<int16_t>(place & 0xFFFF),
                  static_cast<int16_t>(place >> 16), path);
      }
      const ExpiryView ev = ItemExpiryView(item, ContainerPeriod(c), KLTaskGetDateTime(nullptr));
      (void)QVPSet32(reply, L::kIconPos, item.U32(ItemRec::kIconPos));
      (void)QVPSet32(reply, L::kExpiry, ev.time);
      const size_t n = std::strlen(path);
      reply[L::kPath] = static_cast<uint8_t>(n);
      std::memcpy(reply + L::kPath + 1, path, n);
      (void)QVPSet16(reply, L::kResult, 0);
      // Sends just the used part of the path field: its length byte and n characters.
      return ObjSvcSend(s, 19, reply, L::kPath + 1 + static_cast<int32_t>(n));
    }
  }
  (void)QVPSet16(reply, L::kResult, static_cast<uint16_t>(e));
  // An error reply ends before the path and carries the container, the index and the result code.
  return ObjSvcSend(s, 19, reply, L::kPath);
}
