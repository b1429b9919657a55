// A delivery check in plain words, for the people who read and fix it: the summary that ends a
// delivery report (one headline for the whole check, and per file or track its verdict in words
// and its findings), the fix text of each rule result and the small texts shared by receipts,
// documents and the CSV (counts, where in a file, "n files"); and the hand-over to whoever fixes
// the audio: a QC sheet with one row per finding that didn't pass, and for every file with timed
// findings a REAPER region list, an Audacity label track and a plain marker CSV, all in a new
// folder beside (never inside) the delivery.
//
//   result.fix = plain::fix_for(result);
//   report.plain = plain::summarise(report);   // "Not ready to send: 1 problem to fix in 1 file or track."
//   QUOR_TRY(auto written, plain::write_qc(report, chosen));   // {".../Mix QC sheet/QC sheet.csv", ...}
//
// The summary records are part of every report, so this header names the report without
// including it; summary.cpp makes the summary and texts, receipts/qc_sheet.cpp the hand-over.
// Every key of the records is always written and required on reading; each record may also be
// given as an array of its values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/counts.hpp"
#include "quor-core/delivery/quality/quality.hpp"
#include "quor-core/delivery/rule.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery {
struct DeliveryReport;
}  // namespace quor_core::delivery

namespace quor_core::delivery::plain {

// The kind of an item about part of the delivery that wasn't checked at all.
inline constexpr std::string_view kNotCheckedKind = "not checked";
// The kind of an item for audio the check left out on purpose (references, hidden or archived
// files, the program's own output): it doesn't block the delivery, but isn't a pass either.
inline constexpr std::string_view kLeftOutKind = "left out";

struct PlainItem {
  std::string what;
  std::string where;
  std::string fix;
  bool blocks = false;  // the delivery cannot pass: a failed must-pass rule, or a part not checked
  std::string kind;     // "pass", "fail", "warning", "couldn't measure" or "not checked"; read as any text
  friend bool operator==(const PlainItem&, const PlainItem&) = default;
};
QUOR_JSON_RECORD(PlainItem);

struct PlainFile {
  std::string subject;
  std::string verdict;
  std::vector<PlainItem> items;
  friend bool operator==(const PlainFile&, const PlainFile&) = default;
};
QUOR_JSON_RECORD(PlainFile);

struct PlainSummary {
  std::string headline;
  std::vector<PlainFile> files;
  // The counts as everything shows them ("12 passed · 1 failed · 2 warnings"): a failure of a
  // warning-only rule is a warning here, as on the cards, in Batch and on the receipt. Empty
  // when missing, and left out when empty.
  std::string counts;
  friend bool operator==(const PlainSummary&, const PlainSummary&) = default;
};
QUOR_JSON_RECORD(PlainSummary);

// The summary of a finished report (its results and counts are read).
[[nodiscard]] PlainSummary summarise(const DeliveryReport& report);

// How to put the result's problem right.
[[nodiscard]] std::string fix_for(const RuleResult& result);

// The first four spans' times ("0:10.0–0:10.5, 1:02.0"), with " and {} more" past four.
[[nodiscard]] std::string where_text(const std::vector<quality::Span>& spans);

// "12 passed · 1 failed · 2 warnings · 1 couldn't measure", the zero parts after the first left out.
[[nodiscard]] std::string counts_line(const Counts& counts);

// One finding placed on a file's timeline, borrowed from the report.
using Marker = std::pair<const RuleResult*, const quality::Span*>;

// "Clipping", "True peak over the ceiling", ... as people read a span's kind.
[[nodiscard]] std::string_view span_label(quality::SpanKind kind);

// "{rule label}: {worst}".
[[nodiscard]] std::string marker_name(Rule rule, const quality::Span& span);

// The text of "QC sheet.csv": a header, then every result that didn't pass, one row per span.
[[nodiscard]] std::string qc_csv(const DeliveryReport& report);

// The spans of `subject`'s results that didn't pass, by start time (report and span order kept
// for equal starts).
[[nodiscard]] std::vector<Marker> markers_for(const DeliveryReport& report, std::string_view subject);

[[nodiscard]] std::string markers_csv(const DeliveryReport& report, std::string_view subject);
[[nodiscard]] std::string markers_reaper(const DeliveryReport& report, std::string_view subject);
[[nodiscard]] std::string markers_audacity(const DeliveryReport& report, std::string_view subject);

// Makes "{delivery} QC sheet" (or "… 2" up to "… 999") inside `destination` and writes the QC
// sheet there, and the three marker lists of every file with markers under "Markers/". Files of
// the same name in different folders get "2", "3", ... after the second and later names; names
// past 200 bytes are cut between letters, so that every name made fits the drive. The
// folder is filled under a hidden name in `destination` and appears whole or not at all. Gives the
// paths written, in order. Errors: Io naming the path that failed as it would have been in the
// folder; nothing is left behind.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_qc(const DeliveryReport& report,
                                                                  const std::filesystem::path& destination);

}  // namespace quor_core::delivery::plain
