#pragma once
// support/Snapshot.h: a data set that requests read while an import replaces it.
//
// TSnapshot holds the current version of an immutable data set (goods, buyers, settings,
// accounts). Load() hands out a shared pointer to it; Store() puts a new version in its
// place. A reader keeps the version it loaded for as long as it holds the pointer, so it
// sees the old set or the new one, never a mix; the old set is freed by its last reader.
//
// The lock guards the copy of one pointer and nothing else: a set is built before Store()
// and read after Load() without it, and the replaced set is freed after the lock is let
// go, so neither an import nor a slow reader ever holds another reader up. (The standard
// library's atomic shared pointer was the first choice, but the one we build with ends
// the read of its pointer with a relaxed release of its inner lock: nothing orders that
// read before the next store's write, a race the thread checker reports and a weakly
// ordered processor could show.)
//
// Safe from any thread.

#include <memory>
#include <mutex>
#include <utility>

template <class T>
class TSnapshot {
 public:
  explicit TSnapshot(std::shared_ptr<const T> initial) : current_(std::move(initial)) {}
  TSnapshot(const TSnapshot&) = delete;
  TSnapshot& operator=(const TSnapshot&) = delete;

  std::shared_ptr<const T> Load() const {
    std::lock_guard guard(lock_);
    return current_;
  }

  // The replaced set goes with `next`, after the lock is let go.
  void Store(std::shared_ptr<const T> next) {
    std::lock_guard guard(lock_);
    current_.swap(next);
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const T> current_;  // guarded by lock_
};
