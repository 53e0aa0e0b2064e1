#include "server/directory/odpageio.h"

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/kliorequest.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klknownfiles.h"
#include "runtime/klfile/klvolume.h"

namespace {

KLErr LastFileError() { return static_cast<int32_t>(KLMapFileError(GetLastError())); }

struct PageRead {
  const std::string* path;
  std::vector<uint8_t>* out;
  int32_t result;
};

struct PageWrite {
  const std::string* folder;
  std::string target, temp;
  const uint8_t* bytes;
  uint32_t size;
  int32_t result;
};

KLErr ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
  out->clear();
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastFileError();
  DWORD high = 0;
  const DWORD size = GetFileSize(h, &high);
  int32_t e = 0;
  if (size == INVALID_FILE_SIZE || high != 0) {
    e = size == INVALID_FILE_SIZE ? LastFileError() : KLErr(kKLErrInvalidData);
  } else {
    out->resize(size);
    DWORD done = 0;
    if (size > 0 && (!ReadFile(h, out->data(), size, &done, nullptr) || done != size)) {
      e = GetLastError() == 0 ? KLErr(kKLErrEndOfFile) : LastFileError();
    }
  }
  if (!CloseHandle(h) && e == 0) e = LastFileError();
  if (e != 0) out->clear();
  return e;
}

KLErr Step(KLFileStep step) { return KLMapFileStepError(step, GetLastError()); }

// The temporary file written whole and synced, put in place, the folder synced.
KLErr WriteDurably(const PageWrite& w) {
  (void)DeleteFileA(w.temp.c_str());  // a stale one from a crash
  HANDLE h = CreateFileA(w.temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastFileError();
  int32_t e = 0;
  DWORD done = 0;
  if (w.size != 0 && (!WriteFile(h, w.bytes, w.size, &done, nullptr) || done != w.size)) {
    e = GetLastError() != 0 ? Step(KLFileStep::kWrite) : KLErr(kKLErrDiskFull);
  }
  if (e == 0 && !FlushFileBuffers(h)) e = Step(KLFileStep::kSync);
  if (!CloseHandle(h) && e == 0) e = Step(KLFileStep::kClose);
  if (e == 0 && !MoveFileExA(w.temp.c_str(), w.target.c_str(), MOVEFILE_REPLACE_EXISTING)) e = Step(KLFileStep::kRename);
  if (e != 0) {
    (void)DeleteFileA(w.temp.c_str());
    return e;
  }
  return static_cast<int32_t>(KLSyncFolder(w.folder->c_str()).code());
}

uint32_t ReadRoutine(KLIORequest* r) {
  auto* read = static_cast<PageRead*>(r->p1);
  read->result = ReadWhole(*read->path, read->out);
  return 0;
}

uint32_t WriteRoutine(KLIORequest* r) {
  auto* write = static_cast<PageWrite*>(r->p1);
  write->result = WriteDurably(*write);
  return 0;
}

// Runs the routine as one request that a worker may take; the caller waits.
void Submit(KLIORoutine routine, void* work) {
  KLIORequest r;
  KLIORequestInit(&r);
  r.p1 = work;
  (void)KLIORequestSubmit(&r, routine, 1);
}

}  // namespace

// A page or index read or written whole is kept (runtime/klfile/klknownfiles.h): a look-up
// in an unchanged directory costs a stat of each page rather than a read by a worker.
KLErr ODReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  if (KLKnownFileBytes(path, out)) return kNoErr;
  const KLFileStamp before = KLStampFile(path);
  PageRead read{&path, out, 0};
  Submit(&ReadRoutine, &read);
  if (read.result == 0) KLKeepFileBytes(path, before, *out, false);
  return read.result;
}

KLErr ODReplaceFileDurably(const std::string& folder, const std::string& name, const std::string& tempName,
                           const uint8_t* bytes, uint32_t size) {
  PageWrite write{&folder, folder + "\\" + name, folder + "\\" + tempName, bytes, size, 0};
  Submit(&WriteRoutine, &write);
  if (write.result == 0)
    KLKeepFileBytes(write.target, KLFileStamp{}, bytes, size, true);
  else
    KLForgetFileBytes(write.target);
  return write.result;
}
