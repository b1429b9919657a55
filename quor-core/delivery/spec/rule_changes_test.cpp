// The change lines between two versions of a delivery specification, and the texts they use.
#include "quor-core/delivery/spec/rule_changes.hpp"

#include <gtest/gtest.h>

namespace quor_core::delivery::revisions {
namespace {

using spec::DeliverySpec;
using Lines = std::vector<std::string>;

DeliverySpec spec_named(std::string name, std::string id = {}, std::uint32_t revision = 1) {
  DeliverySpec s;
  s.name = std::move(name);
  s.id = std::move(id);
  s.revision = revision;
  return s;
}

// The new specification starts as a copy of the old, so the edits below are the only differences.
// Expected lines follow the byte order of the key paths, not of the labels: "truePeak.appliesTo"
// comes before "truePeak.maxDbtp".
TEST(RuleChanges, OneLinePerChangedRule) {
  DeliverySpec old_spec = spec_named("Ads", "x", 2);
  old_spec.audio.formats = {spec::FileFormat::Wav};
  old_spec.loudness = spec::LoudnessRule{.preset = std::nullopt,
                                         .target_lufs = -23.0,
                                         .tolerance_lu = 1.0,
                                         .applies_to = spec::LevelScope::Mixes,
                                         .dialogue_gated = false,
                                         .max_short_term_lufs = std::nullopt,
                                         .max_range_lu = std::nullopt,
                                         .min_range_lu = std::nullopt};
  // Only bookkeeping differs: no line.
  DeliverySpec renamed = old_spec;
  renamed.name = "Ads (new)";
  renamed.notes = "n";
  renamed.author = "me";
  renamed.id = "y";
  renamed.revision = 5;
  // Even a default origin is written with its kind, so without the reset in rules_only it would
  // make a line here.
  renamed.origin = spec::Origin{};
  renamed.changelog = {{3, "2026-01-01", {"x"}}};
  EXPECT_EQ(rule_changes(old_spec, renamed), Lines{});

  DeliverySpec new_spec = old_spec;
  new_spec.audio.formats = {};
  new_spec.audio.sample_rates = {48000};
  new_spec.loudness->target_lufs = -14.5;
  // A tolerance of 0 is left out of the JSON form, so this block gives two lines, not three.
  new_spec.true_peak =
      spec::TruePeakRule{.max_dbtp = -1, .tolerance_db = 0, .applies_to = spec::LevelScope::Mixes};
  new_spec.require_stems = false;  // false where there was false: nothing
  EXPECT_EQ(
      rule_changes(old_spec, new_spec),
      (Lines{"Audio, formats: no longer checked (was wav)", "Audio, sample rates: now 48000 (wasn't checked)",
             "Loudness, target LUFS: -23 \u2192 -14.5", "True peak, applies to: now mixes (wasn't checked)",
             "True peak, max dBTP: now -1 (wasn't checked)"}));
  // Swapping the arguments turns "no longer checked" into "now"; "audio.formats" has the lowest
  // key, so its line is first.
  EXPECT_EQ(rule_changes(new_spec, old_spec).front(), "Audio, formats: now wav (wasn't checked)");
}

// A rule the severity map leaves out must pass, so a weight dropped or named says how much the
// rule now counts, never that it stopped or started being checked.
TEST(RuleChanges, SeverityLeftOutMustPass) {
  DeliverySpec warned = spec_named("Ads", "x", 2);
  warned.severity[Rule::TruePeak] = spec::Severity::WarningOnly;
  // With no severities at all, the whole "severity" object is left out of the JSON form; the "must
  // pass" expected below comes from weigh_unnamed_rules.
  const DeliverySpec plain = spec_named("Ads", "x", 3);
  EXPECT_EQ(rule_changes(warned, plain),
            Lines{"How much it counts, true peak: warning only \u2192 must pass"});
  EXPECT_EQ(rule_changes(plain, warned),
            Lines{"How much it counts, true peak: must pass \u2192 warning only"});

  // Here the weight is named on one side and filled in on the other with the same value, so the
  // two compare equal in both directions.
  DeliverySpec named = plain;
  named.severity[Rule::Loudness] = spec::Severity::MustPass;
  EXPECT_EQ(rule_changes(plain, named), Lines{});
  EXPECT_EQ(rule_changes(named, plain), Lines{});
}

TEST(RuleChanges, Texts) {
  EXPECT_EQ(words("maxDcOffsetPct"), "max DC offset pct");
  EXPECT_EQ(words("maxLengthVarianceSecs"), "max length variance seconds");
  // A digit doesn't open a new word, so "mp3" stays whole and is found among the spellings; "kbps"
  // has none and is kept as it is.
  EXPECT_EQ(words("mp3MinKbps"), "MP3 min kbps");
  EXPECT_EQ(short_text("mustPass"), "must pass");
  EXPECT_EQ(short_text("Must Pass"), "Must Pass");
  const std::string sixty(60, 'p');
  // 60 is the longest text kept whole; one more character brings the cut.
  EXPECT_EQ(short_text(sixty), sixty);
  EXPECT_EQ(short_text(sixty + "q"), std::string(57, 'p') + "...");
  using json::Value;
  EXPECT_EQ(value_text(Value(std::uint64_t{48000})), "48000");
  EXPECT_EQ(value_text(Value(-23.0)), "-23");
  EXPECT_EQ(value_text(Value(-14.5)), "-14.5");
  EXPECT_EQ(value_text(Value(1e15)), "1000000000000000.0");  // not below 10^15: the JSON text
  EXPECT_EQ(value_text(Value(true)), "yes");
  EXPECT_EQ(value_text(Value(Value::Array{})), "none");
  // Items go through value_text one by one, so a null inside a list reads "not set", though walk
  // drops a null rule value altogether.
  EXPECT_EQ(value_text(Value(Value::Array{Value("wav"), Value("flac"), Value(nullptr)})),
            "wav, flac, not set");
}

}  // namespace
}  // namespace quor_core::delivery::revisions
