/*
 * Keeps two optional function pointers in atomics, so they can be installed and read from
 * different threads without a lock; with neither installed, jobs run straight through and command
 * tables come back unchanged.
 */
#include "app/seams.hpp"

#include <utility>

namespace quor_app::seams {
namespace {

std::atomic<Hold> g_hold{nullptr};
std::atomic<AutomationCommands> g_automation{nullptr};

}  // namespace

void set_hold(Hold hold) noexcept { g_hold.store(hold); }

void hold(std::string_view job, const std::filesystem::path& root, const std::atomic<bool>& stop) {
  // One load into a local, so the pointer tested is the pointer called even if another is
  // installed in between.
  if (const Hold h = g_hold.load()) h(job, root, stop);
}

void set_automation_commands(AutomationCommands wrap) noexcept { g_automation.store(wrap); }

std::unique_ptr<shell::CommandHandler> for_automation(std::unique_ptr<shell::CommandHandler> commands) {
  if (const AutomationCommands wrap = g_automation.load()) return wrap(std::move(commands));
  return commands;
}

}  // namespace quor_app::seams
