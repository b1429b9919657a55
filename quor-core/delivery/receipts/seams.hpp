// Stand-ins for the delivery check's texts and specification operations that receipts, intake and
// replies use but that are not part of the engine yet: the labels people read, the verdict and
// folder name of a report, the origin line, the specification's saved text, and whether two
// specifications are one. Each stand-in gives that operation's own "nothing" (no problems, no gap)
// or the plain value it is sure of; once the real operation exists, its stand-in here goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/delivery/counts.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/revisions.hpp"
#include "quor-core/delivery/rule.hpp"
#include "quor-core/delivery/spec.hpp"

namespace quor_core::delivery::seam {

// The rule's label for people; until the labels exist, the rule's own word ("clipping").
[[nodiscard]] std::string rule_label(Rule rule);
// "Pass", "Fail", "Check", "Couldn't measure".
[[nodiscard]] std::string_view outcome_label(Outcome outcome) noexcept;
// "must pass", "warning only".
[[nodiscard]] std::string_view severity_label(spec::Severity severity) noexcept;

// "1 file", "3 files".
[[nodiscard]] std::string plural_files(std::uint64_t n);
// The counts in one line: "12 passed · 1 failed · 2 warnings · 1 couldn't measure".
[[nodiscard]] std::string counts_line(const Counts& counts);
// The report's verdict: its plain summary's headline.
[[nodiscard]] std::string verdict(const DeliveryReport& report);
// The last component of the report's root, or the whole root when it has no plain last name.
[[nodiscard]] std::string folder_name(const DeliveryReport& report);

// Where a specification came from, in one line.
[[nodiscard]] std::string origin_line(const spec::Origin& origin);
// The text a saved specification holds, or none when it would be refused.
[[nodiscard]] std::optional<std::string> spec_text(const spec::DeliverySpec& spec);

// The specification's problems, one sentence each; none until the check of specifications exists.
[[nodiscard]] std::vector<std::string> spec_problems(const spec::DeliverySpec& spec);
// The specification's rules in plain lines; none until the delivery document exists.
[[nodiscard]] std::vector<std::string> spec_lines(const spec::DeliverySpec& spec);

// One CSV field, safe to open in a spreadsheet: a field it would run as a formula (starting with
// =, +, -, @, a tab or a carriage return) gets a leading apostrophe, and a field holding a comma, a
// double quote, a line feed or a carriage return is quoted with its double quotes doubled.
[[nodiscard]] std::string csv_quote(std::string_view field);
// Seconds (0 or more) rounded to a tenth, then whole minutes, a colon and the seconds with one
// decimal: 65.25 gives "1:05.3", 59.96 gives "1:00.0".
[[nodiscard]] std::string mmss(double secs);

// Whether the receipt's specification and `yours` are one specification: equal non-empty ids, or,
// when either id is empty, names equal after trimming and ignoring ASCII letter case.
[[nodiscard]] bool same_spec(const spec::DeliverySpec& theirs, const spec::DeliverySpec& yours);
// The revisions between the receipt's specification and `yours` when it is an older revision of
// it; none otherwise.
[[nodiscard]] std::optional<revisions::RevisionGap> gap(const spec::DeliverySpec& theirs,
                                                        const spec::DeliverySpec& yours);

}  // namespace quor_core::delivery::seam
