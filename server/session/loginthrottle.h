// Delays after failed logins, by the peer's address: the first failure costs base() ticks
// (kBase unless the operator set another, at least 1),
// each further one twice the last, up to kCap; a success from the address forgets its
// failures, and so do kForget ticks without a failure. The answer to a failed login is held
// for the delay whatever the reason (no such user or a wrong password), so neither its text
// nor its timing tells whether a user id exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

class LoginThrottle {
 public:
  static constexpr uint32_t kBase = 60;          // ticks (1 second)
  static constexpr uint32_t kCap = 60 * 60;      // one minute
  static constexpr uint32_t kForget = 60 * 900;  // a quarter of an hour
  static constexpr size_t kMaxAddresses = 4096;  // older entries are dropped past this

  void SetBase(uint32_t ticks) { base_ = ticks < 1 ? 1 : ticks > kCap ? kCap : ticks; }
  uint32_t base() const { return base_; }
  // Notes a failure from `address` at tick `now` and answers the delay (ticks) before its
  // answer goes out.
  uint32_t Failed(uint32_t address, uint32_t now);
  // A login from `address` succeeded.
  void Succeeded(uint32_t address);
  // Failures from `address` that still count at `now`.
  uint32_t Failures(uint32_t address, uint32_t now) const;

 private:
  struct Entry {
    uint32_t failures = 0;
    uint32_t last = 0;
  };
  std::unordered_map<uint32_t, Entry> entries_;
  uint32_t base_ = kBase;
};

// The server's one throttle.
LoginThrottle& ServerLoginThrottle();
