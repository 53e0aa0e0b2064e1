// The local pipe and the UDP link.
//
// Pipe: a type-15 link pair in one process moving 512-byte messages one way, against a
// plain shared-memory ring (the same 64 KiB ring, one writer and one reader, whole
// payloads copied in and out) moving the same payloads in the same run.
//
// UDP: a type-19 link pair through a relay on 127.0.0.1 that loses one datagram in a
// hundred; frames per second delivered in order (the link repairs the losses).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_pipe.h"
#include "protocol/qvp_udp.h"
#include "protocol/tests/udp_sockets.h"
#include "testing/ui_env.h"

namespace {

// Measures how fast messages pass between two ends of a link that live in one thread. Each
// benchmark opens a caller and an answerer, then polls both until the parameter exchange is done,
// with Answer or ServeUdp playing the server's part. Only then does Move push timed batches
// through, since it sends nothing until the link reports room to transmit. Both benchmarks report
// their own measured time, which keeps setup and comparison work out of the result.
constexpr int32_t kEventCode = 44;
constexpr int kBatch = 1000;
constexpr int kUdpBatch = 500;
using Clock = std::chrono::steady_clock;

// Accepts the caller's terms by echoing its flags, packet size and window, with the other fields
// left zero. The parameters are applied once before the reply is sent and once after, with a
// different second argument. The key state is set last, from the seed in the request, so the reply
// goes out before it changes.
void Answer(CDataLink& link, const uint8_t* request) {
  uint8_t reply[kQVPRecordSize] = {};
  reply[kQVPParamFlags] = request[kQVPParamFlags];
  QVPPutHost16(reply, kQVPParamPacket, QVPGetHost16(request, kQVPParamPacket));
  QVPPutHost16(reply, kQVPParamWindow, QVPGetHost16(request, kQVPParamWindow));
  link.ApplyPeerParams(reply, 0, 0, 0);
  uint8_t agreed[kQVPRecordSize];
  // Copied before Send, so the second ApplyPeerParams sees the values as built here, whatever
  // sending does to the reply buffer.
  std::memcpy(agreed, reply, sizeof agreed);
  (void)link.Send(kQVPParamCode, static_cast<int32_t>(kQVPParamReplySize), reply, nullptr, 0, 1, 0);
  link.ApplyPeerParams(agreed, 1, 0, 0);
  link.SetPeerKeyState(QVPGetHost32(request, kQVPParamRequestSeed));
}

// Moves `count` messages from `from` to `to`; false on an error. `each` runs every pass.
template <typename F>
bool Move(LCB* from, LCB* to, int count, int32_t size, uint8_t* record, F each) {
  int sent = 0, received = 0;
  uint8_t inbox[kQVPRecordSize];
  // Bounds the loop, so a stalled link ends in a failure and not an endless wait.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (received < count) {
    if (Clock::now() > deadline) return false;
    each();
    uint32_t flags = 0;
    if (LinkIdle(from) != 0 || LinkGetStatus(from, &flags, nullptr) != 0) return false;
    // With no room to send, the pass still goes on to serve the receiver. Waiting here would hang,
    // because this same thread has to empty the other end.
    if (sent < count && (flags & kLinkStatusTxFree)) {
      if (LinkSendObjectEvent(from, kEventCode, record, size, 1) != 0) return false;
      ++sent;
    }
    if (LinkIdle(to) != 0) return false;
    int32_t code = 0, flag = 0;
    if (LinkGetEvent(to, &code, inbox, &flag) != 0) return false;
    // Other codes are taken off the link and dropped without counting, so the total covers test
    // messages only.
    if (code == kEventCode) ++received;
  }
  return true;
}

// A single-producer single-consumer ring of the pipe's size in plain memory.
struct PlainRing {
  std::vector<uint8_t> data = std::vector<uint8_t>(65536);
  uint32_t read = 0, write = 0;
  // Equal indexes mean empty. After a wrap, read = 65000 and write = 100 give 65536 + 100 - 65000
  // = 636 bytes waiting.
  uint32_t Bytes() const { return write >= read ? write - read : 65536 + write - read; }
  bool Put(const uint8_t* p, uint32_t n) {
    // One byte always stays unused, since a full ring would otherwise look empty. That leaves
    // 65535 bytes, or 127 messages of 512. A payload goes in whole or not at all.
    if (65536 - Bytes() - 1 < n) return false;
    // Splits the copy at the end of the buffer: 512 bytes at write = 65300 go as 236 at the end
    // and 276 at the start, leaving write at 276. Without a wrap the second copy has length zero.
    const uint32_t first = std::min(n, 65536 - write);
    std::memcpy(data.data() + write, p, first);
    std::memcpy(data.data(), p + first, n - first);
    write = (write + n) % 65536;
    return true;
  }
  bool Get(uint8_t* p, uint32_t n) {
    if (Bytes() < n) return false;
    const uint32_t first = std::min(n, 65536 - read);
    std::memcpy(p, data.data() + read, first);
    std::memcpy(p + first, data.data(), n - first);
    read = (read + n) % 65536;
    return true;
  }
};

void BM_PipeLinkAgainstPlainRing(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  vell::testing::UiTestEnvironment env;
  PipeTableReset();
  if (PipeServerStart("bench") != 0) {
    state.SkipWithError("no pipe server window");
    return;
  }
  LCB* caller = nullptr;
  LCB* answerer = nullptr;
  if (MakeLink(&caller, kConnLocalPipe, "SERVER bench", nullptr, nullptr, nullptr, nullptr, nullptr, 0) != 0) {
    state.SkipWithError("the client did not open");
    return;
  }
  // The caller has to open first, because that creates the pipe whose number is taken here and
  // handed to the answering side.
  const std::string text = "PIPEID " + std::to_string(PipeTakeCreated()) + " ORIG 0 MODEM 0";
  if (MakeLink(&answerer, kConnLocalPipe, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1) != 0) {
    state.SkipWithError("the server did not open");
    return;
  }
  bool answered = false;
  // Both conditions are needed: the request must have been answered and the caller must have seen
  // the reply. The pass limit stops the wait if either never happens.
  for (int i = 0; i < 100000 && !(answered && caller->state == kLCBOpen); ++i) {
    uint32_t cf = 0, af = 0;
    (void)LinkIdle(caller);
    (void)LinkIdle(answerer);
    (void)LinkGetStatus(caller, &cf, nullptr);
    (void)LinkGetStatus(answerer, &af, nullptr);
    if ((af & kLinkStatusOpen) && !answered) {
      int32_t code = 0, flag = 0;
      uint8_t record[kQVPRecordSize];
      (void)LinkGetEvent(answerer, &code, record, &flag);
      if (code == kQVPParamCode) {
        Answer(*answerer->dataLink, record);
        answered = true;
      }
    }
  }
  LinkSetFlag128(caller, 1);
  std::vector<uint8_t> record(kQVPRecordSize, 0x5A);
  PlainRing ring;
  std::vector<uint8_t> inbox(static_cast<size_t>(size));
  double linkSeconds = 0, ringSeconds = 0;
  int64_t messages = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!Move(caller, answerer, kBatch, size, record.data(), [] {})) {
      state.SkipWithError("the link failed");
      break;
    }
    auto t1 = Clock::now();
    int sent = 0, got = 0;
    // Each pass puts one message and takes one, so the ring never holds more than a single
    // payload.
    while (got < kBatch) {
      if (sent < kBatch && ring.Put(record.data(), static_cast<uint32_t>(size))) ++sent;
      if (ring.Get(inbox.data(), static_cast<uint32_t>(size))) ++got;
    }
    benchmark::DoNotOptimize(inbox.data());
    auto t2 = Clock::now();
    const double linkTime = std::chrono::duration<double>(t1 - t0).count();
    linkSeconds += linkTime;
    ringSeconds += std::chrono::duration<double>(t2 - t1).count();
    // Only the link's share counts as iteration time; the ring's share shows up in its counter
    // alone. One batch is 1000 * 512 = 512,000 bytes, so 1 ms would read as 512 MB/s.
    state.SetIterationTime(linkTime);
    messages += kBatch;
  }
  state.counters["link_MB_per_s"] = static_cast<double>(messages) * size / linkSeconds / 1e6;
  state.counters["ring_MB_per_s"] = static_cast<double>(messages) * size / ringSeconds / 1e6;
  (void)LinkClose(caller);
  (void)LinkClose(answerer);
  PipeTableReset();
}
BENCHMARK(BM_PipeLinkAgainstPlainRing)->ArgName("bytes")->Arg(512)->UseManualTime()->MinTime(2.0);

// The server's side of the UDP exchange, as in the link tests.
bool ServeUdp(LCB* answerer) {
  auto& link = *static_cast<CSessUDP*>(answerer->dataLink.get());
  uint8_t* frame = nullptr;
  (void)link.GetFrame(&frame);
  if (!frame) return false;
  if (frame[kQVPOffCommand] != kQVPParamCode) {
    link.ReleaseFrame(frame);
    return false;
  }
  uint8_t request[kQVPRecordSize] = {};
  std::memcpy(request, frame + kQVPHeaderSize1, frame[kQVPOffLength]);
  // Puts the copied fields into host order, which the QVPGetHost calls below rely on.
  SwapRequestFields(request, static_cast<QVPEventCode>(kQVPParamCode), kQVPReading);
  NetAddressRecord address;
  // The address is looked up through the frame, so this comes before the release.
  link.GetFrameAddress(frame, &address);
  link.ReleaseFrame(frame);
  // Both bytes are equal, so the plain memcpy into the reply gives the same result in either byte
  // order.
  address.session = 0x0101;
  link.SetPeerAddress(&address);
  uint8_t reply[kQVPRecordSize] = {};
  std::memcpy(reply + kQVPParamSession, &address.session, 2);
  reply[kQVPParamFlags] = request[kQVPParamFlags];
  QVPPutHost16(reply, kQVPParamPacket, QVPGetHost16(request, kQVPParamPacket));
  QVPPutHost16(reply, kQVPParamWindow, QVPGetHost16(request, kQVPParamWindow));
  link.ApplyPeerParams(reply, 0, 0, 0);
  uint8_t agreed[kQVPRecordSize];
  std::memcpy(agreed, reply, sizeof agreed);
  (void)LinkSendRaw(answerer, kQVPParamCode, reply, kQVPParamReplySize, 1);
  link.ApplyPeerParams(agreed, 1, 0, 0);
  link.SetPeerKeyState(QVPGetHost32(request, kQVPParamRequestSeed));
  return true;
}

void BM_UdpLinkAtOnePercentLoss(benchmark::State& state) {
  LCB* answerer = nullptr;
  LCB* caller = nullptr;
  // Port 0 lets the system choose a free port, which the relay then learns from localPort. The
  // answerer therefore opens before the relay, and the relay before the caller that connects to
  // it.
  if (MakeLink(&answerer, kConnUDP, "TCPLOCPORT 0", nullptr, nullptr, nullptr, nullptr, nullptr, 1) != 0) {
    state.SkipWithError("no answering link");
    return;
  }
  vell::testing::UdpRelay relay(static_cast<CSessUDP*>(answerer->dataLink.get())->localPort());
  const std::string text = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(relay.port());
  if (MakeLink(&caller, kConnUDP, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0) != 0) {
    state.SkipWithError("no calling link");
    return;
  }
  bool served = false;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  uint32_t flags = 0;
  // The flags tested are the caller's. The relay is pumped by hand on each pass, as it is later
  // through Move's callback, so traffic passes while this thread waits.
  while (Clock::now() < deadline && !((flags & kLinkStatusOpen) && caller->state == kLCBOpen)) {
    relay.Pump();
    (void)LinkIdle(caller);
    (void)LinkGetStatus(caller, &flags, nullptr);
    if (!served) served = ServeUdp(answerer);
  }
  (void)LinkGetStatus(answerer, &flags, nullptr);
  // Losses start only after the opening exchange, so they fall on the timed frames and not on the
  // handshake.
  relay.SetDropEvery(100);
  std::vector<uint8_t> record(kQVPRecordSize, 0x5A);
  int64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!Move(caller, answerer, kUdpBatch, 512, record.data(), [&] { relay.Pump(); })) {
      state.SkipWithError("the link failed");
      break;
    }
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    seconds += t;
    state.SetIterationTime(t);
    frames += kUdpBatch;
  }
  state.counters["frames_per_s"] = static_cast<double>(frames) / seconds;
  state.counters["lost"] = relay.dropped();
  // Read before LinkClose, as the statistics belong to the caller's data link.
  state.counters["retransmissions"] = caller->dataLink->statistics()[kLinkStatRetransmissions];
  (void)LinkClose(caller);
  (void)LinkClose(answerer);
}
// A lost frame waits for the transmit timeout (at least 200 ticks), so a few iterations
// of a short batch say enough.
BENCHMARK(BM_UdpLinkAtOnePercentLoss)->UseManualTime()->Iterations(3);

}  // namespace
