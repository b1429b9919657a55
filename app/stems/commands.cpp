/*
 * Turns a call's arguments into a checked request joined with the folder's scanned assets, the
 * common start of both planning and running. A plan is computed and returned as text. A run takes
 * the build flag, registers a stop token, plans afresh and writes while sending progress on the
 * call's channel. The optional zip runs under the same flag and token, and the audit note follows
 * once the flag is free.
 */
#include "app/stems/commands.hpp"

#include <string>
#include <utility>

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/cutdown/services.hpp"
#include "app/library/analysis_cache.hpp"
#include "app/paths.hpp"
#include "app/release/release_settings.hpp"
#include "app/samples/cache.hpp"
#include "app/state.hpp"
#include "app/stems/progress.hpp"
#include "app/studio/note.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/review/share.hpp"
#include "quor-core/stems/plan.hpp"
#include "quor-core/stems/presets.hpp"
#include "quor-core/stems/request.hpp"
#include "quor-core/stems/run.hpp"
#include "quor-core/studio/audit.hpp"

namespace quor_app::send_stems {

namespace core_stems = quor_core::stems;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBuildRunning = "A build is already running.";
constexpr std::string_view kNothingToSend =
    "There are no audio tracks to send. Add some on the Arrange screen.";
constexpr std::string_view kNoParent = "Choose a folder to save the stems in.";
constexpr std::string_view kNoRoom = "Not enough space to save the stems there. Nothing was written.";

struct StemsArgs {
  fs::path root;
  core_stems::StemsRequest request;
  std::vector<quor_core::model::Asset> assets;
  std::optional<quor_core::review::SongStructure> song;  // what Cutdowns found for the folder's stems
};

// The first failure is the answer. The root is checked before the scan is looked up, so a relative
// root is reported as a bad path and not as an unscanned folder.
std::expected<StemsArgs, std::string> stems_args(Call& call) {
  QUOR_TRY_ANSWER(const auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<core_stems::StemsRequest>("request"));
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(auto checked, library_mode::checked_stems(std::move(request)));
  QUOR_TRY_ANSWER(auto assets, assets_for(call.state(), root));
  // Finding no song structure is not an error; the empty value goes on to the plan.
  auto song = cutdowns::song_structure(call.app(), root);
  return StemsArgs{std::move(root), std::move(checked), std::move(assets), std::move(song)};
}

// Plans again and writes the delivery through a staging folder that is gone whatever happens,
// unless it became the finished folder.
quor_core::Result<core_stems::StemsSent> send(const StemsArgs& args, const std::atomic<bool>& stop,
                                              const Channel& events) {
  using quor_core::QuorError;
  // The caller sends a request and not a plan, so the plan is computed here from the same inputs
  // as in plan_stems.
  QUOR_TRY(const auto plan, core_stems::plan(args.request, args.assets, args.song));
  if (plan.stems.empty()) return std::unexpected(QuorError::message(std::string(kNothingToSend)));
  const auto parent = plan.out_dir.parent_path();
  // A bare name has an empty parent_path. Testing for it first gives the sentence about choosing a
  // folder instead of a not-a-folder error with an empty path.
  if (plan.out_dir.empty() || parent.empty())
    return std::unexpected(QuorError::message(std::string(kNoParent)));
  std::error_code ec;
  // With the error code overload a missing or unreadable parent gives false instead of throwing.
  if (!fs::is_directory(parent, ec)) return std::unexpected(QuorError::not_a_folder(parent));
  if (plan.space_short) return std::unexpected(QuorError::message(std::string(kNoRoom)));
  // The callbacks hold events by reference, so progress must not be used after this function
  // returns.
  const core_stems::StemsProgress progress{
      .started = [&](std::uint64_t total) { send_stems_event(events, progress::Started{total}); },
      .file =
          [&](std::uint64_t done, std::uint64_t total, std::string_view name) {
            send_stems_event(events, progress::FileDone{done, total, std::string(name)});
          },
      .finishing = [&] { send_stems_event(events, progress::Finishing{}); }};
  const auto web = release::current_settings().web_host;
  return core_stems::run(plan, args.root, stop, progress, parent, web);
}

}  // namespace

Answer plan_stems(Call& call) {
  QUOR_TRY_ANSWER(const auto args, stems_args(call));
  QUOR_TRY_ANSWER(const auto plan, core_stems::plan(args.request, args.assets, args.song));
  QUOR_TRY_ANSWER(auto text, core_stems::plan_json(plan));
  return text;
}

// Changes the delivery in place. A failure appends to the notes, so those already there are kept.
void attach_zip(core_stems::StemsSent& sent, const quor_core::Result<fs::path>& zipped) {
  if (zipped)
    sent.zip_path = *zipped;
  else
    sent.notes.push_back(
        fmt::format("The stems are saved, but the zip wasn't made: {}", zipped.error().display()));
}

Answer run_stems(Call& call) {
  QUOR_TRY_ANSWER(const auto args, stems_args(call));
  AppState& state = call.state();
  // Taken after the arguments are checked, so a bad request gets its own error even while another
  // job is writing.
  auto writing = Busy::take(state.build_running);
  if (!writing) return std::unexpected(std::string(kBuildRunning));
  // Its own stop: starting it never clears a stop pressed for another running job.
  const auto token = state.build_jobs.start();
  // Copying the flag keeps it alive but not registered. The token must last until the zip is done,
  // or raise_all would no longer reach this job.
  const StopFlag stop = token.flag();
  const Channel events = call.channel("onEvent");
  auto sent = send(args, *stop, events);
  if (sent && args.request.zip) {
    // The folder is finished and stays whatever the zip does; a failed zip is told, not fatal,
    // so the delivery can still be shown, opened and undone.
    std::uint64_t reported = 0;
    auto zipped = quor_core::share::zip_for_run_stems(
        sent->out_dir, *stop, reported, [&](std::uint64_t done, std::uint64_t total) {
          send_stems_event(events, progress::Counted{done, total});
        });
    attach_zip(*sent, zipped);
  }
  // Runs the Busy destructor now instead of at the end of the function, so another job may start
  // while the note is recorded. On an earlier exit the destructor does it.
  writing.reset();
  if (!sent) return error_answer(sent.error());
  // Reached for a finished delivery, with or without its zip. A failure to record is handed to
  // with_note beside the result, so it does not turn the run into an error.
  auto unrecorded =
      studio::note(call.app(), quor_core::audit::Action::SendStems, args.root,
                   fmt::format("{} stem files written from bar 1", sent->files), sent->files, sent->out_dir);
  return studio::with_note(json_answer(*sent), unrecorded);
}

Answer stem_presets(Call&) { return json_answer(quor_core::stem_presets::presets()); }

}  // namespace quor_app::send_stems
