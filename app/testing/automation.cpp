/*
 * Turns environment variables into hooks: holding a job on one folder, answering test commands and
 * ending a tidy midway. The hold is set unconditionally and looks at its variable when a job calls
 * it.
 */
#include "app/testing/automation.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "app/seams.hpp"
#include "app/shell/test_commands.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/samples/tidy/tidy_run.hpp"

namespace quor_app::testing {
namespace {

bool set_to(const char* variable, std::string_view value) {
  const char* set = std::getenv(variable);
  return set != nullptr && std::string_view(set) == value;
}

// Waits for Stop while the variable for `job` names `root` exactly.
void hold_named(std::string_view job, const std::filesystem::path& root, const std::atomic<bool>& stop) {
  const std::string variable = "ZELV_TEST_HOLD_" + quor_core::text::to_upper(job);
  const char* held = std::getenv(variable.c_str());
  // Paths are compared as written, without resolving links: "/a/b/" doesn't match "/a/b".
  if (held == nullptr || root != std::filesystem::path(held)) return;
  while (!stop.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// _exit skips destructors, exit handlers and the flushing of streams, so nothing gets to clean up.
void stop_like_a_crash() { ::_exit(70); }

}  // namespace

void install_from_environment() {
  seams::set_hold(hold_named);
  if (set_to("ZELV_TEST_COMMANDS", "1")) seams::set_automation_commands(shell::with_test_commands);
  if (set_to("ZELV_TEST_TIDY_STOP", "after-placing")) quor_core::tidy::set_after_placing(stop_like_a_crash);
}

}  // namespace quor_app::testing
