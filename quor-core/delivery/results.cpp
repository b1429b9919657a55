/*
 * Gathers the results of one delivery check and supplies the words people read for them. The
 * narrower push_ methods fix some fields and hand the rest to push, which looks up the rule's
 * severity and appends to the one shared list. Left-out audio and unreached parts share the same
 * rule and outcome, so the two predicates tell them apart by the found text.
 */
#include "quor-core/delivery/results.hpp"

#include <array>
#include <utility>

namespace quor_core::delivery {

namespace {
// Indexed by the numeric value of Rule, so the order must follow the enumerators: "Sample rate" at
// index 2 labels the rule whose value is 2. One label too many won't compile, but one too few
// leaves an empty label at the end.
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

// The rule's value must be below kRuleCount, as the index isn't checked.
std::string_view rule_label(Rule rule) noexcept { return kLabels[static_cast<std::size_t>(rule)]; }

std::string_view outcome_label(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::Pass: return "Pass";
    case Outcome::Fail: return "Fail";
    case Outcome::Warn: return "Check";
    case Outcome::NotChecked: return "Couldn't measure";
  }
  // Reached when the value matches no case above. Leaving out a default label lets compilers warn
  // about an outcome without a case.
  return "";
}

std::string_view severity_label(spec::Severity severity) noexcept {
  return severity == spec::Severity::WarningOnly ? "warning only" : "must pass";
}

// Matches on the text itself, so this test and push_left_out must keep using the same constant.
bool is_left_out(const RuleResult& result) noexcept {
  return result.rule == Rule::Readable && result.outcome == Outcome::NotChecked &&
         result.found == kFoundLeftOut;
}

// Holds for all four Unreached kinds, since none of their found texts equals kFoundLeftOut.
bool leaves_part_unchecked(const RuleResult& result) noexcept {
  return result.rule == Rule::Readable && result.outcome == Outcome::NotChecked && !is_left_out(result);
}

void RuleResults::push(Rule rule, Outcome outcome, std::string subject, std::optional<std::string> track,
                       std::string expected, std::string found, std::string evidence, bool measured) {
  // A rule missing from the map falls back to MustPass below, so leaving one out never softens it.
  const auto weight = severity_.find(rule);
  // Growing the vector can move its elements, so a reference from last() mustn't be used after
  // another push.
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

// The outcome is fixed at Warn, but the severity still comes from the map's entry for Stems, or
// MustPass without one.
void RuleResults::push_loose_stem(std::string subject) {
  push(Rule::Stems, Outcome::Warn, std::move(subject), std::nullopt, "a stem that belongs to a track",
       "no matching track",
       "This stem's name and folder don't mention any track in the package, so it wasn't matched (or "
       "null-tested).",
       false);
}

void RuleResults::push_unreached(Unreached why, std::string subject, std::string evidence) {
  std::string expected;
  std::string found;
  // The kind isn't stored in the result: after this switch only the expected and found texts show
  // which one it was.
  switch (why) {
    case Unreached::Unopened:
      expected = "a file or folder Zelv can open";
      found = std::string(kFoundUnopened);
      break;
    case Unreached::Link:
      expected = "the file itself";
      found = std::string(kFoundLink);
      break;
    case Unreached::TooDeep:
      expected = "files nearer the top of the delivery";
      found = std::string(kFoundTooDeep);
      break;
    case Unreached::PastLimit:
      expected = "files Zelv checked";
      found = std::string(kFoundPastLimit);
      break;
  }
  push(Rule::Readable, Outcome::NotChecked, std::move(subject), std::nullopt, std::move(expected),
       std::move(found), std::move(evidence), true);
}

void RuleResults::push_left_out(std::string subject, std::string evidence) {
  push(Rule::Readable, Outcome::NotChecked, std::move(subject), std::nullopt, "audio Zelv checks",
       std::string(kFoundLeftOut), std::move(evidence), false);
}

}  // namespace quor_core::delivery
