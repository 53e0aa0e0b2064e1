// CFolderFile: the server's file object that ties a disk location to the FID tree
// (server/fid/fid.h). Whatever way its location is set (by FID, by drive, by path, by
// descending into a subfolder, by going to the parent, by a spec) it ends pointing at the
// FID record of its folder, creating the records along the path when they are missing, or
// it fails and is left reset, never half-resolved. Renaming, moving and deleting a folder
// through it update the FID tree in the same step. Being a mirrored disk file, it repeats its
// changes on the volume's mirror when the volume has one and mirroring is on.
//
// The runtime's names of the initialisers: SetToDrive (by drive), SetToParentFolder (to the
// parent), EnterSubfolder / EnterSubfolderP (into a subfolder), SpecChanged (the resolve hook
// that every base initialiser calls at its end). Every operation that reads or changes the
// tree runs inside the FID operation bracket.
//
// Names: a subfolder name must be a single folder name (FIDCheckName): a path separator,
// "." or ".." is refused with 4118, with one exception kept for the server's own callers:
// the length-prefixed EnterSubfolderP("..") goes to the parent. Names received from clients
// or read from files must be checked with FIDCheckName before they reach that form.
//
// The file keeps its FID record as the record's table id (FIDRecordRef), also in the last
// field of its KLFileSpec, so a record removed from the tree is never dereferenced: the file
// then simply has no current record.
//
// Results: 0, 4103 buffer too small or name too long, 4105 does not exist, 4115 already
// open, 4117 a volume root cannot be renamed, 4118 invalid data or name, 4120 not a valid
// directory (empty name), 4125 internal error or bad arguments, 4129 not mirrored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klfile/klfile.h"
#include "server/fid/mirrorfile.h"

struct FIDRecord;

// A folder file is a mirrored disk file: its volume, FID and mirror path are what make it
// mirrored (server/fid/mirrorfile.h).
using CFolderFileBase = CMirrorFile;

// Kind bits: disk file 1, text file 2, mirror file 4, folder file 8.
inline constexpr uint32_t kKindFolderFile = 0x08;

class CFolderFile : public CFolderFileBase {
 public:
  CFolderFile();
  // Saves the FID files of changed volumes when no FID operation is open.
  ~CFolderFile() override;

  KLErr CopySpecFrom(CKLFile* other) override;
  // The root folder of a drive (0 = A:).
  KLErr SetToDrive(int16_t drive) override;
  KLErr SetToParentFolder() override;
  KLErr EnterSubfolder(const char* name) override;
  // At most 31 characters; ".." goes to the parent.
  KLErr EnterSubfolderP(const unsigned char* name) override;
  KLErr Flush() override;        // then saves changed FID information
  KLErr FlushNoError() override;  // the same, answering 0
  uint32_t GetKindFlags() override;  // 15
  // MoveTo: a file moves as in the disk file; a folder moves with its FID record under the
  // destination's folder (which must be a folder file), with a new unique name when outName
  // is given.
  KLErr Move(CKLFile* destination, unsigned char* outName) override;
  // A folder (the file names no file) takes the new name with its FID record.
  KLErr Rename(const unsigned char* newName) override;
  KLErr DeleteFolder() override;
  int ResetState() override;
  // Takes the spec's FID record when it carries one, else resolves the location.
  KLErr SetSpec(const KLFileSpec* spec) override;
  // The disk file's spec with the current record's id in its last field.
  KLErr GetSpec(KLFileSpec* spec) override;
  KLErr SpecChanged() override;

  // The folder [volume:fid] with `name` (length-prefixed, may be null or empty) as the file
  // name.
  KLErr IByFID(uint16_t volume, uint32_t fid, const unsigned char* name);
  // The folder of a FID record.
  KLErr IByNode(FIDRecord* record);
  // Volume id, FID and file name (length-prefixed) of the current location; each output
  // may be null. 4125 without a current record.
  KLErr GetFID(uint16_t* volume, uint32_t* fid, unsigned char* name) override;
  // "X:\<post-office name>" of the current folder's drive. 4105 without a record, 4118 for a
  // bad drive, 4103 when it does not fit; the buffer is emptied on any error.
  KLErr GetPostOfficePath(char* buffer, uint16_t size) override;
  // The current location's path on its volume's mirror; 4105 without a record, 4129 when
  // the volume has no mirror.
  KLErr GetMirrorPath(char* buffer, uint16_t size) override;
  void LogMirrorPathError(int32_t code, const char* path) override;
  void LogMirrorError(int32_t code) override;
  // 0 when the current folder's volume has a mirror; 4129 when not; 4105 without a record.
  KLErr CheckMirrored() override;
  // Whether `other` names the same file: the same FID record and file names equal ignoring
  // case.
  bool SameFile(CKLFile* other) override;
  void SetVolumePass(uint32_t pass) override;
  uint32_t GetVolumePass() override;
  void SetFolderPass(uint32_t pass) override;
  uint32_t GetFolderPass() override;
  // Stores the platform references of the location in records that lack them (there are
  // none on this platform: nothing is stored).
  void RecordPlatformRefs();

  // The current FID record, or null when the location is not resolved or its record has
  // been removed from the tree.
  FIDRecord* CurrentRecord() const;

 private:
  KLErr ResolveWithin();
  KLErr IRelativeName(const char* name, bool pascal);
  KLErr MoveFolder(CFolderFile* destination, unsigned char* outName);
  void SetCurrent(FIDRecord* record);

  uint32_t nested_ = 0;   // while not 0 the resolve hook does nothing
  uint32_t current_ = 0;  // the current FID record's table id; 0: none
};

// A new folder file (reset); null when out of memory. Release with CKLObject::Delete.
CFolderFile* NewFolderFile();

// The full path of folder [volume:fid] into buffer (size bytes), with `name` appended after a
// separator when given and not empty. 4105 when the folder is not in the tree, 4103 when
// the path does not fit; the buffer is emptied first.
KLErr FIDToPath(char* buffer, size_t size, uint16_t volume, uint32_t fid, const char* name);
// The same with a length-prefixed name of at most 31 characters (longer: 4103).
KLErr FIDToPathP(char* buffer, size_t size, uint16_t volume, uint32_t fid, const unsigned char* name);

// The name of the post-office folder: string 2701 of the program's string table, read once
// (at most 31 characters); empty when it cannot be read.
const char* GetPostOfficeName();
// A copy into buffer; 4103 with an empty buffer when the name and its terminator do not fit.
KLErr GetPostOfficeNameCopy(char* buffer, uint16_t size);
