#include "quor-core/delivery/results.hpp"

#include <array>
#include <utility>

namespace quor_core::delivery {

namespace {
constexpr std::array<std::string_view, kRuleCount> kLabels{
    "Readable",
    "File format",
    "Sample rate",
    "Bit depth",
    "Channels",
    "Naming",
    "Loudness",
    "True peak",
    "Versions",
    "Stems",
    "Length",
    "Null test",
    "Clipping",
    "DC offset",
    "Silent or blank",
    "Headroom",
    "Master limiting",
    "Dual mono",
    "Phase",
    "Short-term loudness",
    "Loudness range",
    "Stems start together",
    "RMS level",
    "Peak level",
    "Noise floor",
    "Digital silence",
    "Room tone",
    "Longest pause",
    "Bit rate (MP3)",
    "File length",
    "File size",
    "Same across files",
    "Credits",
    "Retail sample",
    "Chapter numbering",
    "Book file names",
    "Required tags",
    "ISRC, ISWC and IPI",
    "Same tags on every version",
};
}  // namespace

std::string_view rule_label(Rule rule) noexcept { return kLabels[static_cast<std::size_t>(rule)]; }

std::string_view outcome_label(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::Pass: return "Pass";
    case Outcome::Fail: return "Fail";
    case Outcome::Warn: return "Check";
    case Outcome::NotChecked: return "Couldn't measure";
  }
  return "";
}

std::string_view severity_label(spec::Severity severity) noexcept {
  return severity == spec::Severity::WarningOnly ? "warning only" : "must pass";
}

void RuleResults::push(Rule rule, Outcome outcome, std::string subject, std::optional<std::string> track,
                       std::string expected, std::string found, std::string evidence, bool measured) {
  const auto weight = severity_.find(rule);
  list_.push_back(
      RuleResult{.rule = rule,
                 .outcome = outcome,
                 .subject = std::move(subject),
                 .track = std::move(track),
                 .expected = std::move(expected),
                 .found = std::move(found),
                 .evidence = std::move(evidence),
                 .measured = measured,
                 .severity = weight == severity_.end() ? spec::Severity::MustPass : weight->second,
                 .fix = {},
                 .spans = {}});
}

void RuleResults::push_null_test(Outcome outcome, std::string subject, std::string track,
                                 std::string expected, std::string found, std::string evidence) {
  push(Rule::NullTest, outcome, std::move(subject), std::move(track), std::move(expected), std::move(found),
       std::move(evidence), true);
}

void RuleResults::push_null_test_skipped(std::string subject, std::string track, std::string expected,
                                         std::string found, std::string evidence) {
  push(Rule::NullTest, Outcome::NotChecked, std::move(subject), std::move(track), std::move(expected),
       std::move(found), std::move(evidence), true);
}

void RuleResults::push_loose_stem(std::string subject) {
  push(Rule::Stems, Outcome::Warn, std::move(subject), std::nullopt, "a stem that belongs to a track",
       "no matching track",
       "This stem's name and folder don't mention any track in the package, so it wasn't matched (or "
       "null-tested).",
       false);
}

}  // namespace quor_core::delivery
