// The result list of one delivery check, with the specification's severity map that gives every
// new result its weight, and the words people read for rules, outcomes and severities.
//
//   RuleResults results(spec.severity);
//   results.push(Rule::SampleRate, Outcome::Fail, "Song.wav", "Song", "48 kHz", "44.1 kHz", "...", true);
//   results.last().spans = spans;   // a rule that says where the problem lies
//   auto list = std::move(results).take();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/delivery/rule.hpp"
#include "quor-core/delivery/spec/spec.hpp"

namespace quor_core::delivery {

// "Readable", "File format", ... "Same tags on every version".
[[nodiscard]] std::string_view rule_label(Rule rule) noexcept;
// "Pass", "Fail", "Check", "Couldn't measure".
[[nodiscard]] std::string_view outcome_label(Outcome outcome) noexcept;
// "must pass", "warning only".
[[nodiscard]] std::string_view severity_label(spec::Severity severity) noexcept;

// Why part of a delivery was never looked at: a file or folder that couldn't be opened, a link
// (links aren't followed), a folder deeper than the walk goes, or files past the check's limit.
enum class Unreached : std::uint8_t { Unopened, Link, TooDeep, PastLimit };

// The "found" of each kind of unreached result, which also picks its fix.
inline constexpr std::string_view kFoundUnopened = "couldn't be opened";
inline constexpr std::string_view kFoundLink = "a link";
inline constexpr std::string_view kFoundTooDeep = "too deep to reach";
inline constexpr std::string_view kFoundPastLimit = "past the file limit";
// The "found" of audio the check leaves out on purpose (the program's own output, hidden folders
// and files, references, archives): nothing in it was checked, so the delivery isn't fully
// checked, but leaving it out is no fault of the delivery.
inline constexpr std::string_view kFoundLeftOut = "left out";

// True for a result saying part of the delivery wasn't checked at all (a notChecked "readable"
// result that isn't a deliberate leaving out). Whatever the severity map says, a delivery with one doesn't
// pass: nobody checked it.
[[nodiscard]] bool leaves_part_unchecked(const RuleResult& result) noexcept;
// True for a result saying audio was left out of the check on purpose.
[[nodiscard]] bool is_left_out(const RuleResult& result) noexcept;

class RuleResults {
 public:
  explicit RuleResults(spec::SeverityMap severity) : severity_(std::move(severity)) {}

  // Appends one result, weighed by the severity map (mustPass for a rule not in it), with no fix
  // and no spans.
  void push(Rule rule, Outcome outcome, std::string subject, std::optional<std::string> track,
            std::string expected, std::string found, std::string evidence, bool measured);
  // A null test's result: measured, always with its track.
  void push_null_test(Outcome outcome, std::string subject, std::string track, std::string expected,
                      std::string found, std::string evidence);
  // A track's null test that couldn't run: notChecked, measured.
  void push_null_test_skipped(std::string subject, std::string track, std::string expected, std::string found,
                              std::string evidence);
  // A stem that belongs to no track: a guessed warning.
  void push_loose_stem(std::string subject);
  // Something in the delivery the check couldn't look inside (`subject`: its relative path):
  // notChecked on "readable", with what was asked and found worded for `why`.
  void push_unreached(Unreached why, std::string subject, std::string evidence);
  // Audio the check left out on purpose (`subject`: the file or folder): notChecked on
  // "readable", found "left out", with why in `evidence`.
  void push_left_out(std::string subject, std::string evidence);

  // The result pushed last; there must be one.
  [[nodiscard]] RuleResult& last() { return list_.back(); }
  [[nodiscard]] const std::vector<RuleResult>& list() const noexcept { return list_; }
  [[nodiscard]] std::vector<RuleResult> take() && { return std::move(list_); }

 private:
  spec::SeverityMap severity_;
  std::vector<RuleResult> list_;
};

}  // namespace quor_core::delivery
