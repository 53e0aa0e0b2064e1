// Windows paths at the edge: where a Windows-style path lies on the host.
//
// The code above speaks Windows paths ("C:\POST\USERS.DAT"); they are turned into host
// paths only here, at the system-call edge:
//  - the drive letter goes through the drive map (platform/drives.h); a path without a
//    drive is taken from the root of C: (the current folder of every program);
//  - backslashes and slashes both separate; "." is dropped and ".." goes up but never
//    above the drive's root; trailing dots and spaces of a component are dropped, as
//    Windows does;
//  - each component that exists is matched without regard to case (ASCII letters; an
//    exact match wins), so the stored case is kept; a component that does not exist
//    keeps the case it was given;
//  - a symbolic link that would lead outside the drive's root is refused;
//  - the named streams ":AFP_Resource" and ":AFP_AfpInfo" of a file or folder are side
//    files beside it, "<name>:AFP_Resource" and "<name>:AFP_AfpInfo". No Windows name can
//    hold a colon, so they never clash with a file and never show in listings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

namespace vell::platform {

enum class StreamKind { kNone = 0, kResource = 1, kAfpInfo = 2 };

// "AFP_Resource" / "AFP_AfpInfo" (no colon); empty for kNone.
const char* StreamName(StreamKind kind);

// A Windows path taken apart.
struct WindowsPath {
  char drive = 'C';                     // upper case
  std::vector<std::string> components;  // from the root; empty for the root itself
  StreamKind stream = StreamKind::kNone;
};

// Parses a Windows path. `wildcards_in_last` lets the last component hold "*" and "?"
// (search patterns). Returns 0, ERROR_INVALID_NAME (a character no Windows name may
// hold, a wildcard elsewhere, a colon that is neither a drive's nor a known stream's, a
// stream on a drive's root, an empty path), ERROR_BAD_NETPATH (a "\\server\share"
// path), or ERROR_FILENAME_EXCED_RANGE (a component of more than 255 characters).
DWORD ParseWindowsPath(std::string_view path, WindowsPath* out, bool wildcards_in_last = false);

// The canonical text of a parsed path: "C:\A\B" ("C:\" for a root), with ":<stream>".
std::string FormatWindowsPath(const WindowsPath& path);

// Where a Windows path lies on the host.
struct HostLocation {
  char drive = 0;
  std::string root;    // host folder of the drive's root
  std::string folder;  // host folder that holds the item (empty for a root)
  std::string name;    // the item's name: its stored case when it exists (empty for a root)
  std::string path;    // host path of the item
  bool exists = false;
  bool is_folder = false;
  StreamKind stream = StreamKind::kNone;
  std::string stream_path;  // host path of the stream's side file
  bool stream_exists = false;

  // The host path the data of the location lives in: the stream's side file when a
  // stream was named, else the item.
  const std::string& data_path() const { return stream == StreamKind::kNone ? path : stream_path; }
};

// Resolves a Windows path through the drive map. Returns 0 (the item itself need not
// exist: see `exists`), ERROR_PATH_NOT_FOUND when the drive is not mapped or a folder on
// the way is missing or is a file, ERROR_ACCESS_DENIED when a symbolic link leads outside
// the drive's root, or an error of ParseWindowsPath.
DWORD ResolveWindowsPath(std::string_view path, HostLocation* out);
DWORD ResolveParsedPath(const WindowsPath& path, HostLocation* out);

// Host path for a Windows path ("C:\A\B" with C: on the data folder gives "<data>/A/B",
// in the stored case of what exists). A path without a drive is taken from the root of
// C:. Returns an empty string when the path cannot be resolved (a drive that is not
// mapped, a bad name, a folder on the way missing, a link leading outside the root).
std::string HostPathFromWindows(std::string_view windows_path);

// The Windows path of a host path inside one of the mapped drives ("C:\A\B"), or empty
// when it lies in none.
std::string WindowsPathFromHost(const std::string& host_path);

// The full Windows path as GetFullPathNameA gives it: drive added, separators made
// backslashes, "." and ".." worked out (never above the root); no file-system access.
// Empty for a path that does not parse.
std::string FullWindowsPath(std::string_view path);

// Names that arrive from outside (a peer, a file, a user).
// True when `name` is one plain name: not empty, at most 255 characters, no separator,
// colon, wildcard, control character or other character a Windows name may not hold,
// and not "." or "..".
bool IsPlainFileName(std::string_view name);
// Joins a relative path from outside ("sub\name") to a Windows folder path. Refuses an
// absolute path, a drive, a stream or a ".." component with ERROR_ACCESS_DENIED, and a
// name that does not parse with its parse error; *out is then empty.
DWORD JoinOutsideName(std::string_view folder, std::string_view relative, std::string* out);

// Side files and listings.
std::string SideFileName(std::string_view stored_name, StreamKind kind);
// True for a host file name that a Windows listing may show: no colon (side files),
// no backslash and no other character a Windows name cannot hold; not "." or "..".
bool IsListableHostName(std::string_view host_name);

// False for a host path that is a symbolic link leading outside the host folder `root`
// (or nowhere); true for anything else.
bool LinkStaysUnder(const std::string& host_path, const std::string& root);

// Name comparison of the file system: ASCII letters without regard to case, other bytes
// exactly.
bool SameNameNoCase(std::string_view a, std::string_view b);

}  // namespace vell::platform
