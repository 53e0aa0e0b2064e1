#include "server/admin/pgdefaults.h"

#include <cstring>
#include <string>

#include "server/admin/pgload.h"
#include "server/log/srvlog.h"
#include "server/service/itemscan.h"
#include "server/service/objupdate.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/profiles/sysprofile.h"

namespace {

constexpr int16_t kGroupForm = 124;
constexpr char kLogText[] = "Making the privilege groups";

struct DefaultGroup {
  const char* name;
  uint32_t allowed;  // switches made allowed; every other switch is written "not set"
};
const DefaultGroup kGroups[] = {{"All Users", kAllUsersRights}, {"Regular Users", 0}};

std::string Text(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

void PString(const char* text, unsigned char* out) {
  out[0] = static_cast<unsigned char>(std::strlen(text));
  std::memcpy(out + 1, text, out[0]);
}

// The item of `container` named `name`: its index, -1 when there is none.
KLErr FindItem(OCB* container, const unsigned char* name, int32_t* at, ItemRec* found) {
  ItemRec tmpl;
  tmpl.SetPStr(ItemRec::kName, ItemRec::kNameField, name);
  *at = 0;
  return ScanItemList(nullptr, container, true, at, &tmpl, kScanName, found);
}

// The folder that holds the groups: the desktop's "Privilege Groups" (where the start-up load
// takes the groups' folder from), else its "Groups", else a new "Privilege Groups".
KLErr GroupFolder(OCB* desktop, ObjectId* out, bool* made) {
  *made = false;
  ItemRec found;
  int32_t at = -1;
  for (const char* name : {"Privilege Groups", "Groups"}) {
    unsigned char text[ItemRec::kNameField] = {};
    PString(name, text);
    const int32_t e = FindItem(desktop, text, &at, &found);
    if (e != 0) return e;
    if (at >= 0 && (TypeFlags(found.type()) & tfContainer) != 0) {
      ObjSpecToObjectId(found.location(), found.type(), out);
      return 0;
    }
  }
  unsigned char name[ItemRec::kNameField] = {};
  PString("Privilege Groups", name);
  int32_t index = -1;
  OCB* none = nullptr;
  int32_t e = ObjCreate(kObjFolder, name, desktop, &index, &none, 0, kCreateClose);
  if (e == 0) e = ReadItemAt(desktop, index, &found);
  if (e != 0) return e;
  ObjSpecToObjectId(found.location(), found.type(), out);
  *made = true;
  return 0;
}

// A group form in `folder`, every switch written: allowed (1) for the bits of `allowed`,
// not set (2) for the others; the limits are left to the defaults. Its item, read back.
KLErr MakeGroupForm(OCB* folder, const unsigned char* name, uint32_t allowed, ItemRec* item) {
  int32_t index = -1;
  OCB* form = nullptr;
  int32_t e = ObjCreate(kObjFormDoc, name, folder, &index, &form, kGroupForm, 0);
  if (e != 0) return e;
  for (uint32_t bit = 0; bit < 32 && e == 0; ++bit) {
    if (kPGFormBitField[bit] == 0) continue;
    const uint8_t value[] = {0, 7, 0, static_cast<uint8_t>((allowed & (1u << bit)) != 0 ? 1 : 2)};
    e = PutDocField(form, kPGFormBitField[bit], 0, sizeof value, 0, kFieldReplace, value).code();
  }
  const int32_t closed = ObjClose(form, kCloseFromNoList);
  if (e == 0) e = closed;
  if (e == 0) e = ReadItemAt(folder, index, item);
  return e;
}

KLErr MakeGroups(std::string* made) {
  ObjectId desktopId{};
  int32_t e = AdminDesktopId(&desktopId);
  if (e != 0) return e;
  OCB* desktop = nullptr;
  e = ObjOpen(desktopId, &desktop, kAccessReadWrite, false, 0);
  if (e != 0) return e;
  ObjectId folderId{};
  bool newFolder = false;
  e = GroupFolder(desktop, &folderId, &newFolder);
  (void)ObjClose(desktop, kCloseFromNoList);
  if (e != 0) return e;
  OCB* folder = nullptr;
  e = ObjOpen(folderId, &folder, kAccessReadWrite, false, 0);
  if (e != 0) return e;
  // The models of the groups are made in this folder.
  ObjectId known{};
  if (!GetPGFolderId(&known)) SetPGFolderId(&folderId);
  const bool adding = AllowAddPGs();
  SetAllowAddPGs(true);
  for (const DefaultGroup& g : kGroups) {
    unsigned char name[ItemRec::kNameField] = {};
    PString(g.name, name);
    if (FindPGByName(name) >= 0) continue;
    int32_t at = -1;
    ItemRec item;
    e = FindItem(folder, name, &at, &item);
    // A form that is there already is loaded as it stands (it was not a group yet).
    if (e == 0 && at < 0) e = MakeGroupForm(folder, name, g.allowed, &item);
    if (e == 0) e = LoadPGItem(item);
    if (e != 0) break;
    if (FindPGByName(name) < 0) continue;  // a form of another kind kept its place
    *made += (made->empty() ? "\"" : ", \"") + Text(name) + "\"";
  }
  SetAllowAddPGs(adding);
  (void)ObjClose(folder, kCloseFromNoList);
  ResolveBuiltInGroups();
  return e;
}

}  // namespace

KLErr EnsureDefaultGroups() {
  SysProfile& profile = ServerSysProfile();
  if ((profile.flags() & kPOFlagDefaultGroups) != 0) return 0;
  std::string made;
  int32_t e = MakeGroups(&made);
  if (e == 0) {
    profile.SetU16(SysProfile::kFlags, static_cast<uint16_t>(profile.flags() | kPOFlagDefaultGroups));
    int16_t ref = 0;
    int32_t root = 0;
    e = PostOfficeRoot(&ref, &root);
    if (e == 0) e = SysProfileIO(ref, root, &profile, false);
  }
  if (e != 0) {
    LogError(kLogText, e);
    return e;
  }
  if (!made.empty()) LogPrintf("Made the privilege groups %s", made.c_str());
  return 0;
}
