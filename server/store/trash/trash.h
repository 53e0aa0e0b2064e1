// The trash collection: the post office's periodic clean-up and consistency audit. In a
// fixed order of passes it checks the conference table, walks the conferences of every
// additional volume, every user's folder tree with the user's profile, and the folders of
// deleted users, applying the folder audit (server/store/trash/folderaudit.h) to each container:
// expired items are marked, items marked at an earlier run go with their objects, damaged
// containers are repaired and permission lists cleaned. Along the way it counts the users by
// class, refreshes each user's disk use, deletes accounts unused for longer than the user
// expiry, builds the conference subscriber lists once in the life of a post office, writes
// one disk-use line per audited user, and at the end removes from the volume table the
// volumes nothing references any more. The collection yields between users, folders and
// records, so sessions keep being served while it runs.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

#include "runtime/kldate.h"
#include "server/store/format/profformat.h"

// One entry of the organisation directory as the collection needs it.
struct TrashUser {
  uint32_t clientId;
  uint16_t userClass;      // 1 regular, 2, 4, 5 remote, 17, 18, 20
  unsigned char name[32];  // length-prefixed
  int16_t volume;          // post-office volume number of the user's folder
  int32_t dirId;           // the user's folder
  CR record;               // the whole directory record (privilege groups, names)
};

// Routines of the layers above. A hook that is not set answers 1017, which is logged with
// the step's name; the directory walk without its hook audits no user.
struct TrashHooks {
  // Entry `index` (from 0) of the organisation directory. 0; 1 past the last entry; another
  // code ends the walk ("User Directory Audit").
  KLErr (*userAt)(uint32_t index, TrashUser* out);
  // Sends notice `notice` to every logged-in session (5: a collection runs, 0: it ended).
  KLErr (*notifyAllSessions)(uint16_t notice);
  // Deletes an expired account's directory entry. The walk over the directory is ended
  // first and continues at the same index afterwards. 0 or an error.
  KLErr (*deleteUser)(const TrashUser& user);
  // Replaces the privilege-group list of the user's directory entry (deleted groups were
  // dropped from it): the entry is taken out of the directory's indexes and indexed again.
  // 0 or an error.
  KLErr (*replaceUserGroups)(const TrashUser& user, const uint8_t* pgList);
};
void TrashSetHooks(const TrashHooks& hooks);
void ResetTrashHooks();

// What a run saw.
struct TrashStats {
  uint32_t regularUsers;   // class 1
  uint32_t remoteUsers;    // class 5
  uint32_t otherEntries;   // class 2 and classes 17, 18, 20
  uint32_t usersAudited;
  uint32_t usersDeleted;   // accounts deleted for lack of use
  uint32_t foldersAudited;
  uint32_t confEntriesCleared;  // conference-table lines whose folder was gone
  uint32_t volumesPurged;
  uint32_t yields;
  bool incomplete;         // the server stopped or part of the post office could not be audited
};

// Runs one collection. `flag2` and `flag4` add options 0x02 and 0x04 of the folder audit.
// The disk-use report `reportName` (a C string) is written in folder `reportDirId` of
// post-office volume `volume` (created when missing, cut after the last line); without it
// the run goes on unreported. When the directory walk ends normally the class counts are
// stored in the server's system profile (regular users, remote users, other entries).
// Always 0; *stats (may be null) receives what the run saw.
KLErr TrashCollection(bool flag2, bool flag4, int16_t volume, int32_t reportDirId, const char* reportName,
                        TrashStats* stats = nullptr);

// ---- The daily run ----

// Whether the daily collection is due at `now` (seconds): the system profile's maintenance
// hour (word 334, local time) has come less than an hour ago today, the last maintenance
// (field 342) lies before it, and no collection runs. The system tasks ask this about once a
// minute.
bool TrashCollectionDue(KLSeconds now);
// The daily collection: takes `now` as the time of the last maintenance, runs the
// collection over the whole post office with the report "DiskUse.txt" in the post office's
// folder "Stats.Dir", and then sets post-office flag 0x0400 (a maintenance run completed,
// which makes later audits log item-map repairs). Saving the system profile and the
// server's tables afterwards is the caller's. 0, 1021 when a collection already runs
// (nothing done), or the code of finding the post office's folders (the collection then runs
// without its report).
KLErr RunScheduledTrash(KLSeconds now, TrashStats* stats = nullptr);

// ---- Parts of the collection other layers use ----

// Whether a collection is running (the console shows "[TC]  " meanwhile).
bool TrashCollectionRunning();
// What the collection does now, for the server monitor: kind 0 nothing, 1 auditing the user
// `name` (length-prefixed, at most 23 characters; 24 bytes), 2 the collection's other passes.
int32_t TrashActivity(unsigned char* name);
// Whether the collection is auditing the user with this client id now (its logins wait).
bool AuditingUser(uint32_t clientId);
// Percent of the current collection done: 0 when the previous counts are unknown.
int32_t TrashProgress();
// Adjusts a monitor level (2026, 2027, 2028) by the percent done: 2028 at 100 and over;
// else 2027 from 80 (kept without reset); with reset 2026 below 80. Without reset the level
// only rises.
void StatusLevel(int32_t percent, int32_t* level, bool reset);

// Whether folder `dirId` of post-office volume `volume` exists (false also when the volume is
// not available). Yields every 32nd call.
bool FolderExists(int16_t volume, int32_t dirId);
// Audits one folder (not the folders below it) in gateway mode: no expiry, no volume
// references, a mailbox in use is skipped. The mail transfer agent cleans a gateway's
// mailbox with it.
void AuditOneFolder(int16_t volume, int32_t dirId);
// A privilege-group list without the groups no longer in use, in order. True (and `list`
// replaced) when a group was dropped. `field` is the size of the list's field.
bool RemoveDeletedPGs(uint8_t* list, size_t field);

// The audit of one user's profile, run after the user's folders. `diskUseK` is the disk
// use just counted (ignored unless `diskUseValid`); `now` the run's audit time. Repairs the
// creation time, the daily counter and the disk use; recomputes the privileges and the
// disk quota; asks for the account's deletion (*deleteUser) when it has not been used for
// more days than the system profile's user expiry; drops unread-table entries of folders
// that are gone (not those of a volume that is offline) and repairs last-read marks beyond the server's next unique id. A profile a
// session holds is not changed. *auditWord gets the profile's u32 at byte 852.
// 0, or the code of reading (4105: no profile) or writing the profile.
KLErr AuditUserProfile(const TrashUser& user, KLSeconds now, uint64_t diskUseK, bool diskUseValid,
                         bool* deleteUser, uint32_t* auditWord);
