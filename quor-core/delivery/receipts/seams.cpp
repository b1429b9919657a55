#include "quor-core/delivery/receipts/seams.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::delivery::seam {

std::string rule_label(Rule rule) {
  const auto& names = json_enum(static_cast<const Rule*>(nullptr)).names();
  const auto i = static_cast<std::size_t>(rule);
  return i < names.size() ? std::string(names[i]) : std::string();
}

std::string_view outcome_label(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::Pass: return "Pass";
    case Outcome::Fail: return "Fail";
    case Outcome::Warn: return "Check";
    case Outcome::NotChecked: return "Couldn't measure";
  }
  return "Couldn't measure";
}

std::string_view severity_label(spec::Severity severity) noexcept {
  return severity == spec::Severity::WarningOnly ? "warning only" : "must pass";
}

std::string plural_files(std::uint64_t n) { return fmt::format("{} file{}", n, n == 1 ? "" : "s"); }

std::string counts_line(const Counts& c) {
  return fmt::format("{} passed · {} failed · {} warning{} · {} couldn't measure", c.pass,
                     c.fail + c.fail_warning_only, c.warn, c.warn == 1 ? "" : "s", c.not_checked);
}

std::string verdict(const DeliveryReport& report) { return report.plain.headline; }

std::string folder_name(const DeliveryReport& report) {
  const auto name = report.root.filename();
  if (name.empty() || name == "." || name == "..") return report.root.string();
  return name.string();
}

std::string origin_line(const spec::Origin& origin) {
  std::string line(json_enum(static_cast<const spec::OriginKind*>(nullptr))
                       .names()
                       .at(static_cast<std::size_t>(origin.kind)));
  if (!origin.source.empty()) line += " · " + origin.source;
  if (!origin.checked.empty()) line += " · checked " + origin.checked;
  if (origin.changed_by_you) line += " · changed by you";
  return line;
}

std::optional<std::string> spec_text(const spec::DeliverySpec& spec) { return spec::to_pretty(spec); }

std::vector<std::string> spec_problems(const spec::DeliverySpec&) { return {}; }

std::vector<std::string> spec_lines(const spec::DeliverySpec&) { return {}; }

std::string csv_quote(std::string_view field) {
  std::string out;
  if (!field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos)
    out += '\'';
  out += field;
  if (out.find_first_of(",\"\n\r") == std::string::npos) return out;
  std::string quoted = "\"";
  for (char c : out) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string mmss(double secs) {
  // Rounded to tenths first, so 59.96 becomes a whole minute and never "0:60.0".
  const double tenths_f = std::isfinite(secs) && secs > 0 ? std::round(std::min(secs, 1e15) * 10.0) : 0.0;
  const auto tenths = static_cast<std::uint64_t>(tenths_f);
  return fmt::format("{}:{:02}.{}", tenths / 600, tenths % 600 / 10, tenths % 10);
}

namespace {
std::string folded(std::string_view name) {
  std::string out(text::trim_white_space(name));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
}  // namespace

bool same_spec(const spec::DeliverySpec& theirs, const spec::DeliverySpec& yours) {
  if (!theirs.id.empty() && !yours.id.empty()) return theirs.id == yours.id;
  return folded(theirs.name) == folded(yours.name);
}

std::optional<revisions::RevisionGap> gap(const spec::DeliverySpec& theirs, const spec::DeliverySpec& yours) {
  if (!same_spec(theirs, yours) || theirs.revision >= yours.revision) return std::nullopt;
  revisions::RevisionGap g{.name = yours.name,
                           .id = yours.id,
                           .from = theirs.revision,
                           .to = yours.revision,
                           .changes = {},
                           .log = {}};
  // Which rules changed between the two isn't worked out yet: no change is named.
  for (const auto& entry : yours.changelog)
    if (entry.revision > g.from && entry.revision <= g.to) g.log.push_back(entry);
  return g;
}

}  // namespace quor_core::delivery::seam
