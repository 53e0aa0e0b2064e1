// Names and places of items: renaming an item in its container (and what the name stands for
// in the directory), placing a link to an item into another container or a desktop, and
// moving an item between containers.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"

struct OCB;
struct Session;
class DirHeader;
class ItemRec;

inline constexpr uint16_t kFieldRename = 8010;  // request 9 on a container: new name at +12
inline constexpr int32_t kRenameNameAt = 12;
inline constexpr uint8_t kItemNameMax = 23;     // the longest name a client may give an item

// Routines of the directory layer that renaming calls. Without the hook a Conference's entry
// is renamed in the organisation directory (confrename.h) and an administration form's
// answers 1017.
struct NameLinkHooks {
  // Renames the directory entry that a Conference or administration form stands for. 0,
  // 1033 / 1080 a name in use, 1028 an invalid name, or the directory's code.
  KLErr (*renameDirectoryEntry)(const ItemRec& item, const unsigned char* newName);
};
void NameLinkSetHooks(const NameLinkHooks& hooks);
NameLinkHooks NameLinkGetHooks();
void ResetNameLinkHooks();

// Gives `item` the default icon place of item number n in a window as wide as the
// container's window.
void PlaceItemIcon(ItemRec* item, const DirHeader& container, int32_t n);

// Whether a length-prefixed name a client gave may name an item: 1 to 23 characters, no
// control characters, no path separators ('/', '\\', ':') and not "." or "..", so that it can
// never name a place outside its folder wherever it is used as a file name.
bool IsValidItemName(const unsigned char* name);

// Keeps the directory in step with a new item name: a Conference that is not a link needs
// rights bit 0x2000, an administration form (form ids 65, 88, 118, 124, 126) bit 0x0020;
// other items have no directory entry (0). The same name in other case changes nothing. A
// renamed form's display name follows (SetFormDocName).
// 0; 1030 rights missing or a name that IsValidItemName refuses; the hook's codes, or without
// it RenameConferenceEntry's (1017 for a form, or without an open directory).
KLErr RenameObj(const ItemRec& item, const unsigned char* newName, uint32_t rights);

// Enters a just-made item (item `index` of the open `container`) in the directory under
// `name`: renamed through RenameObj (with `rights`) from its name with a 0xFF after it, a name
// the directory cannot hold yet. On failure the item is taken out again. 0 or RenameObj's and
// the item read's codes.
KLErr RegisterNewItem(OCB* container, int32_t index, const unsigned char* name, uint32_t rights);

// Sets the display name (31 characters) of the document `id` when it differs (exactly): the
// object is opened read-write, changed and closed, which saves it. 0 or the open's or
// close's code.
KLErr SetFormDocName(const ObjectId& id, const unsigned char* name);

// Request 9 field 8010 on a container: item `n` takes the length-prefixed name at +12 of
// `record` (`length` bytes) and the sessions showing the container other than `session`
// hear of it (event 6). A locked item keeps its name. 0; 1020 a name running past the bytes
// received; 1030 an invalid name or rights missing (another user's item needs right 0x0020);
// RenameObj's and the item read's and write's codes. The item is unchanged on failure.
KLErr RenameItem(Session* session, OCB* container, int32_t n, const uint8_t* record, int32_t length);

// Adds a link to `item` (its flags get 0x1000) to the open container `target`. A Conference
// also gets a back link from its "BackLink" list to the target (one that exists already
// means the link is there: 0 and *index -1); with `noDuplicate` a Folder already linked in
// the target is not linked again (0, *index -1). With `broadcast` the sessions showing the
// target hear of the new item (event 6). With `placeIcon` the link's icon goes to the next
// default place of the target's window. 0; 1030 no target; AddItemRec's and the back link's
// codes.
KLErr PlaceItemLink(ItemRec item, OCB* target, uint32_t userId, bool placeIcon, bool broadcast, bool noDuplicate,
                      int32_t* index);

// Opens the desktop ("ENInfo", read-write) of the user whose user id is `userId`
// (length-prefixed) in the organisation directory: exactly one entry with a folder and a
// mailbox name kind (1, 4 or 5). *clientId is the entry's id. 0; 1003 no such user (also
// without an open directory); the search's and the open's codes (*desk null).
KLErr OpenUserDesktop(const unsigned char* userId, OCB** desk, uint32_t* clientId);

// Moves item `n` of `source` into `target`: the record is added to the target and then
// dropped from the source (its object stays); a container's own folder moves on disk below
// the target's folder first, and a conference link's back link follows it (a failure there
// is reported, not returned). 0; 1030 the same container, the item's own
// folder, a Hit or MacFolder on either side, or rights missing (right 0x0008 in the target
// and the source's delete right); 1071 a container item across volumes; 1005 no such item;
// 4117 a folder moved below itself; the file layer's codes of the folder move; the add's and
// drop's codes (a failed drop removes the added record again).
KLErr MoveItemRec(Session* session, OCB* source, int32_t n, OCB* target, int32_t* newIndex);
