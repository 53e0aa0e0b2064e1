// Volume mirrors: a volume of the post office can have a mirror, a second copy of its
// post-office folder tree on another volume (the mirror volume), in the folder named by the
// post-office folder name followed by the mirrored volume's id in four hexadecimal digits,
// at the root of the mirror volume's drive.
//
// The mirror is kept up to date by the mirrored file class (server/fid/mirrorfile.h),
// which repeats every change while the mirror is active and records it in the volume's
// incremental queue while the mirror is not in step, and by the synchronisation, which
// lists the whole post-office tree into the volume's full queue and copies it, then works
// the incremental queue, in bounded steps (RunMirrorSync).
//
//   mirrortable.cpp   the mirror table, its states, commands, status and exclusion list
//   mirrorconfig.cpp  MIRROR.FID (format: server/fid/mirrorformat.h)
//   mirrorqueue.cpp   the queues and their items, dumps
//   mirrorsync.cpp    the synchronisation steps
//
// Mirroring as a whole is switched by the FID layer's mirroring flag (SetMirrorOptions,
// server/fid/fid.h). deskserver sets it off and never on: the commands then answer 4117,
// MIRROR.FID is not read, the table stays empty and every volume reads as not mirrored.
//
// Results are file-layer codes: 4103 buffer too small, 4105 no entry or no such record,
// 4106 already listed, 4108 out of memory, 4109 a step was stopped, 4110 bad command or item
// kind, 4117 mirroring off or the command does not apply, 4118 invalid MIRROR.FID, 4121 a
// table or list is full or the folder tree too deep, 4125 bad argument, 4129 not mirrored.
//
// Log lines begin with "Mirror:" or "Resync:"; the trace level is [Debug] "Mirror"
// (GetMirrorTrace); [Debug] "MirrorQueue" logs every queue put and get, [Debug] "QueueLimit"
// (default 100) bounds a queue dump and [Debug] "DumpMirror" dumps the queues when a full
// sync starts copying (bit 1 the full, bit 0 the incremental queue).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"

class CFolderFile;

// ---- Table, states and commands ----

inline constexpr uint32_t kMirrorTableMax = 32;
inline constexpr uint32_t kMirrorNoEntry = 32;  // the index that names no entry
inline constexpr uint32_t kMirrorExclusionMax = 8;

// Mirror states.
inline constexpr uint32_t kMirrorStateNone = 0;
inline constexpr uint32_t kMirrorStateFailed = 1;
inline constexpr uint32_t kMirrorStateFullSync = 2;
inline constexpr uint32_t kMirrorStatePaused = 3;
inline constexpr uint32_t kMirrorStateContinuing = 4;
inline constexpr uint32_t kMirrorStateActive = 5;

// Sub-states of a full sync (state 2).
inline constexpr uint32_t kMirrorSubStart = 0;
inline constexpr uint32_t kMirrorSubRequested = 1;
inline constexpr uint32_t kMirrorSubListing = 2;
inline constexpr uint32_t kMirrorSubListed = 3;
inline constexpr uint32_t kMirrorSubCleaning = 4;
inline constexpr uint32_t kMirrorSubCopying = 5;
inline constexpr uint32_t kMirrorSubCatchUp = 6;

// Commands of MirrorControl.
inline constexpr uint32_t kMirrorPause = 0;
inline constexpr uint32_t kMirrorContinue = 1;
inline constexpr uint32_t kMirrorResync = 2;
inline constexpr uint32_t kMirrorStop = 3;

// Kinds of queue items.
inline constexpr uint32_t kMirrorOpSync = 0;       // folder FID, mirror path, item name
inline constexpr uint32_t kMirrorOpCopy = 1;       // folder FID, file name, destination path
inline constexpr uint32_t kMirrorOpCreateDir = 2;  // path of the parent or the folder, folder name
inline constexpr uint32_t kMirrorOpDelete = 3;     // path
inline constexpr uint32_t kMirrorOpMove = 4;       // old path, new path

struct MirrorStatus {
  uint16_t volume;
  uint16_t mirrorVolume;  // 0: not mirrored
  uint32_t state;
  uint32_t subState;
  uint16_t percentDone;   // of both queues' items since their last reset
};

// Called with volume, state and sub-state whenever a volume's mirror state changes.
typedef void (*MirrorStateCallback)(uint16_t volume, uint32_t state, uint32_t subState);

// Applies a command to one volume, or to every entry when volume is 0. 4117 when mirroring is
// off; 4105 for a volume without an entry; 4110 for an unknown command. Pause answers 4117
// unless the mirror is active, continue unless it is active or paused. For all volumes the
// errors of pause and continue are ignored and the first other error is returned.
KLErr MirrorControl(uint16_t volume, uint32_t command);

// Gives a volume a mirror (a full sync starts), moves it, or removes it (mirrorVolume 0),
// then saves MIRROR.FID. 4117 when mirroring is off, 4121 when the table is full; the same
// mirror volume again answers 0 and saves nothing.
KLErr SetVolumeMirror(uint16_t volume, uint16_t mirrorVolume);

// The mirror status of a volume; a volume without an entry reads as not mirrored.
void GetMirrorStatus(uint16_t volume, MirrorStatus* status);

// The volume whose mirror lies on mirrorVolume; 0 when none.
uint16_t VolumeForMirrorVolume(uint16_t mirrorVolume);

// The number of entries in the mirror table.
uint32_t GetMirrorCount();

// The mirror root folder of a volume on a mirror volume ("E:\<post office>8001"). 4129 when
// mirroring is off or mirrorVolume is 0; 4105 when the mirror volume is not in the FID tree
// or the name does not fit; 4103 when size is too small. The buffer is emptied on an error.
KLErr GetMirrorRootPath(uint16_t volume, uint16_t mirrorVolume, char* buffer, uint16_t size);

// Folders whose contents are not mirrored (their folder is created on the mirror, empty).
// AddMirrorExclusion: 4106 when listed already, 4121 when 8 are listed.
KLErr AddMirrorExclusion(uint16_t volume, uint32_t fid);
bool IsMirrorExcluded(uint16_t volume, uint32_t fid);

// Clears the table and, with mirroring on, reads MIRROR.FID (only with multiple volumes on).
// Run at the end of every load of the FID master file. Errors are logged; the mirrors read
// before an error stay. Returns the load's code (0 when nothing was read).
KLErr LoadMirrors();
// Writes MIRROR.FID when the table changed (only with multiple volumes on).
KLErr SaveMirrorConfig();

// Logs the queues of a volume (0: every volume), with their items when asked. Nothing when
// mirroring is off.
void DumpMirrorQueues(uint16_t volume, int full, int incremental);

void SetMirrorStateCallback(MirrorStateCallback callback);

// Installs the mirror layer's answers in the FID system (server/fid/fid.h): whether a
// volume may move its FID file or be forgotten, the mirror configuration loaded with the FID
// master file, and a volume's mirror root. Called once at start-up, before LoadMasterFID.
void MirrorInstallHooks();

// Forgets the table, the exclusions, the pass counter, the callback and the debug values.
// For the end of the server and for tests.
void MirrorShutdown();

// ---- Queues and synchronisation (mirrorqueue.cpp, mirrorsync.cpp) ----

// One step for every volume in table order, saving MIRROR.FID after each when the table
// changed. The first error, 0 when mirroring is off (moreWork untouched then). *moreWork
// (may be null) tells whether items are still waiting, so the caller should step again soon.
KLErr RunMirrorSync(bool* moreWork);

// Adds an item to a volume's full or incremental queue. Sync, Copy and CreateDir take the
// destination path, Delete the source path, Move both. Names are cut to 31 characters,
// paths to 255. 4108 when out of memory, 4110 for another kind, 4125 for a bad index.
KLErr AddQueueItem(uint32_t kind, uint32_t index, int incremental, uint32_t fid, const unsigned char* name,
                   const char* sourcePath, const char* destinationPath);

// Adds a change to a volume's incremental queue. 4125 for a volume without an entry; 0 and
// nothing queued when the state takes no changes (none, failed, active, or a full sync not
// yet started).
KLErr QueueChangeForVolume(uint32_t kind, uint16_t volume, uint32_t fid, const unsigned char* name,
                           const char* sourcePath, const char* destinationPath);

// Lists a folder and its parents into the running full sync of its volume (the mirrored file
// class calls it for folders created or moved during the listing). Errors fail the mirror.
KLErr PartialTreewalk(CFolderFile* folder, int recurse);

// Hands a mirror failure reported by a file operation to the volume's mirror: disk full
// (4130) or a failed write (4102) fails the mirror and removes its tree, any other error counts one more error and
// restarts the sync. Nothing for a volume without an entry.
void MirrorHandleError(uint16_t volume, int32_t code);

// Frees every item of a volume's queues; DumpQueues logs them.
void DiscardMirrorQueues(uint32_t index);
void DumpQueues(uint32_t index, int full, int incremental);

// ---- Internal operations, also used by tests ----

// The table index of a volume's entry, or of the entry whose mirror lies on a volume;
// kMirrorNoEntry when none.
uint32_t FindMirror(uint16_t volume);
uint32_t FindMirrorByMirrorVolume(uint16_t mirrorVolume);
