// Feeds arbitrary bytes to the TCP device as what a SOCKS 4 proxy on 127.0.0.1 answers: the
// device connects through a listening device standing in for the proxy, which reads the
// 9-byte request and sends the input back (the reply, then the stream), then closes. The
// device then reads the stream in pieces whose sizes the first input byte chooses, through
// its read-ahead buffer. Nothing may be read or written out of bounds; every read gives
// the bytes in the order sent, and the proxy's close ends the stream with 1027.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_tcp.h"
#include "runtime/klconsole.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

uint16_t Port(CSerDevice& device) {
  char text[32] = {};
  if (device.GetAddressText(1, text, sizeof text) != 0) return 0;
  const char* colon = std::strrchr(text, ':');
  return colon ? static_cast<uint16_t>(std::atoi(colon + 1)) : 0;
}

// Runs `step` until it answers true, at most `limit` times.
template <typename F>
bool Steps(F step, int limit = 200000) {
  for (int i = 0; i < limit; ++i)
    if (step()) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    KLSetConsoleEcho(false);
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  const uint32_t piece = 1 + data[0] % 64;
  const std::vector<uint8_t> sent(data + 1, data + size);

  CSerWTCP proxy;
  const std::string listenText = "TCPLISTEN 1 TCPLOCPORT 0";
  const LinkParamBlock listen{listenText.c_str(), nullptr, nullptr, nullptr, nullptr};
  if (proxy.Open(&listen, 1) != 0) return 0;
  const std::string callText = "SERVER 127.0.0.1 TCPREMPORT 9";
  const std::string proxyText = "PROXYADDR \"127.0.0.1\" PROXYPORT " + std::to_string(Port(proxy));
  const LinkParamBlock call{callText.c_str(), proxyText.c_str(), nullptr, nullptr, nullptr};
  CSerWTCP device;
  if (device.Open(&call, 0) != 0) return 0;

  // The proxy takes the call and reads the request while the device waits for the reply.
  bool accepted = false;
  int32_t connect = 1;
  Check(Steps([&] {
    if (!accepted) accepted = proxy.Poll(kTcpPollAccept) == 0;
    if (connect == 1) {
      const KLErr e = device.Idle();
      connect = e != 0 ? e.code() : device.Poll(kTcpPollConnect);
    }
    return accepted;
  }));
  uint8_t request[kSocksRequestSize];
  uint32_t want = sizeof request;
  Check(proxy.Read(request, &want) == 0);
  Check(Steps([&] {
    Check(proxy.Idle() == 0);
    return *proxy.readBusy == 0;
  }));
  Check(request[0] == 4 && request[1] == 1);

  // The answer, then the proxy's close once every byte is on its way.
  if (!sent.empty()) {
    uint32_t length = static_cast<uint32_t>(sent.size());
    Check(proxy.Write(sent.data(), &length) == 0);
    Check(Steps([&] {
      Check(proxy.Idle() == 0);
      return *proxy.writeBusy == 0;
    }));
  }
  proxy.CloseSocket(1);

  Check(Steps([&] {
    if (connect != 1) return true;
    const KLErr e = device.Idle();
    connect = e != 0 ? e.code() : device.Poll(kTcpPollConnect);
    return connect != 1;
  }));
  const bool granted = sent.size() >= kSocksReplySize && sent[1] == kSocksGranted;
  if (connect != 0) {
    Check(!granted || connect == 1027);
    return 0;
  }
  Check(granted);

  // The stream after the reply, in pieces.
  size_t at = kSocksReplySize;
  std::vector<uint8_t> buffer(piece);
  for (;;) {
    uint32_t length = piece;
    KLErr e = device.Read(buffer.data(), &length);
    if (e == 0) {
      Check(Steps([&] {
        e = device.Idle();
        return e != 0 || *device.readBusy == 0;
      }));
    }
    if (e != 0) {
      Check(e == 1027 && sent.size() - at < piece);
      return 0;
    }
    Check(at + piece <= sent.size() && std::memcmp(buffer.data(), sent.data() + at, piece) == 0);
    at += piece;
  }
}
