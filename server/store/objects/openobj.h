// Open objects: the open file table (OFT), the open file record (OFR) that one open object
// shares among all its users, and the open control block (OCB) each user holds.
//
// An object is open once on the server however many sessions use it. ObjOpen finds or makes
// its OFR, makes the caller's OCB, opens the file and reads the header its type needs; a
// second open of an open object touches no disk. Records and blocks are plain structs in
// memory, billed to the sessions that use them at the sizes the server has always billed
// (kOFRBilledSize, kOCBBilledSize); nothing here is stored on disk.
//
// Slots: the OFT has 10 slots per session record and at least 400. A new OFR takes the
// first free slot from 0 up; FindOFR answers the lowest slot holding the object through an
// index on (location, fork flag), so a lookup does not walk the table.
#pragma once

#include "server/store/volumes/wholefiles.h"

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/klmemory.h"
#include "protocol/qvp_accessrights.h"
#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"
#include "server/store/sessions/objmem.h"

class CFolderFile;
struct OCB;
struct SessionRec;

inline constexpr uint32_t kOFRBilledSize = 1130;
inline constexpr uint32_t kOCBBilledSize = 726;
inline constexpr size_t kOFRHeaderSize = 1024;
inline constexpr uint32_t kOFTSlotsPerSession = 10;
inline constexpr uint32_t kOFTMinSlots = 400;

// ObjOpen options.
inline constexpr uint32_t kOpenReuse = 0x01;    // give back the session's own block with 1702
inline constexpr uint32_t kOpenDeleted = 0x02;  // open a container marked deleted
// Access modes of the folder file.
inline constexpr uint32_t kAccessRead = 1;
inline constexpr uint32_t kAccessReadWrite = 3;

// OCB flag bits.
inline constexpr uint16_t kOCBNameChanged = 0x0001;
inline constexpr uint16_t kOCBLimitAccess = 0x0002;
inline constexpr uint16_t kOCBRecordHistory = 0x0008;
inline constexpr uint16_t kOCBStatsOnClose = 0x0010;
inline constexpr uint16_t kOCBDisplayNameChanged = 0x0400;
inline constexpr uint16_t kOCBAwaitsClientOpen = 0x0800;  // opened for the client, not yet by it

// Which session list a block is on.
enum OCBList : uint32_t { kOCBOnNoList = 0, kOCBOnOpenList = 1, kOCBOnQueue = 2 };

using OFRHeader = LeRecord<kOFRHeaderSize>;

// Whether an object of this type is a document file opening with a DocHeader (ConfItem,
// Message, Form, FormDoc, Document, PermS, TempS).
bool HasDocHeader(uint32_t type);

struct OCB;
// "[volume.directory id]" of an open object's file record; "" for a block without one.
std::string ObjIDText(const OCB* block);
// The statistics events of objects: opened, made, closed.
inline constexpr int16_t kStatsObjOpen = 1020;
inline constexpr int16_t kStatsObjCreate = 1021;
inline constexpr int16_t kStatsObjClose = 1022;
// Records activity `event` with the block's name and, when `logged`, writes its statistics
// line: the type's display name, `name`, the object text and, with `ownName`, the block's
// name after them (a Create names its container second, the new object last).
void ObjStatsEvent(int16_t event, bool logged, const OCB* block, const unsigned char* name, bool ownName);

// OFR::dataDirty when the only change since the last write-back is added history records (who
// read, replied to or forwarded a document): the data is written, the item's Last Modified stays.
inline constexpr uint32_t kDataHistoryOnly = 2;

struct OFR {
  int32_t openCount = 1;       // blocks using the record
  int32_t slot = -1;           // OFT index; -1 once dropped
  ObjectId id{};               // type: the type it was first opened as
  CFolderFile* file = nullptr; // owned; null for objects without a file
  uint32_t forkFlag = 0;       // 1: the resource-fork opening of a File; part of the sharing key
  uint32_t itemDirty = 0;      // the item record in the parent must be rewritten
  uint32_t dataDirty = 0;      // header or data changed since the last write-back (kDataHistoryOnly:
                               // only history records were added, which leave the item's date)
  uint32_t announceNew = 0;    // the next item update goes out as a new item
  SM data{};                   // the object's data while loaded
  uint32_t lockOwner = 0;      // object lock: 1 held, 0 free
  uint32_t lockTask = 0;       // the task that holds the object lock
  uint16_t type = 0;           // the type the record was opened as
  OCB* writer = nullptr;       // the block holding write access (not owned)
  uint32_t busy = 0;           // being opened or dropped; other openers wait
  OFRHeader header;            // the type's header as read or made up
  uint32_t spare = 0;
  SM acl{};                    // containers: permission-list form data while an ACL block edits it
  uint8_t rightsSummary[16] = {};  // containers: conference privileges from the DirHeader
  KLHandle chatText = 0;       // Chat: the text handle
  uint64_t indexKey = 0;       // the key FindOFR's index holds the record under
  uint32_t access = 0;         // the access mode the file was opened with
  bool demoted = false;        // opened read only for its volume refused writes then
  CFolderFile* retired = nullptr;  // owned: the read-only file a writable one replaced (a task
                                   // may be reading through it); closed with the record
};

// The header of a record as a container header, document header or file header (copies).
DirHeader OFRDirHeader(const OFR& r);
DocHeader OFRDocHeader(const OFR& r);
FileHeader OFRFileHeader(const OFR& r);
void SetOFRDirHeader(OFR& r, const DirHeader& h);
void SetOFRDocHeader(OFR& r, const DocHeader& h);
void SetOFRFileHeader(OFR& r, const FileHeader& h);

struct OCB {
  OCB* next = nullptr;          // links in one of the session's two lists
  OCB* prev = nullptr;
  int32_t refCount = 1;         // +1 for every block naming this one as parent
  uint32_t ref = 0;             // the reference number the client knows it by
  int32_t index = 0;            // the index the client gave when opening
  uint32_t type = 0;            // the type the session opened it as
  OFR* ofr = nullptr;           // the shared record
  OCB* parent = nullptr;        // the container or document holding this object
  OFR* parentOfr = nullptr;
  uint32_t pending = 0;
  int32_t itemIndex = -1;       // index of this object's ItemRec / AttachRec in the parent
  uint32_t service[8] = {};     // reserved for the object service
  uint32_t currentFork = 0;     // 12 or 13 while a fork is transferred
  int32_t chatSender = 0;
  uint32_t transferPos = 0;
  uint32_t transferCount = 0;
  uint32_t rights = kRightsNew;
  uint32_t partial = 0;         // an upload into the object is incomplete
  uint32_t uploadSizes[2] = {};  // the data and resource fork sizes an upload announced
  uint32_t uploadBounded = 0;   // those sizes bound the upload's blocks
  uint32_t internal = 0;        // the server opened it for the session itself
  uint32_t refreshDelay = 0;
  uint32_t refreshArmed = 0;
  OCB* companion = nullptr;     // closed together with this one
  uint32_t retrieval = 0;
  uint32_t dataType = 0;
  unsigned char name[32] = {};  // length-prefixed, for statistics lines
  uint16_t flags = 0;
  void* extra = nullptr;        // QVPtr of per-type state, released at close
  uint16_t listCheck = 0;
  uint16_t dirWord = 0;
  ItemRec item;                 // the object's item record as last read or written
  void* itemState = nullptr;    // DL/UL/Hit: the list or search state (QVPtr)
  SM itemData{};                // DL/UL: the list data
  SM listing{};                 // MacFolder: host-folder listing (60-byte entries); Hit: results
  SessionRec* session = nullptr;  // the session whose lists may hold the block (not owned)
  OCBList onList = kOCBOnNoList;
};

// ---- The open file table ----

// Makes the table: max(10 x sessions, 400) empty slots. 1002 when memory is short. Any
// table made before is dropped (records in it are freed without closing their files).
KLErr InitOFT(uint32_t sessionCount);
// Frees the table and every record in it, closing no file (server end, tests).
void FreeOFT();
// The table's check, after each session and from the console: each record in use names its
// own slot and is used at least once. A fault is logged once ("OFT[%d] has bad self-ref=%d",
// "OFT[%d] has refcount=%d") and "CBs now OK" when it is gone. True when clean.
bool CheckOFT();
uint32_t OFTSlotCount();
// The record in a slot; null when the slot is empty or out of range.
OFR* OFTSlot(uint32_t slot);
// Files opened, closed and created by the store (statistics).
struct StoreFileCounts {
  uint32_t opened;
  uint32_t closed;
  uint32_t created;
};
extern StoreFileCounts gStoreFileCounts;
// The code page of item records (the server's setting; 1252 unless set).
extern uint16_t gItemCodePage;

// ---- Blocks and records ----

// A new block (refCount 1, itemIndex -1, rights kRightsNew), billed kOCBBilledSize to the
// current session; null when the allowance refuses or memory is short.
OCB* NewOCB();
// Frees a block (crediting its bill) and clears the caller's pointer. The block must be on
// no list; its parent, companion and record are not touched.
void ReleaseOCB(OCB** block);
// Sets parent and parentOfr and adds 1 to the parent's refCount; logs
// "QVS: ParentOCB not NULL\n" when a parent was set already (and replaces it).
void SetParentOCB(OCB* block, OCB* parent);
// A new record in the first free slot from 0 (openCount 1), billed kOFRBilledSize to the
// current session. 0; 1018 when no slot is free; 1092 when the allowance refuses; 1002 when
// memory is short. *out is null on failure.
KLErr NewOFR(OFR** out);
// Gives a record its object and fork flag (the sharing key). Set them only through this
// call, so that FindOFR finds the record.
void SetOFRId(OFR* record, const ObjectId& id, uint32_t forkFlag);
// The record in the lowest slot with the object's location and fork flag; while it is busy,
// sleeps one tick and looks again. 1 and the record, or 0 with *out null.
int32_t FindOFR(const ObjectId& id, uint32_t forkFlag, OFR** out);
// Lets go of a record for `closing`: when `closing` is the writer, write access ends and the
// unflushed data is dropped; a further user only lowers openCount; the last one closes the
// file and frees the record (*field cleared). 0; 1019 when the record is not in its slot
// (nothing freed); the file's close error (reported; the record is freed all the same).
// With `credit`, the current session is credited the record's bill.
KLErr DropOFR(OFR** field, bool credit, OCB* closing);

// ---- The session's lists (of block->session, else CurrentSession) ----

void LinkOpenOCB(OCB* block);
void UnlinkOpenOCB(OCB* block);
void LinkOCBQ(OCB* block);
void UnlinkOCBQ(OCB* block);
// Moves the head of the OCB queue to its tail.
void RotateOCBQ();
// The current session's block (queue first, then the open list) on the same object with
// the same type; null when none.
OCB* FindSessionOCB(const ObjectId& id, uint32_t type);

// ---- Opening ----

// Opens an object for the current session (or a system task): finds or makes its record,
// makes a block, opens the file and reads the header its type needs.
//   access: 3 read and write (1 when the volume is write-protected or not available).
//   noHeader: skip the per-type header (the creator writes it).
//   options: kOpenReuse, kOpenDeleted.
// 0 with *out the new block; 1702 with *out the session's existing block (kOpenReuse);
// 1021 a fork file opened as another type; 1048 a deleted container; 1092, 1018, 1002;
// file-layer codes of the open or the header read. *out is null on any other failure, and
// no record is left in the table and nothing stays billed.
KLErr ObjOpen(const ObjectId& id, OCB** out, uint32_t access, bool noHeader, uint32_t options);
// Files opened read only because their volume refused writes then (write-protected for low
// disk space, or not available) are opened for writing again once it takes them, so that the
// sessions holding them write again. deskserver's minute tasks call it after their look at
// the volumes. The number reopened.
uint32_t ReopenWritableOFRs();
// A change that frees space (a delete) is made although the volume is write-protected for
// low disk space: PromoteOFRFile opens the record's read-only file for writing (0 when it
// was not read only for that; else the open's code, the read-only file kept), and
// DemoteOFRFile goes back to read only while the volume still refuses writes.
KLErr PromoteOFRFile(OFR* r);
void DemoteOFRFile(OFR* r);
// Closes the read-only file that a reopening for writing replaced (the record keeps it while
// it is open), if any.
void CloseRetiredFile(OFR* record);

// ---- Name updates ----

inline constexpr uint16_t kFieldObjectName = 8000;
inline constexpr uint16_t kFieldDisplayName = 8010;
// Sends the client a changed name (flag 0x0001: field 8000 with the block's name, at most 31
// characters) and a changed display name (flag 0x0400: field 8010 with the document's
// displayName), clearing each flag once sent. 0; the send's error (that flag stays set);
// 1017 without the sendFormField hook.
KLErr SendNameUpdates(OCB* block);

// ---- Hooks of the layers above ----

// Routines of the volume table, the access rights and the synchronisation code that the
// open and close paths call. The volume table's entries are required for objects with a
// file: without volumeFidRef such an open fails with 1070. The others may stay null:
// volumeReadOnly null counts every volume writable, buildRightsSummary null leaves the
// summary zero, markVolumeDirty null marks nothing, volumeListing and syncSetup null make
// those opens fail with 1017.
struct OpenObjHooks {
  // The file layer's volume reference of post-office volume n. 0, or 1070 when the volume
  // is not in the table or not mounted.
  KLErr (*volumeFidRef)(int16_t volume, uint16_t* fidRef);
  // Whether a volume is write-protected or not available (access falls to read-only).
  bool (*volumeReadOnly)(int16_t volume);
  // Marks a volume as written to since its last flush.
  void (*markVolumeDirty)(int16_t volume);
  // Builds a container's rights summary from its DirHeader (the record's rightsSummary).
  void (*buildRightsSummary)(OFR* record);
  // The volume list of pseudo-volumes 32000 and 32001: subCount (volumes) and subHidden
  // (volumes not mounted) of the record's DirHeader. 0 or an error.
  KLErr (*volumeListing)(OFR* record);
  // The synchronisation set-up of DirSync and SiteSync blocks. 0 or an error.
  KLErr (*syncSetup)(OCB* block);
  // Sends one form field of the block's object to the client (a form field record of
  // `length` value bytes). 0 or the transport's error.
  KLErr (*sendFormField)(OCB* block, uint16_t fieldId, const uint8_t* value, uint32_t length);
  // The file type and creator the file-type map gives a name's extension (false: none).
  bool (*fileTypeFromName)(const unsigned char* name, uint32_t* type, uint32_t* creator);
};
void OpenObjSetHooks(const OpenObjHooks& hooks);
void ResetOpenObjHooks();
const OpenObjHooks& OpenObjGetHooks();

// ObjOpen with the fork flag of the sharing key given: 1 for the resource-fork opening of a
// File (the record's forkFlag), 0 is ObjOpen.
KLErr ObjOpenEx(const ObjectId& id, OCB** out, uint32_t access, bool noHeader, uint32_t options, uint32_t forkFlag);

// A server file object pointed at `name` (null or empty: the folder itself) in folder
// `dirId` of post-office volume `volume`, through the open path's volume hook. 0; 1002; 1070
// without the volume; the file layer's code (*out stays null).
KLErr PointServerFile(int16_t volume, int32_t dirId, const unsigned char* name, ServerFilePtr* out);

// ---- The writer role ----

// The data kind of forms data (the flags of an open object's data block).
inline constexpr uint32_t kDataKindForms = 0x53464120;  // 'SFA '

// Type flag 0x04 as the rights read it: objects whose data is kept in memory while open.
inline constexpr uint32_t kTfInMemory = 0x04;

// Makes the block its object's writer, or takes its write bits away: *status 1084 when another
// block writes (it stays open read-only). Forms data is charged to the session first; a
// refused charge leaves the block without its write bits (*status 1092).
void ClaimWriter(OCB* block, int32_t* status);
// Gives up the writer role (and credits back a charge it made); nothing for a block that is
// not the writer.
void ReleaseWriter(OCB* block);
// Forgets the charges writers made (the store's reset).
void ResetWriterCharges();
