// A delivery check put into words for people: the rules of a delivery specification as plain
// sentences (for the notes on a received specification and the read-me of a shared package), and
// the whole check as a branded PDF or HTML document. Nothing here writes a file or fails: every
// operation takes a report and gives text or bytes, and the caller saves them.
//
//   for (const auto& line : document::spec_lines(spec)) out += "- " + line + "\n";
//   std::string bytes = document::pdf(report, branding, brand::date_time(now, offset));
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quor-core/delivery/plain.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/model/branding.hpp"

namespace quor_core::delivery::document {

// One sentence per rule the specification sets, in a fixed order; empty for a specification
// without rules. Audiobook and metadata rules, the origin and the change log give none.
[[nodiscard]] std::vector<std::string> spec_lines(const spec::DeliverySpec& spec);

// "{folder} against {spec} (revision {n})", then " from {author}", " (changed by you)" and
// " · checked {checked_at}" where they apply.
[[nodiscard]] std::string subtitle(const DeliveryReport& report, std::string_view checked_at);

// The results as people read them: failures (warning-only ones too), then checks, then what
// couldn't be measured, then passes; report order within each.
[[nodiscard]] std::vector<const RuleResult*> ordered(const DeliveryReport& report);

// Every timed finding that didn't pass, by subject and then start time, at most 400 of them; the
// documents say so under the table when there were more.
[[nodiscard]] std::vector<plain::Marker> qc_rows(const DeliveryReport& report);
inline constexpr std::size_t kMaxQcRows = 400;

// "1:05.3": a time of the QC table, rounded to a tenth first (59.96 reads "1:00.0"); a negative
// time reads as 0:00.0, one that isn't finite "–".
[[nodiscard]] std::string qc_time(double secs);

// The version kinds the package table shows, in kind order: the kinds its rules ask for,
// or else those found in any track; possibly none.
[[nodiscard]] std::vector<versions::VersionKind> package_kinds(const DeliveryReport& report);

// The whole check as an A4 PDF and as one HTML page, with the studio's branding. `checked_at` is
// shown as the time of the check; empty leaves it out.
[[nodiscard]] std::string pdf(const DeliveryReport& report, const brand::Branding& branding,
                              std::string_view checked_at);
[[nodiscard]] std::string html(const DeliveryReport& report, const brand::Branding& branding,
                               std::string_view checked_at);

}  // namespace quor_core::delivery::document
