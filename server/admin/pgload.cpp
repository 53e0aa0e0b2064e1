/*
 * Turns group form documents into entries of the privilege-group table and keeps them current when
 * a form is saved. LoadPrivilegeGroups walks the folders, LoadPGFolder their items, and LoadPGItem
 * updates one form, reads its switches and view list and hands the entry to RegisterPG, which
 * takes the table index from the group's directory entry. Two close hooks lead a form saved later
 * into the same LoadPGItem. The table has to exist before anything is loaded, and the remembered
 * groups folder has to be known before a model folder can be made.
 */
#include "server/admin/pgload.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/store/items/itemrec.h"
#include "server/log/srvlog.h"
#include "server/admin/adminforms.h"
#include "server/service/itemscan.h"
#include "server/service/namelinks.h"
#include "server/service/objopen.h"
#include "server/service/objupdate.h"
#include "server/store/objects/objdata.h"
#include "server/session/formfields.h"
#include "server/store/access/adminchk.h"
#include "server/store/objects/objclose.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/srverrors.h"

namespace {

// Whether a group loaded without a directory entry gets one: off during the start-up load,
// on from its end.
bool gAllowAddPGs = false;

// Stores the entry at the index the group's directory entry names; a group without an entry
// gets one (at a free index) while adding is allowed.
KLErr RegisterPG(const unsigned char* name, PGEntry* entry) {
  int32_t count = 0;
  CR record;
  int32_t e = ODFindByUserID(name, &count, &record);
  if (e != 0) return e;
  // Without a directory entry there is no index to store at. While adding is off the group is
  // passed by; otherwise MakeGroupCR claims an index and writes it into `record`, where the code
  // below finds it as it would in an entry that was already there.
  if (count == 0) {
    if (!gAllowAddPGs) return 0;
    LogPrintf("Adding Group '%#s'", name);
    int32_t made = -1;
    e = MakeGroupCR(&record, name, &made, entry->kind());
    if (e == 0) e = ODIndexCR(&record, record.cid());
    if (e != 0) {
      // An index may be claimed although a later step failed. An empty entry is put over it, so
      // the place does not stay taken by a group that has no directory entry.
      if (made >= 0) (void)PutPGEntry(made, PGEntry());
      return e;
    }
  }
  // The group's own place is the first index in the list; further ones are not looked at.
  size_t pos = 1;
  const int32_t index = PGNextIndex(record.pgList(), kCRPGListField, &pos);
  if (index < 0) {
    LogErrorF("Group '%#s' is inconsistent.", name, 0);
    return 0;
  }
  entry->setState(kPGInUse);
  entry->SetPStr(PGEntry::kName, PGEntry::kNameField, name);
  ObjectId model{};
  // A missing model folder does not keep the group from being registered: the entry's model stays
  // unset and GetPGModelId tries again when the model is asked for.
  if (MakePGModelFolder(name, &model, index) == 0) std::memcpy(entry->bytes() + PGEntry::kModel, &model, sizeof model);
  e = PutPGEntry(index, *entry);
  return e == kSrvErrNameInUse ? 0 : e;  // a conflicting group was logged and the first kept
}

}  // namespace

uint32_t PGKindOfForm(int16_t formId) {
  switch (formId) {
    case 124: return 11;
    case 88: return 16;
    case 65: return 19;
    default: return 0;
  }
}

// Goes through the tagged fields once, gathering the switches in two masks and passing the limits
// straight to *out. A limit field that occurs twice leaves its last value; a limit without a field
// keeps the default of UserPrivileges.
KLErr ReadPGFormFields(const uint8_t* form, uint32_t length, UserPrivileges* out) {
  *out = UserPrivileges();
  uint32_t allow = 0, deny = 0;
  int32_t result = 0;
  for (size_t at = 0; at < length;) {
    uint16_t id = 0;
    uint32_t extra = 0, valueLength = 0;
    const uint8_t* value = nullptr;
    size_t next = 0;
    if (NextFormField(form, length, at, &id, &extra, &value, &valueLength, &next) != 0) {
      result = kSrvErrDirectoryInconsistent;
      break;
    }
    at = next;
    bool error = false;
    const int32_t v = FieldToLong(value, valueLength, INT32_MIN, INT32_MAX, &error);
    // A value that cannot be read as a number is passed by, and reading goes on with the next
    // field.
    if (error) continue;
    // The field's place in the table is its bit: field 1208 stands at place 1, so value 1 sets 0x2
    // in `allow`, value 0 sets 0x2 in `deny`, and value 2 sets neither.
    for (uint32_t bit = 0; bit < 32; ++bit) {
      if (kPGFormBitField[bit] != id) continue;
      if (v == 0) deny |= 1u << bit;
      if (v == 1) allow |= 1u << bit;
    }
    const uint32_t u = static_cast<uint32_t>(v);
    if (id == kPGFormDailyTime) out->setDailyTime(u);
    if (id == kPGFormDiskQuota) out->setDiskQuota(u);
    if (id == kPGFormIdleTimeout) out->setIdleTimeout(u);
    if (id == kPGFormSearchLimit) out->setSearchLimit(u);
  }
  // Reached after a damaged field too, so the switches read before it are kept along with the
  // error code.
  out->setAllow(allow);
  out->setDeny(deny);
  return result;
}

// The folder is remembered at its first item, before that item is read, because registering the
// group needs it for the model folder. A folder remembered earlier is not replaced.
KLErr LoadPG(OCB* folder, int32_t index) {
  ObjectId known{};
  if (!GetPGFolderId(&known) && folder != nullptr && folder->ofr != nullptr) {
    SetPGFolderId(&folder->ofr->id);
  }
  ItemRec item;
  const int32_t e = ReadItemAt(folder, index, &item);
  if (e != 0) return e;
  return LoadPGItem(item);
}

KLErr LoadPGItem(const ItemRec& item) {
  // Deleted items and items that are no documents count as success, so a folder may hold other
  // things beside its groups.
  if ((item.flags() & (kItemDeleted | kItemPurged)) != 0 || !HasDocHeader(item.type())) return 0;
  int32_t e = 0;
  ObjectId id;
  ObjSpecToObjectId(item.location(), item.type(), &id);
  unsigned char itemName[32];
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, itemName);
  (void)ConvertPGForm(id, itemName);
  OCB* b = nullptr;
  // Opened after ConvertPGForm has closed the form again, so an old form is read here with its
  // switches already three-valued. A failed conversion does not stop the load.
  e = ObjOpen(id, &b, kAccessRead, false, 0);
  if (e == 0) {
    const uint32_t kind = PGKindOfForm(static_cast<int16_t>(OFRDocHeader(*b->ofr).U16(DocHeader::kFormId)));
    std::vector<uint8_t> form;
    PGEntry entry;
    entry.setKind(kind);
    // Only kind 11 has its switches, limits and view list read; kinds 16 and 19 are registered
    // with their kind and default privileges.
    if (kind == 11) {
      e = ReadFormPart(b, &form);
      UserPrivileges privileges;
      if (e == 0) e = ReadPGFormFields(form.data(), static_cast<uint32_t>(form.size()), &privileges);
      entry.setPrivileges(privileges);
      if (e == 0) LoadPGViewList(b, &entry);
    }
    (void)ObjClose(b, kCloseFromNoList);
    unsigned char name[32];
    item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
    // The group goes by its item's name in the folder. A form with damaged fields is not
    // registered, so an entry loaded earlier stays as it was.
    if (e == 0 && kind != 0) e = RegisterPG(name, &entry);
  }
  if (e != 0) LogError("Processing PG", e);
  return e;
}

KLErr LoadPGFolder(const ObjectId& folderId) {
  OCB* folder = nullptr;
  int32_t e = ObjOpen(folderId, &folder, kAccessRead, false, 0);
  if (e != 0) {
    LogError("Loading privilege groups", e);
    return 0;
  }
  int32_t loaded = 0;
  // The count is taken before the loop, because registering groups can add "PG." model folders to
  // this same folder; those new items are not visited.
  const int32_t n = static_cast<int32_t>(OFRDirHeader(*folder->ofr).records());
  for (int32_t i = 0; i < n; ++i)
    if (LoadPG(folder, i) == 0) ++loaded;
  (void)ObjClose(folder, kCloseFromNoList);
  ResolveBuiltInGroups();
  return loaded;
}

namespace {

constexpr int16_t kGroupForm = 124;

// The close hooks in front of which the group forms' are installed.
ObjCloseHooks gBeforeGroups{};
bool gGroupApplyInstalled = false;
// The group form whose close is to apply it (its object, as its item in the folder names it).
ObjectId gApplying{};

// Gives 0 for whatever is not an open form document with a document header, so the header is read
// only where there is one.
int16_t GroupFormOf(const OCB* b) {
  if (b->type != kObjFormDoc || b->ofr == nullptr || !HasDocHeader(b->ofr->type)) return 0;
  return static_cast<int16_t>(OFRDocHeader(*b->ofr).U16(DocHeader::kFormId));
}

// A group form that the administrator (or the server itself) saves is applied once its close
// has written it.
KLErr GroupTypeClose(OCB* b, bool save, bool force, int16_t* applyForm) {
  // The hooks that were there before run first, and their result decides whether the group form is
  // considered at all.
  const int32_t e = gBeforeGroups.typeClose != nullptr ? gBeforeGroups.typeClose(b, save, force, applyForm).code()
                                                       : UnhandledTypeClose(b, save, force, applyForm).code();
  // A form already claimed by an earlier hook is left to it, and a close without changed data does
  // not load the group again.
  if (e == 0 && save && *applyForm == 0 && b->ofr != nullptr && b->ofr->dataDirty != 0 &&
      GroupFormOf(b) == kGroupForm) {
    // With neither a session on the object nor a current one, the save is the server's own and
    // counts as privileged.
    const SessionRec* s = b->session != nullptr ? b->session : CurrentSession;
    if (s == nullptr || s->privilegedUser != 0) {
      *applyForm = kGroupForm;
      // Kept for GroupApply, which compares the volume and folder with the groups folder and looks
      // the item up by this location.
      gApplying = b->ofr->id;
    }
  }
  return e;
}

// Loads the saved group again when its form lies in the privilege-groups folder: the folder's
// item for it gives the group's name. 0 (a form elsewhere is no group), or LoadPGItem's and
// the folder's codes.
KLErr GroupApply(OCB* b, int16_t formId, const ItemRec& item) {
  // Other form ids belong to the hooks installed before; without one there is nothing to apply.
  if (formId != kGroupForm) {
    return gBeforeGroups.applySystemForm != nullptr ? gBeforeGroups.applySystemForm(b, formId, item) : KLErr(0);
  }
  ObjectId folderId{};
  if (!GetPGFolderId(&folderId) || gApplying.volume != folderId.volume || gApplying.dirId != folderId.dirId) return 0;
  OCB* folder = nullptr;
  int32_t e = ObjOpen(folderId, &folder, kAccessRead, false, 0);
  if (e != 0) return e;
  ObjSpec where{};
  ObjectIdToObjSpec(gApplying, &where);
  ItemRec tmpl;
  tmpl.SetSpec(ItemRec::kLocation, where);
  int32_t at = 0;
  ItemRec found;
  e = ScanItemList(nullptr, folder, true, &at, &tmpl, kScanLocation, &found);
  (void)ObjClose(folder, kCloseFromNoList);
  // No item at that location is no error: there is no name to load the group under.
  if (e != 0 || at < 0) return e;
  return LoadPGItem(found);
}

}  // namespace

void InstallGroupFormApply() {
  // A second installation would save this module's own hooks as the earlier ones, and
  // GroupTypeClose would then call itself without end.
  if (gGroupApplyInstalled) return;
  ObjCloseHooks hooks = ObjCloseGetHooks();
  gBeforeGroups = hooks;
  hooks.typeClose = &GroupTypeClose;
  hooks.applySystemForm = &GroupApply;
  ObjCloseSetHooks(hooks);
  gGroupApplyInstalled = true;
}

void ResetGroupFormApply() {
  if (!gGroupApplyInstalled) return;
  ObjCloseHooks hooks = ObjCloseGetHooks();
  // Each hook is put back only while it is still this module's own, so one that was installed in
  // front later stays in place.
  if (hooks.typeClose == &GroupTypeClose) hooks.typeClose = gBeforeGroups.typeClose;
  if (hooks.applySystemForm == &GroupApply) hooks.applySystemForm = gBeforeGroups.applySystemForm;
  ObjCloseSetHooks(hooks);
  gBeforeGroups = ObjCloseHooks{};
  gGroupApplyInstalled = false;
}

void SetAllowAddPGs(bool on) { gAllowAddPGs = on; }
bool AllowAddPGs() { return gAllowAddPGs; }

KLErr MakeGroupCR(CR* out, const unsigned char* name, int32_t* index, uint32_t kind) {
  uint32_t cid = 0;
  // With an index given by the caller nothing is allocated and the client id stays 0. *index is
  // set before the client id is fetched, so after a failure the caller can see which place to
  // release.
  if (*index < 0) {
    *index = AllocPGIndex(kind, name);
    if (*index < 0) return kSrvErrResourceLimit;
    if (const KLErr next = GetNextUID(&cid); !next.ok()) return next;
  }
  *out = CR();
  out->setNameType(static_cast<uint8_t>(kind));
  const int32_t e = PGAppendIndex(out->pgList(), kCRPGListField, *index, kPGListCapacity);
  if (e != 0) return e;
  out->setCid(cid);
  unsigned char shown[CR::kNameField] = {};
  // The first byte is the length; it is cut to the field's room, so a long name is shortened and
  // does not run past `shown`.
  shown[0] = static_cast<unsigned char>(std::min<int>(name[0], CR::kNameField - 1));
  std::memcpy(shown + 1, name + 1, shown[0]);
  out->setLastName(shown);
  out->setUserId(shown);
  return 0;
}

KLErr AdminDesktopId(ObjectId* out) {
  // An empty administrator name gives the same code as a name the directory does not know, without
  // a search.
  if (AdminName()[0] == 0) return kSrvErrNoSuchUser;
  int32_t count = 0;
  CR admin;
  int32_t e = ODFindByUserID(AdminName(), &count, &admin);
  if (e == 0 && count == 0) e = kSrvErrNoSuchUser;
  if (e != 0) return e;
  *out = FolderInfoId(admin.volume(), admin.dirId(), kObjDeskTop);
  return 0;
}

KLErr EnsurePGTable() {
  // The table has room for the groups the administrator makes later, whatever is loaded.
  constexpr int32_t kInitialGroups = 10;
  // A count of 0 is taken as no table yet; a table that holds entries is left alone, so this may
  // be called again.
  return PGTableCount() == 0 ? InitPGs(kInitialGroups) : KLErr(kNoErr);
}

KLErr LoadPrivilegeGroups() {
  // The leading byte is the length of the name: 0x10 is 16 for "Privilege Groups", 0x06 is 6 for
  // "Groups".
  static const unsigned char* const kFolders[] = {reinterpret_cast<const unsigned char*>("\x10" "Privilege Groups"),
                                                  reinterpret_cast<const unsigned char*>("\x06" "Groups")};
  // Keeps the first failure while both folders are still tried. A folder that does not exist is no
  // failure, and what goes wrong inside LoadPGFolder is logged there and does not reach this code.
  int32_t first = EnsurePGTable();
  for (const unsigned char* name : kFolders) {
    ObjectId folder;
    const int32_t e = AdminFolder(name, &folder);
    if (e == 0) {
      (void)LoadPGFolder(folder);
    } else if (e != kSrvErrNotFound) {
      LogError("Loading privilege groups", e);
      if (first == 0) first = e;
    }
  }
  // Needed here as well, since LoadPGFolder does not get to it when neither folder is found or
  // opened.
  ResolveBuiltInGroups();
  return first;
}

void SetPGFolder(const ObjectId* folder) {
  SetPGFolderId(folder);
}

KLErr MakePGModelFolder(const unsigned char* group, ObjectId* model, int32_t index) {
  *model = ObjectId{};
  ObjectId groups{};
  if (!GetPGFolderId(&groups)) return kSrvErrNotFound;
  char text[24] = {};
  // Index 7 gives the name "PG.7", stored below with length byte 4. The name depends on the index
  // alone, so a group that is loaded again finds its folder again.
  std::snprintf(text, sizeof text, "PG.%d", static_cast<int>(index));
  unsigned char name[32] = {};
  name[0] = static_cast<unsigned char>(std::strlen(text));
  std::memcpy(name + 1, text, name[0]);
  OCB* folder = nullptr;
  int32_t e = ObjOpen(groups, &folder, kAccessReadWrite, false, 0);
  if (e == 0) {
    ItemRec tmpl;
    tmpl.SetPStr(ItemRec::kName, ItemRec::kNameField, name);
    int32_t at = 0;
    ItemRec found;
    e = ScanItemList(nullptr, folder, true, &at, &tmpl, kScanName, &found);
    // A negative `at` means no item has the name. The new folder is closed by its creation, so
    // only its item is read back, for the location.
    if (e == 0 && at < 0) {
      int32_t made = -1;
      OCB* closed = nullptr;
      e = ObjCreate(kObjFolder, name, folder, &made, &closed, 0, kCreateClose);
      if (e == 0) e = ReadItemAt(folder, made, &found);
    }
    if (e == 0) ObjSpecToObjectId(found.location(), kObjFolder, model);
    (void)ObjClose(folder, kCloseFromNoList);
  }
  if (e != 0) LogErrorF("Unable to create model for group %#s", group, e);
  return e;
}

KLErr GetPGModelId(const unsigned char* name, int32_t index, ObjectId* out) {
  *out = ObjectId{};
  // A given name takes precedence over `index`, even when no group has that name: the index is
  // then negative and the call fails.
  if (name != nullptr && name[0] != 0) index = FindPGByName(name);
  PGEntry entry;
  if (index < 0 || GetPGEntry(index, &entry) != 0) return kSrvErrFileDeleted;
  std::memcpy(out, entry.bytes() + PGEntry::kModel, sizeof *out);
  if (out->dirId != 0) return 0;
  // A group registered before its folder was known gets its model now.
  unsigned char group[32] = {};
  entry.GetPStr(PGEntry::kName, PGEntry::kNameField, group);
  int32_t e = MakePGModelFolder(group, out, index);
  if (e == 0) {
    std::memcpy(entry.bytes() + PGEntry::kModel, out, sizeof *out);
    e = PutPGEntry(index, entry);
  }
  // Whatever kept the model from being made or stored, the caller sees the one code for a group
  // without a model.
  return e == 0 ? 0 : kSrvErrFileDeleted;
}

bool CanAddPG() {
  constexpr int32_t kMostGroups = 32000;
  // Below the limit the table can still grow, so the search for a free place is needed only once
  // it has reached 32000 entries.
  if (PGTableCount() < kMostGroups) return true;
  for (int32_t i = 0; i < kMostGroups; ++i)
    if (IsPGFree(i)) return true;
  return false;
}

int32_t FindPGByObjID(int16_t volume, int32_t dirId) {
  // Folder 0 marks a group without a model; searching for it would match the first such group.
  if (dirId == 0) return -1;
  for (int32_t i = 0; i < PGTableCount(); ++i) {
    PGEntry entry;
    if (IsPGFree(i) || GetPGEntry(i, &entry) != 0 || entry.state() == kPGDeleted) continue;
    ObjectId model{};
    std::memcpy(&model, entry.bytes() + PGEntry::kModel, sizeof model);
    if (model.dirId == dirId && model.volume == volume) return i;
  }
  return -1;
}

KLErr ConvertPGForm(const ObjectId& id, const unsigned char* itemName) {
  // The form's own name follows its item's (23 characters).
  unsigned char name[32] = {};
  name[0] = static_cast<unsigned char>(std::min<int>(itemName[0], 23));
  std::memcpy(name + 1, itemName + 1, name[0]);
  // The name is brought in line for each form, whatever its format; the steps below then look at
  // the version.
  int32_t e = SetFormDocName(id, name);
  if (e != 0) return e;
  OCB* b = nullptr;
  e = ObjOpen(id, &b, kAccessReadWrite, false, 0);
  if (e != 0) return e;
  e = smLoad(b);
  DocHeader h = OFRDocHeader(*b->ofr);
  // The header's magic holds the format version as a float, so its 32 bits are copied over
  // unchanged; a numeric conversion would give a different value.
  float version = 0;
  const uint32_t bits = h.U32(DocHeader::kMagic);
  std::memcpy(&version, &bits, sizeof version);
  if (e == 0 && h.U16(DocHeader::kFormId) == 124 && version < 5.333f) {
    LogPrintf("Converting PG %#s to 5.5 format", itemName);
    // The old switches were check boxes: on stays allowed (1), off becomes not set (2).
    std::vector<uint8_t> form;
    e = ReadFormPart(b, &form);
    if (e != 0) LogError("Reading PG form", e);
    // The switches that are off are gathered from the copy in `form` first and written afterwards,
    // so the writes cannot disturb the walk through the fields.
    std::vector<uint16_t> off;
    for (size_t at = 0; e == 0 && at + 4 <= form.size();) {
      uint16_t field = 0;
      uint32_t extra = 0, length = 0;
      const uint8_t* value = nullptr;
      size_t next = 0;
      if (NextFormField(form.data(), form.size(), at, &field, &extra, &value, &length, &next) != 0) break;
      at = next;
      bool bad = false;
      const bool isSwitch = std::find(std::begin(kPGFormBitField), std::end(kPGFormBitField), field) != std::end(kPGFormBitField);
      // Only the value 0 needs rewriting, since it would now be read as denied; 1 already means
      // allowed.
      if (isSwitch && FieldToLong(value, length, INT32_MIN, INT32_MAX, &bad) == 0 && !bad) off.push_back(field);
    }
    static const uint8_t kNotSet[] = {0, 7, 0, 2};
    for (const uint16_t field : off) {
      const int32_t w = PutDocField(b, field, 0, sizeof kNotSet, 0, kFieldReplace, kNotSet).code();
      if (w != 0) {
        LogError("Writing PG form", w);
        break;
      }
    }
    // The header is read again after the writes; storing the copy taken before them would undo
    // whatever they changed in it.
    h = OFRDocHeader(*b->ofr);
    h.SetU32(DocHeader::kMagic, kObjMagic);  // the current format, 5.802
    SetOFRDocHeader(*b->ofr, h);
    b->ofr->dataDirty = 1;
  }
  const int32_t closed = ObjClose(b, kCloseFromNoList);
  return e != 0 ? e : closed;
}

void LoadPGViewList(OCB* form, PGEntry* entry) {
  // Cleared first, so a form that cannot be loaded leaves an empty list and not the previous one.
  std::memset(entry->view(), 0, kPGListMax);
  if (smLoad(form) != 0) return;
  const DocHeader h = OFRDocHeader(*form->ofr);
  const uint32_t count = h.U16(DocHeader::kNames5Count);
  for (uint32_t i = 0; i < count; ++i) {
    NameID name;
    if (ReadObjPart(form->ofr, form->ofr->type, 5, static_cast<int32_t>(i * kNameIDSize),
                    static_cast<int32_t>(kNameIDSize), name.bytes()) != 0)
      break;
    CR found;
    int32_t n = 0;
    // A name whose directory entry is gone, or cannot be read, is passed by without ending the
    // list.
    if (ODFindByCID(name.U32(NameID::kId), &n, &found) != 0 || n == 0) continue;  // shown as "???"
    size_t pos = 1;
    const int32_t group = PGNextIndex(found.pgList(), kCRPGListField, &pos);
    // An entry without a group adds nothing. Once an index no longer fits in the 100 bytes the
    // loop ends, and the remaining names are left out.
    if (group >= 0 && PGAppendIndex(entry->view(), kPGListMax, group, 100) != 0) break;
  }
}
