/*
 * Carries out the two cutdown commands: delivering a track's cutdowns and removing a delivery. A
 * run settles its arguments, destination and spec first, then measures the track, delivers while
 * progress goes out on the channel, records the choices, checks the result if a spec was given,
 * and ends with an audit note. Up to the delivery a problem ends the run with an error; afterwards
 * the files exist, so a failed check becomes a sentence in the answer. Listing the receipt in the
 * folder's manifest ties the check to a later undo.
 */
#include "app/cutdown/run.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/answers.hpp"
#include "app/cutdown/progress.hpp"
#include "app/cutdown/services.hpp"
#include "app/paths.hpp"
#include "app/studio/note.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/version.hpp"
#include "quor-core/cutdown/deliver/audition.hpp"
#include "quor-core/cutdown/deliver/write.hpp"
#include "quor-core/cutdown/plan.hpp"
#include "quor-core/delivery/check.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/delivery/verdict.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/model/branding.hpp"

namespace quor_app::cutdowns {
namespace fs = std::filesystem;
namespace deliver = quor_core::cutdown::deliver;

namespace {

// Without a spec the three optionals stay empty. After a finished check they are all set; after an
// unfinished one `verdict` alone is, holding the sentence from `check_unfinished`.
struct RunAnswer {
  deliver::Delivered result;
  std::optional<std::string> verdict;
  std::optional<bool> passed;
  std::optional<std::string> receipt;
};

const quor_core::json::Table& json_table(const RunAnswer*) {
  // clang-format off
  static const quor_core::json::Record<RunAnswer> t = quor_core::json::record<RunAnswer>("RunAnswer")
      .field<&RunAnswer::result>("result")
      .field<&RunAnswer::verdict>("verdict")
      .field<&RunAnswer::passed>("passed")
      .field<&RunAnswer::receipt>("receipt");
  // clang-format on
  return t;
}

std::string check_unfinished(std::string_view reason) {
  return fmt::format(
      "The cutdowns were made, but the check against the spec didn't finish ({}). Check the folder on the "
      "Delivery screen.",
      reason);
}

// The check of the made folder, its receipt and the receipt's place in the folder's manifest.
quor_core::Result<RunAnswer> checked(RunAnswer answer, const quor_core::delivery::spec::DeliverySpec& spec,
                                     const std::atomic<bool>& stop, const std::string& when) {
  namespace receipt = quor_core::delivery::receipt;
  const fs::path& out = answer.result.out_dir;
  QUOR_TRY(auto report, quor_core::delivery::check(
                            out, spec, [](quor_core::delivery::CheckProgress) {}, stop));
  QUOR_TRY(auto hashed, receipt::hash_folder(out, stop));
  auto made = receipt::make(report, std::move(hashed), std::string(quor_core::version::kNumber), when);
  made.cutdowns = answer.result.edits;
  QUOR_TRY(auto written, write_listed_receipt(made, out));
  // Set only once the receipt is written and listed, so an answer never names a receipt that was
  // taken away again.
  answer.verdict = quor_core::delivery::document::verdict(report);
  answer.passed = report.passed;
  answer.receipt = written.string();
  return answer;
}

// The receipt files lying directly in `folder`, by name.
std::set<std::string> receipts_in(const fs::path& folder) {
  // The error code keeps the walk from throwing on a folder that can't be opened; that gives an
  // empty set.
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (quor_core::delivery::receipt::is_receipt_file(name) && it->is_regular_file(ec)) names.insert(name);
  }
  return names;
}

std::vector<std::string> audit_details(const deliver::Delivered& d) {
  std::vector<std::string> lines;
  for (const auto& e : d.edits) {
    std::string fixes;
    // The separator goes in front of each fix, so the text joins straight onto the verdict on the
    // joins: fixes A and B give "all pass; A, B", and no fixes add nothing.
    for (std::size_t i = 0; i < e.fixes.size(); ++i) fixes += (i == 0 ? "; " : ", ") + e.fixes[i];
    lines.push_back(fmt::format("{} s ({}): bars {}; {} join(s), {}{}",
                                quor_core::cutdown::secs_text(e.length), e.kind, e.bars, e.joins,
                                e.joins_ok ? "all pass" : "check by ear", fixes));
  }
  for (const auto& r : d.refused) lines.push_back(r.why);
  return lines;
}

}  // namespace

quor_core::Result<fs::path> write_listed_receipt(const quor_core::delivery::receipt::Receipt& receipt,
                                                 const fs::path& folder) {
  namespace receipts = quor_core::delivery::receipt;
  // Must be taken before the write: the cleanup below removes what isn't in this set, so receipts
  // of earlier checks survive, while a file left by a half-done write goes.
  const auto before = receipts_in(folder);
  auto written = receipts::write(receipt, folder);
  // A failed write skips the manifest and passes its error into `listed`, so one test covers both
  // steps.
  auto listed = written ? deliver::add_to_manifest(folder, {written->first, written->second})
                        : quor_core::Result<void>(std::unexpected(written.error()));
  if (listed) return written->first;
  // Unlisted, a receipt would outlive an undo and vouch for a check the answer says didn't finish.
  for (const auto& name : receipts_in(folder)) {
    // A failed removal is ignored so that the caller gets the error that caused the cleanup.
    std::error_code ignored;
    if (!before.contains(name)) fs::remove(folder / name, ignored);
  }
  return std::unexpected(std::move(listed).error());
}

Answer cutdown_run(Call& call) {
  QUOR_TRY_ANSWER(const auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(const auto options, call.arg<deliver::CutdownOptions>("options"));
  QUOR_TRY_ANSWER(const auto destination_text, call.optional_arg<std::string>("destination"));
  QUOR_TRY_ANSWER(const auto spec_text, call.optional_arg<std::string>("specPath"));
  QUOR_TRY_ANSWER(const auto offset, call.optional_arg<std::int32_t>("offsetMins"));
  QUOR_TRY_ANSWER(const auto stems_key, call.optional_arg<std::string>("stemsKey"));
  QUOR_TRY_ANSWER(const auto folder, checked_path(folder_text));
  fs::path destination;
  if (destination_text) {
    QUOR_TRY_ANSWER(destination, checked_path(*destination_text));
  } else {
    // The root is its own parent, and a bare relative name has none, so neither has a place beside
    // it. "/music/song" writes into "/music".
    if (!folder.has_parent_path() || folder.parent_path() == folder)
      return std::unexpected(std::string("This folder has no folder above it to write into."));
    destination = folder.parent_path();
  }
  // Said of the folder asked for before the track is read, not of the run's working folder in it.
  if (std::error_code ec; !fs::is_directory(destination, ec))
    return error_answer(quor_core::QuorError::not_a_folder(destination));
  // Read before the long work, so a spec that can't be read ends the run before anything is made.
  std::optional<quor_core::delivery::spec::DeliverySpec> spec;
  if (spec_text) {
    QUOR_TRY_ANSWER(const auto spec_path, checked_path(*spec_text));
    QUOR_TRY_ANSWER(spec, quor_core::delivery::receipt::spec_in(spec_path));
  }
  // Fixed before the measuring starts, so the receipt carries the time the run began, not the time
  // its check ended. Without an offset, 0 is used.
  const std::string when =
      quor_core::brand::date_time_iso(quor_core::platform::now_unix(), offset.value_or(0));
  // The registry behind `cancel_all` holds flags weakly. This handle must live until the check is
  // over, or a cancel would no longer reach the run.
  const Stop stop = new_stop();
  const Channel events = call.channel("onEvent");

  (void)send_cutdown_progress(events, CutdownEvent{Measuring{}});
  // Refresh is false: if the kept track is of this folder and its stems have since changed, the
  // run ends with an error and doesn't analyse them anew.
  QUOR_TRY_ANSWER(const auto track, measured(call.app(), folder, false, stems_key, *stop));
  const auto learned = taste(call.app());
  const deliver::ProgressSink sink = [&](const deliver::DeliverProgress& p) {
    if (p.writing)
      (void)send_cutdown_progress(events, CutdownEvent{progress::Counted{p.done, p.total}});
    else
      (void)send_cutdown_progress(events, CutdownEvent{Rendering{p.length, p.done, p.total}});
  };
  auto delivered = deliver::deliver(*track, options, destination, *stop, sink, learned);
  // Returning here skips the learning, the check and the audit note, so a failed delivery leaves
  // nothing in the choices log.
  if (!delivered) return error_answer(delivered.error());
  allow_playback(call.player(), delivered->out_dir);
  // What the user kept teaches the ranking; a log that can't be written costs only that.
  if (const auto log = choices_path(call.app())) {
    const auto now = quor_core::platform::now_unix();
    (void)quor_core::cutdown::learn::record(
        *log, deliver::choices_for(*track, options.choices, delivered->edits, learned, now));
  }

  // `delivered` is moved from here; later steps must read `answer.result`.
  RunAnswer answer{std::move(*delivered), std::nullopt, std::nullopt, std::nullopt};
  if (spec) {
    // `checked` works on a copy, so after a failure `answer` still holds the whole delivery.
    auto result = checked(answer, *spec, *stop, when);
    if (result)
      answer = std::move(*result);
    else
      answer.verdict = check_unfinished(result.error().display());
  }

  std::string lengths;
  for (const auto& e : answer.result.edits)
    lengths += (lengths.empty() ? "" : ", ") + quor_core::cutdown::secs_text(e.length) + " s";
  // No edits means no lengths to name, hence the separate wording. Otherwise the lengths are
  // joined with commas, as in "Made cutdowns: 30 s, 15 s".
  const std::string summary =
      lengths.empty() ? std::string("Made cutdowns: full-length mixes only") : "Made cutdowns: " + lengths;
  // The file count is the delivery's own; receipt files added by the check are not in it.
  auto unrecorded =
      studio::note_with(call.app(), quor_core::audit::Action::Cutdowns, folder, summary,
                        answer.result.files.size(), answer.result.out_dir, audit_details(answer.result));
  return studio::with_note(json_answer(answer), unrecorded);
}

Answer cutdown_undo(Call& call) {
  QUOR_TRY_ANSWER(const auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(const auto folder, checked_path(folder_text));
  auto undone = deliver::undo(folder);
  // A failed undo returns before the note, so the log doesn't claim a removal.
  if (!undone) return error_answer(undone.error());
  auto unrecorded = studio::note(
      call.app(), quor_core::audit::Action::CutdownsUndo, folder,
      fmt::format("Removed the cutdowns ({})", quor_core::text::count(undone->removed, "file", "files")),
      undone->removed, std::nullopt);
  return studio::with_note(
      serialize_removed_result({.removed = undone->removed, .folder_kept = undone->kept}), unrecorded);
}

}  // namespace quor_app::cutdowns
