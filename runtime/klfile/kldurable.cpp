// Whole files written so that a crash leaves the old file or the new one: a temporary
// file, synced and closed, put in place in one step, and the folder synced after it.

#include <cstring>
#include <memory>

#include "platform/filesystem.h"
#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klfileio.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/kliorequest.h"

namespace {

using FilePtr = std::unique_ptr<CDiskFile, KLObjectDeleter>;

KLErr Mapped(DWORD status) { return KLMapFileError(status); }

}  // namespace

KLErr KLReplaceFile(const char* fromPath, const char* toPath) {
  if (fromPath == nullptr || toPath == nullptr) return kKLErrProgram;
  KLFileTraceIO("KLFile: REPLACE(\"%s\" to \"%s\") -- ", fromPath, toPath);
  const BOOL ok = MoveFileExA(fromPath, toPath, MOVEFILE_REPLACE_EXISTING);
  // Taken before the trace calls below, which could change the thread's last error.
  const DWORD status = ok ? 0 : GetLastError();
  if (status != 0) {
    KLFileTraceIO("FAILED!\n");
  } else {
    KLFileTraceIO("OK\n");
  }
  return KLMapFileStepError(KLFileStep::kRename, status);
}

KLErr KLLinkOrCopyFile(const char* existingPath, const char* newPath) {
  if (existingPath == nullptr || newPath == nullptr) return kKLErrProgram;
  if (CreateHardLinkA(newPath, existingPath, nullptr)) return kNoErr;
  const DWORD status = GetLastError();
  // Only a file system without hard links leads on to the copy. Other failures, such as a newPath
  // that exists, are reported as they are.
  if (status != ERROR_NOT_SUPPORTED) return Mapped(status);
  // TRUE makes the copy fail when newPath exists, so the copy keeps the rule of the hard link and
  // overwrites nothing.
  if (!CopyFileA(existingPath, newPath, TRUE)) return KLMapFileStepError(KLFileStep::kWrite, GetLastError());
  // The copy must be on the disk before anything relies on it.
  HANDLE h = CreateFileA(newPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Mapped(GetLastError());
  const DWORD synced = FlushFileBuffers(h) ? 0 : GetLastError();
  // The handle is closed whether or not the flush worked, and both codes are kept so that the sync
  // failure, the earlier one, is reported first.
  const DWORD closed = CloseHandle(h) ? 0 : GetLastError();
  if (synced != 0) return KLMapFileStepError(KLFileStep::kSync, synced);
  return KLMapFileStepError(KLFileStep::kClose, closed);
}

KLErr KLSyncFolder(const char* folderPath, bool onWorker) {
  if (folderPath == nullptr || folderPath[0] == 0) return kKLErrProgram;
  char folder[kKLPathMax + 1];
  std::strncpy(folder, folderPath, kKLPathMax);
  // strncpy writes no terminator when the path fills the buffer.
  folder[kKLPathMax] = 0;
  // "C:\PO\" and "C:\PO" name the same folder; a root keeps its separator.
  size_t n = std::strlen(folder);
  // The root "C:\" has length 3 and stays whole; "C:\PO\" has length 6 and loses its last
  // character. Only one trailing separator is removed.
  if (n > 3 && folder[n - 1] == '\\') folder[n - 1] = 0;
  return KLMapFileStepError(KLFileStep::kSync,
                            onWorker ? KLIOSyncFolder(folder) : vell::platform::Files().FolderSync(folder));
}

KLErr KLWriteSyncedFile(const char* folder, const char* tempName, const void* bytes, uint32_t size,
                        bool onWorker) {
  FilePtr f(KLNewDiskFile());
  if (!f) return kKLErrFileMemory;
  KLFileSpec spec{};
  spec.folder = folder;
  spec.name = tempName;
  KL_TRY(f->SetSpec(&spec));
  // A leftover temporary file must go before Create. If it cannot be deleted, the function ends
  // here with that code and nothing is written.
  if (f->Exists()) KL_TRY(f->DeleteFile());
  KLErr e = f->Create();
  if (e.ok()) e = f->Open(kKLWrite, kKLShareNone);
  if (e.ok()) {
    // An empty file skips the write but is still synced and closed. The length is passed as an
    // int32_t, so `size` must not exceed 2147483647.
    if (size != 0) e = f->WriteAt(bytes, static_cast<int32_t>(size), 0, 0);
    if (e.ok()) e = onWorker ? f->FlushOnWorker() : f->Flush();
    // Close runs even after a failed write or flush, because the file must be closed before it is
    // deleted below. Its code counts only when no earlier step failed.
    const KLErr closed = f->Close();
    if (e.ok()) e = closed;
  }
  if (!e.ok()) (void)f->DeleteFile();
  return e;
}

namespace {

// The full paths of `tempName` and `name` in `folder`.
KLErr TempAndTarget(const char* folder, const char* name, const char* tempName, char* from, char* to) {
  if (folder == nullptr || name == nullptr || tempName == nullptr) return kKLErrProgram;
  std::strncpy(from, folder, kKLPathMax);
  from[kKLPathMax] = 0;
  std::strcpy(to, from);
  // `to` was copied from `from` before this line, so each path gets its own name after the same
  // folder. Both buffers need kKLPathMax + 1 bytes.
  if (KLPathAppend(from, tempName) == nullptr || KLPathAppend(to, name) == nullptr) return kKLErrBadPath;
  return kNoErr;
}

}  // namespace

KLErr KLCreateFileDurably(const char* folder, const char* name, const char* tempName, const void* bytes,
                          uint32_t size, bool onWorker) {
  char from[kKLPathMax + 1];
  char to[kKLPathMax + 1];
  // The paths are built first, so a bad argument or path is refused before anything touches the
  // disk.
  KL_TRY(TempAndTarget(folder, name, tempName, from, to));
  KL_TRY(KLWriteSyncedFile(folder, tempName, bytes, size, onWorker));
  // Without MOVEFILE_REPLACE_EXISTING: a file that took the name meanwhile is kept.
  if (!MoveFileA(from, to)) {
    // The code is read before DeleteFileA, which could replace the last error.
    const KLErr e = KLMapFileStepError(KLFileStep::kRename, GetLastError());
    (void)DeleteFileA(from);
    return e;
  }
  // From here the file already stands under its final name; a failure now tells only that the
  // folder sync did not succeed.
  return KLSyncFolder(folder, onWorker);
}

KLErr KLWriteFileDurably(const char* folder, const char* name, const char* tempName, const void* bytes,
                         uint32_t size) {
  char from[kKLPathMax + 1];
  char to[kKLPathMax + 1];
  KL_TRY(TempAndTarget(folder, name, tempName, from, to));
  KL_TRY(KLWriteSyncedFile(folder, tempName, bytes, size));
  // The temporary file is synced and closed by now, so the name never passes to contents still
  // being written.
  const KLErr e = KLReplaceFile(from, to);
  if (!e.ok()) {
    (void)DeleteFileA(from);
    return e;
  }
  return KLSyncFolder(folder);
}

KLErr KLWritePrivateFileDurably(const char* folder, const char* name, const char* tempName, const void* bytes,
                                uint32_t size) {
  unsigned fileMode = 0;
  unsigned folderMode = 0;
  vell::platform::GetHostCreationModes(&fileMode, &folderMode);
  // The mask only takes permissions away: 0644 becomes 0600, and 0400 stays 0400. The folder mode
  // is passed back unchanged.
  vell::platform::SetHostCreationModes(fileMode & 0600, folderMode);
  const KLErr e = KLWriteFileDurably(folder, name, tempName, bytes, size);
  // The result is held in `e` rather than returned at once, so the old modes come back after a
  // failure as well.
  vell::platform::SetHostCreationModes(fileMode, folderMode);
  return e;
}
