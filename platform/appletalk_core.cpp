// AppleTalk over loopback UDP and the emulated NBP service (see appletalk_core.h).
#include "platform/appletalk_core.h"

#include <algorithm>
#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <map>
#include <mutex>

#include "platform/name_registry.h"
#include "platform/winsock_core.h"

namespace vell::platform::appletalk_core {
namespace {

namespace core = vell::platform::winsock_core;

// Keeps a table of the host sockets opened here, each with a bound flag, and converts between UDP
// port numbers and DDP network numbers. A socket goes through Open, then Bind, before Local,
// SendTo, ReceiveFrom or RegisterName accept it; Bound makes that check for them. Registered names
// are small records in the name registry, written from the address Local reports and decoded again
// by LookupName. The table's mutex covers table access alone and is not held during socket or
// registry calls.
constexpr uint32_t kWSAEINVAL = 10022;
constexpr uint32_t kWSAEMSGSIZE = 10040;
constexpr uint32_t kWSAENOTSOCK = 10038;
constexpr uint32_t kWSAEADDRNOTAVAIL = 10049;
constexpr char kSpace[] = "nbp";
constexpr char kZone[] = "Loopback";

struct Table {
  std::mutex mutex;
  std::map<int64_t, bool> sockets;  // socket -> bound
};

Table& Sockets() {
  static Table* table = new Table;  // lives to the end of the process
  return *table;
}

// Tells two failures apart: a socket missing from the table gives WSAENOTSOCK, one that is present
// but not yet bound gives WSAEINVAL.
bool Bound(int64_t s, uint32_t* error) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.sockets.find(s);
  if (it == t.sockets.end()) return core::Fail(error, kWSAENOTSOCK);
  if (!it->second) return core::Fail(error, kWSAEINVAL);
  return true;
}

bool ValidPart(const std::string& part) { return !part.empty() && part.size() <= kNbpPartMax; }

// The zone is left out of the key, so an entity registered under "*" and one under "Loopback"
// share a record.
std::string FileName(const NbpEntity& e) {
  return name_registry::HexName(e.object) + "-" + name_registry::HexName(e.type);
}

bool ZoneMatches(const std::string& zone) { return zone == "*" || strcasecmp(zone.c_str(), kZone) == 0; }

}  // namespace

bool IsAppleTalk(int64_t s) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.sockets.count(s) != 0;
}

// The socket enters the table as unbound, after the host socket exists; a failed open leaves no
// entry behind.
int64_t Open(uint32_t* error) {
  const int64_t s = core::Open(core::Kind::kDatagram, error);
  if (s < 0) return -1;
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.sockets[s] = false;
  return s;
}

// Removes the table entry without closing the host socket. Later calls here then answer
// WSAENOTSOCK for that number.
void Forget(int64_t s) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.sockets.erase(s);
}

bool Bind(int64_t s, const DdpAddress& address, uint32_t* error) {
  if (address.network || address.node || address.socket) return core::Fail(error, kWSAEADDRNOTAVAIL);
  if (!IsAppleTalk(s)) return core::Fail(error, kWSAENOTSOCK);
  // Port 0 lets the host pick a free port, which becomes the network number. The flag is set after
  // this succeeds, so a failed bind leaves the socket unbound.
  if (!core::Bind(s, core::LoopbackEndpoint(0), error)) return false;
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.sockets[s] = true;
  return true;
}

bool Local(int64_t s, DdpAddress* address, uint32_t* error) {
  if (!Bound(s, error)) return false;
  core::Endpoint local;
  if (!core::LocalEndpoint(s, &local, error)) return false;
  // The port is held in network byte order; after conversion UDP port 50000 reads as network
  // 50000.
  address->network = ntohs(local.port);
  address->node = kThisNode;
  address->socket = kDynamicSocket;
  return true;
}

int64_t SendTo(int64_t s, const void* data, size_t length, const DdpAddress& to, uint32_t* error) {
  if (length > kDdpDatagramMax) return core::FailCount(error, kWSAEMSGSIZE);
  if (!Bound(s, error)) return -1;
  // Reports the full length as sent although nothing leaves: a datagram to node 5 or to socket 0
  // is lost without an error. This test comes before the network check, so node 5 on network 0
  // also counts as sent.
  if ((to.node != kThisNode && to.node != 0) || to.socket == 0) return static_cast<int64_t>(length);  // no route
  if (to.network == 0) return core::FailCount(error, kWSAEADDRNOTAVAIL);
  return core::SendTo(s, data, length, core::LoopbackEndpoint(to.network), error);
}

int64_t ReceiveFrom(int64_t s, void* data, size_t length, bool peek, DdpAddress* from, uint32_t* error) {
  if (!Bound(s, error)) return -1;
  core::Endpoint source;
  const int64_t n = core::ReceiveFrom(s, data, length, peek, &source, error);
  if (from) {
    from->network = ntohs(source.port);
    from->node = kThisNode;
    from->socket = kDynamicSocket;
  }
  if (n < 0) return -1;
  // SendTo never sends this much, but another UDP sender on the machine can.
  if (static_cast<size_t>(n) > kDdpDatagramMax) return core::FailCount(error, kWSAEMSGSIZE);
  return n;
}

bool RegisterName(int64_t s, const NbpEntity& entity, uint32_t* error) {
  if (!ValidPart(entity.object) || !ValidPart(entity.type) || !ValidPart(entity.zone) || !ZoneMatches(entity.zone))
    return core::Fail(error, kWSAEINVAL);
  DdpAddress local;
  if (!Local(s, &local, error)) return false;
  std::vector<uint8_t> held;
  // An existing record refuses the registration, even when this same socket wrote it.
  if (name_registry::Read(kSpace, FileName(entity), 4 + kNbpPartMax, &held)) return core::Fail(error, kWSAEINVAL);
  std::vector<uint8_t> payload(4 + entity.object.size());
  // The record is the network with its high byte first, node, socket, then the object name:
  // network 50000 (0xC350) is stored as 0xC3, 0x50.
  payload[0] = static_cast<uint8_t>(local.network >> 8);
  payload[1] = static_cast<uint8_t>(local.network);
  payload[2] = local.node;
  payload[3] = local.socket;
  std::copy(entity.object.begin(), entity.object.end(), payload.begin() + 4);
  return name_registry::Write(kSpace, FileName(entity), payload, error);
}

// The zone is not checked, since it is no part of the record's key.
bool DeregisterName(const NbpEntity& entity, uint32_t* error) {
  if (!ValidPart(entity.object) || !ValidPart(entity.type)) return core::Fail(error, kWSAEINVAL);
  bool existed = false;
  if (!name_registry::Remove(kSpace, FileName(entity), &existed, error)) return false;
  return existed ? true : core::Fail(error, kWSAEINVAL);
}

std::vector<DdpAddress> LookupName(const NbpEntity& entity) {
  std::vector<DdpAddress> out;
  if (!ValidPart(entity.object) || !ValidPart(entity.type) || !ZoneMatches(entity.zone)) return out;
  std::vector<uint8_t> payload;
  // Five bytes are the least a valid record holds: four of address and one or more of object name.
  // Bad input and missing names both give an empty list, and a match gives one address.
  if (!name_registry::Read(kSpace, FileName(entity), 4 + kNbpPartMax, &payload) || payload.size() < 5) return out;
  DdpAddress a;
  a.network = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
  a.node = payload[2];
  a.socket = payload[3];
  if (a.network != 0 && a.socket != 0) out.push_back(a);
  return out;
}

}  // namespace vell::platform::appletalk_core
