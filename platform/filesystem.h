// The file system behind the Win32 file calls, as one replaceable object.
//
// CreateFileA, ReadFile, WriteFile, FlushFileBuffers, CloseHandle (for file handles),
// DeleteFileA, MoveFileA, MoveFileExA, CreateHardLinkA, CopyFileA, the folder and
// attribute calls and the listings all go through the file system that is in use. The
// host's (platform/files.h) is in use unless a test or a tool puts another in its place:
// an in-memory one, or one that wraps another and fails chosen calls
// (testing/memfs.h, testing/faultfs.h). The methods take and answer what the functions of
// platform/files.h do: 0 or a Windows error number.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win32/file.h"
#include "platform/win32/types.h"

namespace vell::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual DWORD Open(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags, HANDLE* out,
                     bool* existed) = 0;
  virtual DWORD Read(HANDLE file, void* buffer, DWORD count, const uint64_t* offset, DWORD* done) = 0;
  virtual DWORD Write(HANDLE file, const void* buffer, DWORD count, const uint64_t* offset, DWORD* done) = 0;
  virtual DWORD Seek(HANDLE file, int64_t distance, DWORD method, uint64_t* position) = 0;
  virtual DWORD SetEnd(HANDLE file) = 0;
  virtual DWORD Size(HANDLE file, uint64_t* size) = 0;
  // Makes the file's data durable (it survives a crash of the machine once this answers 0).
  virtual DWORD Sync(HANDLE file) = 0;
  virtual DWORD GetTimes(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write) = 0;
  virtual DWORD SetTimes(HANDLE file, const FILETIME* creation, const FILETIME* last_access,
                         const FILETIME* last_write) = 0;
  // ERROR_INVALID_HANDLE for a handle that is not one of this file system's files (the
  // caller then asks the other kinds of handles).
  virtual DWORD Close(HANDLE file) = 0;

  virtual DWORD Delete(std::string_view path) = 0;
  // Renames; `replace` puts the file in place of an existing file `to` in one step (a
  // reader sees the old file or the new one, never neither).
  virtual DWORD Move(std::string_view from, std::string_view to, bool replace) = 0;
  // A second name for an existing file (ERROR_ALREADY_EXISTS when `to` is there,
  // ERROR_NOT_SUPPORTED where the file system cannot link).
  virtual DWORD Link(std::string_view existing, std::string_view to) = 0;
  virtual DWORD Copy(std::string_view from, std::string_view to, bool fail_if_exists) = 0;
  virtual DWORD FolderCreate(std::string_view path) = 0;
  virtual DWORD FolderRemove(std::string_view path) = 0;
  // Makes the folder's entries durable: files created, renamed or removed in it.
  virtual DWORD FolderSync(std::string_view path) = 0;
  virtual DWORD Attributes(std::string_view path, DWORD* attributes) = 0;
  virtual DWORD SetAttributes(std::string_view path, DWORD attributes) = 0;

  virtual DWORD FindOpen(std::string_view pattern, bool folders_only, HANDLE* out, WIN32_FIND_DATAA* data) = 0;
  virtual DWORD FindNext(HANDLE find, WIN32_FIND_DATAA* data) = 0;
  virtual DWORD FindEnd(HANDLE find) = 0;
};

// The host's file system (platform/files.h).
FileSystem& HostFileSystem();
// The file system in use.
FileSystem& Files();
// Puts `files` in use (null: the host's again) and returns the one that was. The caller
// keeps `files` alive while it is in use and swaps only while no file handle is open.
FileSystem* UseFileSystem(FileSystem* files);

// Permissions of what the host file system creates: 0666 and 0777 by default (less the
// umask). A server whose data folder is its own alone sets 0600 and 0700.
void SetHostCreationModes(unsigned file_mode, unsigned folder_mode);
// The modes in use, for a caller that narrows them for one file and puts them back.
void GetHostCreationModes(unsigned* file_mode, unsigned* folder_mode);

// Name matching of the file systems: both "*" and "*.*" match every name; a pattern ending
// in "." after a wildcard matches names without an extension; no regard to case.
bool MatchesFindPattern(std::string_view pattern, std::string_view name);

}  // namespace vell::platform
