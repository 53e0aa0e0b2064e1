/*
 * Translates Windows path text into places on the host's file system and back. ParseWindowsPath
 * cleans the text into components without touching the disk; ResolveParsedPath then walks them
 * down from the drive's host root, looking for a differently cased name where the exact one is
 * missing. A path that went through a link is refused when its real place lies outside that root.
 * Walks share a locked table of folders found earlier, whose entries are checked against the disk
 * before use. Joining an outside name to a folder works on the text alone and has stricter rules
 * than parsing.
 */
#include "platform/paths.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/drives.h"
#include "platform/errno_map.h"
#include "platform/foldernames.h"
#include "platform/win32/errors.h"

namespace vell::platform {
namespace {

constexpr size_t kMaxComponent = 255;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Folds a to z only; other bytes, such as those of UTF-8 letters, stay as they are whatever the
// locale.
char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Characters no Windows name may hold (besides the separators and the colon).
bool IsForbiddenNameChar(char c, bool allow_wildcards) {
  // Where char is signed, bytes from 128 up are negative and would pass for control characters
  // without this cast.
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 32) return true;
  switch (c) {
    case '<':
    case '>':
    case '"':
    case '|':
      return true;
    case '*':
    case '?':
      return !allow_wildcards;
    default:
      return false;
  }
}

// Windows drops trailing dots and spaces of a component ("a. " names "a").
std::string_view StripTrailingDotsAndSpaces(std::string_view c) {
  // Stripping would empty these two, and ParseWindowsPath has to tell ".." apart. A name such as
  // "..." does strip to nothing.
  if (c == "." || c == "..") return c;
  while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.remove_suffix(1);
  return c;
}

// Takes the text after the colon of a name, so "AFP_Resource:$DATA" loses its last six characters
// and matches. Any other stream gives kNone, which the parser reports as an invalid name.
StreamKind StreamOfName(std::string_view s) {
  // An explicit ":$DATA" type is the same stream.
  if (s.size() > 6 && SameNameNoCase(s.substr(s.size() - 6), ":$DATA")) s.remove_suffix(6);
  if (SameNameNoCase(s, "AFP_Resource")) return StreamKind::kResource;
  if (SameNameNoCase(s, "AFP_AfpInfo")) return StreamKind::kAfpInfo;
  return StreamKind::kNone;
}

// Empty pieces are dropped, so "a\\b/" gives "a" and "b". The views point into the caller's text,
// which must outlive them.
std::vector<std::string_view> SplitComponents(std::string_view p) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); ++i) {
    // The step past the end closes the last piece, which no separator follows.
    if (i == p.size() || IsSeparator(p[i])) {
      if (i > start) pieces.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// realpath allocates the result, which is freed here after copying. Empty means failure, and
// RealPathInside takes that as outside.
std::string RealPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string s = r;
  std::free(r);
  return s;
}

// The character after the root must be a slash, or /srv/ab would count as inside /srv/a. The root
// "/" is answered first because its own slash is already the last character.
bool IsInside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

// True when the path, all links followed, lies inside the root (links followed too).
bool RealPathInside(const std::string& path, const std::string& root) {
  std::string real = RealPath(path);
  std::string real_root = RealPath(root);
  return !real.empty() && !real_root.empty() && IsInside(real, real_root);
}

// The folders that held the last items resolved: a folder's Windows path (as asked, under its
// drive's host root) to its host path in stored case and its identity. A walk that meets no
// link keeps the folder it ended in, so the next item of that folder costs one stat of the
// folder (same device and inode, still a folder: nothing on the way changed) and one of the
// item, not one per component. Files are opened from the task and from I/O workers: one lock.
struct KnownFolder {
  std::string host;
  FolderId id;
};
constexpr size_t kKnownFoldersMax = 512;
std::mutex gKnownFoldersLock;
std::unordered_map<std::string, KnownFolder>& KnownFolders() {
  static auto* folders = new std::unordered_map<std::string, KnownFolder>;  // lives to the end of the process
  return *folders;
}

// Joins the root and all components but the last: root /h with docs\a.txt gives "/h\docs". The
// spelling is kept as asked, so "DOCS" gets an entry of its own.
std::string KnownFolderKey(const std::string& root, const WindowsPath& wp) {
  std::string key = root;
  for (size_t i = 0; i + 1 < wp.components.size(); ++i) {
    key += '\\';
    key += wp.components[i];
  }
  return key;
}

// The host folder kept for `key`, when a stat shows it is still that folder.
bool FindKnownFolder(const std::string& key, KnownFolder* out) {
  {
    // The entry is copied out under the lock and the disk is asked after its release, so a slow
    // file system does not hold up other threads.
    std::lock_guard<std::mutex> hold(gKnownFoldersLock);
    auto it = KnownFolders().find(key);
    if (it == KnownFolders().end()) return false;
    *out = it->second;
  }
  struct stat st {};
  // With lstat, a folder since replaced by a link fails the test and is walked afresh, which
  // brings back the check on links.
  if (::lstat(out->host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == out->id.dev &&
      st.st_ino == out->id.ino)
    return true;
  std::lock_guard<std::mutex> hold(gKnownFoldersLock);
  KnownFolders().erase(key);
  return false;
}

void KeepKnownFolder(const std::string& key, const std::string& host, FolderId id) {
  std::lock_guard<std::mutex> hold(gKnownFoldersLock);
  auto& folders = KnownFolders();
  // A full table is emptied rather than trimmed; the loss costs only new walks.
  if (folders.size() >= kKnownFoldersMax) folders.clear();
  folders[key] = KnownFolder{host, id};
}

}  // namespace

// These names are also the endings of side files on disk and must agree with StreamOfName.
const char* StreamName(StreamKind kind) {
  switch (kind) {
    case StreamKind::kResource: return "AFP_Resource";
    case StreamKind::kAfpInfo: return "AFP_AfpInfo";
    default: return "";
  }
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Returns 0 or a Windows error, after which *out may be partly filled. "c:\docs\old\..\a. " gives
// drive C with "docs" and "a". Since separators only split, "C:a" means the same as "C:\a".
DWORD ParseWindowsPath(std::string_view p, WindowsPath* out, bool wildcards_in_last) {
  *out = WindowsPath{};
  if (p.empty()) return ERROR_PATH_NOT_FOUND;
  if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) return ERROR_BAD_NETPATH;
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    out->drive = FoldAscii(p[0]);
    p.remove_prefix(2);
  }
  std::vector<std::string_view> pieces = SplitComponents(p);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    std::string_view piece = pieces[i];
    size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      // The drive's colon is already gone, so another one can only start a stream, and only the
      // last piece may have one.
      if (!last) return ERROR_INVALID_NAME;
      out->stream = StreamOfName(piece.substr(colon + 1));
      if (out->stream == StreamKind::kNone) return ERROR_INVALID_NAME;
      piece = piece.substr(0, colon);
    }
    bool wild = false;
    for (char c : piece) {
      if (IsForbiddenNameChar(c, wildcards_in_last && last)) return ERROR_INVALID_NAME;
      wild = wild || c == '*' || c == '?';
    }
    // A search pattern keeps its trailing dot: "*." asks for names without an extension.
    if (!wild) piece = StripTrailingDotsAndSpaces(piece);
    if (piece.size() > kMaxComponent) return ERROR_FILENAME_EXCED_RANGE;
    if (piece == "..") {
      if (out->stream != StreamKind::kNone) return ERROR_INVALID_NAME;
      // At the top of the drive ".." stays there, so the components never lead above the root.
      if (!out->components.empty()) out->components.pop_back();
    } else if (piece.empty() || piece == ".") {
      // A stream needs a named item before it, and this piece names none.
      if (out->stream != StreamKind::kNone) return ERROR_INVALID_NAME;
    } else {
      out->components.emplace_back(piece);
    }
  }
  if (out->stream != StreamKind::kNone && out->components.empty()) return ERROR_INVALID_NAME;
  return 0;
}

std::string FormatWindowsPath(const WindowsPath& path) {
  std::string s;
  s += path.drive;
  s += ":\\";
  for (size_t i = 0; i < path.components.size(); ++i) {
    if (i) s += '\\';
    s += path.components[i];
  }
  if (path.stream != StreamKind::kNone) {
    s += ':';
    s += StreamName(path.stream);
  }
  return s;
}

// For example "a.txt:AFP_Resource". The colon makes IsListableHostName refuse side files.
std::string SideFileName(std::string_view stored_name, StreamKind kind) {
  std::string s(stored_name);
  s += ':';
  s += StreamName(kind);
  return s;
}

bool IsListableHostName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxComponent) return false;
  // Parsing strips these endings, so a host file with such a name could not be reached by the name
  // listed.
  if (name.back() == '.' || name.back() == ' ') return false;
  for (char c : name) {
    if (c == ':' || c == '\\' || IsForbiddenNameChar(c, false)) return false;
  }
  return true;
}

bool IsPlainFileName(std::string_view name) {
  if (!IsListableHostName(name)) return false;
  for (char c : name) {
    if (c == '/') return false;
  }
  return true;
}

// Anything but a link, a missing path included, gives true. A link whose target is missing gives
// false, because its real path cannot be found.
bool LinkStaysUnder(const std::string& host_path, const std::string& root) {
  struct stat st {};
  if (::lstat(host_path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  return RealPathInside(host_path, root);
}

// Success does not mean that the item exists: when only the last component is missing, the result
// is 0 with exists false and the folder, name and path filled in, as creating it needs. A missing
// folder on the way is an error.
DWORD ResolveParsedPath(const WindowsPath& wp, HostLocation* out) {
  *out = HostLocation{};
  out->drive = wp.drive;
  out->stream = wp.stream;
  out->root = DriveHostRoot(wp.drive);
  if (out->root.empty()) return ERROR_PATH_NOT_FOUND;

  struct stat st {};
  if (wp.components.empty()) {
    out->path = out->root;
    out->exists = ::stat(out->root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out->is_folder = out->exists;
    return 0;
  }

  bool saw_link = false;
  std::string dir = out->root;
  FolderId dir_id;  // known once a component was found in it (the root's is asked for when needed)
  bool dir_known = false;
  size_t first = 0;
  // A single component lies in the root itself, so there is no folder to look up.
  const std::string key = wp.components.size() > 1 ? KnownFolderKey(out->root, wp) : std::string();
  if (KnownFolder known; !key.empty() && FindKnownFolder(key, &known)) {
    dir = std::move(known.host);
    dir_id = known.id;
    dir_known = true;
    // Only the last component is left to find: for a\b\c the walk starts at index 2.
    first = wp.components.size() - 1;
  }
  for (size_t i = first; i < wp.components.size(); ++i) {
    const bool last = i + 1 == wp.components.size();
    std::string name = wp.components[i];
    // A drive on the host's root ("/") joins without doubling the slash.
    const std::string base = dir == "/" ? std::string() : dir;
    std::string candidate = base + "/" + name;
    // The exact spelling is tried first; the folder is searched without regard to case only when
    // that name does not exist.
    bool found = ::lstat(candidate.c_str(), &st) == 0;
    if (!found) {
      if (errno == ENOTDIR) return ERROR_PATH_NOT_FOUND;
      if (errno != ENOENT) return WinErrorFromErrno(errno);
      // Only the root can still be unknown here, as each component found records its identity for
      // the next step.
      if (!dir_known && ::stat(dir.c_str(), &st) == 0) {
        dir_id = FolderId{st.st_dev, st.st_ino};
        dir_known = true;
      }
      std::string match = dir_known ? FindNameNoCase(dir, dir_id, name) : std::string();
      if (!match.empty()) {
        name = match;
        candidate = base + "/" + name;
        // Asked again because st must describe the matched name, which may also have vanished
        // since the search.
        found = ::lstat(candidate.c_str(), &st) == 0;
      }
    }
    if (!found) {
      if (!last) return ERROR_PATH_NOT_FOUND;
      out->folder = dir;
      out->name = name;
      out->path = candidate;
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      saw_link = true;
      // From here st describes the link's target, so the folder tests and the identity kept below
      // are those of the target.
      if (::stat(candidate.c_str(), &st) != 0) return ERROR_ACCESS_DENIED;  // a link we cannot follow
    }
    if (!last && !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    if (last) {
      out->folder = dir;
      out->name = name;
      out->path = candidate;
      out->exists = true;
      out->is_folder = S_ISDIR(st.st_mode);
    }
    dir = candidate;
    dir_id = FolderId{st.st_dev, st.st_ino};
    dir_known = true;
    // This is the parent of the last item, the folder that the key names. One reached through a
    // link is not kept, since a later walk starting from it would not see the link and would skip
    // the check after the loop.
    if (i + 2 == wp.components.size() && !saw_link) KeepKnownFolder(key, dir, dir_id);
  }

  // A missing item has no real path, so its folder is checked instead.
  if (saw_link && !RealPathInside(out->exists ? out->path : out->folder, out->root)) return ERROR_ACCESS_DENIED;

  if (wp.stream != StreamKind::kNone) {
    // The side file lies next to the item under its stored name. Its path is set even when it does
    // not exist yet, and a link in its place is refused.
    out->stream_path = out->folder + "/" + SideFileName(out->name, wp.stream);
    if (::lstat(out->stream_path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return ERROR_ACCESS_DENIED;
      out->stream_exists = true;
    }
  }
  return 0;
}

DWORD ResolveWindowsPath(std::string_view path, HostLocation* out) {
  WindowsPath wp;
  if (DWORD e = ParseWindowsPath(path, &wp)) {
    *out = HostLocation{};
    return e;
  }
  return ResolveParsedPath(wp, out);
}

std::string HostPathFromWindows(std::string_view windows_path) {
  HostLocation loc;
  if (ResolveWindowsPath(windows_path, &loc) != 0) return {};
  return loc.data_path();
}

// With root /h, "/h/a/b" gives "C:\a\b" for drive C. The result is empty when no drive covers the
// path.
std::string WindowsPathFromHost(const std::string& host_path) {
  char drive = DriveOfHostPath(host_path);
  if (!drive) return {};
  std::string root = DriveHostRoot(drive);
  // The root "/" is not cut off, because its slash is also the one that starts the rest.
  std::string rest = host_path.substr(root == "/" ? 0 : root.size());
  std::string s;
  s += drive;
  s += ':';
  for (char c : rest) s += (c == '/') ? '\\' : c;
  // The root itself leaves just "C:" and gets its backslash here. The next line drops a trailing
  // one from longer paths but keeps "C:\".
  if (s.size() == 2) s += '\\';
  if (s.size() > 3 && s.back() == '\\') s.pop_back();
  return s;
}

// Wildcards may stand in the last component, so search patterns pass. The disk is not asked, and
// text that does not parse gives an empty string.
std::string FullWindowsPath(std::string_view path) {
  WindowsPath wp;
  if (ParseWindowsPath(path, &wp, /*wildcards_in_last=*/true) != 0) return {};
  return FormatWindowsPath(wp);
}

// All pieces are checked before the first is joined, and *out stays empty on an error. "C:\x" with
// "a/b" gives "C:\x\a\b".
DWORD JoinOutsideName(std::string_view folder, std::string_view relative, std::string* out) {
  out->clear();
  if (relative.empty()) return ERROR_INVALID_NAME;
  if (IsSeparator(relative[0])) return ERROR_ACCESS_DENIED;  // absolute, or a network path
  std::vector<std::string_view> pieces = SplitComponents(relative);
  if (pieces.empty()) return ERROR_INVALID_NAME;
  for (std::string_view piece : pieces) {
    if (piece.find(':') != std::string_view::npos) return ERROR_ACCESS_DENIED;  // a drive or a stream
    std::string_view stripped = StripTrailingDotsAndSpaces(piece);
    // Parsing would resolve or skip these; here they are refused, so the name cannot climb out of
    // the folder. The empty case also catches ".. " and "...", which strip to nothing.
    if (stripped.empty() || stripped == "." || stripped == "..") return ERROR_ACCESS_DENIED;
    for (char c : piece) {
      if (IsForbiddenNameChar(c, false)) return ERROR_INVALID_NAME;
    }
    if (stripped.size() > kMaxComponent) return ERROR_FILENAME_EXCED_RANGE;
  }
  std::string joined(folder);
  for (std::string_view piece : pieces) {
    // No separator is added after "C:" or to an empty folder, so an empty folder leaves the name
    // relative.
    if (!joined.empty() && !IsSeparator(joined.back()) && joined.back() != ':') joined += '\\';
    joined += piece;
  }
  *out = std::move(joined);
  return 0;
}

}  // namespace vell::platform
