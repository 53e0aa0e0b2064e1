// The audit of one folder's container ("ENInfo"), the routine the trash collection and the
// deletion of containers hand to the folder tree scan (server/store/trash/treescan.h).
//
// In normal mode it checks and repairs the container's header and permission list, drops
// deleted and bad item records, expires items by age or by the folder's item limit,
// deletes the objects of items marked for deletion at an earlier run, compacts the file and
// counts the user's disk use. In delete mode it deletes every item's object and the
// container file itself. Damage is repaired in place and reported with the container's
// spec; a container in use by a session is audited read-only (nothing written, nothing
// deleted).
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"

class ItemRec;

// Options of the audit (handed through the scan).
inline constexpr uint32_t kAuditDelete = 0x01;       // delete every object and the container
inline constexpr uint32_t kAuditSubscribers = 0x08;  // build conference subscriber lists
inline constexpr uint32_t kAuditDropEmpty = 0x10;    // delete emptied folders when leaving them
inline constexpr uint32_t kAuditGateway = 0x20;      // gateway mailbox: no expiry, busy ones skipped

inline constexpr uint16_t kStackConference = 1;
inline constexpr uint16_t kStackMailbox = 24;
inline constexpr int32_t kFolderStackDepth = 41;

struct FolderStackEntry {
  uint32_t expiry;  // seconds; 0: the system profile's default for the kind
  uint16_t kind;    // kStackConference or kStackMailbox
};

// The state of one collection run (or one deletion), handed to AuditFolder as the scan's
// context. The audit reads the times and limits and adds to the results.
struct AuditRun {
  int16_t volume = 1;               // post-office volume number of the folders walked
  uint32_t auditTime = 0;           // seconds; items are judged against it
  uint32_t mailboxExpiry = 1209600; // the system profile's defaults, seconds
  uint32_t confExpiry = 0;
  bool logMinorRepairs = false;     // a maintenance run has completed (post-office flag 0x0400)
  uint32_t subscriber = 0;          // client id whose conference links are recorded; 0 none
  // Results.
  bool incomplete = false;          // part of the post office could not be audited
  bool diskUseValid = true;
  uint64_t diskUseK = 0;            // kilobytes of the live items seen
  uint32_t itemCount = 0;
  uint32_t foldersAudited = 0;
  uint32_t yields = 0;              // times the audit let other tasks run
  // The folder stack: the expiry rule of the nearest mailbox or conference.
  FolderStackEntry stack[kFolderStackDepth] = {};
  int32_t sp = 0;
};

// Stack pointer 0, entry 0 = {0, conference}.
void FolderStackReset(AuditRun* run);
// Logs "Folder stack inconsistent. FolderSP = %d" when the stack is not back at 0.
void FolderStackCheck(const AuditRun* run);

// The time an item expires, in seconds: its date plus `expiry` (0: the run's default for a
// mailbox or a conference), summed in 64 bits so that a late date never wraps round to a
// time in the past or to 0. 0 only when the sum itself is 0.
uint64_t ItemExpiryTime(const ItemRec& item, uint32_t expiry, bool mailbox, const AuditRun& run);
bool IsItemExpired(const ItemRec& item, uint32_t expiry, uint64_t now, bool mailbox, const AuditRun& run);

// The scan's folder routine (ScanFolderProc); `context` is the AuditRun. Entering: 1
// (do not scan inside) after a stopping server or a container still listed elsewhere in
// delete mode, else 0. Leaving: 1 when the server is stopping, 2 after deleting an empty
// folder, else 0.
int32_t AuditFolder(uint32_t depth, int32_t entering, int16_t volRef, int32_t dirId, const unsigned char* name,
                    uint32_t* state, uint32_t options, void* context);

// Every item the audit keeps marks the volume of its object as referenced (the volume
// table's keep bit 0x0004, kind 1 with the container and a copy of the record), so that the
// trash collection purges only volumes nothing lists.
//
// Routines of the layers above the audit calls. A predicate that is not set keeps what it
// would judge (every privilege group exists); an action that is not set answers 1017 and is
// reported.
struct AuditHooks {
  // Whether privilege group `index` still exists.
  bool (*privGroupExists)(uint16_t index);
  // Brings a conference's line of the conference table up to date. 0 or an error.
  KLErr (*updateConfTable)(const ObjSpec& conference, uint32_t highestUid, bool hasDirectoryId);
  // The mail queued now, and a delivery of its waiting batches: the audit lets mail go at
  // every folder it enters, so nothing waits for the whole collection.
  uint32_t (*queuedMail)();
  void (*deliverQueued)();
};
void AuditSetHooks(const AuditHooks& hooks);
void ResetAuditHooks();
