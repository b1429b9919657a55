// The consistency check of a specification, presets, origin lines and the rules-only copy.
#include "quor-core/delivery/spec/spec_check.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Records are built with designated initializers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery::spec {
namespace {

using Texts = std::vector<std::string>;

// A spec with a name and nothing else, which has no problems. A case that starts from it sees only
// the sentences its own edit causes.
DeliverySpec named() {
  DeliverySpec s;
  s.name = "Brief";
  return s;
}

// One row of the table: `what` is printed when the row fails, `edit` changes a fresh spec, and
// `expected` is the full list of sentences in order.
struct ProblemCase {
  const char* what;
  std::function<void(DeliverySpec&)> edit;
  Texts expected;
};

// Whole lists are compared, so a sentence too many, one missing or two swapped fails the row.
// Bounds are tried from both sides where it matters, such as 2,880,000 frames passing and
// 2,880,001 not.
TEST(SpecProblems, EachRangeIsInclusiveAndReportedOnce) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<ProblemCase> cases = {
      {"sound", [](DeliverySpec&) {}, {}},
      {"blank name", [](DeliverySpec& s) { s.name = "   "; }, {"Give the spec a name."}},
      {"padded name", [](DeliverySpec& s) { s.name = " A "; }, {}},
      {"rate bounds",
       [](DeliverySpec& s) {
         // Both ends of the allowed span, which must pass.
         s.audio.sample_rates = {8000, 768000};
       },
       {}},
      {"rates out",
       [](DeliverySpec& s) {
         // One rate below the span and one above it, yet a single sentence: the loop stops at
         // 7999.
         s.audio.sample_rates = {7999, 800000};
       },
       {"A sample rate is outside 8 kHz to 768 kHz."}},
      {"depths",
       [](DeliverySpec& s) {
         s.audio.bit_depths = {8, 16, 24, 32, 64};
       },
       {}},
      {"depth 12",
       [](DeliverySpec& s) {
         // Neither depth is in the allowed set; the second one shows that the sentence isn't
         // repeated.
         s.audio.bit_depths = {12, 0};
       },
       {"Bit depths can be 8, 16, 24, 32 or 64."}},
      {"channels 0",
       [](DeliverySpec& s) {
         // Just outside each end, 0 and 65, again with one sentence for the two.
         s.audio.channels = {0, 65};
       },
       {"Channel counts must be between 1 and 64."}},
      {"channels ok",
       [](DeliverySpec& s) {
         s.audio.channels = {1, 64};
       },
       {}},
      {"naming",
       [](DeliverySpec& s) { s.naming = NamingRule{.pattern = "{title"}; },
       {"A { in the naming pattern has no closing }."}},
      {"range both wrong",
       [](DeliverySpec& s) {
         // 45 and 50 are both over 40 and are also the wrong way round, so the bounds sentence
         // comes first and the order sentence second.
         s.loudness =
             LoudnessRule{.target_lufs = -14, .tolerance_lu = 1, .max_range_lu = 45, .min_range_lu = 50};
       },
       {"The loudness range must be between 0 and 40 LU.",
        "The loudness range's lowest is above its highest."}},
      {"range crossed",
       [](DeliverySpec& s) {
         // Both ends lie within 0 to 40 and only their order is wrong, so the bounds sentence must
         // stay away.
         s.loudness =
             LoudnessRule{.target_lufs = -14, .tolerance_lu = 1, .max_range_lu = 5, .min_range_lu = 10};
       },
       {"The loudness range's lowest is above its highest."}},
      {"range high",
       [](DeliverySpec& s) {
         // The reverse of the crossed case: the order is right, but both ends are over 40. Two bad
         // ends share one sentence.
         s.loudness =
             LoudnessRule{.target_lufs = -14, .tolerance_lu = 1, .max_range_lu = 50, .min_range_lu = 45};
       },
       {"The loudness range must be between 0 and 40 LU."}},
      {"lowest alone",
       [](DeliverySpec& s) {
         // The order test needs both ends, so a lowest with no highest has nothing to be above.
         s.loudness = LoudnessRule{.target_lufs = -14, .tolerance_lu = 1, .min_range_lu = 10};
       },
       {}},
      {"loudness numbers",
       [](DeliverySpec& s) {
         // A NaN target has to be reported like any number out of range. A test written as `x < lo
         // || x > hi` would let it through, as both comparisons are false for a NaN.
         s.loudness = LoudnessRule{.target_lufs = nan, .tolerance_lu = 11, .max_short_term_lufs = 1};
       },
       {"The loudness target must be between -60 and 0 LUFS.",
        "The loudness tolerance must be between 0 and 10 LU.",
        "The short-term loudness maximum must be between -60 and 0 LUFS."}},
      {"unknown preset",
       [](DeliverySpec& s) {
         // The numbers are in range, so the notice is the only sentence.
         s.loudness = LoudnessRule{.preset = "my-preset", .target_lufs = -14, .tolerance_lu = 1};
       },
       {"The loudness preset \"my-preset\" isn't one this version of Zelv knows. Its numbers are still "
        "used."}},
      {"known preset",
       [](DeliverySpec& s) {
         // Only the id is looked up. The rule's numbers aren't compared with the preset's own, so
         // a known preset with edited numbers raises no notice.
         s.loudness = LoudnessRule{.preset = "ebu-r128", .target_lufs = -23, .tolerance_lu = 0.5};
       },
       {}},
      {"true peak",
       [](DeliverySpec& s) { s.true_peak = TruePeakRule{.max_dbtp = 3.5, .tolerance_db = -1}; },
       {"The true-peak ceiling must be between -20 and +3 dBTP.",
        "The true-peak tolerance must be between 0 and 3 dB."}},
      {"frames bound", [](DeliverySpec& s) { s.max_length_variance_frames = 2'880'000; }, {}},
      {"frames over",
       [](DeliverySpec& s) { s.max_length_variance_frames = 2'880'001; },
       {"The length allowance in frames is too big (more than a minute)."}},
      {"secs and null",
       [](DeliverySpec& s) {
         // The two rules sit side by side in the check, and each gives its own sentence in that
         // order.
         s.max_length_variance_secs = 61;
         s.null_test = NullRule{.max_residual_db = 1};
       },
       {"The length allowance must be between 0 and 60 seconds.",
        "The null-test limit must be between -150 and 0 dB."}},
      {"correlation bounds", [](DeliverySpec& s) { s.quality = QualityRules{.min_correlation = -1}; }, {}},
      {"quality",
       [](DeliverySpec& s) {
         // Each limit is just past an end: 51 over 50, -1 under 0 and -1.01 under -1. The row
         // before shows that -1 itself passes.
         s.quality = QualityRules{.max_dc_offset_pct = 51, .min_headroom_db = -1, .min_correlation = -1.01};
       },
       {"The DC offset limit must be between 0% and 50%.", "Headroom must be between 0 and 40 dB.",
        "The phase limit (correlation) must be between -1 and +1."}},
  };
  for (const auto& c : cases) {
    // A new spec for each row, so no edit leaks into the next.
    auto s = named();
    c.edit(s);
    EXPECT_EQ(problems(s), c.expected) << c.what;
  }
}

// The spec has one notice and one real fault. `problems` must list both, while the blocking list
// keeps the bit depth sentence alone.
TEST(SpecProblems, PresetNoticeIsNotBlocking) {
  auto s = named();
  s.loudness = LoudnessRule{.preset = "my-preset", .target_lufs = -14, .tolerance_lu = 1};
  s.audio.bit_depths = {12};
  EXPECT_EQ(problems(s).size(), 2u);
  EXPECT_EQ(blocking_problems(s), Texts{"Bit depths can be 8, 16, 24, 32 or 64."});
}

// Tries the audiobook rules on their own first, then inside a whole spec to pin the place of their
// sentences.
TEST(SpecProblems, AudiobookBlockComesBeforeQuality) {
  using audiobook::AudiobookRules;
  using audiobook::SecsRange;
  // The rules are given whole here instead of through an edit, as the block can be checked without
  // a spec around it.
  struct Case {
    AudiobookRules rules;
    Texts expected;
  };
  // Bit rates are tried at 7, 8, 320 and 321 to fix both inclusive ends. The rows with two bad
  // levels or two bad caps expect one sentence, since those loops stop at the first.
  const std::vector<Case> cases = {
      {{.head_room_tone = SecsRange{1.5, 0.5}}, {"The head room tone's shortest is above its longest."}},
      {{.retail_sample = SecsRange{-1, std::nullopt}}, {"The retail sample length can't be negative."}},
      {{.mp3_min_kbps = 8}, {}},
      {{.mp3_min_kbps = 320}, {}},
      {{.mp3_min_kbps = 7}, {"The MP3 bit rate must be between 8 and 320 kbps."}},
      {{.mp3_min_kbps = 321}, {"The MP3 bit rate must be between 8 and 320 kbps."}},
      {{.max_pause_secs = 600}, {}},
      {{.max_pause_secs = 600.5}, {"The longest pause must be between 0 and 600 seconds."}},
      {{.rms_min_db = -20, .rms_max_db = -24}, {"The RMS range's lowest is above its highest."}},
      {{.rms_min_db = -130, .peak_max_db = 1}, {"Audiobook levels must be between -120 and 0 dB."}},
      {{.max_file_secs = 0, .max_book_mb = -1}, {"File length and size caps must be above zero."}},
      {{.max_rms_spread_db = 41}, {"The level spread between files must be between 0 and 40 dB."}},
  };
  for (const auto& c : cases) EXPECT_EQ(audiobook_problems(c.rules), c.expected);

  // One fault in each block: a pause of 700 is over 600 and a headroom of 50 is over 40. The
  // audiobook sentence must come first.
  auto s = named();
  s.audiobook = AudiobookRules{.max_pause_secs = 700};
  s.quality = QualityRules{.min_headroom_db = 50};
  EXPECT_EQ(problems(s), (Texts{"The longest pause must be between 0 and 600 seconds.",
                                "Headroom must be between 0 and 40 dB."}));
}

// Starts from rules that differ from the preset in every field set here, so anything carried over
// would show up in the comparison.
TEST(SpecPreset, ReplacesBothRulesWhole) {
  auto s = named();
  s.loudness = LoudnessRule{.target_lufs = -14,
                            .tolerance_lu = 1,
                            .applies_to = LevelScope::All,
                            .dialogue_gated = true,
                            .max_short_term_lufs = -10};
  s.true_peak = TruePeakRule{.max_dbtp = -1, .tolerance_db = 0.5, .applies_to = LevelScope::All};
  // A rule outside loudness and true peak, set to show that the preset leaves it alone.
  s.require_stems = true;
  auto out = with_preset(s, *loudness::preset_by_id("atsc-a85"));
  // The expected rules name only the preset's numbers. They match only if the scope, the dialogue
  // gate and the short-term maximum went back to their defaults and the -10 is gone.
  EXPECT_EQ(out.loudness, (LoudnessRule{.preset = "atsc-a85", .target_lufs = -24, .tolerance_lu = 2}));
  EXPECT_EQ(out.true_peak, (TruePeakRule{.max_dbtp = -2}));
  EXPECT_TRUE(out.require_stems);
}

// Covers the line with no extras, with all of them, and with the day or the revision missing.
// Blanks around the source are cut, and a `checked` of one blank adds nothing.
TEST(SpecOrigin, LineJoinsWhatIsThere) {
  EXPECT_EQ(origin_line(Origin{.kind = OriginKind::Official}), "Official");
  EXPECT_EQ(
      origin_line(Origin{.kind = OriginKind::Customer,
                         .source = "  Agency brief  ",
                         .checked = " ",
                         .changed_by_you = true,
                         .changed_on = "2026-10-20",
                         .based_on_revision = 3}),
      "Supplied by the customer \u00B7 Agency brief \u00B7 changed by you (2026-10-20, from revision 3)");
  EXPECT_EQ(origin_line(Origin{.kind = OriginKind::ZelvExample,
                               .checked = "2026-10-18",
                               .changed_by_you = true,
                               .based_on_revision = 1}),
            "Zelv example (unofficial: check the source) \u00B7 checked 2026-10-18 \u00B7 changed by you "
            "(from revision 1)");
  EXPECT_EQ(origin_line(Origin{.kind = OriginKind::Official, .changed_by_you = true, .changed_on = "d"}),
            "Official \u00B7 changed by you (d)");
}

// The two specs differ in revision, id, origin, changelog and marker but share their rules, so
// their copies must be equal.
TEST(SpecBookkeeping, OnlyBookkeepingIsCleared) {
  auto a = named();
  a.revision = 3;
  a.id = "spec-0123456789abcdef";
  a.origin = Origin{};
  a.changelog = {SpecChange{.revision = 2}};
  auto b = named();
  b.zelvspec = 5;
  EXPECT_EQ(without_bookkeeping(a), without_bookkeeping(b));
  // The counterpart: notes aren't bookkeeping, so this one difference must survive the clearing.
  b.notes = "different";
  EXPECT_NE(without_bookkeeping(a), without_bookkeeping(b));
}

}  // namespace
}  // namespace quor_core::delivery::spec
