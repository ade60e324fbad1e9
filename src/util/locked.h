#pragma once
// A value and the one lock that guards it; the value is reached only inside `with_locked`, so it
// can never be touched without its lock. Any thread.

#include <mutex>
#include <utility>

namespace tamboro {

template <class T>
class Locked {
 public:
  template <class... Args>
  explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `fn(value)` under the lock and returns what it returns. `fn` must not take this lock
  // again; what else it may wait on is the owner's rule to write down.
  template <class Fn>
  decltype(auto) with_locked(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }
  template <class Fn>
  decltype(auto) with_locked(Fn&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(std::as_const(value_));
  }

  // Runs `fn(value)` only if the lock is free right now; false when it was not.
  template <class Fn>
  bool try_with_locked(Fn&& fn) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return false;
    std::forward<Fn>(fn)(value_);
    return true;
  }

  // A copy taken under the lock.
  T copy() const {
    return with_locked([](const T& value) { return value; });
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

}  // namespace tamboro
