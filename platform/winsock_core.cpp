// IPv4 sockets over the host's BSD sockets, with WinSock's error numbers and select rules.
#include "platform/winsock_core.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/activity.h"

namespace vell::platform::winsock_core {
namespace {

// The WinSock numbers used here (platform/win32/winsock.h holds the full list; this core
// stays free of the Windows-shaped types).
constexpr uint32_t kEINTR = 10004, kEBADF = 10009, kEACCES = 10013, kEFAULT = 10014, kEINVAL = 10022,
                   kEMFILE = 10024, kEWOULDBLOCK = 10035, kEINPROGRESS = 10036, kEALREADY = 10037,
                   kENOTSOCK = 10038, kEDESTADDRREQ = 10039, kEMSGSIZE = 10040, kEPROTOTYPE = 10041,
                   kENOPROTOOPT = 10042, kEPROTONOSUPPORT = 10043, kESOCKTNOSUPPORT = 10044,
                   kEOPNOTSUPP = 10045, kEPFNOSUPPORT = 10046, kEAFNOSUPPORT = 10047, kEADDRINUSE = 10048,
                   kEADDRNOTAVAIL = 10049, kENETDOWN = 10050, kENETUNREACH = 10051, kENETRESET = 10052,
                   kECONNABORTED = 10053, kECONNRESET = 10054, kENOBUFS = 10055, kEISCONN = 10056,
                   kENOTCONN = 10057, kESHUTDOWN = 10058, kETIMEDOUT = 10060, kECONNREFUSED = 10061,
                   kENAMETOOLONG = 10063, kEHOSTDOWN = 10064, kEHOSTUNREACH = 10065, kNOTINITIALISED = 10093,
                   kSYSCALLFAILURE = 10107, kHOST_NOT_FOUND = 11001, kTRY_AGAIN = 11002, kNO_RECOVERY = 11003;

// What the host doesn't remember for us, keyed by descriptor in gSockets. Connect sets
// `connecting` when a connect is left under way; Select clears it and, if the connect failed,
// stores the reason in connect_error, which TakeSocketError hands out once.
struct SocketState {
  bool connecting = false;       // a non-blocking connect has not been seen to finish
  uint32_t connect_error = 0;    // WinSock error the connect ended with, until taken
  bool non_blocking = false;     // the descriptor's O_NONBLOCK, as set here (a new socket has it clear)
};

// Guards gStartups and gSockets. It is held only for work on those two and released before host
// calls, since a blocking receive, poll or name lookup under it would stall the other threads'
// calls. It is not recursive, so Check and CheckStarted must not be called with it held.
std::mutex gMutex;
int gStartups = 0;
// Keyed by the host's descriptor number. Cleanup leaves the entries alone, so after a later
// Startup the same sockets pass Check again.
std::map<int64_t, SocketState> gSockets;

// Call it straight after the failed host call: another library call in between may overwrite
// errno.
bool FailErrno(uint32_t* error) { return Fail(error, ErrorFromErrno(errno)); }

// The socket must be started up and one of ours.
bool Check(int64_t s, uint32_t* error) {
  std::lock_guard lock(gMutex);
  // The start-up count is tested first, so after the last Cleanup even a socket still in the table
  // gives 10093 and not 10038.
  if (gStartups == 0) return Fail(error, kNOTINITIALISED);
  if (!gSockets.count(s)) return Fail(error, kENOTSOCK);
  return true;
}

// For calls that have no single socket to look up: opening, selecting and the name services.
bool CheckStarted(uint32_t* error) {
  std::lock_guard lock(gMutex);
  if (gStartups == 0) return Fail(error, kNOTINITIALISED);
  return true;
}

// Both fields of an Endpoint are already in network order, as sockaddr_in wants them, so nothing
// is swapped here or in FromHost.
sockaddr_in ToHost(Endpoint e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = e.port;
  a.sin_addr.s_addr = e.address;
  return a;
}

Endpoint FromHost(const sockaddr_in& a) { return Endpoint{a.sin_addr.s_addr, a.sin_port}; }

// The narrowing loses nothing for a socket found in the table, because its keys come from int
// descriptors. Use it only after that lookup: a larger value could be cut down to some other valid
// descriptor.
int Fd(int64_t s) { return static_cast<int>(s); }

// False for a value outside the enumeration, with *level and *name left as they were; callers turn
// that into 10042.
bool HostOption(Option option, int* level, int* name) {
  switch (option) {
    case Option::kReceiveBuffer: *level = SOL_SOCKET; *name = SO_RCVBUF; return true;
    case Option::kSendBuffer: *level = SOL_SOCKET; *name = SO_SNDBUF; return true;
    case Option::kReuseAddress: *level = SOL_SOCKET; *name = SO_REUSEADDR; return true;
    case Option::kBroadcast: *level = SOL_SOCKET; *name = SO_BROADCAST; return true;
    case Option::kKeepAlive: *level = SOL_SOCKET; *name = SO_KEEPALIVE; return true;
    case Option::kNoDelay: *level = IPPROTO_TCP; *name = TCP_NODELAY; return true;
  }
  return false;
}

// An integer socket option of the host's own numbering.
bool HostIntOption(int64_t s, int level, int name, int* value, uint32_t* error) {
  if (!Check(s, error)) return false;
  socklen_t length = sizeof *value;
  if (::getsockopt(Fd(s), level, name, value, &length) != 0) return FailErrno(error);
  return true;
}

}  // namespace

// Port 80 ends up as the bytes 00 50 in memory whatever the host's byte order, ready for ToHost to
// copy unchanged.
Endpoint LoopbackEndpoint(uint16_t port) {
  Endpoint e;
  e.address = htonl(INADDR_LOOPBACK);
  e.port = htons(port);
  return e;
}

uint32_t ErrorFromErrno(int e) {
  switch (e) {
    case EINTR: return kEINTR;
    case EBADF: return kENOTSOCK;  // a descriptor that is not (or no longer) a socket
    case EACCES: case EPERM: return kEACCES;
    case EFAULT: return kEFAULT;
    case EINVAL: return kEINVAL;
    case EMFILE: case ENFILE: return kEMFILE;
#if EAGAIN != EWOULDBLOCK
    // On Linux EAGAIN and EWOULDBLOCK are the same number, and two case labels with one value
    // would not compile; this label exists only where they differ.
    case EAGAIN:
#endif
    case EWOULDBLOCK: return kEWOULDBLOCK;
    case EINPROGRESS: return kEWOULDBLOCK;  // WinSock reports a connect under way this way
    case EALREADY: return kEALREADY;
    case ENOTSOCK: return kENOTSOCK;
    case EDESTADDRREQ: return kEDESTADDRREQ;
    case EMSGSIZE: return kEMSGSIZE;
    case EPROTOTYPE: return kEPROTOTYPE;
    case ENOPROTOOPT: return kENOPROTOOPT;
    case EPROTONOSUPPORT: return kEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return kESOCKTNOSUPPORT;
    case EOPNOTSUPP: return kEOPNOTSUPP;
    case EPFNOSUPPORT: return kEPFNOSUPPORT;
    case EAFNOSUPPORT: return kEAFNOSUPPORT;
    case EADDRINUSE: return kEADDRINUSE;
    case EADDRNOTAVAIL: return kEADDRNOTAVAIL;
    case ENETDOWN: return kENETDOWN;
    case ENETUNREACH: return kENETUNREACH;
    case ENETRESET: return kENETRESET;
    case ECONNABORTED: return kECONNABORTED;
    // EPIPE is what a send gets once the connection can no longer be written to. With the signal
    // suppressed in Send and SendTo it arrives here as an ordinary error.
    case ECONNRESET: case EPIPE: return kECONNRESET;
    case ENOBUFS: case ENOMEM: return kENOBUFS;
    case EISCONN: return kEISCONN;
    case ENOTCONN: return kENOTCONN;
    case ESHUTDOWN: return kESHUTDOWN;
    case ETIMEDOUT: return kETIMEDOUT;
    case ECONNREFUSED: return kECONNREFUSED;
    case ENAMETOOLONG: return kENAMETOOLONG;
    case EHOSTDOWN: return kEHOSTDOWN;
    case EHOSTUNREACH: return kEHOSTUNREACH;
    default: return kSYSCALLFAILURE;
  }
}

void Startup() {
  std::lock_guard lock(gMutex);
  ++gStartups;
}

// Calls must pair with Startup: after two Startups, one Cleanup leaves the count at 1 and
// everything still works; the second brings it to 0, and a third fails with 10093.
bool Cleanup(uint32_t* error) {
  std::lock_guard lock(gMutex);
  if (gStartups == 0) return Fail(error, kNOTINITIALISED);
  --gStartups;
  return true;
}

bool Started() {
  std::lock_guard lock(gMutex);
  return gStartups > 0;
}

int64_t Open(Kind kind, uint32_t* error) {
  if (!CheckStarted(error)) return -1;
  int type = kind == Kind::kStream ? SOCK_STREAM : SOCK_DGRAM;
  // SOCK_CLOEXEC sets close-on-exec as the socket is created, so a program started by another
  // thread at that moment can't inherit it.
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, kind == Kind::kStream ? IPPROTO_TCP : IPPROTO_UDP);
  if (fd < 0) {
    FailErrno(error);
    return -1;
  }
  WatchForActivity(fd);
  std::lock_guard lock(gMutex);
  // Assigning replaces whatever might be stored under this number, as the host reuses descriptor
  // numbers. The defaults match a fresh socket: blocking, not connecting, no error.
  gSockets[fd] = SocketState{};
  return fd;
}

// Once the check passes, the socket leaves the table whatever the host's close answers. A caller
// told of an error must not close again: that gives 10038, or hits a newer socket with the same
// number.
bool Close(int64_t s, uint32_t* error) {
  if (!Check(s, error)) return false;
  {
    // The entry must go before the descriptor does. As soon as the host closes it, another
    // thread's Open may get the same number, and a later erase would remove that new socket's
    // entry.
    std::lock_guard lock(gMutex);
    gSockets.erase(s);
  }
  // A close that reports an error has still released the descriptor.
  if (::close(Fd(s)) != 0 && errno != EINTR) return FailErrno(error);
  return true;
}

// The mode is kept with the socket, so a socket already in it (an accepted one, which takes its
// listener's) costs no call.
bool SetNonBlocking(int64_t s, bool on, uint32_t* error) {
  {
    // Does the work of Check itself, because the stored mode has to be read under the same lock as
    // the lookup.
    std::lock_guard lock(gMutex);
    if (gStartups == 0) return Fail(error, kNOTINITIALISED);
    auto it = gSockets.find(s);
    if (it == gSockets.end()) return Fail(error, kENOTSOCK);
    if (it->second.non_blocking == on) return true;
  }
  // Read, change one bit, write back: F_SETFL replaces the whole set of status flags, so the
  // others have to be carried over.
  int flags = ::fcntl(Fd(s), F_GETFL);
  if (flags < 0) return FailErrno(error);
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(Fd(s), F_SETFL, flags) != 0) return FailErrno(error);
  // The mode is recorded only after the host accepted it. Recorded earlier, a failed change would
  // make the next call with the same `on` return true without doing anything.
  std::lock_guard lock(gMutex);
  if (auto it = gSockets.find(s); it != gSockets.end()) it->second.non_blocking = on;
  return true;
}

// Port 0 lets the host choose a free port; LocalEndpoint then tells which one.
bool Bind(int64_t s, Endpoint local, uint32_t* error) {
  if (!Check(s, error)) return false;
  sockaddr_in a = ToHost(local);
  if (::bind(Fd(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return FailErrno(error);
  return true;
}

bool Listen(int64_t s, int backlog, uint32_t* error) {
  if (!Check(s, error)) return false;
  if (::listen(Fd(s), backlog) != 0) return FailErrno(error);
  return true;
}

bool Connect(int64_t s, Endpoint remote, uint32_t* error) {
  if (!Check(s, error)) return false;
  sockaddr_in a = ToHost(remote);
  if (::connect(Fd(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
  // Saved at once, since taking the lock or searching the table may change errno before it is
  // translated.
  int e = errno;
  // The raw errno is tested because ErrorFromErrno gives 10035 for EINPROGRESS and EWOULDBLOCK
  // alike, and only EINPROGRESS means a connect is under way.
  if (e == EINPROGRESS) {
    std::lock_guard lock(gMutex);
    auto it = gSockets.find(s);
    // Clears the outcome of an earlier attempt too, so that TakeSocketError can't report it for
    // this one.
    if (it != gSockets.end()) it->second.connecting = true, it->second.connect_error = 0;
  }
  return Fail(error, ErrorFromErrno(e));
}

int64_t Accept(int64_t s, Endpoint* remote, uint32_t* error) {
  bool non_blocking = false;  // the accepted socket takes the listener's mode
  {
    std::lock_guard lock(gMutex);
    auto it = gSockets.find(s);
    if (gStartups == 0 || it == gSockets.end()) {
      (void)Fail(error, gStartups == 0 ? kNOTINITIALISED : kENOTSOCK);
      return -1;
    }
    non_blocking = it->second.non_blocking;
  }
  sockaddr_in a{};
  socklen_t length = sizeof a;
  // On Linux an accepted socket doesn't take over the listener's O_NONBLOCK, so the mode is passed
  // explicitly; accept4 sets it and close-on-exec in one step.
  int fd = ::accept4(Fd(s), reinterpret_cast<sockaddr*>(&a), &length, SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0));
  if (fd < 0) {
    FailErrno(error);
    return -1;
  }
  // `remote` may be null when the caller doesn't need the peer's address.
  if (remote) *remote = FromHost(a);
  WatchForActivity(fd);
  std::lock_guard lock(gMutex);
  SocketState state;
  // Must agree with the flag given to accept4: SetNonBlocking trusts this field and skips the host
  // call when it already matches.
  state.non_blocking = non_blocking;
  gSockets[fd] = state;
  return fd;
}

bool LocalEndpoint(int64_t s, Endpoint* local, uint32_t* error) {
  if (!Check(s, error)) return false;
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&a), &length) != 0) return FailErrno(error);
  *local = FromHost(a);
  return true;
}

// A socket with no peer fails with ENOTCONN, reported as 10057.
bool PeerEndpoint(int64_t s, Endpoint* remote, uint32_t* error) {
  if (!Check(s, error)) return false;
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getpeername(Fd(s), reinterpret_cast<sockaddr*>(&a), &length) != 0) return FailErrno(error);
  *remote = FromHost(a);
  return true;
}

int64_t Receive(int64_t s, void* buffer, size_t length, bool peek, uint32_t* error) {
  if (!Check(s, error)) return -1;
  // With `peek` the data stays queued, and the next receive returns it again.
  ssize_t n = ::recv(Fd(s), buffer, length, peek ? MSG_PEEK : 0);
  if (n < 0) {
    FailErrno(error);
    return -1;
  }
  return n;
}

int64_t Send(int64_t s, const void* buffer, size_t length, uint32_t* error) {
  if (!Check(s, error)) return -1;
  // Without MSG_NOSIGNAL, writing to a broken connection raises SIGPIPE, which ends the process by
  // default. The result can be less than `length`, so a caller with more to send has to continue
  // from there.
  ssize_t n = ::send(Fd(s), buffer, length, MSG_NOSIGNAL);
  if (n < 0) {
    FailErrno(error);
    return -1;
  }
  return n;
}

int64_t ReceiveFrom(int64_t s, void* buffer, size_t length, bool peek, Endpoint* from, uint32_t* error) {
  if (!Check(s, error)) return -1;
  sockaddr_in a{};
  socklen_t alength = sizeof a;
  // A datagram longer than the buffer fills it and fails with WSAEMSGSIZE, as WinSock
  // does; the kernel tells the true length only when asked (MSG_TRUNC, datagrams only).
  int type = 0;
  socklen_t typeLength = sizeof type;
  // MSG_TRUNC may be passed only for datagrams: on a Linux TCP socket it throws the received bytes
  // away instead of storing them. If the type can't be read, the socket is treated as a stream.
  const bool datagram = ::getsockopt(Fd(s), SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM;
  ssize_t n = ::recvfrom(Fd(s), buffer, length, (peek ? MSG_PEEK : 0) | (datagram ? MSG_TRUNC : 0),
                         reinterpret_cast<sockaddr*>(&a), &alength);
  if (n < 0) {
    FailErrno(error);
    return -1;
  }
  if (from) *from = FromHost(a);
  // With MSG_TRUNC the result is the datagram's full size. For 1500 bytes into a 512-byte buffer n
  // is 1500, so the call fails with 10040 although the buffer holds the first 512 bytes and `from`
  // is filled in. Unless peeking, the other 988 bytes are gone.
  if (datagram && static_cast<size_t>(n) > length) {
    if (error) *error = 10040;  // WSAEMSGSIZE
    return -1;
  }
  return n;
}

int64_t SendTo(int64_t s, const void* buffer, size_t length, Endpoint to, uint32_t* error) {
  if (!Check(s, error)) return -1;
  sockaddr_in a = ToHost(to);
  ssize_t n = ::sendto(Fd(s), buffer, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (n < 0) {
    FailErrno(error);
    return -1;
  }
  return n;
}

bool BytesAvailable(int64_t s, uint32_t* count, uint32_t* error) {
  if (!Check(s, error)) return false;
  int n = 0;
  // For a datagram socket Linux answers the size of the next datagram, not the total queued.
  if (::ioctl(Fd(s), FIONREAD, &n) != 0) return FailErrno(error);
  *count = n < 0 ? 0 : static_cast<uint32_t>(n);
  return true;
}

bool SetOption(int64_t s, Option option, int value, uint32_t* error) {
  if (!Check(s, error)) return false;
  int level = 0, name = 0;
  if (!HostOption(option, &level, &name)) return Fail(error, kENOPROTOOPT);
  // WinSock refuses a negative buffer size; the host would take it as a huge one.
  if ((option == Option::kReceiveBuffer || option == Option::kSendBuffer) && value < 0) return Fail(error, kEINVAL);
  if (::setsockopt(Fd(s), level, name, &value, sizeof value) != 0) return FailErrno(error);
  return true;
}

// The option is looked up before the socket is checked, the reverse of SetOption, so an unknown
// option on an unknown socket gives 10042 here and 10038 there. Buffer sizes come back as the host
// counts them; Linux reports twice the size that was set.
bool GetOption(int64_t s, Option option, int* value, uint32_t* error) {
  int level = 0, name = 0;
  if (!HostOption(option, &level, &name)) return Fail(error, kENOPROTOOPT);
  return HostIntOption(s, level, name, value, error);
}

bool SetLinger(int64_t s, bool on, uint16_t seconds, uint32_t* error) {
  if (!Check(s, error)) return false;
  ::linger l{on ? 1 : 0, seconds};
  if (::setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return FailErrno(error);
  return true;
}

bool GetLinger(int64_t s, bool* on, uint16_t* seconds, uint32_t* error) {
  if (!Check(s, error)) return false;
  ::linger l{};
  socklen_t length = sizeof l;
  if (::getsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &l, &length) != 0) return FailErrno(error);
  *on = l.l_onoff != 0;
  *seconds = static_cast<uint16_t>(l.l_linger);
  return true;
}

// Two results: the return value tells whether the query worked, *socket_error what it found. The
// stored connect error comes first because Select has already consumed the host's copy. After a
// refused connect seen by Select, the first call gives 10061 and the next asks the host.
bool TakeSocketError(int64_t s, uint32_t* socket_error, uint32_t* error) {
  if (!Check(s, error)) return false;
  {
    std::lock_guard lock(gMutex);
    auto& state = gSockets[s];
    if (state.connect_error) {
      *socket_error = state.connect_error;
      state.connect_error = 0;
      return true;
    }
  }
  int e = 0;
  socklen_t length = sizeof e;
  if (::getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &e, &length) != 0) return FailErrno(error);
  *socket_error = e ? ErrorFromErrno(e) : 0;
  return true;
}

// SO_ACCEPTCONN is nonzero once Listen has succeeded on the socket.
bool IsListening(int64_t s, bool* listening, uint32_t* error) {
  int v = 0;
  if (!HostIntOption(s, SOL_SOCKET, SO_ACCEPTCONN, &v, error)) return false;
  *listening = v != 0;
  return true;
}

bool IsStream(int64_t s, bool* stream, uint32_t* error) {
  int v = 0;
  if (!HostIntOption(s, SOL_SOCKET, SO_TYPE, &v, error)) return false;
  *stream = v == SOCK_STREAM;
  return true;
}

// Works in three steps: check the entries and build a poll list, wait, then turn poll's answers
// into WinSock's sets. polls[i] belongs to entries[i] throughout, so neither vector may be
// reordered in between.
int Select(std::vector<SelectEntry>& entries, int timeout_ms, uint32_t* error) {
  if (!CheckStarted(error)) return -1;
  std::vector<pollfd> polls(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    auto& e = entries[i];
    // Old results are cleared before anything can fail, so entries can be reused from call to
    // call. An unknown socket ends the call before any waiting; entries after it keep their old
    // flags.
    e.readable = e.writable = e.exception = false;
    {
      std::lock_guard lock(gMutex);
      if (!gSockets.count(e.socket)) {
        Fail(error, kENOTSOCK);
        return -1;
      }
    }
    short events = 0;
    if (e.want_read) events |= POLLIN;
    if (e.want_write || e.want_except) events |= POLLOUT;  // a connect's outcome shows as POLLOUT
    if (e.want_except) events |= POLLPRI;
    polls[i] = pollfd{Fd(e.socket), events, 0};
  }
  int n;
  do {
    n = ::poll(polls.data(), polls.size(), timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    FailErrno(error);
    return -1;
  }
  int found = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto& e = entries[i];
    short r = polls[i].revents;
    bool connecting;
    {
      std::lock_guard lock(gMutex);
      connecting = gSockets[e.socket].connecting;
    }
    if (connecting) {
      // poll reports POLLERR and POLLHUP even when not asked for. A failed connect can also show
      // POLLOUT, so these bits only say that it is over; SO_ERROR below says how it ended.
      if (r & (POLLOUT | POLLERR | POLLHUP)) {
        // The connect has finished: connected, or failed with the socket's error.
        int err = 0;
        // Reading SO_ERROR also clears it in the host, which is why the result is kept in
        // connect_error. For ECONNREFUSED that is 10061, and the entry gets `exception` if asked
        // for, never `writable`.
        socklen_t length = sizeof err;
        ::getsockopt(Fd(e.socket), SOL_SOCKET, SO_ERROR, &err, &length);
        std::lock_guard lock(gMutex);
        auto& state = gSockets[e.socket];
        state.connecting = false;
        if (err) {
          state.connect_error = ErrorFromErrno(err);
          e.exception = e.want_except;
        } else {
          e.writable = e.want_write;
        }
      }
    } else {
      // Hang-up and error count as readable because a receive would then return at once, with 0 or
      // the error, instead of blocking.
      if (e.want_read && (r & (POLLIN | POLLHUP | POLLERR))) e.readable = true;
      if (e.want_write && (r & POLLOUT)) e.writable = true;
      if (e.want_except && (r & POLLPRI)) e.exception = true;
    }
    // A socket counts once however many of its flags are set: one that is both readable and
    // writable adds 1.
    if (e.readable || e.writable || e.exception) ++found;
  }
  return found;
}

bool LookupHost(const std::string& name, std::string* canonical, std::vector<uint32_t>* addresses, uint32_t* error) {
  if (!CheckStarted(error)) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type the resolver may list each address once per type, as stream, datagram
  // and raw.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  int r = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (r != 0) {
    // getaddrinfo returns its own EAI_ codes and not errno values, so ErrorFromErrno can't
    // translate them. On these returns the outputs are untouched and there is no list to free.
    switch (r) {
      case EAI_AGAIN: return Fail(error, kTRY_AGAIN);
      case EAI_FAIL: return Fail(error, kNO_RECOVERY);
      case EAI_MEMORY: return Fail(error, kENOBUFS);
      default: return Fail(error, kHOST_NOT_FOUND);
    }
  }
  addresses->clear();
  // The resolver puts the canonical name in the first entry only; if it gives none, the name asked
  // for stands in.
  canonical->assign(list->ai_canonname ? list->ai_canonname : name);
  for (addrinfo* p = list; p; p = p->ai_next) {
    if (p->ai_family != AF_INET || !p->ai_addr) continue;
    uint32_t a = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
    bool seen = false;
    for (uint32_t b : *addresses) seen = seen || b == a;
    if (!seen) addresses->push_back(a);
  }
  ::freeaddrinfo(list);
  if (addresses->empty()) return Fail(error, kHOST_NOT_FOUND);
  return true;
}

bool ReverseLookup(uint32_t address, std::string* name, uint32_t* error) {
  if (!CheckStarted(error)) return false;
  sockaddr_in a = ToHost(Endpoint{address, 0});
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name an error; otherwise the call would succeed and
  // return the numeric text as if it were a name.
  int r = ::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (r != 0) return Fail(error, r == EAI_AGAIN ? kTRY_AGAIN : kHOST_NOT_FOUND);
  name->assign(host);
  return true;
}

bool HostName(std::string* name, uint32_t* error) {
  if (!CheckStarted(error)) return false;
  char host[256];
  if (::gethostname(host, sizeof host) != 0) return FailErrno(error);
  // POSIX doesn't say whether a name cut to fit the buffer is terminated, so the last byte is set
  // before the text is read as a string.
  host[sizeof host - 1] = 0;
  name->assign(host);
  return true;
}

bool ParseAddress(const char* text, uint32_t* address) {
  if (!text) return false;
  in_addr a{};
  if (::inet_pton(AF_INET, text, &a) != 1) return false;
  *address = a.s_addr;
  return true;
}

std::string FormatAddress(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &a, text, sizeof text)) return "0.0.0.0";
  return text;
}

// Reads the table whatever the start-up count, so sockets left open after the last Cleanup are
// still counted.
size_t OpenSocketCount() {
  std::lock_guard lock(gMutex);
  return gSockets.size();
}

}  // namespace vell::platform::winsock_core
