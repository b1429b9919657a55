// The file rules on hand-made facts: each rule's texts and outcomes at its bounds, scope, and the
// order of results for a file that couldn't be read.
#include "quor-core/delivery/file_rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

// Facts and rules are built with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery {
namespace {

using quality::QualityFacts;
using quality::Span;
using quality::SpanKind;
using spec::DeliverySpec;

// A 48 kHz, 24-bit stereo WAV of 10 s (48000 x 10 = 480000 frames) that cases then alter. Its
// quality facts are present but at their defaults, while lufs and true_peak_dbtp stay unset, so
// level cases must fill them in. The name serves as both path and file name, folder included.
FileFacts wav(std::string name = "Song.wav") {
  FileFacts f;
  f.rel_path = name;
  f.file_name = name;
  f.format = spec::FileFormat::Wav;
  f.format_label = "WAV";
  f.sample_rate = 48000;
  f.bit_depth = 24;
  f.channels = 2;
  f.duration_secs = 10;
  f.frames = 480000;
  f.quality = QualityFacts{};
  f.version = versions::VersionGuess{.track = "Song"};
  return f;
}

// Runs one check as a caller would: severities go to the result list, and the pattern is compiled
// first. Without a naming rule, or with a pattern that doesn't compile, check_file gets a null
// pointer and skips naming.
std::vector<RuleResult> judge(const DeliverySpec& s, const FileFacts& f) {
  RuleResults results(s.severity);
  std::optional<spec::NamingPattern> pattern;
  if (s.naming) pattern = naming_regex_init(s.naming->pattern);
  check_file(s, f, pattern ? &*pattern : nullptr, results);
  return std::move(results).take();
}

// For specifications that should give a single result. The empty fallback keeps a failed count
// from reading the front of an empty vector.
RuleResult only(const DeliverySpec& s, const FileFacts& f) {
  auto r = judge(s, f);
  EXPECT_EQ(r.size(), 1u);
  return r.empty() ? RuleResult{} : r.front();
}

TEST(FileRules, AudioRules) {
  DeliverySpec s;
  s.audio.sample_rates = {44100, 48000};
  auto r = only(s, wav());
  EXPECT_EQ(r.expected, "44.1 kHz or 48 kHz");
  EXPECT_EQ(r.outcome, Outcome::Pass);
  EXPECT_EQ(r.evidence, "The header says 48 kHz (48000 Hz).");
  EXPECT_EQ(r.subject, "Song.wav");
  EXPECT_EQ(r.track, "Song");
  auto hi = wav();
  // 88200 isn't in the list, and its one decimal has to survive in the found text.
  hi.sample_rate = 88200;
  EXPECT_EQ(only(s, hi).found, "88.2 kHz");
  EXPECT_EQ(only(s, hi).outcome, Outcome::Fail);

  DeliverySpec depth;
  depth.audio.bit_depths = {24, 32};
  auto fl = wav();
  // A float file meets a plain 32 in the list, and only the found text says that it is float.
  fl.bit_depth = 32;
  fl.is_float = true;
  r = only(depth, fl);
  EXPECT_EQ(r.outcome, Outcome::Pass);
  EXPECT_EQ(r.found, "32-bit float");
  EXPECT_EQ(r.expected, "24-bit or 32-bit (float or integer)");
  auto mp3 = wav("Song.mp3");
  mp3.format = spec::FileFormat::Mp3;
  mp3.format_label = "MP3";
  // Without a bit depth the rule must fail and not stay unchecked. The same facts serve the format
  // case further down.
  mp3.bit_depth.reset();
  r = only(depth, mp3);
  EXPECT_EQ(r.outcome, Outcome::Fail);
  EXPECT_EQ(r.found, "no fixed bit depth");
  EXPECT_EQ(r.evidence, "MP3 is a compressed format with no fixed bit depth.");

  DeliverySpec formats;
  formats.audio.formats = {spec::FileFormat::Wav, spec::FileFormat::Aiff, spec::FileFormat::Flac};
  r = only(formats, mp3);
  EXPECT_EQ(r.evidence, "The file is MP3; the spec asks for WAV, AIFF or FLAC.");
  auto caf = wav("a.caf");
  // A file whose format isn't one of the known ones still fails under its own label.
  caf.format.reset();
  caf.format_label = "CAF";
  EXPECT_EQ(only(formats, caf).outcome, Outcome::Fail);
  // A specification that asks for nothing yields no results, not a list of passes.
  EXPECT_TRUE(judge(DeliverySpec{}, wav()).empty());

  DeliverySpec channels;
  channels.audio.channels = {1, 2, 6};
  EXPECT_EQ(only(channels, wav()).expected, "mono, stereo or 6 channels");
  auto no_channels = wav();
  // Unlike a missing bit depth, a missing channel count leaves the rule unchecked.
  no_channels.channels.reset();
  EXPECT_EQ(only(channels, no_channels).outcome, Outcome::NotChecked);
}

TEST(FileRules, NamingJudgesTheNameWithoutItsLastExtension) {
  DeliverySpec s;
  s.naming = spec::NamingRule{.pattern = "{title}_{version}"};
  auto r = only(s, wav("Song_Full Mix.final.wav"));
  EXPECT_EQ(r.found, "Song_Full Mix.final");
  EXPECT_EQ(r.outcome, Outcome::Pass);
  EXPECT_EQ(r.evidence, "\"Song_Full Mix.final\" fits {title}_{version}.");
  // The only dot leads the name, so the whole of it is judged.
  r = only(s, wav(".hidden"));
  EXPECT_EQ(r.found, ".hidden");
  EXPECT_EQ(r.evidence, "\".hidden\" doesn't fit {title}_{version}.");
  // Stems are skipped until include_stems is set, so the same file gives no result first and one
  // afterwards.
  auto stem = wav("Stems/Bass.wav");
  stem.is_stem = true;
  EXPECT_TRUE(judge(s, stem).empty());
  s.naming->include_stems = true;
  EXPECT_EQ(judge(s, stem).size(), 1u);
}

TEST(FileRules, LoudnessAndTruePeakAtTheirBounds) {
  DeliverySpec s;
  s.loudness = spec::LoudnessRule{.target_lufs = -14, .tolerance_lu = 1};
  struct Case {
    double lufs;
    Outcome outcome;
    const char* evidence;
  };
  // With target -14 and tolerance 1, the quiet bound is -15.0, which must still pass; a tenth
  // further out must fail.
  const Case cases[] = {
      {-15.0, Outcome::Pass, "Measured -15.0 LUFS integrated: 1.0 LU quieter than the target."},
      {-15.1, Outcome::Fail, "Measured -15.1 LUFS integrated: 1.1 LU quieter than the target."},
      {-16.2, Outcome::Fail, "Measured -16.2 LUFS integrated: 2.2 LU quieter than the target."},
      {-14.0, Outcome::Pass, "Measured -14.0 LUFS integrated: on target."}};
  for (const auto& c : cases) {
    auto f = wav();
    f.lufs = c.lufs;
    auto r = only(s, f);
    EXPECT_EQ(r.outcome, c.outcome) << c.lufs;
    EXPECT_EQ(r.evidence, c.evidence);
    EXPECT_EQ(r.expected, "-14.0 LUFS \u00B11.0 LU");
  }
  auto quiet = wav();
  // lufs is unset here, as for a file too quiet to measure.
  EXPECT_EQ(only(s, quiet).outcome, Outcome::NotChecked);
  s.loudness->dialogue_gated = true;
  // The reading is far below the target, yet a dialogue-gated rule must quote it without judging
  // it.
  quiet.lufs = -30;
  auto d = only(s, quiet);
  EXPECT_EQ(d.expected, "-14.0 LUFS \u00B11.0 LU (dialogue)");
  EXPECT_TRUE(d.evidence.ends_with(
      " The whole programme measures -30.0 LUFS, for reference; dialogue can sit well above or below that."));
  auto stem = wav("Stems/a.wav");
  stem.is_stem = true;
  // The rule sets no scope of its own, and the default leaves stems out.
  EXPECT_TRUE(judge(s, stem).empty());

  DeliverySpec tp;
  tp.true_peak = spec::TruePeakRule{.max_dbtp = -1, .tolerance_db = 0.5};
  auto f = wav();
  // Exactly on the widened limit: -1 + 0.5 = -0.5.
  f.true_peak_dbtp = -0.5;
  EXPECT_EQ(only(tp, f).outcome, Outcome::Pass);
  EXPECT_EQ(only(tp, f).expected, "at most -1.0 dBTP (+0.5 dB allowed)");
  f.true_peak_dbtp = -0.4;
  // The clipping span is there to be filtered out: one span must remain on the result, and its
  // start of 65.3 s must print as 1:05.3.
  f.spans = {Span{SpanKind::TruePeakOver, 65.3, 65.4, "-0.4 dBTP"},
             Span{SpanKind::Clipping, 1, 1.01, "full scale"}};
  auto r = only(tp, f);
  EXPECT_EQ(r.outcome, Outcome::Fail);
  EXPECT_EQ(r.evidence, "The highest true peak is -0.4 dBTP, 0.6 dB over the ceiling, first at 1:05.3.");
  ASSERT_EQ(r.spans.size(), 1u);
  auto blank = wav();
  // No true peak is set in either case. Blank facts make that a pass as silent; with the quality
  // facts removed, the rule goes unchecked.
  blank.quality->blank = true;
  EXPECT_EQ(only(tp, blank).found, "silent");
  blank.quality.reset();
  EXPECT_EQ(only(tp, blank).outcome, Outcome::NotChecked);
}

TEST(FileRules, ShortTermAndRange) {
  DeliverySpec s;
  s.loudness = spec::LoudnessRule{.target_lufs = -23,
                                  .tolerance_lu = 1,
                                  .max_short_term_lufs = -18,
                                  .max_range_lu = 18,
                                  .min_range_lu = 4};
  auto f = wav();
  f.lufs = -23;
  // Half a LU above the -18 limit, while the range of 3.9 LU falls just short of the minimum of 4.
  f.quality->short_term_max_lufs = -17.5;
  f.quality->loudness_range_lu = 3.9;
  f.spans = {Span{SpanKind::ShortTermOver, 12.0, 12.1, "-17.5 LUFS"}};
  auto r = judge(s, f);
  // Results come as loudness, short-term loudness, then range, and the indexes below rely on it.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].evidence, "The loudest 3 s measures -17.5 LUFS, 0.5 LU over, first at 0:12.0.");
  EXPECT_EQ(r[1].spans.size(), 1u);
  EXPECT_EQ(r[2].expected, "4.0 to 18.0 LU");
  EXPECT_EQ(r[2].outcome, Outcome::Fail);
}

TEST(FileRules, QualityRules) {
  DeliverySpec s;
  // With every quality rule on, the indexes below are 0 clipping, 1 DC offset, 2 silence, 3
  // headroom, 4 limiting, 5 dual mono and 6 phase. A min_correlation of 0 is a real limit, not an
  // absent one.
  s.quality = spec::QualityRules{.no_clipping = true,
                                 .max_dc_offset_pct = 0.5,
                                 .no_silent_files = true,
                                 .min_headroom_db = 1,
                                 .no_limiting = true,
                                 .no_dual_mono = true,
                                 .min_correlation = 0};
  auto f = wav();
  f.quality->clipped_runs = 1;
  f.quality->dc_offset_pct = 0.25;
  // The true peak stays unset, so headroom has to fall back to this sample peak and print dBFS.
  // -0.5 is above the -1 that 1 dB of headroom allows.
  f.quality->sample_peak_dbfs = -0.5;
  f.quality->looks_limited = true;
  f.quality->plr_db = 7.1;
  f.quality->dual_mono = false;
  f.quality->min_window_correlation = -0.42;
  f.quality->correlation = 0.5;
  f.spans = {Span{SpanKind::Clipping, 3.0, 3.01, "full scale"},
             Span{SpanKind::OutOfPhase, 4, 5, "correlation -0.42"}};
  auto r = judge(s, f);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0].found, "1 place");
  EXPECT_EQ(r[0].evidence, "Clips in 1 place, first at 0:03.0 (3 or more samples in a row at full scale).");
  EXPECT_EQ(r[0].spans.size(), 1u);
  EXPECT_EQ(r[1].found, "0.25%");
  EXPECT_EQ(r[1].outcome, Outcome::Pass);
  EXPECT_EQ(r[2].found, "has sound");
  EXPECT_EQ(r[3].found, "-0.5 dBFS (0.5 dB headroom)");
  EXPECT_EQ(r[3].outcome, Outcome::Fail);
  EXPECT_EQ(r[4].found, "looks limited");
  // The limiting verdict is a guess and must be marked as one.
  EXPECT_FALSE(r[4].measured);
  EXPECT_TRUE(r[4].evidence.find("only 7.1 dB above") != std::string::npos);
  EXPECT_EQ(r[5].found, "stereo");
  EXPECT_EQ(r[6].expected, "correlation at least +0.00 throughout");
  EXPECT_EQ(r[6].found, "lowest -0.42");
  EXPECT_EQ(r[6].outcome, Outcome::Fail);

  auto blank = wav();
  // Both flags are set, and "blank" must win over "silent". With no peak figure the headroom rule
  // passes, and with looks_limited unset the limiting rule stays unchecked.
  blank.quality->blank = true;
  blank.quality->silent = true;
  r = judge(s, blank);
  EXPECT_EQ(r[2].found, "blank");
  EXPECT_EQ(r[3].found, "silent");
  EXPECT_EQ(r[3].outcome, Outcome::Pass);
  EXPECT_EQ(r[4].outcome, Outcome::NotChecked);
  EXPECT_EQ(r[4].evidence, "Couldn't measure: the file is too short or too quiet to judge.");

  auto mono = wav();
  // Dual mono and phase must give the channel count as their reason, not silence or a missing
  // correlation.
  mono.channels = 1;
  r = judge(s, mono);
  EXPECT_EQ(r[5].evidence, "Doesn't apply: the file isn't stereo.");
  EXPECT_EQ(r[6].evidence, "Doesn't apply: the file isn't stereo.");

  auto overs = wav();
  // Float overs without clipped runs keep the pass but bring the warning text.
  overs.quality->float_overs = 3;
  EXPECT_TRUE(judge(s, overs)[0].evidence.starts_with("No clipping. It goes over full scale in places"));

  auto undecoded = wav();
  undecoded.quality.reset();
  r = judge(s, undecoded);
  // Each of the seven rules still gets an entry, so an undecoded file doesn't look like one that
  // nothing was asked of.
  ASSERT_EQ(r.size(), 7u);
  for (const auto& x : r) EXPECT_EQ(x.evidence, "Couldn't measure: the audio couldn't be decoded.");

  // Aimed at stems alone, the rules must vanish for the mix and all return for the stem.
  s.quality->applies_to = spec::AppliesTo::Stems;
  EXPECT_TRUE(judge(s, wav()).empty());
  auto stem = wav("Stems/Bass.wav");
  stem.is_stem = true;
  EXPECT_EQ(judge(s, stem).size(), 7u);
}

TEST(FileRules, UnreadableFiles) {
  DeliverySpec s;
  s.audio.formats = {spec::FileFormat::Wav};
  s.audio.sample_rates = {48000};
  s.loudness = spec::LoudnessRule{.target_lufs = -14, .tolerance_lu = 1};
  s.naming = spec::NamingRule{.pattern = "{title}"};
  auto f = wav();
  // Together with the error, the missing sample rate selects the short path in check_file.
  f.sample_rate.reset();
  f.error = "Couldn't open it.";
  auto r = judge(s, f);
  // One for readability, then format, sample rate and loudness. Naming is in the specification but
  // isn't judged on this path.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].rule, Rule::Readable);
  EXPECT_EQ(r[0].evidence, "Couldn't open it.");
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(r[i].outcome, Outcome::NotChecked);
    EXPECT_EQ(r[i].expected, "");
    EXPECT_EQ(r[i].evidence, "Couldn't measure: the file couldn't be read (Couldn't open it.).");
  }
  EXPECT_EQ(r[1].rule, Rule::Format);
  EXPECT_EQ(r[3].rule, Rule::Loudness);

  // The sample rate is kept here, so the ordinary rules still run after the readability failure:
  // the format passes, and naming follows the sample rate at index 3.
  auto decode_failed = wav();
  decode_failed.error = "The audio is damaged.";
  r = judge(s, decode_failed);
  EXPECT_EQ(r[0].rule, Rule::Readable);
  EXPECT_EQ(r[1].rule, Rule::Format);
  EXPECT_EQ(r[1].outcome, Outcome::Pass);
  EXPECT_EQ(r[3].rule, Rule::Naming);
}

TEST(FileRules, SeverityMapWeighsOnlyItsRules) {
  DeliverySpec s;
  s.true_peak = spec::TruePeakRule{.max_dbtp = -1};
  s.audio.sample_rates = {44100};
  // Only the true peak rule is in the map. The sample rate failure must keep the MustPass weight,
  // and a lighter severity must not turn the true peak's Fail into something else.
  s.severity = {{Rule::TruePeak, spec::Severity::WarningOnly}};
  auto f = wav();
  f.true_peak_dbtp = 0.2;
  auto r = judge(s, f);
  ASSERT_EQ(r.size(), 2u);
  // Index 0 is the sample rate rule, since audio rules come before the true peak.
  EXPECT_EQ(r[0].severity, spec::Severity::MustPass);
  EXPECT_EQ(r[1].outcome, Outcome::Fail);
  EXPECT_EQ(r[1].severity, spec::Severity::WarningOnly);
  EXPECT_TRUE(r[1].fix.empty());
  // No spans were given in the facts, so a failing true peak carries none and its text names no
  // time.
  EXPECT_TRUE(r[1].spans.empty());
}

}  // namespace
}  // namespace quor_core::delivery
