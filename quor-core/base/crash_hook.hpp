// The failure hook's side of the engine: the per-thread mark that says "this thread expects
// failures and handles them itself", and the process-wide slot where the crash-report hook is
// installed. Code that reads files which may be damaged (opening and decoding audio, scanning)
// marks its thread for the length of the work:
//
//   reports::ExpectingFailure mark;  // restores the earlier value when it goes out of scope
//
// The hook installed at start-up records no crash report for a failure on a marked thread; it
// only hands the failure on to the hook that was installed before it.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace quor_core::reports {

// Set while the current thread does work that catches its own failures. False on every new thread.
extern thread_local bool EXPECTING_FAILURE;

// Sets the mark for the scope and restores the earlier value after it, so that marked regions nest.
class ExpectingFailure {
 public:
  ExpectingFailure() noexcept : saved_(EXPECTING_FAILURE) { EXPECTING_FAILURE = true; }
  ~ExpectingFailure() { EXPECTING_FAILURE = saved_; }
  ExpectingFailure(const ExpectingFailure&) = delete;
  ExpectingFailure& operator=(const ExpectingFailure&) = delete;

 private:
  bool saved_;
};

// One unexpected failure: its message and where in the program it happened.
struct Failure {
  std::string_view message;
  std::string_view file;
  std::uint32_t line = 0;
};

using FailureHook = std::function<void(const Failure&)>;

// Installs the process-wide hook and returns the one it replaces (empty when there was none);
// the new hook is expected to call the old one after its own work.
FailureHook install_failure_hook(FailureHook hook);

// Hands a failure to the installed hook, on the failing thread; with no hook installed, writes
// "{file}:{line}: {message}" to the standard error stream.
void report_failure(const Failure& failure);

}  // namespace quor_core::reports
