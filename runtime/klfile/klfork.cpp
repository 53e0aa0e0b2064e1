// Resource forks and Finder information: the Macintosh information query over the two
// streams of a file, and the file information operations of the disk file.

#include "runtime/klfile/klfork.h"

#include <cstring>

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "platform/win32/time.h"
#include "runtime/kliorequest.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klfile/klvolume.h"

namespace {

// Opens one stream of a file for reading the way the query does; INVALID_HANDLE_VALUE
// when it cannot be opened.
HANDLE OpenStream(const char* stream_path) {
  return CreateFileA(stream_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_RANDOM_ACCESS, nullptr);
}

// path + stream into out (kKLStreamPathMax + 1 bytes); false when it would be longer.
bool StreamPath(const char* path, const char* stream, char* out) {
  const size_t length = strnlen(path, kKLStreamPathMax + 1);
  const size_t stream_length = std::strlen(stream);
  if (length + stream_length > static_cast<size_t>(kKLStreamPathMax)) return false;
  std::memcpy(out, path, length);
  std::memcpy(out + length, stream, stream_length + 1);
  return true;
}

KLOSType BigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Type and creator from the Finder information stream: 0, 4103 path too long, 4105 when
// the stream is missing or shorter than the two codes.
KLErr ReadFinderInfo(const char* path, KLOSType* type, KLOSType* creator) {
  char stream_path[kKLStreamPathMax + 1];
  if (!StreamPath(path, kKLAfpInfoStream, stream_path)) return kKLErrBadPath;
  HANDLE h = OpenStream(stream_path);
  if (h == INVALID_HANDLE_VALUE) return kKLErrFileNotFound;
  uint8_t codes[kKLAfpInfoReadLength];
  DWORD got = 0;
  const bool ok = SetFilePointer(h, kKLAfpInfoTypeOffset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                  ReadFile(h, codes, sizeof codes, &got, nullptr) && got == sizeof codes;
  CloseHandle(h);
  if (!ok) return kKLErrFileNotFound;
  if (type) *type = BigEndian32(codes);
  if (creator) *creator = BigEndian32(codes + (kKLAfpInfoCreatorOffset - kKLAfpInfoTypeOffset));
  return kNoErr;
}

// The length of the resource stream: 0, 4105 path too long or stream missing, 4128 when
// its length cannot be read.
KLErr ReadResourceSize(const char* path, uint32_t* size) {
  char stream_path[kKLStreamPathMax + 1];
  if (!StreamPath(path, kKLResourceStream, stream_path)) return kKLErrFileNotFound;
  HANDLE h = OpenStream(stream_path);
  if (h == INVALID_HANDLE_VALUE) return kKLErrFileNotFound;
  const DWORD end = SetFilePointer(h, 0, nullptr, FILE_END);
  CloseHandle(h);
  if (end == INVALID_SET_FILE_POINTER) return kKLErrSeek;
  if (size) *size = end;
  return kNoErr;
}

}  // namespace

KLErr KLGetAFPInfo(const char* path, uint32_t* resourceSize, KLOSType* type, KLOSType* creator) {
  if (path == nullptr) return kKLErrProgram;
  KLErr e = ReadFinderInfo(path, type, creator);
  if (e.ok()) {
    if (resourceSize) *resourceSize = 0;
    e = ReadResourceSize(path, resourceSize);
  }
  // Missing streams are missing information, not an error: the values stay as they were.
  return e.code() == kKLErrFileNotFound ? KLErr(kNoErr) : e;
}

KLErr CDiskFile::GetInfo(KLFileInfo* info, uint32_t flags) {
  if (info == nullptr) return kKLErrProgram;
  char path[kKLPathMax + 1];
  const KLErr path_error = GetFullPath(path, sizeof path);
  std::memset(info, 0, sizeof *info);
  KL_TRY(path_error);
  KLDirEntry entry;
  KL_TRY(KLGetDirEntry(path, &entry, overlapped_));
  if (flags & kKLListMacInfo) {
    KL_TRY(KLGetAFPInfoRequest(path, &info->resourceSize, &info->type, &info->creator, overlapped_));
  }
  const size_t n = strnlen(entry.name, kKLNameMax);
  info->name[0] = static_cast<unsigned char>(n);
  std::memcpy(info->name + 1, entry.name, n);
  info->finderFlags = 0;
  info->creationTime = entry.creationTime;
  info->modificationTime = entry.modificationTime;
  info->dataSize = entry.dataSize;
  return kNoErr;
}

KLErr CDiskFile::SetInfo(const KLFileInfo* info) {
  if (info == nullptr) return kKLErrProgram;
  const bool opened_here = !IsOpen();
  if (opened_here) KL_TRY(Open(kKLReadWrite, kKLShareAll));

  // KLSeconds count local time: local file times first, then UTC for the system.
  FILETIME local_creation, local_modification, creation, modification;
  KLSecondsToFileTime(info->creationTime, &local_creation);
  KLSecondsToFileTime(info->modificationTime, &local_modification);
  LocalFileTimeToFileTime(&local_creation, &creation);
  LocalFileTimeToFileTime(&local_modification, &modification);

  uint32_t status = 0;
  if (overlapped_) {
    KLIORequest r;
    KLIORequestInit(&r);
    r.operation = kKLIOSetInfo;
    r.handle = file_handle_;
    r.p1 = &creation;
    r.p2 = &modification;
    r.p3 = &modification;
    status = KLIORequestSubmit(&r, KLIOFileOperation, KLMayUseWorker(overlapped_));
  } else if (!SetFileTime(file_handle_, &creation, &modification, &modification)) {
    status = GetLastError();
  }
  if (opened_here) (void)Close(0);
  return KLMapFileError(status);
}

KLSeconds CDiskFile::GetModificationDate() {
  char path[kKLPathMax + 1];
  // A path that does not fit answers its code in place of a date, as callers expect.
  const KLErr e = GetFullPath(path, sizeof path);
  if (!e.ok()) return static_cast<KLSeconds>(e.code());
  return KLGetModificationTime(path, overlapped_);
}

KLErr KLWriteFinderInfo(const char* path, KLOSType type, KLOSType creator) {
  if (path == nullptr) return kKLErrProgram;
  char stream_path[kKLStreamPathMax + 1];
  if (!StreamPath(path, kKLAfpInfoStream, stream_path)) return kKLErrBadPath;
  uint8_t record[kKLAfpInfoWriteLength] = {};
  for (int i = 0; i < 4; ++i) {
    record[kKLAfpInfoTypeOffset + i] = static_cast<uint8_t>(type >> (24 - 8 * i));
    record[kKLAfpInfoCreatorOffset + i] = static_cast<uint8_t>(creator >> (24 - 8 * i));
  }
  HANDLE h = CreateFileA(stream_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return KLMapFileError(GetLastError());
  DWORD done = 0;
  const bool wrote = WriteFile(h, record, sizeof record, &done, nullptr) != 0;
  const DWORD error = wrote ? 0 : GetLastError();
  const bool closed = CloseHandle(h) != 0;
  if (!wrote) return KLMapFileStepError(KLFileStep::kWrite, error);
  if (done != sizeof record) return kKLErrFileWrite;
  return closed ? KLErr(kNoErr) : KLMapFileStepError(KLFileStep::kClose, GetLastError());
}
