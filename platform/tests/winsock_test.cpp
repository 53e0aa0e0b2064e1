// The built-in WSOCK32.DLL and WININET.DLL, reached as a program reaches them: by
// LoadLibraryA and GetProcAddress.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/modules.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "platform/win32/winsock.h"
#include "platform/wininet.h"
#include "platform/winsock_core.h"

namespace {

// Drives the built-in socket and internet-state libraries through pointers looked up by export
// name, so lookup, results and last-error codes are checked together. Tests that use sockets build
// their own WinSock, which loads the module and binds the entry points but leaves startup and
// cleanup to the test, because failures before startup are checked too. Its helpers supply a
// loopback address, a listener on a free port and a bounded wait, so the stream tests need no
// fixed port. The last error must be read straight after the failing call, before another call can
// replace it.
template <typename F>
F Proc(HMODULE m, const char* name) {
  FARPROC p = GetProcAddress(m, name);
  // An EXPECT, since Google Test's ASSERT macros return without a value and cannot stand in a
  // function that returns one. A missing export is reported by name, and the null pointer still
  // goes back to the caller.
  EXPECT_NE(p, nullptr) << name;
  // The detour through void (*)() is the form GCC accepts without its warning about casts between
  // unlike function types.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

// The entry points a test needs, bound by name, with WinSock started.
struct WinSock {
  // The pointers below lead into this module, so they are good only until the destructor frees it.
  HMODULE module = nullptr;
  LPFN_WSASTARTUP startup;
  LPFN_WSACLEANUP cleanup;
  LPFN_WSAGETLASTERROR lastError;
  LPFN_SOCKET socket;
  LPFN_CLOSESOCKET close;
  LPFN_BIND bind;
  LPFN_LISTEN listen;
  LPFN_ACCEPT accept;
  LPFN_CONNECT connect;
  LPFN_SEND send;
  LPFN_RECV recv;
  LPFN_SELECT select;
  LPFN_IOCTLSOCKET ioctl;
  LPFN_SETSOCKOPT setsockopt;
  LPFN_GETSOCKOPT getsockopt;
  LPFN_GETSOCKNAME getsockname;
  LPFN_INET_ADDR inetAddr;
  LPFN_INET_NTOA inetNtoa;
  LPFN_GETHOSTBYNAME byName;
  LPFN_HTONS htons;
  LPFN_WSAASYNCSELECT asyncSelect;
  WSADATA data{};

  WinSock() {
    // Registration comes before the load, so that the name can resolve to the built-in library.
    vell::platform::RegisterWinSockLibrary();
    module = LoadLibraryA("wsock32");
    EXPECT_NE(module, nullptr);
    startup = Proc<LPFN_WSASTARTUP>(module, "WSAStartup");
    cleanup = Proc<LPFN_WSACLEANUP>(module, "WSACleanup");
    lastError = Proc<LPFN_WSAGETLASTERROR>(module, "WSAGetLastError");
    socket = Proc<LPFN_SOCKET>(module, "socket");
    close = Proc<LPFN_CLOSESOCKET>(module, "closesocket");
    bind = Proc<LPFN_BIND>(module, "bind");
    listen = Proc<LPFN_LISTEN>(module, "listen");
    accept = Proc<LPFN_ACCEPT>(module, "accept");
    connect = Proc<LPFN_CONNECT>(module, "connect");
    send = Proc<LPFN_SEND>(module, "send");
    recv = Proc<LPFN_RECV>(module, "recv");
    select = Proc<LPFN_SELECT>(module, "select");
    ioctl = Proc<LPFN_IOCTLSOCKET>(module, "ioctlsocket");
    setsockopt = Proc<LPFN_SETSOCKOPT>(module, "setsockopt");
    getsockopt = Proc<LPFN_GETSOCKOPT>(module, "getsockopt");
    getsockname = Proc<LPFN_GETSOCKNAME>(module, "getsockname");
    inetAddr = Proc<LPFN_INET_ADDR>(module, "inet_addr");
    inetNtoa = Proc<LPFN_INET_NTOA>(module, "inet_ntoa");
    byName = Proc<LPFN_GETHOSTBYNAME>(module, "gethostbyname");
    htons = Proc<LPFN_HTONS>(module, "htons");
    asyncSelect = Proc<LPFN_WSAASYNCSELECT>(module, "WSAAsyncSelect");
  }
  // Only the module is released here. A test that called startup has to close its sockets and call
  // cleanup itself before this runs.
  ~WinSock() { FreeLibrary(module); }

  // Takes the port in host order and stores it in network order. Port 0 passes through unchanged
  // and asks bind to pick a free one. Both conversions used here also work before startup.
  sockaddr_in Loopback(u_short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inetAddr("127.0.0.1");
    return a;
  }

  // A listening socket on an ephemeral loopback port.
  SOCKET Listener(u_short* port) {
    SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(l, 5), 0);
    int length = sizeof a;
    // The bind was made with port 0, so only getsockname can tell which port was given. It comes
    // back in network order; htons swaps the two bytes, and swapping again restores host order, so
    // it serves for the way back too.
    EXPECT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &length), 0);
    *port = htons(a.sin_port);
    return l;
  }

  // Waits (up to a few seconds) for one condition of one socket.
  bool Wait(SOCKET s, bool read, bool write, bool except, bool* exception = nullptr) {
    // Select overwrites the sets it is given, so they are built afresh for each wait.
    FD_SET r, w, e;
    WSFdZero(&r);
    WSFdZero(&w);
    WSFdZero(&e);
    if (read) WSFdAdd(s, &r);
    if (write) WSFdAdd(s, &w);
    if (except) WSFdAdd(s, &e);
    TIMEVAL limit{5, 0};
    // WinSock ignores the first argument. A condition not asked for is passed as null; a timeout
    // gives 0 and a failure a negative number, and both come out as false.
    int n = select(0, read ? &r : nullptr, write ? &w : nullptr, except ? &e : nullptr, &limit);
    // After select the set holds only sockets with that condition, so membership now means that
    // the exception occurred.
    if (exception) *exception = except && WSFdIsSet(s, &e);
    return n > 0;
  }
};

// The first checks need a library that is not started, so they rely on the other tests in the same
// process pairing each startup with a cleanup.
TEST(WinSock, CallsBeforeStartupAndOnNonSocketsFail) {
  WinSock ws;
  EXPECT_EQ(ws.socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(ws.lastError(), WSANOTINITIALISED);
  EXPECT_EQ(ws.cleanup(), SOCKET_ERROR);
  EXPECT_EQ(ws.lastError(), WSANOTINITIALISED);

  ASSERT_EQ(ws.startup(MAKEWORD(1, 1), &ws.data), 0);
  EXPECT_EQ(ws.data.wVersion, 0x0101);
  // The refused version 0.0 does not undo the start above: the next calls fail with WSAENOTSOCK,
  // not WSANOTINITIALISED.
  EXPECT_EQ(ws.startup(0, &ws.data), WSAVERNOTSUPPORTED);
  EXPECT_EQ(ws.close(static_cast<SOCKET>(12345)), SOCKET_ERROR);
  EXPECT_EQ(ws.lastError(), WSAENOTSOCK);
  EXPECT_EQ(ws.close(INVALID_SOCKET), SOCKET_ERROR);
  EXPECT_EQ(ws.lastError(), WSAENOTSOCK);
  EXPECT_EQ(ws.socket(AF_INET, 7, 0), INVALID_SOCKET);
  EXPECT_EQ(ws.lastError(), WSAESOCKTNOSUPPORT);
  // With no sets and no time limit this could wait for ever, so it must be refused at once.
  EXPECT_EQ(ws.select(0, nullptr, nullptr, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(ws.lastError(), WSAEINVAL);
  SOCKET s = ws.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  // Socket events as window messages are not offered: callers poll.
  EXPECT_EQ(ws.asyncSelect(s, nullptr, 1, 1), SOCKET_ERROR);
  EXPECT_EQ(ws.lastError(), WSAEOPNOTSUPP);
  int option = 0;
  // The socket is valid, so the error can only be about the unknown option number.
  EXPECT_EQ(ws.setsockopt(s, SOL_SOCKET, 0x7777, reinterpret_cast<char*>(&option), sizeof option), SOCKET_ERROR);
  EXPECT_EQ(ws.lastError(), WSAENOPROTOOPT);
  EXPECT_EQ(ws.close(s), 0);
  EXPECT_EQ(ws.cleanup(), 0);
}

TEST(WinSock, NonBlockingStreamOverLoopback) {
  WinSock ws;
  ASSERT_EQ(ws.startup(MAKEWORD(1, 1), &ws.data), 0);
  u_short port;
  SOCKET listener = ws.Listener(&port);
  SOCKET client = ws.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ULONG on = 1;
  ASSERT_EQ(ws.ioctl(client, FIONBIO, &on), 0);
  ASSERT_EQ(ws.ioctl(listener, FIONBIO, &on), 0);
  sockaddr_in a = ws.Loopback(port);
  // A non-blocking connect over loopback may finish at once or still be under way; only another
  // error fails the test.
  if (ws.connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR) {
    EXPECT_EQ(ws.lastError(), WSAEWOULDBLOCK);
  }
  // A listener counts as readable when a connection is waiting, so the accept below has something
  // to take.
  ASSERT_TRUE(ws.Wait(listener, true, false, false));
  sockaddr_in peer{};
  int length = sizeof peer;
  SOCKET server = ws.accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
  ASSERT_NE(server, INVALID_SOCKET);
  EXPECT_EQ(peer.sin_family, AF_INET);
  EXPECT_STREQ(ws.inetNtoa(peer.sin_addr), "127.0.0.1");
  // Writable on the connecting side means that the connection is complete and data may be sent.
  ASSERT_TRUE(ws.Wait(client, false, true, false));

  // The accepted socket is non-blocking like its listener.
  char buffer[16];
  // Nothing has been sent yet. Had the accepted socket been a blocking one, this call would hang
  // instead of failing.
  EXPECT_EQ(ws.recv(server, buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(ws.lastError(), WSAEWOULDBLOCK);

  ASSERT_EQ(ws.send(client, "hello", 5, 0), 5);
  ASSERT_TRUE(ws.Wait(server, true, false, false));
  ULONG available = 0;
  ASSERT_EQ(ws.ioctl(server, FIONREAD, &available), 0);
  EXPECT_EQ(available, 5u);
  // Peeking copies 3 bytes but leaves them queued, which is why the next recv still returns all 5
  // rather than 2.
  EXPECT_EQ(ws.recv(server, buffer, 3, MSG_PEEK), 3);
  EXPECT_EQ(ws.recv(server, buffer, sizeof buffer, 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(ws.recv(server, buffer, sizeof buffer, MSG_OOB), SOCKET_ERROR);
  EXPECT_EQ(ws.lastError(), WSAEOPNOTSUPP);

  // A graceful close reads as end of data.
  EXPECT_EQ(ws.close(client), 0);
  // The peer's close makes the socket readable although no bytes are left; recv then returns 0,
  // not an error.
  ASSERT_TRUE(ws.Wait(server, true, false, false));
  EXPECT_EQ(ws.recv(server, buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(ws.close(server), 0);
  EXPECT_EQ(ws.close(listener), 0);
  EXPECT_EQ(ws.cleanup(), 0);
}

TEST(WinSock, RefusedConnectShowsInTheExceptionSetNotAsWritable) {
  WinSock ws;
  ASSERT_EQ(ws.startup(MAKEWORD(1, 1), &ws.data), 0);
  u_short port;
  SOCKET listener = ws.Listener(&port);
  ws.close(listener);  // nobody listens on the port any more

  SOCKET s = ws.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ULONG on = 1;
  ASSERT_EQ(ws.ioctl(s, FIONBIO, &on), 0);
  sockaddr_in a = ws.Loopback(port);
  int r = ws.connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Read before any other call. If the refusal came at once, this already holds the final error
  // and the select below is skipped.
  int error = ws.lastError();
  if (r == SOCKET_ERROR && error == WSAEWOULDBLOCK) {
    FD_SET w, e;
    WSFdZero(&w);
    WSFdZero(&e);
    WSFdAdd(s, &w);
    WSFdAdd(s, &e);
    TIMEVAL limit{5, 0};
    // The result counts sockets over both sets, so 1 together with an empty write set means that
    // the failure shows in the exception set alone.
    ASSERT_EQ(ws.select(0, nullptr, &w, &e, &limit), 1);
    EXPECT_EQ(w.fd_count, 0u);
    ASSERT_EQ(e.fd_count, 1u);
    // SO_ERROR gives the outcome of the connect that was still under way, so both paths end in the
    // same comparison.
    int value = 0, length = sizeof value;
    ASSERT_EQ(ws.getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &length), 0);
    error = value;
  }
  EXPECT_EQ(error, WSAECONNREFUSED);
  ws.close(s);
  ws.cleanup();
}

TEST(WinSock, DontLingerZeroMakesTheCloseAReset) {
  WinSock ws;
  ASSERT_EQ(ws.startup(MAKEWORD(1, 1), &ws.data), 0);
  u_short port;
  SOCKET listener = ws.Listener(&port);
  SOCKET client = ws.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = ws.Loopback(port);
  // Client and server share this one blocking thread. The connect can finish before accept is
  // called because the listener's backlog takes the connection.
  ASSERT_EQ(ws.connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  SOCKET server = ws.accept(listener, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);

  int dontLinger = 1, length = sizeof dontLinger;
  ASSERT_EQ(ws.getsockopt(client, SOL_SOCKET, SO_DONTLINGER, reinterpret_cast<char*>(&dontLinger), &length), 0);
  EXPECT_EQ(dontLinger, 1);  // the default: a graceful close
  // SO_DONTLINGER is the inverse of SO_LINGER: writing 0 turns lingering on with a time of 0,
  // hence l_onoff 1 and l_linger 0 below.
  int zero = 0;
  ASSERT_EQ(ws.setsockopt(client, SOL_SOCKET, SO_DONTLINGER, reinterpret_cast<char*>(&zero), sizeof zero), 0);
  linger l{};
  length = sizeof l;
  ASSERT_EQ(ws.getsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&l), &length), 0);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 0);
  ASSERT_EQ(ws.close(client), 0);

  // A reset also makes the socket readable, but recv then fails, where a graceful close would
  // return 0.
  ASSERT_TRUE(ws.Wait(server, true, false, false));
  char buffer[4];
  EXPECT_EQ(ws.recv(server, buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(ws.lastError(), WSAECONNRESET);
  ws.close(server);
  ws.close(listener);
  ws.cleanup();
}

TEST(WinSock, AddressTextsAndHostNames) {
  WinSock ws;
  struct Case {
    const char* text;
    bool address;
  } cases[] = {{"10.1.2.3", true}, {"127.0.0.1", true}, {"9host", false},
               {"10.1", false},    {"", false},         {"1.2.3.4.5", false}, {"256.1.1.1", false}};
  for (const auto& c : cases) {
    // Runs before startup, as parsing an address needs no started library.
    ULONG a = ws.inetAddr(c.text);
    // INADDR_NONE is the failure value. The short form "10.1", which the classic inet_addr
    // accepts, is refused here; four parts of at most 255 are expected.
    EXPECT_EQ(a != INADDR_NONE, c.address) << c.text;
  }
  in_addr a{ws.inetAddr("10.1.2.3")};
  EXPECT_EQ(std::memcmp(&a.s_addr, "\x0A\x01\x02\x03", 4), 0);  // network order
  EXPECT_STREQ(ws.inetNtoa(a), "10.1.2.3");
  EXPECT_EQ(ws.htons(0x1234), 0x3412);

  ASSERT_EQ(ws.startup(MAKEWORD(1, 1), &ws.data), 0);
  hostent* h = ws.byName("localhost");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  // Only the first byte is compared, so any 127.x.x.x address will do for localhost.
  EXPECT_EQ(std::memcmp(h->h_addr_list[0], "\x7F", 1), 0);
  // The .invalid domain is reserved and never resolves, so the lookup fails whatever the network.
  EXPECT_EQ(ws.byName("no-such-host.invalid"), nullptr);
  EXPECT_EQ(ws.lastError(), WSAHOST_NOT_FOUND);
  ws.cleanup();
}

TEST(WinSock, UnknownHostErrorsNeverMapToZero) {
  // An error number without a mapping of its own must still give a failure code, as 0 would read
  // as success.
  EXPECT_EQ(vell::platform::winsock_core::ErrorFromErrno(0x7FFF), static_cast<uint32_t>(WSASYSCALLFAILURE));
  // Unix reports a connect under way as EINPROGRESS, while WinSock programs look for
  // WSAEWOULDBLOCK, as the connect tests above do.
  EXPECT_EQ(vell::platform::winsock_core::ErrorFromErrno(EINPROGRESS), static_cast<uint32_t>(WSAEWOULDBLOCK));
  EXPECT_EQ(vell::platform::winsock_core::ErrorFromErrno(EPIPE), static_cast<uint32_t>(WSAECONNRESET));
}

TEST(WinInet, AnswersFromTheInterfaceState) {
  vell::platform::RegisterWinInetLibrary();
  HMODULE m = LoadLibraryA("WININET.DLL");
  ASSERT_NE(m, nullptr);
  auto state = Proc<LPFN_INTERNETGETCONNECTEDSTATE>(m, "InternetGetConnectedState");
  auto attempt = Proc<LPFN_INTERNETATTEMPTCONNECT>(m, "InternetAttemptConnect");
  auto hangup = Proc<LPFN_INTERNETAUTODIALHANGUP>(m, "InternetAutodialHangup");

  // Starts with the low three bits set, so the exact comparison below shows that the call replaces
  // the value and does not merely add to it.
  DWORD flags = 7;
  vell::platform::wininet_core::SetLanConnectedForTests(true);
  EXPECT_EQ(state(&flags, 0), TRUE);
  EXPECT_EQ(flags, static_cast<DWORD>(INTERNET_CONNECTION_LAN));
  EXPECT_EQ(attempt(0), 0u);

  vell::platform::wininet_core::SetLanConnectedForTests(false);
  flags = 7;
  EXPECT_EQ(state(&flags, 0), FALSE);
  EXPECT_EQ(flags & (INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_MODEM), 0u);
  EXPECT_EQ(attempt(0), static_cast<DWORD>(ERROR_NOT_CONNECTED));
  // Nothing was ever dialled, so there is nothing to hang up.
  EXPECT_EQ(hangup(0), FALSE);
  // The forced state would outlast this test, so it is withdrawn before leaving.
  vell::platform::wininet_core::SetLanConnectedForTests(std::nullopt);
  FreeLibrary(m);
}

}  // namespace
