// The handheld synchronisation manager's library, as the conduits call it: our own stand-in
// for the handheld maker's Sync Manager library (SYNC20). One synchronisation session at a
// time runs in the process (the manager program opens it, syncmgr_host.h); the handheld is a
// folder of database files in the handheld's own format (pdb.h).
//
// Conduits reach these entry points by name. The library also exports the ordinal table
// that GetProcAddress reads (platform/modules.h), so a caller looking them up by ordinal finds
// them under the numbers below.
//
// Blocks are packed and laid out in the field order the library takes them, pointers with the
// native width: the offsets below are what the host and every conduit build against.
//
// Every entry point answers 0 or one of the kSyncErr codes; none of them throws.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Results ----
inline constexpr int32_t kSyncErrNone = 0;
// A bad argument: no session, an unknown handle, a missing block or buffer.
inline constexpr int32_t kSyncErrBadArgument = 0x4002;
// The database, the record or the block asked for does not exist (also: a read past the
// last record by index).
inline constexpr int32_t kSyncErrNotFound = 0x4003;
// A database that is open already, or too many open at once.
inline constexpr int32_t kSyncErrAlreadyOpen = 0x4004;
// A database file the handheld cannot read (its header, record list or offsets are not
// sound); the session's log names the file and what is wrong.
inline constexpr int32_t kSyncErrDamaged = 0x4005;
// Reading or writing the handheld's files failed.
inline constexpr int32_t kSyncErrIO = 0x4006;
// A write to a database opened for reading only.
inline constexpr int32_t kSyncErrReadOnly = 0x4007;
// A database or record that would pass the handheld's limits (names of 32 bytes with their
// terminator, 65,535 records, a record of more than 65,505 bytes).
inline constexpr int32_t kSyncErrTooLarge = 0x4008;
// A record larger than the buffer the caller gave: nothing is copied.
inline constexpr int32_t kSyncErrBufferTooSmall = 0x4012;

// ---- Ordinals ----
inline constexpr uint16_t kSyncOrdRegister = 22;
inline constexpr uint16_t kSyncOrdUnregister = 23;
inline constexpr uint16_t kSyncOrdOpenDatabase = 26;
inline constexpr uint16_t kSyncOrdCreateDatabase = 27;
inline constexpr uint16_t kSyncOrdCloseDatabase = 28;
inline constexpr uint16_t kSyncOrdFinishDatabase = 31;
inline constexpr uint16_t kSyncOrdWriteRecord = 32;
inline constexpr uint16_t kSyncOrdDeleteRecord = 33;
inline constexpr uint16_t kSyncOrdReadRecordById = 35;
inline constexpr uint16_t kSyncOrdReadRecordByIndex = 36;
inline constexpr uint16_t kSyncOrdReadAppInfo = 38;
inline constexpr uint16_t kSyncOrdWriteAppInfo = 39;
inline constexpr uint16_t kSyncOrdDeleteAllRecords = 41;
inline constexpr uint16_t kSyncOrdAddLogLine = 42;

// ---- Open modes (SyncMgrOpenDatabase) ----
inline constexpr uint8_t kSyncModeRead = 0x80;
inline constexpr uint8_t kSyncModeWrite = 0x40;
inline constexpr uint8_t kSyncModeExclusive = 0x20;

// ---- Record attributes as the blocks carry them ----
// A database file keeps one attribute byte per record: the flags below in its upper half and
// the record's category (0-15) in its lower half; a deleted record keeps 0x08 there when it
// was archived (its data is to be kept on the desktop). In RawRecordInfo the category has a
// field of its own, and an archived record is reported with kSyncRecArchived alone.
inline constexpr uint8_t kSyncRecDeleted = 0x80;
inline constexpr uint8_t kSyncRecDirty = 0x40;
inline constexpr uint8_t kSyncRecBusy = 0x20;
inline constexpr uint8_t kSyncRecSecret = 0x10;
inline constexpr uint8_t kSyncRecArchived = 0x08;

#pragma pack(push, 1)

// A database's application-information block read into the caller's buffer. With a name, the
// block of the database of that name is read (it need not be open); without one, the block of
// the database the handle names.
struct DbGenInfo {
  char name[32];           // zero-filled
  uint16_t totalBytes;     // the buffer's size
  uint16_t bytesRead;      // filled in
  uint8_t* buffer;
  uint32_t reserved;
};
static_assert(offsetof(DbGenInfo, totalBytes) == 32 && offsetof(DbGenInfo, bytesRead) == 34 &&
              offsetof(DbGenInfo, buffer) == 36 && offsetof(DbGenInfo, reserved) == 36 + sizeof(void*));

// A new database.
struct DbCreateInfo {
  uint8_t dbHandle;   // filled in
  uint32_t creator;
  uint32_t flags;
  uint8_t cardNo;
  char name[32];      // zero-terminated
  uint32_t type;
  uint8_t reserved[6];
};
static_assert(offsetof(DbCreateInfo, creator) == 1 && offsetof(DbCreateInfo, flags) == 5 &&
              offsetof(DbCreateInfo, cardNo) == 9 && offsetof(DbCreateInfo, name) == 10 &&
              offsetof(DbCreateInfo, type) == 42 && sizeof(DbCreateInfo) == 52);

// One record, read or written.
struct RawRecordInfo {
  uint8_t dbHandle;
  uint32_t recordId;    // 24 bits; 0 to add a record (the new id is written back)
  uint16_t index;       // read by index: in; the reads fill it in
  uint8_t attributes;   // kSyncRec flags
  uint16_t category;    // 0-15
  uint32_t conduitId;
  uint32_t recordSize;  // bytes in the buffer
  uint16_t bufferSize;
  uint8_t* buffer;
  uint32_t reserved;
};
static_assert(offsetof(RawRecordInfo, recordId) == 1 && offsetof(RawRecordInfo, index) == 5 &&
              offsetof(RawRecordInfo, attributes) == 7 && offsetof(RawRecordInfo, category) == 8 &&
              offsetof(RawRecordInfo, conduitId) == 10 && offsetof(RawRecordInfo, recordSize) == 14 &&
              offsetof(RawRecordInfo, bufferSize) == 18 && offsetof(RawRecordInfo, buffer) == 20);

// The record ids of a database in its order, from `firstIndex` on: `count` ids of 4 bytes each,
// most significant byte first (the handheld's order), into a buffer of `bufferSize` bytes.
// `count` comes back as the number written.
struct PositionXMap {
  uint8_t dbHandle;
  uint16_t firstIndex;
  uint16_t count;
  uint32_t bufferSize;
  uint8_t* buffer;
};
static_assert(offsetof(PositionXMap, firstIndex) == 1 && offsetof(PositionXMap, count) == 3 &&
              offsetof(PositionXMap, bufferSize) == 5 && offsetof(PositionXMap, buffer) == 9);

#pragma pack(pop)

extern "C" {

// A feature of the handheld (creator, number) into *value; kSyncErrNotFound when the handheld
// has none.
int32_t SyncReadFeature(uint32_t creator, uint16_t number, uint32_t* value);
// Lets the manager run (its yield hook) for `cycles` rounds. 0.
int32_t SyncYieldCycles(uint16_t cycles);

// #22, #23: a conduit announces itself for the session and leaves again.
int32_t SyncMgrRegister(int32_t* conduitHandle);
int32_t SyncMgrUnregister(int32_t conduitHandle);
// #26: opens the database `name` of card `cardNo` in `mode` (kSyncMode*); *dbHandle 1-255.
// kSyncErrNotFound when it does not exist; kSyncErrDamaged for a file that cannot be read.
int32_t SyncMgrOpenDatabase(const char* name, uint8_t cardNo, uint8_t* dbHandle, uint8_t mode);
// #27: makes an empty database and opens it for reading and writing (info->dbHandle).
int32_t SyncMgrCreateDatabase(DbCreateInfo* info);
// #28: closes a database; what was changed is written to its file first (a new file put in
// place of the old in one rename). The write's code; the handle is let go of in any case.
int32_t SyncMgrCloseDatabase(uint8_t dbHandle);
// #31: the end of a synchronisation of a database: deleted and archived records leave it and
// every record is clean again.
int32_t SyncMgrFinishDatabase(uint8_t dbHandle);
// #32: writes a record: recordId 0 adds one (its new id comes back in the block), another id
// replaces that record (kSyncErrNotFound when there is none).
int32_t SyncMgrWriteRecord(RawRecordInfo* record);
// #33: removes the record `recordId` from the database.
int32_t SyncMgrDeleteRecord(RawRecordInfo* record);
// #35, #36: reads a record by id or by index (deleted ones too) into the block's buffer.
// kSyncErrNotFound past the last index or for an unknown id; kSyncErrBufferTooSmall when the
// record does not fit (recordSize then tells its size).
int32_t SyncMgrReadRecordById(RawRecordInfo* record);
int32_t SyncMgrReadRecordByIndex(RawRecordInfo* record);
// #38: the application-information block (see DbGenInfo); kSyncErrNotFound when the database
// has none. A block longer than the buffer is cut to it.
int32_t SyncMgrReadAppInfo(uint8_t dbHandle, DbGenInfo* info);
// #39: replaces the application-information block of an open database by the `totalBytes`
// bytes of the block's buffer (none: the database has no block any more).
int32_t SyncMgrWriteAppInfo(uint8_t dbHandle, DbGenInfo* info);
// #41: removes every record of the database.
int32_t SyncMgrDeleteAllRecords(uint8_t dbHandle);
// #42: adds a line (zero-terminated, in the handheld's code page) to the HotSync log.
int32_t SyncMgrAddLogLine(const char* text);

// Starts the walk of SyncReadPositionXMap over the database from its first record. 0.
int32_t SyncResetRecordIndex(uint8_t dbHandle);
// The number of records of the database, deleted ones included.
int32_t SyncGetDBRecordCount(uint8_t dbHandle, uint16_t* count);
int32_t SyncReadPositionXMap(PositionXMap* map);

}  // extern "C"
