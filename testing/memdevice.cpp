// The in-memory duplex device: two byte rings with arrival times, faults per write.
#include "testing/memdevice.h"

#include <cstdio>
#include <cstring>

#include "runtime/klsys.h"

namespace vell::testing {

namespace {

// Links two ends through a shared pair of byte rings, where each end writes one ring and reads the
// other. A write is parked in the pending fields, then Deliver applies the faults and pushes the
// bytes with a marker holding their due tick. A read lets Advance release the markers that are
// due, then pops only when its full length is there. Whatever cannot finish at once stays pending
// until Idle retries it, so the caller's buffer must live until the busy flag clears or Cancel
// drops it.
constexpr size_t kRingBytes = size_t{1} << 18;
constexpr size_t kMarkers = 4096;

}  // namespace

// Bytes written by one end: readable by the other once their marker's time has come.
struct MemDirection {
  uint8_t bytes[kRingBytes];
  // The positions only grow and are reduced modulo kRingBytes on access, so tail - head is the
  // number of bytes held and a full ring differs from an empty one.
  uint64_t head = 0;      // next byte to read
  uint64_t readable = 0;  // end of what may be read now
  uint64_t tail = 0;      // end of what was written
  struct Marker {
    uint64_t end;
    uint32_t due;
  } markers[kMarkers];
  uint64_t markerHead = 0;
  uint64_t markerTail = 0;

  void Advance() {
    const uint32_t now = KLTickCount();
    while (markerHead != markerTail) {
      const Marker& m = markers[markerHead % kMarkers];
      // The signed difference survives tick wraparound: now 0xFFFFFFFE against due 5 gives -7, so
      // not yet. Stopping at the first marker not due keeps bytes in order even if a later one is
      // due sooner.
      if (static_cast<int32_t>(now - m.due) < 0) break;
      readable = m.end;
      ++markerHead;
    }
  }
  bool Room(size_t n) const { return tail - head + n <= kRingBytes && markerTail - markerHead < kMarkers; }
  void Push(const uint8_t* p, size_t n, uint32_t due) {
    for (size_t i = 0; i < n; ++i) bytes[(tail + i) % kRingBytes] = p[i];
    tail += n;
    markers[markerTail % kMarkers] = {tail, due};
    ++markerTail;
  }
  void Pop(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = bytes[(head + i) % kRingBytes];
    head += n;
  }
};

struct MemLineShared {
  MemDirection direction[2];  // [i]: written by side i
};

MemDevice::MemDevice(std::shared_ptr<MemLineShared> shared, int side) : shared_(std::move(shared)), side_(side) {
  // The base class pointers aim at this object's own flags, so the device must stay where it was
  // built.
  writeBusy = &writeFlag_;
  readBusy = &readFlag_;
}

MemDevice::~MemDevice() = default;

uint32_t MemDevice::Random() {
  random_ ^= random_ << 13;
  random_ ^= random_ >> 17;
  random_ ^= random_ << 5;
  return random_;
}

void MemDevice::SetFaults(const MemLineFaults& faults) {
  faults_ = faults;
  // Zero is a fixed point of the xorshift in Random and would repeat forever, hence the 1.
  random_ = faults.seed ? faults.seed : 1;
}

void MemDevice::LoseNextWrites(uint32_t n) { loseNext_ = n; }

void MemDevice::CorruptNextWrite(size_t index) {
  corruptNext_ = true;
  corruptIndex_ = index;
}

size_t MemDevice::Readable() const {
  MemDirection& in = shared_->direction[1 - side_];
  in.Advance();
  return static_cast<size_t>(in.readable - in.head);
}

// Measures from where the last Advance left readable; calling Readable first brings that up to
// date.
size_t MemDevice::InFlight() const {
  const MemDirection& in = shared_->direction[1 - side_];
  return static_cast<size_t>(in.tail - in.readable);
}

bool MemDevice::Deliver(const uint8_t* bytes, size_t length) {
  MemDirection& out = shared_->direction[side_];
  // A rate of 10 hits remainders 0 to 9 of 1000, or 1 %. Forced faults and zero rates draw no
  // random number, which shifts the sequence for later draws.
  const bool lose = loseNext_ > 0 || (faults_.lossPerMille && Random() % 1000 < faults_.lossPerMille);
  const bool corrupt = corruptNext_ || (faults_.corruptPerMille && Random() % 1000 < faults_.corruptPerMille);
  const bool duplicate = faults_.duplicatePerMille && Random() % 1000 < faults_.duplicatePerMille;
  const size_t copies = duplicate ? 2 : 1;
  // A lost write needs no room. Refusing before the counters change means a retried write is
  // counted once, though its faults are drawn again.
  if (!lose && !out.Room(length * copies)) return false;
  ++counters_.writes;
  counters_.bytes += length;
  if (lose) {
    if (loseNext_ > 0) --loseNext_;
    ++counters_.lost;
    return true;
  }
  const uint32_t due = KLTickCount() + faults_.delayTicks;
  const uint64_t start = out.tail;
  out.Push(bytes, length, due);
  if (corrupt && length) {
    // The index wraps into the write: 10 in a 4-byte write hits byte 2. Only the first copy is
    // altered, as a duplicate is pushed afresh from the source.
    const size_t index = corruptNext_ ? corruptIndex_ % length : Random() % length;
    out.bytes[(start + index) % kRingBytes] ^= 0xFF;
    corruptNext_ = false;
    ++counters_.corrupted;
  }
  if (duplicate) {
    out.Push(bytes, length, due);
    ++counters_.duplicated;
  }
  return true;
}

void MemDevice::InjectToPeer(std::string_view bytes) {
  MemDirection& out = shared_->direction[side_];
  // Without room nothing is queued and the caller is not told.
  if (out.Room(bytes.size())) out.Push(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), KLTickCount());
}

void MemDevice::InjectToPeer(const std::vector<uint8_t>& bytes) {
  InjectToPeer(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool MemDevice::TryCompleteRead() {
  if (!readFlag_) return true;
  MemDirection& in = shared_->direction[1 - side_];
  in.Advance();
  if (in.readable - in.head < readWanted_) return false;
  in.Pop(readInto_, readWanted_);
  readFlag_ = 0;
  readInto_ = nullptr;
  readWanted_ = 0;
  return true;
}

bool MemDevice::TryCompleteWrite() {
  if (!writeFlag_) return true;
  // The hold is tested first, so a held write draws no faults and counts nothing.
  if (holdWrites_ || !Deliver(writeFrom_, writeLeft_)) return false;
  writeFlag_ = 0;
  writeFrom_ = nullptr;
  writeLeft_ = 0;
  return true;
}

KLErr MemDevice::Read(void* buffer, uint32_t* length) {
  ++readCalls_;
  if (readFlag_) return kSrvErrNotImplemented;
  readInto_ = static_cast<uint8_t*>(buffer);
  readWanted_ = *length;
  // Set before the attempt, which clears it again on success; the caller learns the outcome from
  // the flag, not the return value.
  readFlag_ = 1;
  (void)TryCompleteRead();
  return kNoErr;
}

KLErr MemDevice::Write(const void* buffer, uint32_t* length) {
  if (writeFlag_) return kSrvErrNotImplemented;
  writeFrom_ = static_cast<const uint8_t*>(buffer);
  writeLeft_ = *length;
  writeFlag_ = 1;
  (void)TryCompleteWrite();
  return kNoErr;
}

// Completion points at a value that is nonzero only while the write is pending.
KLErr MemDevice::WriteAsync(const void* buffer, uint32_t* length, const uint16_t** completion) {
  KL_TRY(Write(buffer, length));
  *completion = writeFlag_ ? &writeFlag_ : &neverSet_;
  return kNoErr;
}

// Transfers are all or nothing, so a cancelled one has moved no bytes.
void MemDevice::Cancel(int32_t read, int32_t write) {
  if (read) {
    readFlag_ = 0;
    readInto_ = nullptr;
    readWanted_ = 0;
  }
  if (write) {
    writeFlag_ = 0;
    writeFrom_ = nullptr;
    writeLeft_ = 0;
  }
}

// The data and writing bits are questions from the caller, cleared when the answer is no. If both
// are set, count ends up with the pending write's length.
KLErr MemDevice::GetStatus(uint32_t* flags, uint32_t* count) {
  if (carrier_) {
    *flags |= kQVPStatusCarrier;
  } else {
    *flags &= ~kQVPStatusCarrier;
  }
  const size_t readable = Readable();
  if (*flags & kQVPStatusDataWaiting) {
    if (!readable) *flags &= ~kQVPStatusDataWaiting;
    if (count) *count = static_cast<uint32_t>(readable);
  }
  if (*flags & kQVPStatusWriting) {
    if (!writeFlag_) *flags &= ~kQVPStatusWriting;
    if (count) *count = writeLeft_;
  }
  return kNoErr;
}

KLErr MemDevice::Idle() {
  (void)TryCompleteWrite();
  (void)TryCompleteRead();
  return kNoErr;
}

void MemDevice::GetDescription(int32_t selector, char* text, uint32_t size) {
  if (!text || !size) return;
  if (selector == 0) {
    std::snprintf(text, size, "memory:%d", side_);
  } else {
    text[0] = '\0';
  }
}

KLErr MemDevice::GetAddressText(int32_t selector, char* text, uint32_t size) {
  if (!text || !size) return kSrvErrNotImplemented;
  if (selector < 0 || selector > 3) {
    text[0] = '\0';
    return kSrvErrNotImplemented;
  }
  // For side 0, selectors 0 to 3 give mem0, mem0:510, mem1 and mem1:511.
  const int end = selector < 2 ? side_ : 1 - side_;
  std::snprintf(text, size, (selector & 1) ? "mem%d:%d" : "mem%d", end, 510 + end);
  return kNoErr;
}

std::pair<std::unique_ptr<MemDevice>, std::unique_ptr<MemDevice>> MakeMemDevicePair() {
  auto shared = std::make_shared<MemLineShared>();
  // Both ends share ownership, so the rings outlive whichever is destroyed first.
  return {std::make_unique<MemDevice>(shared, 0), std::make_unique<MemDevice>(shared, 1)};
}

}  // namespace vell::testing
