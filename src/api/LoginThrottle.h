#pragma once
// api/LoginThrottle.h: failed logins counted per client address and per account, so that
// a password cannot be found by trying one value after another.
//
// Every key (a client address, an account's login) keeps the times of its failed logins
// within the last `window`. A login is refused while its address holds addressLimit of
// them, or its account accountLimit (whatever the address); the refusal says how long
// until the oldest of them leaves the window. A refused login is not counted and its
// password is not even compared, so a right password is refused too.
// An attempt that is let through counts as a failure from the start (Begin), so that
// attempts running at the same time cannot pass the limit together; Succeeded takes it
// back once the password proved right.
//
// Memory is bounded: a key whose failures have all left the window is forgotten, and a
// table that holds maxKeys keys forgets the key with the oldest latest failure to make
// room, so a flood of distinct addresses costs at most maxKeys entries (a few hundred
// bytes each) and still meets the account's limit.
//
// Thread-safe: one mutex guards both tables and is never held while logging.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using TThrottleClock = std::chrono::steady_clock;

struct TThrottleLimits {
  TThrottleClock::duration window;
  std::size_t addressLimit;  // failures per address within the window
  std::size_t accountLimit;  // failures per account within the window, from all addresses
  std::size_t maxKeys;       // addresses (and accounts) remembered at most
};

// The limits of the login route. A six-digit password has 10^6 values and is found after
// 500,000 tries on average: at 20 failures an hour from one address that takes 25,000
// hours (2.85 years); from any number of addresses the account allows 50 an hour, which
// takes 10,000 hours (1.14 years). 10,000 addresses at their limit take about 4.2 MB
// (bench/login_throttle_bench).
inline constexpr TThrottleLimits LoginLimits{std::chrono::hours(1), 20, 50, 10000};

// What Begin decided.
struct TLoginAttempt {
  bool refused = false;
  std::chrono::seconds retryAfter{0};  // when refused: how long until a try may pass, >= 1 s
  // When refused: the address or the account was let through at its previous try, so
  // this refusal is the first of a run (the one worth a log line).
  bool refusalStarts = false;

  // The failure counted for an attempt let through, for Succeeded.
  std::string address;
  std::string account;
  TThrottleClock::time_point at;
};

class TLoginThrottle {
 public:
  using TClockFunction = std::function<TThrottleClock::time_point()>;

  explicit TLoginThrottle(const TThrottleLimits& limits, TClockFunction clock = TThrottleClock::now);
  TLoginThrottle(const TLoginThrottle&) = delete;
  TLoginThrottle& operator=(const TLoginThrottle&) = delete;

  // Decides on a login from address for account (empty when the login names no account:
  // only the address counts then), and when it is let through counts it as a failure.
  TLoginAttempt Begin(const std::string& address, const std::string& account);
  // The attempt's password was right: its failure is taken back.
  void Succeeded(const TLoginAttempt& attempt);

 private:
  // The failures of one kind of key, the least recently failed key first.
  class TFailureTable {
   public:
    TFailureTable(std::size_t limit, std::size_t maxKeys) : limit_(limit), maxKeys_(maxKeys) {}
    // Forgets the keys whose failures have all left the window (those at the front).
    void Expire(TThrottleClock::time_point cutoff);
    // How long key must wait, zero when it may try; refusing marks its run of refusals.
    TThrottleClock::duration Wait(const std::string& key, TThrottleClock::time_point now,
                                  TThrottleClock::duration window, bool& refusalStarts);
    void Add(const std::string& key, TThrottleClock::time_point at);
    void Remove(const std::string& key, TThrottleClock::time_point at);

   private:
    struct TEntry {
      std::string key;
      std::vector<TThrottleClock::time_point> times;  // ascending, all within the window
      bool refusing = false;  // its latest try was refused
    };
    using TOrder = std::list<TEntry>;

    TEntry* Find(const std::string& key);

    std::size_t limit_;
    std::size_t maxKeys_;
    TOrder order_;  // by latest failure, oldest first
    std::unordered_map<std::string_view, TOrder::iterator> index_;  // views of the entries' keys
  };

  const TThrottleClock::duration window_;
  const TClockFunction clock_;
  std::mutex lock_;
  TFailureTable addresses_;  // guarded by lock_
  TFailureTable accounts_;   // guarded by lock_
};
