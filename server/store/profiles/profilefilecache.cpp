/*
 * Keeps the bytes of one profile file per folder in a map and hands them back while a new stat of
 * the file equals the stamp stored with them. A reader takes StampProfileFile before it reads the
 * disk and passes that stamp to KeepProfileFile, which stamps again and stores only if nothing
 * moved in between. The map's key is the folder text alone, so a kept copy answers for its folder
 * whatever name is passed.
 */
#include "server/store/profiles/profilefilecache.h"

#include <sys/stat.h>

#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/filesystem.h"
#include "platform/paths.h"
#include "runtime/klfile/klpath.h"

namespace {

// At most this many copies; past it the cache starts again empty.
constexpr size_t kMostKept = 1024;

struct Kept {
  std::string hostPath;
  ProfileFileStamp stamp;
  std::vector<uint8_t> bytes;
};

// Guards the map and its entries. It is not recursive, so code holding it must not call the
// functions below that lock it.
std::mutex gMutex;

std::unordered_map<std::string, Kept>& Cache() {
  // Allocated once and not deleted, so the map stays usable while other static objects are
  // destroyed at exit.
  static auto* cache = new std::unordered_map<std::string, Kept>();
  return *cache;
}

bool OnHostFiles() { return &vell::platform::Files() == &vell::platform::HostFileSystem(); }

std::string HostPathOf(const char* folder, const char* name) {
  char path[kKLPathMax + 1];
  std::snprintf(path, sizeof path, "%s", folder);
  if (KLPathAppend(path, name) == nullptr) return {};
  return vell::platform::HostPathFromWindows(path);
}

ProfileFileStamp StampOf(const std::string& hostPath) {
  ProfileFileStamp s;
  struct stat st{};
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

// Two unknown stamps are not the same: a file that could not be looked at matches nothing.
bool Same(const ProfileFileStamp& a, const ProfileFileStamp& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedSec == b.modifiedSec && a.modifiedNsec == b.modifiedNsec && a.changedSec == b.changedSec &&
         a.changedNsec == b.changedNsec;
}

// A stamp that tells changes apart: times with parts of a second (a file system that keeps
// whole seconds could leave a rewrite of the same size with the same times), or times two
// seconds or more in the past.
bool Telling(const ProfileFileStamp& s) {
  if (s.modifiedNsec != 0 && s.changedNsec != 0) return true;
  timespec now{};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  // With whole-second times, a file changed at second 100 is refused at 101 and accepted at 102. A
  // time in the future gives a negative difference and is refused too.
  return now.tv_sec - s.modifiedSec >= 2 && now.tv_sec - s.changedSec >= 2;
}

}  // namespace

ProfileFileStamp StampProfileFile(const char* folder, const char* name) {
  if (!OnHostFiles()) return {};
  {
    std::lock_guard<std::mutex> hold(gMutex);
    const auto it = Cache().find(folder);
    if (it != Cache().end()) return StampOf(it->second.hostPath);
  }
  return StampOf(HostPathOf(folder, name));
}

bool KnownProfileFile(const char* folder, const char* name, std::vector<uint8_t>* out) {
  (void)name;
  if (!OnHostFiles()) return false;
  std::lock_guard<std::mutex> hold(gMutex);
  const auto it = Cache().find(folder);
  if (it == Cache().end()) return false;
  if (!Same(StampOf(it->second.hostPath), it->second.stamp)) {
    Cache().erase(it);
    return false;
  }
  try {
    *out = it->second.bytes;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void KeepProfileFile(const char* folder, const char* name, const ProfileFileStamp& before,
                     const std::vector<uint8_t>& bytes, bool written) {
  if (!OnHostFiles()) return;
  try {
    // The kept host path is reused where there is one; otherwise it is resolved with the lock
    // released, so other threads need not wait for it.
    std::string hostPath;
    {
      std::lock_guard<std::mutex> hold(gMutex);
      const auto it = Cache().find(folder);
      if (it != Cache().end()) hostPath = it->second.hostPath;
    }
    if (hostPath.empty()) hostPath = HostPathOf(folder, name);
    const ProfileFileStamp now = StampOf(hostPath);
    std::lock_guard<std::mutex> hold(gMutex);
    // The size test catches bytes that are not the whole file: 1180 bytes for a file now of 1200
    // are not kept. A refusal also drops the older copy.
    if (!now.known || !Telling(now) || now.size != static_cast<int64_t>(bytes.size()) ||
        (!written && !Same(before, now))) {
      Cache().erase(folder);
      return;
    }
    if (Cache().size() >= kMostKept) Cache().clear();
    Kept& k = Cache()[folder];
    k.hostPath = std::move(hostPath);
    k.stamp = now;
    k.bytes = bytes;
  } catch (const std::bad_alloc&) {
    // The lock taken inside the try block was released by unwinding, so this does not deadlock.
    // Erasing removes an entry left half filled when copying the bytes failed.
    std::lock_guard<std::mutex> hold(gMutex);
    Cache().erase(folder);
  }
}

void ForgetProfileFile(const char* folder) {
  std::lock_guard<std::mutex> hold(gMutex);
  Cache().erase(folder);
}

void ForgetProfileFiles() {
  std::lock_guard<std::mutex> hold(gMutex);
  Cache().clear();
}
