// The hand-over of a check to whoever fixes the audio: a QC sheet with one row per finding that
// didn't pass, and for every file with timed findings a REAPER region list, an Audacity label
// track and a plain marker CSV, all in a new folder beside (never inside) the delivery.
//
//   QUOR_TRY(auto written, plain::write_qc(report, chosen));   // {".../Mix QC sheet/QC sheet.csv", ...}
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/quality.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/rule.hpp"

namespace quor_core::delivery::plain {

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
// the same name in different folders get "2", "3", ... after the second and later names. The
// folder is filled under a hidden name in `destination` and appears whole or not at all. Gives the
// paths written, in order. Errors: Io naming the path that failed as it would have been in the
// folder; nothing is left behind.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_qc(const DeliveryReport& report,
                                                                  const std::filesystem::path& destination);

}  // namespace quor_core::delivery::plain
