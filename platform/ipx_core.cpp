// IPX over loopback UDP and the emulated SAP service (see ipx_core.h).
#include "platform/ipx_core.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/winsock_core.h"

namespace vell::platform::ipx_core {
namespace {

namespace core = vell::platform::winsock_core;

constexpr uint32_t kWSAEINVAL = 10022;
constexpr uint32_t kWSAEACCES = 10013;
constexpr uint32_t kWSAEMSGSIZE = 10040;
constexpr uint32_t kWSAEWOULDBLOCK = 10035;
constexpr uint32_t kWSAENOTSOCK = 10038;
constexpr uint32_t kWSAEFAULT = 10014;
constexpr uint32_t kWSAENOBUFS = 10055;

constexpr uint8_t kNetwork[4] = {0, 0, 0, 1};
constexpr uint8_t kNode[6] = {0, 0, 0x7F, 0, 0, 1};
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr size_t kSapEntry = 64;
constexpr size_t kSapNameRoom = 48;
constexpr size_t kSapEntriesPerAnswer = 7;

struct Queued {
  IpxAddress from;
  std::vector<uint8_t> data;
};

struct SocketState {
  bool bound = false;
  bool broadcast = false;
  std::deque<Queued> answers;  // SAP answers made here, read before the host socket
};

struct Table {
  std::mutex mutex;
  std::map<int64_t, SocketState> sockets;
};

Table& Sockets() {
  static Table* table = new Table;  // lives to the end of the process
  return *table;
}

bool Fail(uint32_t* error, uint32_t code) {
  if (error) *error = code;
  return false;
}

int64_t FailCount(uint32_t* error, uint32_t code) {
  if (error) *error = code;
  return -1;
}

core::Endpoint Loopback(uint16_t port) {
  core::Endpoint e;
  e.address = htonl(INADDR_LOOPBACK);
  e.port = htons(port);
  return e;
}

// The folder of registrations: created for the user alone; refused when it is anyone
// else's or not a plain folder.
bool RegistryFolder(std::string* folder) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = (tmp && *tmp ? tmp : "/tmp");
  dir += "/vell-ipx-sap-" + std::to_string(static_cast<unsigned>(getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077)) return false;
  *folder = dir;
  return true;
}

std::string FileName(uint16_t type, const std::string& name) {
  std::string out;
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X-", type);
  out = hex;
  for (unsigned char c : name) {
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(std::toupper(c)));
    out += hex;
  }
  return out;
}

// A registration file: pid (4, big-endian), network (4), node (6), socket (2, big-endian),
// then the name as registered.
bool ReadRegistration(const std::filesystem::path& path, std::vector<uint8_t>* entry, uint16_t type) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t bytes[16 + kSapNameRoom] = {};
  const size_t n = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  if (n < 17 || n > 16 + kSapNameRoom - 1) return false;
  const pid_t pid = static_cast<pid_t>(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
  entry->assign(kSapEntry, 0);
  (*entry)[0] = static_cast<uint8_t>(type >> 8);
  (*entry)[1] = static_cast<uint8_t>(type);
  std::memcpy(entry->data() + 2, bytes + 16, n - 16);
  std::memcpy(entry->data() + 2 + kSapNameRoom, bytes + 4, 12);
  (*entry)[62] = 0;
  (*entry)[63] = 1;  // hops
  return true;
}

// Answers a SAP query of `length` bytes made by socket `s` (the table's lock is held).
void AnswerQuery(SocketState& state, const uint8_t* query, size_t length) {
  if (length < 4) return;
  const uint16_t kind = static_cast<uint16_t>(query[0] << 8 | query[1]);
  const uint16_t type = static_cast<uint16_t>(query[2] << 8 | query[3]);
  if (kind != 1 && kind != 3) return;
  std::string folder;
  if (!RegistryFolder(&folder)) return;
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%04X-", type);
  std::vector<std::vector<uint8_t>> entries;
  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator(folder, ec)) {
    const std::string leaf = file.path().filename().string();
    if (leaf.rfind(prefix, 0) != 0 || leaf.find('.') != std::string::npos) continue;
    std::vector<uint8_t> entry;
    if (ReadRegistration(file.path(), &entry, type)) entries.push_back(std::move(entry));
  }
  IpxAddress from = LocalNode();
  from.socket = kSapSocket;
  for (size_t i = 0; i < entries.size(); i += kSapEntriesPerAnswer) {
    Queued answer;
    answer.from = from;
    answer.data = {0, static_cast<uint8_t>(kind == 1 ? 2 : 4)};
    for (size_t j = i; j < entries.size() && j < i + kSapEntriesPerAnswer; ++j)
      answer.data.insert(answer.data.end(), entries[j].begin(), entries[j].end());
    state.answers.push_back(std::move(answer));
    if (kind == 3) break;  // a nearest-service query has one answer
  }
}

}  // namespace

IpxAddress LocalNode() {
  IpxAddress a;
  std::memcpy(a.network, kNetwork, 4);
  std::memcpy(a.node, kNode, 6);
  return a;
}

bool IsIpx(int64_t s) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.sockets.count(s) != 0;
}

int64_t Open(uint32_t* error) {
  const int64_t s = core::Open(core::Kind::kDatagram, error);
  if (s < 0) return -1;
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.sockets[s] = SocketState{};
  return s;
}

void Forget(int64_t s) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.sockets.erase(s);
}

bool Bind(int64_t s, uint16_t socket, uint32_t* error) {
  if (!core::Bind(s, Loopback(socket), error)) return false;
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.sockets.find(s);
  if (it == t.sockets.end()) return Fail(error, kWSAENOTSOCK);
  it->second.bound = true;
  return true;
}

bool Local(int64_t s, IpxAddress* address, uint32_t* error) {
  {
    Table& t = Sockets();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) return Fail(error, kWSAENOTSOCK);
    if (!it->second.bound) return Fail(error, kWSAEINVAL);
  }
  core::Endpoint local;
  if (!core::LocalEndpoint(s, &local, error)) return false;
  *address = LocalNode();
  address->socket = ntohs(local.port);
  return true;
}

void SetBroadcast(int64_t s, bool on) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.sockets.find(s);
  if (it != t.sockets.end()) it->second.broadcast = on;
}

int64_t SendTo(int64_t s, const void* data, size_t length, const IpxAddress& to, uint32_t* error) {
  if (length > kIpxDatagramMax) return FailCount(error, kWSAEMSGSIZE);
  const bool broadcast = std::memcmp(to.node, kBroadcast, 6) == 0;
  const bool here = std::memcmp(to.node, kNode, 6) == 0;
  const bool local = std::memcmp(to.network, kNetwork, 4) == 0 || std::memcmp(to.network, "\0\0\0\0", 4) == 0;
  {
    Table& t = Sockets();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) return FailCount(error, kWSAENOTSOCK);
    if (!it->second.bound) return FailCount(error, kWSAEINVAL);
    if (broadcast && !it->second.broadcast) return FailCount(error, kWSAEACCES);
    if (!local || (!broadcast && !here)) return static_cast<int64_t>(length);  // no route: lost
    if (to.socket == kSapSocket) {
      AnswerQuery(it->second, static_cast<const uint8_t*>(data), length);
      return static_cast<int64_t>(length);
    }
  }
  if (to.socket == 0) return FailCount(error, kWSAEINVAL);
  return core::SendTo(s, data, length, Loopback(to.socket), error);
}

int64_t ReceiveFrom(int64_t s, void* data, size_t length, bool peek, IpxAddress* from, uint32_t* error) {
  {
    Table& t = Sockets();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) return FailCount(error, kWSAENOTSOCK);
    if (!it->second.bound) return FailCount(error, kWSAEINVAL);
    auto& answers = it->second.answers;
    if (!answers.empty()) {
      Queued q = answers.front();
      if (!peek) answers.pop_front();
      if (from) *from = q.from;
      if (!data && length) return FailCount(error, kWSAEFAULT);
      std::memcpy(data, q.data.data(), q.data.size() < length ? q.data.size() : length);
      if (q.data.size() > length) return FailCount(error, kWSAEMSGSIZE);
      return static_cast<int64_t>(q.data.size());
    }
  }
  core::Endpoint source;
  const int64_t n = core::ReceiveFrom(s, data, length, peek, &source, error);
  if (from) {
    *from = LocalNode();
    from->socket = ntohs(source.port);
  }
  if (n < 0) return -1;
  if (static_cast<size_t>(n) > kIpxDatagramMax) return FailCount(error, kWSAEMSGSIZE);
  return n;
}

bool BytesAvailable(int64_t s, uint32_t* count, uint32_t* error) {
  {
    Table& t = Sockets();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) return Fail(error, kWSAENOTSOCK);
    if (!it->second.answers.empty()) {
      *count = static_cast<uint32_t>(it->second.answers.front().data.size());
      return true;
    }
  }
  return core::BytesAvailable(s, count, error);
}

bool RegisterService(uint16_t type, const std::string& name, const IpxAddress& address, bool add, uint32_t* error) {
  if (name.empty() || name.size() >= kSapNameRoom) return Fail(error, kWSAEINVAL);
  std::string folder;
  if (!RegistryFolder(&folder)) return Fail(error, kWSAENOBUFS);
  const std::string path = folder + "/" + FileName(type, name);
  if (!add) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(error, kWSAEINVAL);
    return true;
  }
  std::vector<uint8_t> bytes(16);
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  bytes[0] = static_cast<uint8_t>(pid >> 24);
  bytes[1] = static_cast<uint8_t>(pid >> 16);
  bytes[2] = static_cast<uint8_t>(pid >> 8);
  bytes[3] = static_cast<uint8_t>(pid);
  std::memcpy(bytes.data() + 4, address.network, 4);
  std::memcpy(bytes.data() + 8, address.node, 6);
  bytes[14] = static_cast<uint8_t>(address.socket >> 8);
  bytes[15] = static_cast<uint8_t>(address.socket);
  bytes.insert(bytes.end(), name.begin(), name.end());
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

}  // namespace vell::platform::ipx_core
