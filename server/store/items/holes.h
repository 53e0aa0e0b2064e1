// The store's moves on object files with a restart record, and the entry operations on
// open objects (the moves on the files alone: server/store/objects/holefile.h).
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/objects/holefile.h"

// The same gap with a restart record (when the record folder is set): the bytes from offset
// to the end are kept, recorded and synced first, then written at their new place in one
// write and the length set; the file is synced and the record removed. On a failure the kept
// bytes are put back (*damaged when that fails too). 0, 1002, 1020, or the code of the step
// that failed.
KLErr MakeHoleKept(CKLFile* file, uint32_t offset, int32_t d, bool* damaged);

// ---- On open objects ----

struct OCB;
struct OFR;
struct ObjectId;
struct ObjSpec;

// MakeHoleKept on an open object's file. A failure after bytes moved is reported
// ("MakeHole", with the object's id); a file the undo could not restore is reported as
// damaged as well.
KLErr MakeHole(OFR* record, uint32_t offset, int32_t d);
// The permission-list and back-link operations on open records, under the object lock
// (1021 when it cannot be had). The record's header follows the file. An insert or delete
// keeps the header and the bytes from the list's start to the end under a restart record
// first, so the whole operation is done or undone after a stop.
KLErr IndexEntryOp(OFR* container, int32_t* index, PermEntry* entry, int op);
KLErr BackLinkEntryOp(OFR* list, int32_t* index, BackLinkEntry* entry, int op);
KLErr FindBackLink(OFR* list, BackLinkEntry* entry, int32_t* index, uint32_t linkId);

// Adds, replaces or removes the back link of `container` in the list "BackLink" beside the
// object `object`: with `remove` the entry is deleted (a missing one is no error; a missing
// list answers its open error). Otherwise the list is opened or created; with `append` the
// entry goes at the end; else an existing entry is replaced (by `replacement`'s location
// when given, and linkId when not 0) and a new one inserted at `hint` (0 or more) or at the
// end. With mustBeNew an existing entry answers 1702 and nothing changes.
KLErr SetBackLink(const ObjectId& object, const ObjSpec& container, const ObjSpec* replacement, uint32_t linkId,
                  bool remove, int32_t hint, bool append, bool mustBeNew);
