// Recording what a command did in the studio's audit log. Commands call `note` or `note_with` once
// their action has finished; recording never fails a command and reports nothing.
//
//   studio::note(call.app(), audit::Action::Convert, root, "12 files converted", 12, out_dir);
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/call.hpp"
#include "quor-core/studio/audit.hpp"

namespace quor_app::studio {

// "audit-log.jsonl" in the application-data folder (which need not exist yet). Error: "Couldn't
// find the app's data folder: {}".
[[nodiscard]] std::expected<std::filesystem::path, std::string> log_path(const AppHandle& app);

// The entry a note appends, stamped `at_unix` (a clock before 1970 gives 0). Paths become text with
// U+FFFD in place of bytes that are not UTF-8.
[[nodiscard]] quor_core::audit::AuditEntry make_entry(const AppHandle& app, quor_core::audit::Action action,
                                                      const std::filesystem::path& folder,
                                                      std::string summary, std::uint64_t files,
                                                      const std::optional<std::filesystem::path>& output,
                                                      std::vector<std::string> details);

// Appends one entry for a finished action; a missing data folder or a failed write drops it.
void note(const AppHandle& app, quor_core::audit::Action action, const std::filesystem::path& folder,
          std::string summary, std::uint64_t files, const std::optional<std::filesystem::path>& output);
// As `note`, with one detail line per file or step.
void note_with(const AppHandle& app, quor_core::audit::Action action, const std::filesystem::path& folder,
               std::string summary, std::uint64_t files, const std::optional<std::filesystem::path>& output,
               std::vector<std::string> details);

}  // namespace quor_app::studio
