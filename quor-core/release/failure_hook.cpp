/*
 * Holds one failure hook for the whole process behind a mutex, and passes each reported failure to
 * it, or to standard error while the slot is empty.
 */
#include "quor-core/release/failure_hook.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

namespace quor_core::reports {

namespace {

// Function-local statics are built on first use, so a hook can be installed during another file's
// static initialisation.
std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
FailureHook& hook_slot() {
  static FailureHook hook;
  return hook;
}

}  // namespace

FailureHook install_failure_hook(FailureHook hook) {
  std::lock_guard lock(hook_mutex());
  return std::exchange(hook_slot(), std::move(hook));
}

void print_failure(const Failure& failure) {
  if (failure.file.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(failure.message.size()), failure.message.data());
    return;
  }
  std::fprintf(stderr, "%.*s:%u: %.*s\n", static_cast<int>(failure.file.size()), failure.file.data(),
               static_cast<unsigned>(failure.line), static_cast<int>(failure.message.size()),
               failure.message.data());
}

void report_failure(const Failure& failure) {
  // The hook is copied under the lock and called after it is released; a hook that reports or
  // installs from inside would otherwise deadlock on this non-recursive mutex.
  FailureHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) {
    hook(failure);
    return;
  }
  print_failure(failure);
}

}  // namespace quor_core::reports
