// Delays after failed attempts to prove who one is (a client's login, the terminal's password),
// counted per kind of attempt by the peer's address, by the user id it names and by the two
// together.
//
// An address pays for its own failures: the first costs base() ticks (kBase unless the
// operator set another, at least 1), each further one twice the last, up to kCap; kForget
// ticks without a failure forget them. A user id is decided at most once per base() ticks,
// from all addresses together, whatever its failures: guessing one user's password stays slow,
// and nobody can lengthen the owner's wait by failing for that user from elsewhere.
//
// An attempt is decided only when its address and its user id are free: while one attempt is
// being decided or the answer to a failed one is held back, the next attempt of the same
// address or user id waits its turn, so attempts sent side by side cost what they would cost
// one after another. An attempt from an address that has not failed for its user id (the
// owner's own machine, or the administrator's at an address that guesses another user's
// password) is not one of the address's guesses: it does not wait out the address's penalty
// but takes the address's lane for such attempts, whose delay doubles only with their own
// failures (an address that tries user id after user id pays there as it would anyway), and
// the next turn of its user id, so a flood of guesses keeps it waiting about one base() at
// most. Its failure still counts for the address as a whole. A success forgets the failures
// of its user id and of its address for that user id, never those of the address as a whole:
// an account of one's own does not buy the right to guess another's password faster.
//
// The answer to a failed attempt is held for the delay whatever the reason (no such user or a
// wrong password), so neither its text nor its timing tells whether a user id exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

// What is attempted. Each kind keeps counts of its own; a new kind of attempt that must
// hold against guessing (a registration, another service's password) takes a value here.
enum class AttemptKind : uint8_t {
  kLogin = 0,                 // a client's login (request 4)
  kTerminal = 1,              // the administrator's password at the command-line terminal
  kNotifierRegistration = 2,  // a notifier's answer to its registration challenge
};
inline constexpr size_t kAttemptKinds = 3;

// One attempt, from Begin to Failed or Succeeded.
struct ThrottledAttempt {
  AttemptKind kind = AttemptKind::kLogin;
  uint32_t address = 0;  // the peer's IPv4 address, network order (0: unknown, counted as one)
  std::string user;      // the user id it names, matched without regard to case; empty: none
  uint32_t ticket = 0;   // set by Begin: the turn it holds
  bool clean = false;    // set by Begin: the address had not failed for the user id
};

class LoginThrottle {
 public:
  static constexpr uint32_t kBase = 60;          // ticks (1 second)
  static constexpr uint32_t kCap = 60 * 60;      // one minute
  static constexpr uint32_t kForget = 60 * 900;  // a quarter of an hour
  static constexpr size_t kMaxEntries = 4096;    // per kind, of addresses and of user ids each

  void SetBase(uint32_t ticks) { base_ = ticks < 1 ? 1 : ticks > kCap ? kCap : ticks; }
  uint32_t base() const { return base_; }

  // Asks for the attempt's turn at tick `now`. True: the attempt may be decided now, and
  // holds its address and user id until Failed or Succeeded (or, should neither come, for
  // the delay one more failure would cost). False: *retryAt is the tick to ask again.
  bool Begin(ThrottledAttempt* attempt, uint32_t now, uint32_t* retryAt);
  // The attempt failed at `now`: one more failure for its address and its user id. Answers
  // the tick its answer goes out at; until then the next attempt of either waits.
  uint32_t Failed(const ThrottledAttempt& attempt, uint32_t now);
  // The attempt succeeded: its user id's failures are forgotten, its address's kept, and
  // both are free for the next attempt.
  void Succeeded(const ThrottledAttempt& attempt, uint32_t now);

  // Failures that still count at `now`, of an address, of a user id, and of a user id from
  // one address.
  uint32_t AddressFailures(AttemptKind kind, uint32_t address, uint32_t now) const;
  uint32_t UserFailures(AttemptKind kind, std::string_view user, uint32_t now) const;
  uint32_t PairFailures(AttemptKind kind, uint32_t address, std::string_view user, uint32_t now) const;
  // Forgets everything (server start, tests), or everything of one kind.
  void Clear();
  void Clear(AttemptKind kind);

 private:
  struct Entry {
    uint32_t failures = 0;
    uint32_t failedAt = 0;   // tick of the last failure
    uint32_t readyAt = 0;    // the answer to the last failure goes out then
    uint32_t busyUntil = 0;  // an attempt being decided holds the turn until then at most
    uint32_t ticket = 0;     // which attempt holds it (0: none)
    uint32_t touched = 0;    // last use, for dropping the oldest entry
    // An attempt from an address with no failures for its user id waits for this entry: until
    // then the turn is kept for it, and attempts of addresses that failed for the user wait.
    uint32_t keptUntil = 0;
  };
  using Table = std::unordered_map<std::string, Entry>;
  struct Tables {
    Table addresses;
    Table users;
    Table pairs;  // address and user id together: the failures of an address for one user
    // An address's lane for attempts of user ids it has not failed for: their own failures,
    // their own turn.
    Table cleanAddresses;
  };

  uint32_t Delay(uint32_t failures) const;
  uint32_t Counted(const Entry& e, uint32_t now) const;
  Entry& Make(Table* table, const std::string& key, uint32_t now);
  static std::string PairKey(uint32_t address, std::string_view user);
  Tables& Of(AttemptKind kind) { return tables_[static_cast<size_t>(kind) % kAttemptKinds]; }
  const Tables& Of(AttemptKind kind) const { return tables_[static_cast<size_t>(kind) % kAttemptKinds]; }

  Tables tables_[kAttemptKinds];
  uint32_t base_ = kBase;
  uint32_t nextTicket_ = 0;
};

// The server's one throttle.
LoginThrottle& ServerLoginThrottle();
