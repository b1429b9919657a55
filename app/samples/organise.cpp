/*
 * Plans, runs and undoes an organise of a scanned library, either in place or as a copy into
 * another folder. plan_organise only shows a plan; run_organise takes the same root and request
 * and plans again from the table, so nothing has to be kept between the two calls. An in-place run
 * and its undo hold the moving flag while files change, then pass the moves to follow so that the
 * table, cache and favourites match the disk. The runs and undos that succeed end with a note for
 * the audit, whose outcome is added to the answer.
 */
#include "app/samples/organise.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.hpp"
#include "app/paths.hpp"
#include "app/samples/answers.hpp"
#include "app/samples/cache.hpp"
#include "app/samples/progress.hpp"
#include "app/seams.hpp"
#include "app/studio/note.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/samples/names.hpp"
#include "quor-core/samples/organise/organise_plan.hpp"
#include "quor-core/samples/organise/organise_request.hpp"
#include "quor-core/samples/organise/organise_run.hpp"
#include "quor-core/samples/tidy/tidy_run.hpp"
#include "quor-core/studio/audit.hpp"
#include "quor-core/tagging/corrections.hpp"

namespace quor_app::library_mode {
namespace fs = std::filesystem;
namespace samples = quor_core::samples;

namespace {

inline constexpr std::string_view kAlreadyWriting = "Zelv is already writing files. Wait for it to finish.";

}  // namespace

Answer plan_organise(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<samples::OrganiseRequest>("request"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(const auto checked, checked_request(std::move(request)));
  QUOR_TRY_ANSWER(const auto items, items_for(call.state(), root));
  QUOR_TRY_ANSWER(const auto plan, samples::plan(root, items, checked));
  return json_answer(plan);
}

// The user's class choices teach the classifier only once the organise stands; nobody waits for it.
void record_class_choices(Call& call, const std::vector<samples::SampleItem>& items,
                          const samples::OrganiseRequest& request) {
  auto corrections = samples::corrections_from(items, request.classes);
  if (corrections.empty()) return;
  auto data = data_dir(call.app());
  if (!data) return;
  // The job may run after this call has ended, so it owns all it needs: the folder by value and
  // the corrections through a shared pointer, which also makes copying the job cheap.
  auto shared = std::make_shared<const std::vector<quor_core::oneshot::Correction>>(std::move(corrections));
  const fs::path folder = *data;
  auto record = [folder, shared] { (void)quor_core::oneshot::record_corrections(folder, *shared); };
  // The pool gets a copy of the job, so when it refuses, the original still runs here and the
  // choices aren't lost.
  if (!call.app().pool.post(record)) record();
}

Answer run_organise(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<samples::OrganiseRequest>("request"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(const auto checked, checked_request(std::move(request)));
  const bool in_place = std::holds_alternative<samples::OrganiseInPlace>(checked.mode);

  AppState& state = call.state();
  // Moving the library's own files also keeps scans and other moves out until it is done.
  std::optional<Busy> moving;
  // Taken before the writing flag and given up by any early return below, so a refused run leaves
  // nothing held.
  if (in_place) {
    QUOR_TRY_ANSWER(auto taken, begin_moving(state));
    moving.emplace(std::move(taken));
  }
  auto writing = Busy::take(state.build_running);
  if (!writing) return std::unexpected(std::string(kAlreadyWriting));
  // Its own stop: starting it never clears a stop pressed for another running job.
  const auto token = state.build_jobs.start();
  // Only the copy is given this flag; run_in_place has no stop to look at.
  const StopFlag stop = token.flag();
  // Read after the flags are taken: for an in-place run scans are now kept out, so the entry can't
  // be replaced by a new scan while the files move.
  QUOR_TRY_ANSWER(const auto items, items_for(state, root));
  auto plan = samples::plan(root, items, checked);
  if (!plan) return std::unexpected(plan.error().display());
  // The last check before anything is written: the plan rests on the scan, so the files on disk
  // are compared with it first.
  if (auto as_scanned = samples::check_as_scanned(root, items); !as_scanned)
    return std::unexpected(as_scanned.error().display());

  if (in_place) {
    auto moved = samples::run_in_place(root, *plan);
    // Both flags go before the outcome is looked at, so a failed run frees them as well, and the
    // bookkeeping below holds up no other job.
    writing.reset();
    moving.reset();
    if (!moved) return std::unexpected(moved.error().display());
    record_class_choices(call, items, checked);
    library_mode::follow(call.app(), root, moved->moves);
    auto unrecorded = studio::note(call.app(), quor_core::audit::Action::Organise, root,
                                   fmt::format("{} moved or renamed in place, with an undo log",
                                               quor_core::text::count(moved->moved, "sample", "samples")),
                                   moved->moved, std::nullopt);
    Answer result = json_answer(*moved);
    // The result is wrapped by hand as {"type":"inPlace","result":{...}}, and the copy below uses
    // "copy", so the receiver can tell the two apart. An error from json_answer passes through
    // untouched.
    if (result) *result = R"({"type":"inPlace","result":)" + *result + "}";
    return studio::with_note(std::move(result), unrecorded);
  }

  // Opened only for a copy; an in-place run reports no progress.
  const Channel events = call.channel("onEvent");
  auto copied = samples::run_copy(
      root, *plan, *stop,
      [&](std::uint64_t total) {
        send_organise_event(events, progress::Started{total});
        seams::hold("copy", root, *stop);
      },
      [&](std::uint64_t done, std::uint64_t total) {
        send_organise_event(events, progress::Counted{done, total});
      });
  writing.reset();
  if (!copied) return std::unexpected(copied.error().display());

  // There is no follow here, since a copy leaves the library's own files where they were and its
  // table entry stays right.
  record_class_choices(call, items, checked);
  auto unrecorded = studio::note(call.app(), quor_core::audit::Action::Organise, root,
                                 fmt::format("{} copied into an organised folder",
                                             quor_core::text::count(copied->files, "sample", "samples")),
                                 copied->files, copied->out_dir);
  Answer result = json_answer(*copied);
  if (result) *result = R"({"type":"copy","result":)" + *result + "}";
  return studio::with_note(std::move(result), unrecorded);
}

Answer undo_organise(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  // Declared outside the block so that it outlives the moving flag, which is dropped as soon as
  // the undo returns, failed or not. The empty value is overwritten before it is read.
  quor_core::Result<quor_core::tidy::UndoResult> result = quor_core::tidy::UndoResult{};
  {
    QUOR_TRY_ANSWER(auto busy, begin_moving(call.state()));
    result = quor_core::tidy::undo(root);
  }
  QUOR_TRY_ANSWER(auto done, std::move(result));
  library_mode::follow(call.app(), root, done.moves);
  auto unrecorded = studio::note(
      call.app(), quor_core::audit::Action::OrganiseUndo, root,
      fmt::format("{} put back where they were", quor_core::text::count(done.restored, "sample", "samples")),
      done.restored, std::nullopt);
  // The skipped names and the moves are given away here, so follow, which reads the moves, has to
  // come earlier.
  return studio::with_note(
      serialize_restored_result({done.restored, std::move(done.skipped), std::move(done.moves)}), unrecorded);
}

// Works on the copy's folder, not on a library: it needs no scan, takes no moving flag and leaves
// the table and the cache alone.
Answer undo_organise_copy(Call& call) {
  QUOR_TRY_ANSWER(auto out_text, call.arg<std::string>("outDir"));
  QUOR_TRY_ANSWER(const auto out_dir, checked_path(out_text));
  auto removed = samples::undo_copy(out_dir);
  if (!removed) return std::unexpected(removed.error().display());
  auto unrecorded = studio::note(call.app(), quor_core::audit::Action::OrganiseUndo, out_dir,
                                 fmt::format("{} of an organised copy removed",
                                             quor_core::text::count(removed->removed, "file", "files")),
                                 removed->removed, std::nullopt);
  return studio::with_note(json_answer(*removed), unrecorded);
}

}  // namespace quor_app::library_mode
