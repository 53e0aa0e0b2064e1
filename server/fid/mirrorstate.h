// The mirror layer's module state and the helpers its source files share. Not for use
// outside the mirror layer: other code calls the operations of server/fid/mirror.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "runtime/klerr.h"
#include "server/fid/mirror.h"

// One queued mirror operation. Which fields a kind uses: server/fid/mirror.h.
struct MirrorItem {
  uint32_t kind = 0;
  uint32_t sequence = 0;
  uint32_t fid = 0;
  char path[256] = {};         // Sync, Copy, CreateDir: the destination; Delete, Move: the (old) path
  unsigned char name[32] = {};  // length-prefixed
  char newPath[256] = {};      // Move: the new path
};

// First in, first out. `total` counts the items added since the last reset, `waiting` those
// not taken yet.
struct MirrorQueue {
  std::deque<std::unique_ptr<MirrorItem>> items;
  uint32_t nextSequence = 1;
  uint32_t total = 0;
  uint32_t waiting = 0;
};

// One entry of the mirror table. Entries are owned by the table through their own
// allocation, so a step that holds an entry keeps it while other entries are removed; an
// entry itself is never removed while a step or a tree walk of it runs (the removal waits,
// deferred, for the busy flag and the walk count to clear).
struct MirrorVolState {
  uint16_t volume = 0;
  uint16_t mirrorVolume = 0;
  uint32_t state = kMirrorStateNone;
  uint32_t subState = 0;
  uint16_t errorCount = 0;
  uint32_t abort = 0;
  uint32_t busy = 0;
  uint16_t deferredMirrorVolume = 0;  // a new mirror volume to take when the entry is free; 0: none
  uint32_t deferredRemoval = 0;
  MirrorQueue full;
  MirrorQueue incremental;
  uint32_t treeWalks = 0;
};

struct MirrorExclusion {
  uint16_t volume;
  uint32_t fid;
};

struct MirrorModule {
  std::array<std::unique_ptr<MirrorVolState>, kMirrorTableMax> table;
  uint32_t count = 0;
  std::array<MirrorExclusion, kMirrorExclusionMax> exclusions = {};
  uint32_t exclusionCount = 0;
  bool tableChanged = false;
  bool saving = false;
  uint32_t lastPass = 0;
  MirrorStateCallback callback = nullptr;
  bool debugRead = false;
  int32_t queueDebug = 0;   // [Debug] "MirrorQueue"
  int32_t queueLimit = 100;  // [Debug] "QueueLimit"
  int32_t dumpMirror = 0;   // [Debug] "DumpMirror"
};

MirrorModule& MirrorState();

// The mirror files' [Debug] switches read afresh on next use (ResetFidState).
void ResetMirrorFiles();

// The entry at an index, or null.
MirrorVolState* MirrorEntry(uint32_t index);
// The index of an entry, or kMirrorNoEntry when it is no longer in the table.
uint32_t MirrorIndexOf(const MirrorVolState* entry);
// The entry of a volume, or null.
MirrorVolState* MirrorEntryOfVolume(uint16_t volume);

// Reads the debug values of section "Debug" once.
void MirrorReadDebug();

// ---- Table operations (mirrortable.cpp) ----

// Nothing when unchanged; otherwise stores, marks the table changed, begins a full sync on
// entering (2, 1) and calls the state callback.
void SetMirrorState(MirrorVolState* entry, uint32_t state, uint32_t subState);
// Asks for a full sync: state (2, 1); one asked for already begins again with a new pass, so
// that nothing listed before is skipped.
void RequestFullSync(MirrorVolState* entry);
// State (1, 0), queues discarded, error count 0, the volume's mirror copies closed.
void FailMirror(MirrorVolState* entry);
// Only in states 2 to 4: the abort flag set, queues discarded, error count 0.
void AbortMirrorSync(MirrorVolState* entry);
// A new entry at the end: state (5, 0) when active, else (2, 1). kMirrorNoEntry when full.
uint32_t AddMirror(uint16_t volume, uint16_t mirrorVolume, bool active);
void SetMirrorVolume(MirrorVolState* entry, uint16_t mirrorVolume);
void RemoveMirror(MirrorVolState* entry);
void MarkMirrorBusy(MirrorVolState* entry);
// Clears busy and applies a deferred removal or mirror-volume change (the entry may be gone
// afterwards: callers find it again by volume).
void ClearMirrorBusy(MirrorVolState* entry);
// Ends a tree walk of the entry and applies deferred changes when nothing runs any more.
void EndMirrorTreeWalk(MirrorVolState* entry);
void LogMirrors();
// The path of a volume's post-office folder (FID 0xFC) into buffer (256 bytes).
KLErr MirrorPostOfficePath(uint16_t volume, char* buffer, size_t size);
// "<Unknown(%u)>" with the code when the path could not be had.
void MirrorUnknownPath(char* buffer, size_t size, int32_t code);

// ---- Queues (mirrorqueue.cpp) ----

void DiscardQueues(MirrorVolState* entry);
KLErr AddItem(MirrorVolState* entry, uint32_t kind, bool incremental, uint32_t fid, const unsigned char* name,
              const char* sourcePath, const char* destinationPath);
// Takes the first item (lowering the waiting count); null when empty.
std::unique_ptr<MirrorItem> TakeItem(MirrorVolState* entry, bool incremental);
// Logs one item line with a label ("(PUT)", "(GET)" or "").
void LogItem(const MirrorItem& item, const char* label);
void DumpEntryQueues(MirrorVolState* entry, int full, int incremental);

// ---- Synchronisation (mirrorsync.cpp) ----

// On entering (2, 1): queues discarded, a new pass number stored as the volume pass.
void BeginFullSync(MirrorVolState* entry);
// Deletes the mirror tree of a volume: "Mirror: Removing existing items under %s ...".
KLErr RemoveMirrorTree(MirrorVolState* entry, bool cleaningUp);
