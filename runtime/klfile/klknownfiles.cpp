#include "runtime/klfile/klknownfiles.h"

#include <sys/stat.h>

#include <ctime>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/filesystem.h"
#include "platform/paths.h"

namespace {

// The bytes kept at most; past it the copies start again from none.
constexpr size_t kMostBytes = size_t{4} << 20;

struct Kept {
  std::string hostPath;
  KLFileStamp stamp;
  std::vector<uint8_t> bytes;
};

struct Known {
  std::mutex lock;
  std::unordered_map<std::string, Kept> files;
  size_t bytes = 0;
};

// Never destroyed: reads may run while the program exits.
Known& K() {
  static auto* known = new Known;
  return *known;
}

bool OnHostFiles() { return &vell::platform::Files() == &vell::platform::HostFileSystem(); }

KLFileStamp StampOf(const std::string& hostPath) {
  KLFileStamp s;
  struct stat st {};
  if (hostPath.empty() || ::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.known = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.modifiedSec = st.st_mtim.tv_sec;
  s.modifiedNsec = st.st_mtim.tv_nsec;
  s.changedSec = st.st_ctim.tv_sec;
  s.changedNsec = st.st_ctim.tv_nsec;
  return s;
}

bool Same(const KLFileStamp& a, const KLFileStamp& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedSec == b.modifiedSec && a.modifiedNsec == b.modifiedNsec && a.changedSec == b.changedSec &&
         a.changedNsec == b.changedNsec;
}

// A stamp that tells later changes apart: the file's times lie far enough in the past that a
// change made now gets other times. File systems take their times from a clock that steps a
// few milliseconds at a time (or whole seconds, where the times have no parts of a second), so
// a file changed within the last step could be changed again, in place and to the same size,
// without its times moving; such a file is read again until it has settled.
constexpr int64_t kSettledNs = 50'000'000;

bool Telling(const KLFileStamp& s) {
  timespec now{};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t nowNs = int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  const bool fine = s.modifiedNsec != 0 || s.changedNsec != 0;
  const int64_t settled = fine ? kSettledNs : int64_t{2'000'000'000};
  return nowNs - (s.modifiedSec * 1'000'000'000 + s.modifiedNsec) >= settled &&
         nowNs - (s.changedSec * 1'000'000'000 + s.changedNsec) >= settled;
}

void Drop(Known& k, std::unordered_map<std::string, Kept>::iterator it) {
  k.bytes -= it->second.bytes.size();
  k.files.erase(it);
}

// The host path kept for `path`, or resolved now.
std::string HostPathOf(const std::string& path) {
  {
    Known& k = K();
    std::lock_guard<std::mutex> hold(k.lock);
    const auto it = k.files.find(path);
    if (it != k.files.end()) return it->second.hostPath;
  }
  return vell::platform::HostPathFromWindows(path);
}

}  // namespace

KLFileStamp KLStampFile(const std::string& path) {
  if (!OnHostFiles()) return {};
  return StampOf(HostPathOf(path));
}

bool KLKnownFileBytes(const std::string& path, std::vector<uint8_t>* out) {
  if (path.empty() || !OnHostFiles()) return false;
  Known& k = K();
  std::lock_guard<std::mutex> hold(k.lock);
  const auto it = k.files.find(path);
  if (it == k.files.end()) return false;
  if (!Same(StampOf(it->second.hostPath), it->second.stamp)) {
    Drop(k, it);
    return false;
  }
  try {
    *out = it->second.bytes;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int64_t KLKnownFileSize(const std::string& path) {
  Known& k = K();
  std::lock_guard<std::mutex> hold(k.lock);
  const auto it = k.files.find(path);
  return it == k.files.end() ? -1 : static_cast<int64_t>(it->second.bytes.size());
}

void KLKeepFileBytes(const std::string& path, const KLFileStamp& before, const uint8_t* bytes, size_t size,
                     bool written) {
  if (path.empty() || !OnHostFiles()) return;
  Known& k = K();
  try {
    std::string hostPath = HostPathOf(path);
    const KLFileStamp now = StampOf(hostPath);
    std::lock_guard<std::mutex> hold(k.lock);
    const auto it = k.files.find(path);
    if (it != k.files.end()) Drop(k, it);
    if (!now.known || !Telling(now) || now.size != static_cast<int64_t>(size) || (!written && !Same(before, now)) ||
        size > kMostBytes / 8)
      return;
    if (k.bytes + size > kMostBytes) {
      k.files.clear();
      k.bytes = 0;
    }
    Kept& kept = k.files[path];
    kept.hostPath = std::move(hostPath);
    kept.stamp = now;
    kept.bytes.assign(bytes, bytes + size);
    k.bytes += size;
  } catch (const std::bad_alloc&) {
    KLForgetFileBytes(path);
  }
}

void KLKeepFileBytes(const std::string& path, const KLFileStamp& before, const std::vector<uint8_t>& bytes,
                     bool written) {
  KLKeepFileBytes(path, before, bytes.data(), bytes.size(), written);
}

void KLForgetFileBytes(const std::string& path) {
  Known& k = K();
  std::lock_guard<std::mutex> hold(k.lock);
  const auto it = k.files.find(path);
  if (it != k.files.end()) Drop(k, it);
}

void KLForgetAllFileBytes() {
  Known& k = K();
  std::lock_guard<std::mutex> hold(k.lock);
  k.files.clear();
  k.bytes = 0;
}
