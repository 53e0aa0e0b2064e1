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

#include "platform/name_registry.h"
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

// Both are stored in wire order, so they are compared and copied with memcmp and memcpy and never
// swapped.
constexpr uint8_t kNetwork[4] = {0, 0, 0, 1};
constexpr uint8_t kNode[6] = {0, 0, 0x7F, 0, 0, 1};
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// One SAP entry is the type (2 bytes), the zero-padded name (48), the address (12) and the hop
// count (2), which gives 64.
constexpr size_t kSapEntry = 64;
constexpr size_t kSapNameRoom = 48;
// Seven entries after the 2-byte operation code make 2 + 7 * 64 = 450 bytes, which fits within
// kIpxDatagramMax.
constexpr size_t kSapEntriesPerAnswer = 7;

struct Queued {
  IpxAddress from;
  std::vector<uint8_t> data;
};

struct SocketState {
  // Set by Bind alone; sending, receiving and asking for the local address fail with WSAEINVAL
  // until then.
  bool bound = false;
  bool broadcast = false;
  std::deque<Queued> answers;  // SAP answers made here, read before the host socket
};

// One mutex guards the map and each state in it. Forget may erase an entry at any time, so
// iterators and references into the map must not outlive the lock.
struct Table {
  std::mutex mutex;
  std::map<int64_t, SocketState> sockets;
};

// The table is never destroyed, so a thread still using a socket while static objects are torn
// down finds a live mutex.
Table& Sockets() {
  static Table* table = new Table;  // lives to the end of the process
  return *table;
}

constexpr char kSpace[] = "ipx-sap";

// The type comes first as four hex digits and a dash, so AnswerQuery can list one type by prefix:
// type 4 gives "0004-" before the encoded name.
std::string FileName(uint16_t type, const std::string& name) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X-", type);
  return hex + name_registry::HexName(name);
}

// A registration's payload: network (4), node (6), socket (2, big-endian), then the name.
bool EntryOf(const std::vector<uint8_t>& payload, std::vector<uint8_t>* entry, uint16_t type) {
  // At least 13 bytes means an address and one character of name. At most 59 leaves 47 characters,
  // so the 48-byte name field keeps a closing zero.
  if (payload.size() < 13 || payload.size() > 12 + kSapNameRoom - 1) return false;
  entry->assign(kSapEntry, 0);
  (*entry)[0] = static_cast<uint8_t>(type >> 8);
  (*entry)[1] = static_cast<uint8_t>(type);
  std::memcpy(entry->data() + 2, payload.data() + 12, payload.size() - 12);
  // The name field covers bytes 2 to 49, so the address lands in bytes 50 to 61, in the same order
  // as in the payload.
  std::memcpy(entry->data() + 2 + kSapNameRoom, payload.data(), 12);
  (*entry)[62] = 0;
  (*entry)[63] = 1;  // hops
  return true;
}

// Answers a SAP query of `length` bytes made by socket `s` (the table's lock is held).
void AnswerQuery(SocketState& state, const uint8_t* query, size_t length) {
  if (length < 4) return;
  // Both query fields are big-endian 16-bit numbers.
  const uint16_t kind = static_cast<uint16_t>(query[0] << 8 | query[1]);
  const uint16_t type = static_cast<uint16_t>(query[2] << 8 | query[3]);
  if (kind != 1 && kind != 3) return;
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%04X-", type);
  std::vector<std::vector<uint8_t>> entries;
  for (const auto& payload : name_registry::List(kSpace, prefix, 12 + kSapNameRoom)) {
    std::vector<uint8_t> entry;
    if (EntryOf(payload, &entry, type)) entries.push_back(std::move(entry));
  }
  IpxAddress from = LocalNode();
  from.socket = kSapSocket;
  // Ten entries become two answers for a general query, one with seven entries (450 bytes) and one
  // with three (194 bytes).
  for (size_t i = 0; i < entries.size(); i += kSapEntriesPerAnswer) {
    Queued answer;
    answer.from = from;
    // The answer's operation is the query's plus one: 1 is answered with 2, and 3 with 4.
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

// Opens the host socket first and then enters it in the table, which is what makes IsIpx true for
// it.
int64_t Open(uint32_t* error) {
  const int64_t s = core::Open(core::Kind::kDatagram, error);
  if (s < 0) return -1;
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Assigning a fresh state also clears anything left under the same handle value.
  t.sockets[s] = SocketState{};
  return s;
}

void Forget(int64_t s) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.sockets.erase(s);
}

bool Bind(int64_t s, uint16_t socket, uint32_t* error) {
  // The host bind runs before the table's lock is taken, and `bound` changes only if it succeeded.
  if (!core::Bind(s, core::LoopbackEndpoint(socket), error)) return false;
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.sockets.find(s);
  if (it == t.sockets.end()) return core::Fail(error, kWSAENOTSOCK);
  it->second.bound = true;
  return true;
}

bool Local(int64_t s, IpxAddress* address, uint32_t* error) {
  {
    Table& t = Sockets();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) return core::Fail(error, kWSAENOTSOCK);
    if (!it->second.bound) return core::Fail(error, kWSAEINVAL);
  }
  core::Endpoint local;
  if (!core::LocalEndpoint(s, &local, error)) return false;
  *address = LocalNode();
  // The port is read back from the host socket, so after a bind to socket 0 this is the number the
  // system chose.
  address->socket = ntohs(local.port);
  return true;
}

void SetBroadcast(int64_t s, bool on) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.sockets.find(s);
  if (it != t.sockets.end()) it->second.broadcast = on;
}

// Checks size, socket, binding and broadcast permission in that order, then routes: a SAP query is
// answered in place, other local traffic goes to the host socket, and a datagram without a route
// still reports its full length as sent.
int64_t SendTo(int64_t s, const void* data, size_t length, const IpxAddress& to, uint32_t* error) {
  if (length > kIpxDatagramMax) return core::FailCount(error, kWSAEMSGSIZE);
  const bool broadcast = std::memcmp(to.node, kBroadcast, 6) == 0;
  const bool here = std::memcmp(to.node, kNode, 6) == 0;
  const bool local = std::memcmp(to.network, kNetwork, 4) == 0 || std::memcmp(to.network, "\0\0\0\0", 4) == 0;
  {
    Table& t = Sockets();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) return core::FailCount(error, kWSAENOTSOCK);
    if (!it->second.bound) return core::FailCount(error, kWSAEINVAL);
    if (broadcast && !it->second.broadcast) return core::FailCount(error, kWSAEACCES);
    if (!local || (!broadcast && !here)) return static_cast<int64_t>(length);  // no route: lost
    // This test follows the route check, so a query to a foreign network or node is lost like any
    // other datagram. No host datagram is sent for a query.
    if (to.socket == kSapSocket) {
      AnswerQuery(it->second, static_cast<const uint8_t*>(data), length);
      return static_cast<int64_t>(length);
    }
  }
  if (to.socket == 0) return core::FailCount(error, kWSAEINVAL);
  return core::SendTo(s, data, length, core::LoopbackEndpoint(to.socket), error);
}

// Queued SAP answers come before host datagrams, and both paths report truncation the same way.
int64_t ReceiveFrom(int64_t s, void* data, size_t length, bool peek, IpxAddress* from, uint32_t* error) {
  {
    Table& t = Sockets();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) return core::FailCount(error, kWSAENOTSOCK);
    if (!it->second.bound) return core::FailCount(error, kWSAEINVAL);
    auto& answers = it->second.answers;
    if (!answers.empty()) {
      Queued q = answers.front();
      // Peeking leaves the answer queued, so the next call returns it again.
      if (!peek) answers.pop_front();
      if (from) *from = q.from;
      if (!data && length) return core::FailCount(error, kWSAEFAULT);
      // A short buffer is filled with the start of the answer before WSAEMSGSIZE is returned;
      // without peek the rest is gone, as with a datagram socket.
      std::memcpy(data, q.data.data(), q.data.size() < length ? q.data.size() : length);
      if (q.data.size() > length) return core::FailCount(error, kWSAEMSGSIZE);
      return static_cast<int64_t>(q.data.size());
    }
  }
  // The lock is released by now, because a blocking receive that held it would stall the IPX calls
  // of other threads.
  core::Endpoint source;
  const int64_t n = core::ReceiveFrom(s, data, length, peek, &source, error);
  if (from) {
    *from = LocalNode();
    from->socket = ntohs(source.port);
  }
  if (n < 0) return -1;
  // Any local UDP sender can reach this port, so the IPX size limit is checked on arrival too.
  if (static_cast<size_t>(n) > kIpxDatagramMax) return core::FailCount(error, kWSAEMSGSIZE);
  return n;
}

bool BytesAvailable(int64_t s, uint32_t* count, uint32_t* error) {
  {
    Table& t = Sockets();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) return core::Fail(error, kWSAENOTSOCK);
    // Looks at the queue first, as ReceiveFrom does, so the count is the size of the datagram the
    // next receive returns.
    if (!it->second.answers.empty()) {
      *count = static_cast<uint32_t>(it->second.answers.front().data.size());
      return true;
    }
  }
  return core::BytesAvailable(s, count, error);
}

bool RegisterService(uint16_t type, const std::string& name, const IpxAddress& address, bool add, uint32_t* error) {
  // The same limit as in EntryOf: a 47-character name is accepted and a 48-character one refused.
  if (name.empty() || name.size() >= kSapNameRoom) return core::Fail(error, kWSAEINVAL);
  if (!add) return name_registry::Remove(kSpace, FileName(type, name), nullptr, error);
  // The address (12 bytes), then the name.
  std::vector<uint8_t> payload(12 + name.size());
  std::memcpy(payload.data(), address.network, 4);
  std::memcpy(payload.data() + 4, address.node, 6);
  // The socket number is stored big-endian, as SAP entries carry it, so EntryOf can copy the 12
  // address bytes unchanged.
  payload[10] = static_cast<uint8_t>(address.socket >> 8);
  payload[11] = static_cast<uint8_t>(address.socket);
  std::memcpy(payload.data() + 12, name.data(), name.size());
  return name_registry::Write(kSpace, FileName(type, name), payload, error);
}

}  // namespace vell::platform::ipx_core
