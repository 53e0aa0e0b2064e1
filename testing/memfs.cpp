/*
 * Answers Win32-style file calls from a tree of nodes per drive, giving Win32 error codes as
 * return values. Path calls take the lock, resolve the path with Locate, then work on the node or
 * on its parent's live map; handle calls look up files_ or finds_ instead. Changes land on the
 * live side of a node, and only Sync, FolderSync and PutDurable carry them to the durable side,
 * which Crash goes back to. So a new file outlives a crash with its contents only once its data is
 * synced and every entry on its path is durable.
 */
#include "testing/memfs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/paths.h"

namespace vell::testing {
namespace {

// Handle values of their own, apart from the host's files (0x0F11E...) and addresses.
constexpr uintptr_t kTag = 0x0F12E00000000000ULL;
// Covers the top 20 bits, which leaves the low 44 for the counter in NewHandle; Close tests these
// bits before it looks a handle up.
constexpr uintptr_t kTagMask = 0xFFFFF00000000000ULL;

// Makes the keys of the entry maps. Only a to z are folded, so two names that differ in the case
// of a non-ASCII letter are two entries.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// Builds one search result. The memset leaves the times and the short name zero, and snprintf cuts
// a name that is too long for cFileName but still ends it with a null.
void Fill(WIN32_FIND_DATAA* d, const std::string& name, bool folder, bool read_only, uint64_t size) {
  std::memset(d, 0, sizeof *d);
  d->dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (read_only) d->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  // The size is split into two 32-bit halves: 5 GiB is 0x140000000, so high is 1 and low is
  // 0x40000000.
  d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d->nFileSizeLow = static_cast<DWORD>(size);
  std::snprintf(d->cFileName, sizeof d->cFileName, "%s", name.c_str());
}

}  // namespace

MemFiles::MemFiles() = default;
MemFiles::~MemFiles() = default;

// Resolves a path for the other methods, which must already hold mutex_, since it takes no lock
// itself. A missing last name is no error: the result is 0 with a null node, and parent, key and
// name say where an entry would go, so each caller picks its own error. A missing folder on the
// way, or a file in its place, is ERROR_PATH_NOT_FOUND.
DWORD MemFiles::Locate(std::string_view path, Where* out, bool wildcards) {
  platform::WindowsPath wp;
  if (DWORD e = platform::ParseWindowsPath(path, &wp, wildcards)) return e;
  if (wp.stream != platform::StreamKind::kNone) return ERROR_NOT_SUPPORTED;
  // A drive's root is made the first time its letter is used, even by a mere query.
  auto& root = roots_[wp.drive];
  if (!root) {
    root = std::make_shared<Node>();
    root->folder = true;
  }
  *out = Where{};
  // A bare root gives a node but no parent or name. Callers that change the parent's entries rely
  // on this to turn a root down.
  if (wp.components.empty()) {
    out->node = root;
    return 0;
  }
  std::shared_ptr<Node> at = root;
  // Walks all components but the last. For a path with the components a, b and c.txt it ends with
  // the node of b as parent and C.TXT as key.
  for (size_t i = 0; i + 1 < wp.components.size(); ++i) {
    auto it = at->live.find(Upper(wp.components[i]));
    if (it == at->live.end() || !it->second.node->folder) return ERROR_PATH_NOT_FOUND;
    at = it->second.node;
  }
  out->parent = at;
  out->name = wp.components.back();
  out->key = Upper(out->name);
  auto it = at->live.find(out->key);
  if (it != at->live.end()) out->node = it->second.node;
  return 0;
}

MemFiles::OpenFile* MemFiles::FileOf(HANDLE h) {
  auto it = files_.find(reinterpret_cast<uintptr_t>(h));
  return it == files_.end() ? nullptr : &it->second;
}

// The counter is shared by file and search handles and is not reset by Crash, so a handle from
// before a crash does not come to mean a newer one.
HANDLE MemFiles::NewHandle() { return reinterpret_cast<HANDLE>(kTag | ++next_handle_); }

// Call this before changing bytes in place. After a Sync, data and synced point to one string, so
// the use count is 2 and the first write copies it; later writes find a count of 1 and change it
// directly. Without the copy, a write would also alter the synced contents or another file made by
// Copy.
std::string& MemFiles::Writable(Node* file) {
  if (file->data.use_count() > 1) file->data = std::make_shared<std::string>(*file->data);
  return *file->data;
}

// Takes a folder back to its durable entries, then does the same for what they lead to. The live
// map is replaced first, so nodes known only to the live side are not visited and go away with it.
// A file whose entry was synced but whose data never was comes back empty, as synced starts as an
// empty string.
void MemFiles::CrashFolder(Node* folder) {
  folder->live = folder->durable;
  for (auto& [key, entry] : folder->live) {
    Node* n = entry.node.get();
    // Handles are gone after a crash; a count left here would make Delete and Move fail with
    // ERROR_SHARING_VIOLATION for good.
    n->open = 0;
    if (n->folder) {
      CrashFolder(n);
    } else {
      n->data = n->synced;  // shared until the next write
    }
  }
}

void MemFiles::Crash() {
  std::lock_guard lock(mutex_);
  files_.clear();
  finds_.clear();
  for (auto& [drive, root] : roots_) CrashFolder(root.get());
}

bool MemFiles::FileExists(std::string_view path) {
  std::lock_guard lock(mutex_);
  Where w;
  return Locate(path, &w) == 0 && w.node && !w.node->folder;
}

bool MemFiles::FolderExists(std::string_view path) {
  std::lock_guard lock(mutex_);
  Where w;
  return Locate(path, &w) == 0 && w.node && w.node->folder;
}

// Gives an empty string for a missing path and for a folder as well as for an empty file;
// FileExists tells these apart.
std::string MemFiles::Contents(std::string_view path) {
  std::lock_guard lock(mutex_);
  Where w;
  if (Locate(path, &w) != 0 || !w.node || w.node->folder) return {};
  return *w.node->data;
}

// Walks the path itself instead of using Locate, because it creates the folders that are missing.
// A path that does not parse, or a bare drive root, is ignored without a sign.
void MemFiles::PutDurable(std::string_view path, std::string_view contents) {
  std::lock_guard lock(mutex_);
  platform::WindowsPath wp;
  if (platform::ParseWindowsPath(path, &wp) != 0 || wp.components.empty()) return;
  auto& root = roots_[wp.drive];
  if (!root) {
    root = std::make_shared<Node>();
    root->folder = true;
  }
  std::shared_ptr<Node> at = root;
  for (size_t i = 0; i < wp.components.size(); ++i) {
    const bool last = i + 1 == wp.components.size();
    const std::string key = Upper(wp.components[i]);
    auto it = at->live.find(key);
    std::shared_ptr<Node> next;
    if (it != at->live.end()) {
      next = it->second.node;
    } else {
      next = std::make_shared<Node>();
      next->folder = !last;
      // Only a new entry takes the spelling given here; an existing one keeps its stored name.
      at->live[key] = Entry{wp.components[i], next};
    }
    // Makes this one entry durable, unlike FolderSync: other unsynced changes in the same folder
    // stay unsynced.
    at->durable[key] = at->live[key];
    // Both pointers share one new string, and the next write separates them through Writable.
    if (last) next->data = next->synced = std::make_shared<std::string>(contents);
    at = next;
  }
}

std::vector<std::string> MemFiles::List(std::string_view folder) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  Where w;
  if (Locate(folder, &w) != 0 || !w.node || !w.node->folder) return names;
  for (const auto& [key, entry] : w.node->live) names.push_back(entry.name);
  return names;
}

size_t MemFiles::OpenHandles() {
  std::lock_guard lock(mutex_);
  return files_.size() + finds_.size();
}

// Checks everything before it changes the tree, so a failed open creates and truncates nothing.
// The unnamed share argument is ignored. A new file enters only the parent's live map, so it needs
// a FolderSync to last.
DWORD MemFiles::Open(std::string_view path, DWORD access, DWORD, DWORD disposition, DWORD flags, HANDLE* out,
                     bool* existed) {
  std::lock_guard lock(mutex_);
  *out = INVALID_HANDLE_VALUE;
  if (existed) *existed = false;
  // The valid dispositions are the consecutive values CREATE_NEW (1) to TRUNCATE_EXISTING (5).
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
  const bool write = access & GENERIC_WRITE;
  if (disposition == TRUNCATE_EXISTING && !write) return ERROR_INVALID_PARAMETER;
  Where w;
  if (DWORD e = Locate(path, &w)) return e;
  if (w.node && w.node->folder) {
    // As in Win32, a folder can be opened only with FILE_FLAG_BACKUP_SEMANTICS. Such a handle
    // serves for times and size, while Read and Write refuse it.
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS)) return ERROR_ACCESS_DENIED;
    if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) return ERROR_ACCESS_DENIED;
  } else {
    switch (disposition) {
      case CREATE_NEW:
        if (w.node) return ERROR_FILE_EXISTS;
        break;
      case OPEN_EXISTING:
      case TRUNCATE_EXISTING:
        if (!w.node) return ERROR_FILE_NOT_FOUND;
        break;
      default:
        break;
    }
    if (w.node && write && w.node->read_only) return ERROR_ACCESS_DENIED;
    if (!w.node) {
      if (!w.parent) return ERROR_ACCESS_DENIED;
      w.node = std::make_shared<Node>();
      w.parent->live[w.key] = Entry{w.name, w.node};
    } else {
      if (existed) *existed = true;
      // Puts a new string in place instead of clearing the old one, which synced or a copy may
      // share. Until the next Sync, a crash brings the old contents back.
      if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) w.node->data = std::make_shared<std::string>();
    }
  }
  HANDLE h = NewHandle();
  files_[reinterpret_cast<uintptr_t>(h)] = OpenFile{w.node, access, (flags & FILE_FLAG_OVERLAPPED) != 0, 0};
  // Counted on the node, not on the name, so a file opened through one hard link also blocks
  // Delete and Move through another. Close takes the count back.
  ++w.node->open;
  *out = h;
  return 0;
}

// Overlapped handles have no usable position and must pass an offset. Others may pass one too, and
// their position then moves to the end of that read.
DWORD MemFiles::Read(HANDLE file, void* buffer, DWORD count, const uint64_t* offset, DWORD* done) {
  std::lock_guard lock(mutex_);
  *done = 0;
  OpenFile* f = FileOf(file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->node->folder) return ERROR_INVALID_FUNCTION;
  if (!(f->access & GENERIC_READ)) return ERROR_ACCESS_DENIED;
  if (f->overlapped && !offset) return ERROR_INVALID_PARAMETER;
  if (count && !buffer) return ERROR_NOACCESS;
  const uint64_t at = offset ? *offset : f->position;
  const std::string& data = *f->node->data;
  // Testing for the end first keeps the subtraction from wrapping below zero. In a file of 10
  // bytes, a read of 5 at 8 gives 2, and a read at 12 gives 0.
  const uint64_t n = at >= data.size() ? 0 : std::min<uint64_t>(count, data.size() - at);
  if (n) std::memcpy(buffer, data.data() + at, n);
  if (!f->overlapped) f->position = at + n;
  // The end of the file is an error only for overlapped handles; others get success with zero
  // bytes, as with ReadFile.
  if (f->overlapped && count > 0 && n == 0) return ERROR_HANDLE_EOF;
  *done = static_cast<DWORD>(n);
  return 0;
}

DWORD MemFiles::Write(HANDLE file, const void* buffer, DWORD count, const uint64_t* offset, DWORD* done) {
  std::lock_guard lock(mutex_);
  *done = 0;
  OpenFile* f = FileOf(file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->node->folder) return ERROR_INVALID_FUNCTION;
  if (!(f->access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  if (f->overlapped && !offset) return ERROR_INVALID_PARAMETER;
  if (count && !buffer) return ERROR_NOACCESS;
  const uint64_t at = offset ? *offset : f->position;
  // The limit is 16 GiB (4 times 2 to the 32nd). It is tested before Writable, so a refused write
  // neither copies nor grows the data.
  if (at + count > (1ULL << 32) * 4) return ERROR_DISK_FULL;
  std::string& data = Writable(f->node.get());
  if (at == data.size()) {
    if (count) data.append(static_cast<const char*>(buffer), count);  // no zero fill first
  } else {
    // A write that starts past the end fills the gap with zeros: 2 bytes at offset 5 of a 3-byte
    // file make 7 bytes, with zeros at 3 and 4.
    if (data.size() < at + count) data.resize(at + count);
    if (count) std::memcpy(data.data() + at, buffer, count);
  }
  if (!f->overlapped) f->position = at + count;
  *done = count;
  return 0;
}

DWORD MemFiles::Seek(HANDLE file, int64_t distance, DWORD method, uint64_t* position) {
  std::lock_guard lock(mutex_);
  OpenFile* f = FileOf(file);
  if (!f) return ERROR_INVALID_HANDLE;
  int64_t base = 0;
  switch (method) {
    case FILE_BEGIN: break;
    case FILE_CURRENT: base = static_cast<int64_t>(f->position); break;
    case FILE_END: base = static_cast<int64_t>(f->node->data->size()); break;
    default: return ERROR_INVALID_PARAMETER;
  }
  // In a file of 10 bytes, FILE_END with -4 gives 6, and with -11 it fails and leaves the position
  // as it was. A target past the end is accepted; the file grows only on a later Write or SetEnd.
  const int64_t target = base + distance;
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  f->position = static_cast<uint64_t>(target);
  if (position) *position = f->position;
  return 0;
}

// Cuts or extends the file to the handle's own position, so Seek comes first; added bytes are
// zero.
DWORD MemFiles::SetEnd(HANDLE file) {
  std::lock_guard lock(mutex_);
  OpenFile* f = FileOf(file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->node->folder || !(f->access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  Writable(f->node.get()).resize(f->position);
  return 0;
}

DWORD MemFiles::Size(HANDLE file, uint64_t* size) {
  std::lock_guard lock(mutex_);
  OpenFile* f = FileOf(file);
  if (!f) return ERROR_INVALID_HANDLE;
  *size = f->node->folder ? 0 : f->node->data->size();
  return 0;
}

// Shares the current bytes with synced, so the cost does not depend on the file's size. The file's
// name is not covered: that is the parent's FolderSync.
DWORD MemFiles::Sync(HANDLE file) {
  std::lock_guard lock(mutex_);
  OpenFile* f = FileOf(file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (!(f->access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  f->node->synced = f->node->data;
  return 0;
}

DWORD MemFiles::GetTimes(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write) {
  std::lock_guard lock(mutex_);
  OpenFile* f = FileOf(file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (creation) *creation = f->node->times[0];
  if (last_access) *last_access = f->node->times[1];
  if (last_write) *last_write = f->node->times[2];
  return 0;
}

DWORD MemFiles::SetTimes(HANDLE file, const FILETIME* creation, const FILETIME* last_access,
                         const FILETIME* last_write) {
  std::lock_guard lock(mutex_);
  OpenFile* f = FileOf(file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (!(f->access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  if (creation) f->node->times[0] = *creation;
  if (last_access) f->node->times[1] = *last_access;
  if (last_write) f->node->times[2] = *last_write;
  return 0;
}

DWORD MemFiles::Close(HANDLE file) {
  std::lock_guard lock(mutex_);
  const uintptr_t v = reinterpret_cast<uintptr_t>(file);
  // A search handle passes this test, as it carries the same tag, but it is not in files_ and
  // still gives ERROR_INVALID_HANDLE; those are closed with FindEnd.
  if ((v & kTagMask) != kTag) return ERROR_INVALID_HANDLE;
  auto it = files_.find(v);
  if (it == files_.end()) return ERROR_INVALID_HANDLE;
  --it->second.node->open;
  files_.erase(it);
  return 0;
}

DWORD MemFiles::Delete(std::string_view path) {
  std::lock_guard lock(mutex_);
  Where w;
  if (DWORD e = Locate(path, &w)) return e;
  if (!w.node) return ERROR_FILE_NOT_FOUND;
  if (w.node->folder) return ERROR_ACCESS_DENIED;
  if (w.node->read_only) return ERROR_ACCESS_DENIED;
  if (w.node->open) return ERROR_SHARING_VIOLATION;
  // Removes one name from the live map. The node lives on while another hard link or the durable
  // map holds it, so without a FolderSync the file is back after a crash.
  w.parent->live.erase(w.key);
  return 0;
}

// Moves an entry, not a node, so a folder takes its whole content along. The durable maps of both
// folders stay as they were: when a file goes to another folder and only the target is synced, a
// crash leaves it under both names.
DWORD MemFiles::Move(std::string_view from, std::string_view to, bool replace) {
  std::lock_guard lock(mutex_);
  Where s, d;
  if (DWORD e = Locate(from, &s)) return e;
  if (!s.node) return ERROR_FILE_NOT_FOUND;
  if (!s.parent) return ERROR_ACCESS_DENIED;
  if (DWORD e = Locate(to, &d)) return e;
  if (!d.parent) return ERROR_ALREADY_EXISTS;
  // Source and target may be the same node, as when a.txt is renamed to A.TXT; that is no
  // collision and needs no replace.
  if (d.node && d.node != s.node) {
    if (!replace) return ERROR_ALREADY_EXISTS;
    if (d.node->folder || s.node->folder || d.node->read_only) return ERROR_ACCESS_DENIED;
    if (d.node->open) return ERROR_SHARING_VIOLATION;
  }
  if (!s.node->folder && s.node->open) return ERROR_SHARING_VIOLATION;
  Entry moving = s.parent->live[s.key];
  // The old key must go before the new one is set: when only the case changes both keys are equal,
  // and the other order would erase the moved entry.
  s.parent->live.erase(s.key);
  moving.name = d.name;
  d.parent->live[d.key] = moving;
  return 0;
}

// Adds a second entry for the same node, so both names share data, synced contents, attributes,
// times and the open count.
DWORD MemFiles::Link(std::string_view existing, std::string_view to) {
  std::lock_guard lock(mutex_);
  Where s, d;
  if (DWORD e = Locate(existing, &s)) return e;
  if (!s.node) return ERROR_FILE_NOT_FOUND;
  if (s.node->folder) return ERROR_ACCESS_DENIED;
  if (DWORD e = Locate(to, &d)) return e;
  if (d.node || !d.parent) return ERROR_ALREADY_EXISTS;
  d.parent->live[d.key] = Entry{d.name, s.node};
  return 0;
}

DWORD MemFiles::Copy(std::string_view from, std::string_view to, bool fail_if_exists) {
  std::lock_guard lock(mutex_);
  Where s, d;
  if (DWORD e = Locate(from, &s)) return e;
  if (!s.node) return ERROR_FILE_NOT_FOUND;
  if (s.node->folder) return ERROR_ACCESS_DENIED;
  if (DWORD e = Locate(to, &d)) return e;
  if (!d.parent) return ERROR_ACCESS_DENIED;
  if (d.node) {
    if (fail_if_exists) return ERROR_FILE_EXISTS;
    if (d.node->folder || d.node->read_only) return ERROR_ACCESS_DENIED;
    // The target keeps its node, so its other links see the new bytes too, and its synced contents
    // stay the old ones until a Sync.
    d.node->data = s.node->data;  // shared until either changes
    return 0;
  }
  auto n = std::make_shared<Node>();
  n->data = s.node->data;
  d.parent->live[d.key] = Entry{d.name, n};
  return 0;
}

DWORD MemFiles::FolderCreate(std::string_view path) {
  std::lock_guard lock(mutex_);
  Where w;
  if (DWORD e = Locate(path, &w)) return e;
  if (w.node) return ERROR_ALREADY_EXISTS;
  auto n = std::make_shared<Node>();
  n->folder = true;
  // The parent cannot be null here: a drive root has a node and was turned away above.
  w.parent->live[w.key] = Entry{w.name, n};
  return 0;
}

DWORD MemFiles::FolderRemove(std::string_view path) {
  std::lock_guard lock(mutex_);
  Where w;
  if (DWORD e = Locate(path, &w)) return e;
  if (!w.node) return ERROR_FILE_NOT_FOUND;
  if (!w.parent) return ERROR_ACCESS_DENIED;
  if (!w.node->folder) return ERROR_DIRECTORY;
  // Only live entries count. A folder emptied but not synced can be removed, and a crash may bring
  // it back with its durable entries.
  if (!w.node->live.empty()) return ERROR_DIR_NOT_EMPTY;
  w.parent->live.erase(w.key);
  return 0;
}

DWORD MemFiles::FolderSync(std::string_view path) {
  std::lock_guard lock(mutex_);
  Where w;
  if (DWORD e = Locate(path, &w)) return e;
  if (!w.node) return ERROR_PATH_NOT_FOUND;
  if (!w.node->folder) return ERROR_DIRECTORY;
  // Goes one level deep: names in this folder become durable, but neither the data of its files
  // nor the entries of its subfolders.
  w.node->durable = w.node->live;
  return 0;
}

DWORD MemFiles::Attributes(std::string_view path, DWORD* attributes) {
  std::lock_guard lock(mutex_);
  Where w;
  if (DWORD e = Locate(path, &w)) return e;
  if (!w.node) return ERROR_FILE_NOT_FOUND;
  DWORD a = w.node->folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (w.node->read_only) a |= FILE_ATTRIBUTE_READONLY;
  *attributes = a;
  return 0;
}

DWORD MemFiles::SetAttributes(std::string_view path, DWORD attributes) {
  std::lock_guard lock(mutex_);
  Where w;
  if (DWORD e = Locate(path, &w)) return e;
  if (!w.node) return ERROR_FILE_NOT_FOUND;
  // Read-only is the only attribute kept; the other bits are dropped without an error.
  w.node->read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return 0;
}

// Collects every match up front, so later changes to the folder do not show in a running search.
// The first result is returned here and the rest by FindNext.
DWORD MemFiles::FindOpen(std::string_view pattern, bool folders_only, HANDLE* out, WIN32_FIND_DATAA* data) {
  std::lock_guard lock(mutex_);
  *out = INVALID_HANDLE_VALUE;
  Where w;
  if (DWORD e = Locate(pattern, &w, true)) return e;
  if (!w.parent) return ERROR_FILE_NOT_FOUND;
  const std::string& spec = w.name;
  std::vector<WIN32_FIND_DATAA> entries;
  if (spec == "*" || spec == "*.*") {
    bool is_root = false;
    for (const auto& [drive, root] : roots_) {
      if (root == w.parent) is_root = true;
    }
    // As on Windows, a drive root lists no dot entries. A root is known by its node being one of
    // those in roots_.
    if (!is_root) {
      for (const char* dot : {".", ".."}) {
        WIN32_FIND_DATAA d;
        Fill(&d, dot, true, false, 0);
        entries.push_back(d);
      }
    }
  }
  auto add = [&](const Entry& entry) {
    if (!platform::MatchesFindPattern(spec, entry.name)) return;
    if (folders_only && !entry.node->folder) return;
    WIN32_FIND_DATAA d;
    Fill(&d, entry.name, entry.node->folder, entry.node->read_only, entry.node->data->size());
    entries.push_back(d);
  };
  // A plain ASCII name can only match its own entry: looked up, not searched for, so that
  // asking after one file costs the same in a folder of thousands.
  const bool plain = std::all_of(spec.begin(), spec.end(), [](char c) {
    return c != '*' && c != '?' && static_cast<unsigned char>(c) < 0x80;
  });
  // The key from Locate is the upper-case name, so this lookup ignores case just as the map does.
  // Names with non-ASCII characters take the full walk, since Upper does not fold them.
  if (plain) {
    auto it = w.parent->live.find(w.key);
    if (it != w.parent->live.end()) add(it->second);
  } else {
    for (const auto& [key, entry] : w.parent->live) add(entry);
  }
  if (entries.empty()) return ERROR_FILE_NOT_FOUND;
  *data = entries[0];
  HANDLE h = NewHandle();
  // The index starts at 1 because entry 0 has just been handed out.
  finds_[reinterpret_cast<uintptr_t>(h)] = {std::move(entries), 1};
  *out = h;
  return 0;
}

DWORD MemFiles::FindNext(HANDLE find, WIN32_FIND_DATAA* data) {
  std::lock_guard lock(mutex_);
  auto it = finds_.find(reinterpret_cast<uintptr_t>(find));
  if (it == finds_.end()) return ERROR_INVALID_HANDLE;
  auto& [entries, next] = it->second;
  if (next >= entries.size()) return ERROR_NO_MORE_FILES;
  *data = entries[next++];
  return 0;
}

DWORD MemFiles::FindEnd(HANDLE find) {
  std::lock_guard lock(mutex_);
  return finds_.erase(reinterpret_cast<uintptr_t>(find)) ? 0 : ERROR_INVALID_HANDLE;
}

}  // namespace vell::testing
