// Volumes, drives and file-system error codes: Windows drives presented as
// Macintosh-style volumes, the directory search that turns the system's find data into
// KLDirEntry records, and the mapping of Windows error numbers to file codes.
//
// The system calls of the search and volume operations go through I/O requests
// (runtime/kliorequest.h), so a build with workers can run them on a worker thread. Each
// takes the caller's worker flag (a file object's overlapped flag).
#pragma once

#include <cstdint>

#include "platform/win32/file.h"
#include "platform/win32/types.h"
#include "runtime/kldate.h"
#include "runtime/klerr.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klrestypes.h"

// ---- Drives ----

// Drive index: 0 for A: ... 25 for Z:. Volume reference: index + 2, for A: to X:.
// Drive kinds.
inline constexpr uint32_t kKLDriveNone = 0;       // no root folder, index above 25, or in "SkipVol"
inline constexpr uint32_t kKLDriveUnknown = 1;
inline constexpr uint32_t kKLDriveFloppy = 2;     // removable A: or B:
inline constexpr uint32_t kKLDriveRemovable = 3;  // other removable drive
inline constexpr uint32_t kKLDriveFixed = 4;
inline constexpr uint32_t kKLDriveNetwork = 5;
inline constexpr uint32_t kKLDriveCDROM = 6;
inline constexpr uint32_t kKLDriveRAM = 7;

// 0 with *volume = drive + 2; 4125 for a null out pointer (with the assertion line) or a
// negative index; 4107 above 23 (the end of the volumes: callers count up until 4107).
KLErr KLDriveToVolume(int32_t drive, uint16_t* volume);
// The kind of a drive. The first call reads [ZUDarid] SkipVol (upper-cased, at most 79
// characters) and prints its letters after "INI directive to ignore (mark as offline)
// volumes"; drives named there are kind 0 for the life of the process.
uint32_t KLGetDriveKind(int32_t drive);
// The kind of a drive as the server's volume list takes it: the kinds above, so 0 for no
// volume (drives in "SkipVol" too), 2 for a floppy (not supported), 5 network, 6 CD-ROM
// (kept read-only by the server's file identity).
uint32_t KLBuildVolumeList(int32_t drive);
bool KLIsDriveAvailable(int32_t drive);
// Writes "X:" and a terminating zero into out (3 bytes): 0; 4118 outside 0-25.
KLErr KLDriveLetterName(int32_t drive, char* out);
// Free space and size in KiB (either pointer may be null): 0; 4105 for an index above 25
// or a failing system query. Values beyond 32 bits are reported as 0xFFFFFFFF.
KLErr KLGetDriveSpace(int32_t drive, uint32_t* freeKB, uint32_t* sizeKB);
// The remote name of a network drive into out (at least 172 bytes, cut to 171
// characters): 0; 4108 out of memory, 4101 unexpected network error, 4118 bad argument,
// 4103 name too long, 4119 not connected, 4126 any other.
KLErr KLGetNetworkName(int32_t drive, char* out);

// ---- Volume information ----

// Information mask bits: the fields of KLVolumeInfo to fill.
inline constexpr uint32_t kKLVolDriveName = 0x01;
inline constexpr uint32_t kKLVolVolumeName = 0x02;
inline constexpr uint32_t kKLVolNetworkName = 0x04;
inline constexpr uint32_t kKLVolKind = 0x08;
inline constexpr uint32_t kKLVolSizes = 0x20;  // alone: sizes only, no volume query
inline constexpr uint32_t kKLVolSerial = 0x100;
inline constexpr uint32_t kKLVolField9 = 0x200;
inline constexpr uint32_t kKLVolField10 = 0x400;

struct KLVolumeInfo {
  uint16_t reserved0;
  uint32_t flags;  // 0x0C for a CD-ROM drive
  uint16_t drive;  // the drive index
  uint32_t kind;
  uint32_t sizeKB;
  uint32_t freeKB;
  uint8_t reserved1[8];
  uint32_t serialNumber;
  uint32_t field9;   // set to 0
  uint32_t field10;  // set to 0
  unsigned char driveName[256];    // length-prefixed "X:"
  unsigned char volumeName[256];   // length-prefixed label, last byte always 0
  unsigned char networkName[172];  // length-prefixed, last byte always 0
};

// Fills the record (zeroed first) for the drive: 0; 4119 for a drive of kind 0 or a
// failing volume query; the errors of KLGetNetworkName and KLGetDriveSpace. An empty
// label reads "-C-" (dash, letter, dash); its first dot is removed; a drive without a
// network name reports "[label]" there.
KLErr KLGetVolumeInfo(int32_t drive, uint32_t mask, KLVolumeInfo* info);
// KLGetVolumeInfo through an I/O request (operation 13).
KLErr KLVolumeInfoRequest(int32_t drive, uint32_t worker, uint32_t mask, KLVolumeInfo* info);

// ---- Directory search ----

// Search handles are the system's; INVALID_HANDLE_VALUE (all ones) means none.
// Starts a search (flag 0x1000: folders only), skips "." and "..", converts the first
// other entry. Errors are mapped; "not found" becomes 4107. On an error the entry is
// zeroed and the search closed. *search is stored in every case.
KLErr KLFindFirst(const char* pattern, uint32_t worker, HANDLE* search, KLDirEntry* entry, uint32_t flags);
// 4125 for a null pointer or a closed search; else the next entry other than "." and "..";
// 4107 at the end; on an error the entry is zeroed and the search closed.
KLErr KLFindNext(HANDLE* search, KLDirEntry* entry, uint32_t worker);
// Closes the search and sets *search to all ones: 0, the mapped error, or 4125 for a
// null pointer (with the assertion line) or a search that was already closed.
KLErr KLFindClose(HANDLE* search, uint32_t worker);
// The entry of one path: 0, 4125 for a null entry (assertion line), 4105 when nothing is
// there, other mapped errors.
KLErr KLGetDirEntry(const char* path, KLDirEntry* entry, uint32_t worker);
// KLGetDirEntry plus the Macintosh information of the path (resource size, type,
// creator), whose status is the answer. The P form takes a length-prefixed path and
// leaves the entry's name length-prefixed.
KLErr KLGetPathEntry(const char* path, KLDirEntry* entry, uint32_t worker);
KLErr KLGetPathEntryP(const unsigned char* path, KLDirEntry* entry, uint32_t worker);
// The modification time of a path, or 0 when it cannot be found.
KLSeconds KLGetModificationTime(const char* path, uint32_t worker);
// The system's find data as a KLDirEntry (Macintosh fields 0).
void KLFindDataToDirEntry(const WIN32_FIND_DATAA* data, KLDirEntry* entry);

// The Macintosh information of a path: resource fork size, type and creator (the
// ":AFP_Resource" and ":AFP_AfpInfo" streams); 0 also when they are missing.
// Implemented with the forks (klfork.cpp).
KLErr KLGetAFPInfo(const char* path, uint32_t* resourceSize, KLOSType* type, KLOSType* creator);
// KLGetAFPInfo through an I/O request (operation 12).
KLErr KLGetAFPInfoRequest(const char* path, uint32_t* resourceSize, KLOSType* type, KLOSType* creator,
                          uint32_t worker);

// ---- Other operations of the disk file ----

// Whether a request of a caller with this worker flag may run on a worker thread: the
// flag is set and the I/O layer has workers.
uint32_t KLMayUseWorker(uint32_t worker);
// Seeks through a request (operation 3), mode 0/1/2 from the start/position/end: the new
// position, or -1 when the request failed; 4125 in place of a position for another mode.
int32_t KLIOSeek(HANDLE file, int32_t distance, int32_t mode, uint32_t worker);
// Opens a document with its program, with the parameter text: 0 or the mapped shell
// error (a shell result of 0, "out of resources", answers 4127).
KLErr KLLaunchDocument(const char* path, const char* parameters);
// The file code of a system error number (low 16 bits): 0 for 0; a full disk
// (ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL) 4130; a value already in 4101-4128 unchanged; 1392/1393 log the disk-checker line and answer 4126; any other
// logs "Unrecognized file system error code: ..." and the system's text and answers 4113
// ([Debug] FSERR != 0 adds a traceback).
KLErr KLMapFileError(uint32_t error);

// The steps that put data on the disk.
enum class KLFileStep { kWrite, kSync, kRename, kClose };
// The file code of a failed step (a system error number): 0 for 0; a full disk or quota
// (ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL) is 4130 whatever the step; an error KLMapFileError
// reads as a read, write or general input/output failure (4101, 4102, 4113) is the step's own
// code: 4102 write, 4131 sync, 4132 rename, 4133 close; any other maps as KLMapFileError
// maps it (not found, access denied, read-only, ...).
KLErr KLMapFileStepError(KLFileStep step, uint32_t error);
