// Carrying out a tidy plan in a folder so that it can always be brought back: the moves go
// through temporary names, a journal (".zelv-tidy.json") records them before anything moves, a
// failed run puts everything back at once, and a run that was cut short is put right the next
// time the folder is scanned, tidied or undone. One tidy at a time per folder: a lock file
// (".zelv-tidy.lock") that another operation finds held refuses at once.
//
//   QUOR_TRY(auto plan, tidy::plan(folder, request, assets));
//   QUOR_TRY(auto result, tidy::run(folder, plan));
//   ...
//   QUOR_TRY(auto undone, tidy::undo(folder));
//
// The journal may come from a folder someone else sent: every path it names must be plain
// (`files::plain_relative`) and goes through `files::contained_path`, its temporary prefix must be
// ".zelv-tidy-<digits>-", and it is read up to files::kForeignFileCap. Nothing is ever moved over a file that
// is there: a file that turns up in a place meanwhile stays, and the move waiting for that place is reported
// instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/samples/tidy/tidy.hpp"
#include "quor-core/samples/tidy/tidy_plan.hpp"

namespace quor_core::tidy {

struct UndoResult {
  std::vector<std::string> skipped;  // one sentence per journal move that was not undone
  std::vector<TidyMove> moves;       // what undo moved: from the tidied place back to the old one
  std::uint64_t restored = 0;
};

inline constexpr std::string_view kLockName = ".zelv-tidy.lock";

// Carries out `plan` in `root` (absolute). Errors: Message (lock held, a cut-short tidy that
// can't be put back, a source gone or changed, a damaged journal, a place taken meanwhile, files
// that couldn't be put back after a failure); Io (after everything was put back).
[[nodiscard]] Result<TidyResult> run(const std::filesystem::path& root, const TidyPlan& plan);

// Puts back what the journal records, as far as possible. Errors: Message (lock held, no tidy
// to undo, damaged journal, cut-short tidy); Io when a folder can't be made or the shrunk
// journal can't be written.
[[nodiscard]] Result<UndoResult> undo(const std::filesystem::path& root);

// Whether the folder holds a journal (either name) to undo. Reads nothing.
[[nodiscard]] bool can_undo(const std::filesystem::path& root);

// Whether the journal records a run under way. Any failure counts as no.
[[nodiscard]] bool interrupted(const std::filesystem::path& root);

// Puts right a run of `root` that was cut short and says what happened: empty when nothing was
// to be done.
[[nodiscard]] std::vector<std::string> recover_note(const std::filesystem::path& root);

// For tests that cut a run or an undo short: called once every file has left its place and before
// any has arrived. None by default.
using AfterPlacing = void (*)();
void set_after_placing(AfterPlacing hook) noexcept;

}  // namespace quor_core::tidy
