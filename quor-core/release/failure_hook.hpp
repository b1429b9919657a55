// The process-wide slot where the crash-report hook is installed, and the way a failure reaches
// it. The hook installed at start-up records a crash report for each failure, except on a thread
// marked as expecting failures (base/expecting_failure), and hands every failure on to the hook
// installed before it.
//
//   auto previous = reports::install_failure_hook([=](const reports::Failure& f) { ...; previous(f); });
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "quor-core/base/expecting_failure.hpp"

namespace quor_core::reports {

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

// Writes "{file}:{line}: {message}" to the standard error stream (only the message when the
// place is unknown): the report of a failure when no hook is installed.
void print_failure(const Failure& failure);

// Hands a failure to the installed hook, on the failing thread; with no hook installed, writes
// "{file}:{line}: {message}" to the standard error stream.
void report_failure(const Failure& failure);

}  // namespace quor_core::reports
