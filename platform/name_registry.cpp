// Per-user name registrations (see name_registry.h).
#include "platform/name_registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vell::platform::name_registry {
namespace {

constexpr uint32_t kWSAEINVAL = 10022;
constexpr uint32_t kWSAENOBUFS = 10055;

// Returns false so that callers can fail in one statement; error may be null.
bool Fail(uint32_t* error, uint32_t code) {
  if (error) *error = code;
  return false;
}

// Builds the folder name from TMPDIR, or /tmp when that is unset or empty: space "sap" for user
// 501 gives /tmp/vell-sap-501. *folder is set only on success.
bool Folder(const std::string& space, std::string* folder) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = (tmp && *tmp ? tmp : "/tmp");
  dir += "/vell-" + space + "-" + std::to_string(static_cast<unsigned>(getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // An existing folder passes mkdir's check, so it is examined here. lstat does not follow links,
  // so a link under this name is no folder, and any permission bit for group or others refuses it
  // too.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077)) return false;
  *folder = dir;
  return true;
}

bool ReadPath(const std::string& path, size_t maxPayload, std::vector<uint8_t>* payload, pid_t* owner = nullptr) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // One byte more than the limit is read so that an oversized file shows: with maxPayload 10 the
  // buffer holds 15 bytes, and reading 15 exceeds the 14 allowed.
  std::vector<uint8_t> bytes(4 + maxPayload + 1);
  const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (n < 5 || n > 4 + maxPayload) return false;
  const pid_t pid = static_cast<pid_t>(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
  // Signal 0 delivers nothing and only tests that the process exists; EPERM means it does, under
  // another user. Ids of 0 or less go first, because kill would take them as process groups.
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
  payload->assign(bytes.begin() + 4, bytes.begin() + static_cast<std::ptrdiff_t>(n));
  if (owner) *owner = pid;
  return true;
}

}  // namespace

std::string HexName(const std::string& name) {
  std::string out;
  char hex[4];
  for (unsigned char c : name) {
    // "a.b" becomes "412E42". The result never holds a dot, so List does not skip such a name as a
    // temporary file.
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(std::toupper(c)));
    out += hex;
  }
  return out;
}

bool Write(const std::string& space, const std::string& file, const std::vector<uint8_t>& payload, uint32_t* error) {
  std::string folder;
  if (!Folder(space, &folder)) return Fail(error, kWSAENOBUFS);
  const std::string path = folder + "/" + file;
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(pid >> 24), static_cast<uint8_t>(pid >> 16),
                                static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid)};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  // The data goes to a file of its own and is then renamed over the registration, so a reader
  // finds the old content or the new, never half of it. The process id keeps two writers apart.
  const std::string temporary = path + ".new" + std::to_string(pid);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(error, kWSAENOBUFS);
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return Fail(error, kWSAENOBUFS);
  }
  return true;
}

bool Remove(const std::string& space, const std::string& file, bool* existed, uint32_t* error) {
  std::string folder;
  if (existed) *existed = false;
  if (!Folder(space, &folder)) return Fail(error, kWSAEINVAL);
  const std::string path = folder + "/" + file;
  std::vector<uint8_t> payload;
  pid_t owner = 0;
  const bool live = ReadPath(path, 4096, &payload, &owner);
  // Another running program's registration is its own to withdraw.
  if (live && owner != ::getpid()) return Fail(error, kWSAEINVAL);
  if (existed) *existed = live;
  // A file left by an ended process is deleted too, with *existed false. One that is already gone
  // counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(error, kWSAEINVAL);
  return true;
}

bool Read(const std::string& space, const std::string& file, size_t maxPayload, std::vector<uint8_t>* payload) {
  std::string folder;
  return Folder(space, &folder) && ReadPath(folder + "/" + file, maxPayload, payload);
}

std::vector<std::vector<uint8_t>> List(const std::string& space, const std::string& prefix, size_t maxPayload) {
  std::vector<std::vector<uint8_t>> out;
  std::string folder;
  if (!Folder(space, &folder)) return out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string leaf = entry.path().filename().string();
    // rfind from position 0 matches only at the start of the name. Names with a dot are Write's
    // temporary files.
    if (leaf.rfind(prefix, 0) != 0 || leaf.find('.') != std::string::npos) continue;
    std::vector<uint8_t> payload;
    if (ReadPath(entry.path().string(), maxPayload, &payload)) out.push_back(std::move(payload));
  }
  return out;
}

}  // namespace vell::platform::name_registry
