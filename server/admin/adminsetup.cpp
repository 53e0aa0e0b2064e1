/*
 * Loads the administrator's configuration by looking up a fixed table of folders on the desktop
 * and running a loader over the items of each. ReloadAdminSetup finds the desktop and
 * ReloadAdminSetupFrom goes through the rows, remembering folder ids in AdminFolders and passing
 * opened folders to WalkConfigFolder. Loaders sit in one shared table, so owners must register
 * theirs before a reload for it to take effect. A failing row is logged and the next one still
 * runs.
 */
#include "server/admin/adminsetup.h"

#include <cstdio>
#include <cstring>

#include "runtime/klconsole.h"
#include "server/log/srvlog.h"
#include "server/service/itemscan.h"
#include "server/admin/pgload.h"
#include "server/store/objects/objclose.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"

namespace {

// Deleted items reach the loaders too, flagged; a deleted group is not loaded.
void LoadGroup(OCB* folder, int32_t index, const ItemRec&, bool deleted) {
  if (!deleted) (void)LoadPG(folder, index);
}

// One folder to look for. The position in kRows is also the AdminConfigRow index into gLoaders, so
// both orders must agree.
struct Row {
  const char* name;
  const char* label;    // null: the folder is found but not read
  int16_t formId;
  // Member of AdminFolders that receives the folder's id; null when nobody needs it.
  int32_t AdminConfigFolders::*kept;
};

// In the order they are read; "Groups" after "Privilege Groups", so that its folder is the
// one kept when both are there.
const Row kRows[kConfigRows] = {
    {"Multi-Site Setup", "Sync ", 0, nullptr},
    {"Privilege Groups", "PrivGroups\t", 0, &AdminConfigFolders::privilegeGroups},
    {"Groups", "Groups ", 0, &AdminConfigFolders::privilegeGroups},
    {"Gateways", "Gateways ", 126, &AdminConfigFolders::gateways},
    {"Mail Lists", "", 118, &AdminConfigFolders::mailLists},
    {"Statistics & Billing", "Stats ", 117, nullptr},
    {"CLUI Help", nullptr, 0, &AdminConfigFolders::cluiHelp},
    {"", "Internet ", 0, &AdminConfigFolders::internet},
    {"", nullptr, 0, &AdminConfigFolders::voice},
};

// The privilege-group rows load their groups; the other loaders are set by their owners.
constexpr ConfigLoader kDefaultLoaders[kConfigRows] = {nullptr, LoadGroup, LoadGroup};
ConfigLoader gLoaders[kConfigRows] = {nullptr, LoadGroup, LoadGroup};

constexpr char kReloadText[] = "Loading Admin configuration files";

}  // namespace

AdminConfigFolders& AdminFolders() {
  static AdminConfigFolders folders;
  return folders;
}

// A row outside the table is ignored. With a null loader the folder is still opened, but its items
// are not walked.
void SetConfigLoader(AdminConfigRow row, ConfigLoader loader) {
  if (row >= 0 && row < kConfigRows) gLoaders[row] = loader;
}

void ResetConfigLoaders() {
  for (int32_t r = 0; r < kConfigRows; ++r) gLoaders[r] = kDefaultLoaders[r];
  AdminFolders() = AdminConfigFolders{};
}

// Hands the folder's items to the loader in index order. A read error is logged and ends the walk,
// so later items stay unread.
void WalkConfigFolder(OCB* folder, ConfigLoader loader, const char* label, int16_t formId) {
  const int32_t n = static_cast<int32_t>(OFRDirHeader(*folder->ofr).records());
  ItemRun run;
  for (int32_t i = 0; i < n; ++i) {
    ItemRec item;
    const int32_t e = run.Get(folder, i, true, &item);
    if (e != 0) {
      LogError(label, e);
      return;
    }
    if (item.flags() & kItemPurged) continue;
    const bool deleted = (item.flags() & kItemDeleted) != 0;
    // With a form id set, only form documents of that id pass: in a folder walked with 126, a form
    // numbered 118 is reported as not expected. Deleted strangers are skipped silently.
    if (formId != 0 && (item.type() != kObjFormDoc || static_cast<int32_t>(item.U32(ItemRec::kThreadUid)) != formId)) {
      if (!deleted) {
        unsigned char name[ItemRec::kNameField];
        item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
        LogErrorPrintf(0, 0, 0, "%s - '%#s' not expected.", label, name);
      }
      continue;
    }
    if (loader != nullptr) loader(folder, i, item, deleted);
  }
}

// The order matters: the group table comes before the rows that fill it, and the built-in groups
// are resolved after them. If the desktop cannot be opened, the function returns early and leaves
// the permission to add groups unchanged.
void ReloadAdminSetupFrom(const ObjectId& desktopId) {
  KLConsolePrintf("Load: ");
  // The groups need a table to land in (the first load at start-up makes it).
  if (const int32_t made = EnsurePGTable(); made != 0) LogError(kReloadText, made);
  OCB* desktop = nullptr;
  int32_t e = ObjOpen(desktopId, &desktop, kAccessRead, false, 0);
  if (e != 0) {
    LogError(kReloadText, e);
    return;
  }
  for (int32_t r = 0; r < kConfigRows; ++r) {
    const Row& row = kRows[r];
    ItemRec tmpl;
    unsigned char name[ItemRec::kNameField] = {};
    name[0] = static_cast<unsigned char>(std::strlen(row.name));
    std::memcpy(name + 1, row.name, name[0]);
    tmpl.SetPStr(ItemRec::kName, ItemRec::kNameField, name);
    int32_t at = 0;
    ItemRec found;
    e = ScanItemList(nullptr, desktop, true, &at, &tmpl, kScanName, &found);
    if (e != 0) {
      LogError(kReloadText, e);
      continue;
    }
    // An absent folder is normal and is passed over without a log entry.
    if (at < 0 || (TypeFlags(found.type()) & tfContainer) == 0) continue;
    // Stored before the folder is opened, so the id is kept even if opening fails.
    if (row.kept != nullptr) AdminFolders().*row.kept = found.location().dirId;
    if (r == kConfigGateways) ObjSpecToObjectId(found.location(), found.type(), &AdminFolders().gatewayFolder);
    if (row.label == nullptr) continue;
    KLConsolePrintf("%s", row.label);
    char text[80];
    std::snprintf(text, sizeof text, "Reading files in %s folder", row.name);
    ObjectId id;
    ObjSpecToObjectId(found.location(), found.type(), &id);
    OCB* folder = nullptr;
    e = ObjOpen(id, &folder, kAccessRead, false, 0);
    if (e != 0) {
      LogError(text, e);
      continue;
    }
    if (gLoaders[r] != nullptr) WalkConfigFolder(folder, gLoaders[r], text, row.formId);
    (void)ObjClose(folder, kCloseFromNoList);
  }
  (void)ObjClose(desktop, kCloseFromNoList);
  ResolveBuiltInGroups();
  KLConsolePrintf("\n");
  // From now on a group form saved without a directory entry gets one.
  SetAllowAddPGs(true);
}

void ReloadAdminSetup() {
  ObjectId desktop{};
  const int32_t e = AdminDesktopId(&desktop);
  if (e != 0) {
    LogError(kReloadText, e);
    return;
  }
  ReloadAdminSetupFrom(desktop);
}
