// The FID system: every folder of the post office is known by a folder id, a 16-bit volume
// id and a 32-bit FID, printed "[%04hX:%08lX]". Object ids carry these numbers, so a folder
// keeps its identity when it gets a new name or a new parent.
//
// For each volume (a drive holding part of the post office) the system keeps a tree of FID
// records, one per folder, saved in the volume's FID file; MASTER.FID lists the volumes.
// File formats: server/fid/fidformat.h. Folder files (server/fid/folderfile.h) resolve
// every path through this tree.
//
//   fidstate.cpp    module state, record table, unique stamps, file objects and places
//   fidtree.cpp     the operation bracket, the FID lock, marks, lookups and changes
//   fidvolume.cpp   volume registration, discovery, iteration and relocation
//   fidload.cpp     loading MASTER.FID and the volume files, the optimisation
//   fidsave.cpp     saving changed records, headers and MASTER.FID
//
// Every result is a file-layer code (runtime/klfile/klfile.h): 4103 name too long, 4105
// not found, 4106 file exists, 4107 end of an iteration, 4108 out of memory, 4111 cannot
// open, 4116 other volume, 4117 refused, 4118 invalid data, 4119 no such volume, 4121 limit
// reached, 4122 volume not supported, 4123 volume read-only, 4124 FID system read-only (not
// loaded), 4125 program error or missing argument, 4128 seek error.
//
// The server runs the system with multiple volumes off (LoadMasterFID(0)): only the primary
// volume, the drive of the program's folder, exists, and every FID file lies in the
// post-office folder inside the program's folder. Only server tasks call these operations;
// changes take the FID lock, lookups do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/klerr.h"

class CKLFile;

// ---- Reserved numbers ----

inline constexpr uint32_t kFIDNone = 0;               // no folder
inline constexpr uint32_t kFIDPostOffice = 0xFC;      // the volume's post-office folder, in lookups
inline constexpr uint32_t kFIDRoot = 0xD000;          // the volume's root folder
inline constexpr uint32_t kFIDFirstNew = 0xD001;
inline constexpr uint32_t kFIDLast = 0xFFFFFEFF;      // the highest FID given out
inline constexpr uint16_t kFIDNoVolume = 0;
inline constexpr uint16_t kFIDVolumeBase = 0x8000;    // the last volume id of a new system; names no volume
inline constexpr uint16_t kFIDPrimaryVolume = 0x8001;
inline constexpr uint16_t kFIDLastVolume = 0xFEFF;

inline constexpr int kFIDNameMax = 31;  // characters of a folder name

// File-layer codes that the runtime's header does not name.
inline constexpr int32_t kFIDErrVolumeNotSupported = 4122;  // the drive's kind cannot hold a volume
inline constexpr int32_t kFIDErrReadOnly = 4124;            // the FID system is not loaded
inline constexpr int32_t kFIDErrNotMirrored = 4129;         // the path has no mirror

// ---- Records ----

// FID record flags.
inline constexpr uint32_t kFIDDeleted = 0x01;
inline constexpr uint32_t kFIDChanged = 0x02;       // new or changed
inline constexpr uint32_t kFIDFoundOnDisk = 0x04;   // set by folder files once the folder was seen
inline constexpr uint32_t kFIDInBlock = 0x10;       // lives in the volume's loaded block
inline constexpr uint32_t kFIDPostOfficeFlag = 0x20;
// In memory only: the name read from the FID file cannot name a folder ("." or "..", a
// separator, a colon, a control character, no terminator). The record and the folders below
// it are kept as stored, but never turned into a path.
inline constexpr uint32_t kFIDUnsafeName = 0x40;

// Volume flags.
inline constexpr uint32_t kFIDVolAvailable = 0x0001;     // found, FID file loaded
inline constexpr uint32_t kFIDVolReported = 0x0002;      // a read-only warning or save error was logged
inline constexpr uint32_t kFIDVolFileOnVolume = 0x0004;  // "VOLUME.FID" on the volume; clear: "VOL-%04X.FID" beside MASTER.FID
inline constexpr uint32_t kFIDVolUnusable = 0x0008;      // invalid FID file or failed relocation: read-only
inline constexpr uint32_t kFIDVolRemovable = 0x0010;
inline constexpr uint32_t kFIDVolSorted = 0x0100;        // the FID file is sorted
inline constexpr uint32_t kFIDVolHeaderChanged = 0x1000; // the FID file's header must be rewritten
inline constexpr uint32_t kFIDVolProvisional = 0x2000;   // seen on a drive, not registered, no file

struct FIDVolume;

// One folder. The tree owns its records: other code keeps pointers only between FID
// operations, or keeps the record's `ref` (FIDRecordRef), which stays safe after the record
// is removed.
struct FIDRecord {
  FIDRecord* nextSibling = nullptr;
  FIDRecord* nextChanged = nullptr;  // link in the volume's changed list
  uint32_t fid = 0;
  FIDVolume* vol = nullptr;
  FIDRecord* child = nullptr;  // first child
  FIDRecord* parent = nullptr; // none for the root
  uint32_t flags = 0;
  uint32_t folderPass = 0;     // mirroring pass number
  uint32_t fileOffset = 0;     // of its record in the volume's FID file; 0: not written yet
  uint32_t dirRef = 0;         // platform directory reference: 0 on this platform
  char name[kFIDNameMax + 1] = {};  // empty for the root
  uint32_t ref = 0;            // its id in the record table (FIDRecordRef)
};

// {FID, record} of the loaded records, in file order (ascending FID as signed numbers).
// `deleted` repeats the record's kFIDDeleted, so that a lookup answers from the entry alone
// instead of reaching into the record too (a second cache miss on a large volume).
struct FIDIndexEntry {
  FIDIndexEntry(uint32_t f, FIDRecord* r) : fid(f), record(r) {}
  uint32_t fid;
  bool deleted = false;
  FIDRecord* record;
};
static_assert(sizeof(FIDIndexEntry) == 16);

struct FIDVolume {
  FIDVolume* next = nullptr;
  uint16_t volId = 0;
  uint32_t flags = 0;
  uint32_t lastFID = kFIDRoot;
  std::unique_ptr<FIDRecord[]> loaded;  // the block of records read from the file
  uint32_t loadedCount = 0;             // live records of the block (entries of the index)
  std::vector<FIDIndexEntry> index;
  uint32_t addedCount = 0;              // records created since loading
  std::vector<FIDIndexEntry> added;     // oldest first; searched newest first; owned
  std::unique_ptr<FIDRecord> root;
  FIDRecord* poFolder = nullptr;        // the post-office folder's record, once known
  FIDRecord* firstChanged = nullptr;
  FIDRecord* lastChanged = nullptr;
  uint32_t volumePass = 0;              // mirroring pass number
  int16_t drive = -1;                   // 0 = A:
  uint32_t refId = 0;                   // stamp of its creation; its FID file carries the same
  uint32_t serial = 0;                  // the drive's serial number when last seen
  int16_t volRef = 0;                   // platform volume reference: 0 on this platform
  char shortName[256] = {};             // always empty on this platform
  char label[32] = {};
  char mapping[172] = {};
  CKLFile* file = nullptr;              // its FID file; owned

  FIDVolume();
  ~FIDVolume();
  FIDVolume(const FIDVolume&) = delete;
  FIDVolume& operator=(const FIDVolume&) = delete;
};

// The id of a record in the record table (never 0), or 0 for none. A file spec carries this
// id in its 32-bit field. FIDRecordFromRef answers null once the record has been removed.
uint32_t FIDRecordRef(const FIDRecord* record);
FIDRecord* FIDRecordFromRef(uint32_t ref);

// The volume list, primary first.
FIDVolume* FIDVolumeList();

// Checks a folder name that reaches the tree from a client or from disk: 4120 for an empty
// name, 4103 above 31 characters, 4118 for "." or "..", a path separator ('\\', '/', ':') or
// a control character. 0 when it may name a folder.
KLErr FIDCheckName(const char* name, size_t length);

// ---- Module state and files ----

// Loads the system (fidload.cpp). multiVolume 0: only the primary volume.
KLErr LoadMasterFID(int32_t multiVolume);
// Writes a volume's changed records and its header.
KLErr SaveVolumeFIDs(FIDVolume* vol);
// Writes MASTER.FID when it changed and every available volume's changes.
KLErr FIDSaveAll();
// How many times a volume's FID file has been written since the system was loaded (a save
// with nothing changed writes nothing): what a test counts to see how often work saves.
uint32_t FIDVolumeWrites();
// Opens MASTER.FID (vol null) or a volume's FID file for reading and writing, after the
// read-only checks; path receives the file's path when given (256 bytes).
KLErr FIDOpenForWrite(FIDVolume* vol, char* path);
// Forgets everything: volumes, records, the lock and the flags, back to "not loaded". For
// the end of the server and for tests.
void FIDShutdown();

// The current date and time in seconds, or the last stamp plus one when that is not larger.
uint32_t FIDUniqueStamp();
// A new file object: a disk file until loading has finished, afterwards a folder file.
// Null when out of memory. Release with CKLObject::Delete.
CKLFile* FIDNewFileObject();
// Points `file` at the post-office folder of a drive and, when pattern is given, names the
// file after it ("VOL-%04X.FID" is filled with volumeId). With multiple volumes off only the
// primary drive is accepted (4117). FIDLocateFileCreate also creates the post-office folder
// on a non-primary drive when missing; it needs multiple volumes (4117 otherwise).
KLErr FIDLocateFile(CKLFile* file, int16_t drive, const char* pattern, uint16_t volumeId);
KLErr FIDLocateFileCreate(CKLFile* file, int16_t drive, const char* pattern, uint16_t volumeId);
// Reads [Debug] "FIDS" and "Files" once.
void FIDCheckDebug();
int32_t FIDDebugLevel();  // [Debug] "FIDS": 0 off, 1 basic, 2 per record
int32_t FIDFileDebug();   // [Debug] "Files"
// Whether LoadMasterFID has not started yet (every change answers 4124).
bool FIDNotLoaded();
// The drive of the program's folder.
int16_t FIDPrimaryDrive();
// Whether MASTER.FID must be rewritten; FIDMarkMaster sets it.
bool FIDMasterChanged();
void FIDMarkMaster();

// ---- The bracket and the lock (fidtree.cpp) ----

// Changes made inside a bracket are saved when the outermost one ends; outside any, at once.
void FIDBeginOp();
// 4125 (with an assertion line) without a bracket; the result of the save for the outermost.
KLErr FIDEndOp();
// FIDSaveAll when no bracket is open.
void FIDSaveIfIdle();
// The FID lock, recursive for the task that holds it.
void FIDLock();
void FIDUnlock();
void FIDDisposeLock();

// ---- Permission and marks ----

// 0 when the volume (or, without one, the system) may be changed; 4124 not loaded; 4123 for
// an unusable or removable-and-self-hosted volume, or one off the primary drive with
// multiple volumes off.
KLErr FIDCheckWritable(FIDVolume* vol);
// Puts a record on the volume's changed list (marked changed) and marks the volume's header.
void FIDMarkVolume(FIDVolume* vol, FIDRecord* record);
// Marks a record new/changed or deleted (with its descendants); nothing for a root.
void FIDMarkRecord(FIDRecord* record, int32_t deleted);

// ---- Lookups ----

FIDVolume* FIDFindVolume(uint16_t volId);
FIDRecord* FIDFindByFID(FIDVolume* vol, uint32_t fid);
FIDRecord* FIDFindRecord(uint16_t volId, uint32_t fid);
KLErr FIDLookup(FIDRecord** out, uint16_t volId, uint32_t fid);
KLErr FIDExists(uint16_t volId, uint32_t fid);
KLErr FIDGetRoot(FIDRecord** out, uint16_t volId);
KLErr FIDVolumeExists(FIDVolume** out, uint16_t volId);
// The first child with the name (A-Z case ignored), deleted ones included; with create set
// and none found, a new child (a deleted match is passed over then). 4105 when none.
KLErr FIDFindChild(FIDRecord* parent, const char* name, int32_t create, FIDRecord** out);
KLErr FIDChild(FIDRecord** out, FIDRecord* parent, const char* name);
KLErr FIDChildP(FIDRecord** out, FIDRecord* parent, const unsigned char* name);
KLErr FIDFindChildByFID(FIDRecord** record, uint32_t fid);
KLErr FIDParent(FIDRecord** out, FIDRecord* record);
FIDRecord* FIDLastChild(FIDRecord* parent);
FIDRecord* FIDPreviousSibling(FIDRecord* record);
FIDRecord* FIDPostOfficeFolder(FIDVolume* vol);
KLErr FIDRootForDrive(FIDRecord** out, int16_t drive);

// ---- Changes ----

KLErr FIDCreateChild(const char* name, FIDRecord* parent, FIDRecord** out);
KLErr FIDNewFID(uint16_t volId, uint32_t* out);
// name: length-prefixed.
KLErr FIDRename(FIDRecord** record, const unsigned char* name);
// name: length-prefixed, or null to keep the record's.
KLErr FIDMove(FIDRecord** record, FIDRecord* newParent, const unsigned char* name);
KLErr FIDDelete(FIDRecord** record);

// ---- Accessors for other subsystems ----

int32_t FIDMultiVolume();
void SetMirrorOptions(uint32_t on, uint32_t depthLimit);
uint32_t GetMirroringOn();
uint32_t GetMirrorDepthLimit();
// The mirror trace level; read from [Debug] "Mirror" the first time unless set before.
void SetMirrorTrace(int32_t level);
int32_t GetMirrorTrace();

// ---- Volumes (fidvolume.cpp) ----

// The volume information the FID system works with, filled from the file layer's.
struct FIDVolInfo {
  uint16_t volId;
  uint32_t flags;     // 2 available; 4 and 8 removable
  int16_t drive;      // -1 after a failure
  uint32_t kind;      // the file layer's drive kind
  uint32_t fidCount;
  uint32_t serial;
  char label[32];
  char mapping[172];
};

// Options of FIDVolumeInfo.
inline constexpr uint32_t kFIDInfoKindAtLeast1 = 0x0008;
inline constexpr uint32_t kFIDInfoFlags = 0x0010;
inline constexpr uint32_t kFIDInfoFIDCount = 0x0040;
inline constexpr uint32_t kFIDInfoCreate = 0x1000;
inline constexpr uint32_t kFIDInfoAll = 0xFFFFFFFF;

FIDVolume* FIDFindVolumeByDrive(int16_t drive);
FIDVolume* FIDVolumeForDrive(int16_t drive, int32_t any);
KLErr FIDVolumeInfo(int16_t drive, FIDVolume** vol, uint32_t options, FIDVolInfo* info);
KLErr FIDGetVolumeInfo(uint16_t volId, uint32_t options, FIDVolInfo* info);
KLErr FIDGetVolumeInfoAll(uint16_t volId, FIDVolInfo* info);
KLErr FIDNewVolume(int16_t drive, int32_t provisional, int32_t anyKind, const FIDVolInfo* info, FIDVolume** out);
KLErr FIDNewVolumeId(uint16_t* volId, uint32_t* refId);
// path receives the file's path when given (256 bytes).
KLErr FIDCreateVolumeFile(FIDVolume* vol, char* path);
KLErr FIDSetVolumeFileHome(uint16_t volId, int32_t onVolume);
KLErr FIDMoveVolumeFile(FIDVolume* vol, int32_t toPrimary);
KLErr FIDPurgeVolume(uint16_t volId);
KLErr FIDRemoveVolume(FIDVolume* vol, int32_t purge);
KLErr FIDDeleteVolumeFile(FIDVolume* vol);

// Volume iteration: one FID operation stays open from start to end.
struct FIDVolumeIter;
FIDVolumeIter* FIDVolumeIterStart(uint32_t options);
KLErr FIDVolumeIterNext(FIDVolumeIter* iter, FIDVolInfo* info);
KLErr FIDVolumeIterEnd(FIDVolumeIter* iter);

// What the FID system asks of the mirror layer, which installs these at start-up. Null
// entries: no volume is a mirror or mirrored, and there is no mirror configuration.
struct FIDMirrorHooks {
  // 0 when the volume may move its FID file off the volume (purging 0) or be forgotten
  // (purging 1); 4117 for a mirror target, a mirrored volume or a refusal.
  KLErr (*mayRelocate)(FIDVolume* vol, int32_t purging);
  // Loads the mirror configuration at the end of a successful LoadMasterFID.
  void (*loadConfig)();
  // The path of the volume's mirror root into buffer; 4129 when the volume has no mirror.
  KLErr (*mirrorRoot)(FIDVolume* vol, char* buffer, size_t size);
};
void FIDSetMirrorHooks(const FIDMirrorHooks& hooks);
