// The trash collection: the post office's periodic clean-up. It walks every user's folder
// tree with the folder audit (server/store/folderaudit.h), so that expired items are
// marked, items marked at an earlier run go with their objects and damaged containers are
// repaired; it counts the users by class, writes one disk-use line per audited user and
// tells the sessions when it starts and ends. The collection yields between users, folders
// and records, so sessions keep being served while it runs.
#pragma once

#include <cstdint>

// One entry of the organisation directory as the collection needs it.
struct TrashUser {
  uint32_t clientId;
  uint16_t userClass;      // 1 regular, 2, 4, 5 remote, 17, 18, 20
  unsigned char name[32];  // length-prefixed
  int16_t volume;          // post-office volume number of the user's folder
  int32_t dirId;           // the user's folder
};

// Routines of the layers above. A hook that is not set answers 1017, which is logged with
// the step's name; the directory walk without its hook audits no user.
struct TrashHooks {
  // Entry `index` (from 0) of the organisation directory. 0; 1 past the last entry; another
  // code ends the walk ("User Directory Audit").
  int32_t (*userAt)(uint32_t index, TrashUser* out);
  // Sends notice `notice` to every logged-in session (5: a collection runs, 0: it ended).
  int32_t (*notifyAllSessions)(uint16_t notice);
};
void TrashSetHooks(const TrashHooks& hooks);
void TrashResetHooks();

// What a run saw.
struct TrashStats {
  uint32_t regularUsers;   // class 1
  uint32_t remoteUsers;    // class 5
  uint32_t otherEntries;   // class 2 and classes 17, 18, 20
  uint32_t usersAudited;
  uint32_t foldersAudited;
  uint32_t yields;
  bool incomplete;         // the server stopped or a container could not be audited
};

// Runs one collection. `flag2` and `flag4` add options 0x02 and 0x04 of the folder audit.
// The disk-use report `reportName` (a C string) is written in folder `reportDirId` of
// post-office volume `volume` (created when missing, cut after the last line); without it
// the run goes on unreported. When the directory walk ends normally the class counts are
// stored in the server's system profile (regular users, remote users, other entries).
// Always 0; *stats (may be null) receives what the run saw.
int32_t TrashCollection(bool flag2, bool flag4, int16_t volume, int32_t reportDirId, const char* reportName,
                        TrashStats* stats = nullptr);

// Whether a collection is running (the console shows "[TC]  " meanwhile).
bool TrashCollectionRunning();
// Percent of the current collection done: 0 when the previous counts are unknown.
int32_t TrashProgress();
// Adjusts a monitor level (2026, 2027, 2028) by the percent done: 2028 at 100 and over;
// else 2027 from 80 (kept without reset); with reset 2026 below 80. Without reset the level
// only rises.
void StatusLevel(int32_t percent, int32_t* level, bool reset);
