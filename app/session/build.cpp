/*
 * Answers the window's commands that plan, run, undo and cancel session builds and conversions. A
 * command checks its arguments first and looks up the scanned assets where it needs them; the two
 * that write then claim the shared `build_running` flag, so a refused request leaves a running job
 * alone. While a job runs, its callbacks turn engine events into messages on "onEvent", and
 * `build_cancel` carries the wish to stop. Once the writing ends, the claim is released, the work
 * is noted in the studio's audit, and the outcome goes back as JSON.
 */
#include "app/session/build.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/answers.hpp"
#include "app/cutdown/services.hpp"
#include "app/dispatch.hpp"
#include "app/library/analysis_cache.hpp"
#include "app/paths.hpp"
#include "app/protools/commands.hpp"
#include "app/samples/progress.hpp"
#include "app/seams.hpp"
#include "app/session/progress.hpp"
#include "app/state.hpp"
#include "app/studio/note.hpp"
#include "quor-core/audio/build_undo.hpp"
#include "quor-core/audio/convert.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/session/convert_run.hpp"
#include "quor-core/session/plan.hpp"
#include "quor-core/session/run.hpp"
#include "quor-core/studio/audit.hpp"

namespace quor_app {

namespace {

inline constexpr std::string_view kInsideStems =
    "Choose a folder outside the stems folder: Zelv never writes into it.";

// The rates a copy can be converted to. Far below them nothing audible is left of the audio (a
// rate of 10 Hz keeps 5 Hz of it), and a rate of 0 makes no WAV file at all.
inline constexpr std::uint32_t kLowestConvertRate = 8'000;
// Both limits are themselves allowed: 8000 and 768000 pass, 7999 and 768001 are refused.
inline constexpr std::uint32_t kHighestConvertRate = 768'000;

// What `build_args` hands on: `root`, the destination and a template, when there is one, have all
// been through `checked_path`.
struct BuildArgs {
  std::filesystem::path root;
  quor_core::build::BuildRequest request;
};

// The folder and the request of a plan or a build, every path in them checked the same way, so
// that a build never takes a template the plan would have refused.
std::expected<BuildArgs, std::string> build_args(Call& call) {
  QUOR_TRY_ANSWER(const auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<quor_core::build::BuildRequest>("request"));
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(request.destination,
                  checked_path(quor_core::text::lossy_utf8(request.destination.native())));
  // A profile without a template skips this step; one with a template keeps the checked form of
  // the path, not the text that came in.
  if (request.profile.template_path) {
    QUOR_TRY_ANSWER(const auto template_path, checked_path(*request.profile.template_path));
    request.profile.template_path = template_path.native();
  }
  // The stems folder stays as it was: the session never goes into it.
  if (quor_core::files::resolved_within(request.destination, root))
    return std::unexpected(std::string(kInsideStems));
  return BuildArgs{std::move(root), std::move(request)};
}

// The mix the folder was made with, when it keeps one, with the folder its device states lie in.
std::optional<quor_core::build::FolderMix> folder_mix(const std::filesystem::path& root) {
  // Whatever keeps the mix from loading, the answer is no mix, and planning goes on without one.
  auto mix = quor_core::mix::load(root);
  if (!mix) return std::nullopt;
  return quor_core::build::FolderMix{.mix = std::move(*mix), .folder = root};
}

}  // namespace

Answer plan_build(Call& call) {
  QUOR_TRY_ANSWER(const auto args, build_args(call));
  const auto& [root, request] = args;
  QUOR_TRY_ANSWER(const auto assets, assets_for(call.state(), root));
  // `build_job` hands the engine the same four inputs (request, assets, folder mix, song
  // structure), so the plan shown and the build made start from the same facts. Change them
  // together.
  QUOR_TRY_ANSWER(const auto plan, quor_core::build::plan_with(request, assets, folder_mix(root),
                                                               cutdowns::song_structure(call.app(), root)));
  auto text = quor_core::build::plan_json(plan);
  if (!text) return std::unexpected(text.error().display());
  return std::move(*text);
}

namespace {

namespace build = quor_core::build;
namespace fs = std::filesystem;

// Two sentences for one flag: `run_build` and `run_convert` both claim `build_running`, and each
// words its refusal in its own way.
inline constexpr std::string_view kBuildRunning = "A build is already running.";
inline constexpr std::string_view kWriterRunning = "A build or conversion is already running.";

// Turns an engine error into the plain sentence an `Answer` carries, so a command can return it
// directly.
std::unexpected<std::string> sentence(const quor_core::QuorError& error) {
  return std::unexpected(error.display());
}

// The whole build once the arguments are checked, with its progress sent to the window.
quor_core::Result<build::BuildOutcome> build_job(
    const build::BuildRequest& request, const std::vector<quor_core::model::Asset>& assets,
    const fs::path& root, const std::atomic<bool>& stop, const Channel& events,
    const std::optional<quor_core::review::SongStructure>& song) {
  const auto on_event = [&](const build::BuildEvent& e) {
    switch (e.kind) {
      case build::BuildEvent::Kind::Started: send_build_event(events, progress::Started{e.total}); break;
      case build::BuildEvent::Kind::File:
        // The message goes out before the hold below, so a held test has already seen the progress
        // it waits for. The hold applies from half-way until just before the end: of 4 files at 2
        // and 3, of 2 files at 1, and of a single file not at all.
        send_build_event(events, progress::FileDone{e.done, e.total, e.name});
        // End-to-end tests press Stop half-way through, whatever the machine's speed.
        if (e.done * 2 >= e.total && e.done < e.total) seams::hold("build", root, stop);
        break;
      case build::BuildEvent::Kind::Finishing: send_build_event(events, progress::Finishing{}); break;
    }
  };
  return build::build_session(request, assets, folder_mix(root), root, stop, on_event, song);
}

// The conversion's arguments, checked.
struct ConvertArgs {
  // The assets travel with the arguments because planning needs them, and both conversion commands
  // plan.
  fs::path root;
  quor_core::convert::ConvertRequest request;
  std::vector<quor_core::model::Asset> assets;
};

std::expected<ConvertArgs, std::string> convert_args(Call& call) {
  QUOR_TRY_ANSWER(const auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<quor_core::convert::ConvertRequest>("request"));
  // A request without a rate skips the range check. The check comes before the paths and the scan,
  // so a bad rate is named first.
  if (const auto rate = request.sample_rate;
      rate && (*rate < kLowestConvertRate || *rate > kHighestConvertRate))
    return std::unexpected(
        fmt::format("Zelv can't convert to {} Hz. Choose a rate from 8 kHz to 768 kHz.", *rate));
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(request.destination,
                  checked_path(quor_core::text::lossy_utf8(request.destination.native())));
  QUOR_TRY_ANSWER(auto assets, assets_for(call.state(), root));
  return ConvertArgs{std::move(root), std::move(request), std::move(assets)};
}

}  // namespace

Answer run_build(Call& call) {
  QUOR_TRY_ANSWER(const auto args, build_args(call));
  const auto& [root, request] = args;
  QUOR_TRY_ANSWER(const auto assets, assets_for(call.state(), root));
  AppState& state = call.state();
  // Claimed only after the arguments and the scan have passed. When another job holds the flag,
  // this returns without touching it, and the flag stays that job's.
  auto writing = Busy::take(state.build_running);
  if (!writing) return std::unexpected(std::string(kBuildRunning));
  const StopFlag stop = state.build_cancel;
  // Clears a Stop left over from an earlier job. It must come after the claim: done before, a
  // refused second build would wipe out the Stop meant for the one still running.
  stop->store(false, std::memory_order_release);
  auto outcome = build_job(request, assets, root, *stop, call.channel("onEvent"),
                           cutdowns::song_structure(call.app(), root));
  // The writing is over here, whether it worked or not, so the claim ends before the error check
  // and before the note; the next job needn't wait for either.
  writing.reset();
  if (!outcome) return sentence(outcome.error());
  // What the note returns doesn't decide the command's result: it is passed to `with_note` along
  // with the answer, and the build still counts as done.
  auto unrecorded = studio::note(call.app(), quor_core::audit::Action::Build, root,
                                 fmt::format("{} bounced, every one checked after writing",
                                             quor_core::text::count(outcome->files, "file", "files")),
                                 outcome->files, outcome->out_dir);
  auto text = build::outcome_json(*outcome);
  if (!text) return sentence(text.error());
  return studio::with_note(std::move(*text), unrecorded);
}

Answer undo_build(Call& call) {
  QUOR_TRY_ANSWER(const auto out_text, call.arg<std::string>("outDir"));
  QUOR_TRY_ANSWER(const auto out_dir, checked_path(out_text));
  // A folder without the record of a build is refused here, even when its name matches one, and
  // nothing is noted for it.
  auto undone = build::undo(out_dir);
  if (!undone) return sentence(undone.error());
  auto unrecorded = studio::note(
      call.app(), quor_core::audit::Action::BuildUndo, out_dir,
      fmt::format("{} Zelv wrote were removed", quor_core::text::count(undone->removed, "file", "files")),
      undone->removed, std::nullopt);
  return studio::with_note(json_answer(RemovedResult{undone->removed, undone->folder_kept}), unrecorded);
}

Answer plan_convert(Call& call) {
  QUOR_TRY_ANSWER(const auto args, convert_args(call));
  // Planning takes no claim on `build_running`, so a conversion can be planned while another job
  // writes.
  auto plan = quor_core::convert::plan(args.root, args.assets, args.request);
  if (!plan) return sentence(plan.error());
  return json_answer(*plan);
}

namespace {

// A converted copy gets its source's title, artist, album, genre and the rest through the
// metadata engine; the labels of the fields the copy can't hold are handed back.
quor_core::Result<std::vector<std::string>> carry_tags(const std::filesystem::path& source,
                                                       const std::filesystem::path& converted) {
  // `left` holds the fields the copy has no place for; when it is empty the list of labels is
  // empty too.
  QUOR_TRY(const auto left, quor_core::metadata::carry(source, converted));
  std::vector<std::string> labels;
  for (const auto field : left) labels.emplace_back(quor_core::metadata::label(field));
  return labels;
}

}  // namespace

Answer run_convert(Call& call) {
  QUOR_TRY_ANSWER(const auto args, convert_args(call));
  AppState& state = call.state();
  // The same flag as `run_build`, so a build and a conversion can't write at the same time.
  auto writing = Busy::take(state.build_running);
  if (!writing) return std::unexpected(std::string(kWriterRunning));
  const StopFlag stop = state.build_cancel;
  stop->store(false, std::memory_order_release);
  const Channel events = call.channel("onEvent");
  // Run inside a lambda so that a failed plan returns a `Result` into `outcome` instead of leaving
  // `run_convert`. Planning and writing errors then share one way out, past the release of the
  // claim.
  auto outcome = [&]() -> quor_core::Result<build::ConvertOutcome> {
    QUOR_TRY(const auto plan, quor_core::convert::plan(args.root, args.assets, args.request));
    return build::run_conversion(
        plan, *stop,
        [&](std::uint64_t done, std::uint64_t total, std::string_view name) {
          // `name` is a view, so the message takes its own copy. It is sent before the hold, as in
          // a build.
          send_convert_progress(events, ConvertFile{done, total, std::string(name)});
          // End-to-end tests press Stop half-way through, whatever the machine's speed.
          if (done * 2 >= total && done < total) seams::hold("convert", args.root, *stop);
        },
        carry_tags);
  }();
  writing.reset();
  if (!outcome) return sentence(outcome.error());
  auto unrecorded =
      studio::note(call.app(), quor_core::audit::Action::Convert, args.root,
                   fmt::format("{} written ({} converted)",
                               quor_core::text::count(outcome->files, "file", "files"), outcome->converted),
                   outcome->files, outcome->out_dir);
  return studio::with_note(json_answer(*outcome), unrecorded);
}

Answer cancel_build(Call& call) {
  // The flag goes up first, so a job whose waiting call is ended by the next two lines already
  // finds it set. With no job running it simply stays set until the next build or conversion
  // clears it.
  call.state().build_cancel->store(true, std::memory_order_release);
  call.state().build_jobs.raise_all();
  protools::stop_builds();
  return null_answer();
}

}  // namespace quor_app
