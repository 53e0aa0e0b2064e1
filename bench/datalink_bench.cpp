// The windowed data link with the serial framing (connection type 9's data link) between
// two ends of the in-memory device: throughput with 0, 1 and 5 % of frames lost for
// windows 2, 4, 8 and 16; the cost of an idle pass with no traffic; and the heap
// allocations per message once a link is open (the goal is none); and the byte work of a
// scrambled frame (keystream and CS4 check over its data) in bytes per second.
//
// Time on the line is simulated: the manual clock moves one tick (16 ms) per pump pass, so
// resends after a loss cost pump passes, not real waiting. The counters report, per
// message, the simulated line time ("ticks_per_msg") and the resends, and how many times
// a link gave up (a frame undelivered for 9000 ticks) and had to be opened again.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "protocol/qvp_datalink_checks.h"
#include "protocol/qvp_framing_serial.h"
#include "testing/memdevice.h"

namespace {

std::atomic<uint64_t> gAllocations{0};

}  // namespace

// The replacements stay out of line: inlined into a caller, the malloc() of one or the free()
// of another would meet the caller's new or delete, which the compiler pairs only with each
// other, though both ends come from here.
[[gnu::noinline]] void* operator new(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](size_t size) { return operator new(size); }
[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
[[gnu::noinline]] void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using vell::testing::MakeMemDevicePair;
using vell::testing::MemDevice;

constexpr int32_t kEventCode = 44;  // an event whose body travels as given

struct Pair {
  explicit Pair(int window, uint32_t lossPerMille) {
    previous = vell::platform::SetClock(&clock);
    auto devices = MakeMemDevicePair();
    devA = std::move(devices.first);
    devB = std::move(devices.second);
    const std::string text = "QVPWINSZ " + std::to_string(window) + " QVPENCRYPT 1";
    const LinkParamBlock params{text.c_str(), nullptr, nullptr, nullptr, nullptr};
    (void)a.Open(nullptr, &params, 0);
    (void)b.Open(nullptr, &params, 1);
    a.SetDevice(devA.get(), 1);
    b.SetDevice(devB.get(), 1);
    a.SetEventMark(1);
    devA->SetFaults({.lossPerMille = lossPerMille, .seed = 17});
    devB->SetFaults({.lossPerMille = lossPerMille, .seed = 71});
  }
  ~Pair() { vell::platform::SetClock(previous); }

  // One pump pass: a sends when it may, both ends run, b takes what waits. Returns 1 when
  // b received a message, 0 when not, -1 when the link failed.
  int Pass(uint8_t* record, int32_t length, uint64_t* ticks) {
    uint32_t flags = 0;
    KLErr err = a.GetStatus(&flags, nullptr);
    if (err.ok() && (flags & kLinkStatusTxFree)) {
      QVPPutHost16(record, 0, 0);
      err = a.Send(kEventCode, length, record, nullptr, 0, 1, 0);
    }
    int32_t code = 0;
    int32_t eventFlag = 0;
    if (err.ok()) err = a.GetEvent(&code, inbox, &eventFlag);
    if (err.ok()) err = b.GetEvent(&code, inbox, &eventFlag);
    clock.Advance(16);
    ++*ticks;
    if (!err.ok()) return -1;
    return code == kEventCode ? 1 : 0;
  }

  vell::platform::ManualClock clock;
  vell::platform::ClockSource* previous;
  std::unique_ptr<MemDevice> devA;
  std::unique_ptr<MemDevice> devB;
  CDLSerial a;
  CDLSerial b;
  uint8_t inbox[kQVPRecordSize];
};

// Pumps until one message is delivered, opening the pair again when its link fails.
void DeliverOne(std::unique_ptr<Pair>& pair, int window, uint32_t loss, uint8_t* record, int32_t payload,
                uint64_t* ticks, uint64_t* resends, uint64_t* failures) {
  for (;;) {
    const int got = pair->Pass(record, payload, ticks);
    if (got > 0) return;
    if (got < 0) {
      *resends += pair->a.statistics()[kLinkStatRetransmissions] + pair->a.statistics()[kLinkStatNacks];
      ++*failures;
      pair.reset();
      pair = std::make_unique<Pair>(window, loss);
    }
  }
}

void BM_SerialLinkThroughput(benchmark::State& state) {
  const int window = static_cast<int>(state.range(0));
  const uint32_t loss = static_cast<uint32_t>(state.range(1));
  const int32_t payload = static_cast<int32_t>(state.range(2));
  auto pair = std::make_unique<Pair>(window, loss);
  std::vector<uint8_t> record(kQVPRecordSize, 0x5A);
  uint64_t ticks = 0;
  uint64_t delivered = 0;
  uint64_t resends = 0;
  uint64_t failures = 0;
  for (auto _ : state) {
    DeliverOne(pair, window, loss, record.data(), payload, &ticks, &resends, &failures);
    ++delivered;
  }
  resends += pair->a.statistics()[kLinkStatRetransmissions] + pair->a.statistics()[kLinkStatNacks];
  state.SetItemsProcessed(static_cast<int64_t>(delivered));
  state.SetBytesProcessed(static_cast<int64_t>(delivered) * payload);
  state.counters["ticks_per_msg"] = static_cast<double>(ticks) / static_cast<double>(delivered);
  state.counters["resends_per_msg"] = static_cast<double>(resends) / static_cast<double>(delivered);
  state.counters["link_failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_SerialLinkThroughput)
    ->ArgNames({"window", "loss_permille", "bytes"})
    ->ArgsProduct({{2, 4, 8, 16}, {0, 10, 50}, {64, 512}});

void BM_IdlePassWithoutTraffic(benchmark::State& state) {
  Pair pair(8, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pair.a.Idle());
    pair.clock.Advance(16);  // so that the 60-tick device status poll is part of the cost
  }
}
BENCHMARK(BM_IdlePassWithoutTraffic);

void BM_AllocationsPerMessage(benchmark::State& state) {
  const int window = static_cast<int>(state.range(0));
  const uint32_t loss = static_cast<uint32_t>(state.range(1));
  auto pair = std::make_unique<Pair>(window, loss);
  std::vector<uint8_t> record(kQVPRecordSize, 0x5A);
  uint64_t ticks = 0;
  uint64_t resends = 0;
  uint64_t failures = 0;
  // Warm up: the link is open and has carried traffic.
  for (int i = 0; i < 100; ++i) DeliverOne(pair, window, loss, record.data(), 512, &ticks, &resends, &failures);
  const uint64_t before = gAllocations.load();
  const uint64_t failuresBefore = failures;
  uint64_t delivered = 0;
  for (auto _ : state) {
    DeliverOne(pair, window, loss, record.data(), 512, &ticks, &resends, &failures);
    ++delivered;
  }
  // Opening a pair again allocates its rings; those are not the hot path.
  const uint64_t allocations = gAllocations.load() - before;
  state.counters["allocs_per_msg"] = static_cast<double>(allocations) / static_cast<double>(delivered ? delivered : 1);
  state.counters["link_failures"] = static_cast<double>(failures - failuresBefore);
}
BENCHMARK(BM_AllocationsPerMessage)->ArgNames({"window", "loss_permille"})->Args({8, 0})->Args({8, 50});

}  // namespace

// A scrambled frame's byte work on send: the keystream over the data, then the CS4 check.
void BM_ScrambleAndCheck(benchmark::State& state) {
  std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  uint32_t key = kQVPScrambleStartSeed;
  for (auto _ : state) {
    QVPScramble(frame.data(), frame.size(), &key);
    benchmark::DoNotOptimize(QVPCheckCS4(frame.data(), frame.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScrambleAndCheck)->ArgName("bytes")->Arg(64)->Arg(512)->Arg(4096);
