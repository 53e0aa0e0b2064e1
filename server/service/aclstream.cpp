#include "server/service/aclstream.h"

#include <cstring>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/log/srvlog.h"
#include "server/service/memforms.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/access/privgroups.h"
#include "server/store/access/rights.h"
#include "server/store/format/entryformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/holes.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/objmem.h"
#include "server/store/trash/objdelete.h"

namespace {

// One entry record of data type 29 or 30. The record starts where a data part's length word
// would (byte 8): the client's conversion takes the name at 10 and the rights at 34.
KLErr SendEntryRecord(Session* s, OCB* list, uint16_t dataType, uint32_t at, const uint8_t* entry) {
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPObjectData::kObjectNumber, static_cast<uint16_t>(list->ref));
  (void)QVPSet16(record, QVPObjectData::kDataType, dataType);
  (void)QVPSet16(record, QVPObjectData::kIndex, static_cast<uint16_t>(at));
  std::memcpy(record + kAclEntryAt, entry, AclEntryRecord::kSize);
  return ObjSvcSend(s, 8, record, kAclEntryAt + AclEntryRecord::kSize);
}

// The form's fields, as one or more form data messages.
KLErr SendSettingsForm(Session* s, OCB* list) {
  OFR* r = list->ofr;
  if (!SMValid(&r->acl) || r->acl.flags != kDataKindForms || r->acl.length <= 0) return 0;
  std::vector<uint8_t> form(static_cast<size_t>(r->acl.length));
  if (int32_t e = smRead(&r->acl, 0, static_cast<int32_t>(form.size()), form.data())) return e;
  return SendFormData(s, static_cast<int16_t>(list->ref), form.data(), static_cast<uint32_t>(form.size()));
}

// The name of privilege group `index` ("???" for a group without one).
void GroupName(int32_t index, unsigned char* out) {
  PGEntry group;
  out[0] = 0;
  if (GetPGEntry(index, &group) == 0) group.GetPStr(PGEntry::kName, PGEntry::kNameField, out);
  if (out[0] == 0) KLCToPStr(out, "???");
}

// The record of a user (by client id): formatted name and name kind; `gone` when the
// directory has no such user.
void UserRecord(uint32_t cid, uint8_t* record, bool* gone) {
  CR user;
  int32_t count = 0;
  *gone = ODFindByCID(cid, &count, &user) != 0 || count == 0;
  if (*gone) {
    (void)QVPSet16(record, AclEntryRecord::kKind, kAclGoneKind);
    return;
  }
  (void)QVPSet16(record, AclEntryRecord::kKind, user.nameType());
  ODFormatName(user, record + AclEntryRecord::kName, AclEntryRecord::kNameField - 1);
}

// Permission entry `at`: *more false past the last one.
KLErr SendPermEntry(Session* s, OCB* list, uint32_t at, bool* more) {
  PermEntry entry;
  int32_t index = static_cast<int32_t>(at);
  const KLErr read = IndexEntryOp(list->ofr, &index, &entry, kEntryRead);
  if (read.code() == kSrvErrOutsideFile) {
    *more = false;
    return 0;
  }
  if (!read.ok()) return read;
  uint8_t record[AclEntryRecord::kSize] = {};
  const uint16_t flags = entry.U16(PermEntry::kFlags);
  if ((flags & kPermIsGroup) != 0) {
    const int32_t group = (flags & kPermGroupInField) != 0 ? entry.U16(PermEntry::kGroupIndex) : flags >> 8;
    (void)QVPSet16(record, AclEntryRecord::kKind, kAclGroupKind);
    GroupName(group, record + AclEntryRecord::kName);
  } else {
    bool gone = false;
    UserRecord(entry.U32(PermEntry::kClientId), record, &gone);
  }
  if (gStoreDebugLevel >= 5) LogPrintf("ACL Record: %#s\n", record + AclEntryRecord::kName);
  (void)QVPSet32(record, AclEntryRecord::kRights, entry.U32(PermEntry::kRights));
  return SendEntryRecord(s, list, kDataPermEntry, at, record);
}

// The name of group `at` of the container's group list.
KLErr SendGroup(Session* s, OCB* list, uint32_t at, bool* more) {
  const DirHeader h = OFRDirHeader(*list->ofr);
  uint8_t groups[DirHeader::kPGListSize];
  for (size_t i = 0; i < sizeof groups; ++i) groups[i] = h.U8(DirHeader::kPGList + i);
  size_t start = 0;
  const int32_t index = PGFindIndexPos(groups, sizeof groups, static_cast<int32_t>(at), &start);
  if (index < 0) {
    *more = false;
    return 0;
  }
  unsigned char name[PGEntry::kNameField] = {};
  GroupName(index, name);
  return SendObjData(s, static_cast<uint16_t>(list->ref), kDataGroupName, static_cast<uint16_t>(at), name,
                     1u + name[0], false);
}

// Back link `at` of the container's "BackLink" list, with the name of the user it names.
KLErr SendBackLink(Session* s, OCB* list, uint32_t at, bool* more) {
  ObjectId listId = list->ofr->id;
  KLCToPStr(listId.name, kBackLinkName);
  listId.type = kObjBL;
  OCB* links = nullptr;
  if (ObjOpen(listId, &links, kAccessRead, false, 0) != 0) {
    *more = false;  // no one links to it
    return 0;
  }
  BackLinkEntry entry;
  int32_t index = static_cast<int32_t>(at);
  const KLErr read = BackLinkEntryOp(links->ofr, &index, &entry, kEntryRead);
  (void)ObjClose(links, kCloseFromNoList);
  if (!read.ok()) {
    *more = false;
    return read.code() == kSrvErrOutsideFile ? KLErr(0) : read;
  }
  uint8_t record[AclEntryRecord::kSize] = {};
  bool gone = false;
  UserRecord(entry.U32(BackLinkEntry::kLinkId), record, &gone);
  if (gone) KLCToPStr(record + AclEntryRecord::kName, "???");
  if (gStoreDebugLevel > 5) LogPrintf("BackLink: %#s\n", record + AclEntryRecord::kName);
  return SendEntryRecord(s, list, kDataBackLink, at, record);
}

}  // namespace

void StartAccessListRetrieval(OCB* list) {
  list->dataType = kDataForm;
  RetPosition(list) = 0;
  RetSent(list) = 0;
}

KLErr StepAccessList(Session* s, OCB* list, uint32_t perStep, bool* finished) {
  *finished = false;
  if (list->ofr == nullptr) {
    *finished = true;
    return 0;
  }
  for (uint32_t n = 0; n < perStep; ++n) {
    bool more = true;
    KLErr e = 0;
    switch (list->dataType) {
      case kDataForm:
        e = SendSettingsForm(s, list);
        more = false;
        break;
      case kDataGroupName: e = SendGroup(s, list, RetPosition(list), &more); break;
      case kDataPermEntry: e = SendPermEntry(s, list, RetPosition(list), &more); break;
      case kDataBackLink: e = SendBackLink(s, list, RetPosition(list), &more); break;
      default:
        *finished = true;
        return 0;
    }
    if (!e.ok()) return e;
    if (more) {
      ++RetPosition(list);
      continue;
    }
    // The part is done: the next one from its start.
    RetPosition(list) = 0;
    switch (list->dataType) {
      case kDataForm: list->dataType = kDataGroupName; break;
      case kDataGroupName: list->dataType = kDataPermEntry; break;
      case kDataPermEntry: list->dataType = kDataBackLink; break;
      default:
        *finished = true;
        return 0;
    }
  }
  return 0;
}
