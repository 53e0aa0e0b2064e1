// The registry stand-in: keys as folders, values in one text file per key.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/registry.h"

namespace vell::platform {
namespace {

// First line of a values file. ReadValues wants it byte for byte, so changing it makes files
// already on disk read as ERROR_BADDB.
constexpr char kHeader[] = "velloridge-registry 1";
// The leading dot keeps this file apart from subkey folders beside it, since KeyFolderName writes
// a dot as "%2E".
constexpr char kValuesFile[] = ".values";
constexpr size_t kMaxData = 1 << 20;
constexpr size_t kMaxName = 255;

// The data is raw bytes and may hold zeros; no terminator is added or removed.
struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

// The mutex guards these fields, not the files; changes to a values file are ordered by KeyLock.
struct State {
  std::mutex mu;
  std::string folder;  // SetRegistryFolder; empty: the default
  std::map<uintptr_t, std::string> keys;  // open keys: handle -> folder of the key
  // Only counts up, so a closed handle is not handed out again for another key.
  uintptr_t next = 0x1000;
};

// Allocated on first use and not freed, so a call made during static destruction still finds it.
State& S() {
  static auto* s = new State;
  return *s;
}

std::string DefaultFolder() {
  if (const char* v = std::getenv("VELLORIDGE_REGISTRY"); v && *v) return v;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.velloridge/registry";
}

bool IsPlain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string Hex2(unsigned char c) {
  static const char k[] = "0123456789ABCDEF";
  return std::string{'%', k[c >> 4], k[c & 15]};
}

// The folder name of a key name component.
std::string KeyFolderName(const std::string& name) {
  // Lowering ASCII letters makes key names ignore case on a host that does not. Escaping the rest
  // keeps a slash or ".." from leading out of the key's folder: "My App.1" becomes "my%20app%2E1".
  std::string out;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    out += IsPlain(c) ? std::string(1, static_cast<char>(c)) : Hex2(c);
  }
  return out;
}

// Splits "A\B\C" into folder names; false for an empty component or one past 255 bytes.
bool SubKeyPath(const char* subKey, std::string* out) {
  // Null or empty text names the key itself and leaves *out empty; "Fonts\Big" gives "/fonts/big",
  // ready to append to the key's folder.
  out->clear();
  if (subKey == nullptr) return true;
  std::string text = subKey;
  size_t start = 0;
  // start may equal the size so that a trailing backslash is caught: for "A\" the second round
  // starts at 2, finds an empty part and fails.
  while (start <= text.size() && !text.empty()) {
    size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part.empty() || part.size() > kMaxName) return false;
    *out += "/" + KeyFolderName(part);
    if (end == text.size()) break;
    start = end + 1;
  }
  return true;
}

// The user's own folder or link check of the registry's root: 0 or ERROR_ACCESS_DENIED.
// Makes the root when missing.
LONG CheckRoot(const std::string& root) {
  // lstat does not follow links, so a root that is itself a symbolic link fails the folder test
  // below.
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
      // For "/a/b" this makes "/a", then finds no further slash, so substr takes the whole path
      // and the loop ends.
      pos = root.find('/', pos + 1);
      partial = root.substr(0, pos);
      if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_ACCESS_DENIED;
    }
    if (::lstat(root.c_str(), &st) != 0) return ERROR_ACCESS_DENIED;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return ERROR_ACCESS_DENIED;
  // Only its owner may look in.
  if ((st.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Folder of a predefined or open key (lock held); empty for an unknown handle.
std::string FolderOfLocked(HKEY key) {
  // Predefined handles are worked out from the current root on each call, while an opened key
  // keeps the path it was opened with.
  State& s = S();
  const uintptr_t h = reinterpret_cast<uintptr_t>(key);
  const std::string root = s.folder.empty() ? DefaultFolder() : s.folder;
  if (h == 0x80000001u) return root + "/HKCU";
  // The same folder as "Software\Classes" opened from 0x80000001, so a change through either shows
  // through the other.
  if (h == 0x80000000u) return root + "/HKCU/software/classes";
  auto it = s.keys.find(h);
  return it == s.keys.end() ? std::string() : it->second;
}

std::string RootLocked() {
  State& s = S();
  return s.folder.empty() ? DefaultFolder() : s.folder;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path must start with the root and a slash. With root "/r" and path "/r/HKCU/fonts" it makes
// "/r/HKCU", then the whole path. mkdir reports EEXIST for a file or link too, so IsFolder checks
// each level.
bool MakeFolders(const std::string& root, const std::string& path) {
  // Only below the checked root; every level is the user's own.
  for (size_t pos = root.size(); pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    const std::string partial = path.substr(0, pos);
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (!IsFolder(partial)) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses EscapeName. A percent sign without two hex digits after it fails, and ReadValues then
// reports the file as damaged.
bool Unescape(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// A space separates fields and a newline ends a record, so neither may stand raw in a name; the
// percent sign is escaped so that Unescape gets the name back unchanged.
std::string EscapeName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) out += (c <= ' ' || c == '%' || c == 0x7F) ? Hex2(c) : std::string(1, static_cast<char>(c));
  return out;
}

// Reads a key's values: 0, ERROR_BADDB (damaged) or ERROR_ACCESS_DENIED (unreadable). A
// missing file is a key without values.
LONG ReadValues(const std::string& keyFolder, std::vector<Value>* out) {
  out->clear();
  const std::string path = keyFolder + "/" + kValuesFile;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // With O_NOFOLLOW a link under this name fails with an error other than ENOENT, so it is not
  // taken for a key without values.
  if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > 4 * kMaxData) {
      ::close(fd);
      return ERROR_BADDB;
    }
  }
  ::close(fd);
  if (n < 0) return ERROR_ACCESS_DENIED;
  size_t pos = text.find('\n');
  if (pos == std::string::npos || text.substr(0, pos) != kHeader) return ERROR_BADDB;
  ++pos;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) return ERROR_BADDB;  // a line without its end: cut short
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // A line holds the type in decimal, the data in hex ("-" for none) and the escaped name, split
    // at the first two spaces. "1 4100 Last%20Run" is type 1, the bytes 41 00 and the name "Last
    // Run".
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) return ERROR_BADDB;
    Value v;
    const std::string type = line.substr(0, a), hex = line.substr(a + 1, b - a - 1);
    if (type.empty() || type.size() > 9 || type.find_first_not_of("0123456789") != std::string::npos) return ERROR_BADDB;
    v.type = static_cast<DWORD>(std::strtoul(type.c_str(), nullptr, 10));
    if (hex != "-") {
      if (hex.size() % 2 != 0) return ERROR_BADDB;
      for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return ERROR_BADDB;
        v.data += static_cast<char>(hi * 16 + lo);
      }
    }
    if (!Unescape(line.substr(b + 1), &v.name)) return ERROR_BADDB;
    out->push_back(std::move(v));
  }
  return ERROR_SUCCESS;
}

// Replaces a key's values file: written 0600 under a temporary name, synced and renamed.
LONG WriteValues(const std::string& keyFolder, const std::vector<Value>& values) {
  std::string text = std::string(kHeader) + "\n";
  static const char k[] = "0123456789abcdef";
  for (const Value& v : values) {
    text += std::to_string(v.type) + " ";
    if (v.data.empty()) text += "-";
    for (unsigned char c : v.data) {
      text += k[c >> 4];
      text += k[c & 15];
    }
    text += " " + EscapeName(v.name) + "\n";
  }
  const std::string path = keyFolder + "/" + kValuesFile;
  // The fixed name relies on the callers holding KeyLock; O_TRUNC clears what an interrupted write
  // left behind.
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ERROR_CANTWRITE;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return ERROR_CANTWRITE;
    }
    done += static_cast<size_t>(w);
  }
  // The mode given to open applies only to a new file, so fchmod covers a leftover one. Syncing
  // before the rename keeps a crash from leaving the final name on unwritten data.
  const bool synced = ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return ERROR_CANTWRITE;
  }
  // Syncing the folder makes the rename itself last. The new values are already in place, so a
  // failure here is not reported.
  const int dir = ::open(keyFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return ERROR_SUCCESS;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Holds an exclusive lock on the key's lock file while values change, so two programs
// changing one key do not lose each other's change.
class KeyLock {
 public:
  // The lock has its own file because WriteValues replaces the values file, and a lock on that
  // would stay with the old one. The key's folder must already exist.
  explicit KeyLock(const std::string& keyFolder) {
    fd_ = ::open((keyFolder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
  }
  ~KeyLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The folder of an open or predefined key after the root check: 0, ERROR_INVALID_HANDLE or
// ERROR_ACCESS_DENIED.
LONG KeyFolder(HKEY key, std::string* folder, std::string* root) {
  // Handle and root are read under one hold of the mutex, so SetRegistryFolder cannot change the
  // root between them.
  std::lock_guard lock(S().mu);
  *folder = FolderOfLocked(key);
  if (folder->empty()) return ERROR_INVALID_HANDLE;
  *root = RootLocked();
  return CheckRoot(*root);
}

LONG OpenOrCreate(HKEY key, const char* subKey, bool create, HKEY* result, DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string folder, root, sub;
  if (LONG e = KeyFolder(key, &folder, &root)) return e;
  if (!SubKeyPath(subKey, &sub)) return ERROR_INVALID_PARAMETER;
  const std::string path = folder + sub;
  const bool existed = IsFolder(path);
  if (!existed) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    if (!MakeFolders(root, path)) return ERROR_ACCESS_DENIED;
  }
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  std::lock_guard lock(S().mu);
  const uintptr_t h = S().next++;
  // The handle stands for a path, not an open descriptor, so later calls look at the folder
  // afresh.
  S().keys[h] = path;
  *result = reinterpret_cast<HKEY>(h);
  return ERROR_SUCCESS;
}

// The key's folder for a value call; a predefined key's folder is made on demand.
LONG ValueFolder(HKEY key, std::string* folder, bool make) {
  std::string root;
  if (LONG e = KeyFolder(key, folder, &root)) return e;
  if (!IsFolder(*folder)) {
    if (!make) return ERROR_FILE_NOT_FOUND;
    if (!MakeFolders(root, *folder)) return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::string RegistryFolder() {
  std::lock_guard lock(S().mu);
  return RootLocked();
}

// Affects predefined keys from the next call on; an empty folder brings back the default.
void SetRegistryFolder(const std::string& folder) {
  std::lock_guard lock(S().mu);
  S().folder = folder;
}

// The handle counter is left alone, so handles from before the reset stay unknown instead of
// reaching new keys.
void ResetRegistryForTest() {
  std::lock_guard lock(S().mu);
  S().folder.clear();
  S().keys.clear();
}

}  // namespace vell::platform

using namespace vell::platform;

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  return OpenOrCreate(key, subKey, false, result, nullptr);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, void*, PHKEY result, LPDWORD disposition) {
  return OpenOrCreate(key, subKey, true, result, disposition);
}

LONG RegCloseKey(HKEY key) {
  std::lock_guard lock(S().mu);
  const uintptr_t h = reinterpret_cast<uintptr_t>(key);
  // Predefined keys are not in the map; closing one succeeds and leaves it usable.
  if (h == 0x80000000u || h == 0x80000001u) return ERROR_SUCCESS;
  return S().keys.erase(h) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Takes no KeyLock: WriteValues renames a complete file into place, so a reader sees either the
// old values or the new ones.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::string folder;
  if (LONG e = ValueFolder(key, &folder, false)) return e;
  std::vector<Value> values;
  if (LONG e = ReadValues(folder, &values)) return e;
  const std::string wanted = name ? name : "";
  for (const Value& v : values) {
    if (!SameName(v.name, wanted)) continue;
    if (type) *type = v.type;
    if (size == nullptr) return ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(v.data.size());
    // With 5 bytes stored and *size 4, *size becomes 5 and the buffer is untouched. Null data
    // skips this test, which lets a caller ask for the size first.
    if (data != nullptr && *size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (data != nullptr && needed) std::memcpy(data, v.data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if ((data == nullptr && size != 0) || size > kMaxData) return ERROR_INVALID_PARAMETER;
  const std::string wanted = name ? name : "";
  if (wanted.size() > 16383) return ERROR_INVALID_PARAMETER;
  std::string folder;
  if (LONG e = ValueFolder(key, &folder, true)) return e;
  // ValueFolder comes first because the lock file lies in the folder it makes. The values are read
  // only under the lock, or another program's change made in between would be overwritten.
  KeyLock lock(folder);
  if (!lock.ok()) return ERROR_ACCESS_DENIED;
  std::vector<Value> values;
  if (LONG e = ReadValues(folder, &values)) return e;
  auto it = std::find_if(values.begin(), values.end(), [&](const Value& v) { return SameName(v.name, wanted); });
  // A new value keeps the case it was given; an existing one keeps its stored name and changes
  // only type and data.
  if (it == values.end()) it = values.insert(values.end(), Value{wanted, REG_NONE, {}});
  it->type = type;
  it->data.assign(reinterpret_cast<const char*>(data), size);
  return WriteValues(folder, values);
}

// A key without a folder and a key without this value both give ERROR_FILE_NOT_FOUND.
LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  const std::string wanted = name ? name : "";
  std::string folder;
  if (LONG e = ValueFolder(key, &folder, false)) return e;
  KeyLock lock(folder);
  if (!lock.ok()) return ERROR_ACCESS_DENIED;
  std::vector<Value> values;
  if (LONG e = ReadValues(folder, &values)) return e;
  auto it = std::find_if(values.begin(), values.end(), [&](const Value& v) { return SameName(v.name, wanted); });
  if (it == values.end()) return ERROR_FILE_NOT_FOUND;
  values.erase(it);
  return WriteValues(folder, values);
}
