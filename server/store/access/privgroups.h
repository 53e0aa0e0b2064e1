// Privilege groups as the store reads them: the byte-coded group lists (PGList), the table of
// groups (PGEntry records by index), the built-in groups found by name, and a user's
// effective privileges merged from the defaults, the groups and the profile.
//
// A PGList is a length byte and a sequence of group indexes: 0-250 in one byte, 251-31999 as
// 254 followed by the index big-endian. Every function here is given the size of the field
// that holds the list and never reads or writes past it, whatever the length byte says.
//
// The table lives on the server's thread only; no operation here yields.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

#include "server/store/format/objectid.h"
#include "server/store/format/profformat.h"

inline constexpr int32_t kPGMaxIndex = 32000;  // indexes 0-31999
inline constexpr size_t kPGListCapacity = 255;  // the lists of directory records

// ---- PGList ----

// The group index of the entry at the 1-based position *pos, which moves past it. -1 with
// *pos unchanged at the end of the list; -1 with *pos advanced by one at a corrupt byte
// (logged on the console with the list's bytes), which ends an iteration.
int32_t PGNextIndex(const uint8_t* list, size_t field, size_t* pos);
// Appends an index. 1019 for a negative index; 1018 for 32000 or more or when the entries
// would pass `capacity` bytes (capacity is cut to the field less its length byte); the list
// is unchanged on failure.
KLErr PGAppendIndex(uint8_t* list, size_t field, int32_t index, size_t capacity);
void PGClearList(uint8_t* list);
// The n-th entry (from 0) and where it starts; -1 when the list ends first.
int32_t PGFindIndexPos(const uint8_t* list, size_t field, int32_t n, size_t* start);
// Inserts an index before the n-th entry (at the end when there is none). 1019 / 1018 as
// PGAppendIndex; the list is unchanged on failure.
KLErr PGListAdd(uint8_t* list, size_t field, int32_t n, int32_t index, size_t capacity);
// Removes the n-th entry; nothing when there is none.
void PGListRemove(uint8_t* list, size_t field, int32_t n);
// Whether the list holds the index.
bool PGListHas(const uint8_t* list, size_t field, int32_t index);

// ---- The table ----

// Makes the empty table and grows it to `count` entries. 0, or the code of GrowPGTable
// (logged "InitPGs").
KLErr InitPGs(int32_t count);
// Grows the table to n zeroed entries. 1019 when n is below the current count; n above 32000
// is cut to 32000, 1018 when the table already holds 32000; 1002 when memory is short.
KLErr GrowPGTable(int32_t n);
// Frees the table (server stop, and between test cases).
void ResetPGs();
int32_t PGTableCount();
// Copies the entry at index. 1048 for an index outside the table or an entry not in use
// (*out is then zeroed).
KLErr GetPGEntry(int32_t index, PGEntry* out);
// Stores an entry at index, growing the table to index + 10 when it lies beyond. 1018 for an
// index outside 0-31999; 1002 when the table cannot grow. A different group already in use
// at the index is kept: logged "Group '%#s' conflicts with '%#s'. Ignored." and 1080.
KLErr PutPGEntry(int32_t index, const PGEntry& entry);
// True for an index outside the table or an entry not in use.
bool IsPGFree(int32_t index);
// The first free index, now in use with `kind` and `name` (31 characters); the table grows
// by 10 when none is free. -1 when it cannot grow (32000 groups, or no memory).
int32_t AllocPGIndex(uint32_t kind, const unsigned char* name);
// Frees every entry marked deleted (state 2) for reuse: the trash collection's last step,
// once no list it walked still names them. The number freed.
int32_t FreeDeletedPGs();
// The first in-use entry whose name equals `name` (length-prefixed, case ignored), or -1.
int32_t FindPGByName(const unsigned char* name);
// The folder of the group forms, their models and the special directory entries ("Privilege
// Groups"), once the setup load has found it (null: forgotten). False while it is not known.
void SetPGFolderId(const ObjectId* folder);
bool GetPGFolderId(ObjectId* out);

// The built-in groups, found by name after every change of the table.
enum class BuiltInPG : int {
  kRegularUsers,     // "Regular Users"
  kRemoteUsers,      // "Remote Users"
  kCommandLine,      // "Command Line Users"
  kAutoregistered,   // "Autoregistered Users"
  kAllUsers,         // "All Users"
  kVediveraLog,      // "QV Vedivera Log"
  kMacintosh,        // "Macintosh Users"
  kWindows,          // "Windows Users"
  kClientKind4,      // no name: no group can match it
  kOtherSites,       // "Other Sites"
  kWebUsers,         // "Web Users"
  kDirectoryUsers,   // "Directory Users"
  kAllConferences,   // "All Conferences"
  kAllCalendars,     // "All Calendars"
  kCount,
};
void ResolveBuiltInGroups();
// The index found for a built-in group, or -1.
int32_t BuiltInPGIndex(BuiltInPG group);

// ---- Effective privileges ----

// What the system profile gives the merge: the default daily limit and idle time-out
// (seconds). Both 0 until the system profile is read.
struct PrivilegeDefaults {
  uint32_t dailyTime;
  uint32_t idleTimeout;
};
void SetPrivilegeDefaults(const PrivilegeDefaults& defaults);

// Sources of MergePrivileges besides a group index.
inline constexpr int32_t kPrivAdministrator = 32001;
inline constexpr int32_t kPrivProfile = 32002;
inline constexpr int32_t kPrivPublicName = 32003;
inline constexpr int32_t kPrivUnlimitedTime = 32004;

// Merges one source into `record`: a group index (nothing for an index outside the table or
// a group not in use), the profile's own record (32002), the administrator's record (32001),
// the public name's mask (32003) or unlimited time (32004). `view` (a list field of
// `viewField` bytes, or null) receives the directory views merged along.
void MergePrivileges(UserPrivileges* record, const UserProfile* profile, int32_t what, bool override, uint8_t* view,
                     size_t viewField);
// Merges the groups of `source` into `target`: with mode 1 and a non-empty source the target
// is emptied first; each index not yet in the target is appended until one does not fit
// (logged "MergeDirView" with the code).
void MergeDirView(int mode, const uint8_t* source, size_t sourceField, uint8_t* target, size_t targetField);

// The effective privileges of a user: the defaults, "All Users", the group of the user's name
// type, the user's own groups, the client kind's group, the profile (when given), the
// defaults for unset limits, then the administrator's and the public name's rules. `view`
// (kPGListField bytes, or null) receives the directory view; `word` (or null) receives 0x1240.
void GetUserPrivs(UserPrivileges* out, const UserProfile* profile, const CR& user, int32_t clientKind, bool admin,
                  bool publicName, uint8_t* view, uint32_t* word);

// Whether a user belongs to a group for the rights of the store: the built-in groups by
// their rule (name type or client kind), any other group when the user's list holds it.
bool IsMemberOfPG(int32_t index, int32_t clientKind, const CR& user);
