// The few open-object services that item records, holes, attachments and creation lean on:
// the object lock, loading a document's data, closing a block and the file-layer volume of
// a post-office volume. One place, so that they follow the open-object layer as it grows.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

struct OCB;
struct OFR;

// Takes the object lock of a record (waiting as WaitLock does): true when taken, false when
// it timed out (callers answer 1021).
bool ItemsLockObj(OFR* r);
void ItemsUnlockObj(OFR* r);
// Brings a document's data (every part after its header) into its record's SM: smLoad.
KLErr ItemsLoadData(OCB* block);
// Closes a block (ObjClose from the list it is on): written back when changed, its record
// dropped with the last user. *block becomes null. The close's code.
KLErr ItemsCloseBlock(OCB** block);
// Closes a block discarding what it changed (creation undone). *block becomes null.
KLErr ItemsDiscardBlock(OCB** block);
// The file layer's volume reference of a post-office volume (the open layer's hook); 1070
// when there is none.
KLErr ItemsVolumeFidRef(int16_t volume, uint16_t* fidRef);
// Writes back what an open object changed in memory, with its item record in the parent
// (FlushObj).
KLErr ItemsFlushData(OCB* block);
