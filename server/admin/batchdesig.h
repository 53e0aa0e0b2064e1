// Object designators of the batch commands: a keyword that picks a starting object (the
// administrator's desktop, a user's desktop, a conference, a group's model, a user's
// preferences ...) and a path of item names walked from it. Shared by the object commands
// (batchobj.cpp) and the field commands (batchfield.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/klerr.h"
#include "server/admin/cli.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objectid.h"

struct BatchJob;
struct OCB;

// Every open of a batch command is made with these rights.
inline constexpr uint32_t kBatchRights = 0x0025FFED;
// OpenDesignator flags: leave the last component an item of its container; refuse the User
// and SysProfile forms; allow Properties.
inline constexpr int32_t kDesigItemMode = 3, kDesigNoForms = 4, kDesigProperties = 8;

// What a designator names: an open object, and in item mode one of its items (-1: the
// object itself). Closes what it holds.
struct Designated {
  OCB* object = nullptr;
  int32_t item = -1;
  ItemRec record;
  uint32_t cid = 0;  // the directory entry a User, Desktop, Conference ... form named
  Designated() = default;
  Designated(const Designated&) = delete;
  Designated& operator=(const Designated&) = delete;
  ~Designated() { Close(); }
  void Close();
};

// Opens an object read-write with the batch rights. 0 or the open's code.
KLErr BatchOpenObject(const ObjectId& id, OCB** out);
// The first live item of `container` named `name` (and `second`, when not empty) by the
// store's name comparison: its index and *out, or -1.
int32_t BatchFindItem(OCB* container, const std::string& name, const std::string& second, ItemRec* out);
// Walks `path` from the open `start` (taken over): each component among the container's
// items (an empty component is passed over); in item mode a last component without a separator after it stays an item of its
// container. 0; 1081 for a missing component ("Could not find" in the reply when tracing);
// the opens' codes. On failure nothing stays open.
KLErr BatchWalkPath(BatchJob* job, OCB* start, const std::string& path, int32_t flags, Designated* out);
// Reads a designator from *rest and opens it. 0 or the walk's codes; 1003 for a user or
// conference not in the directory; 1048 for a group without a model; 1014 Permissions of a
// non-container; 1084 permission settings another writer holds; 1017 for a form not allowed
// by `flags`. *firstWord (may be null) receives the designator's first word.
KLErr OpenDesignator(CLIContext* context, char** rest, int32_t flags, Designated* out, std::string* firstWord);
// The object whose fields a designator names: in item mode the item itself, opened.
KLErr BatchFieldObject(Designated* where);
// Field `field` (value index 0) of a document, a memory form or a container's forms area:
// its typed value (wire type first). 0; 1081 when missing; 1017 for an object without forms;
// the load's codes.
KLErr BatchReadField(OCB* block, uint16_t field, std::vector<uint8_t>* value);
// Length-prefixed text helpers.
std::string BatchP(const unsigned char* s);
void BatchPut(unsigned char* out, const std::string& text, size_t maximum);
// The folder "Batch" in "Server" of the system volume (where PEEK leaves files and POKE takes
// them): 0 and *dirId; 1081 when missing (made first with `create`); the file layer's codes.
KLErr BatchFolderId(int32_t* dirId, bool create = false);
// Whether a script gives a plain file name: no "/", "\\", ":", no "..", not empty.
bool BatchPlainFileName(const std::string& name);
