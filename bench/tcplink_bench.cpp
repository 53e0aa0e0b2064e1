// A type-8 link pair (stream framing over TCP) on 127.0.0.1 against a raw non-blocking
// socket pair moving the same payloads in the same run.
//
// Each iteration moves a batch of messages one way through the link, driven only by
// LinkIdle, LinkGetStatus, LinkSendObjectEvent and LinkGetEvent from one loop, then the
// same number of payloads of the same size through the raw pair (one send and one recv of
// the whole payload each). The reported time is the link's; the counters give the raw
// pair's rate and the ratio link / raw (the goal is at least 0.5).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"

namespace {

// The receiving loops count events with this code and no others, so anything else the link hands
// out is taken off the queue without counting as a delivered message.
constexpr int32_t kEventCode = 44;  // an event whose body travels as given
// Messages per timed batch and direction. The link and the raw pair use the same number, so their
// times compare directly.
constexpr int kBatch = 1000;

using Clock = std::chrono::steady_clock;

// The answering side of the parameter exchange, as a server does it.
void Answer(CDataLink& link, const uint8_t* request) {
  // Zeroed first, so every field not filled in below goes out as 0.
  uint8_t reply[kQVPRecordSize] = {};
  reply[kQVPParamFlags] = request[kQVPParamFlags];
  // Packet size and window are echoed as asked, so the sender gets exactly the values it proposed.
  QVPPutHost16(reply, kQVPParamPacket, QVPGetHost16(request, kQVPParamPacket));
  QVPPutHost16(reply, kQVPParamWindow, QVPGetHost16(request, kQVPParamWindow));
  link.ApplyPeerParams(reply, 0, 0, 0);
  // The copy is taken after the first ApplyPeerParams and before Send, so the second
  // ApplyPeerParams works from the agreed values whatever Send does with the reply buffer.
  uint8_t agreed[kQVPRecordSize];
  std::memcpy(agreed, reply, sizeof agreed);
  (void)link.Send(kQVPParamCode, static_cast<int32_t>(kQVPParamReplySize), reply, nullptr, 0, 1, 0);
  link.ApplyPeerParams(agreed, 1, 0, 0);
  // The seed comes from the request, not from the reply, whose matching bytes were never filled
  // in.
  link.SetPeerKeyState(QVPGetHost32(request, kQVPParamRequestSeed));
}

// Two link ends driven from one thread. The constructor opens the listening end, points the other
// at its port and turns both over until the parameter exchange is done. The moving methods need
// that finished state, so callers test ok first.
struct LinkPair {
  LCB* sender = nullptr;
  LCB* receiver = nullptr;
  // Set only at the very end of the constructor; each early return and the timeout leave it false.
  bool ok = false;

  LinkPair() {
    // The receiver has to exist first: it listens on port 0, so the system picks a free port,
    // which the sender's settings need.
    if (MakeLink(&receiver, kConnTCPStream, "TCPLISTEN 1 TCPLOCPORT 0 ORIG 0", nullptr, nullptr, nullptr, nullptr,
                 nullptr, 1) != 0)
      return;
    char address[32] = {};
    (void)static_cast<CScriptConnector*>(receiver->connector.get())->device()->GetAddressText(1, address,
                                                                                              sizeof address);
    sender_text = std::string("SERVER 127.0.0.1 TCPREMPORT ") + (std::strrchr(address, ':') + 1);
    if (MakeLink(&sender, kConnTCPStream, sender_text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0) != 0)
      return;
    bool answered = false;
    // Bounds the handshake. When the ten seconds run out the loop ends with ok still false, and
    // the benchmark is skipped instead of hanging.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      uint32_t sf = 0, rf = 0;
      // Both ends get a turn in each pass, because a single thread drives them and each waits on
      // the other during the handshake.
      if (LinkIdle(sender) != 0 || LinkIdle(receiver) != 0) return;
      (void)LinkGetStatus(sender, &sf, nullptr);
      (void)LinkGetStatus(receiver, &rf, nullptr);
      // Events are read only until the request has been answered, so the reply is sent once. An
      // event with another code is dropped and the next pass looks again.
      if ((rf & kLinkStatusOpen) && !answered) {
        int32_t code = 0, flag = 0;
        uint8_t record[kQVPRecordSize];
        (void)LinkGetEvent(receiver, &code, record, &flag);
        if (code == kQVPParamCode) {
          Answer(*receiver->dataLink, record);
          answered = true;
        }
      }
      // The sender's status was read before the answer went out, so it usually takes a later pass
      // to see it open.
      if (answered && (sf & kLinkStatusOpen)) {
        // Set here on the end that sends. The benchmarks in which the receiver sends too set it on
        // that end themselves.
        LinkSetFlag128(sender, 1);
        ok = true;
        return;
      }
    }
  }
  ~LinkPair() {
    // Either pointer can still be null when the constructor returned early.
    if (sender) (void)LinkClose(sender);
    if (receiver) (void)LinkClose(receiver);
  }

  // Moves `count` messages of `size` bytes from sender to receiver; false on an error.
  bool Move(int count, int32_t size, uint8_t* record) {
    int sent = 0, received = 0;
    uint8_t inbox[kQVPRecordSize];
    // Runs until the last message has arrived, not until it is sent, so the timing covers
    // delivery.
    while (received < count) {
      uint32_t flags = 0;
      if (LinkIdle(sender) != 0 || LinkGetStatus(sender, &flags, nullptr) != 0) return false;
      // When the link has no room the send is skipped for this pass, but the receiving half below
      // still runs and can make room.
      if (sent < count && (flags & kLinkStatusTxFree)) {
        if (LinkSendObjectEvent(sender, kEventCode, record, size, 1) != 0) return false;
        ++sent;
      }
      // Reset in every pass, so the code of an earlier event cannot be counted twice.
      int32_t code = 0, flag = 0;
      if (LinkGetEvent(receiver, &code, inbox, &flag) != 0) return false;
      if (code == kEventCode) ++received;
    }
    return true;
  }

  // Moves `count` messages each way at once; false on an error.
  bool MoveBothWays(int count, int32_t size, uint8_t* record) {
    // An index stands for one end in both arrays: received[0] counts what the sender end took in,
    // which is what sent[1] counts going out.
    LCB* ends[2] = {sender, receiver};
    int sent[2] = {0, 0}, received[2] = {0, 0};
    uint8_t inbox[kQVPRecordSize];
    while (received[0] < count || received[1] < count) {
      for (int i = 0; i < 2; ++i) {
        uint32_t flags = 0;
        if (LinkIdle(ends[i]) != 0 || LinkGetStatus(ends[i], &flags, nullptr) != 0) return false;
        if (sent[i] < count && (flags & kLinkStatusTxFree)) {
          if (LinkSendObjectEvent(ends[i], kEventCode, record, size, 1) != 0) return false;
          ++sent[i];
        }
        int32_t code = 0, flag = 0;
        if (LinkGetEvent(ends[i], &code, inbox, &flag) != 0) return false;
        if (code == kEventCode) ++received[i];
      }
    }
    return true;
  }

  // One message there and back, nothing else in flight; false on an error.
  bool RoundTrip(int32_t size, uint8_t* record) {
    uint8_t inbox[kQVPRecordSize];
    LCB* from = sender;
    LCB* to = receiver;
    for (int leg = 0; leg < 2; ++leg) {
      // Sent without looking at kLinkStatusTxFree, unlike the batch loops; this rests on nothing
      // else being in flight.
      if (LinkSendObjectEvent(from, kEventCode, record, size, 1) != 0) return false;
      for (;;) {
        // Only the end that sends on this leg is idled; the other is driven by LinkGetEvent alone.
        if (LinkIdle(from) != 0) return false;
        int32_t code = 0, flag = 0;
        if (LinkGetEvent(to, &code, inbox, &flag) != 0) return false;
        if (code == kEventCode) break;
      }
      // The second leg runs the same code with the roles exchanged, so the reply has the same size
      // and content.
      std::swap(from, to);
    }
    return true;
  }

  // The destructor body closes the links before members are destroyed, so the text is still there
  // during LinkClose.
  std::string sender_text;  // the sender's settings text lives as long as its link
};

// Two connected non-blocking host sockets.
struct RawPair {
  int a = -1, b = -1;
  RawPair() {
    // The address leaves the port at 0, so the system chooses one at bind, and getsockname reads
    // it back into addr for the connect below.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    a = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // One thread can connect and then accept because the system completes the connection in the
    // listen backlog. Both sockets become non-blocking only afterwards, so neither call has to be
    // retried.
    b = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ::fcntl(a, F_SETFL, O_NONBLOCK);
    ::fcntl(b, F_SETFL, O_NONBLOCK);
  }
  ~RawPair() {
    ::close(a);
    ::close(b);
  }
  // Both ways at once, each end sending and taking whole payloads.
  void MoveBothWays(int count, size_t size, const uint8_t* payload) {
    int ends[2] = {a, b};
    std::vector<uint8_t> inbox[2] = {std::vector<uint8_t>(size), std::vector<uint8_t>(size)};
    int sent[2] = {0, 0}, received[2] = {0, 0};
    // Progress inside the current payload for each end, since a stream socket may take or give
    // only part of it.
    size_t sentPart[2] = {0, 0}, receivedPart[2] = {0, 0};
    while (received[0] < count || received[1] < count) {
      for (int i = 0; i < 2; ++i) {
        if (sent[i] < count) {
          ssize_t n = ::send(ends[i], payload + sentPart[i], size - sentPart[i], MSG_NOSIGNAL);
          // With 512 bytes, a send that takes 300 leaves sentPart at 300 and the next offers the
          // other 212; at 512 the payload counts and the offset returns to 0. A send that would
          // block returns -1 and changes nothing.
          if (n > 0 && (sentPart[i] += static_cast<size_t>(n)) == size) {
            sentPart[i] = 0;
            ++sent[i];
          }
        }
        ssize_t n = ::recv(ends[i], inbox[i].data() + receivedPart[i], size - receivedPart[i], 0);
        if (n > 0 && (receivedPart[i] += static_cast<size_t>(n)) == size) {
          receivedPart[i] = 0;
          ++received[i];
        }
      }
    }
  }

  // One payload there and back.
  void RoundTrip(size_t size, const uint8_t* payload) {
    std::vector<uint8_t> inbox(size);
    int from = a, to = b;
    for (int leg = 0; leg < 2; ++leg) {
      size_t sentPart = 0;
      // Spins until the whole payload is handed over; a would-block result just tries again.
      while (sentPart < size) {
        ssize_t n = ::send(from, payload + sentPart, size - sentPart, MSG_NOSIGNAL);
        if (n > 0) sentPart += static_cast<size_t>(n);
      }
      size_t got = 0;
      while (got < size) {
        ssize_t n = ::recv(to, inbox.data() + got, size - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
      }
      std::swap(from, to);
    }
  }

  // The same pattern as the link: send when the socket takes it, take whole payloads.
  void Move(int count, size_t size, const uint8_t* payload) {
    std::vector<uint8_t> inbox(size);
    int sent = 0, received = 0;
    size_t sentPart = 0, receivedPart = 0;
    while (received < count) {
      if (sent < count) {
        ssize_t n = ::send(a, payload + sentPart, size - sentPart, MSG_NOSIGNAL);
        if (n > 0 && (sentPart += static_cast<size_t>(n)) == size) {
          sentPart = 0;
          ++sent;
        }
      }
      // Asks for no more than the rest of this payload, so bytes of the next one stay in the
      // socket and payload boundaries hold.
      ssize_t n = ::recv(b, inbox.data() + receivedPart, size - receivedPart, 0);
      if (n > 0 && (receivedPart += static_cast<size_t>(n)) == size) {
        receivedPart = 0;
        ++received;
      }
    }
  }
};

void BM_Type8LinkAgainstRawSockets(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  LinkPair link;
  if (!link.ok) {
    state.SkipWithError("the link pair did not open");
    return;
  }
  RawPair raw;
  // The raw pair reads size bytes straight from this buffer, so a size passed with Arg must not
  // exceed kQVPRecordSize.
  std::vector<uint8_t> record(kQVPRecordSize, 0x5A);
  double linkSeconds = 0, rawSeconds = 0;
  int64_t messages = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!link.Move(kBatch, size, record.data())) {
      state.SkipWithError("the link failed");
      return;
    }
    auto t1 = Clock::now();
    raw.Move(kBatch, static_cast<size_t>(size), record.data());
    auto t2 = Clock::now();
    const double linkTime = std::chrono::duration<double>(t1 - t0).count();
    linkSeconds += linkTime;
    rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    // The raw run sits inside the same iteration, so the time is reported by hand to keep it out
    // of the link's figure.
    state.SetIterationTime(linkTime);
    messages += kBatch;
  }
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(messages * size);
  // Both rates divide the same message count, so the ratio is rawSeconds / linkSeconds: 2000
  // messages in 0.02 s against 0.01 s give 100000 and 200000 per second, a ratio of 0.5.
  const double linkRate = static_cast<double>(messages) / linkSeconds;
  const double rawRate = static_cast<double>(messages) / rawSeconds;
  state.counters["link_msgs_per_s"] = linkRate;
  state.counters["raw_msgs_per_s"] = rawRate;
  state.counters["link_MB_per_s"] = linkRate * size / 1e6;
  state.counters["raw_MB_per_s"] = rawRate * size / 1e6;
  state.counters["ratio"] = linkRate / rawRate;
}
// The minimum time is counted in link time; the raw runs come on top of it.
BENCHMARK(BM_Type8LinkAgainstRawSockets)->ArgName("bytes")->Arg(64)->Arg(512)->UseManualTime()->MinTime(2.0);

// Both ends send and receive at once (the goal is at least 0.8 of the raw pair).
void BM_Type8LinkBothWaysAgainstRawSockets(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  LinkPair link;
  if (!link.ok) {
    state.SkipWithError("the link pair did not open");
    return;
  }
  // The constructor did this for the sender only, and here the receiver sends as well.
  LinkSetFlag128(link.receiver, 1);
  RawPair raw;
  std::vector<uint8_t> record(kQVPRecordSize, 0x5A);
  double linkSeconds = 0, rawSeconds = 0;
  int64_t messages = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!link.MoveBothWays(kBatch, size, record.data())) {
      state.SkipWithError("the link failed");
      return;
    }
    auto t1 = Clock::now();
    raw.MoveBothWays(kBatch, static_cast<size_t>(size), record.data());
    auto t2 = Clock::now();
    const double linkTime = std::chrono::duration<double>(t1 - t0).count();
    linkSeconds += linkTime;
    rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(linkTime);
    // Each end sends kBatch messages, so one iteration moves 2000.
    messages += 2 * kBatch;
  }
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(messages * size);
  const double linkRate = static_cast<double>(messages) / linkSeconds;
  const double rawRate = static_cast<double>(messages) / rawSeconds;
  state.counters["link_MB_per_s"] = linkRate * size / 1e6;
  state.counters["raw_MB_per_s"] = rawRate * size / 1e6;
  state.counters["ratio"] = linkRate / rawRate;
}
BENCHMARK(BM_Type8LinkBothWaysAgainstRawSockets)->ArgName("bytes")->Arg(512)->UseManualTime()->MinTime(2.0);

// Latency: one message in flight, there and back.
void BM_Type8LinkRoundTripAgainstRawSockets(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  LinkPair link;
  if (!link.ok) {
    state.SkipWithError("the link pair did not open");
    return;
  }
  LinkSetFlag128(link.receiver, 1);
  RawPair raw;
  std::vector<uint8_t> record(kQVPRecordSize, 0x5A);
  // Many trips share one pair of clock readings, which keeps the cost of reading the clock small
  // beside a single short trip.
  constexpr int kTrips = 200;
  double linkSeconds = 0, rawSeconds = 0;
  int64_t trips = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kTrips; ++i) {
      if (!link.RoundTrip(size, record.data())) {
        state.SkipWithError("the link failed");
        return;
      }
    }
    auto t1 = Clock::now();
    for (int i = 0; i < kTrips; ++i) raw.RoundTrip(static_cast<size_t>(size), record.data());
    auto t2 = Clock::now();
    const double linkTime = std::chrono::duration<double>(t1 - t0).count();
    linkSeconds += linkTime;
    rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(linkTime);
    trips += kTrips;
  }
  // Time for both legs together, so lower is better: 0.01 s over 200 trips is 50 microseconds
  // each.
  state.counters["link_us_per_round_trip"] = linkSeconds * 1e6 / static_cast<double>(trips);
  state.counters["raw_us_per_round_trip"] = rawSeconds * 1e6 / static_cast<double>(trips);
}
BENCHMARK(BM_Type8LinkRoundTripAgainstRawSockets)->ArgName("bytes")->Arg(64)->UseManualTime()->MinTime(1.0);

}  // namespace
