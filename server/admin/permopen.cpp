#include "server/admin/permopen.h"

#include <cstring>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "server/admin/permform.h"
#include "server/admin/usermaint.h"
#include "server/dispatch/requesttable.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/service/aclstream.h"
#include "server/service/adminaction.h"
#include "server/service/itemattr.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/access/rights.h"
#include "protocol/qvp_accessrights.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"
#include "server/store/profiles/sysprofile.h"

namespace {

constexpr int32_t kClientRef = 4;  // request 55's third word
constexpr int16_t kActivityPermissions = 21;
constexpr uint16_t kOwnerPrivilegeFlag = 0x0800;
constexpr uint32_t kOwnerRights = 0x8089;
constexpr uint16_t kTypeACL = 11;
constexpr int32_t kReplySettingsFlags = 8;  // the settings block's flag word in reply 7
// The settings form the client shows: its own object's, one of its folder's, any other's.
constexpr uint16_t kOwnSettingsForm = 63, kFolderSettingsForm = 62, kSettingsForm = 103;

KLErr Refuse(Session* s, int32_t result) {
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, 0, static_cast<uint16_t>(result));
  return ObjSvcSend(s, kQVPOpenPermissions, rec, 2);
}

uint16_t SettingsFormFor(const Session* s, const ObjectId& id) {
  const bool home = id.volume == s->homeObject.volume && id.dirId == s->homeObject.dirId;
  if (home && std::memcmp(id.name, s->homeObject.name, 1u + id.name[0]) == 0) return kOwnSettingsForm;
  return IsSessionUserDir(id.volume, static_cast<uint32_t>(id.dirId)) ? kFolderSettingsForm : kSettingsForm;
}

// Button 2 of a permission list: the configuration form of the folder's directory entry.
// An open (7) is answered by the form's own open reply; another request by 1068, the form
// going to the client unasked.
KLErr OpenFolderEntryForm(Session* s, uint32_t cid, int32_t requestCode, uint16_t clientRef) {
  static const unsigned char kByClientId[1] = {0};
  bool answered = false;
  const int32_t e = OpenEntryForm(s, cid, kByClientId, requestCode == kQVPOpenObject ? kQVPOpenObject : kQVPUnsolicitedOpen,
                                  clientRef, &answered).code();
  if (e != 0 || requestCode == kQVPOpenObject) return e;
  return kSrvErrNothingToOpen;
}

}  // namespace

KLErr DoOpenPermissions(Session* s, const uint8_t* request) {
  const auto number = static_cast<int16_t>(QVPRec16(request, QVPItemRequest::kContainer));
  const auto index = static_cast<int16_t>(QVPRec16(request, QVPItemRequest::kIndex));
  const uint16_t clientRef = QVPRec16(request, kClientRef);
  ResolvedItem where;
  int32_t e = ResolveItem(s, number, index, &where).code();
  if (e != 0) return Refuse(s, e);
  if (where.id.type != kObjConference) return Refuse(s, kSrvErrUnknownObjType);

  // The session has this list open already: the client is told which it is.
  if (OCB* open = FindSessionOCB(where.id, kObjACL)) {
    uint8_t rec[kQVPRecordSize] = {};
    (void)QVPRecordWriter(rec, QVPOpenReply::kType).U8(kTypeACL);
    (void)QVPSet16(rec, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(open->ref));
    (void)QVPSet16(rec, QVPOpenReply::kClientRef, static_cast<uint16_t>(index));
    return ObjSvcSend(s, kQVPAlreadyOpen, rec, QVPOpenReply::kSize);
  }

  OCB* b = nullptr;
  e = ObjOpen(where.id, &b, kAccessReadWrite, false, 0).code();
  if (e != 0) return Refuse(s, e);
  b->session = s;
  if (where.container != nullptr) {
    SetParentOCB(b, where.container);
    b->itemIndex = where.index;
    b->item = where.item;
    where.item.GetPStr(ItemRec::kName, ItemRec::kNameField, b->name);
  }
  e = GetObjRights(where.container, b, IsSessionUserDir(where.id.volume, static_cast<uint32_t>(where.id.dirId))).code();
  // An owner whom the session's flags allow may always see and edit the list.
  if (e == 0 && (s->privilegeFlags & kOwnerPrivilegeFlag) != 0 && s->userId != 0 &&
      where.item.U32(ItemRec::kOwnerId) == s->userId) {
    b->rights |= kOwnerRights;
  }
  if (e == 0 && (b->rights & kRightViewPermissions) == 0) e = kSrvErrAccessDenied;
  if (e != 0) {
    (void)ObjClose(b, kCloseFromNoList);
    return Refuse(s, e);
  }

  b->type = kObjACL;
  for (uint32_t& w : b->service) w = 0;
  StartAccessListRetrieval(b);
  b->index = index;
  // One session edits the list at a time; the others may read it.
  int32_t writing = 0;
  ClaimWriter(b, &writing);
  const int32_t result = writing == kSrvErrAlreadyInUse ? kSrvErrAlreadyInUse : 0;
  b->rights &= ~kRightSaveWindowAndView;
  e = BuildPermissionsForm(b).code();
  if (e != 0) {
    (void)ObjClose(b, kCloseFromNoList);
    return Refuse(s, e);
  }

  b->ref = TakeClientObjectNumber(s);
  RetClientRef(b) = clientRef;
  const DirHeader h = OFRDirHeader(*b->ofr);
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, QVPOpenReply::kResult, static_cast<uint16_t>(result));
  (void)QVPRecordWriter(rec, QVPOpenReply::kType).U8(kTypeACL);
  (void)QVPSet16(rec, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(b->ref));
  (void)QVPSet16(rec, QVPOpenReply::kClientRef, clientRef);
  (void)QVPSet16(rec, QVPOpenReply::kACLWord10, h.indexCount());
  (void)QVPSet16(rec, QVPOpenReply::kACLWord12, h.U16(DirHeader::kConfFlags));
  const uint16_t settings = h.U16(DirHeader::kConfFlags) & kConfPrivilegeFlags;
  // The settings block's flag word leads it at 8, big-endian as the client reads it (the
  // record's conversion leaves it).
  rec[kReplySettingsFlags] = static_cast<uint8_t>(settings >> 8);
  rec[kReplySettingsFlags + 1] = static_cast<uint8_t>(settings & 0xFF);
  (void)QVPSet32(rec, QVPOpenReply::kACLValue, h.U32(DirHeader::kItemExpiry));
  (void)QVPSet16(rec, QVPOpenReply::kACLWord18, SettingsFormFor(s, where.id));
  (void)QVPSet32(rec, QVPOpenReply::kRights, b->rights);
  (void)QVPSet16(rec, QVPOpenReply::kCodePage, gItemCodePage);
  std::string name, spec;
  e = FinishServerOpen(s, b, rec, kActivityPermissions, where.id, &name, &spec).code();
  if (e != 0) return e;
  if (StatsEventOn(kActivityPermissions)) StatsLog(kActivityPermissions, "%s,%s", name.c_str(), spec.c_str());
  return 0;
}

void ProvidePermissionRequests() {
  SetEntryFormOpener(&OpenFolderEntryForm);
  ProvideRequestHandler(kQVPOpenPermissions, [](Session* s, uint8_t* request, int32_t) {
    SessionRec* saved = CurrentSession;
    CurrentSession = s;
    const KLErr e = DoOpenPermissions(s, request);
    CurrentSession = saved;
    return e;
  });
}
