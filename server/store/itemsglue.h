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
// Lets go of a block that creation or an upload opened: its record is dropped (the file
// closed with its last user) and the block freed; *block becomes null. 0 or the drop's code.
KLErr ItemsCloseBlock(OCB** block);
// The file layer's volume reference of a post-office volume (the open layer's hook); 1070
// when there is none.
KLErr ItemsVolumeFidRef(int16_t volume, uint16_t* fidRef);
// Writes back what an open document or file object changed in memory: a document's header
// and loaded data (the file cut to their length), a QVF's header; then syncs the file and
// clears dataDirty. 0 or the first file error (dataDirty stays set).
KLErr ItemsFlushData(OCB* block);
