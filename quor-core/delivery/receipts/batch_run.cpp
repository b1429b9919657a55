/*
 * Checks delivery folders one by one and gathers their reports, the summaries and a JSON record in
 * one new folder. `run` makes all its refusals before it creates anything, then hands each folder
 * to check_delivery with one shared DeliveryJob, and counts outcomes and writes the summaries at
 * the end. A folder that can't be checked becomes an item and the run goes on, but a failed write
 * ends the run with an error. A cancelled check comes back as an empty optional, which `run` turns
 * into `stopped`.
 */
#include "quor-core/delivery/receipts/batch_run.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "quor-core/base/files.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/check.hpp"
#include "quor-core/delivery/csv.hpp"
#include "quor-core/delivery/receipts/assess.hpp"
#include "quor-core/delivery/spec/spec_check.hpp"
#include "quor-core/delivery/verdict.hpp"

namespace quor_core::delivery::batch {
namespace fs = std::filesystem;

namespace {

// Recognises the problem by its wording, so this phrase has to stay in step with the text
// spec::problems produces. If they drift apart, `run` refuses specifications whose only trouble is
// a rule it doesn't know.
bool unknown_rule(std::string_view problem) {
  return problem.find("isn't one this version of Zelv knows") != std::string_view::npos;
}

}  // namespace

Result<std::optional<BatchItem>> check_delivery(const fs::path& folder, const fs::path& folder_out,
                                                const std::string& label, const DeliveryJob& job) {
  BatchItem item;
  item.folder = folder;
  item.name = name_of(folder);
  // Set first so that the early return for a failed check already carries the right outcome.
  item.outcome = BatchOutcome::Error;
  item.checked_unix = platform::now_unix();

  // `job.progress` may be empty, and calling an empty std::function throws, hence the wrapper.
  auto progress = [&job](CheckProgress p) {
    if (job.progress) job.progress(p);
  };
  auto report = check(folder, job.spec, progress, job.cancel);
  if (!report) {
    // Tested before the failure is recorded, so a stop by the user never shows up as an Error
    // item.
    if (report.error().is_cancelled()) return std::optional<BatchItem>();
    item.verdict = std::string(outcome_words(BatchOutcome::Error));
    item.error = report.error().display();
    return std::optional<BatchItem>(std::move(item));
  }
  // The outcome is final from here. If the receipt step fails later, only `error` is filled in, so
  // an item can be Passed and still carry an error text.
  item.outcome = report->passed ? BatchOutcome::Passed : BatchOutcome::Failed;
  item.verdict = document::verdict(*report);
  item.counts = report->counts;
  item.files = report->files.size();

  const std::string date = brand::date_time(item.checked_unix, job.offset_mins);
  // The target points into `item.reports`, so `item` must stay where it is until the last report
  // is written.
  const ReportTarget target{folder_out, label, label + " - delivery report", &item.reports};
  if (job.formats.html) {
    QUOR_TRY_VOID(write_report_file(target, "html", job.documents.report_html(*report, job.branding, date)));
  }
  if (job.formats.pdf) {
    QUOR_TRY_VOID(write_report_file(target, "pdf", job.documents.report_pdf(*report, job.branding, date)));
  }
  if (job.formats.csv) QUOR_TRY_VOID(write_report_file(target, "csv", report_csv(*report)));

  auto in = intake::assess(folder, job.spec, *report, job.reply, job.cancel);
  if (!in) {
    if (in.error().is_cancelled()) return std::optional<BatchItem>();
    item.error = fmt::format("The receipt couldn't be compared: {}", in.error().display());
    return std::optional<BatchItem>(std::move(item));
  }
  // Written before the move below, which would take the reply out of `in`.
  if (in->reply) QUOR_TRY_VOID(write_report_file(target, "reply to sender.txt", *in->reply));
  item.intake = std::move(*in);
  return std::optional<BatchItem>(std::move(item));
}

std::string file_stamp(std::int64_t unix_secs, std::int32_t offset_mins) {
  std::string stamp = brand::date_time_iso(unix_secs, offset_mins);
  // A colon is not allowed in Windows file names, so 10:05 becomes 10.05.
  std::ranges::replace(stamp, ':', '.');
  return stamp;
}

Result<fs::path> create_numbered_dir(const fs::path& parent, const std::string& name) {
  return files::create_numbered_folder(parent, name);
}

Result<BatchResult> run(const std::vector<fs::path>& folders, const BatchOptions& options,
                        const BatchDocuments& documents, const BatchEvents& events,
                        const std::atomic<bool>& cancel) {
  if (folders.empty()) return std::unexpected(QuorError::message(std::string(kNoFolders)));
  // All remaining problems are collected, so the user sees them in one message and not one per
  // attempt.
  std::vector<std::string> problems;
  for (std::string& p : spec::problems(options.spec))
    if (!unknown_rule(p)) problems.push_back(std::move(p));
  if (!problems.empty())
    return std::unexpected(QuorError::message(fmt::format("{}", fmt::join(problems, " "))));
  std::error_code ec;
  if (!fs::is_directory(options.output, ec))
    return std::unexpected(QuorError::message(std::string(kReportsFolderGone)));
  // Every folder is looked at before the batch folder is made, so a bad one at the end of the list
  // still leaves nothing written.
  for (const fs::path& folder : folders) {
    if (within(options.output, folder))
      return std::unexpected(QuorError::message(
          fmt::format("The reports folder is inside the delivery \"{}\". Choose a reports folder outside the "
                      "deliveries, so nothing is written into them.",
                      name_of(folder))));
  }

  // Needs a name of its own because DeliveryJob keeps a reference to it for the whole loop.
  const brand::Branding branding = options.branding.value_or(brand::Branding{});
  BatchResult result;
  result.spec_name = options.spec.name;
  result.spec_revision = options.spec.revision;
  result.started_unix = platform::now_unix();
  QUOR_TRY(result.out_dir, create_numbered_dir(options.output, "Batch " + file_stamp(result.started_unix,
                                                                                     options.offset_mins)));

  const DeliveryJob job{options.spec,        branding,      documents, options.formats,
                        options.offset_mins, options.reply, cancel,    events.check};
  // Report names of this run by what a Mac's drive tells apart: it takes "Émilie" and "émilie"
  // for one name, so the second delivery's reports would replace the first's.
  std::vector<std::string> taken;
  auto is_taken = [&](std::string_view n) {
    return std::ranges::find(taken, text::name_clash_key(n)) != taken.end();
  };

  // A flag raised before the run skips the loop, but the summaries and the record are still
  // written, with no items.
  result.stopped = cancel.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < folders.size() && !result.stopped; ++i) {
    const std::string name = name_of(folders[i]);
    if (events.started) events.started(i, folders.size(), name);
    // The name is made safe first and then numbered until its clash key is free. "Mix", "Mix",
    // "mix" become "Mix", "Mix 2", "mix 3", as "mix 2" clashes with "Mix 2". The key stored next
    // is that of the final label, not of the folder name.
    const std::string label = numbered_safe(safe(name), is_taken);
    taken.push_back(text::name_clash_key(label));
    QUOR_TRY(std::optional<BatchItem> item, check_delivery(folders[i], result.out_dir, label, job));
    if (!item) {
      result.stopped = true;
      break;
    }
    if (events.done) events.done(i, *item);
    result.items.push_back(std::move(*item));
    // A cancel that arrives after the last delivery is no stop, since nothing was left undone:
    // with three folders, i = 2 fails the first test.
    if (i + 1 < folders.size() && cancel.load(std::memory_order_relaxed)) result.stopped = true;
  }

  // Counted from the items kept, so the three totals add up to items.size() and a cancelled
  // delivery is in none of them.
  for (const BatchItem& item : result.items) {
    switch (item.outcome) {
      case BatchOutcome::Passed: ++result.passed; break;
      case BatchOutcome::Failed: ++result.failed; break;
      case BatchOutcome::Error: ++result.errors; break;
    }
  }
  result.finished_unix = platform::now_unix();
  const std::string date = brand::date_time(result.started_unix, options.offset_mins);
  auto summary = [&](std::string_view file, std::string_view bytes) -> Result<void> {
    const fs::path path = result.out_dir / file;
    QUOR_TRY_VOID(write_atomic(path, bytes));
    // Listed only once the write has succeeded.
    result.summary.push_back(path);
    return {};
  };
  if (options.formats.html)
    QUOR_TRY_VOID(summary("Batch summary.html", documents.summary_html(result, branding, date)));
  if (options.formats.pdf)
    QUOR_TRY_VOID(summary("Batch summary.pdf", documents.summary_pdf(result, branding, date)));
  QUOR_TRY_VOID(summary("Batch summary.csv", summary_csv(result, options.offset_mins)));
  // Made last, so that the record lists every summary file written above; it does not list itself.
  QUOR_TRY(std::string record, batch_file_text(result));
  QUOR_TRY_VOID(write_atomic(result.out_dir / ".zelv-batch.json", record));
  return result;
}

}  // namespace quor_core::delivery::batch
