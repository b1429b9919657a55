// Points where the end-to-end tests reach into the running program, empty in the program as
// shipped. A test build of the application (`zelv-audio-test`, made from app/testing/) fills
// them in before the window starts; the shipped `zelv-audio` and `zelv-cmd` carry no test
// commands and read no test settings, so nothing a user sets can hold a job or crash one.
//
//   seams::hold("build", root, stop);   // returns at once unless a test build holds "build"
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string_view>

#include "app/shell/bridge.hpp"

namespace quor_app::seams {

// Where a long job stands once it has started (`job` names it: "scan", "copy", "build",
// "convert", "cutdowns"), over the folder `root`. A test build may keep it there until `stop`
// is set, so that a test presses Stop mid-run whatever the machine's speed.
using Hold = void (*)(std::string_view job, const std::filesystem::path& root, const std::atomic<bool>& stop);

// Installs the hold (none: every hold returns at once). Set before any job starts.
void set_hold(Hold hold) noexcept;

// Runs the installed hold, if any.
void hold(std::string_view job, const std::filesystem::path& root, const std::atomic<bool>& stop);

// What a window started for automation (`--automation`) does to its command table: a test build
// adds the commands its tests drive the window with. None in the program as shipped.
using AutomationCommands = std::unique_ptr<shell::CommandHandler> (*)(std::unique_ptr<shell::CommandHandler>);

// Installs it (none: the table is left as it is). Set before the window starts.
void set_automation_commands(AutomationCommands wrap) noexcept;

// The table a window started for automation answers with: `commands` as the installed wrapper
// makes it, or as it is.
[[nodiscard]] std::unique_ptr<shell::CommandHandler> for_automation(
    std::unique_ptr<shell::CommandHandler> commands);

}  // namespace quor_app::seams
