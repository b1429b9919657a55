// A mutex around a value that remembers a holder that failed.
//
// When an exception leaves a scope that holds the lock, or the holder calls `mark_failed`, the value
// may be half changed: every later `lock` is refused, so that its caller can tell the user the
// results are unavailable instead of reading them. Callers whose value cannot be left half changed
// (a cache of read-only plans, a lock that only orders work) use `lock_anyway`.
//
//   sync::Locked<std::map<std::string, int>> counts;
//   auto held = counts.lock();
//   if (!held) return std::unexpected(QuorError::message("The counts are unavailable."));
//   (**held)["a"] += 1;
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <type_traits>
#include <utility>

#include "quor-core/base/error.hpp"

namespace quor_core::sync {

// Why `lock` refused: an earlier holder failed while holding the lock. The lock is not held.
struct Unusable {};

template <class T>
class Locked {
 public:
  // Holds the lock until destroyed; gives access to the value.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // An exception unwinding through the holder's scope marks the lock: the value may be half changed.
    ~Guard() {
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
        owner_->failed_.store(true, std::memory_order_release);
    }

    [[nodiscard]] T& operator*() const noexcept { return owner_->value_; }
    [[nodiscard]] T* operator->() const noexcept { return &owner_->value_; }

    // Marks the lock unusable for every later `lock`, as an escaped exception would: for a holder
    // that returns an error after it began changing the value.
    void mark_failed() noexcept { owner_->failed_.store(true, std::memory_order_release); }

   private:
    friend class Locked;
    explicit Guard(Locked& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}

    Locked* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Waits for the lock. Refuses with `Unusable`, releasing the lock again, when an earlier holder
  // failed while holding it.
  [[nodiscard]] std::expected<Guard, Unusable> lock() {
    Guard guard(*this);
    if (failed_.load(std::memory_order_acquire)) return std::unexpected(Unusable{});
    return guard;
  }

  // As `lock`, but refuses with the given error; for callers that answer with a sentence of their own.
  [[nodiscard]] Result<Guard> lock_or(QuorError unusable) {
    Guard guard(*this);
    if (failed_.load(std::memory_order_acquire)) return std::unexpected(std::move(unusable));
    return guard;
  }

  // Waits for the lock and takes it even when an earlier holder failed; the mark stays.
  [[nodiscard]] Guard lock_anyway() { return Guard(*this); }

  // Whether an earlier holder failed while holding the lock. Once set it stays set.
  [[nodiscard]] bool unusable() const noexcept { return failed_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
  T value_;
};

// The exception being handled, as an Internal error; for the boundaries of threads and tasks, where
// no exception may pass. Call it only inside a `catch` block.
[[nodiscard]] QuorError current_exception_error() noexcept;

namespace internal {

// The value type of a job's result: `U` for `Result<U>`, the type itself otherwise.
template <class T>
struct ResultValue {
  using type = T;
  static constexpr bool is_result = false;
};
template <class U>
struct ResultValue<std::expected<U, QuorError>> {
  using type = U;
  static constexpr bool is_result = true;
};

// Calls `f` and gives its outcome as a `Result`, with an escaped exception as an Internal error.
template <class F>
auto call_as_result(F& f) noexcept -> Result<typename ResultValue<std::invoke_result_t<F&>>::type> {
  using Raw = std::invoke_result_t<F&>;
  try {
    if constexpr (ResultValue<Raw>::is_result) {
      return f();
    } else if constexpr (std::is_void_v<Raw>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (...) {
    return std::unexpected(current_exception_error());
  }
}

}  // namespace internal

}  // namespace quor_core::sync
