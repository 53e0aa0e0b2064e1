// Loading the privilege groups: each group is a form document in the administrator's
// "Privilege Groups" (or "Groups") folder whose tri-state switches and limits become an entry
// of the privilege-group table, at the index its directory entry's group list names. The
// logins that follow merge the groups into their users' privileges (GetUserPrivs).
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"
#include "server/store/format/profformat.h"

struct OCB;
class ItemRec;

// Group form field ids of the privilege bits 0-31 (0: no field) and of the limits.
inline constexpr uint16_t kPGFormBitField[32] = {1209, 1208, 1207, 1205, 1204, 1206, 1230, 1202, 1236, 1235, 1234,
                                                 1233, 1231, 1228, 1229, 1213, 1246, 1243, 1242, 1241, 1240, 1239,
                                                 1238, 1237, 0,    0,    0,    0,    1254, 1253, 1252, 1251};
inline constexpr uint16_t kPGFormDailyTime = 1211;
inline constexpr uint16_t kPGFormDiskQuota = 1257;
inline constexpr uint16_t kPGFormIdleTimeout = 1212;
inline constexpr uint16_t kPGFormSearchLimit = 1210;

// The group kind of a form id: 124 a privilege group (11), 88 (16), 65 (19); 0 for others.
uint32_t PGKindOfForm(int16_t formId);

// The switches and limits of a group form's tagged fields (`length` bytes): a switch of value
// 0 is denied, 1 allowed, anything else not set. 0; 1050 for a field that runs past the bytes
// (*out holds the fields before it).
KLErr ReadPGFormFields(const uint8_t* form, uint32_t length, UserPrivileges* out);

// Loads the group of item `index` of the open folder `folder`: its form read (a form id of
// no group kind is passed by, 0), its entry registered at the index of the directory entry
// whose user id is the group's name. 0; 1050 for damaged form fields; the open's and the
// directory's codes (logged "Processing PG"). A group without a directory entry, or whose
// entry has no group list ("Group '%#s' is inconsistent."), is passed by (0).
KLErr LoadPG(OCB* folder, int32_t index);
// The same for a group form's item record (its location and name): a saved group form is
// loaded again through it.
KLErr LoadPGItem(const ItemRec& item);

// Whether a group loaded without a directory entry is given one (logged "Adding Group
// '%#s'", at the first free index of the table): off until the start-up load has read the
// groups there are, on from then.
void SetAllowAddPGs(bool on);
bool AllowAddPGs();
// Saving a group form of the privilege-groups folder (the administrator's or the server's
// own save) loads the group again at once: the logins that follow merge its new switches.
// deskserver's start installs it (after the gateways' close hooks, in front of them).
void InstallGroupFormApply();
void ResetGroupFormApply();
// A group's directory entry: name type `kind`, last name and user id the group's name (23
// characters), its group list just the index. A negative *index takes the first free one of
// the table (now in use under the name) and a new client id. 0; 1018 when the table is full;
// the client id's code.
KLErr MakeGroupCR(CR* out, const unsigned char* name, int32_t* index, uint32_t kind);

// Loads every group of the folder `folder` (an ObjectId of a container) and resolves the
// built-in groups. The number of groups loaded; errors of single groups are logged.
KLErr LoadPGFolder(const ObjectId& folder);

// The administrator's desktop: "ENInfo" in the folder of the directory entry named by
// AdminName. 0; 1003 without an administrator; the directory's codes.
KLErr AdminDesktopId(ObjectId* out);

// Makes the privilege-group table when there is none yet. 0 or InitPGs's code.
KLErr EnsurePGTable();

// The start-up load: the administrator's desktop ("ENInfo" of the entry named by AdminName)
// and in it the folders "Privilege Groups" and "Groups"; the table is made first when there
// is none. 0; 1003 without an administrator;
// the open's codes (logged "Loading privilege groups").
KLErr LoadPrivilegeGroups();

// The privilege-groups folder that holds the groups' model folders (LoadPG remembers the
// first folder it loads from; null forgets it).
void SetPGFolder(const ObjectId* folder);
// The model desktop of group `index`: the folder "PG." and the index in the privilege-groups
// folder, made when missing, as an ObjectId of its "ENInfo". 0; 1081 when no group folder is
// known; the open's and create's codes (logged "Unable to create model for group %#s").
KLErr MakePGModelFolder(const unsigned char* group, ObjectId* model, int32_t index);
// The model desktop of the group named `name` (else of `index`): 0 and *out; 1048 when the
// group is not in use or its model cannot be made.
KLErr GetPGModelId(const unsigned char* name, int32_t index, ObjectId* out);
// Whether a new group can have a place: the table holds fewer than 32000 entries or one
// below 32000 is free.
bool CanAddPG();
// The first group in use whose model desktop lies in folder `dirId` of `volume`, or -1. Makes
// no model folder.
int32_t FindPGByObjID(int16_t volume, int32_t dirId);

// A group form brought up to date before it is loaded: its display name follows its item's
// name (23 characters), and a form older than format 5.333 (form id 124; logged "Converting
// PG %#s to 5.5 format") has its check-box switches made three-valued (on stays allowed, off
// becomes not set) and the current format. 0; the open's, load's and write's codes.
KLErr ConvertPGForm(const ObjectId& id, const unsigned char* itemName);
// The groups whose entries the members may see: the first group of each directory entry the
// form's name list 5 names (an entry no longer there is passed by), at most 100 bytes.
void LoadPGViewList(OCB* form, PGEntry* entry);
