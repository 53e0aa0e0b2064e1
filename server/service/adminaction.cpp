#include "server/service/adminaction.h"

#include <algorithm>
#include <cstring>

#include "server/directory/crrecord.h"
#include "server/service/driveret.h"
#include "server/service/formobject.h"
#include "server/service/itemscan.h"
#include "server/service/listings.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/service/wellknown.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "protocol/qvp_accessrights.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"

namespace {

constexpr uint16_t kFieldUserId = 1201;
constexpr int16_t kPermissionListForm = 103;  // a permission list counts as this form
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
EntryFormOpener gEntryFormOpener = nullptr;
GatewayButtonAction gGatewayButtons = nullptr;
CalendarLinkHook gCalendarLink = nullptr;
bool IsGatewayForm(int16_t formId) { return formId == kInternetSettingsForm || formId == kGatewayForm; }
// The buttons' words; "Résumé" is held in code page 10000, where é is 0x8E.
constexpr const char* kWords[] = {"Desktop", "R\x8Esum\x8E", "Prefs", "Model"};
enum Word { kDesktop, kResume, kPrefs, kModel };

int16_t FormIdOf(const OCB* form) {
  if (form->type == kObjACL) return kPermissionListForm;
  if (form->ofr == nullptr || (TypeFlags(form->type) & tfHoldsAttachments) == 0) return 0;
  return static_cast<int16_t>(OFRDocHeader(*form->ofr).U16(DocHeader::kFormId));
}

bool IsUserForm(int16_t formId) { return formId == 94 || formId == 114 || formId == 115 || formId == 125; }

// The form's name, a blank and the button's word, cut to 31 characters.
void NameFor(const OCB* form, Word word, unsigned char* out) {
  const size_t own = std::min<size_t>(form->name[0], 31);
  std::memcpy(out + 1, form->name + 1, own);
  size_t n = own;
  if (n < 31) out[1 + n++] = ' ';
  const size_t w = std::min(std::strlen(kWords[word]), 31 - n);
  std::memcpy(out + 1 + n, kWords[word], w);
  out[0] = static_cast<unsigned char>(n + w);
}

void Named(ObjectId* id, int16_t volume, int32_t dirId, const char* name, uint16_t type) {
  id->volume = volume;
  id->dirId = dirId;
  id->name[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(id->name + 1, name, id->name[0]);
  id->type = type;
}

constexpr int16_t kGroupForm = 124;
// The calendar groups' and conference groups' forms, and the list kinds of their member lists.
constexpr int16_t kCalendarGroupForm = 65, kConferenceGroupForm = 88;
constexpr uint8_t kCalendarGroupMemberList = 64, kConferenceGroupMemberList = 100;
// A member list takes every kind of entry the administrator's search of everything takes,
// unlisted ones too, limited to the group.
constexpr uint32_t kGroupMemberSearch = 4 | 2048 | 472828;
constexpr int16_t kReminderForm = 66;

// The model desktop of table entry `group`, named after the form. 1048 for a group that is
// not in use or has no model yet.
KLErr GroupModel(int32_t group, OCB* form, AdminFormTarget* out) {
  PGEntry entry;
  if (group < 0 || GetPGEntry(group, &entry) != 0 || entry.state() != kPGInUse) return kSrvErrFileDeleted;
  std::memcpy(&out->id, entry.bytes() + PGEntry::kModel, sizeof out->id);
  if (out->id.dirId == 0) return kSrvErrFileDeleted;
  out->writable = true;
  NameFor(form, kModel, out->name);
  return 0;
}

// A user's model is the model of the first group the user's directory entry lists, the group
// that stands for the entry the way it does in a group's directory view.
KLErr OpenUserModel(const CR& user, OCB* form, AdminFormTarget* out) {
  size_t pos = 1;
  const int32_t first = PGNextIndex(user.bytes() + CR::kPGList, kCRPGListField, &pos);
  return GroupModel(first, form, out);
}

// Button 1 of a privilege group's form: the group's model desktop, for a session that may
// edit the form. 0 and *out; 1030 without the right; 1048 for a group without a model (or a
// form whose name no group has); 1017 the other buttons.
KLErr GroupButton(OCB* form, int32_t index, AdminFormTarget* out) {
  if (index != 1) return kSrvErrNotImplemented;
  if ((form->rights & kRightEditItems) == 0) return kSrvErrAccessDenied;
  return GroupModel(FindPGByName(form->name), form, out);
}

// Button 1 of a calendar group's or conference group's form: a user list of the group's
// members (the directory entries that carry the group), streamed as the administrator's
// directory search by group streams, for administrators, whom that search is for. The list
// is answered as the open of the button, its subtype byte the member list's list kind.
// 0 with out->answered; 1029; 1081 for a form whose name no group has; the list's, the
// directory's or the send's code.
KLErr GroupMemberList(Session* s, OCB* form, int32_t index, uint8_t listKind, AdminFormTarget* out) {
  int32_t error = 0;
  if (CheckAdmin(&error) == 0) return error;
  const int32_t group = FindPGByName(form->name);
  if (group < 0) return kSrvErrNotFound;
  ListSearch* search = nullptr;
  OCB* list = nullptr;
  int32_t e = NewListBlock(s, kObjUL, &search, &list).code();
  if (e == 0) e = StartGroupSearch(group, kGroupMemberSearch, search).code();
  if (e != 0) {
    if (list != nullptr) {
      UnlinkOCBQ(list);
      (void)ObjClose(list, kCloseFromNoList);
    }
    return e;
  }
  RetClientRef(list) = out->clientRef;
  uint8_t open[kQVPRecordSize] = {};
  open[QVPOpenReply::kType] = kObjUL;
  open[QVPOpenReply::kView] = listKind;
  (void)QVPSet16(open, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(list->ref));
  (void)QVPSet16(open, QVPOpenReply::kClientRef, out->clientRef);
  (void)QVPSet32(open, QVPOpenReply::kRights, list->rights);
  e = SendOpenAnswer(s, out->requestCode, open, index, -1).code();
  out->answered = e == 0;
  return e;
}

KLErr UserButton(OCB* form, int32_t index, AdminFormTarget* out) {
  char text[32] = {};
  const int32_t read = ReadFormField(form, kFieldUserId, text, 16).code();
  if ((read != 0 && read != kSrvErrNotFound) || text[0] == 0) return kSrvErrSetupIncomplete;
  unsigned char userId[17] = {};
  userId[0] = static_cast<unsigned char>(std::min<size_t>(std::strlen(text), 15));
  std::memcpy(userId + 1, text, userId[0]);
  int32_t error = 0;
  CR entry;
  ObjectId desktop{};
  switch (index) {
    case 0: {
      const int32_t e = UserDesktopEntry(userId, &desktop, &entry).code();
      if (e != 0) return e;
      Named(&out->id, desktop.volume, desktop.dirId, "Resume", kObjDocument);
      NameFor(form, kResume, out->name);
      return 0;
    }
    case 1: {
      if (CheckAdminFor(&error, userId) == 0) return error;
      const int32_t e = UserDesktopEntry(userId, &desktop, &entry).code();
      if (e != 0) return e;
      out->id = desktop;
      NameFor(form, kDesktop, out->name);
      return 0;
    }
    case 2: {
      if (CheckAdmin(&error) == 0) return error;
      const int32_t e = UserDesktopEntry(userId, &desktop, &entry).code();
      if (e != 0) return e;
      Named(&out->id, desktop.volume, desktop.dirId, "UserPref", kObjForm);
      out->writable = true;
      NameFor(form, kPrefs, out->name);
      return 0;
    }
    case 3: {
      if (CheckAdmin(&error) == 0) return error;
      const int32_t e = UserDesktopEntry(userId, &desktop, &entry).code();
      if (e != 0) return e;
      return OpenUserModel(entry, form, out);
    }
    default:
      return kSrvErrNotImplemented;
  }
}

KLErr PermissionButton(Session* s, OCB* list, int32_t index, AdminFormTarget* out) {
  OCB* folder = list->parent;
  switch (index) {
    case 1: {
      if ((list->rights & kRightEditPermissions) == 0) return kSrvErrAccessDenied;
      if (folder == nullptr || folder->ofr == nullptr || (TypeFlags(folder->type) & tfContainer) == 0) {
        return kSrvErrUnknownObjType;
      }
      int32_t at = -1;
      OCB* made = nullptr;
      int32_t e = ObjCreate(kObjMessage, nullptr, folder, &at, &made, 0, kCreateClose | kCreateInParent, 0).code();
      ItemRec item;
      if (e == 0) e = ReadItemAt(folder, at, &item);
      if (e == 0 && folder->ref != 0) e = SendItem(s, folder, at, item);
      return e != 0 ? e : kSrvErrNothingToOpen;
    }
    case 2: {
      if ((list->rights & kRightEditPermissions) == 0) return kSrvErrAccessDenied;
      if (list->ofr == nullptr) return kSrvErrInvalidObjID;
      const uint32_t cid = OFRDirHeader(*list->ofr).U32(DirHeader::kDirectoryCid);
      if (cid == 0) return kSrvErrNoSuchConference;
      if (gEntryFormOpener == nullptr) return kSrvErrNotImplemented;
      const int32_t e = gEntryFormOpener(s, cid, out->requestCode, out->clientRef).code();
      out->answered = e == 0;
      return e;
    }
    case 3:
      if (list->ofr == nullptr) return kSrvErrInvalidObjID;
      Named(&out->id, list->ofr->id.volume, list->ofr->id.dirId, "Resume", kObjDocument);
      NameFor(list, kResume, out->name);
      return 0;
    default:
      return kSrvErrNotImplemented;
  }
}

}  // namespace

bool IsAdminFormWithButtons(const OCB* form) {
  if (form == nullptr) return false;
  const int16_t id = FormIdOf(form);
  return id == kPermissionListForm || IsUserForm(id) || id == kGroupForm || id == kCalendarGroupForm ||
         id == kConferenceGroupForm ||
         (IsGatewayForm(id) && gGatewayButtons != nullptr) || (id == kReminderForm && gCalendarLink != nullptr);
}

void SetEntryFormOpener(EntryFormOpener opener) { gEntryFormOpener = opener; }
void SetGatewayButtonAction(GatewayButtonAction action) { gGatewayButtons = action; }
void SetCalendarLinkHook(CalendarLinkHook hook) { gCalendarLink = hook; }

KLErr AdminFormAction(Session* s, OCB* form, int32_t index, AdminFormTarget* out) {
  AdminFormTarget answer;
  answer.requestCode = out->requestCode;
  answer.clientRef = out->clientRef;
  *out = answer;
  if (form == nullptr) return kSrvErrInvalidObjID;
  const int16_t id = FormIdOf(form);
  if (IsUserForm(id)) return UserButton(form, index, out);
  if (id == kPermissionListForm) return PermissionButton(s, form, index, out);
  if (id == kGroupForm) return GroupButton(form, index, out);
  if ((id == kCalendarGroupForm || id == kConferenceGroupForm) && index == 1)
    return GroupMemberList(s, form, index, id == kCalendarGroupForm ? kCalendarGroupMemberList : kConferenceGroupMemberList, out);
  if (IsGatewayForm(id) && gGatewayButtons != nullptr) return gGatewayButtons(s, form, id, index, out);
  if (id == kReminderForm && index == 0 && gCalendarLink != nullptr) return gCalendarLink(s, form, out);
  return kSrvErrNotImplemented;
}
