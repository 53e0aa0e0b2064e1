// Creating objects: the names of new object files, the item record of a new object, the
// file or folder made for it, and ObjCreate / MakeObj / ObjOpenOrCreate on open objects.
//
// Generated file names are "%lX.%c%02.2lX": the time in hexadecimal, a letter for the type
// and the low byte of a running counter. More than 256 objects in one second would repeat a
// name, so a create that finds its name taken takes the next counter (and, once a second's
// 256 names are used up, the next second's) until a free name is found.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"

class CFolderFile;
struct OCB;
struct OFR;

// The name of a new object file of `type` (length-prefixed, 32 bytes): empty for
// containers and MailBox; the next number of the second series for disk-billed types with
// form id 105, 106 or 118 (its save error is returned); else a generated name.
KLErr MakeObjFileName(uint16_t type, int16_t formId, unsigned char* out);
// The generated form for a given time and counter: "%lX.%c%02.2lX".
void FormatObjFileName(uint32_t time, char letter, uint32_t counter, unsigned char* out);
char ObjFileLetter(uint16_t type);
// The running counter (starts at 10000, one step per generated name).
uint32_t ObjFileCounter();
void ResetObjFileCounter();

// Creates the file named by `id` (folder false), or a new sub-folder of folder id->dirId
// (folder true), whose new directory id is written into id->dirId (name untouched). A file
// starts with the `size` bytes given and is made durably: written whole under its name and
// ".NEW", synced, and given its name in one step (the folder synced after), so that the name
// never holds a file without its header. When the name was generated (`regenerate` set) and
// is taken, a new name of the same type is made and the create tried again; the name
// created is in id->name. Counts one file created; logs "Create (%d,%ld,%#s)\n" with the
// store trace. 0 or the file layer's code (4106 for a taken name that is not regenerated,
// 1002 when no file object can be had).
KLErr CreateObjFile(bool folder, ObjectId* id, bool regenerate, const void* bytes = nullptr, uint32_t size = 0);

// Parameters of a new item record.
struct NewItemParams {
  uint16_t type;
  const unsigned char* name;     // length-prefixed, may be null or empty
  const unsigned char* subject;  // may be null
  int16_t formId;
  uint32_t now;                  // 0: the kernel's date
  uint32_t ownerId;
};
// Fills the new item's record: dates, size 1 K, default name of its type (string list 1100,
// item type + 1) or the given one (at most 31 characters), subject (at most 41), and the
// icon, expiry, flags and thread field of its type. 1014 for a type that cannot be created.
KLErr MakeItemRec(const NewItemParams& p, ItemRec* out);

// ---- Creation on open objects ----

// Options of ObjCreate.
inline constexpr uint32_t kCreateClose = 0x01;       // close the new object at once
inline constexpr uint32_t kCreateAnnounce = 0x02;    // announce the item as new at its first update
inline constexpr uint32_t kCreateInParent = 0x04;    // mail-like types stay in the named parent
inline constexpr uint32_t kCreateCopyItem = 0x08;    // name, subject, icon, flags and size from `source`
inline constexpr uint32_t kCreateCopyIconPos = 0x10; // the icon location from `source`
inline constexpr uint32_t kCreateLockItem = 0x40;    // item flag 0x0004

// Makes the object `id` (volume, folder and generated name; type): creates its file (or
// folder and container file) whole with its header, durably, then adds its item record to
// the parent container (or its attachment record to the parent document at *index) and
// opens it (new block in *out). A stop at any point leaves the parent without the item or
// with the item of a whole object.
// `item` is the new item record (the parent's scratch); without a parent nothing is added.
// On failure nothing is left: the added record is taken out again and the created file or
// folder removed. 0; 1014 for a type without a file form; 1017 on the memory volume;
// the codes of CreateObjFile, AddItemRec, AttachRecOp, ObjOpen and the header write.
KLErr MakeObj(ObjectId* id, OCB* parent, ItemRec* item, OCB** out, int32_t* index, int16_t formId);

// A string of the program's table by its id, as a length-prefixed text of at most `maximum`
// characters (empty when the table has none).
void StringById(int32_t id, unsigned char* out, int32_t maximum);

// Creates an object of `type` in the container `parent` for the current session: checks the
// parent (1014 not a container, 1048 deleted, 1042 or 1093 when its volume may not be
// written), the rights (1030 without right 0x08 to add), a free privilege-group entry for
// the forms that make one (1018),
// builds the item record and calls MakeObj. A non-zero iconId replaces the type's icon;
// kCreateCopyItem and kCreateCopyIconPos take fields of `source` (a copied item). With
// kCreateClose the new block is closed and *out stays null; when that close fails the item
// and its object are taken out again.
KLErr ObjCreate(uint16_t type, const unsigned char* name, OCB* parent, int32_t* index, OCB** out, int16_t formId,
                uint32_t options, int16_t iconId = 0, const ItemRec* source = nullptr);

// Takes back a creation whose block is closed already: item `index` of `parent` (the
// record `item`; null parent: none) leaves the container and the object's file (or folder)
// is deleted. Failures are reported, not returned.
void UndoObjCreate(OCB* parent, int32_t index, const ItemRec& item, const ObjectId& id);

// ObjOpen; when the file is not there (4105), MakeObj without a parent.
KLErr ObjOpenOrCreate(ObjectId* id, OCB** out, int16_t formId);

// Gives an open document's record a new file: creates the file named by `id` (a name that is
// taken is made again), opens it for reading and writing, and puts it in the record's place
// of the old file object (closed), with the record's id. 1014 for a record whose type holds
// no attachments; 1002; the create and open codes (the record keeps its old file then).
KLErr RecreateObjFile(OFR* record, ObjectId* id);
