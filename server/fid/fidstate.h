// The FID system's module state and the helpers its source files share. Not for use
// outside the FID system: other code calls the operations of server/fid/fid.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"
#include "server/fid/fid.h"
#include "server/fid/fidformat.h"

class CKLFile;

struct FIDState {
  FIDVolume* volumes = nullptr;  // owned, primary first
  int16_t primaryDrive = -1;
  uint16_t lastVolId = kFIDVolumeBase;
  bool masterChanged = false;
  int32_t multiVolume = 1;
  CKLFile* masterFile = nullptr;  // owned
  bool notLoaded = true;
  uint32_t opCount = 0;
  // The FID lock.
  bool haveSemaphore = false;
  uint32_t semaphore = 0;
  uint32_t accessNesting = 0;
  uint32_t accessOwner = 0;
  bool mirroredFiles = false;
  int32_t debug = -1;      // [Debug] FIDS; -1 until read
  int32_t fileDebug = 0;   // [Debug] Files
  uint32_t lastStamp = 0;
  // Mirroring switches kept for the mirror layer.
  uint32_t mirroringOn = 0;
  uint32_t depthLimit = 40;
  int32_t mirrorTrace = -1;
  FIDMirrorHooks mirror = {};
  // Save bookkeeping.
  bool saving = false;
  bool masterErrorLogged = false;
  bool openErrorLogged = false;
  uint32_t lastOpenErrorTick = 0;
  bool volumeErrorLogged = false;
  uint32_t lastVolumeErrorTick = 0;
  bool readOnlyLogged = false;
  uint32_t volumeWrites = 0;  // volume FID files written (FIDVolumeWrites)
};

FIDState& FIDModule();

// Assertion line of the FID system's sources ("Assertion failed: %s, file %s, line %d").
void FIDAssertFailed(const char* expression, int line);

// Whether zero-terminated `a` equals the `bLength` characters of `b`, the case of A-Z ignored.
bool FIDSameName(const char* a, const char* b, size_t bLength);

// The entry of `fid` in a volume's FID index (ordered by FID as signed numbers), or null.
const FIDIndexEntry* FIDIndexFind(const std::vector<FIDIndexEntry>& index, uint32_t fid);

// The record table: every live record has an id; removal frees it.
void FIDRegisterRecord(FIDRecord* record);
void FIDUnregisterRecord(FIDRecord* record);

// A new root record (FID 0xD000) for a volume.
void FIDMakeRoot(FIDVolume* vol);
// Frees every record of a volume except the root, and empties the lists.
void FIDFreeRecords(FIDVolume* vol);
// Removes a deleted record from the tree after its save (fidtree.cpp).
void FIDRemoveRecord(FIDRecord* record);
// Puts the record at the tail of its volume's changed list.
void FIDAppendChanged(FIDRecord* record);

// The folder that holds MASTER.FID and the primary VOLUME.FID: "X:\<post office>" (256 bytes).
KLErr FIDMasterFolder(char* folder);
// Points a file object at `folder` \ `name` (reset first).
KLErr FIDPointFile(CKLFile* file, const char* folder, const char* name);
// The file's full path into path (256 bytes); "" when it has none.
void FIDFilePath(CKLFile* file, char* path);
// Reads exactly `count` bytes at `offset`: 4118 for a short read (the file ends first).
KLErr FIDReadExact(CKLFile* file, uint32_t offset, void* buffer, uint32_t count);
KLErr FIDWriteExact(CKLFile* file, uint32_t offset, const void* buffer, uint32_t count);

// Says on the console and in the server log that a record's stored name cannot name a
// folder (so the record is kept but never used as a path). `path` is its FID file; null or
// empty: the volume's file.
void FIDLogUnsafeName(const FIDRecord* record, const char* path);
// A volume file missing at folder\name after a run stopped inside the optimisation: when
// "<base>.NEW" is complete it becomes the file, else a sound "<base>.OLD" is put back (the
// ".OLD" file is kept). 0 when the file is there afterwards (or was all along), 4105 when
// nothing could take its place, or the file layer's code (fidload.cpp).
KLErr FIDRecoverVolumeFile(const char* folder, const char* name);
// Reads the header of a volume file at its place and loads its records (fidload.cpp).
KLErr FIDLoadVolume(FIDVolume* vol);
// The records of the volume's opened FID file, whose header has been read (fidload.cpp).
KLErr FIDLoadVolumeRecords(FIDVolume* vol, const char* path, const FIDVolumeHeader& header);
// Whether the volume's FID file is on its drive's volume or its mapping matches the drive's.
bool FIDVolumeAtDrive(FIDVolume* vol, int16_t drive);
// The same, else a drive other than the primary one with the volume's mapping (the volume
// then takes that drive), else a drive with the volume's serial number (fidvolume.cpp).
bool FIDDecideAvailable(FIDVolume* vol);
// Volume discovery and the label check at the end of a load (fidvolume.cpp).
void FIDDiscoverVolumes();
void FIDCheckVolumeLabels();
// The place of a volume's FID file into folder and name (256 and 32 bytes).
KLErr FIDVolumeFilePlace(FIDVolume* vol, char* folder, char* name);

// The kernel's semaphore, used for the FID lock.
bool FIDNewSemaphore(uint32_t* semaphore);
bool FIDTakeSemaphore(uint32_t semaphore);
void FIDReleaseSemaphore(uint32_t semaphore);
void FIDDisposeSemaphore(uint32_t* semaphore);
