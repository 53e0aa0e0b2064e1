// Two data links joined by the in-memory device, driven by hand under a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/qvp_framing_serial.h"
#include "protocol/qvp_framing_stream.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_connector.h"
#include "testing/console_capture.h"
#include "testing/link_params.h"
#include "platform/clock.h"
#include "testing/manual_clock.h"
#include "testing/memdevice.h"

namespace vell::testing {

using platform::ManualClock;

// A message that carries a counter: request code 24 (6 bytes, three 16-bit fields).
inline constexpr int32_t kCounterCode = 24;

inline std::vector<uint8_t> CounterRecord(uint16_t n) {
  std::vector<uint8_t> record(kQVPRecordSize, 0);
  const uint16_t fields[3] = {n, static_cast<uint16_t>(n ^ 0x5A5A), static_cast<uint16_t>(~n)};
  std::memcpy(record.data(), fields, sizeof(fields));
  return record;
}

inline uint16_t CounterOf(const uint8_t* record) {
  uint16_t n;
  std::memcpy(&n, record, 2);
  return n;
}

inline bool CounterIntact(const uint8_t* record) {
  uint16_t f[3];
  std::memcpy(f, record, sizeof(f));
  return f[1] == static_cast<uint16_t>(f[0] ^ 0x5A5A) && f[2] == static_cast<uint16_t>(~f[0]);
}

// The bytes a device end has received so far (drained).
inline std::vector<uint8_t> Drain(MemDevice& device) {
  std::vector<uint8_t> bytes(device.Readable());
  if (!bytes.empty()) {
    uint32_t n = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(device.Read(bytes.data(), &n).code(), 0);
  }
  return bytes;
}

// A frame built byte by byte: sync pair, sequence, command, check, length, data. The check
// is CRC for 8-byte headers and CS for 7-byte ones unless `check` is given.
inline std::vector<uint8_t> MakeFrame(bool protocol2, uint8_t sequence, uint8_t command,
                                      const std::vector<uint8_t>& data = {}, QVPVerifyCheck check = nullptr) {
  std::vector<uint8_t> f;
  const uint8_t sync = protocol2 ? kQVPSync2 : kQVPSync1;
  f.push_back(sync);
  f.push_back(sync);
  f.push_back(sequence);
  f.push_back(command);
  f.push_back(0);
  f.push_back(0);
  if (protocol2) f.push_back(static_cast<uint8_t>(data.size() >> 8));
  f.push_back(static_cast<uint8_t>(data.size()));
  f.insert(f.end(), data.begin(), data.end());
  if (!check) check = protocol2 ? QVPCheckCRC : QVPCheckCS;
  const uint16_t c = check(f.data(), f.size());
  f[4] = static_cast<uint8_t>(c >> 8);
  f[5] = static_cast<uint8_t>(c);
  return f;
}

// The wire bytes of the counter message n (request code 24: three big-endian words).
inline std::vector<uint8_t> CounterWire(uint16_t n) {
  const uint16_t f[3] = {n, static_cast<uint16_t>(n ^ 0x5A5A), static_cast<uint16_t>(~n)};
  std::vector<uint8_t> bytes;
  for (uint16_t v : f) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  return bytes;
}

template <class Link>
class LinkPair {
 public:
  // Both ends read `text` (a settings text of data-link keys).
  explicit LinkPair(const std::string& text = "") : text_(text) {
    auto devices = MakeMemDevicePair();
    devA = std::move(devices.first);
    devB = std::move(devices.second);
    const LinkParamBlock params{text_.c_str(), nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(a.Open(nullptr, &params, 0).code(), 0);
    EXPECT_EQ(b.Open(nullptr, &params, 1).code(), 0);
    a.SetDevice(devA.get(), 1);
    b.SetDevice(devB.get(), 1);
  }

  // Sends the counter n from `from` (request form).
  KLErr SendCounter(CDataLink& from, uint16_t n) {
    std::vector<uint8_t> record = CounterRecord(n);
    return from.Send(kCounterCode, -1, record.data(), nullptr, 0, 0, 0);
  }

  // The link parameter exchange with `a` calling (the base connector's request and
  // check, as every connector runs them) and `b` answering. True when a applied the reply.
  bool Exchange(ManualClock& clock, int32_t* refusal = nullptr) {
    CConnector caller;
    EXPECT_EQ(caller.Attach(&a).code(), 0);
    EXPECT_EQ(caller.SendParams().code(), 0);
    for (int i = 0; i < 2000; ++i) {
      uint8_t record[kQVPRecordSize];
      int32_t code = 0;
      int32_t eventFlag = 0;
      EXPECT_EQ(b.GetEvent(&code, record, &eventFlag).code(), 0);
      if (code == kQVPParamCode) {
        EXPECT_EQ(AnswerLinkParams(b, record).code(), 0);
      }
      int32_t answer = 0;
      const KLErr err = caller.CheckEvent(&answer, 0);
      if (!err.ok()) {
        if (refusal) *refusal = err.code();
        return false;
      }
      if (answer) return true;
      clock.Advance(16);
    }
    return false;
  }

  // Runs both ends once: an idle step each and a read of what waits.
  KLErr Step(std::vector<uint16_t>* toA = nullptr, std::vector<uint16_t>* toB = nullptr) {
    KL_TRY(Take(a, toA));
    return Take(b, toB);
  }

  Link a;
  Link b;
  std::unique_ptr<MemDevice> devA;
  std::unique_ptr<MemDevice> devB;

 private:
  static KLErr Take(CDataLink& link, std::vector<uint16_t>* into) {
    uint8_t record[kQVPRecordSize];
    int32_t code = 0;
    int32_t eventFlag = 0;
    KL_TRY(link.GetEvent(&code, record, &eventFlag));
    if (code == kCounterCode) {
      EXPECT_TRUE(CounterIntact(record)) << "counter " << CounterOf(record);
      if (into) into->push_back(CounterOf(record));
    } else {
      EXPECT_EQ(code, 0) << "unexpected message";
    }
    return kNoErr;
  }

  std::string text_;
};

}  // namespace vell::testing
