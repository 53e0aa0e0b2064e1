#include "server/session/loginthrottle.h"

uint32_t LoginThrottle::Failures(uint32_t address, uint32_t now) const {
  const auto it = entries_.find(address);
  if (it == entries_.end() || now - it->second.last >= kForget) return 0;
  return it->second.failures;
}

uint32_t LoginThrottle::Failed(uint32_t address, uint32_t now) {
  if (entries_.size() >= kMaxAddresses && entries_.find(address) == entries_.end()) {
    // Forget the stale entries first; when all are fresh, the oldest goes.
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (now - it->second.last >= kForget) {
        it = entries_.erase(it);
        continue;
      }
      if (now - it->second.last > now - oldest->second.last) oldest = it;
      ++it;
    }
    if (entries_.size() >= kMaxAddresses) entries_.erase(oldest);
  }
  Entry& e = entries_[address];
  if (now - e.last >= kForget) e.failures = 0;
  e.failures = e.failures < 32 ? e.failures + 1 : e.failures;
  e.last = now;
  uint32_t delay = base_;
  for (uint32_t i = 1; i < e.failures && delay < kCap; ++i) delay *= 2;
  return delay < kCap ? delay : kCap;
}

void LoginThrottle::Succeeded(uint32_t address) { entries_.erase(address); }

LoginThrottle& ServerLoginThrottle() {
  static LoginThrottle throttle;
  return throttle;
}
