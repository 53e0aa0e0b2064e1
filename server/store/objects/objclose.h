// Closing and flushing open objects, and the disk use billed to users.
//
// CloseObj ends a session's use of an object: the type's closing action, the write-back
// (FlushObj), the parent's reference and the block's companions, and the drop of the shared
// record with its last user. FlushObj writes the loaded data and the header to the file,
// syncs it, and brings the object's item record in its parent up to date, billing the
// owner's disk use by the change in size. Every write, sync and close result is checked: a
// failure reaches the caller and leaves the object's dirty flags set, so that nothing is
// reported written that is not.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"

struct OCB;
struct OFR;

// Lists for ObjClose / CloseObj.
inline constexpr int kCloseFromQueue = 0;
inline constexpr int kCloseFromOpenList = 1;
inline constexpr int kCloseFromNoList = 2;

// CloseObj(block, list, full 1, keep 1, force 0).
KLErr ObjClose(OCB* block, int list);
// Closes a block: the closing action when `full`, the write-back when something changed
// (with keep 0 the last user's changes are discarded, except for QVF), the parent and the
// companion, and the record with the last user. The first error of the own-item read, the
// flush, the drop and the applied form; else the closing action's error; else the item-name
// result of the flush. A WF block serving data type 121 stays open on a plain close from the
// queue (0).
KLErr CloseObj(OCB* block, int list, int full, int keep, int force);
// Writes back a block's record: the loaded data and the header, then the item record in the
// parent. 0 when nothing was dirty or all was written; 1008 for a type without data extent;
// the write, sync or item-update error (the dirty flag of the failed step stays set).
// *nameResult (may be null) gets the item-name result; *out (may be null) the written item.
KLErr FlushObj(OCB* block, int32_t* nameResult, ItemRec* out);
// Closes the block with `keep` (no list); when keep is 0 or the close failed, deletes item
// `index` of the parent with its object. *block is cleared.
KLErr CloseAndDelete(int32_t index, OCB* parent, OCB** block, int keep);
// Reads the block's own item record from its parent: 0; 1081 without a parent record; the
// codes of GetItemRec.
KLErr ReadOwnItemRec(OCB* block, ItemRec* out);
// Brings an item record up to date from its document (sizes, flags, subject, thread, list
// name). 0, or the rename's error.
KLErr GetRecipNames(OCB* block, ItemRec* item, OCB* parent);
// The same for a record that lists the document as `listedType` (a form document delivered
// into a mailbox is listed as the message it carries).
KLErr GetRecipNamesAs(OCB* block, ItemRec* item, uint16_t listedType);

// Adapts a loaded document for the current session's client when it is older than version
// 5574 or of kind 14 and the document has part 42 or incomplete attachments: the incomplete
// flag of every attachment record is cleared and part 42 is removed. 0; the SM's codes
// (logged as "ConvertDocFormat"; the data is then as it was).
KLErr ConvertDocFormat(OFR* record);

// Adds a signed change in kilobytes to a user's disk use (null: the current session's user);
// a decrease never takes it below 0.
void DiskAccount(uint32_t* diskUseK, int32_t changeK);
// Marks the record's volume as written to.
void MarkOFRVolumeDirty(const OFR* record);
// For every volume the volume table reports as mounted, named and written to: clears its
// mark and syncs its post-office folder ("Flushing volume %#s" with the code on failure),
// yielding after each; then saves the changed FID files. The number of volumes that failed.
uint32_t FlushDirtyVolumes();

// Routines of the layers above that closing calls. A null entry is skipped, except where
// noted: the store then answers 1017 rather than pretend the step was done.
struct ObjCloseHooks {
  // The closing action of types the store does not handle itself (Message, Form, FormDoc,
  // Document: per-type state and system forms; ACL; Chat; MF; DirSync; SiteSync; Hit: a
  // database extension's answer). May set
  // *applyForm to a form id to apply after the close. 0 or an error. Without it, closing an
  // ACL block that writes or a changed MF block answers 1017.
  KLErr (*typeClose)(OCB* block, bool save, bool force, int16_t* applyForm);
  // Applies a saved system form (administrator forms, user forms). 0 or an error.
  KLErr (*applySystemForm)(OCB* block, int16_t formId, const ItemRec& item);
  // Refreshes the links of a folder closed in retrieval state 4.
  void (*refreshFolderLinks)(const ObjectId& folder);
  // Adds the edit history entry (action 11) of a block with flag 0x0008. 0 or an error.
  KLErr (*addEditHistory)(OCB* block);
  // Updates an attachment's record in its parent document (required for attachments).
  KLErr (*updateAttachRec)(OCB* block);
  // A new unique id for a Document or Text item in a Conference, registered there. 0 or an
  // error.
  KLErr (*newConferenceUid)(OCB* block, ItemRec* item);
  // Renames the item to the document's display name. 0 or an error.
  KLErr (*renameItem)(OCB* block, const unsigned char* name);
  // Sends an updated item record (item `index` of `parent`) to the client under the
  // parent's reference.
  void (*sendItem)(OCB* parent, int32_t index, const ItemRec& item, bool asNew);
  // Signals the item's change to the other sessions.
  void (*signalItemChange)(OCB* parent, const ItemRec& item);
  // A calendar form changed in this session was written back: its calendar entry follows
  // (the owner's reminder, and an update to the event's participants).
  void (*calendarEntryChanged)(OCB* parent, const ItemRec& item);
  // Marks an incomplete upload. 0 or an error (logged and ignored).
  KLErr (*markPartial)(OCB* block);
  // Deletes item `index` of a container with its object.
  KLErr (*deleteItem)(OCB* parent, int32_t index);
  // The volume table: the number of volumes, and for volume n (1-based) whether it is
  // mounted, named and marked written to; if so the mark is cleared and its name
  // (length-prefixed, 32 bytes) and file-layer reference are given.
  int16_t (*volumeCount)();
  bool (*takeDirtyVolume)(int16_t volume, unsigned char* name, uint16_t* fidRef);
  // Ends and frees the directory or name search a DL or UL block keeps while it streams.
  void (*listClose)(OCB* block);
  // A container a session opened is being closed (its changes are saved first).
  void (*containerClosed)(OCB* block);
  // Asked before a client's close that saves: a nonzero code refuses the close, which is
  // answered with it while the block stays open (a new entry's form the directory would
  // refuse stays with the person who typed it).
  KLErr (*checkClose)(OCB* block);
};
// The end of every chain of typeClose hooks: what no layer handled. A saved permission list
// (an ACL block that writes) or a changed memory form answers 1017, so the client hears that
// nothing applied it (the memory form's data-dirty flag is cleared, as an apply would); anything
// else 0. A layer that comes to apply these forms installs its own typeClose in front.
KLErr UnhandledTypeClose(OCB* block, bool save, bool force, int16_t* applyForm);
void ObjCloseSetHooks(const ObjCloseHooks& hooks);
void ResetObjCloseHooks();
const ObjCloseHooks& ObjCloseGetHooks();
