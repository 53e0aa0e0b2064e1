// The few open-object services that item records, holes, attachments and creation lean on:
// the object lock, loading a document's data, closing a block and the file-layer volume of
// a post-office volume, and the server files it points at. One place, so that they follow
// the open-object layer as it grows.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/volumes/srvfile.h"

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
// A server file object pointed at `name` (null or empty: the folder itself) in folder
// `dirId` of post-office volume `volume`, through the open path's volume hook. 0; 1002; 1070
// without the volume; the file layer's code (*out stays null).
KLErr PointServerFile(int16_t volume, int32_t dirId, const unsigned char* name, ServerFilePtr* out);
