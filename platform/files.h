// The file system behind the Win32 file calls of platform/win32/file.h.
//
// Every function takes Windows paths and answers 0 or a Windows error number; the
// win32 facade only turns that into a BOOL or handle and the last error.
//
// Share modes: each open holds shared byte-range locks (open-file-description locks) on
// marker bytes far beyond any data of its file: one for each right it has, one for each
// sharing it refuses, one for being open. A new open, under a short exclusive lock on
// the file, checks the markers of every other open of the file in any process; a
// conflict is ERROR_SHARING_VIOLATION. Delete and rename refuse a file that someone has
// open (no open here shares delete). A file that cannot be opened for reading (write-only
// permissions) is opened without share checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/file.h"
#include "platform/win32/types.h"

namespace vell::platform {

// Files. `flags` are the FILE_FLAG_* values of CreateFileA. *existed (may be null) says
// whether the file was there before (CREATE_ALWAYS and OPEN_ALWAYS report it through
// ERROR_ALREADY_EXISTS).
DWORD FileOpen(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags, HANDLE* out,
               bool* existed);
// Transfers at `*offset` when it is not null (and then the handle's position, for a
// handle without FILE_FLAG_OVERLAPPED, moves past the data), else at the handle's
// position. A handle with FILE_FLAG_OVERLAPPED needs an offset (ERROR_INVALID_PARAMETER)
// and a read of it that starts at or past the end answers ERROR_HANDLE_EOF.
DWORD FileRead(HANDLE file, void* buffer, DWORD count, const uint64_t* offset, DWORD* done);
DWORD FileWrite(HANDLE file, const void* buffer, DWORD count, const uint64_t* offset, DWORD* done);
// method: FILE_BEGIN, FILE_CURRENT, FILE_END. ERROR_NEGATIVE_SEEK for a position below 0.
DWORD FileSeek(HANDLE file, int64_t distance, DWORD method, uint64_t* position);
DWORD FileSetEnd(HANDLE file);
DWORD FileSize(HANDLE file, uint64_t* size);
// Makes the data durable (fdatasync).
DWORD FileFlush(HANDLE file);
// Null arguments are neither read nor changed. The creation time lives in an extended
// attribute where the host file system has them (else the host's birth time, or the
// modification time, is reported and a new creation time is not kept).
DWORD FileGetTimes(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write);
DWORD FileSetTimes(HANDLE file, const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write);
// 0, ERROR_INVALID_HANDLE, or the error the host's close reported.
DWORD FileClose(HANDLE file);

// Whole files and folders. Delete, move and copy take a file's streams along.
DWORD FileDelete(std::string_view path);
// Renames. With `replace` an existing file `to` (not a folder, not open) is replaced in one
// step; else ERROR_ALREADY_EXISTS.
DWORD FileMove(std::string_view from, std::string_view to, bool replace = false);
// A second name for a file (a hard link). ERROR_ALREADY_EXISTS when `to` is there,
// ERROR_NOT_SUPPORTED when the host file system cannot link there.
DWORD FileLink(std::string_view existing, std::string_view to);
// Makes a folder's entries durable (fsync of the folder).
DWORD FolderSync(std::string_view path);
DWORD FileCopy(std::string_view from, std::string_view to, bool fail_if_exists);
DWORD FolderCreate(std::string_view path);
DWORD FolderRemove(std::string_view path);
DWORD PathAttributes(std::string_view path, DWORD* attributes);
DWORD SetPathAttributes(std::string_view path, DWORD attributes);

// Listings.
DWORD FindOpen(std::string_view pattern, bool folders_only, HANDLE* out, WIN32_FIND_DATAA* data);
DWORD FindNextEntry(HANDLE find, WIN32_FIND_DATAA* data);
DWORD FindEnd(HANDLE find);

// Drives and volumes: the root text is "X:\" or "X:".
UINT DriveTypeOfRoot(std::string_view root);
struct VolumeFacts {
  std::string label;
  DWORD serial = 0;
  DWORD max_component = 255;
  DWORD flags = 0;
  std::string file_system;
};
DWORD VolumeOfRoot(std::string_view root, VolumeFacts* out);
struct SpaceFacts {
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  DWORD free_clusters = 0;
  DWORD total_clusters = 0;
};
DWORD SpaceOfRoot(std::string_view root, SpaceFacts* out);

// The message text of a Windows error number ("...\r\n"), or empty when there is none.
std::string SystemMessageText(DWORD error);

// Other areas (threads, events, ...) register the closer of their handles; CloseHandle
// asks the file handles first, then each closer in turn. A closer answers false when the
// handle is not one of its own, else true with *error set (0 for success).
using HandleCloser = bool (*)(HANDLE handle, DWORD* error);
void RegisterHandleCloser(HandleCloser closer);

// Diagnostics and tests: file and listing handles open in this process.
size_t OpenFileHandleCount();

// FILETIME (100 ns units since 1601-01-01 UTC) from and to Unix time.
FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
void UnixFromFileTime(const FILETIME& time, int64_t* seconds, int64_t* nanoseconds);

}  // namespace vell::platform
