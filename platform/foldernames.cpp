#include "platform/foldernames.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/paths.h"

namespace vell::platform {
namespace {

// Folders indexed at once, and names in all of them with the memory they take: past any of
// these the indexes start again from none. A folder that alone holds more is not indexed
// (every look-up reads it). A name costs its entry in the set (some 80 bytes with the hash
// table's share) and, when it is too long to live inside the entry, its characters: however
// long the names, the indexes take no more than kMaxBytes.
constexpr size_t kMaxFolders = 256;
constexpr size_t kMaxNames = kFolderNamesKept;
constexpr size_t kMaxBytes = kFolderNameBytesKept;
constexpr size_t kNameEntryBytes = 80, kNameInlineChars = 15;
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

size_t NameCost(std::string_view name) {
  return kNameEntryBytes + (name.size() > kNameInlineChars ? name.size() + 1 : 0);
}

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Names compared and hashed without regard to the case of ASCII letters.
struct FoldedHash {
  size_t operator()(std::string_view name) const {
    size_t h = 14695981039346656037ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(Fold(c))) * 1099511628211ull;
    return h;
  }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
  }
};

// The listable names of one folder, each kept once as it is stored; names that differ only
// in case sit together.
struct FolderIndex {
  std::pair<dev_t, ino_t> id;
  std::unordered_multiset<std::string, FoldedHash, FoldedEqual> names;
  size_t bytes = 0;  // the names' cost

  // Whether the name was new.
  bool Add(std::string_view name) {
    if (!IsListableHostName(name)) return false;
    const std::string key(name);
    const auto range = names.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
      if (*it == name) return false;
    names.insert(key);
    bytes += NameCost(name);
    return true;
  }
  // Whether the name was there.
  bool Remove(std::string_view name) {
    const auto range = names.equal_range(std::string(name));
    for (auto it = range.first; it != range.second; ++it) {
      if (*it != name) continue;
      names.erase(it);
      bytes -= NameCost(name);
      return true;
    }
    return false;
  }
  std::vector<std::string> FindAll(std::string_view name) const {
    const auto range = names.equal_range(std::string(name));
    return std::vector<std::string>(range.first, range.second);
  }
};

struct State {
  std::mutex lock;
  int fd = -1;       // the change-note queue of this process
  pid_t pid = 0;     // the process that opened it (a forked child opens its own)
  bool failed = false;
  std::unordered_map<int, FolderIndex> byWatch;
  std::map<std::pair<dev_t, ino_t>, int> byId;
  size_t names = 0;  // in all the indexes
  size_t bytes = 0;  // their cost
  // Whether a name more would pass a bound.
  bool Full() const { return names >= kMaxNames || bytes >= kMaxBytes; }
};

// Never destroyed: look-ups may run while the program exits.
State& Names() {
  static State* state = new State;
  return *state;
}

void DropAll(State& s) {
  if (s.fd >= 0) ::close(s.fd);  // closing the queue removes its watches
  s.fd = -1;
  s.byWatch.clear();
  s.byId.clear();
  s.names = 0;
  s.bytes = 0;
}

bool Ready(State& s) {
  const pid_t self = ::getpid();
  if (s.pid != self) {
    // A forked child shares its parent's queue: reading it would take the parent's notes.
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.byWatch.clear();
    s.byId.clear();
    s.names = 0;
    s.bytes = 0;
    s.failed = false;
    s.pid = self;
  }
  if (s.fd >= 0) return true;
  if (s.failed) return false;
  s.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  s.failed = s.fd < 0;
  return !s.failed;
}

void Forget(State& s, int wd) {
  const auto it = s.byWatch.find(wd);
  if (it == s.byWatch.end()) return;
  s.names -= it->second.names.size();
  s.bytes -= it->second.bytes;
  s.byId.erase(it->second.id);
  s.byWatch.erase(it);
}

// Applies every change note waiting. A lost note (the queue overflowed) or a failed read drops
// every index.
void Drain(State& s) {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      DropAll(s);
      return;
    }
    for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(n);) {
      inotify_event head;
      std::memcpy(&head, buffer + at, sizeof head);
      const char* nameAt = buffer + at + sizeof head;
      const size_t room = std::min<size_t>(head.len, static_cast<size_t>(n) - at - sizeof head);
      at += sizeof head + head.len;
      if (head.mask & IN_Q_OVERFLOW) {
        DropAll(s);
        return;
      }
      const auto it = s.byWatch.find(head.wd);
      if (it == s.byWatch.end()) continue;
      if (head.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
        Forget(s, head.wd);
        continue;
      }
      const std::string_view name(nameAt, ::strnlen(nameAt, room));
      FolderIndex& index = it->second;
      const size_t before = index.bytes;
      if (head.mask & (IN_CREATE | IN_MOVED_TO)) {
        s.names += index.Add(name) ? 1 : 0;
      } else if (head.mask & (IN_DELETE | IN_MOVED_FROM)) {
        s.names -= index.Remove(name) ? 1 : 0;
      }
      s.bytes = s.bytes - before + index.bytes;
    }
    // Folders that have grown past a bound start again from none.
    if (s.names > kMaxNames || s.bytes > kMaxBytes) {
      DropAll(s);
      return;
    }
  }
}

// Reads the folder into a new index, watched from before the read so no change is missed;
// null when the folder cannot be read or watched, or is no longer the folder `id` names.
FolderIndex* Build(State& s, const std::string& dir, std::pair<dev_t, ino_t> id) {
  if (s.byId.size() >= kMaxFolders || s.Full()) {
    DropAll(s);
    if (!Ready(s)) return nullptr;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return nullptr;
  struct stat st {};
  if (::fstat(::dirfd(d.get()), &st) != 0 || st.st_dev != id.first || st.st_ino != id.second) return nullptr;
  // The watch goes on the folder opened, not on whatever the path names by now.
  const std::string opened = "/proc/self/fd/" + std::to_string(::dirfd(d.get()));
  const int wd = ::inotify_add_watch(s.fd, opened.c_str(), kWatchMask);
  if (wd < 0) return nullptr;
  Forget(s, wd);
  FolderIndex& index = s.byWatch[wd];
  index.id = id;
  s.byId[id] = wd;
  while (dirent* e = ::readdir(d.get())) {
    const size_t before = index.bytes;
    if (!index.Add(e->d_name)) continue;
    ++s.names;
    s.bytes += index.bytes - before;
    if (s.names <= kMaxNames && s.bytes <= kMaxBytes) continue;
    // Too large to keep: this folder is read at every look-up.
    (void)::inotify_rm_watch(s.fd, wd);
    Forget(s, wd);
    return nullptr;
  }
  return &index;
}

// The answer read from the folder itself.
std::vector<std::string> Scan(const std::string& dir, std::string_view name) {
  std::vector<std::string> found;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return found;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view entry = e->d_name;
    if (IsListableHostName(entry) && SameNameNoCase(entry, name)) found.emplace_back(entry);
  }
  return found;
}

}  // namespace

std::vector<std::string> FindNamesNoCase(const std::string& dir, FolderId id, std::string_view name) {
  State& s = Names();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Ready(s)) {
    Drain(s);
    if (s.fd >= 0) {
      const std::pair<dev_t, ino_t> key{id.dev, id.ino};
      const auto it = s.byId.find(key);
      if (it != s.byId.end()) return s.byWatch[it->second].FindAll(name);
      if (const FolderIndex* index = Build(s, dir, key)) return index->FindAll(name);
    }
  }
  return Scan(dir, name);
}

std::string FindNameNoCase(const std::string& dir, FolderId id, std::string_view name) {
  const std::vector<std::string> all = FindNamesNoCase(dir, id, name);
  return all.empty() ? std::string() : *std::min_element(all.begin(), all.end());
}

size_t IndexedNameCount() {
  State& s = Names();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.fd >= 0) Drain(s);
  return s.names;
}

size_t IndexedFolderCount() {
  State& s = Names();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.fd >= 0) Drain(s);
  return s.byId.size();
}

bool FolderNamesWatched() {
  State& s = Names();
  std::lock_guard<std::mutex> hold(s.lock);
  return Ready(s);
}

void ResetFolderNames() {
  State& s = Names();
  std::lock_guard<std::mutex> hold(s.lock);
  DropAll(s);
}

}  // namespace vell::platform
