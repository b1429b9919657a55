// What checking many deliveries at once needs besides the check: finding the deliveries in a
// parent folder, their display and file-name-safe names, writing report files whole, and the
// batch summary as CSV with its one-sentence verdict (its PDF and HTML are made in
// documents/batch_documents.hpp).
//
//   QUOR_TRY(auto folders, batch::deliveries_in(parent, reports));   // sorted by lower-case name
//   std::string name = batch::safe("Film: Trailer/Cut?");             // "Film- Trailer-Cut-"
//   QUOR_TRY_VOID(batch::write_atomic(out / "Batch summary.csv", batch::summary_csv(result, 60)));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/receipts/batch.hpp"

namespace quor_core::delivery::batch {

// The most characters a safe name keeps.
inline constexpr std::size_t kSafeNameChars = 80;
// The most bytes a report label keeps: with the longest name made from it, " - delivery
// report.html", it fits the 255 bytes a file name may hold, whatever script the name is in.
inline constexpr std::size_t kLabelBytes = 255 - std::string_view(" - delivery report.html").size();

// The folders directly inside `parent` that are deliveries, sorted with `by_lower_name`: hidden
// names, a folder named "Zelv reports" and any folder inside or around `reports` are left out.
// With no such folder but loose files, the parent alone; with neither, none. Errors: NotAFolder
// for a parent that is no folder; Io at the parent when it can't be listed.
[[nodiscard]] Result<std::vector<std::filesystem::path>> deliveries_in(
    const std::filesystem::path& parent, const std::optional<std::filesystem::path>& reports);

// The last component when it is a plain name, else the whole path; bytes not UTF-8 replaced.
[[nodiscard]] std::string name_of(const std::filesystem::path& path);
// True when `inner` is `outer` or lies inside it, both resolved where they can be.
[[nodiscard]] bool within(const std::filesystem::path& inner, const std::filesystem::path& outer);
// Display names compared lower-cased, byte by byte; a prefix sorts first.
[[nodiscard]] bool by_lower_name(const std::filesystem::path& a, const std::filesystem::path& b);

// A name for report files: characters file systems refuse become "-", control characters a space,
// white space and dots trimmed from the ends, the first 80 characters kept; "Delivery" for nothing.
[[nodiscard]] std::string safe(std::string_view name);
// `base` (already safe), or `base` cut to leave room and followed by " 2", " 3", ... : the first
// that `taken` refuses, so the result stays within 80 characters and `kLabelBytes` bytes, and safe
// of it is itself.
[[nodiscard]] std::string numbered_safe(std::string_view base,
                                        const std::function<bool(std::string_view)>& taken);

// Writes the whole file beside its target and renames it into place: a reader sees the old file
// or the new one, never half. Errors: Io.
[[nodiscard]] Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Where the reports of one checked delivery go.
struct ReportTarget {
  std::filesystem::path folder;
  std::string label;                            // what the report names are made from
  std::string stem;                             // safe of the label, then " - delivery report"
  std::vector<std::filesystem::path>* written;  // the item's reports
};

// A suffix of four characters or more ending in ".txt" names "{safe label} - {suffix}"; any other
// is an extension of the stem. The path written is appended to the list. Errors: Io.
[[nodiscard]] Result<void> write_report_file(const ReportTarget& target, std::string_view suffix,
                                             std::string_view bytes);

// "Meets the spec", "Doesn't meet the spec", "Couldn't be checked".
[[nodiscard]] std::string_view outcome_words(BatchOutcome outcome) noexcept;
// What the summaries count as warnings: warnings and failures of warning-only rules.
[[nodiscard]] std::uint64_t warning_count(const Counts& counts) noexcept;
// The file name of the item's first report; empty when it has none.
[[nodiscard]] std::string first_report_name(const BatchItem& item);
// The thirteen column names of the summary CSV and the watch log, as one CSV line.
[[nodiscard]] std::string csv_header();
// One CSV line for one checked delivery.
[[nodiscard]] std::string item_row(const BatchItem& item, std::string_view spec_name,
                                   std::uint32_t spec_revision, std::int32_t offset_mins);
// The receipt decision in one line; empty without an intake.
[[nodiscard]] std::string intake_line(const std::optional<intake::Intake>& intake);
// "3 deliveries: 2 meet the spec, 1 doesn't" and its clauses; no closing full stop.
[[nodiscard]] std::string summary_sentence(const BatchResult& result);

[[nodiscard]] std::string summary_csv(const BatchResult& result, std::int32_t offset_mins);

}  // namespace quor_core::delivery::batch
