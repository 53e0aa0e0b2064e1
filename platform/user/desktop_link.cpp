/*
 * Carries window messages between the processes of one desktop as datagrams on abstract Unix
 * sockets. StartDesktopLink binds this process's socket and starts a detached thread in Listen,
 * which checks the sender, decodes the record, asks the filter and hands it to the matching
 * Deliver function. SendLinkPacket and SendLinkData send from that same socket, so they fail until
 * the link has started; SendLinkPacketTo has a socket of its own. The socket state and the kept
 * bytes each have a mutex, and the filter is atomic because the listener thread reads it.
 */
#include "platform/user/desktop_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/user/wm.h"

namespace vell::user {
namespace {

constexpr uint32_t kMagic = 0x4B534456;  // "VDSK"
constexpr uint16_t kVersion = 1;

struct Link {
  std::mutex mu;
  int fd = -1;
  uint64_t desktop = 0;
  bool started = false;
};
// A process normally lives on one desktop. When it moves to another (tests give each case a
// desktop of its own), the listener of the old one keeps running on its old name, unused.

std::atomic<RemoteMessageFilter> gFilter{nullptr};

// With 32 entries waiting, keeping number 33 drops number 1, so bytes that are never taken cannot
// pile up without limit.
constexpr size_t kKeptDataMax = 32;

struct KeptData {
  std::mutex mu;
  uint64_t next = 1;
  std::deque<std::pair<uint64_t, std::string>> kept;
};

// Never destroyed, so the detached listener thread can still use it while the process's static
// objects are torn down.
KeptData& Kept() {
  static auto* k = new KeptData;
  return *k;
}

Link& L() {
  static Link* l = new Link;
  return *l;
}

// The returned length is part of the name: in an abstract address trailing zero bytes count, so
// sender and listener must both pass exactly this length. For pid 1234 the name has 16 + 16 + 1 +
// 4 = 37 characters, and the length is 2 + 1 + 37 = 40.
socklen_t AddressOf(uint64_t desktop, int32_t pid, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  char name[96];
  int n = std::snprintf(name, sizeof name, "velloridge-desk-%016llx-%d", static_cast<unsigned long long>(desktop),
                        static_cast<int>(pid));
  // Abstract name: a leading zero byte, then the name (not zero-terminated).
  std::memcpy(addr->sun_path + 1, name, static_cast<size_t>(n));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Listen(int fd) {
  for (;;) {
    // Eight bytes more than the largest valid record (4160 against 4152), so a slightly oversized
    // datagram arrives whole and fails the size check of DecodeLinkPacket; a longer one sets
    // MSG_TRUNC.
    uint8_t buf[kLinkPacketSize + kLinkDataMax + 8];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Only packets whose sender the kernel vouches for, and only from this user.
    const ucred* cred = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
      }
    }
    if (!cred || cred->uid != ::getuid() || (msg.msg_flags & MSG_TRUNC)) continue;
    LinkPacket p;
    if (!DecodeLinkPacket(buf, static_cast<size_t>(n), &p)) continue;
    // Replies pass unfiltered because they answer a send of this process. A refused send is
    // answered at once, so that its sender gets a result; other refused kinds are dropped.
    if (const RemoteMessageFilter filter = gFilter.load();
        filter != nullptr && p.kind != LinkKind::kReply && !filter(p.message, p.wparam, p.lparam)) {
      if (p.kind == LinkKind::kSend) {
        LinkPacket refusal;
        refusal.kind = LinkKind::kReply;
        refusal.request = p.request;
        refusal.error = 5;  // ERROR_ACCESS_DENIED
        (void)SendLinkPacket(static_cast<int32_t>(cred->pid), refusal);
      }
      continue;
    }
    switch (p.kind) {
      case LinkKind::kPost:
        DeliverRemotePost(p.hwnd, p.message, static_cast<WPARAM>(p.wparam), static_cast<LPARAM>(p.lparam));
        break;
      case LinkKind::kSend:
        // The reply goes to the pid from the kernel's credentials; the record's own sender field
        // is not used.
        DeliverRemoteSend(p.hwnd, p.message, static_cast<WPARAM>(p.wparam), static_cast<LPARAM>(p.lparam),
                          static_cast<int32_t>(cred->pid), p.request);
        break;
      case LinkKind::kReply:
        DeliverRemoteReply(p.request, static_cast<LRESULT>(p.result), p.error);
        break;
      case LinkKind::kInput:
        (void)DeliverRemoteInput(p.message, p.wparam, p.lparam);
        break;
      case LinkKind::kQuery:
        DeliverRemoteQuery(p.message, p.wparam, p.request);
        break;
      case LinkKind::kData: {
        // DecodeLinkPacket has made sure that n is at least the record size, so the subtraction
        // cannot wrap: a datagram of 60 bytes keeps 4.
        const uint64_t id = KeepRemoteData(std::string(reinterpret_cast<const char*>(buf) + kLinkPacketSize,
                                                       static_cast<size_t>(n) - kLinkPacketSize));
        // The bytes are kept before the post because the message carries their id. When the post
        // fails nobody will ask for them, so they are dropped again.
        if (!DeliverRemotePost(p.hwnd, p.message, static_cast<WPARAM>(p.wparam), static_cast<LPARAM>(id)))
          (void)TakeRemoteData(id, nullptr);
        break;
      }
    }
  }
}

}  // namespace

// The offsets are mirrored in DecodeLinkPacket and fill exactly 56 bytes; a field moved here has
// to move there too.
void EncodeLinkPacket(const LinkPacket& p, uint8_t out[kLinkPacketSize]) {
  Put32(out + 0, kMagic);
  Put16(out + 4, kVersion);
  Put16(out + 6, static_cast<uint16_t>(p.kind));
  Put32(out + 8, p.hwnd);
  Put32(out + 12, p.message);
  Put64(out + 16, p.wparam);
  Put64(out + 24, p.lparam);
  Put64(out + 32, p.request);
  Put32(out + 40, static_cast<uint32_t>(p.sender));
  Put32(out + 44, p.error);
  Put64(out + 48, static_cast<uint64_t>(p.result));
}

// *p is written only after every check has passed. The kind range 1 to 6 follows LinkKind and has
// to grow with it.
bool DecodeLinkPacket(const uint8_t* data, size_t size, LinkPacket* p) {
  if (!data || size < kLinkPacketSize || size > kLinkPacketSize + kLinkDataMax) return false;
  if (Get32(data) != kMagic || Get16(data + 4) != kVersion) return false;
  uint16_t kind = Get16(data + 6);
  if (kind < 1 || kind > 6) return false;
  if (size != kLinkPacketSize && kind != static_cast<uint16_t>(LinkKind::kData)) return false;
  p->kind = static_cast<LinkKind>(kind);
  p->hwnd = Get32(data + 8);
  p->message = Get32(data + 12);
  p->wparam = Get64(data + 16);
  p->lparam = Get64(data + 24);
  p->request = Get64(data + 32);
  p->sender = static_cast<int32_t>(Get32(data + 40));
  p->error = Get32(data + 44);
  p->result = static_cast<int64_t>(Get64(data + 48));
  return true;
}

void SetRemoteMessageFilter(RemoteMessageFilter filter) { gFilter.store(filter); }

uint64_t KeepRemoteData(std::string bytes) {
  KeptData& k = Kept();
  std::lock_guard<std::mutex> lock(k.mu);
  const uint64_t id = k.next++;
  if (k.kept.size() >= kKeptDataMax) k.kept.pop_front();
  k.kept.emplace_back(id, std::move(bytes));
  return id;
}

// A null `out` just discards the bytes. An id that was taken or pushed out before gives false.
bool TakeRemoteData(uint64_t id, std::string* out) {
  KeptData& k = Kept();
  std::lock_guard<std::mutex> lock(k.mu);
  for (auto it = k.kept.begin(); it != k.kept.end(); ++it) {
    if (it->first != id) continue;
    if (out != nullptr) *out = std::move(it->second);
    k.kept.erase(it);
    return true;
  }
  return false;
}

bool StartDesktopLink(uint64_t desktop_id) {
  Link& l = L();
  std::lock_guard<std::mutex> lock(l.mu);
  // A failed start is remembered too: fd stays -1, so asking again for the same desktop answers
  // false without another try.
  if (l.started && l.desktop == desktop_id) return l.fd >= 0;
  l.started = true;
  l.desktop = desktop_id;
  l.fd = -1;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Credentials are switched on before the bind, so no datagram can arrive without them and be
  // dropped by Listen.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  sockaddr_un addr;
  socklen_t len = AddressOf(desktop_id, static_cast<int32_t>(::getpid()), &addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return false;
  }
  l.fd = fd;
  l.desktop = desktop_id;
  // The thread gets its own copy of the descriptor, so a later change of l.fd does not affect it.
  std::thread(Listen, fd).detach();
  return true;
}

namespace {

bool SendFrom(int fd, uint64_t desktop, int32_t pid, const LinkPacket& packet, const void* data = nullptr,
              size_t size = 0) {
  if (fd < 0 || pid <= 0 || size > kLinkDataMax) return false;
  std::vector<uint8_t> buf(kLinkPacketSize + size);
  LinkPacket p = packet;
  // Overwrites whatever sender the caller filled in.
  p.sender = static_cast<int32_t>(::getpid());
  EncodeLinkPacket(p, buf.data());
  if (size > 0) std::memcpy(buf.data() + kLinkPacketSize, data, size);
  sockaddr_un addr;
  socklen_t len = AddressOf(desktop, pid, &addr);
  for (;;) {
    ssize_t n = ::sendto(fd, buf.data(), buf.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
    if (n == static_cast<ssize_t>(buf.size())) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

bool SendLinkPacketTo(uint64_t desktop_id, int32_t pid, const LinkPacket& packet) {
  static std::mutex mu;
  static int fd = -1;
  // The lock covers creating the socket on first use as well as the send.
  std::lock_guard<std::mutex> lock(mu);
  if (fd < 0) fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return SendFrom(fd, desktop_id, pid, packet);
}

bool SendLinkData(int32_t pid, const LinkPacket& packet, const void* data, size_t size) {
  Link& l = L();
  int fd;
  uint64_t desktop;
  {
    // Only the copy is made under the lock; a send that has to wait does not hold up other users
    // of the link.
    std::lock_guard<std::mutex> lock(l.mu);
    fd = l.fd;
    desktop = l.desktop;
  }
  return SendFrom(fd, desktop, pid, packet, data, size);
}

bool SendLinkPacket(int32_t pid, const LinkPacket& packet) { return SendLinkData(pid, packet, nullptr, 0); }

}  // namespace vell::user
