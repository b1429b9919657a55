// The rules a delivery specification can hold, and what a delivery check says about each: one
// rule result per rule and subject (a delivered file or a track).
//
// A rule is named by a fixed word wherever it appears: the "rule" of a result, the rule a fix
// step answers, the keys of a specification's severity map. The declaration order below is the
// order of those words in reading errors and the order in which a severity map is written.
//
//   RuleResult r{.rule = Rule::TruePeak, .outcome = Outcome::Fail, .subject = "Song.wav", ...};
//   auto text = json::write(r);   // {"rule":"truePeak","outcome":"fail",...,"spans":[]}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/delivery/quality/quality.hpp"
#include "quor-core/delivery/spec/spec_words.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery {

// The 39 rule words, from "readable" to "metadataConsistent"; no second spellings.
enum class Rule : std::uint8_t {
  Readable,
  Format,
  SampleRate,
  BitDepth,
  Channels,
  Naming,
  Loudness,
  TruePeak,
  Versions,
  Stems,
  LengthVariance,
  NullTest,
  Clipping,
  DcOffset,
  Silence,
  Headroom,
  Limiting,
  DualMono,
  Phase,
  ShortTermLoudness,
  LoudnessRange,
  StemsTogether,
  Rms,
  PeakLevel,
  NoiseFloor,
  DigitalSilence,
  RoomTone,
  Pauses,
  BitRate,
  FileLength,
  FileSize,
  Consistency,
  Credits,
  RetailSample,
  ChapterNumbering,
  BookNaming,
  MetadataRequired,
  MetadataCodes,
  MetadataConsistent,
};
QUOR_JSON_ENUM(Rule);

inline constexpr int kRuleCount = 39;

// "pass", "fail", "warn", "notChecked".
enum class Outcome : std::uint8_t { Pass, Fail, Warn, NotChecked };
QUOR_JSON_ENUM(Outcome);

// One rule applied to one subject. Written with all 11 keys in this order ("track" null when
// none, "spans" [] when empty). On reading, "rule" to "measured" are required except "track",
// and a missing one fails naming the first in this order; "severity" defaults to mustPass,
// "fix" to empty and "spans" to none. A result may also be given as an array of its values, of
// which the last three may be left off.
struct RuleResult {
  Rule rule = Rule::Readable;
  Outcome outcome = Outcome::Pass;
  std::string subject;               // the file or track the result is about
  std::optional<std::string> track;  // the track the subject belongs to
  std::string expected;              // what the rule asks for
  std::string found;                 // the value found
  std::string evidence;              // why the outcome was given
  bool measured = false;             // `found` was measured rather than guessed
  spec::Severity severity = spec::Severity::MustPass;
  std::string fix;  // how to fix the problem; empty when there is nothing to say
  std::vector<quality::Span> spans;
};
QUOR_JSON_RECORD(RuleResult);

}  // namespace quor_core::delivery
