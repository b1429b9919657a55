// A batch run: several delivery folders checked one after another against one specification, each
// with its reports and, where the receipt step drafts one, a reply to the sender, then the batch
// summaries and ".zelv-batch.json", all in one new "Batch {date time}" folder of the reports
// folder. The deliveries are only read. The watch folder checks each settled delivery the same way.
//
//   std::atomic<bool> cancel{false};
//   QUOR_TRY(BatchResult result, batch::run(folders, options, batch::documents(), events, cancel));
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/receipts/batch.hpp"
#include "quor-core/delivery/receipts/batch_summary.hpp"
#include "quor-core/delivery/report.hpp"

namespace quor_core::delivery::batch {

inline constexpr std::string_view kNoFolders = "Add at least one delivery folder to the batch.";
inline constexpr std::string_view kReportsFolderGone = "The reports folder can't be found. Choose it again.";

// Where a run or a watch pass tells how it is getting on. Every member may be empty; `check` is
// called from the check's pool threads.
struct BatchEvents {
  std::function<void(std::uint64_t index, std::uint64_t total, const std::string& name)> started;
  std::function<void(const CheckProgress&)> check;
  std::function<void(std::uint64_t index, const BatchItem&)> done;
};

// How the documents of a run look: each delivery's report and the batch summary, as HTML and as
// PDF, with the studio's branding. The run decides which it writes and where; the documents
// module makes them (`batch::documents()` in documents/batch_documents.hpp), which keeps this
// folder below it. A member may be left out only where the formats never ask for it.
struct BatchDocuments {
  using Report = std::string (*)(const DeliveryReport& report, const brand::Branding& branding,
                                 std::string_view checked_at);
  using Summary = std::string (*)(const BatchResult& result, const brand::Branding& branding,
                                  std::string_view checked_at);
  Report report_html = nullptr;
  Report report_pdf = nullptr;
  Summary summary_html = nullptr;
  Summary summary_pdf = nullptr;
};

// How every delivery of one run or pass is checked and reported.
struct DeliveryJob {
  const spec::DeliverySpec& spec;
  const brand::Branding& branding;
  const BatchDocuments& documents;
  ReportFormats formats;
  std::int32_t offset_mins = 0;
  const reply::ReplyRequest& reply;
  const std::atomic<bool>& cancel;
  std::function<void(const CheckProgress&)> progress;
};

// Checks the delivery in `folder` and writes its reports into `folder_out` under `label` (its
// documents "{label} - delivery report.{ext}", its reply "{label} - reply to sender.txt"; the label
// already safe). None when the check or the receipt step was cancelled. A delivery that can't be
// checked, or whose receipt can't be compared, is an item that says so. Errors: a failed write.
[[nodiscard]] Result<std::optional<BatchItem>> check_delivery(const std::filesystem::path& folder,
                                                              const std::filesystem::path& folder_out,
                                                              const std::string& label,
                                                              const DeliveryJob& job);

// The local date and time for a file name, hours and minutes joined by a full stop:
// "2025-03-07 10.05". Batch folders and watch reports are named from it.
[[nodiscard]] std::string file_stamp(std::int64_t unix_secs, std::int32_t offset_mins);

// Makes "{name}" inside `parent`, or "{name} 2", "{name} 3", ... when taken, exclusively: two runs
// started in the same minute never share a folder. Errors: Io at the last name tried.
[[nodiscard]] Result<std::filesystem::path> create_numbered_dir(const std::filesystem::path& parent,
                                                                const std::string& name);

// The run. Errors (Message): kNoFolders; the specification's problems (rules from newer versions
// aside) joined by spaces; kReportsFolderGone; the reports folder inside a delivery. Io when the
// batch folder or any file of the run can't be written. A stop is no error: `stopped` is true.
[[nodiscard]] Result<BatchResult> run(const std::vector<std::filesystem::path>& folders,
                                      const BatchOptions& options, const BatchDocuments& documents,
                                      const BatchEvents& events, const std::atomic<bool>& cancel);

}  // namespace quor_core::delivery::batch
