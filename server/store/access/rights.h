// Access rights: the 32-bit rights word every open block (OCB) gets, computed from the block it
// was reached through, the permission lists of the object and of the privilege groups it
// names, the user's directory record, the client kind and whether the user administers the
// server; the conference privileges merged from container headers; the one block of an open
// object that may write; the disk-quota and write-protection checks made before writes; and
// the privacy test of calendar items.
//
// The current session (CurrentSession, server/store/sessions/sessionrec.h) is the user: its directory
// record copy, client kind, effective privilege record and shared profile. A system task
// (no current session) counts as an administrator (CheckAdmin, server/store/access/adminchk.h).
#pragma once

#include "server/store/objects/openobj.h"

#include "runtime/klerr.h"
#include <cstdint>

#include "protocol/qvp_accessrights.h"
#include "server/store/format/objformat.h"

struct OCB;
struct OFR;
class CR;
struct SessionRec;

// OCB flag set when a mail-like item is opened read-only.
inline constexpr uint16_t kOCBReadOnlyMail = 0x0004;

// Forgets the writers' charges and the groups' containers (server stop, tests).
void ResetRights();

// The permission container of a privilege group: its permission list and header give the
// group's rights and settings. The block stays open while the group is in use (not owned).
void SetPGContainer(int32_t index, OCB* block);
OCB* PGContainer(int32_t index);
void ResetPGContainers();

// Sets block->rights for a new block reached through `parent` (null for a top-level open);
// `owner` marks the session's user as the object's owner. 0; 1030 when a user opens their own
// calendar without the calendar privilege; the error of a permission-list read.
KLErr GetObjRights(OCB* parent, OCB* block, bool owner);
// The rights of a block reached through a parent, adjusted for the administrator, the object's
// type and its item's flags; may set kOCBReadOnlyMail in *ocbFlags.
void AdjustRights(int32_t adminLevel, uint16_t type, uint16_t itemFlags, uint32_t* rights, uint16_t* ocbFlags);
// Applies the permission lists to a container block's rights (nothing for other types); for a
// Conference also rebuilds its conference privileges. 0 or the error of a list read.
KLErr ContainerACLRights(OCB* block);
// The rights a user gets from a container: its default group's list (Conferences), its own
// groups' lists, then its own list; each match replaces what came before.
KLErr GetACLRights(OCB* block, const CR& user, uint32_t* rights);
// The first entry of a container's permission list that names the user (by client id) or a
// group the user belongs to stores its rights; no match leaves *rights. Read under the object
// lock. 0; 1021 when the lock cannot be had; 1007 when the list does not lie inside the file;
// the file's read error.
KLErr FindACLRights(OFR* record, const CR& user, uint32_t* rights);

// The 14-byte conference privileges: the "All Conferences" group's settings, merged with the
// conference's groups (larger limits win) and then the conference's own (set values replace).
KLErr MergeUserPrivs(const DirHeader& header, uint8_t out[14]);
// Builds a container record's conference privileges into its rightsSummary (the open-object
// hook).
void BuildRightsSummary(OFR* record);


// Whether the current user's disk use plus `extra` kilobytes reaches the quota (never with
// an unlimited quota or without a loaded profile).
bool QuotaExceeded(uint32_t extra);
// True when a write must be refused: *error 1042 for a write-protected volume (the volume
// table's state), 1093 over quota.
bool CheckWritable(int16_t volume, int32_t* error);
// Clears Edit permissions, Edit read-only items and Edit items over quota.
void DropWriteOverQuota(OCB* block);
// The folder is the current user's mailbox / calendar (from the user's profile).
bool IsSessionUserDir(int16_t volume, uint32_t dirId);
bool IsCurrentSessionObject(int16_t volume, uint32_t dirId);
// True when a calendar item's details are to be withheld from the current user.
bool UserItemCheck(const OCB* block, const ItemRec& item);
