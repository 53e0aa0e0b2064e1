// Object locks, global lock words, item records read and written under the object lock,
// waits that keep the current session's link alive, and closing every file at shut-down.
//
// The server's tasks are cooperative: a lock is a word a task sets while it works on a
// shared thing across yields. The object lock of an open file record also records the task
// that holds it: only that task releases it; a release by another task is refused and
// logged, so one task can never free a record another task is changing.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

#include "server/store/format/objformat.h"

struct OFR;
struct OCB;
struct SessionRec;

// 1 while the server runs; cleared at shut-down so that waits end early.
extern uint32_t gServerRunning;

inline constexpr uint32_t kObjLockTicks = 600;  // 10 seconds

// Takes the object lock, waiting (yielding) at most 600 ticks. 1 taken; 0 timed out, reported
// with the object's id, "WaitLock has timed out" and 1019 (callers answer 1021).
int WaitLock(OFR* record);
// Releases the object lock held by the running task. A lock held by another task is left
// held and the attempt logged; a free lock stays free.
void UnlockObj(OFR* record);
// Whether the running task holds the record's lock.
bool HoldsLock(const OFR* record);

// Takes a global lock word, waiting at most `ticks`. 1 taken; 0 timed out (logged
// "WaitGlobLock has timed out" with 1019 and a traceback).
int WaitGlobLock(uint32_t* word, uint32_t ticks);
// Clears the word; a word that is already free logs "UnlockGlob: Not locked".
void UnlockGlob(uint32_t* word);

// Reads item record n of a container under the object lock (released before returning,
// unless the running task held it before the call: then it stays held for PutItemRec).
// *offset gets the record's file offset; the record's bytes past the slot are zero.
// 0; 1007 for a slot above 512 bytes, a negative n or an offset beyond 32 bits; 1021 when
// the lock cannot be had; the read's code (4107 for a record past the end of the file).
KLErr GetItemRec(OFR* record, int32_t n, int32_t* offset, ItemRec* out);
// Writes the fixed part and both variable parts of an item record at `offset`, then releases
// the object lock when the running task holds it. 0; 1007 (nothing written) when the variable
// parts exceed the container's item extra; the write's code.
KLErr PutItemRec(OFR* record, int32_t offset, const ItemRec& item);

// Waits `seconds` (or `ticks`) while the server runs, running the current session's link
// idle step between sleeps.
void SessionDelay(uint32_t seconds);
void SessionWaitTicks(uint32_t ticks);

// Closes the file of every open file record (shut-down). Unless quiet, each close is
// reported as "File left open" with its result, and a record being opened or dropped is
// waited for.
void CloseAllFiles(bool quiet);

// The current session's first block (open list, then queue) of that object type; null.
OCB* FindSessionOCBByType(uint32_t type);

// The session layer's link idle step (protocol layer); null: waits only sleep.
struct ObjLockHooks {
  void (*linkIdle)(SessionRec* session);
};
void ObjLockSetHooks(const ObjLockHooks& hooks);
void ResetObjLockHooks();

// ---- Item records written ----

// Called after an item record was added to a container or written back (a rename, a move's
// removal, a deletion, a close that updates it), on the task that wrote it. deskserver's
// mail start installs the personal address book's follower; null: nothing.
using ItemWrittenHook = void (*)(const OFR* container, const ItemRec& item);
void SetItemWrittenHook(ItemWrittenHook hook);
// Hands a written record to the hook (AddItemRec and PutItemRec call it).
void NoteItemWritten(const OFR* container, const ItemRec& item);
