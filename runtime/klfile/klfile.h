// The file object model: one file interface for every program of the suite, shaped after
// a Macintosh-style file system on top of Win32.
//
// A file object names a file or folder by a folder path (a Windows path of at most 255
// characters) and a short name (at most 31 characters; empty when the spec names the
// folder itself), can open the file's data part or its resource fork, reads and writes
// through the library's I/O requests (runtime/kliorequest.h), lists folders and carries
// Macintosh type and creator codes.
//
//   CKLObject > CKLFile (abstract) > CDiskFile > CTextFile
//
// Every operation answers a KLErr: 0, or a code of the file range below. System errors
// become file codes through KLMapFileError (runtime/klfile/klvolume.h).
//
// Where the operations are implemented (all declared here):
//   kldiskfile.cpp  the model: construction, reset, specs, CKLFile defaults, SetFork/GetFork
//   klfileio.cpp    open, read, write, seek, close, flush, size, read-ahead, statistics
//   klfork.cpp      GetInfo, SetInfo, GetModificationDate
//   klfolder.cpp    Exists, IsFolder, Create..., CopyContents, Move, Rename, Delete...,
//                   LaunchDocument, listings, CountFolderItems
//   klfilespec.cpp  names, paths, specs by drive/folder/parts, dialogs, GetDrive
//   kltextfile.cpp  CTextFile
//   kldurable.cpp   whole files written so that a crash leaves the old or the new one
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/win32/types.h"
#include "runtime/kldate.h"
#include "runtime/klerr.h"
#include "runtime/klformatcheck.h"
#include "runtime/klobject.h"
#include "runtime/klrestypes.h"

// ---- Result codes of the file layer ----

inline constexpr int32_t kKLErrFileRead = 4101;          // "File read error"
inline constexpr int32_t kKLErrFileWrite = 4102;         // "File write Error"
inline constexpr int32_t kKLErrBadPath = 4103;           // "Invalid file path"
inline constexpr int32_t kKLErrFileNotOpen = 4104;       // "File not open error"
inline constexpr int32_t kKLErrFileNotFound = 4105;      // "File not found"
inline constexpr int32_t kKLErrFileExists = 4106;        // "File already exists"
inline constexpr int32_t kKLErrEndOfFile = 4107;         // "Attempt to read past end of file"
inline constexpr int32_t kKLErrFileMemory = 4108;        // "Not enough memory to operate on file"
inline constexpr int32_t kKLErrCanceled = 4109;          // "Canceled"
inline constexpr int32_t kKLErrNotImplemented = 4110;    // "File feature not implemented"
inline constexpr int32_t kKLErrCannotOpen = 4111;        // "Cannot open file"
inline constexpr int32_t kKLErrCannotCreate = 4112;      // "Cannot create file"
inline constexpr int32_t kKLErrFileIO = 4113;            // "File input/output error"
inline constexpr int32_t kKLErrFileAlreadyOpen = 4115;   // "File already open"
inline constexpr int32_t kKLErrCrossVolume = 4116;       // "Operation cannot cross multiple volumes"
inline constexpr int32_t kKLErrAccessDenied = 4117;      // "Access denied"
inline constexpr int32_t kKLErrInvalidData = 4118;       // "Invalid data"
inline constexpr int32_t kKLErrNoSuchVolume = 4119;      // "No such volume"
inline constexpr int32_t kKLErrNotADirectory = 4120;     // "Not a directory"
inline constexpr int32_t kKLErrFileLimit = 4121;         // "File resource limit reached"
inline constexpr int32_t kKLErrVolumeReadOnly = 4123;    // "Volume is read-only"
inline constexpr int32_t kKLErrProgram = 4125;           // "Program error"
inline constexpr int32_t kKLErrNetwork = 4126;           // "Network error"
inline constexpr int32_t kKLErrCannotLaunch = 4127;      // "Cannot launch application"
inline constexpr int32_t kKLErrSeek = 4128;              // "Seek error"
// The steps that put data on the disk fail with codes of their own, so that a full disk
// reads apart from a bad one (KLMapFileStepError); a write that fails otherwise is 4102.
inline constexpr int32_t kKLErrDiskFull = 4130;          // "Disk full"
inline constexpr int32_t kKLErrFileSync = 4131;          // "File sync error"
inline constexpr int32_t kKLErrFileRename = 4132;        // "File rename error"
inline constexpr int32_t kKLErrFileClose = 4133;         // "File close error"

// ---- Records ----

// A name of at most 31 characters: NUL-terminated in a spec, length-prefixed in a
// KLFileInfo.
typedef unsigned char KLStr31[32];

// Forks.
inline constexpr uint32_t kKLDataFork = 0;
inline constexpr uint32_t kKLResourceFork = 1;

// Access bits and share modes of Open.
inline constexpr uint32_t kKLRead = 1;
inline constexpr uint32_t kKLWrite = 2;
inline constexpr uint32_t kKLReadWrite = 3;
inline constexpr uint32_t kKLShareWrite = 1;  // others may write
inline constexpr uint32_t kKLShareRead = 2;   // others may read
inline constexpr uint32_t kKLShareNone = 3;   // no sharing
inline constexpr uint32_t kKLShareAll = 0;    // (any other value) others may read and write

// The spec record of GetSpec and SetSpec (a memory record). The two pointers point into
// the object that filled it and stay valid while that object lives and keeps its spec.
struct KLFileSpec {
  uint16_t volume;    // always 0
  uint32_t reserved;  // 0
  uint32_t fork;
  const char* name;    // the owner's name field
  const char* folder;  // the owner's folder field
  uint32_t extra;      // 0 in a disk file's spec
};

// KLDirEntry attribute bits (from the system's directory, read-only, hidden, system and
// archive attributes).
inline constexpr uint32_t kKLAttrFolder = 0x01;
inline constexpr uint32_t kKLAttrReadOnly = 0x02;
inline constexpr uint32_t kKLAttrHidden = 0x04;
inline constexpr uint32_t kKLAttrSystem = 0x08;
inline constexpr uint32_t kKLAttrArchive = 0x10;

// One folder entry (listings and information queries). Resource size, type and creator
// are filled only when the caller asks for Macintosh information.
struct KLDirEntry {
  uint32_t attributes;
  KLSeconds modificationTime;  // local time
  KLSeconds creationTime;      // local time
  uint32_t dataSize;           // 0xFFFFFFFF for 4 GiB or more
  uint32_t resourceSize;
  KLOSType type;
  KLOSType creator;
  // NUL-terminated, or length-prefixed in the Entry variants of the listing. The long
  // name when it is shorter than 32 characters and holds no "?"; else the short name,
  // which this system does not have: then the long name cut to 31 characters.
  char name[32];
};
static_assert(sizeof(KLDirEntry) == 60);

// The record of GetInfo and SetInfo.
struct KLFileInfo {
  KLOSType type;
  KLOSType creator;
  uint16_t finderFlags;  // always 0
  KLStr31 name;          // length-prefixed
  uint32_t dataSize;
  uint32_t resourceSize;
  KLSeconds creationTime;
  KLSeconds modificationTime;
};

// Listing flags of FindFirst.
inline constexpr uint32_t kKLListMacInfo = 0x0003;      // bit 0 or 1: Macintosh information
inline constexpr uint32_t kKLListFoldersOnly = 0x1000;  // ask the system for folders only

// The yield routine a file object calls during long operations.
typedef void (*KLYieldProc)(uint32_t argument);

// ---- The interface ----

class CKLFile : public CKLObject {
 public:
  CKLFile();
  ~CKLFile() override;
  CKLFile(const CKLFile&) = delete;
  CKLFile& operator=(const CKLFile&) = delete;

  // Virtual operations in slot order (after the root class's destructor and Delete).
  // "pure" ones are the subclass's; the others give the defaults noted.
  virtual KLErr CopySpecFrom(CKLFile* other);
  virtual KLErr StandardFileDialogList(uint32_t kind, uint32_t reserved, int16_t listId) = 0;
  virtual KLErr StandardFileDialog(uint32_t reserved, uint32_t kind, uint32_t options, const unsigned char* title) = 0;
  virtual KLErr SetToDrive(int16_t drive) = 0;
  virtual KLErr SetSpecAlt(uint32_t a, uint32_t b, uint32_t c) = 0;
  virtual KLErr SetToAppFolder() = 0;
  virtual KLErr SetToAppDrive() = 0;
  virtual KLErr SetToParentFolder() = 0;
  virtual KLErr EnterSubfolder(const char* name) = 0;
  virtual KLErr EnterSubfolderP(const unsigned char* name) = 0;
  virtual KLErr SetName(const char* name, int clean) = 0;
  virtual KLErr SetNameP(const unsigned char* name, int clean) = 0;
  virtual KLErr OpenExclusive();  // Open(3, 3)
  virtual KLErr Open(uint32_t access, uint32_t share) = 0;
  virtual KLErr Read(void* buffer, int32_t* length) = 0;
  virtual KLErr Write(const void* buffer, int32_t length) = 0;
  virtual KLErr SetEOF(uint32_t length) = 0;
  virtual int32_t Seek(int32_t offset, int32_t mode) = 0;  // new position, or -1
  virtual int32_t Sense() = 0;                             // position, or -1
  virtual KLErr Flush();                                   // 0
  virtual KLErr FlushNoError();                            // 0
  virtual KLErr Close(uint32_t flags = 0) = 0;
  virtual KLErr ReadAt(void* buffer, int32_t* length, uint32_t offset, int32_t mode);          // 4125
  virtual KLErr WriteAt(const void* buffer, int32_t length, uint32_t offset, int32_t mode);    // 4125
  virtual uint32_t SetFork(uint32_t fork);  // stores the fork unchecked, returns it
  virtual uint32_t GetFork();
  virtual KLErr GetNameC(char* out) = 0;
  virtual KLErr GetName(unsigned char* out) = 0;
  virtual KLErr GetFolderComponent(int32_t index, char* out) = 0;
  virtual KLErr GetFolderComponentP(int32_t index, unsigned char* out) = 0;
  virtual KLErr GetSpecAlt(uint32_t* a, uint32_t* b, uint32_t* c) = 0;
  virtual KLErr GetDrive(int16_t* drive);  // 4125
  virtual uint32_t GetKindFlags();          // 0
  virtual KLErr GetLastSizeError();
  // GetInfo-based: data size plus resource fork size, or the error code itself (which
  // GetLastSizeError then reports).
  virtual uint32_t GetSize();
  virtual int Exists() = 0;
  virtual int IsOpen() = 0;
  virtual int IsFolder() = 0;
  virtual KLErr GetInfo(KLFileInfo* info, uint32_t flags) = 0;
  virtual KLErr SetInfo(const KLFileInfo* info) = 0;
  virtual KLSeconds GetModificationDate() = 0;
  virtual KLErr CountFolderItems(uint32_t reserved, uint32_t* counts);  // 4110
  virtual KLErr Create() = 0;
  virtual KLErr CreateFolder() = 0;
  virtual KLErr CreateUnique(int isFolder, unsigned char* outName) = 0;
  virtual KLErr CopyTo(CKLFile* destination);                      // CopyContents
  virtual KLErr Move(CKLFile* destination, unsigned char* outName);  // 4110
  virtual KLErr Rename(const unsigned char* newName) = 0;
  virtual KLErr DeleteFile() = 0;
  virtual KLErr DeleteFolder() = 0;
  virtual KLErr LaunchDocument(const char* parameters, uint32_t reserved) = 0;
  virtual KLErr FindFirst(KLDirEntry* entry, uint32_t flags) = 0;
  virtual KLErr FindFirstEntry(KLDirEntry* entry, uint32_t flags) = 0;
  virtual KLErr FindNext(KLDirEntry* entry) = 0;
  virtual KLErr FindNextEntry(KLDirEntry* entry) = 0;
  virtual KLErr FindClose() = 0;
  virtual KLErr ReadLine(char* buffer, int32_t* length);      // 4125
  virtual KLErr WriteLine(const char* text, int32_t* length);  // 4125
  virtual KLErr Printf(KLRuntimeFormat format, ...);           // 4125
  template <class... Args>
  KLErr Printf(KLFormat<Args...> format, Args... args) {
    return Printf(KLRuntimeFormat(format.text), args...);
  }
  virtual KLErr SetTextLimit(int32_t limit);                   // 4125
  virtual KLErr SetLineEnd(const char* text);                  // 4125
  virtual void TextReserved(uint32_t value);                   // does nothing
  virtual KLErr SetPathC(const char* path) = 0;
  virtual KLErr SetPath(const unsigned char* path) = 0;
  virtual KLErr SetPathParts(const unsigned char* folder, const unsigned char* subfolder, const unsigned char* base,
                             const unsigned char* extension) = 0;
  virtual KLErr GetFullPath(char* buffer, int32_t size) = 0;
  virtual KLErr GetFullPathP(unsigned char* out, int32_t maximum) = 0;
  virtual KLErr GetPathParts(unsigned char* drive, unsigned char* folder, unsigned char* base,
                             unsigned char* extension) = 0;
  // Resets the CKLFile part (fork 0, last size error 0, access 1, share 2); returns 1.
  virtual int ResetState();
  virtual KLErr ReservedGetWord(uint16_t* word);   // sets 0, 4125
  virtual KLErr ReservedGetLong(uint32_t* value);  // sets 0, 4125
  virtual KLErr SetSpec(const KLFileSpec* spec) = 0;
  virtual KLErr ReservedSpecOpB(uint32_t a, uint32_t b);  // 4125
  virtual KLErr ReservedSpecOpA(uint32_t a);              // 4125
  virtual KLErr GetSpec(KLFileSpec* spec) = 0;
  virtual KLErr SpecChanged() = 0;
  // The mirror hooks, overridden by the server's folder files: the post-office path of the
  // file's drive and the mirror root of its volume into buffer (size bytes; emptied here),
  // both 4125 here; the logs of a mirror failure, which do nothing here.
  virtual KLErr GetPostOfficePath(char* buffer, uint16_t size);
  virtual KLErr GetMirrorPath(char* buffer, uint16_t size);
  virtual void LogMirrorPathError(int32_t code, const char* path);
  virtual void LogMirrorError(int32_t code);

  // Non-virtual operations.
  // Stores each argument that is not -1 in the access or share field.
  void SetOpenModes(int32_t access, int32_t share);
  void SetOverlapped(uint32_t flag) { overlapped_ = flag; }
  uint32_t GetOverlapped() const { return overlapped_; }
  uint32_t GetAccessMode() const { return access_mode_; }
  uint32_t GetShareMode() const { return share_mode_; }
  // A non-zero routine is stored with its argument; routine 0 installs the library-wide
  // default pair instead.
  void SetYieldCallback(uint32_t argument, KLYieldProc routine);
  // The yield routine with its argument; without one, KLTaskYield when overlapped.
  void CallYield();
  KLErr WriteCString(const char* text);
  KLErr WritePString(const unsigned char* text);
  // Copies this file's data and times into `destination` (8192-byte pieces), opening and
  // closing what was not open. The default CopyTo.
  KLErr CopyContents(CKLFile* destination);
  // The no-mirror flag (0 at construction): set on the file objects that work on the mirror
  // side (a mirror copy, the files of a synchronisation), so that their own changes are never
  // mirrored again.
  void SetNoMirror(uint32_t flag) { no_mirror_ = flag; }
  uint32_t IsNoMirror() const { return no_mirror_; }
  // The Macintosh type and creator that Create gives a new file's Finder information (the
  // library's default is none: 0 and 0). A file whose type and creator are both 0 gets no
  // Finder information.
  void SetTypeCreator(KLOSType type, KLOSType creator);
  KLOSType GetFileType() const { return file_type_; }
  KLOSType GetFileCreator() const { return file_creator_; }

 protected:
  uint32_t no_mirror_ = 0;
  KLOSType file_type_ = 0;
  KLOSType file_creator_ = 0;
  uint32_t overlapped_ = 0;
  uint32_t yield_argument_ = 0;
  KLYieldProc yield_routine_ = nullptr;
  uint32_t fork_ = 0;
  uint32_t access_mode_ = 1;
  uint32_t share_mode_ = 2;
  uint32_t last_size_error_ = 0;
};

// The read-ahead block of a disk file.
struct KLReadAhead {
  uint8_t* block = nullptr;  // none when null
  uint32_t start = 0;        // file offset of the block's first byte
  uint32_t capacity = 0;
  uint32_t valid = 0;        // valid bytes from start
  int16_t direction = 0;     // 0 forward, 1 backward
  uint16_t busy = 0;         // raised while the block is being refilled
};

inline constexpr int kKLFolderMax = 255;  // characters of the folder path (buffer 256)
inline constexpr int kKLFileNameMax = 31;  // characters of the name (buffer 32)

class CDiskFile : public CKLFile {
 public:
  CDiskFile();
  ~CDiskFile() override;

  KLErr StandardFileDialogList(uint32_t kind, uint32_t reserved, int16_t listId) override;
  KLErr StandardFileDialog(uint32_t reserved, uint32_t kind, uint32_t options, const unsigned char* title) override;
  KLErr SetToDrive(int16_t drive) override;
  KLErr SetSpecAlt(uint32_t a, uint32_t b, uint32_t c) override;
  KLErr SetToAppFolder() override;
  KLErr SetToAppDrive() override;
  KLErr SetToParentFolder() override;
  KLErr EnterSubfolder(const char* name) override;
  KLErr EnterSubfolderP(const unsigned char* name) override;
  KLErr SetName(const char* name, int clean) override;
  KLErr SetNameP(const unsigned char* name, int clean) override;
  KLErr Open(uint32_t access, uint32_t share) override;
  KLErr Read(void* buffer, int32_t* length) override;
  KLErr Write(const void* buffer, int32_t length) override;
  KLErr SetEOF(uint32_t length) override;
  int32_t Seek(int32_t offset, int32_t mode) override;
  int32_t Sense() override;
  KLErr Flush() override;
  KLErr FlushNoError() override;
  // Flush with the wait for the disk on an I/O worker while the workers run: the calling task
  // waits there and the other tasks run meanwhile, so the caller must hold nothing they may
  // change under it (a write-ahead journal's group commit does not). Otherwise as Flush.
  KLErr FlushOnWorker();
  KLErr Close(uint32_t flags = 0) override;
  KLErr ReadAt(void* buffer, int32_t* length, uint32_t offset, int32_t mode) override;
  KLErr WriteAt(const void* buffer, int32_t length, uint32_t offset, int32_t mode) override;
  KLErr GetNameC(char* out) override;
  KLErr GetName(unsigned char* out) override;
  KLErr GetFolderComponent(int32_t index, char* out) override;
  KLErr GetFolderComponentP(int32_t index, unsigned char* out) override;
  KLErr GetSpecAlt(uint32_t* a, uint32_t* b, uint32_t* c) override;
  KLErr GetDrive(int16_t* drive) override;
  uint32_t GetKindFlags() override;  // 1
  // Seek-based: the file's length in bytes; 0 on any failure. A closed file is opened
  // (read, full sharing) and closed again; an open one keeps its position.
  uint32_t GetSize() override;
  int Exists() override;
  int IsOpen() override;
  int IsFolder() override;
  KLErr GetInfo(KLFileInfo* info, uint32_t flags) override;
  KLErr SetInfo(const KLFileInfo* info) override;
  KLSeconds GetModificationDate() override;
  KLErr CountFolderItems(uint32_t reserved, uint32_t* counts) override;
  KLErr Create() override;
  KLErr CreateFolder() override;
  KLErr CreateUnique(int isFolder, unsigned char* outName) override;
  KLErr Move(CKLFile* destination, unsigned char* outName) override;
  KLErr Rename(const unsigned char* newName) override;
  KLErr DeleteFile() override;
  KLErr DeleteFolder() override;
  KLErr LaunchDocument(const char* parameters, uint32_t reserved) override;
  KLErr FindFirst(KLDirEntry* entry, uint32_t flags) override;
  KLErr FindFirstEntry(KLDirEntry* entry, uint32_t flags) override;
  KLErr FindNext(KLDirEntry* entry) override;
  KLErr FindNextEntry(KLDirEntry* entry) override;
  KLErr FindClose() override;
  KLErr SetPathC(const char* path) override;
  KLErr SetPath(const unsigned char* path) override;
  KLErr SetPathParts(const unsigned char* folder, const unsigned char* subfolder, const unsigned char* base,
                     const unsigned char* extension) override;
  KLErr GetFullPath(char* buffer, int32_t size) override;
  KLErr GetFullPathP(unsigned char* out, int32_t maximum) override;
  KLErr GetPathParts(unsigned char* drive, unsigned char* folder, unsigned char* base,
                     unsigned char* extension) override;
  // While open: changes nothing and returns 0 (callers answer 4115). Otherwise closes,
  // ends a listing, resets the CKLFile part, clears folder and name and the position;
  // returns 1.
  int ResetState() override;
  KLErr SetSpec(const KLFileSpec* spec) override;
  KLErr ReservedSpecOpB(uint32_t a, uint32_t b) override;  // reset, then 4115 or 4125
  KLErr ReservedSpecOpA(uint32_t a) override;              // reset, then 4115 or 4125
  KLErr GetSpec(KLFileSpec* spec) override;
  KLErr SpecChanged() override;  // 0; a subclass may refuse a spec with a code
  // Added after LogMirrorError.
  virtual KLErr EnterSubfolderEx(const char* name, int noCheck);

  // The spec and state, for the file layer and subclasses.
  const char* folder() const { return folder_; }
  const char* name() const { return reinterpret_cast<const char*>(name_); }
  HANDLE fileHandle() const { return file_handle_; }
  uint32_t position() const { return position_; }
  const KLReadAhead& readAhead() const { return read_ahead_; }

 protected:
  friend struct KLDiskFileIO;  // the I/O helpers of klfileio.cpp

  uint32_t position_ = 0;
  uint32_t listing_flags_ = 0;
  char folder_[kKLFolderMax + 1] = {};
  KLStr31 name_ = {};
  HANDLE file_handle_ = INVALID_HANDLE_VALUE;
  HANDLE find_handle_ = INVALID_HANDLE_VALUE;  // system search handle of a listing
  KLDirEntry find_entry_ = {};
  KLReadAhead read_ahead_;
};

class CTextFile : public CDiskFile {
 public:
  CTextFile();
  ~CTextFile() override;

  KLErr SetEOF(uint32_t length) override;  // also lowers a text limit above length
  uint32_t GetKindFlags() override;        // 3
  KLErr ReadLine(char* buffer, int32_t* length) override;
  KLErr WriteLine(const char* text, int32_t* length) override;
  KLErr Printf(KLRuntimeFormat format, ...) override;
  using CKLFile::Printf;
  KLErr SetTextLimit(int32_t limit) override;
  KLErr SetLineEnd(const char* text) override;
  // Added after EnterSubfolderEx: the count of bytes up to and including the first line
  // end (CR and LF replaced by NUL), or count when there is none.
  virtual int32_t FindLineEnd(char* buffer, int32_t count);

 protected:
  char line_end_[3] = {'\r', '\n', 0};
  int32_t text_limit_ = -1;
};

// ---- Creation ----

// A new, closed disk file object; 0 when memory is short. Release with Delete().
CDiskFile* KLNewDiskFile();
CKLFile* KLNewFile();  // the library's default file class: the disk file
CTextFile* KLNewTextFile();

// ---- Library-wide settings ----

// The overlapped-files flag that new file objects copy (the I/O layer's).
void KLSetDefaultOverlapped(uint32_t flag);
// The default yield pair used by SetYieldCallback with routine 0.
void KLSetDefaultYieldCallback(uint32_t argument, KLYieldProc routine);
// Calls the default routine with its argument; without one, KLTaskYield when the
// overlapped-files flag is set.
void KLCallDefaultYield();

// ---- Durable files ----
//
// A file that must survive a crash whole is written under a temporary name in its folder,
// synced, closed (the close checked), put in place of the old one in one step, and its
// folder synced: after a crash at any point the old file or the new one is there, never a
// torn one. Paths are full Windows paths.

// Puts the file at fromPath in place of the file at toPath (or under that name when there
// is none) in one step. 0 or the mapped error (4115-4117 for a target open elsewhere or
// read-only).
KLErr KLReplaceFile(const char* fromPath, const char* toPath);
// Gives the file at existingPath a second name newPath (a hard link; where the file system
// has none, a synced copy). 4106 when newPath is there, or the mapped error.
KLErr KLLinkOrCopyFile(const char* existingPath, const char* newPath);
// Makes the folder's entries (files created, renamed, removed in it) durable. 0 or the
// mapped error. With `onWorker` the sync waits on an I/O worker while the workers run.
KLErr KLSyncFolder(const char* folderPath, bool onWorker = false);
// Writes `size` bytes as the whole file `name` in `folder`, durably as above, through the
// temporary file `tempName` in the same folder (removed first when a stale one is there).
// On failure the temporary file is removed and the old file is untouched. 0 or the code of
// the step that failed.
KLErr KLWriteFileDurably(const char* folder, const char* name, const char* tempName, const void* bytes,
                         uint32_t size);
// The same for a file only its owner may read or write (the host's creation mode narrowed
// to 0600 while the temporary file is made): records holding secrets or the server's state.
KLErr KLWritePrivateFileDurably(const char* folder, const char* name, const char* tempName, const void* bytes,
                                uint32_t size);
// Makes the new file `name` in `folder` with `size` bytes, durably: written whole under
// `tempName`, synced, given its name in one step only when no file has it, and the folder
// synced. A crash leaves no file of that name or the whole one. 0; 4106 when `name` is
// taken (nothing made); the code of the step that failed (the temporary file is removed).
// With `onWorker` the two syncs wait for the disk on an I/O worker while the workers run
// (the other tasks run meanwhile): for a file nobody else knows of until this returns, whose
// caller holds nothing the other tasks may change under it.
KLErr KLCreateFileDurably(const char* folder, const char* name, const char* tempName, const void* bytes,
                          uint32_t size, bool onWorker = false);
// The steps of KLWriteFileDurably before the replace: `tempName` written whole, synced (on
// an I/O worker with `onWorker`, as above) and closed. On failure it is removed again.
KLErr KLWriteSyncedFile(const char* folder, const char* tempName, const void* bytes, uint32_t size,
                        bool onWorker = false);
