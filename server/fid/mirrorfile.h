// CMirrorFile: the disk file class of the server's file layer. It is a text file that can
// repeat every change it makes on a second copy of the post office kept on another volume
// (the volume's mirror, server/fid/mirror.h). For each change it asks the mirror mode of
// the file:
//
//   mode 0  not mirrored: mirroring off, the no-mirror flag set, no FID, no mirror for the
//           volume, the folder excluded, or the volume's mirror is none or failed
//   mode 1  queued: the volume is being synchronised (full sync, paused, continuing); the
//           change is recorded in the volume's incremental queue
//   mode 2  direct: the volume's mirror is active; the change is made on the mirror copy too
//
// Only folder files (server/fid/folderfile.h) have a volume, a FID and a mirror path, so
// only they are ever mirrored; a plain CMirrorFile answers 4129 (path is not mirrored) to
// every mirror question.
//
// Every file operation answers what the operation on the primary file answered; a failure
// on the mirror never changes that result: it is reported (ReportMirrorError), which hands
// it to the volume's mirror (a disk-full mirror fails, any other error restarts the sync).
//
// Besides mirroring, every CMirrorFile is on a process-wide list while it is open (or being
// opened): two objects naming the same file find each other there. An open waits while
// another object of the same file is being opened or copied to the mirror, a delete waits
// while such a copy runs, and the copy to the mirror uses the object already open. This list
// and the reference counts are live even with mirroring off.
//
// Objects are used by the server's cooperative tasks on one thread: a task gives up the
// processor only in the yields and sleeps of the waits named above.
//
// Log lines begin with "KLFile (mirror)", "KLFile(mirror)" or "CMirrorFile"; they are written
// while the mirror trace level ([Debug] "Mirror") is not 0, at the levels of [Debug]
// "CMirrorFile". [Debug] "MirrorPath" adds diagnostic lines to ReportMirrorError.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klfile/klfile.h"

// Mirror modes (CMirrorFile::MirrorMode).
inline constexpr uint32_t kMirrorModeNone = 0;
inline constexpr uint32_t kMirrorModeQueued = 1;
inline constexpr uint32_t kMirrorModeDirect = 2;

// Kind bit of a mirror file (GetKindFlags answers 7: disk, text and mirror file).
inline constexpr uint32_t kKindMirrorFile = 0x04;

// Room for a mirror path: at most 259 characters and the terminator.
inline constexpr size_t kMirrorPathRoom = 260;

// "Path is not mirrored".
inline constexpr int32_t kMirrorErrNotMirrored = 4129;

class CMirrorFile : public CTextFile {
 public:
  CMirrorFile();
  // Waits (yielding) while the file is open for a copy to the mirror and while others hold
  // references, then closes the file and destroys the mirror copy.
  ~CMirrorFile() override;

  // ---- File operations: the primary result, mirrored by mode ----

  KLErr OpenExclusive() override;  // 4110: not implemented for mirror files
  // 4115 when already open. Waits while another object of the same file is being opened or
  // copied to the mirror.
  KLErr Open(uint32_t access, uint32_t share) override;
  KLErr Read(void* buffer, int32_t* length) override;
  // CKLFile's WriteCString and WritePString go through Write, so they are mirrored as well.
  KLErr Write(const void* buffer, int32_t length) override;
  KLErr SetEOF(uint32_t length) override;
  int32_t Seek(int32_t offset, int32_t mode) override;
  int32_t Sense() override;
  KLErr Flush() override;
  // Flushes; a mirror failure is only stored as the last mirror error.
  KLErr FlushNoError() override;
  // 4104 when not open. The disk file stays open while a copy to the mirror uses it.
  KLErr Close(uint32_t flags = 0) override;
  KLErr ReadAt(void* buffer, int32_t* length, uint32_t offset, int32_t mode) override;
  KLErr WriteAt(const void* buffer, int32_t length, uint32_t offset, int32_t mode) override;
  uint32_t GetKindFlags() override;  // 7
  uint32_t GetSize() override;
  KLErr SetInfo(const KLFileInfo* info) override;
  KLErr Create() override;
  KLErr CreateFolder() override;
  // A new file or folder under a generated name in the current folder.
  KLErr CreateUnique(int isFolder, unsigned char* outName) override;
  KLErr CopyTo(CKLFile* destination) override;
  KLErr Move(CKLFile* destination, unsigned char* outName) override;
  KLErr Rename(const unsigned char* newName) override;
  // Retried (sleeping 30 ticks) for up to 3600 ticks while the file is refused (4117) because
  // another object of it is being copied to the mirror.
  KLErr DeleteFile() override;
  KLErr DeleteFolder() override;
  KLErr WriteLine(const char* text, int32_t* length) override;

  // ---- Added operations ----

  // 0 when the file's volume has a mirror; 4129 for a plain mirror file.
  virtual KLErr CheckMirrored();
  // Closes an open mirror copy and resets its location. 0, or the close's code.
  virtual KLErr CloseMirrorCopy();
  // Whether `other` names the same file as this object; a plain mirror file: false.
  virtual bool SameFile(CKLFile* other);
  // SameFile, and then, with addRef set, this object's reference count raised.
  virtual bool Matches(CKLFile* other, int addRef);
  // Reports a mirror step's failure (4129 is not one): stored as the last mirror error,
  // logged through the mirror-path hook, and, with a volume (0 = the file's own) and unless
  // this object works for the mirror itself (no-mirror), handed to the volume's mirror.
  virtual void ReportMirrorError(int32_t code, uint16_t volume);
  virtual void AddRef();
  virtual void Release();
  virtual void AddToOpenList();
  virtual void RemoveFromOpenList();
  // Mirror pass numbers of the file's volume and folder (server/fid/mirror.h); a plain
  // mirror file has none: setting does nothing, reading answers 0.
  virtual void SetVolumePass(uint32_t pass);
  virtual uint32_t GetVolumePass();
  virtual void SetFolderPass(uint32_t pass);
  virtual uint32_t GetFolderPass();

  // The runtime's mirror hooks (GetPostOfficePath, GetMirrorPath, LogMirrorPathError,
  // LogMirrorError) answer 4125 or do nothing until a folder file overrides them.
  //
  // Volume id, FID and file name of the location; each output may be null. 4125 here: a
  // plain mirror file has no FID.
  virtual KLErr GetFID(uint16_t* volume, uint32_t* fid, unsigned char* name);

  // ---- Non-virtual operations ----

  // The mode a change would take now (kMirrorMode...); 0 whenever the runtime's no-mirror
  // flag (CKLFile::SetNoMirror) is set.
  uint32_t MirrorMode();

  // The path of this file on the mirror, zero-terminated, into buffer (size bytes).
  // 4129 for a plain mirror file, a file marked no-mirror, a volume without a mirror or a file
  // outside the post-office folder of its drive (buffer emptied); 4105 for a folder file
  // without location; 4103 when the path does not fit.
  KLErr UpdateMirrorPath(char* buffer, uint16_t size);
  // The same path whatever the no-mirror flag (for the sync's own files, which are marked).
  KLErr ComputeMirrorPath(char* buffer, uint16_t size);
  // The file's volume id, 0 when it has none.
  uint16_t OwnVolume();

  // Open and close the file for a copy to the mirror, independent of the user's open.
  // OpenResync: 4115 when already open for a copy. CloseResync: 4104 when not.
  KLErr OpenResync();
  KLErr CloseResync();

  // Copies the whole file to the mirror (or, for an object that names a folder, creates the
  // folder there): to `destination` when given, else to this file's mirror path. The copy
  // reads through the object of the same file that is already open, or opens this one for
  // the copy; a file that is gone (4105) counts as copied; 4117 after 50 attempts that found
  // the file refused or being opened. With `report`, a failure goes to ReportMirrorError.
  KLErr CopyToMirror(const char* destination, int report);

  // The worker flag of the file and of its mirror copy.
  void SetUseWorker(uint32_t flag);

  // ---- State, for the mirror layer and tests ----

  uint32_t RefCount() const { return ref_count_; }
  bool IsOpenForUser() const { return open_ != 0; }
  bool IsOpenResync() const { return open_resync_ != 0; }
  bool IsOpening() const { return opening_ != 0; }
  bool HasPendingCopy() const { return pending_copy_ != 0; }
  KLErr LastMirrorError() const { return last_mirror_error_; }
  // The mirror copy, or null until first needed.
  CTextFile* MirrorCopy() const { return mirror_copy_; }

 protected:
  // Closes the disk file for real: out of the open-file list, closed, and in mode 2 an
  // open mirror copy closed too.
  KLErr RealClose(uint32_t flags);

 private:
  // The walks of the open-file list.
  friend CMirrorFile* FindOpenMirrorFile(CKLFile* file, int addRef);
  friend void CloseMirrorCopiesOfVolume(uint16_t volume);
  friend uint32_t CountOpenMirrorFiles();

  KLErr GetMirrorCopy(int setPath);
  KLErr OpenMirrorCopy();
  void DestroyMirrorCopy();
  // Mode 2: the whole file copied to the mirror; mode 1: a Copy item.
  void FlushPendingCopy();
  // Adds a change to the incremental queue of the file's volume (mode 1); in a full sync,
  // not for a folder the listing has still to reach.
  KLErr QueueChange(uint32_t kind, const unsigned char* name, const char* source, const char* destination);
  // Lists the folder a change created or moved into the running full sync.
  void ListChangedFolder(const unsigned char* subfolder, int recurse);
  // The Copy item of this file under its own name and mirror path.
  KLErr QueueOwnCopy();
  // Points the mirror copy at a path taken before the primary file left it (have set).
  KLErr MirrorCopyAt(bool have, const char* path);
  // After a change on the primary file: repeated on the mirror (mode 2) or recorded (mode 1).
  template <class Direct, class Queued>
  void Repeat(Direct direct, Queued queued);
  template <class Direct>
  void RepeatData(Direct direct);
  // The open file's position, -1 when it is closed.
  int32_t Here();
  // Puts the object in the open-file list and opens the disk file.
  KLErr OpenDisk(uint32_t access, uint32_t share, uint32_t* flag);

  CTextFile* mirror_copy_ = nullptr;  // owned; named after mirror_path_
  uint32_t mirror_access_ = kKLReadWrite;
  uint32_t mirror_share_ = kKLShareAll;
  int32_t last_mirror_error_ = 0;
  char mirror_path_[kMirrorPathRoom] = {};
  uint32_t ref_count_ = 1;
  uint32_t open_ = 0;
  uint32_t open_resync_ = 0;
  uint32_t opening_ = 0;
  uint32_t pending_copy_ = 0;
  CMirrorFile* next_open_ = nullptr;  // links in the open-file list (not owned)
  CMirrorFile* prev_open_ = nullptr;
  bool in_open_list_ = false;
  uint32_t inner_ = 0;  // while not 0, base operations called inside a mirrored one are not mirrored again
};

// A new, closed mirror file; null when out of memory. Release with CKLObject::Delete.
CMirrorFile* NewMirrorFile();

// The first object in the open-file list that names the same file as `file`, with its
// reference count raised when addRef is set (the caller then calls Release); null when none.
CMirrorFile* FindOpenMirrorFile(CKLFile* file, int addRef);

// Closes the mirror copy of every open mirror file of a volume (its mirror was paused,
// failed or moved).
void CloseMirrorCopiesOfVolume(uint16_t volume);

// The open-file list's lock: LockOFL waits, yielding, while another task holds it.
void LockOFL();
void UnlockOFL();

// The number of objects in the open-file list (for diagnostics and tests).
uint32_t CountOpenMirrorFiles();
