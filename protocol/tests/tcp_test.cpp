// The TCP device over real sockets on 127.0.0.1: connect, listen, take over, exact reads,
// pending writes, the peer's close, SOCKS 4 through the test proxy, names and addresses,
// the WinSock error codes and the transport wake.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/win32/user.h"
#include "platform/wininet.h"
#include "platform/winsock_core.h"
#include "protocol/qvp_globals.h"
#include "protocol/qvp_tcp.h"
#include "protocol/qvp_tcpwake.h"
#include "protocol/tests/tcp_wait.h"
#include "runtime/kltaskhooks.h"
#include "testing/console_capture.h"
#include "testing/socks4_proxy.h"
#include "testing/ui_env.h"
#include "testing/ui_recorder.h"

namespace {

using vell::testing::ConsoleCapture;
using vell::testing::Socks4Proxy;
using vell::testing::LocalPort;
using vell::testing::Until;

// Drives the TCP device over loopback sockets, with one device listening on a port the system
// picks and another calling it. Params() builds the blocks that Open() takes, and Pair and
// ProxiedCall open both devices and poll them until the call stands. A read or write may finish at
// once or stay pending, so the tests call Idle() inside Until() until the device's busy flag falls
// to 0, as WriteAll() and ReadExactly() do. Tests that replace the send entry, hide libraries or
// set global switches put them back before they end, since later tests share them.
LinkParamBlock Params(const std::string& text, const std::string& second = "") {
  // Each string sits behind its own pointer, so growth of the vector moves the pointers and not
  // the strings. A short string stored directly in the vector would move, and the address from
  // c_str() with it.
  static std::vector<std::unique_ptr<std::string>> keep;  // the texts must outlive the open
  keep.push_back(std::make_unique<std::string>(text));
  const char* secondText = nullptr;
  if (!second.empty()) {
    keep.push_back(std::make_unique<std::string>(second));
    secondText = keep.back()->c_str();
  }
  // With one text the first is the last element kept; with two it is the one before last, and
  // secondText already points at the last.
  return LinkParamBlock{keep[keep.size() - (second.empty() ? 1 : 2)]->c_str(), secondText, nullptr, nullptr, nullptr};
}

// A listening device and a caller connected to it (accepted on the listener's side).
struct Pair {
  // Held by pointer so that a test can destroy one end early with reset() and watch the other.
  std::unique_ptr<CSerWTCP> server = std::make_unique<CSerWTCP>();
  std::unique_ptr<CSerWTCP> client = std::make_unique<CSerWTCP>();

  void Connect(const std::string& serverExtra = "") {
    // Port 0 lets the system choose a free port, which LocalPort() then reads back for the caller.
    LinkParamBlock listen = Params("TCPLISTEN 1 TCPLOCPORT 0 " + serverExtra);
    ASSERT_EQ(server->Open(&listen, 1).code(), 0);
    uint16_t port = LocalPort(*server);
    ASSERT_NE(port, 0);
    LinkParamBlock call = Params("SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port));
    ASSERT_EQ(client->Open(&call, 0).code(), 0);
    bool accepted = false, connected = false;
    ASSERT_TRUE(Until([&] {
      // Either end may finish first, so both are polled in one loop. A poll answers 1 while it
      // waits and 0 when done, and is not repeated after that: a further connect poll answers -1,
      // as the SOCKS test shows.
      if (!accepted) {
        int32_t r = server->Poll(kTcpPollAccept);
        EXPECT_TRUE(r == 0 || r == 1) << r;
        accepted = r == 0;
      }
      if (!connected) {
        int32_t r = client->Poll(kTcpPollConnect);
        EXPECT_TRUE(r == 0 || r == 1) << r;
        connected = r == 0;
      }
      return accepted && connected;
    }));
  }
};

// Writes all bytes through the device, driving its idle step.
void WriteAll(CSerWTCP& device, const std::string& bytes) {
  uint32_t length = static_cast<uint32_t>(bytes.size());
  ASSERT_EQ(device.Write(bytes.data(), &length).code(), 0);
  ASSERT_TRUE(Until([&] {
    EXPECT_EQ(device.Idle().code(), 0);
    // The device shows a pending write through this flag, and the idle step above is what carries
    // the write forward.
    return *device.writeBusy == 0;
  }));
}

// Reads exactly n bytes through the device.
std::string ReadExactly(CSerWTCP& device, uint32_t n) {
  // The string has its full size before the read starts, because the bytes are written straight
  // into it, perhaps in a later idle step.
  std::string out(n, '\0');
  EXPECT_EQ(device.Read(out.data(), &n).code(), 0);
  EXPECT_TRUE(Until([&] {
    EXPECT_EQ(device.Idle().code(), 0);
    return *device.readBusy == 0;
  }));
  return out;
}

TEST(TcpDevice, ReadsCompleteOnlyWithAllTheirBytes) {
  Pair pair;
  pair.Connect();
  CSerWTCP& reader = *pair.server;
  WriteAll(*pair.client, "abcdef");
  uint32_t count = 0;
  // TCP may bring the six bytes in pieces, so the test waits for the full count before it asks for
  // ten. The flags are set anew in each round because GetStatus() takes the question and returns
  // the answer in the same variable.
  ASSERT_TRUE(Until([&] {
    uint32_t flags = kQVPStatusDataWaiting;
    EXPECT_EQ(reader.GetStatus(&flags, &count).code(), 0);
    EXPECT_TRUE(flags & kQVPStatusCarrier);
    return count == 6;
  }));

  // Ten wanted, six there: nothing is taken yet.
  char buffer[16] = {};
  uint32_t length = 10;
  ASSERT_EQ(reader.Read(buffer, &length).code(), 0);
  EXPECT_EQ(*reader.readBusy, 1);
  EXPECT_EQ(reader.Idle().code(), 0);
  EXPECT_EQ(*reader.readBusy, 1);
  // The six bytes must stay with the device and not be copied early, so the buffer is still zero.
  EXPECT_EQ(buffer[0], 0);

  // A second read while the first waits is refused; the first keeps its place.
  ConsoleCapture console;
  char other[4];
  uint32_t otherLength = 4;
  EXPECT_EQ(reader.Read(other, &otherLength).code(), kSrvErrNotImplemented);
  EXPECT_TRUE(console.Contains("CSerWTCP: Too many async reads issued!\n"));

  WriteAll(*pair.client, "ghij");
  ASSERT_TRUE(Until([&] {
    EXPECT_EQ(reader.Idle().code(), 0);
    return *reader.readBusy == 0;
  }));
  EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
}

TEST(TcpDevice, SecondWriteIsRefusedAndTheFirstArrivesWhole) {
  Pair pair;
  pair.Connect("TCPRXBUF 262144");
  CSerWTCP& writer = *pair.client;
  std::string big(8 << 20, '\0');
  // The 7 * i part alone repeats every 256 bytes. Adding one more after each 251 bytes shifts the
  // pattern, so a block that is lost, repeated or swapped shows in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);

  uint32_t length = static_cast<uint32_t>(big.size());
  const uint16_t* completion = nullptr;
  ASSERT_EQ(writer.WriteAsync(big.data(), &length, &completion).code(), 0);
  ASSERT_EQ(*writer.writeBusy, 1);  // the socket cannot take 8 MB at once
  // For a pending write the completion pointer is the device's own busy flag, which the caller can
  // watch until it falls to 0.
  EXPECT_EQ(completion, writer.writeBusy);
  uint32_t flags = kQVPStatusWriting, left = 0;
  ASSERT_EQ(writer.GetStatus(&flags, &left).code(), 0);
  EXPECT_TRUE(flags & kQVPStatusWriting);
  EXPECT_GT(left, 0u);

  ConsoleCapture console;
  uint32_t small = 3;
  EXPECT_EQ(writer.Write("xyz", &small).code(), kSrvErrNotImplemented);
  EXPECT_TRUE(console.Contains("CSerWTCP: Too many async writes issued!\n"));

  std::string received;
  std::vector<char> chunk(20000);  // more than the read-ahead, less than the socket buffer
  uint32_t want = 0;
  // One loop drives both ends. If the server did not read, the socket buffers would fill and the
  // writer could not go on.
  ASSERT_TRUE(Until([&] {
    EXPECT_EQ(writer.Idle().code(), 0);
    if (*pair.server->readBusy == 0) {
      // The chunk is taken over once its read has finished. In the first round want is 0, as
      // nothing has been read yet.
      if (want) received.append(chunk.data(), want);
      if (received.size() == big.size()) return true;
      // Reads complete only with their whole length, so the last one must not ask for more than is
      // left: 8388608 bytes are 419 reads of 20000 and one of 8608.
      want = static_cast<uint32_t>(std::min<size_t>(chunk.size(), big.size() - received.size()));
      uint32_t n = want;
      EXPECT_EQ(pair.server->Read(chunk.data(), &n).code(), 0);
    }
    EXPECT_EQ(pair.server->Idle().code(), 0);
    return false;
  }));
  EXPECT_TRUE(received == big);
  EXPECT_EQ(*writer.writeBusy, 0);
  EXPECT_EQ(*completion, 0);

  // A write the socket takes at once hands back a flag that is never set.
  uint32_t three = 3;
  ASSERT_EQ(writer.WriteAsync("end", &three, &completion).code(), 0);
  EXPECT_NE(completion, writer.writeBusy);
  EXPECT_EQ(*completion, 0);
}

// Counts the sends of the WinSock binding while gathering is on.
struct GatheringSends {
  // Static, because the binding holds a plain function pointer, which cannot carry an object
  // along.
  static inline int sends = 0;
  static inline LPFN_SEND real = nullptr;
  static int Counted(SOCKET s, const char* buffer, int length, int flags) {
    ++sends;
    return real(s, buffer, length, flags);
  }
  GatheringSends() {
    sends = 0;
    // The real entry is saved before it is replaced; Counted() would otherwise have nothing to
    // pass the bytes on to.
    real = WinSock().send;
    WinSock().send = &Counted;
    SetTcpSendGathering(true);
  }
  // As a destructor this also runs when an ASSERT leaves the test early, so the binding does not
  // keep the counting function.
  ~GatheringSends() {
    SetTcpSendGathering(false);
    WinSock().send = real;
  }
};

TEST(TcpDevice, GatheredFramesGoOutInOneSendInTheirOrder) {
  Pair pair;
  pair.Connect("TCPRXBUF 262144");
  CSerWTCP& writer = *pair.client;
  // Made after the connection, so that the count starts with the frames, and destroyed before the
  // devices of pair.
  GatheringSends counted;

  // A burst of small frames: each complete at once; the first goes out alone, the rest in
  // one send at the flush.
  std::string burst;
  for (int i = 0; i < 200; ++i) {
    const std::string frame = "frame " + std::to_string(i) + ";";
    burst += frame;
    uint32_t length = static_cast<uint32_t>(frame.size());
    const uint16_t* completion = nullptr;
    ASSERT_EQ(writer.WriteAsync(frame.data(), &length, &completion).code(), 0);
    // A gathered frame is complete for its writer as soon as it is stored, before it has been
    // sent.
    ASSERT_EQ(*completion, 0);
  }
  EXPECT_EQ(GatheringSends::sends, 1);
  FlushGatheredTcpSends();
  EXPECT_EQ(GatheringSends::sends, 2);
  EXPECT_EQ(ReadExactly(*pair.server, static_cast<uint32_t>(burst.size())), burst);

  // More than the socket takes: the flush a full buffer starts leaves a rest, the writer
  // waits for it, and every byte arrives once and in order.
  std::string sent, received;
  std::vector<char> chunk(20000);
  uint32_t want = 0;
  int frames = 0;
  ASSERT_TRUE(Until([&] {
    // A new frame is handed over only when no write is pending. In the other rounds the idle step
    // works on the rest. Frames of 1000 bytes pass the 8388608 mark after 8389 of them.
    if (sent.size() < (8u << 20) && *writer.writeBusy == 0) {
      std::string frame(1000, '\0');
      // The pattern starts 1001 further on with each frame (1000 for the size, 1 for the count),
      // so neighbouring frames differ and a swap would be seen.
      for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(sent.size() + i * 7 + frames);
      uint32_t length = static_cast<uint32_t>(frame.size());
      const uint16_t* completion = nullptr;
      EXPECT_EQ(writer.WriteAsync(frame.data(), &length, &completion).code(), 0);
      sent += frame;
      ++frames;
    } else {
      EXPECT_EQ(writer.Idle().code(), 0);
    }
    // The last frames may not fill the gathering buffer, so nothing but a flush sends them.
    if (sent.size() >= (8u << 20)) FlushGatheredTcpSends();
    if (*pair.server->readBusy == 0) {
      if (want) received.append(chunk.data(), want);
      // Cleared here because a round can pass without a new read when the reader has caught up.
      // The old chunk would otherwise be appended a second time.
      want = 0;
      // Catching up with the writer is not the end by itself; the writer must also have reached
      // its 8 MB.
      if (received.size() == sent.size() && sent.size() >= (8u << 20)) return true;
      if (received.size() < sent.size()) {
        want = static_cast<uint32_t>(std::min<size_t>(chunk.size(), sent.size() - received.size()));
        uint32_t n = want;
        EXPECT_EQ(pair.server->Read(chunk.data(), &n).code(), 0);
      }
    }
    EXPECT_EQ(pair.server->Idle().code(), 0);
    return false;
  }));
  EXPECT_TRUE(received == sent);
  EXPECT_EQ(writer.gathered(), 0u);
}

TEST(TcpDevice, PeerCloseIsSeenOnceEveryByteIsRead) {
  Pair pair;
  pair.Connect();
  WriteAll(*pair.client, "tail");
  pair.client.reset();
  EXPECT_EQ(ReadExactly(*pair.server, 2), "ta");
  uint32_t flags = 0;
  EXPECT_EQ(pair.server->GetStatus(&flags, nullptr).code(), 0);  // two bytes are still to be read
  EXPECT_EQ(ReadExactly(*pair.server, 2), "il");
  int32_t result = 0;
  // The close may reach this side a little later than the data, so the status is asked until it
  // changes.
  ASSERT_TRUE(Until([&] {
    result = pair.server->GetStatus(&flags, nullptr).code();
    return result != 0;
  }));
  EXPECT_EQ(result, kSrvErrLinkFailed);
  // The device gives its socket up on noticing the close, without a call to CloseSocket() from the
  // test.
  EXPECT_EQ(pair.server->socket(), INVALID_SOCKET);

  // A read that waits for bytes the closed peer will never send ends too.
  Pair other;
  other.Connect();
  WriteAll(*other.client, "ab");
  other.client.reset();
  char buffer[3];
  uint32_t length = 3;
  result = other.server->Read(buffer, &length).code();  // at once, or in a later idle step
  if (result == 0) {
    ASSERT_TRUE(Until([&] { return (result = other.server->Idle().code()) != 0; }));
  }
  EXPECT_EQ(result, kSrvErrLinkFailed);
}

TEST(TcpDevice, AddressTextsAndDescription) {
  Pair pair;
  pair.Connect();
  uint16_t serverPort = LocalPort(*pair.server);
  char text[64];
  // Kind 3 is the peer's address with its port and kind 2 the address alone. Kind 4 below is
  // refused, and the buffer is emptied so that no earlier text remains in it.
  ASSERT_EQ(pair.client->GetAddressText(3, text, sizeof text).code(), 0);
  EXPECT_EQ(std::string(text), "127.0.0.1:" + std::to_string(serverPort));
  ASSERT_EQ(pair.client->GetAddressText(2, text, sizeof text).code(), 0);
  EXPECT_STREQ(text, "127.0.0.1");
  ASSERT_EQ(pair.client->GetAddressText(3, text, 10).code(), 0);
  EXPECT_EQ(std::strlen(text), 9u);  // the text and its terminator fit the 10 bytes
  EXPECT_EQ(pair.client->GetAddressText(4, text, sizeof text).code(), kSrvErrNotImplemented);
  EXPECT_STREQ(text, "");

  pair.client->GetDescription(0, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.1:0");  // the peer and TCPLOCPORT
  pair.client->GetDescription(1, text, sizeof text);
  EXPECT_STREQ(text, "");
}

TEST(TcpDevice, TakesOverAConnectedSocket) {
  Pair pair;
  pair.Connect();
  // A second connection to a plain WinSock listener; its accepted end is handed over.
  LoadWinSock();
  auto& ws = WinSock();
  ASSERT_TRUE(ws.loaded);
  WSADATA data;
  ASSERT_EQ(ws.WSAStartup(MAKEWORD(1, 1), &data), 0);
  SOCKET listener = ws.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ws.inet_addr("127.0.0.1");
  ASSERT_EQ(ws.bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(ws.listen(listener, 1), 0);
  int length = sizeof a;
  // The address was bound with port 0, so this call writes the chosen port back into the structure
  // that connect() uses next.
  ASSERT_EQ(ws.getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
  SOCKET caller = ws.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The listener's backlog completes the connection before accept() is called, so a blocking
  // connect works within one thread.
  ASSERT_EQ(ws.connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  SOCKET accepted = ws.accept(listener, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);

  size_t socketsBefore = vell::platform::winsock_core::OpenSocketCount();
  CSerWTCP device;
  // The SERVER address is there to be ignored: with a socket handed over, the device neither opens
  // one of its own nor calls anybody, and the first poll answers 0.
  LinkParamBlock params = Params("TCPSOCKET " + std::to_string(accepted) + " SERVER 10.9.9.9");
  ASSERT_EQ(device.Open(&params, 1).code(), 0);
  EXPECT_EQ(device.socket(), accepted);
  EXPECT_EQ(vell::platform::winsock_core::OpenSocketCount(), socketsBefore);  // no socket of its own
  EXPECT_EQ(device.Poll(kTcpPollConnect), 0);

  ASSERT_EQ(ws.send(caller, "taken", 5, 0), 5);
  EXPECT_EQ(ReadExactly(device, 5), "taken");
  // The accepted socket is not closed here, because the device has taken it over.
  ws.closesocket(caller);
  ws.closesocket(listener);
  ws.WSACleanup();
  ReleaseWinSock();
}

TEST(TcpDevice, ServerIsAnAddressOnlyWhenItReadsAsOne) {
  // A name that begins with a digit is looked up, not read as 9.0.0.0.
  CSerWTCP named;
  // Names under .invalid are reserved and do not resolve, so the lookup has to fail whatever the
  // network.
  LinkParamBlock digitName = Params("SERVER 9host.invalid");
  EXPECT_EQ(named.Open(&digitName, 0).code(), kSrvErrServerNotFound);
  EXPECT_EQ(named.settings().server_address, 0u);

  // A name that resolves is used; a closed port is "server not found".
  CSerWTCP probe;
  LinkParamBlock listen = Params("TCPLISTEN 1 TCPLOCPORT 0");
  ASSERT_EQ(probe.Open(&listen, 1).code(), 0);
  uint16_t port = LocalPort(probe);
  // Closing the listener leaves a port number that was free a moment ago, so a call to it should
  // be refused.
  probe.CloseSocket(1);
  CSerWTCP byName;
  LinkParamBlock local = Params("SERVER localhost TCPREMPORT " + std::to_string(port));
  int32_t result = byName.Open(&local, 0).code();
  EXPECT_EQ(byName.settings().server_address, WinSock().inet_addr("127.0.0.1"));
  // A refusal on loopback can come at once from Open() or later from a poll, and both ways must
  // end in the same code.
  if (result == 0) {
    ASSERT_TRUE(Until([&] { return (result = byName.Poll(kTcpPollConnect)) != 1; }));
  }
  EXPECT_EQ(result, kSrvErrServerNotFound);
}

TEST(TcpDevice, DottedProxyAddresses) {
  // Parts that are missing become 0, a fifth part is ignored, and a part is cut to its low byte:
  // 300 - 256 = 44, which is 2C. A text that does not start with a number gives 0.0.0.0.
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {{"10.1.2.3", "\x0A\x01\x02\x03"}, {"10.1", "\x0A\x01\x00\x00"},   {"", "\x00\x00\x00\x00"},
               {"300.2", "\x2C\x02\x00\x00"},    {"host.name", "\x00\x00\x00\x00"}, {"7.8.9.10.11", "\x07\x08\x09\x0A"}};
  for (const auto& c : cases) {
    unsigned char p[256];
    // The parser takes a counted text: the length in the first byte, then the characters without a
    // terminator.
    p[0] = static_cast<unsigned char>(std::strlen(c.text));
    std::memcpy(p + 1, c.text, p[0]);
    uint32_t a = ParseDottedAddress(p);
    // Comparing memory and not the number checks network byte order on hosts of either kind.
    EXPECT_EQ(std::memcmp(&a, c.bytes, 4), 0) << c.text;
  }
}

TEST(TcpDevice, WinSockErrorsMapToProtocolCodes) {
  struct Case {
    int32_t error;
    int32_t code;
    const char* line;
  } cases[] = {
      {WSAEINVAL, 1027, "QVP/TCP: Unexpected WinSock error (EINVAL)\n"},
      {WSAEWOULDBLOCK, 1012, nullptr},
      {WSAENOTSOCK, 1027, nullptr},
      {WSAEADDRINUSE, 1072, nullptr},
      {WSAENETDOWN, 1027, nullptr},
      {WSAECONNRESET, 1027, nullptr},
      {WSAESHUTDOWN, 1027, nullptr},
      {WSAENETUNREACH, 1044, nullptr},
      {WSAETIMEDOUT, 1044, nullptr},
      {WSAENOBUFS, 1002, "QVP/TCP: No WinSock buffers. (Low memory?)\n"},
      {WSAECONNREFUSED, 1027, "QVP/TCP: Unexpected WinSock error 10061\n"},
  };
  for (const auto& c : cases) {
    ConsoleCapture console;
    // The second argument switches the console line on. The code must be the same without it,
    // which the second call below checks with the console cleared.
    EXPECT_EQ(MapWinSockError(c.error, 1), c.code) << c.error;
    EXPECT_EQ(console.Text(), c.line ? c.line : "") << c.error;
    console.Clear();
    EXPECT_EQ(MapWinSockError(c.error, 0), c.code);
    EXPECT_EQ(console.Text(), "");
  }
}

// A device that connects through the proxy to a listening device.
struct ProxiedCall {
  CSerWTCP server;
  CSerWTCP client;
  // Starts at 1, the answer of a poll that is still waiting.
  int32_t result = 1;
  bool accepted = false;

  void Start(uint16_t proxyPort, const std::string& proxyAddress = "127.0.0.1") {
    LinkParamBlock listen = Params("TCPLISTEN 1 TCPLOCPORT 0");
    ASSERT_EQ(server.Open(&listen, 1).code(), 0);
    // SERVER names the final destination, while the proxy comes in the second text of the block;
    // the device connects to the proxy and asks it for the server.
    LinkParamBlock call = Params("SERVER 127.0.0.1 TCPREMPORT " + std::to_string(LocalPort(server)),
                                 "PROXYADDR \"" + proxyAddress + "\" PROXYPORT " + std::to_string(proxyPort));
    ASSERT_EQ(client.Open(&call, 0).code(), 0);
  }
  // Drives the connect as the TCP connector does: the device's idle step, then poll 0.
  void Run() {
    ASSERT_TRUE(Until([&] {
      // The loop ends with the client's result and does not wait for this accept, so accepted can
      // still be false when Run() returns.
      if (!accepted) accepted = server.Poll(kTcpPollAccept) == 0;
      int32_t e = client.Idle().code();
      // An error from the idle step counts as the result and ends the loop without a further poll.
      result = e ? e : client.Poll(kTcpPollConnect);
      return result != 1;
    }));
  }
};

TEST(TcpDevice, Socks4ProxyGrantsAndRelays) {
  Socks4Proxy proxy;
  ASSERT_TRUE(proxy.Start(Socks4Proxy::Mode::kGrant));
  ProxiedCall call;
  call.Start(proxy.port());
  EXPECT_TRUE(call.client.proxyInUse());
  call.Run();
  ASSERT_EQ(call.result, 0);
  EXPECT_EQ(call.client.Poll(kTcpPollConnect), -1);  // the connection is complete

  auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].version, 4);
  EXPECT_EQ(requests[0].command, 1);
  EXPECT_EQ(requests[0].port, LocalPort(call.server));
  EXPECT_EQ(requests[0].address, 0x7F000001u);
  EXPECT_EQ(requests[0].userId, "");

  // Finishes the accept if Run() ended before it, since the server needs its connection before it
  // can read.
  ASSERT_TRUE(Until([&] { return call.accepted || (call.accepted = call.server.Poll(kTcpPollAccept) == 0); }));
  WriteAll(call.client, "through the proxy");
  EXPECT_EQ(ReadExactly(call.server, 17), "through the proxy");
}

TEST(TcpDevice, Socks4RefusalsAndShortRepliesFail) {
  for (auto mode : {Socks4Proxy::Mode::kRefuse, Socks4Proxy::Mode::kShortReply}) {
    Socks4Proxy proxy;
    ASSERT_TRUE(proxy.Start(mode));
    ProxiedCall call;
    call.Start(proxy.port());
    call.Run();
    EXPECT_EQ(call.result, kSrvErrUnknownRequest) << static_cast<int>(mode);
  }
  // While the reply has not come the caller keeps waiting.
  Socks4Proxy silent;
  ASSERT_TRUE(silent.Start(Socks4Proxy::Mode::kSilent));
  ProxiedCall call;
  call.Start(silent.port());
  // Waits until the request has reached the proxy, so that the rounds below test the wait for a
  // reply and not the connecting. A poll that stops waiting also ends this loop and then fails
  // below.
  ASSERT_TRUE(Until([&] { return call.client.Poll(kTcpPollConnect) != 1 || !silent.Requests().empty(); }));
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(call.client.Idle().code(), 0);
    ASSERT_EQ(call.client.Poll(kTcpPollConnect), 1);
  }
}

TEST(TcpDevice, NoProxyForEmptyOrZeroAddress) {
  for (const char* address : {"", "0.0.0.0", "0.0.0.0 "}) {
    CSerWTCP device;
    LinkParamBlock params = Params(std::string("SERVER 127.0.0.1 PROXYPORT 1080 PROXYADDR \"") + address + "\"");
    (void)device.Open(&params, 0);
    EXPECT_EQ(device.proxyInUse(), std::string(address) == "0.0.0.0 ") << '"' << address << '"';
  }
  CSerWTCP partial;
  LinkParamBlock params = Params("SERVER 127.0.0.1 PROXYPORT 1080 PROXYADDR 10.1");
  (void)partial.Open(&params, 0);
  EXPECT_TRUE(partial.proxyInUse());
  // The literal is split because a hexadecimal escape takes in the digits that follow it; written
  // as one, the length byte 04 would swallow the 10 of the address.
  uint32_t expected = ParseDottedAddress(reinterpret_cast<const unsigned char*>("\x04" "10.1"));
  EXPECT_EQ(partial.proxyAddress(), expected);
  EXPECT_EQ(partial.proxyPort(), 1080);
}

// The wake messages waiting for a window (taken out of the queue).
std::vector<MSG> TakeWakes(HWND window) {
  std::vector<MSG> wakes;
  MSG m;
  while (PeekMessageA(&m, window, kTransportWakeMessage, kTransportWakeMessage, PM_REMOVE)) wakes.push_back(m);
  return wakes;
}

TEST(TcpDevice, WakeIsPostedOnlyWhenSwitchedOnAndNoneIsPending) {
  vell::testing::UiTestEnvironment ui;
  vell::testing::MessageRecorder windows;
  HWND frame = windows.Create("frame", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200);
  ASSERT_NE(frame, nullptr);
  Pair pair;
  pair.Connect();
  MainFrameWindow = frame;
  KLResetTransportWake();

  SetTransportWakeSwitch(0);
  // With the switch off the wake is neither posted nor counted, so the counter stays at 0.
  WriteAll(*pair.client, "a");
  EXPECT_TRUE(TakeWakes(frame).empty());
  EXPECT_EQ(KLTransportWakeCount(), 0u);

  SetTransportWakeSwitch(1);
  // The first write raises the counter from 0 and posts the message; the second raises it to 2 and
  // posts nothing.
  WriteAll(*pair.client, "b");
  WriteAll(*pair.client, "c");
  auto wakes = TakeWakes(frame);
  ASSERT_EQ(wakes.size(), 1u);  // the counter stops the second
  EXPECT_EQ(wakes[0].hwnd, frame);
  EXPECT_EQ(wakes[0].message, 9912u);
  EXPECT_EQ(wakes[0].wParam, static_cast<WPARAM>(0xFFFFFFFFu));
  EXPECT_EQ(wakes[0].lParam, 2);
  EXPECT_EQ(KLTransportWakeCount(), 2u);

  // The pump resets the counter; a wake still queued keeps another from being posted.
  KLResetTransportWake();
  WriteAll(*pair.client, "d");
  // The message for "d" is deliberately left in the queue. The counter is back at 0 for "e", so
  // the queued message is what must prevent a second one.
  KLResetTransportWake();
  WriteAll(*pair.client, "e");
  EXPECT_EQ(TakeWakes(frame).size(), 1u);

  // Without a frame window nothing is posted, though the counter still moves.
  KLResetTransportWake();
  MainFrameWindow = nullptr;
  WriteAll(*pair.client, "f");
  EXPECT_TRUE(TakeWakes(frame).empty());
  EXPECT_EQ(KLTransportWakeCount(), 1u);
  SetTransportWakeSwitch(0);
}

TEST(TcpDevice, MissingWinSockMeansNoSocket) {
  vell::platform::RegisterWinSockLibrary();
  vell::platform::HideLibrary("WSOCK32.DLL");
  {
    // The inner block destroys the device before the next part changes what is hidden, so the
    // following device has to load the library again.
    CSerWTCP device;
    LinkParamBlock params = Params("SERVER 127.0.0.1");
    EXPECT_EQ(device.Open(&params, 0).code(), kSrvErrNoSocket);
    EXPECT_FALSE(WinSock().loaded);
  }
  vell::platform::HideLibrary("WSOCK32.DLL", false);
  // One missing entry is treated like a missing library: nothing stays loaded and the open fails
  // with the same code.
  vell::platform::HideProcedure("WSOCK32.DLL", "WSAAsyncSelect");
  {
    CSerWTCP device;
    LinkParamBlock params = Params("SERVER 127.0.0.1");
    EXPECT_EQ(device.Open(&params, 0).code(), kSrvErrNoSocket);
    EXPECT_FALSE(WinSock().loaded);
  }
  vell::platform::ClearHiddenModules();
  {
    CSerWTCP device;
    EXPECT_TRUE(WinSock().loaded);
    // Constructing the device is enough to load the library and take a reference, without an open.
    // When the last reference goes, the library is released, which the check after the block
    // confirms.
    EXPECT_EQ(WinSock().references, 1);
  }
  EXPECT_FALSE(WinSock().loaded);
}

TEST(TcpDevice, AutodialStateComesFromWinInet) {
  vell::platform::wininet_core::SetLanConnectedForTests(true);
  EXPECT_EQ(CSerWTCP::GetAutodialState(), 1);
  EXPECT_EQ(CSerWTCP::AttemptAutodial(), 1);
  EXPECT_EQ(CSerWTCP::HangUpAutodial(), 0);
  vell::platform::wininet_core::SetLanConnectedForTests(false);
  EXPECT_EQ(CSerWTCP::GetAutodialState(), 0);
  EXPECT_EQ(CSerWTCP::AttemptAutodial(), 0);
  vell::platform::RegisterWinInetLibrary();
  vell::platform::HideLibrary("WININET.DLL");
  // Without the library the state is unknown, -1, which differs from the 0 of not being connected,
  // while the dialling and hanging-up calls simply answer 0.
  EXPECT_EQ(CSerWTCP::GetAutodialState(), -1);
  EXPECT_EQ(CSerWTCP::AttemptAutodial(), 0);
  EXPECT_EQ(CSerWTCP::HangUpAutodial(), 0);
  vell::platform::ClearHiddenModules();
  // The forced state is withdrawn so that tests after this one do not inherit it.
  vell::platform::wininet_core::SetLanConnectedForTests(std::nullopt);
  EXPECT_FALSE(WinInet().loaded);
}

}  // namespace
