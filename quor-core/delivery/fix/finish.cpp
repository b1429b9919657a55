/*
 * Finishes a copy in its own folder, in an order that matters. The loudness values come from the
 * check's report, so the check runs first; writing them changes the mixes, so the folder is hashed
 * for the receipt only after that; and the receipt can be listed only once it exists. One
 * `HashMemo` is handed to every manifest write, and the loudness tally feeds both the receipt's
 * record and the outcome.
 */
#include "quor-core/delivery/fix/finish.hpp"
#include "quor-core/delivery/bext.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "quor-core/base/files.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/delivery/check.hpp"
#include "quor-core/delivery/fix/record.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/apply.hpp"
#include "quor-core/metadata/formats/riff.hpp"
#include "quor-core/metadata/io.hpp"

namespace quor_core::delivery::fix {

namespace {

namespace fs = std::filesystem;

bool wants_bext(const FixPlan& plan) {
  return std::any_of(plan.steps.begin(), plan.steps.end(),
                     [](const FixStep& s) { return s.kind == StepKind::Bext; });
}

// Gives one mix its measured loudness through a staging file beside it whose stored audio bytes
// must hash as the mix's do.
Result<void> loudness_into(const fs::path& folder, const FileFacts& f) {
  QUOR_TRY(const auto path, files::contained_path(folder, f.rel_path));
  QUOR_TRY(auto staged, publish::Staged::file(path.parent_path(), path.filename().native()));
  // The loudness writer is given the staging file by path, so the handle held here is closed
  // first.
  QUOR_TRY_VOID(staged.close());
  QUOR_TRY_VOID(metadata::riff::write_wav_loudness(path, staged.path(), bext::loudness_of(f)));
  if (metadata::apply::internal::after_tagging) metadata::apply::internal::after_tagging(staged.path());
  // The proof comes before `replace`, so a failure at any earlier step returns with the mix at
  // `path` still as it was.
  QUOR_TRY_VOID(staged.prove_audio(&metadata::stored_audio_hash, path, "bext copy's audio differed"));
  return staged.replace(path);
}

// Each mix is its own file, so several are written at once; the tally keeps the report's order.
BextTally write_loudness(const fs::path& folder, const DeliveryReport& report) {
  std::vector<const FileFacts*> mixes;
  std::set<std::string> seen;
  for (const auto& f : report.files) {
    // The first entry for a path wins, so two workers never rewrite the same mix.
    if (!seen.insert(f.rel_path).second) continue;
    // A mix without a measured loudness isn't eligible, so it isn't reported as skipped either.
    if (f.format_label == "WAV" && !f.is_stem && f.lufs) mixes.push_back(&f);
  }
  // One slot per mix, sized up front: each worker touches only its own index, which needs no lock.
  std::vector<std::optional<std::string>> why(mixes.size());
  (void)parallel::for_each(mixes.size(), parallel::Options{.width = kWriteWidth},
                           [&](std::size_t i) -> Result<void> {
                             auto done = loudness_into(folder, *mixes[i]);
                             if (!done) why[i] = done.error().display();
                             // Success is returned even after a failure, so one bad mix doesn't
                             // count as an error of the whole loop; its reason waits in `why`.
                             return {};
                           });
  BextTally tally;
  tally.eligible = mixes.size();
  // With three mixes of which the second failed, this gives 3 eligible, 2 written and one skipped
  // entry.
  for (std::size_t i = 0; i < mixes.size(); ++i) {
    if (why[i])
      tally.skipped.push_back({mixes[i]->rel_path, *why[i]});
    else
      ++tally.written;
  }
  return tally;
}

}  // namespace

const json::Table& json_table(const FixOutcome*) {
  // clang-format off
  static const json::Record<FixOutcome> t = json::record<FixOutcome>("FixOutcome")
      .field<&FixOutcome::out_dir>("outDir")
      .field<&FixOutcome::report>("report")
      .field<&FixOutcome::still_failing>("stillFailing")
      .field<&FixOutcome::written>("written")
      .field<&FixOutcome::receipt>("receipt")
      .field<&FixOutcome::bext>("bext");
  // clang-format on
  return t;
}

Result<FixOutcome> finish_copy(const fs::path& folder, const FixPlan& plan, const ProgressFn& progress,
                               const spec::DeliverySpec& spec, const std::atomic<bool>& cancel,
                               const std::string& version, const std::string& checked) {
  HashMemo memo;
  // In place before the check, so a cancelled check still leaves a manifest behind.
  QUOR_TRY_VOID(write_manifest(folder, plan, {}, &memo));
  if (progress) progress({FixProgress::Kind::Checking, 0, 0, {}});
  QUOR_TRY(auto report, delivery::check(
                            folder, spec, [](CheckProgress) {}, cancel));

  std::optional<BextTally> tally;
  if (wants_bext(plan)) {
    tally = write_loudness(folder, report);
    // The mixes' bytes have changed, so the hashes listed for them must be brought up to date.
    QUOR_TRY_VOID(write_manifest(folder, plan, {}, &memo));
  }

  if (progress) progress({FixProgress::Kind::Receipt, 0, 0, {}});
  QUOR_TRY(auto hashed, receipt::hash_folder(folder, cancel));
  auto made = receipt::make(report, std::move(hashed), version, checked);
  made.fixed = record(plan, tally ? &*tally : nullptr);
  QUOR_TRY(const auto written, receipt::write(made, folder));
  QUOR_TRY_VOID(write_manifest(folder, plan, {written.first, written.second}, &memo));

  FixOutcome outcome;
  outcome.out_dir = folder;
  // Copied out before `report` is moved into the outcome below.
  for (const auto& r : report.results)
    if (r.outcome == Outcome::Fail && r.severity != spec::Severity::WarningOnly)
      outcome.still_failing.push_back(r);
  outcome.report = std::move(report);
  // Two extras and three planned files, one of them not kept, come to 4.
  outcome.written = plan.extras.size();
  for (const auto& f : plan.files)
    if (f.keep) ++outcome.written;
  outcome.receipt = written.first;
  outcome.bext = tally ? tally->written : 0;
  return outcome;
}

}  // namespace quor_core::delivery::fix
