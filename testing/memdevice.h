// An in-memory duplex byte-stream device for link tests and benchmarks.
//
//   auto [a, b] = vell::testing::MakeMemDevicePair();
//   a->SetFaults({.lossPerMille = 10, .seed = 7});   // what a writes loses 1 % of writes
//   link.SetDevice(a.get(), 1);
//
// Each end is a CSerDevice: Read asks for exactly n bytes (done at once when they wait,
// else pending until Idle finds them all), Write and WriteAsync hand bytes to the other
// end. Faults apply per write, i.e. per frame of a framing: a write may be lost,
// duplicated, have one byte inverted, or arrive a number of ticks later (order is kept).
// Bytes can also be injected raw into the other end, the carrier can be dropped and
// writes can be held busy. Nothing allocates after construction, so a benchmark through
// it sees only the link's own allocations. Time is the tick count (ManualClock in tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/qvp_device.h"

namespace vell::testing {

struct MemLineFaults {
  uint32_t lossPerMille = 0;       // whole writes dropped
  uint32_t corruptPerMille = 0;    // one byte of a write inverted
  uint32_t duplicatePerMille = 0;  // a write delivered twice
  uint32_t delayTicks = 0;         // every write becomes readable this many ticks later
  uint32_t seed = 1;
};

struct MemLineCounters {
  uint64_t writes = 0;
  uint64_t bytes = 0;
  uint64_t lost = 0;
  uint64_t corrupted = 0;
  uint64_t duplicated = 0;
};

struct MemLineShared;

class MemDevice : public CSerDevice {
 public:
  MemDevice(std::shared_ptr<MemLineShared> shared, int side);
  ~MemDevice() override;

  // Exactly *length bytes; a second read while one is pending answers 1017.
  KLErr Read(void* buffer, uint32_t* length) override;
  // Bytes are taken at once unless the other end's buffer is full or writes are held;
  // a second write while one is pending answers 1017.
  KLErr Write(const void* buffer, uint32_t* length) override;
  KLErr WriteAsync(const void* buffer, uint32_t* length, const uint16_t** completion) override;
  void Cancel(int32_t read, int32_t write) override;
  // Carrier flag 0x04 as set by SetCarrier; 0x10 / *count bytes readable now.
  KLErr GetStatus(uint32_t* flags, uint32_t* count) override;
  // Completes a pending read when all its bytes are readable, and a pending write when
  // there is room and writes are not held.
  KLErr Idle() override;
  void GetDescription(int32_t selector, char* text, uint32_t size) override;
  KLErr GetAddressText(int32_t selector, char* text, uint32_t size) override;

  // Faults of what this end writes.
  void SetFaults(const MemLineFaults& faults);
  // The next n writes of this end are lost / the next write has byte `index` inverted.
  void LoseNextWrites(uint32_t n);
  void CorruptNextWrite(size_t index);
  // Raw bytes into the other end's input, past every fault and delay (behind what is
  // already in flight).
  void InjectToPeer(std::string_view bytes);
  void InjectToPeer(const std::vector<uint8_t>& bytes);
  void SetCarrier(bool present) { carrier_ = present; }
  // While held, writes stay pending (write-busy 1) until released.
  void HoldWrites(bool hold) { holdWrites_ = hold; }
  // Bytes readable at this end now / written to it but still delayed.
  size_t Readable() const;
  size_t InFlight() const;
  const MemLineCounters& counters() const { return counters_; }
  uint32_t readCalls() const { return readCalls_; }

 private:
  bool TryCompleteRead();
  bool TryCompleteWrite();
  // Queues one write for the other end with the faults applied; false when there is no
  // room for it.
  bool Deliver(const uint8_t* bytes, size_t length);
  uint32_t Random();

  std::shared_ptr<MemLineShared> shared_;
  int side_;
  uint16_t writeFlag_ = 0;
  uint16_t readFlag_ = 0;
  uint16_t neverSet_ = 0;
  uint8_t* readInto_ = nullptr;
  uint32_t readWanted_ = 0;
  const uint8_t* writeFrom_ = nullptr;
  uint32_t writeLeft_ = 0;
  MemLineFaults faults_;
  uint32_t random_ = 1;
  uint32_t loseNext_ = 0;
  size_t corruptIndex_ = 0;
  bool corruptNext_ = false;
  bool carrier_ = true;
  bool holdWrites_ = false;
  MemLineCounters counters_;
  uint32_t readCalls_ = 0;
};

// Two connected ends: what one writes the other reads.
std::pair<std::unique_ptr<MemDevice>, std::unique_ptr<MemDevice>> MakeMemDevicePair();

}  // namespace vell::testing
