// CFilePipe: a file object whose bytes live in a ring of memory, written by one side (a
// download receiving an item's file) and read by the other as from a file (a program that
// took the item from a drag or the clipboard) while the bytes still arrive. deskclient has
// one thread, so a reader facing an empty pipe and a writer facing a full one keep the
// program running: they pump window messages (ModalPumpStep) and drive the sessions until
// the other side has moved.
//
// Ownership: the maker attaches both ends at construction; each side lets go of its end with
// Delete(), and the pipe is freed when the last end went. A side whose partner has let go
// sees the partner gone (fewer than two ends): reading an empty pipe then fails with 4101,
// writing into a full one with 4102.
#pragma once

#include <cstdint>

#include "runtime/klfile/klfile.h"

// The ring's size: one byte always stays free, so it holds at most 32767 bytes.
inline constexpr uint32_t kFilePipeCapacity = 32768;
// A writer gives up after this many passes in a row finding the pipe full.
inline constexpr int32_t kFilePipeMaxFullPasses = 10000;

// One message step of a modal wait: takes one message (waiting for it), offers it to the
// program's accelerators, else translates and dispatches it. 0, or 4121 when the message
// loop should end (no message could be had, or the quit message came: the quit is posted
// again so that the program's own loop still sees it).
int32_t ModalPumpStep();

// The number of passes in a row some writer found a pipe full (shared by all pipes).
int32_t FilePipeFullPasses();

class CFilePipe : public CKLFile {
 public:
  // `busyCount` (may be null) is raised while the pipe pumps messages. `ends` ends attached.
  CFilePipe(int32_t* busyCount, int32_t ends);
  ~CFilePipe() override;

  // Lets go of one end: the pipe is freed once no end is left.
  void Delete() override;
  int32_t Ends() const { return ends_; }

  // Access 1 (read) or 2 (write), each once: 4114 the side is open already, 4110 another
  // access, 4108 when the ring cannot be made. The ring is made by the first open.
  KLErr Open(uint32_t access, uint32_t share) override;
  // Up to *length bytes; *length then holds the bytes read. 0 (also at the end of a closed
  // pipe), 4108 without a ring, 4101 empty with the writer gone, 4121 quitting.
  KLErr Read(void* buffer, int32_t* length) override;
  // All `length` bytes, waiting while the ring is full: 0, 4108 without a ring, 4102 full
  // with the reader gone, 4121 quitting or full for more than 10000 passes.
  KLErr Write(const void* buffer, int32_t length) override;
  // Stores the value only.
  KLErr SetEOF(uint32_t length) override;
  // Both give the write side's position (bytes written).
  int32_t Seek(int32_t offset, int32_t mode) override;
  int32_t Sense() override;
  // Marks the pipe closed: a reader drains what is left and stops. The ring stays.
  KLErr Close(uint32_t flags = 0) override;
  KLErr GetNameC(char* out) override;
  KLErr GetName(unsigned char* out) override;
  KLErr SetName(const char* name, int clean) override;
  KLErr SetNameP(const unsigned char* name, int clean) override;
  KLErr GetInfo(KLFileInfo* info, uint32_t flags) override;
  KLErr SetInfo(const KLFileInfo* info) override;
  int IsOpen() override { return ring_ != nullptr && !closed_ ? 1 : 0; }
  int Exists() override { return 0; }
  int IsFolder() override { return 0; }
  uint32_t GetSize() override { return Used(); }

  // Bytes waiting in the ring, and the room for more.
  uint32_t Used() const;
  uint32_t Free() const { return kFilePipeCapacity - Used() - 1; }
  bool closed() const { return closed_; }

  // ---- Everything else is no stream operation: 4125 ----
  KLErr StandardFileDialogList(uint32_t, uint32_t, int16_t) override { return KLErr(kKLErrProgram); }
  KLErr StandardFileDialog(uint32_t, uint32_t, uint32_t, const unsigned char*) override { return KLErr(kKLErrProgram); }
  KLErr SetToDrive(int16_t) override { return KLErr(kKLErrProgram); }
  KLErr SetSpecAlt(uint32_t, uint32_t, uint32_t) override { return KLErr(kKLErrProgram); }
  KLErr SetToAppFolder() override { return KLErr(kKLErrProgram); }
  KLErr SetToAppDrive() override { return KLErr(kKLErrProgram); }
  KLErr SetToParentFolder() override { return KLErr(kKLErrProgram); }
  KLErr EnterSubfolder(const char*) override { return KLErr(kKLErrProgram); }
  KLErr EnterSubfolderP(const unsigned char*) override { return KLErr(kKLErrProgram); }
  KLErr GetFolderComponent(int32_t, char*) override { return KLErr(kKLErrProgram); }
  KLErr GetFolderComponentP(int32_t, unsigned char*) override { return KLErr(kKLErrProgram); }
  KLErr GetSpecAlt(uint32_t*, uint32_t*, uint32_t*) override { return KLErr(kKLErrProgram); }
  KLSeconds GetModificationDate() override { return info_.modificationTime; }
  KLErr Create() override { return KLErr(kKLErrProgram); }
  KLErr CreateFolder() override { return KLErr(kKLErrProgram); }
  KLErr CreateUnique(int, unsigned char*) override { return KLErr(kKLErrProgram); }
  KLErr Rename(const unsigned char*) override { return KLErr(kKLErrProgram); }
  KLErr DeleteFile() override { return KLErr(kKLErrProgram); }
  KLErr DeleteFolder() override { return KLErr(kKLErrProgram); }
  KLErr LaunchDocument(const char*, uint32_t) override { return KLErr(kKLErrProgram); }
  KLErr FindFirst(KLDirEntry*, uint32_t) override { return KLErr(kKLErrProgram); }
  KLErr FindFirstEntry(KLDirEntry*, uint32_t) override { return KLErr(kKLErrProgram); }
  KLErr FindNext(KLDirEntry*) override { return KLErr(kKLErrProgram); }
  KLErr FindNextEntry(KLDirEntry*) override { return KLErr(kKLErrProgram); }
  KLErr FindClose() override { return KLErr(kKLErrProgram); }
  KLErr SetPathC(const char*) override { return KLErr(kKLErrProgram); }
  KLErr SetPath(const unsigned char*) override { return KLErr(kKLErrProgram); }
  KLErr SetPathParts(const unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*) override {
    return KLErr(kKLErrProgram);
  }
  KLErr GetFullPath(char*, int32_t) override { return KLErr(kKLErrProgram); }
  KLErr GetFullPathP(unsigned char*, int32_t) override { return KLErr(kKLErrProgram); }
  KLErr GetPathParts(unsigned char*, unsigned char*, unsigned char*, unsigned char*) override {
    return KLErr(kKLErrProgram);
  }
  KLErr SetSpec(const KLFileSpec*) override { return KLErr(kKLErrProgram); }
  KLErr GetSpec(KLFileSpec*) override { return KLErr(kKLErrProgram); }
  KLErr SpecChanged() override { return kNoErr; }

 private:
  // One pump step with the busy count raised: its answer.
  int32_t PumpOnce();

  int32_t* busyCount_;  // not owned
  int32_t ends_;
  uint32_t readPosition_ = 0;
  uint32_t writePosition_ = 0;
  uint32_t eof_ = 0;
  uint8_t* ring_ = nullptr;  // owned: the data area
  uint32_t readOffset_ = 0;
  uint32_t writeOffset_ = 0;
  bool closed_ = false;
  bool readOpen_ = false;
  bool writeOpen_ = false;
  KLFileInfo info_{};
  unsigned char name_[256] = {};  // length-prefixed
};
