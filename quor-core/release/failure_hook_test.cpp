/*
 * Installs a chain of hooks in the process-wide slot, reports two failures, and checks the order
 * in which the hooks saw them.
 */
#include "quor-core/release/failure_hook.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::reports {
namespace {

TEST(FailureHook, InstalledHookSeesFailuresAndCanChainToThePreviousOne) {
  std::vector<std::string> seen;
  FailureHook first = [&](const Failure& f) { seen.push_back("first " + std::string(f.message)); };
  const FailureHook before = install_failure_hook(first);
  // Emptying the slot hands back `first`, which the next hook captures and calls after its own
  // entry.
  FailureHook previous = install_failure_hook(nullptr);
  install_failure_hook([&, previous](const Failure& f) {
    seen.push_back(EXPECTING_FAILURE ? "quiet"
                                     : "recorded " + std::string(f.file) + ":" + std::to_string(f.line));
    previous(f);
  });
  report_failure({"boom", "pcm", 120});
  {
    ExpectingFailure mark;
    report_failure({"bad packet", "pcm", 7});
  }
  // The installed hook refers to the local `seen`, so it must leave the slot before the test
  // returns.
  install_failure_hook(before);
  EXPECT_EQ(seen, (std::vector<std::string>{"recorded pcm:120", "first boom", "quiet", "first bad packet"}));
}

}  // namespace
}  // namespace quor_core::reports
