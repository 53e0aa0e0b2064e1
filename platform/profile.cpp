// Private-profile files (INI files read and written through the system calls).

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/filesystem.h"

#include "platform/errno_map.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/win32/kernel.h"

namespace {

std::string ProfileHostPath(LPCSTR file) {
  std::string name = file ? file : "";
  if (name.find_first_of("\\/:") == std::string::npos) return vell::platform::WindowsFolder() + "/" + name;
  return vell::platform::HostPathFromWindows(name);
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// A name or value read from the file ends at a zero byte, as the caller's C string will.
std::string UpToZero(std::string s) {
  const size_t zero = s.find('\0');
  if (zero != std::string::npos) s.resize(zero);
  return s;
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

struct Line {
  std::string text;
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string name;   // section or key name
  std::string value;  // key value, trimmed
};

std::vector<Line> ReadProfile(const std::string& path) {
  std::vector<Line> lines;
  std::ifstream in(path, std::ios::binary);
  std::string raw;
  while (std::getline(in, raw)) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    Line l;
    l.text = raw;
    std::string t = Trim(raw);
    if (!t.empty() && t[0] == '[') {
      size_t close = t.find(']');
      l.kind = Line::kSection;
      l.name = UpToZero(Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
    } else if (!t.empty() && t[0] != ';') {
      size_t eq = t.find('=');
      if (eq != std::string::npos) {
        l.kind = Line::kKey;
        l.name = UpToZero(Trim(t.substr(0, eq)));
        l.value = UpToZero(Trim(t.substr(eq + 1)));
      }
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

using Lines = std::shared_ptr<const std::vector<Line>>;

// Parsed files, each kept with the stat it was read under. A server asks for its settings
// many times a second; a stat tells whether the file changed since. A file changed less than
// two seconds before it was read is not kept: a later change within the file system's
// timestamp step could leave size and time as they were.
struct CachedProfile {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  Lines lines;
};

std::mutex gCacheMutex;

std::unordered_map<std::string, CachedProfile>& Cache() {
  static auto* cache = new std::unordered_map<std::string, CachedProfile>();
  return *cache;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameFile(const CachedProfile& c, const struct stat& st) {
  return c.device == st.st_dev && c.inode == st.st_ino && c.size == st.st_size && SameTime(c.modified, st.st_mtim) &&
         SameTime(c.changed, st.st_ctim);
}

// The file's lines, from the cache while the file is unchanged.
Lines ReadProfileCached(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    std::lock_guard<std::mutex> hold(gCacheMutex);
    Cache().erase(path);
    return std::make_shared<const std::vector<Line>>();
  }
  {
    std::lock_guard<std::mutex> hold(gCacheMutex);
    const auto it = Cache().find(path);
    if (it != Cache().end() && SameFile(it->second, st)) return it->second.lines;
  }
  Lines lines = std::make_shared<const std::vector<Line>>(ReadProfile(path));
  timespec now{};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  const bool settled = now.tv_sec - st.st_mtim.tv_sec >= 2 && now.tv_sec - st.st_ctim.tv_sec >= 2;
  std::lock_guard<std::mutex> hold(gCacheMutex);
  if (settled)
    Cache()[path] = CachedProfile{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, lines};
  else
    Cache().erase(path);
  return lines;
}

void ForgetCachedProfile(const std::string& path) {
  std::lock_guard<std::mutex> hold(gCacheMutex);
  Cache().erase(path);
}

// Copies `items` (each followed by a zero, the list by a second zero) into buffer.
DWORD CopyList(const std::vector<std::string>& items, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  DWORD pos = 0;
  for (const auto& it : items) {
    for (char c : it) {
      if (pos + 2 >= size) {
        buffer[pos] = 0;
        buffer[pos + 1] = 0;
        return size - 2;
      }
      buffer[pos++] = c;
    }
    if (pos + 2 >= size) {
      buffer[pos] = 0;
      buffer[pos + 1] = 0;
      return size - 2;
    }
    buffer[pos++] = 0;
  }
  buffer[pos] = 0;
  if (pos == 0 && size > 1) buffer[1] = 0;
  return pos;
}

// Writes `text` to a new temporary file beside `path` (created exclusively, never through a
// link planted under its name), syncs it, renames it over `path` and syncs the folder, so
// the file is either the old one or the whole new one. An existing file's permissions are
// kept. Returns 0, or the errno of the step that failed (the temporary file is then gone).
int ReplaceFileWith(const std::string& path, const std::string& text) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  struct stat old_stat{};
  const bool existed = ::stat(path.c_str(), &old_stat) == 0;
  static std::atomic<unsigned> serial{0};
  unsigned file_mode = 0666, folder_mode = 0777;
  vell::platform::GetHostCreationModes(&file_mode, &folder_mode);  // a new settings file takes the program's mode
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.tmp~", static_cast<int>(::getpid()), serial.fetch_add(1));
    tmp = path + suffix;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int err = 0;
  if (existed && ::fchmod(fd, old_stat.st_mode & 07777) != 0) err = errno;
  for (size_t done = 0; err == 0 && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);  // the rename is done; a folder that cannot be synced keeps it
    ::close(dir);
  }
  return 0;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                               LPCSTR file) {
  const Lines cached = ReadProfileCached(ProfileHostPath(file));
  const std::vector<Line>& lines = *cached;
  if (!section) {
    std::vector<std::string> names;
    for (const auto& l : lines)
      if (l.kind == Line::kSection) names.push_back(l.name);
    return CopyList(names, buffer, size);
  }
  bool in_section = false;
  std::vector<std::string> keys;
  const std::string* found = nullptr;
  for (const auto& l : lines) {
    if (l.kind == Line::kSection) {
      in_section = SameName(l.name, section);
    } else if (in_section && l.kind == Line::kKey) {
      if (!key) {
        keys.push_back(l.name);
      } else if (!found && SameName(l.name, key)) {
        found = &l.value;
      }
    }
  }
  if (!key) return CopyList(keys, buffer, size);
  std::string value = found ? *found : Trim(default_value ? default_value : "");
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  if (!buffer || size == 0) return 0;
  DWORD n = static_cast<DWORD>(value.size());
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = 0;
  return n;
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file) {
  char buf[64];
  char marker[] = "\x01";
  GetPrivateProfileStringA(section, key, marker, buf, sizeof buf, file);
  if (std::strcmp(buf, marker) == 0) return static_cast<UINT>(default_value);
  const char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '-' || *p == '+') neg = (*p++ == '-');
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (v > 0xFFFFFFFFLL) break;
  }
  if (neg) v = -v;
  return static_cast<UINT>(static_cast<int64_t>(v));
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (!section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = ProfileHostPath(file);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  auto lines = ReadProfile(path);
  // The section's header and the end of its lines.
  size_t header = lines.size(), end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Line::kSection) continue;
    if (header == lines.size()) {
      if (SameName(lines[i].name, section)) header = i;
    } else {
      end = i;
      break;
    }
  }
  auto at = [&](size_t i) { return lines.begin() + static_cast<std::ptrdiff_t>(i); };
  if (header == lines.size()) {
    if (key && value) {
      Line h, k;
      h.text = std::string("[") + section + "]";
      k.text = std::string(key) + "=" + value;
      lines.push_back(h);
      lines.push_back(k);
    }
  } else if (!key) {
    lines.erase(at(header), at(end));
  } else {
    size_t found = end, last_used = header;
    for (size_t i = header + 1; i < end; ++i) {
      if (lines[i].kind == Line::kKey && found == end && SameName(lines[i].name, key)) found = i;
      if (!Trim(lines[i].text).empty()) last_used = i;
    }
    if (found != end) {
      if (value) {
        lines[found].text = lines[found].name + "=" + value;
      } else {
        lines.erase(at(found));
      }
    } else if (value) {
      Line k;
      k.text = std::string(key) + "=" + value;
      lines.insert(at(last_used + 1), k);
    }
  }
  std::string text;
  for (const auto& l : lines) text += l.text + "\r\n";
  const int err = ReplaceFileWith(path, text);
  ForgetCachedProfile(path);
  if (err != 0) {
    vell::platform::SetLastErrorFromErrno(err);
    return FALSE;
  }
  return TRUE;
}
