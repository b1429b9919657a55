/*
 * Answers the three tidy commands by checking their arguments and handing the work to the tidy
 * engine; the first step that fails becomes the answer. The two commands that move files hold the
 * moving flag only while the engine works. After that they bring the app's own records in line
 * with the moves, and then note the action for the audit.
 */
#include "app/samples/tidy.hpp"

#include <fmt/format.h>

#include <string_view>

#include "app/answers.hpp"
#include "app/library/analysis_cache.hpp"
#include "app/library/follow.hpp"
#include "app/paths.hpp"
#include "app/samples/answers.hpp"
#include "app/studio/note.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/samples/tidy/tidy_plan.hpp"
#include "quor-core/samples/tidy/tidy_request.hpp"
#include "quor-core/samples/tidy/tidy_run.hpp"
#include "quor-core/studio/audit.hpp"

namespace quor_app {
namespace {

namespace tidy = quor_core::tidy;

}  // namespace

Answer plan_tidy(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<tidy::TidyRequest>("request"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(const auto assets, assets_for(call.state(), root));
  QUOR_TRY_ANSWER(const auto plan, tidy::plan(root, request, assets));
  return tidy::plan_json(plan);
}

Answer run_tidy(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<tidy::TidyRequest>("request"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(const auto assets, assets_for(call.state(), root));
  // Declared outside the block so that the outcome outlives `busy`: the moving flag is released at
  // the closing brace, before `follow` runs. The starting value is always overwritten or never
  // read.
  quor_core::Result<tidy::TidyResult> result = tidy::TidyResult{};
  {
    QUOR_TRY_ANSWER(auto busy, begin_moving(call.state()));
    auto plan = tidy::plan(root, request, assets);
    // A failed plan is stored as the result, so planning and running report their errors through
    // the same check below.
    result = plan ? tidy::run(root, *plan) : std::unexpected(std::move(plan).error());
  }
  QUOR_TRY_ANSWER(auto done, std::move(result));
  follow(call.app(), root, done.moves);
  // The files have already moved, so a note that can't be written doesn't fail the command; what
  // came of it is passed on with the answer.
  const auto unrecorded = studio::note(call.app(), quor_core::audit::Action::Tidy, root,
                                       fmt::format("{} moved or renamed in place, with an undo log",
                                                   quor_core::text::count(done.moved, "file", "files")),
                                       done.moved, std::nullopt);
  return studio::with_note(json_answer(done), unrecorded);
}

Answer undo_tidy(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  quor_core::Result<tidy::UndoResult> result = tidy::UndoResult{};
  {
    QUOR_TRY_ANSWER(auto busy, begin_moving(call.state()));
    result = tidy::undo(root);
  }
  QUOR_TRY_ANSWER(auto done, std::move(result));
  follow(call.app(), root, done.moves);
  // With 2 files skipped the note ends in ", 2 left as they are"; with none it has no such ending.
  const std::string more =
      done.skipped.empty() ? "" : fmt::format(", {} left as they are", done.skipped.size());
  const auto unrecorded =
      studio::note(call.app(), quor_core::audit::Action::TidyUndo, root,
                   fmt::format("{} put back where they were{}",
                               quor_core::text::count(done.restored, "file", "files"), more),
                   done.restored, std::nullopt);
  // Empties `done.skipped` and `done.moves`, so the steps that read them, `follow` and the note's
  // text, have to come first.
  return studio::with_note(
      serialize_restored_result({done.restored, std::move(done.skipped), std::move(done.moves)}), unrecorded);
}

}  // namespace quor_app
