// Appended record files and the sync barrier that keeps a write-ahead journal ahead of what
// it guards.

#include "runtime/klfile/klrecordfile.h"

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klvolume.h"

namespace {

// Stays global: the barrier is wiring a server installs at start, like the file layer's
// trace switches.
void (*gSyncBarrier)() = nullptr;

// The empty test must come first, since back() may not be called on an empty string. "C:\Data" and
// "j" give "C:\Data\j", "C:\" and "j" give "C:\j", and an empty folder leaves the bare name.
std::string PathIn(const std::string& folder, const char* name) {
  return folder + (folder.empty() || folder.back() == '\\' ? "" : "\\") + name;
}

}  // namespace

// Unsigned arithmetic wraps modulo 2^32, which the check relies on. With size 0 the result is
// `from` itself, so an empty piece in a chain changes nothing.
uint32_t KLRecordCheck(const uint8_t* bytes, size_t size, uint32_t from) {
  uint32_t h = from;
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

void KLSetSyncBarrier(void (*barrier)()) { gSyncBarrier = barrier; }

void KLRunSyncBarrier() {
  if (gSyncBarrier != nullptr) gSyncBarrier();
}

KLRecordFile::~KLRecordFile() { Close(); }

bool KLRecordFile::IsOpen() const { return handle_ != nullptr; }

// Closes without a flush, so records still unsynced are left to the system's own writing. Safe to
// repeat: the handle is null after the first call.
void KLRecordFile::Close() {
  if (handle_ != nullptr) (void)CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  end_ = 0;
  unsynced_ = false;
}

KLErr KLRecordFile::ReadWhole(const std::string& folder, const char* name, size_t limit, std::vector<uint8_t>* bytes) {
  bytes->clear();
  const std::string path = PathIn(folder, name);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD why = GetLastError();
    // A missing file or folder counts as an empty journal, so a first start succeeds with no
    // bytes.
    return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? KLErr(0) : KLMapFileError(why);
  }
  const DWORD size = GetFileSize(h, nullptr);
  KLErr e = 0;
  if (size == INVALID_FILE_SIZE) {
    e = KLMapFileError(GetLastError());
  } else if (size > limit) {
    e = kKLErrFileMemory;
  } else if (size != 0) {
    bytes->resize(size);
    DWORD done = 0;
    if (!ReadFile(h, bytes->data(), size, &done, nullptr)) e = KLMapFileError(GetLastError());
    // Shrinks to what was really read; after a failed read the caller gets no bytes at all.
    bytes->resize(e.ok() ? done : 0);
  }
  (void)CloseHandle(h);
  return e;
}

KLErr KLRecordFile::Reset(const std::string& folder, const char* name, const char* tempName,
                          const std::vector<uint8_t>& bytes) {
  // The old handle does not share write or delete access, so it has to be gone before the file is
  // replaced.
  Close();
  KL_TRY(KLWritePrivateFileDurably(folder.c_str(), name, tempName, bytes.data(), static_cast<uint32_t>(bytes.size())));
  const std::string path = PathIn(folder, name);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return KLMapFileError(GetLastError());
  handle_ = h;
  end_ = bytes.size();
  return 0;
}

KLErr KLRecordFile::Append(const void* bytes, size_t size, bool sync) {
  if (handle_ == nullptr) return kKLErrFileNotOpen;
  HANDLE h = static_cast<HANDLE>(handle_);
  DWORD done = 0;
  if (SetFilePointer(h, static_cast<LONG>(end_), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !WriteFile(h, bytes, static_cast<DWORD>(size), &done, nullptr) || done != size) {
    // Whatever part of the record reached the file fails its check and ends the file there;
    // the next append writes over it.
    return KLMapFileStepError(KLFileStep::kWrite, GetLastError());
  }
  // The end moves only after a whole record was written, so a failed append leaves Size() and the
  // next write position unchanged.
  end_ += size;
  unsynced_ = true;
  return sync ? Sync() : KLErr(0);
}

KLErr KLRecordFile::Sync() {
  if (handle_ == nullptr || !unsynced_) return 0;
  if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return KLMapFileStepError(KLFileStep::kSync, GetLastError());
  // Cleared only after a successful flush; a failed one leaves the flag set, and the next Sync
  // tries again.
  unsynced_ = false;
  return 0;
}
