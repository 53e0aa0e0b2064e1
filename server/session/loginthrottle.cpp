#include "server/session/loginthrottle.h"

#include <cstring>

namespace {

// Ticks wrap; a time is "after" another within half the range.
bool Before(uint32_t now, uint32_t until) { return static_cast<int32_t>(until - now) > 0; }
uint32_t Later(uint32_t a, uint32_t b) { return static_cast<int32_t>(b - a) > 0 ? b : a; }

std::string AddressKey(uint32_t address) {
  std::string key(sizeof address, '\0');
  std::memcpy(key.data(), &address, sizeof address);
  return key;
}

// User ids are matched without regard to case: "Ann" and "ANN" share their count.
std::string UserKey(std::string_view user) {
  std::string key(user);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

}  // namespace

uint32_t LoginThrottle::Delay(uint32_t failures) const {
  uint32_t delay = base_;
  for (uint32_t i = 1; i < failures && delay < kCap; ++i) delay *= 2;
  return delay < kCap ? delay : kCap;
}

uint32_t LoginThrottle::Counted(const Entry& e, uint32_t now) const {
  return e.failures != 0 && now - e.failedAt < kForget ? e.failures : 0;
}

LoginThrottle::Entry& LoginThrottle::Make(Table* table, const std::string& key, uint32_t now) {
  auto found = table->find(key);
  if (found != table->end()) return found->second;
  if (table->size() >= kMaxEntries) {
    // Forget the entries that hold nothing any more first; when all still count, the one
    // used longest ago goes.
    auto oldest = table->end();
    for (auto it = table->begin(); it != table->end();) {
      const Entry& e = it->second;
      if (Counted(e, now) == 0 && !Before(now, e.readyAt) && !Before(now, e.busyUntil)) {
        it = table->erase(it);
        continue;
      }
      if (oldest == table->end() || now - e.touched > now - oldest->second.touched) oldest = it;
      ++it;
    }
    if (table->size() >= kMaxEntries && oldest != table->end()) table->erase(oldest);
  }
  Entry& e = (*table)[key];
  e.touched = now;
  return e;
}

std::string LoginThrottle::PairKey(uint32_t address, std::string_view user) {
  return AddressKey(address) + UserKey(user);
}

bool LoginThrottle::Begin(ThrottledAttempt* attempt, uint32_t now, uint32_t* retryAt) {
  Tables& t = Of(attempt->kind);
  const std::string addressKey = AddressKey(attempt->address);
  const std::string userKey = UserKey(attempt->user);
  // Whether this address has failed for this user id: such attempts are the address's guesses
  // and give way to those of addresses that have not; the others take the address's clean lane.
  bool clean = true;
  if (!userKey.empty()) {
    const auto pair = t.pairs.find(PairKey(attempt->address, attempt->user));
    clean = pair == t.pairs.end() || Counted(pair->second, now) == 0;
  }
  Table& addresses = clean ? t.cleanAddresses : t.addresses;
  bool free = true;
  uint32_t at = now;
  auto look = [&](const Table& table, const std::string& key) {
    const auto it = table.find(key);
    if (it == table.end()) return;
    const Entry& e = it->second;
    if (Before(now, e.readyAt)) free = false, at = Later(at, e.readyAt);
    if (e.ticket != 0 && Before(now, e.busyUntil)) free = false, at = Later(at, e.busyUntil);
    if (!clean && Before(now, e.keptUntil)) free = false, at = Later(at, e.keptUntil);
  };
  look(addresses, addressKey);
  if (!userKey.empty()) look(t.users, userKey);
  if (!free) {
    if (clean && !userKey.empty()) {
      // The user id's turn that comes free at `at` is kept for this attempt (and any other of
      // its kind) a little past it, so that it is not taken by a guess that asks at the same
      // tick.
      const auto it = t.users.find(userKey);
      if (it != t.users.end()) it->second.keptUntil = Later(it->second.keptUntil, at + base_);
    }
    *retryAt = at;
    return false;
  }
  if (++nextTicket_ == 0) ++nextTicket_;
  attempt->ticket = nextTicket_;
  attempt->clean = clean;
  Entry& address = Make(&addresses, addressKey, now);
  address.ticket = attempt->ticket;
  address.busyUntil = now + Delay(Counted(address, now) + 1);
  address.touched = now;
  if (!userKey.empty()) {
    // A user id waits one base() between decisions, never more.
    Entry& user = Make(&t.users, userKey, now);
    user.ticket = attempt->ticket;
    user.busyUntil = now + base_;
    user.touched = now;
  }
  *retryAt = now;
  return true;
}

uint32_t LoginThrottle::Failed(const ThrottledAttempt& attempt, uint32_t now) {
  Tables& t = Of(attempt.kind);
  uint32_t answerAt = now;
  // One more failure of the entry; `delay` maps its count to the wait it costs.
  auto fail = [&](Table* table, const std::string& key, auto delay) {
    Entry& e = Make(table, key, now);
    const uint32_t failures = Counted(e, now);
    e.failures = failures < 32 ? failures + 1 : failures;
    e.failedAt = now;
    e.readyAt = Later(Before(now, e.readyAt) ? e.readyAt : now, now + delay(e.failures));
    if (e.ticket == attempt.ticket) e.ticket = 0;
    e.touched = now;
    answerAt = Later(answerAt, e.readyAt);
  };
  fail(&t.addresses, AddressKey(attempt.address), [this](uint32_t n) { return Delay(n); });
  if (attempt.clean) fail(&t.cleanAddresses, AddressKey(attempt.address), [this](uint32_t n) { return Delay(n); });
  const std::string userKey = UserKey(attempt.user);
  if (!userKey.empty()) {
    fail(&t.users, userKey, [this](uint32_t) { return base_; });
    // The pair only remembers that this address failed for this user id.
    Entry& pair = Make(&t.pairs, PairKey(attempt.address, attempt.user), now);
    const uint32_t failures = Counted(pair, now);
    pair.failures = failures < 32 ? failures + 1 : failures;
    pair.failedAt = now;
    pair.touched = now;
  }
  return answerAt;
}

void LoginThrottle::Succeeded(const ThrottledAttempt& attempt, uint32_t now) {
  Tables& t = Of(attempt.kind);
  Table& addresses = attempt.clean ? t.cleanAddresses : t.addresses;
  const auto address = addresses.find(AddressKey(attempt.address));
  if (address != addresses.end()) {
    Entry& e = address->second;
    if (e.ticket == attempt.ticket) e.ticket = 0;
    e.touched = now;
  }
  const std::string userKey = UserKey(attempt.user);
  if (!userKey.empty()) {
    t.users.erase(userKey);
    t.pairs.erase(PairKey(attempt.address, attempt.user));
  }
}

uint32_t LoginThrottle::AddressFailures(AttemptKind kind, uint32_t address, uint32_t now) const {
  const Table& table = Of(kind).addresses;
  const auto it = table.find(AddressKey(address));
  return it == table.end() ? 0 : Counted(it->second, now);
}

uint32_t LoginThrottle::UserFailures(AttemptKind kind, std::string_view user, uint32_t now) const {
  const Table& table = Of(kind).users;
  const auto it = table.find(UserKey(user));
  return it == table.end() ? 0 : Counted(it->second, now);
}

uint32_t LoginThrottle::PairFailures(AttemptKind kind, uint32_t address, std::string_view user, uint32_t now) const {
  const Table& table = Of(kind).pairs;
  const auto it = table.find(PairKey(address, user));
  return it == table.end() ? 0 : Counted(it->second, now);
}

void LoginThrottle::Clear() {
  for (Tables& t : tables_) {
    t.addresses.clear();
    t.users.clear();
    t.pairs.clear();
    t.cleanAddresses.clear();
  }
  nextTicket_ = 0;
}

void LoginThrottle::Clear(AttemptKind kind) {
  Of(kind).addresses.clear();
  Of(kind).users.clear();
  Of(kind).pairs.clear();
  Of(kind).cleanAddresses.clear();
}

LoginThrottle& ServerLoginThrottle() {
  static LoginThrottle throttle;
  return throttle;
}
