// kernel32-, shell32- and mpr-shaped file calls: files, folders, listings, attributes,
// times, drives and volumes, the system message texts of error numbers.
//
// Paths are Windows paths, turned into host paths through the drive map only inside
// these calls (platform/paths.h). Names match without regard to case and keep their
// stored case; the streams ":AFP_Resource" and ":AFP_AfpInfo" are side files that follow
// their file. Share modes hold between processes (file locks); a conflict is
// ERROR_SHARING_VIOLATION. 8.3 short names do not exist: cAlternateFileName is always
// empty and GetShortPathNameA fails.
//
// Every call sets the last error as Win32 does (GetLastError, platform/win32/kernel.h).
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

// Access rights and share modes.
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define FILE_SHARE_READ 0x00000001UL
#define FILE_SHARE_WRITE 0x00000002UL
#define FILE_SHARE_DELETE 0x00000004UL

// Dispositions.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// Attributes and flags.
#define FILE_ATTRIBUTE_READONLY 0x00000001UL
#define FILE_ATTRIBUTE_HIDDEN 0x00000002UL
#define FILE_ATTRIBUTE_SYSTEM 0x00000004UL
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010UL
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020UL
#define FILE_ATTRIBUTE_NORMAL 0x00000080UL
#define FILE_FLAG_WRITE_THROUGH 0x80000000UL
#define FILE_FLAG_OVERLAPPED 0x40000000UL
#define FILE_FLAG_NO_BUFFERING 0x20000000UL
#define FILE_FLAG_RANDOM_ACCESS 0x10000000UL
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000UL
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000UL
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFUL

// SetFilePointer.
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFUL
#define INVALID_FILE_SIZE 0xFFFFFFFFUL

// GetDriveTypeA.
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

// File-system flags of GetVolumeInformationA.
#define FILE_CASE_SENSITIVE_SEARCH 0x00000001UL
#define FILE_CASE_PRESERVED_NAMES 0x00000002UL
#define FILE_UNICODE_ON_DISK 0x00000004UL
#define FILE_PERSISTENT_ACLS 0x00000008UL
#define FILE_NAMED_STREAMS 0x00040000UL

// SetErrorMode.
#define SEM_FAILCRITICALERRORS 0x0001U
#define SEM_NOGPFAULTERRORBOX 0x0002U
#define SEM_NOOPENFILEERRORBOX 0x8000U

// FormatMessageA.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100UL
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200UL
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000UL
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))

// The status an overlapped record holds while the system still works on it.
#define STATUS_PENDING 0x00000103UL

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;      // a Windows error number here; STATUS_PENDING while in progress
  ULONG_PTR InternalHigh;  // bytes transferred
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

typedef enum _FINDEX_INFO_LEVELS { FindExInfoStandard = 0, FindExInfoBasic = 1 } FINDEX_INFO_LEVELS;
typedef enum _FINDEX_SEARCH_OPS {
  FindExSearchNameMatch = 0,
  FindExSearchLimitToDirectories = 1,
  FindExSearchLimitToDevices = 2
} FINDEX_SEARCH_OPS;

// Files. A handle opened with FILE_FLAG_OVERLAPPED reads and writes only with an
// OVERLAPPED record, at its offset; transfers complete before the call returns (TRUE,
// with Internal 0 and InternalHigh the count), so GetOverlappedResult never waits.
// A folder opens only with FILE_FLAG_BACKUP_SEMANTICS (for its times).
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE template_file);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
BOOL SetEndOfFile(HANDLE file);
DWORD GetFileSize(HANDLE file, LPDWORD size_high);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write);

// Closes a handle of any kind: files here, and the kinds other areas register with
// vell::platform::RegisterHandleCloser (platform/files.h).
BOOL CloseHandle(HANDLE object);

// Whole files and folders.
BOOL DeleteFileA(LPCSTR path);
BOOL MoveFileA(LPCSTR existing, LPCSTR new_path);
// MOVEFILE_REPLACE_EXISTING replaces an existing file (not a folder) in one step;
// MOVEFILE_WRITE_THROUGH returns once the move is durable (the folder is synced).
#define MOVEFILE_REPLACE_EXISTING 0x00000001UL
#define MOVEFILE_WRITE_THROUGH 0x00000008UL
BOOL MoveFileExA(LPCSTR existing, LPCSTR new_path, DWORD flags);
// A second name for a file; ERROR_NOT_SUPPORTED where the file system cannot link.
BOOL CreateHardLinkA(LPCSTR new_path, LPCSTR existing, LPSECURITY_ATTRIBUTES security);
BOOL CopyFileA(LPCSTR existing, LPCSTR new_path, BOOL fail_if_exists);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryA(LPCSTR path);
DWORD GetFileAttributesA(LPCSTR path);
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);

// Listings. "." and ".." come first in a folder that is not a drive's root, as on
// Windows; side files and host names no Windows name could hold never show. Entries
// come sorted by name without regard to case.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
HANDLE FindFirstFileExA(LPCSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS search,
                        LPVOID filter, DWORD flags);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);

// Paths.
DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* file_part);
DWORD GetShortPathNameA(LPCSTR long_path, LPSTR buffer, DWORD size);

// Drives and volumes (root paths "X:\").
UINT GetDriveTypeA(LPCSTR root);
DWORD GetLogicalDrives();
BOOL GetVolumeInformationA(LPCSTR root, LPSTR volume_name, DWORD volume_name_size, LPDWORD serial,
                           LPDWORD max_component_length, LPDWORD file_system_flags, LPSTR file_system_name,
                           DWORD file_system_name_size);
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                       LPDWORD free_clusters, LPDWORD total_clusters);
// The remote name of a network drive ("X:"): NO_ERROR, ERROR_MORE_DATA (*length set to
// the size needed), ERROR_NOT_CONNECTED for a drive that is not a network drive,
// ERROR_BAD_DEVICE for a name that is not a drive.
DWORD WNetGetConnectionA(LPCSTR local_name, LPSTR remote_name, LPDWORD length);

// Error mode: kept and returned; this system never shows a dialog for a missing medium.
UINT SetErrorMode(UINT mode);

// The system message text of an error number (FORMAT_MESSAGE_FROM_SYSTEM, optionally
// FORMAT_MESSAGE_ALLOCATE_BUFFER, in which case `buffer` is really an LPSTR* and the
// text is freed with LocalFree). Returns the length, or 0 with ERROR_MR_MID_NOT_FOUND for
// a number without a text. Other sources are not supported (0, ERROR_INVALID_PARAMETER).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer, DWORD size,
                     void* arguments);
HGLOBAL LocalFree(HGLOBAL memory);
