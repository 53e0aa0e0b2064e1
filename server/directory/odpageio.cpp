#include "server/directory/odpageio.h"

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/kliorequest.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klknownfiles.h"
#include "runtime/klfile/klvolume.h"

namespace {

KLErr LastFileError() { return static_cast<int32_t>(KLMapFileError(GetLastError())); }

// A kept copy up to this size is copied on the task; a larger one by the request's worker.
constexpr int64_t kCopyOnTask = 64 * 1024;

struct PageRead {
  const std::string* path;
  std::vector<uint8_t>* out;
  int32_t result;
};

// The new file is the bytes before the cut and those after it (`cut` null: no cut).
struct PageWrite {
  const std::string* folder;
  std::string target, temp;
  const uint8_t* bytes;
  size_t head, tailAt, tail;
  std::vector<uint8_t>* cut;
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
  for (const auto& [from, size] : {std::pair{w.bytes, w.head}, std::pair{w.bytes + w.tailAt, w.tail}}) {
    DWORD done = 0;
    if (e == 0 && size != 0 &&
        (!WriteFile(h, from, static_cast<DWORD>(size), &done, nullptr) || done != static_cast<DWORD>(size))) {
      e = GetLastError() != 0 ? Step(KLFileStep::kWrite) : KLErr(kKLErrDiskFull);
    }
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

// A page or index read or written whole is kept (runtime/klfile/klknownfiles.h): a look-up
// in an unchanged directory costs a stat of each page rather than a read.
KLErr ReadKept(const std::string& path, std::vector<uint8_t>* out) {
  if (KLKnownFileBytes(path, out)) return kNoErr;
  const KLFileStamp before = KLStampFile(path);
  const KLErr e = ReadWhole(path, out);
  if (e == 0) KLKeepFileBytes(path, before, *out, false);
  return e;
}

uint32_t ReadRoutine(KLIORequest* r) {
  auto* read = static_cast<PageRead*>(r->p1);
  read->result = ReadKept(*read->path, read->out);
  return 0;
}

uint32_t WriteRoutine(KLIORequest* r) {
  auto* w = static_cast<PageWrite*>(r->p1);
  w->result = WriteDurably(*w);
  if (w->result != 0) {
    KLForgetFileBytes(w->target);
    return 0;
  }
  if (w->cut != nullptr) {
    const auto at = w->cut->begin() + static_cast<std::ptrdiff_t>(w->head);
    w->cut->erase(at, at + static_cast<std::ptrdiff_t>(w->tailAt - w->head));
    KLKeepFileBytes(w->target, KLFileStamp{}, *w->cut, true);
  } else {
    KLKeepFileBytes(w->target, KLFileStamp{}, w->bytes, w->head, true);
  }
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

KLErr ODReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  const int64_t kept = KLKnownFileSize(path);
  if (kept >= 0 && kept <= kCopyOnTask && KLKnownFileBytes(path, out)) return kNoErr;
  PageRead read{&path, out, 0};
  Submit(&ReadRoutine, &read);
  return read.result;
}

KLErr ODReplaceFileDurably(const std::string& folder, const std::string& name, const std::string& tempName,
                           const uint8_t* bytes, uint32_t size) {
  PageWrite write{&folder, folder + "\\" + name, folder + "\\" + tempName, bytes, size, size, 0, nullptr, 0};
  Submit(&WriteRoutine, &write);
  return write.result;
}

KLErr ODReplaceFileWithout(const std::string& folder, const std::string& name, const std::string& tempName,
                           std::vector<uint8_t>* bytes, size_t cutAt, size_t cutLength) {
  if (cutAt > bytes->size() || cutLength > bytes->size() - cutAt || bytes->size() > UINT32_MAX)
    return KLErr(kKLErrProgram);
  const size_t tailAt = cutAt + cutLength;
  PageWrite write{&folder,     folder + "\\" + name, folder + "\\" + tempName, bytes->data(), cutAt, tailAt,
                  bytes->size() - tailAt, bytes, 0};
  Submit(&WriteRoutine, &write);
  return write.result;
}
