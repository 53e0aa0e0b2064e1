// Item records of containers, the server's unique ids, name records and history entries.
//
// Unique ids come from a counter with a reserve mark kept in the system profile: whenever
// the counter reaches the mark, a mark 100 higher is saved first and only then taken, so an
// id handed out before a crash is never handed out again. A second series numbers the files
// of personal address entries in the same way. The store saves the marks through a hook
// (the system profile's owner installs it); without one, every id request that needs a new
// mark answers 1019.
#pragma once

#include "server/store/objects/objlock.h"

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objformat.h"

class CKLFile;

// ---- Unique ids ----

struct ItemRecHooks {
  // Saves both reserve marks in the system profile (durably); 0 or an error code.
  KLErr (*saveMarks)(uint32_t uidMark, uint32_t serialMark);
  // This server's site id (the system profile's, else its server id at 1078); 0 when unset.
  uint32_t (*serverId)();
};
void ItemRecSetHooks(const ItemRecHooks& hooks);
void ResetItemRecHooks();

uint32_t ServerSiteId();

// Starts both series at the stored marks. The first id handed out raises and saves the mark.
void UIDSeriesStart(uint32_t storedUidMark, uint32_t storedSerialMark);
// The counters and marks now held (tests and the system profile's writer).
uint32_t UIDCounter();
uint32_t UIDMark();
uint32_t SerialCounter();
uint32_t SerialMark();

// The next unique id. When the counter has reached its mark, the marks are saved with the
// unique-id mark 100 higher first; when that save fails its code is returned, *id is 0 and
// neither counter nor mark changes.
KLErr GetNextUID(uint32_t* id);
// The same for the second series.
KLErr GetNextSerial(uint32_t* number);

// ---- Flag slots ----

// The lowest free slot of the container's slot map, marked used; -1 when all 1792 are taken.
int32_t SlotMapTake(DirHeader* header);
void SlotMapFree(DirHeader* header, int32_t slot);

// ---- Adding an item record to a container file ----

// The file part of AddItemRec, with the container's lock held by the caller: refuses a full
// container (1037), gives the item its flag slot and unique id, raises the count of its kind,
// writes the record at its slot and the header at 0. *index is the new record's index.
// On any failure the header in memory is as it was (counts and slot map), nothing is
// reported as written, and *index is -1; a record written past the counted ones is never
// read. Codes: 0, 1007 (header does not fit its file or item extra too large), 1037, the
// id series' codes, or the file's write error. A non-zero `givenUid` (taken from the series
// by the caller, whose new object carries it already) is the item's unique id in place of a
// new one.
KLErr AddItemRecToFile(CKLFile* file, DirHeader* header, ItemRec* item, int32_t* index, uint32_t givenUid = 0);

// ---- Names ----

// What a name record takes from a directory entry.
struct DirEntryName {
  const unsigned char* formattedName;  // length-prefixed
  uint32_t id;
  int16_t mailboxVolume;
  uint32_t mailboxDirId;
  uint8_t kind;
  uint16_t flags;  // directory entry flags; 0x0400 becomes name flag 0x40
};
void MakeNameID(const DirEntryName& entry, NameID* out);
// A conference-kind name (2, 17, 18 or 20) whose mailbox is the given container location.
bool IsOwnMailboxName(const NameID& name, int16_t containerVolume, int32_t containerDirId);

// ---- History ----

// A history entry: action, time (now when 0), the user's name (at most 23 characters) and
// id, the 5-bit detail, and bit 0 of byte 1 when the user is one of `names14` (by id, or by
// a name whose mailbox is the document's container).
struct HistoryUser {
  const unsigned char* name;  // length-prefixed
  uint32_t id;
};
void MakeHistoryRec(uint8_t action, const HistoryUser& user, uint32_t time, uint8_t detail, const NameID* names14,
                    size_t names14Count, int16_t containerVolume, int32_t containerDirId, History* out);
// Appends an entry at the end of a document file whose data is not loaded (the header is
// left as it is; loading adopts the surplus). 0 or the write error.
KLErr AppendHistoryToFile(CKLFile* file, const History& entry);

// "Never" for 0, else the date and time texts separated by a space; length-prefixed.
void DateTimeStr(unsigned char* out, uint32_t time);

// Item records whose type counts among the sub-containers.
bool IsFolderEntryType(uint16_t type);

// ---- On open objects ----

struct OCB;

// Adds an item record to an open container under its lock (1021 when it cannot be had),
// as AddItemRecToFile; the record's header follows the file. At debug level 4 logs
// "Adding ItemRec to Obj %d\n".
KLErr AddItemRec(OCB* container, int32_t* index, ItemRec* item, uint32_t givenUid = 0);
// A Folder block whose access is limited (flag 0x0002) goes to retrieval state 4 after a
// change of its items, so its links are refreshed when it closes.
void LimitConfAccess(OCB* block);

// Adds a history entry to an open document: into its loaded data (part 21, historyCount
// raised, data dirty) or, when the data is not loaded, at the end of its file.
KLErr AddHistoryRec(OCB* doc, uint8_t action, const HistoryUser& user, uint32_t time, uint8_t detail);

// ---- The id series on the system profile ----

// Starts both series at the reserve marks of the server's system profile and installs the
// hooks that save raised marks into it ("ConfMap", written whole) and read the server's id.
// Call once the profile is read at start.
void StartIdSeriesFromProfile();

// The event class under which item changes are signalled; subscribers (a client's open with
// the subscribe flag) register the 4-byte key (ObjSpecHash of the item's location, little-
// endian) under it. Events of this class are the ones a session passes to its client.
inline constexpr uint32_t kESClassItemChange = 0;
// The key of an object's changes from the ObjSpecHash of its location.
void ItemChangeKey(uint32_t locationHash, uint8_t key[4]);
// Signals a change of the item's object to the sessions subscribed to its location's key;
// the item record travels with the event (session event 17).
void NotifyItemChanged(const ItemRec& item);
