// The file object model: construction, reset and specs of file objects, and the default
// results of CKLFile's operations.

#include <cstring>
#include <new>

#include "runtime/kliorequest.h"
#include "runtime/klfile/klfile.h"
#include "runtime/kltaskhooks.h"

namespace {

// Two users read this pair at different moments. SetYieldCallback copies it into a file object, so
// an object keeps the pair it copied when the default changes later, while KLCallDefaultYield
// reads it at each call. A new object starts with no routine and takes the pair only through
// SetYieldCallback.
uint32_t gDefaultYieldArgument = 0;
KLYieldProc gDefaultYieldRoutine = nullptr;

// Copies at most `maximum` characters of a NUL-terminated text and terminates the copy.
void CopyBounded(char* out, const char* text, size_t maximum) {
  // `out` must hold maximum + 1 bytes, as the terminator goes after the copied characters. A null
  // text gives an empty string, and a longer one is cut without an error.
  size_t n = text ? strnlen(text, maximum) : 0;
  std::memcpy(out, text ? text : "", n);
  out[n] = 0;
}

}  // namespace

// ---- CKLFile ----

CKLFile::CKLFile() {
  CKLFile::ResetState();
  overlapped_ = KLIOGetDefaultOverlapped();
}

CKLFile::~CKLFile() = default;

KLErr CKLFile::CopySpecFrom(CKLFile* other) {
  if (!other) return kKLErrProgram;
  if (other == this) return 0;
  const uint32_t mine = GetKindFlags();
  // The kind flags are compared as a bit set: `other` must have every bit this object has. A disk
  // file (1) accepts the spec of a text file (3), since 3 & 1 is 1; a text file refuses a disk
  // file, since 1 & 3 is 1 and not 3.
  if ((other->GetKindFlags() & mine) != mine) return kKLErrProgram;
  KLFileSpec spec;
  KL_TRY(other->GetSpec(&spec));
  return SetSpec(&spec);
}

KLErr CKLFile::OpenExclusive() { return Open(kKLReadWrite, kKLShareNone); }
KLErr CKLFile::Flush() { return 0; }
KLErr CKLFile::FlushNoError() { return 0; }
KLErr CKLFile::ReadAt(void*, int32_t*, uint32_t, int32_t) { return kKLErrProgram; }
KLErr CKLFile::WriteAt(const void*, int32_t, uint32_t, int32_t) { return kKLErrProgram; }

uint32_t CKLFile::SetFork(uint32_t fork) {
  fork_ = fork;
  return fork;
}

uint32_t CKLFile::GetFork() { return fork_; }
KLErr CKLFile::GetDrive(int16_t*) { return kKLErrProgram; }
uint32_t CKLFile::GetKindFlags() { return 0; }
KLErr CKLFile::GetLastSizeError() { return static_cast<int32_t>(last_size_error_); }

uint32_t CKLFile::GetSize() {
  KLFileInfo info;
  const KLErr e = GetInfo(&info, 0);
  // Stored on success too, so that GetLastSizeError called right after tells a size of 4105 bytes
  // from the code 4105, which are the same return value here.
  last_size_error_ = static_cast<uint32_t>(e.code());
  if (!e.ok()) return static_cast<uint32_t>(e.code());
  return info.dataSize + info.resourceSize;
}

KLErr CKLFile::CountFolderItems(uint32_t, uint32_t*) { return kKLErrNotImplemented; }
KLErr CKLFile::CopyTo(CKLFile* destination) { return CopyContents(destination); }
KLErr CKLFile::Move(CKLFile*, unsigned char*) { return kKLErrNotImplemented; }
KLErr CKLFile::ReadLine(char*, int32_t*) { return kKLErrProgram; }
KLErr CKLFile::WriteLine(const char*, int32_t*) { return kKLErrProgram; }
KLErr CKLFile::Printf(KLRuntimeFormat, ...) { return kKLErrProgram; }
KLErr CKLFile::SetTextLimit(int32_t) { return kKLErrProgram; }
KLErr CKLFile::SetLineEnd(const char*) { return kKLErrProgram; }
void CKLFile::TextReserved(uint32_t) {}

// The overlapped flag, the yield pair, the type and creator and the no-mirror flag are left alone,
// so they survive a change of spec.
int CKLFile::ResetState() {
  fork_ = kKLDataFork;
  last_size_error_ = 0;
  access_mode_ = 1;
  share_mode_ = 2;
  return 1;
}

KLErr CKLFile::ReservedGetWord(uint16_t* word) {
  if (word) *word = 0;
  return kKLErrProgram;
}

KLErr CKLFile::ReservedGetLong(uint32_t* value) {
  if (value) *value = 0;
  return kKLErrProgram;
}

KLErr CKLFile::ReservedSpecOpB(uint32_t, uint32_t) { return kKLErrProgram; }
KLErr CKLFile::ReservedSpecOpA(uint32_t) { return kKLErrProgram; }
KLErr CKLFile::GetPostOfficePath(char* buffer, uint16_t size) {
  if (buffer && size > 0) buffer[0] = 0;
  return kKLErrProgram;
}

KLErr CKLFile::GetMirrorPath(char* buffer, uint16_t size) {
  if (buffer && size > 0) buffer[0] = 0;
  return kKLErrProgram;
}

void CKLFile::LogMirrorPathError(int32_t, const char*) {}
void CKLFile::LogMirrorError(int32_t) {}

void CKLFile::SetTypeCreator(KLOSType type, KLOSType creator) {
  file_type_ = type;
  file_creator_ = creator;
}

void CKLFile::SetOpenModes(int32_t access, int32_t share) {
  // The value -1 means "keep" because 0 is a real share mode (kKLShareAll). SetOpenModes(3, -1)
  // sets access to 3 and leaves the share mode as it was.
  if (access != -1) access_mode_ = static_cast<uint32_t>(access);
  if (share != -1) share_mode_ = static_cast<uint32_t>(share);
}

void CKLFile::SetYieldCallback(uint32_t argument, KLYieldProc routine) {
  if (routine) {
    yield_argument_ = argument;
    yield_routine_ = routine;
  } else {
    // The caller's argument is dropped here. When no default routine is set either, the stored
    // routine becomes null and CallYield falls back to the overlapped test.
    yield_argument_ = gDefaultYieldArgument;
    yield_routine_ = gDefaultYieldRoutine;
  }
}

void CKLFile::CallYield() {
  if (yield_routine_) {
    yield_routine_(yield_argument_);
  } else if (overlapped_) {
    KLTaskYield();
  }
}

KLErr CKLFile::WriteCString(const char* text) {
  return Write(text, text ? static_cast<int32_t>(std::strlen(text)) : 0);
}

// The first byte is the length: for the bytes 3, 'a', 'b', 'c' this writes the three characters
// from text + 1. A null text becomes a write of length 0.
KLErr CKLFile::WritePString(const unsigned char* text) { return Write(text ? text + 1 : nullptr, text ? text[0] : 0); }

// ---- CDiskFile: construction and specs ----

CDiskFile::CDiskFile() { CDiskFile::ResetState(); }

// The destructor is with the I/O (klfileio.cpp): it releases the read-ahead block.

int CDiskFile::ResetState() {
  // This test comes before any change, so a refused reset leaves spec, position and listing as
  // they were. SetSpec relies on that when it answers 4115.
  if (IsOpen()) return 0;
  (void)Close(0);
  (void)FindClose();
  CKLFile::ResetState();
  folder_[0] = 0;
  name_[0] = 0;
  position_ = 0;
  return 1;
}

uint32_t CDiskFile::GetKindFlags() { return 1; }

KLErr CDiskFile::SpecChanged() { return 0; }

KLErr CDiskFile::GetSpec(KLFileSpec* spec) {
  if (!spec) return kKLErrProgram;
  // An empty folder marks an object without a spec. An empty name is no error, since the spec may
  // name the folder itself.
  if (!folder_[0]) return kKLErrFileNotFound;
  std::memset(spec, 0, sizeof *spec);
  spec->fork = fork_;
  spec->name = reinterpret_cast<const char*>(name_);
  spec->folder = folder_;
  return 0;
}

KLErr CDiskFile::SetSpec(const KLFileSpec* spec) {
  if (!spec) return kKLErrProgram;
  // The record may point into this object, which the reset clears: copy first.
  char folder[kKLFolderMax + 1];
  char name[kKLFileNameMax + 1];
  CopyBounded(folder, spec->folder, kKLFolderMax);
  CopyBounded(name, spec->name, kKLFileNameMax);
  const uint32_t fork = spec->fork;
  // All three values of the record are in locals by now. When the file is open, the object keeps
  // its old spec.
  if (!ResetState()) return kKLErrFileAlreadyOpen;
  std::memcpy(folder_, folder, sizeof folder);
  std::memcpy(name_, name, sizeof name);
  // The reset has put the fork back to the data fork, so the wanted one is stored after it.
  fork_ = fork;
  // The new spec is already in place when the hook runs, so a code from a subclass's override
  // reaches the caller with the new spec stored.
  return SpecChanged();
}

KLErr CDiskFile::ReservedSpecOpB(uint32_t, uint32_t) {
  // On a closed file the reset has its full effect, although the answer is an error: folder, name
  // and position are cleared.
  return ResetState() ? kKLErrProgram : kKLErrFileAlreadyOpen;
}

KLErr CDiskFile::ReservedSpecOpA(uint32_t) { return ResetState() ? kKLErrProgram : kKLErrFileAlreadyOpen; }

// ---- Creation and library-wide settings ----

CDiskFile* KLNewDiskFile() { return new (std::nothrow) CDiskFile(); }

CKLFile* KLNewFile() { return KLNewDiskFile(); }

void KLSetDefaultOverlapped(uint32_t flag) { KLIOSetDefaultOverlapped(flag); }

void KLSetDefaultYieldCallback(uint32_t argument, KLYieldProc routine) {
  gDefaultYieldArgument = argument;
  gDefaultYieldRoutine = routine;
}

void KLCallDefaultYield() {
  if (gDefaultYieldRoutine) {
    gDefaultYieldRoutine(gDefaultYieldArgument);
  } else if (KLIOGetDefaultOverlapped()) {
    KLTaskYield();
  }
}
