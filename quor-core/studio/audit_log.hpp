// The audit log file: appending one entry as one line, and reading every readable entry back.
// Appends take no lock: each line goes out in one append-mode write, so lines from several threads
// land whole, one after another.
//
//   QUOR_TRY_VOID(audit::record(data / audit::kLogName, entry));
//   QUOR_TRY(auto trail, audit::read_log(data / audit::kLogName));
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/studio/audit.hpp"

namespace quor_core::audit {

// Appends the entry (its source set to log, its first 200 details) to the log at `log`, creating
// the log and its folders when missing. Errors: Io at the folder when it can't be made; Io at the
// log when it can't be opened or written.
[[nodiscard]] Result<void> record(const std::filesystem::path& log, const AuditEntry& entry);

// The readable entries of the log in file order; an empty list when there is no log yet. A damaged
// line (cut short, not valid UTF-8, a missing key, a key twice) is skipped on its own. Error: Io at
// the log when it is there but can't be read, so that an empty trail never stands for one that
// couldn't be looked at.
[[nodiscard]] Result<std::vector<AuditEntry>> read_log(const std::filesystem::path& log);

// The readable entries of a log's bytes, as `read_log` gives them.
[[nodiscard]] std::vector<AuditEntry> read_log_bytes(std::string_view bytes);

}  // namespace quor_core::audit
