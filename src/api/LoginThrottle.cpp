/*
 * Keeps two failure tables, one for addresses and one for accounts, behind one mutex. Begin
 * expires old keys and asks both tables for a wait. It then either refuses with the longer wait,
 * or records a failure in both tables and returns the keys and time that Succeeded later takes
 * back. Each table is a list ordered by latest failure, oldest first, plus a hash index of string
 * views into the list entries' own keys. List nodes never move, so those views and iterators hold
 * until their entry is erased, and each erase drops the index entry too.
 */
#include "api/LoginThrottle.h"

#include <algorithm>

TLoginThrottle::TLoginThrottle(const TThrottleLimits& limits, TClockFunction clock)
    : window_(limits.window),
      clock_(std::move(clock)),
      addresses_(limits.addressLimit, limits.maxKeys),
      accounts_(limits.accountLimit, limits.maxKeys) {}

TLoginAttempt TLoginThrottle::Begin(const std::string& address, const std::string& account) {
  TLoginAttempt attempt;
  std::lock_guard<std::mutex> guard(lock_);
  // Read under the lock, so the times each table receives never go backwards.
  const TThrottleClock::time_point now = clock_();
  // Expire looks only at the front of the list. Because the list is ordered by latest failure,
  // once the front is inside the window every entry behind it is too.
  addresses_.Expire(now - window_);
  accounts_.Expire(now - window_);
  TThrottleClock::duration wait = addresses_.Wait(address, now, window_, attempt.refusalStarts);
  if (!account.empty())
    wait = std::max(wait, accounts_.Wait(account, now, window_, attempt.refusalStarts));
  if (wait > TThrottleClock::duration::zero()) {
    attempt.refused = true;
    // Rounds up to whole seconds with a floor of one: a wait of 0.2 s becomes 1 s, and 61.5 s
    // becomes 62 s.
    attempt.retryAfter = std::max(std::chrono::ceil<std::chrono::seconds>(wait),
                                  std::chrono::seconds(1));
    return attempt;
  }
  addresses_.Add(address, now);
  if (!account.empty()) accounts_.Add(account, now);
  attempt.address = address;
  attempt.account = account;
  attempt.at = now;
  return attempt;
}

void TLoginThrottle::Succeeded(const TLoginAttempt& attempt) {
  if (attempt.refused) return;
  std::lock_guard<std::mutex> guard(lock_);
  // Removes the failure by its own time rather than the latest one, since other attempts may have
  // added failures after it.
  addresses_.Remove(attempt.address, attempt.at);
  if (!attempt.account.empty()) accounts_.Remove(attempt.account, attempt.at);
}

TLoginThrottle::TFailureTable::TEntry* TLoginThrottle::TFailureTable::Find(const std::string& key) {
  auto found = index_.find(key);
  return found == index_.end() ? nullptr : &*found->second;
}

void TLoginThrottle::TFailureTable::Expire(TThrottleClock::time_point cutoff) {
  // times.back() is the entry's latest failure; when it is at or before the cutoff, all of its
  // failures are out of the window.
  while (!order_.empty() && order_.front().times.back() <= cutoff) {
    index_.erase(order_.front().key);
    order_.pop_front();
  }
}

TThrottleClock::duration TLoginThrottle::TFailureTable::Wait(const std::string& key,
                                                             TThrottleClock::time_point now,
                                                             TThrottleClock::duration window,
                                                             bool& refusalStarts) {
  TEntry* entry = Find(key);
  if (entry == nullptr) return TThrottleClock::duration::zero();
  auto& times = entry->times;
  // With times ascending, upper_bound finds the first time after now - window, so everything up to
  // the window's edge is erased.
  times.erase(times.begin(), std::upper_bound(times.begin(), times.end(), now - window));
  if (times.empty()) {  // then the entry's run of refusals is over too
    auto at = index_.find(key);
    order_.erase(at->second);
    index_.erase(at);
    return TThrottleClock::duration::zero();
  }
  if (times.size() < limit_) {
    entry->refusing = false;
    return TThrottleClock::duration::zero();
  }
  if (!entry->refusing) refusalStarts = true;
  entry->refusing = true;
  // A try passes once enough failures have left the window to bring them under the limit.
  return times[times.size() - limit_] + window - now;
}

void TLoginThrottle::TFailureTable::Add(const std::string& key, TThrottleClock::time_point at) {
  auto found = index_.find(key);
  if (found != index_.end()) {
    found->second->times.push_back(at);
    // The splice moves the entry to the back, keeping the list ordered by latest failure without
    // invalidating the iterator held in the index.
    order_.splice(order_.end(), order_, found->second);
    return;
  }
  // The front is the key with the oldest latest failure, so that key is forgotten to keep at most
  // maxKeys entries.
  if (order_.size() >= maxKeys_) {
    index_.erase(order_.front().key);
    order_.pop_front();
  }
  order_.push_back(TEntry{key, {at}, false});
  // The index key views the string inside the list node, not the caller's argument, so it lives
  // exactly as long as the entry.
  index_.emplace(order_.back().key, std::prev(order_.end()));
}

void TLoginThrottle::TFailureTable::Remove(const std::string& key, TThrottleClock::time_point at) {
  auto found = index_.find(key);
  if (found == index_.end()) return;
  auto& times = found->second->times;
  auto time = std::find(times.rbegin(), times.rend(), at);
  if (time == times.rend()) return;
  // Searching from the back finds the most recent matching time. next(time).base() is the forward
  // iterator to that same element.
  times.erase(std::next(time).base());
  if (times.empty()) {
    order_.erase(found->second);
    index_.erase(found);
  }
}
