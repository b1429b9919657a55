// Recording what a command did in the studio's audit log. Commands call `note` or `note_with` once
// their action has finished, and answer through `with_note`: recording never undoes or hides the
// work, but a note that didn't reach the log is said in the command's answer.
//
//   auto unrecorded = studio::note(call.app(), audit::Action::Convert, root, "12 files converted", 12,
//                                  out_dir);
//   return studio::with_note(json_answer(result), unrecorded);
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

// What became of a note: nothing when the entry is in the log; otherwise the sentence saying it isn't
// and why ("Zelv couldn't add this to its audit trail (…): the drive is full. …").
using Unrecorded = std::optional<std::string>;

// Appends one entry for a finished action. It is not retried: a missing data folder or a failed
// write leaves the entry out and gives the sentence for the command's answer.
[[nodiscard]] Unrecorded note(const AppHandle& app, quor_core::audit::Action action,
                              const std::filesystem::path& folder, std::string summary, std::uint64_t files,
                              const std::optional<std::filesystem::path>& output);
// As `note`, with one detail line per file or step.
[[nodiscard]] Unrecorded note_with(const AppHandle& app, quor_core::audit::Action action,
                                   const std::filesystem::path& folder, std::string summary,
                                   std::uint64_t files, const std::optional<std::filesystem::path>& output,
                                   std::vector<std::string> details);

// The answer of a command that noted its action. Unchanged when the note is in the log or the command
// failed anyway. Otherwise an object answer gains the key "auditNote" with the sentence, last. An
// answer of another form (null, a list of saved paths) has no place for it and is kept as it is: the
// work was done, and answering with a failure would hide what it made and invite doing it twice. The
// sentence then goes to the program's error output.
[[nodiscard]] Answer with_note(Answer answer, const Unrecorded& unrecorded);

}  // namespace quor_app::studio
