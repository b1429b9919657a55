/*
 * Checks that a failed delivery becomes the right plan of a fixed copy, by building a report,
 * planning from it and comparing files, steps, manual fixes and left-out entries with the exact
 * words a user would read. Most tests write the report by hand: small helpers make the facts and
 * failures, and a PlannerDelivery joins them to a temporary folder that holds just what the case
 * puts there. Report and folder are separate inputs, so a test can change either one and plan
 * again. Pattern filling, over counting and stem grouping are also called directly. The last test
 * goes end to end, with sox making the audio, the real check reporting on it and ffmpeg confirming
 * the gain.
 */
#include "quor-core/delivery/fix/planner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/delivery/check.hpp"
#include "quor-core/delivery/fix/level.hpp"
#include "quor-core/delivery/fix/names.hpp"
#include "quor-core/delivery/fix/write.hpp"
#include "quor-core/delivery/reading.hpp"
#include "quor-core/delivery/versions/versions_guess.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/stems/stem_mix.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::delivery::fix {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using versions::VersionKind;

// ---- Small builders of reports --------------------------------------------------------------

FileFacts planner_wav(std::string rel, std::uint32_t rate = 48000, std::uint16_t bits = 24,
                      bool is_float = false) {
  // These facts describe a file that need not exist: nothing is written to disk, so a test whose
  // plan depends on real samples has to write the audio itself. Format and label say WAV whatever
  // the extension is, so tests about FLAC, AIFF or Wave64 overwrite them afterwards.
  FileFacts f;
  // Takes the part after the last slash, or the whole path when there is none: in "Stems/Song
  // Drums.wav" the slash is at 5, so the name starts at 6 and is "Song Drums.wav". This has to
  // come before the next line, which moves the path away.
  f.file_name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
  f.rel_path = std::move(rel);
  f.format = spec::FileFormat::Wav;
  f.format_label = "WAV";
  f.sample_rate = rate;
  f.bit_depth = bits;
  f.is_float = is_float;
  f.channels = 2;
  f.duration_secs = 180;
  return f;
}

// One failed rule as the check would report it. The subject is a file's relative path, or a
// track's name for Rule::Versions. Found and expected may stay empty, in which case the plan's
// words are made without them. The outcome is Fail, so a test that wants a warning changes it
// afterwards.
RuleResult planner_fail(Rule rule, std::string subject, std::string found = {}, std::string expected = {}) {
  RuleResult r;
  r.rule = rule;
  r.outcome = Outcome::Fail;
  r.subject = std::move(subject);
  r.found = std::move(found);
  r.expected = std::move(expected);
  return r;
}

// A track as the version check groups it. The paths in mixes and stems have to match the rel_path
// of files in the report for the planner to connect them; missing lists the kinds the plan should
// try to make.
versions::TrackVersions planner_track(std::string name, std::vector<std::string> mixes,
                                      std::vector<std::string> stems = {},
                                      std::vector<VersionKind> missing = {}) {
  versions::TrackVersions t;
  t.track = name;
  t.track_key = quor_core::text::to_lower(name);
  // With no mixes the track gets no FullMix entry at all, rather than an entry with an empty list.
  // Tests about stems alone rely on that. Other kinds, such as an underscore, are pushed onto
  // found by the test itself.
  if (!mixes.empty()) t.found.push_back({VersionKind::FullMix, std::move(mixes), {}});
  t.stems = std::move(stems);
  t.missing = std::move(missing);
  return t;
}

// The target most level cases are worked from: -14 LUFS with 1 LU either way, so -15 to -13 is
// within tolerance. A level step aims at the target itself, while a change made for the true peak
// has only to stay inside the range.
spec::LoudnessRule planner_loudness() {
  spec::LoudnessRule rule;
  rule.target_lufs = -14;
  rule.tolerance_lu = 1;
  return rule;
}

// The ceiling for level changes is -1 dBTP. A gain may land exactly on it (-3.0 plus 2.0 is
// accepted), but one that would pass it is refused.
spec::TruePeakRule planner_peak() {
  spec::TruePeakRule rule;
  rule.max_dbtp = -1;
  return rule;
}

// Headroom is given as a positive distance below full scale, so 3 means the peak may reach -3.
// When a true-peak limit is set too, the lower of the two ceilings decides.
spec::QualityRules planner_headroom(double db) {
  spec::QualityRules rules;
  rules.min_headroom_db = db;
  return rules;
}

// A file at -40 dBFS whose true peak never decides a level fix: the figures of its made-up facts do.
void quiet_wav(const fs::path& path) {
  // The parent folder is made first because some paths lie in "Stems", which a fresh delivery
  // doesn't have. The amplitude of 0.01 in the call below is the -40 dBFS named above: 20 ×
  // log10(0.01) = -40.
  fs::create_directories(path.parent_path());
  wav_fixture::write_wav(path, {.rate = 48000, .channels = 2, .bits = 24},
                         wav_fixture::sine(48000, 2, 0.2, 440, 0.01));
}

// A delivery folder "Mix" inside a fresh temporary folder, so that the copy's default place exists.
struct PlannerDelivery {
  temp_dir::TempDir dir{"fixplan"};
  DeliveryReport report;
  // The delivery sits one level down, in "Mix", so the planner's default place for the copy is the
  // temporary folder itself and a test can look for "Mix (fixed)" there. The folder has to exist
  // before planning, since a root that isn't a folder is an error.
  PlannerDelivery() {
    fs::create_directory(dir.path() / "Mix");
    report.root = dir.path() / "Mix";
    report.spec.name = "Label spec";
  }
  // Plans with a maker that makes no cutdowns; tests that need one call plan_with themselves. The
  // report is read afresh on every call, so a test can edit it in place and plan again. The maker
  // ends with this call, which is fine as the plan is returned by value.
  Result<FixPlan> plan(const FixOptions& options = {}) {
    NoCutdowns none;
    return plan_with(report, options, none);
  }
};

// Finds a planned file by its path in the copy, not by the delivered path, and gives null when
// there is none. The pointer leads into the plan's own list, so it must not be used after that
// plan is assigned anew.
const PlannedFile* planned_out(const FixPlan& plan, std::string_view out) {
  for (const auto& f : plan.files)
    if (f.out == out) return &f;
  return nullptr;
}

// The words of one kind of step, in the order the plan holds them. Tests that compare the result
// with ElementsAre therefore check order as well as content, and an empty result means no step of
// that kind was planned.
std::vector<std::string> whats_of(const FixPlan& plan, StepKind kind) {
  std::vector<std::string> out;
  for (const auto& s : plan.steps)
    if (s.kind == kind) out.push_back(s.what);
  return out;
}

// ---- Format ---------------------------------------------------------------------------------

TEST(PlanFormat, ConversionTargetsAndRefusalsFollowTheAudioRules) {
  // One delivered file against one set of audio rules. An empty step means no conversion may be
  // mentioned, an empty manual means nothing may be left to the user. The rule is compared only
  // when a step is expected, so its value in the other rows has no effect.
  struct Case {
    std::string name;
    FileFacts facts;
    spec::AudioRules audio;
    std::optional<ConvertTarget> convert;
    std::string step;  // the convert step's words, empty for none
    std::optional<Rule> step_rule;
    std::string manual;  // the what of the one fix left to the user, empty for none
    std::string out;
  };
  using build::PcmFormat;
  FileFacts flac = planner_wav("Song.flac");
  flac.format = spec::FileFormat::Flac;
  flac.format_label = "FLAC";
  FileFacts unknown_rate = planner_wav("Song.wav");
  // Without a rate the planner has no measured value to compare with the rule. The row using this
  // expects neither a conversion nor a manual fix, although the spec lists 48000.
  unknown_rate.sample_rate.reset();
  // In each rules value the first three lists are sample rates, bit depths and formats, and an
  // empty list asks for nothing. So {{48000}, {24}, {}, {}} against a 44.1 kHz 16-bit file changes
  // both figures, and the FLAC under WAV alone keeps its own 48000 and 24 bits in the target.
  // Where a listed format or depth can't be written the whole conversion is dropped, even a rate
  // change that could have been made alone.
  const std::vector<Case> cases = {
      {"44.1k/16 to 48k/24",
       planner_wav("Song.wav", 44100, 16),
       {{48000}, {24}, {}, {}},
       ConvertTarget{48000, PcmFormat::i24},
       "44.1 kHz → 48 kHz, 16-bit → 24-bit (padded: it won't sound better)",
       Rule::SampleRate,
       "",
       "Song.wav"},
      {"FLAC under no rules is copied", flac, {}, std::nullopt, "", std::nullopt, "", "Song.flac"},
      {"FLAC under WAV only",
       flac,
       {{}, {}, {spec::FileFormat::Wav}, {}},
       ConvertTarget{48000, PcmFormat::i24},
       "FLAC → WAV",
       Rule::Format,
       "",
       "Song.wav"},
      {"MP3 only with the rate wrong",
       planner_wav("Song.wav", 44100),
       {{48000}, {}, {spec::FileFormat::Mp3}, {}},
       std::nullopt,
       "",
       std::nullopt,
       "The spec asks for MP3",
       "Song.wav"},
      {"only 20-bit listed",
       planner_wav("Song.wav", 44100, 16),
       {{48000}, {20}, {}, {}},
       std::nullopt,
       "",
       std::nullopt,
       "The spec asks for a bit depth Zelv can't write",
       "Song.wav"},
      {"32 and 24 listed: the smallest writable",
       planner_wav("Song.wav", 48000, 16),
       {{}, {32, 24}, {}, {}},
       ConvertTarget{48000, PcmFormat::i24},
       "16-bit → 24-bit (padded: it won't sound better)",
       Rule::BitDepth,
       "",
       "Song.wav"},
      // A listed depth must survive a rate change: 32-bit integer stays 32 as float, never 24.
      {"32-bit integer under [32] with a rate change",
       planner_wav("Song.wav", 44100, 32),
       {{48000}, {32}, {}, {}},
       ConvertTarget{48000, PcmFormat::f32},
       "44.1 kHz → 48 kHz",
       Rule::SampleRate,
       "",
       "Song.wav"},
      {"20-bit under [20] with a rate change",
       planner_wav("Song.wav", 44100, 20),
       {{48000}, {20}, {}, {}},
       std::nullopt,
       "",
       std::nullopt,
       "The spec asks for a bit depth Zelv can't write",
       "Song.wav"},
      {"unknown rate counts as 48 kHz",
       unknown_rate,
       {{48000}, {}, {}, {}},
       std::nullopt,
       "",
       std::nullopt,
       "",
       "Song.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh delivery per row keeps one case's report out of the next. No audio is written here,
    // so the targets have to follow from the facts and the rules, without any sample being read.
    PlannerDelivery d;
    d.report.spec.audio = c.audio;
    d.report.files = {c.facts};
    auto plan = d.plan();
    // The error after << is read only when the assertion fails; on success there is none to read.
    // Stopping here also protects the lines below, which look into the plan.
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_EQ(plan->files.size(), 1u);
    EXPECT_EQ(plan->files[0].out, c.out);
    EXPECT_EQ(plan->files[0].convert, c.convert);
    const auto converts = whats_of(*plan, StepKind::Convert);
    if (c.step.empty()) {
      EXPECT_TRUE(converts.empty());
    } else {
      ASSERT_THAT(converts, ElementsAre(c.step));
      // A row that expects a conversion expects nothing planned ahead of it, so the first step is
      // the conversion and its rule can be read there. When several things change, the rule is a
      // single one: rate plus depth gives SampleRate.
      EXPECT_EQ(plan->steps[0].rule, c.step_rule);
    }
    if (c.manual.empty()) {
      EXPECT_TRUE(plan->manual.empty());
    } else {
      ASSERT_EQ(plan->manual.size(), 1u);
      EXPECT_EQ(plan->manual[0].what, c.manual);
    }
  }
}

// Two files under a stereo rule show the difference between wrong and unknown. The mono file is
// left to the user with its count in the words, and no upmix is planned. The file whose channel
// count isn't known adds no fix, so the list holds one entry and not two.
TEST(PlanFormat, ChannelsAreNeverConvertedOnlyLeftToTheUser) {
  PlannerDelivery d;
  d.report.spec.audio.channels = {2};
  auto mono = planner_wav("Mono.wav");
  mono.channels = 1;
  auto unknown = planner_wav("Unknown.wav");
  unknown.channels.reset();
  d.report.files = {mono, unknown};
  auto plan = d.plan();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->manual.size(), 1u);
  EXPECT_EQ(plan->manual[0].subject, "Mono.wav");
  EXPECT_EQ(plan->manual[0].what, "1 channel(s)");
  EXPECT_FALSE(plan->files[0].convert);
}

// ---- Level ----------------------------------------------------------------------------------

TEST(PlanLevel, OneWholeFileGainOrAPlainRefusal) {
  // One file with made-up measurements. A gain means the level step is expected with these words;
  // no gain means a refusal, and the words are then looked for in the reason of the one manual
  // fix. The last two members have defaults so that most rows can leave them off.
  struct Case {
    std::string name;
    double lufs, tp;
    bool loud_fails, tp_fails;
    std::optional<double> headroom;
    std::optional<double> gain;
    std::string words;  // the gain step, or the refusal's why (a part of it)
    bool readable = true;
    std::optional<double> short_term{};  // a failing loudest 3 s under a limit of -16 LUFS
  };
  // The gain is target minus measured, in tenths: -14 - (-16) = +2.0, and 1.96 becomes 2.0. For
  // the true peak alone it goes a tenth under the limit: -0.5 needs -0.5 dB, so -0.6 is planned
  // and gives -1.1. The tolerance can still forbid that: a peak of -0.2 needs -0.9, which takes
  // -14.9 LUFS to -15.8, below the lowest allowed -15. With headroom 3 the peak may reach -3, so
  // +2.0 on a peak of -3.0 is refused.
  const std::vector<Case> cases = {
      {"+2.0 dB", -16.0, -3.0, true, false, std::nullopt, 2.0,
       "Whole file +2.0 dB (gain only): -16.0 → -14.0 LUFS, true peak -3.0 → -1.0 dBTP"},
      {"peak would pass the ceiling", -16.0, -1.5, true, false, std::nullopt, std::nullopt,
       "Reaching -14.0 LUFS needs +2.0 dB, which would put the true peak at +0.5 dBTP (the limit is -1.0)"},
      {"-0.6 dB for the true peak alone", -14.0, -0.5, false, true, std::nullopt, -0.6,
       "Whole file -0.6 dB (gain only): -14.0 → -14.6 LUFS, true peak -0.5 → -1.1 dBTP"},
      {"1.96 dB rounds to 2.0", -15.96, -5.0, true, false, std::nullopt, 2.0, "Whole file +2.0 dB"},
      {"turning down for loudness answers the true peak too", -7.7, -0.2, true, true, std::nullopt, -6.3,
       "Whole file -6.3 dB (gain only): -7.7 → -14.0 LUFS, true peak -0.2 → -6.5 dBTP"},
      {"headroom 3 lowers the ceiling", -16.0, -3.0, true, false, 3.0, std::nullopt, "(the limit is -3.0)"},
      {"turning down for loudness answers the headroom too", -10.0, -0.5, true, false, 3.0, -4.0,
       "Whole file -4.0 dB (gain only): -10.0 → -14.0 LUFS, true peak -0.5 → -4.5 dBTP"},
      {"the peak fix leaves the tolerance", -14.9, -0.2, false, true, std::nullopt, std::nullopt,
       "takes the loudness to -15.8 LUFS, outside -14.0 ±1.0"},
      {"the file can't be measured again", -16.0, -3.0, true, false, std::nullopt, std::nullopt,
       "Zelv only changes a level it has measured.", false},
      {"turning down for loudness answers the loudest 3 s too", -10.0, -3.0, true, false, std::nullopt, -4.0,
       "Whole file -4.0 dB (gain only): -10.0 → -14.0 LUFS", true, -12.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlannerDelivery d;
    d.report.spec.loudness = planner_loudness();
    d.report.spec.true_peak = planner_peak();
    if (c.headroom) d.report.spec.quality = planner_headroom(*c.headroom);
    // In the unreadable row the report still carries figures but the folder has no such file. That
    // is enough for a refusal, so a level change needs audio on disk as well as numbers in the
    // report.
    if (c.readable) quiet_wav(d.report.root / "Song.wav");
    auto f = planner_wav("Song.wav");
    f.lufs = c.lufs;
    f.true_peak_dbtp = c.tp;
    d.report.files = {f};
    if (c.loud_fails) d.report.results.push_back(planner_fail(Rule::Loudness, "Song.wav"));
    if (c.tp_fails) d.report.results.push_back(planner_fail(Rule::TruePeak, "Song.wav"));
    // Adds the headroom failure where the check would find one: a peak of -0.5 is above -3 and
    // fails, while -3.0 is exactly on the limit and passes. That second row still has the lower
    // ceiling, so the limit comes from the spec and not from a reported failure.
    if (c.headroom && c.tp > -*c.headroom)
      d.report.results.push_back(planner_fail(Rule::Headroom, "Song.wav"));
    // Comes after the files were assigned, because it writes the measurement into the report's own
    // copy. The loudest 3 s at -12 fail the limit of -16; the -4.0 dB planned for the whole file
    // bring them to exactly -16, so no second fix may be left over.
    if (c.short_term) {
      d.report.spec.loudness->max_short_term_lufs = -16.0;
      d.report.files[0].quality.emplace().short_term_max_lufs = c.short_term;
      d.report.results.push_back(planner_fail(Rule::ShortTermLoudness, "Song.wav"));
    }
    auto plan = d.plan();
    ASSERT_TRUE(plan);
    // Compared without a tolerance: the planned gain has to be the tenth itself, not a value near
    // it.
    EXPECT_EQ(plan->files[0].gain_db, c.gain);
    if (c.gain) {
      ASSERT_EQ(whats_of(*plan, StepKind::Gain).size(), 1u);
      EXPECT_THAT(whats_of(*plan, StepKind::Gain)[0], HasSubstr(c.words));
      EXPECT_TRUE(plan->manual.empty());
      // A gained file is written anew at its own format, without a convert step.
      EXPECT_EQ(plan->files[0].convert, (ConvertTarget{48000, build::PcmFormat::i24}));
      EXPECT_TRUE(whats_of(*plan, StepKind::Convert).empty());
    } else {
      // A refused level change leaves the file as delivered. It gets no conversion either, since
      // the spec has no audio rules here and nothing else calls for writing it anew.
      ASSERT_EQ(plan->manual.size(), 1u);
      EXPECT_THAT(plan->manual[0].why, HasSubstr(c.words));
      EXPECT_FALSE(plan->files[0].convert);
    }
  }
}

// Three files with the same failure and the same remedy, -14 - (-18) = +4.0 dB, which takes the
// peak from -8 to -4 and stays under the limit. What differs is their role: gaining the full mix
// alone would break its match with the stems, so that one is left to the user.
TEST(PlanLevel, MixesWhoseStemsMustAddUpAndDialogueGatedSpecsAreNeverGained) {
  PlannerDelivery d;
  d.report.spec.loudness = planner_loudness();
  d.report.spec.require_stems = true;
  auto mix = planner_wav("Song.wav");
  auto stem = planner_wav("Stems/Song Drums.wav");
  auto underscore = planner_wav("Song Underscore.wav");
  stem.is_stem = true;
  // The loop changes the three local values, so it has to run before they are copied into
  // report.files below. Figures set after that copy would never reach the planner.
  for (auto* f : {&mix, &stem, &underscore}) {
    quiet_wav(d.report.root / f->rel_path);
    f->lufs = -18;
    f->true_peak_dbtp = -8;
    d.report.results.push_back(planner_fail(Rule::Loudness, f->rel_path));
  }
  d.report.files = {mix, stem, underscore};
  d.report.tracks = {planner_track("Song", {"Song.wav"}, {"Stems/Song Drums.wav"})};
  // planner_track makes an entry for the full mix alone, so the underscore is added by hand.
  // Without it the file would belong to no version of the track.
  d.report.tracks[0].found.push_back({VersionKind::Underscore, {"Song Underscore.wav"}, {}});
  auto plan = d.plan();
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->files[0].gain_db);
  EXPECT_EQ(plan->files[1].gain_db, 4.0);  // a stem may always be gained
  EXPECT_EQ(plan->files[2].gain_db, 4.0);  // the stems add up to the full mix, not the underscore
  ASSERT_EQ(plan->manual.size(), 1u);
  EXPECT_EQ(plan->manual[0].what, "Measured -18.0 LUFS, true peak -8.0 dBTP");
  EXPECT_EQ(plan->manual[0].subject, "Song.wav");

  // A dialogue-gated target can't be met from whole-file loudness, so now even the stem and the
  // underscore, gained a moment ago, are left to the user. That makes three fixes, one for each
  // file.
  d.report.spec.loudness->dialogue_gated = true;
  plan = d.plan();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->manual.size(), 3u);
  for (const auto& m : plan->manual) EXPECT_EQ(m.what, "Dialogue-gated loudness");
}

// Twelve samples of 1.5 lie at 100, 107 and so on up to 177, all others are 0.5 apart from one at
// exactly 1.0. At gain 1 the twelve count; at 0.5 they fall to 0.75 and nothing does; at 2.5 even
// 0.5 becomes 1.25, so all 4800 count.
TEST(CountOverFullScale, CountsOnlySamplesPastFullScaleAfterTheGain) {
  temp_dir::TempDir dir("fixover");
  std::vector<float> samples(4800, 0.5f);
  for (int i = 0; i < 12; ++i) samples[static_cast<std::size_t>(100 + i * 7)] = 1.5f;
  samples[3000] = 1.0f;  // exactly full scale is not over
  // Written as 32-bit float, because an integer format couldn't hold 1.5 and the overs would be
  // gone before they were counted.
  wav_fixture::write_wav(dir / "over.wav", {.rate = 48000, .channels = 1, .bits = 32}, samples);
  EXPECT_EQ(count_over_full_scale(dir / "over.wav", 1.0f).value(), 12u);
  EXPECT_EQ(count_over_full_scale(dir / "over.wav", 0.5f).value(), 0u);
  EXPECT_EQ(count_over_full_scale(dir / "over.wav", 2.5f).value(), 4800u);
  // A file that can't be opened is an error and not a count of 0, which would read as "nothing
  // clips".
  EXPECT_FALSE(count_over_full_scale(dir / "missing.wav", 1.0f));

  // The outside check comes last, behind its tool requirement, so the expectations above don't
  // depend on python3 being there.
  QUOR_NEED_TOOLS("python3");
  // Counts the same samples without using any of the project's reading code. The script takes
  // everything from byte 44 on as little-endian 32-bit floats, so it relies on the fixture writing
  // a plain 44-byte header with the samples right after it.
  const auto ran = tools::run(
      "python3",
      {"-c",
       "import sys,numpy as n;d=open(sys.argv[1],'rb').read();print(int((n.abs(n.frombuffer(d[44:],"
       "dtype='<f4'))>1.0).sum()))",
       (dir / "over.wav").string()});
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(std::stoull(ran.out), 12u);
}

// The record never claims the depth a file kept as float didn't get: its conversion step keeps
// only what is done, and a file with nothing else to change is left unchanged.
TEST(PlanFloat, FloatFilesThatWouldClipStayFloat) {
  // One float file under a spec of 48 kHz and 24-bit. The gain is the change the plan should
  // arrive at, and the test works backwards from it to a measured loudness. The convert steps are
  // listed whole, so an empty list means the record must mention no conversion.
  struct Case {
    std::string name;
    std::uint32_t rate;
    int overs;
    std::optional<double> gain;
    build::PcmFormat expected;
    std::string manual;
    std::vector<std::string> convert_steps;
  };
  // The overs are 1.2, which 24-bit can't hold, so the first three rows stay float and the words
  // drop the depth: "44.1 kHz → 48 kHz" without "→ 24-bit". In the last row -6 dB is a factor of
  // about 0.5 and brings 1.2 to about 0.6, so the integer depth is possible again and is named.
  const std::vector<Case> cases = {
      {"twelve overs",
       44100,
       12,
       std::nullopt,
       build::PcmFormat::f32,
       "12 samples over full scale: as 24-bit it would be clipped",
       {"44.1 kHz → 48 kHz"}},
      {"one over",
       44100,
       1,
       std::nullopt,
       build::PcmFormat::f32,
       "1 sample over full scale: as 24-bit it would be clipped",
       {"44.1 kHz → 48 kHz"}},
      {"overs at the spec's rate",
       48000,
       12,
       std::nullopt,
       build::PcmFormat::f32,
       "12 samples over full scale: as 24-bit it would be clipped",
       {}},
      {"a -6 dB gain brings it under",
       44100,
       12,
       -6.0,
       build::PcmFormat::i24,
       "",
       {"44.1 kHz → 48 kHz, 32-bit float → 24-bit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlannerDelivery d;
    d.report.spec.audio.sample_rates = {48000};
    d.report.spec.audio.bit_depths = {24};
    std::vector<float> samples(4410 * 2, 0.25f);
    // Samples are interleaved, so twelve in a row from index 10 cover six frames in both channels.
    // The plan's words count samples and not frames, hence "12 samples", and "1 sample" in the
    // singular for one.
    for (int i = 0; i < c.overs; ++i) samples[static_cast<std::size_t>(10 + i)] = 1.2f;
    wav_fixture::write_wav(d.report.root / "Song.wav", {.rate = c.rate, .channels = 2, .bits = 32}, samples);
    auto f = planner_wav("Song.wav", c.rate, 32, true);
    if (c.gain) {
      d.report.spec.loudness = planner_loudness();
      // Turns the wanted gain into a measurement: -14 - (-6) = -8 LUFS, which is 6 dB above the
      // target. The reported true peak of -6 is well below full scale, so the choice of format has
      // to come from the samples themselves.
      f.lufs = -14 - *c.gain;
      f.true_peak_dbtp = -6;
      d.report.results.push_back(planner_fail(Rule::Loudness, "Song.wav"));
    }
    d.report.files = {f};
    auto plan = d.plan();
    ASSERT_TRUE(plan);
    // The conversion target is set even where no conversion step is shown: a float file already at
    // 48 kHz still has {48000, f32}. The target says how the file is to be written, the steps say
    // what the user is told.
    ASSERT_TRUE(plan->files[0].convert);
    EXPECT_EQ(plan->files[0].convert->first, 48000u);
    EXPECT_EQ(plan->files[0].convert->second, c.expected);
    if (c.manual.empty()) {
      EXPECT_TRUE(plan->manual.empty());
    } else {
      ASSERT_EQ(plan->manual.size(), 1u);
      EXPECT_EQ(plan->manual[0].what, c.manual);
      EXPECT_EQ(plan->manual[0].rule, Rule::BitDepth);
    }
    EXPECT_EQ(whats_of(*plan, StepKind::Convert), c.convert_steps);
    // A file counts as unchanged when the plan has no step for it. That holds for the float file
    // at the spec's own rate, although it also has a manual fix about its depth.
    EXPECT_EQ(plan->unchanged, plan->steps.empty() ? 1u : 0u);
  }
}

// A loud master within full scale can pass it once resampled: the resampler rebuilds the peaks
// between samples. Such a conversion is planned as float, as the writer would refuse it as
// integer; at its own rate, or quiet, an integer file stays integer. Every plan writes.
TEST(PlanFloat, ConversionsThatWouldClipAreWrittenAsFloat) {
  // The level is the height of a square wave, the hardest shape for a resampler: its flat tops
  // leave no room for the overshoot at the edges. The flag says whether the lost 24-bit depth has
  // to be reported to the user.
  struct Case {
    std::string name;
    std::uint32_t rate;
    float level;
    build::PcmFormat expected;
    bool manual;
  };
  const std::vector<Case> cases = {
      {"loud, resampled", 44100, 0.999f, build::PcmFormat::f32, true},
      {"loud, at its own rate", 48000, 0.999f, build::PcmFormat::i24, false},
      {"quiet, resampled", 44100, 0.5f, build::PcmFormat::i24, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlannerDelivery d;
    d.report.spec.audio.sample_rates = {48000};
    d.report.spec.audio.bit_depths = {24};
    // Half a second of stereo: 44100 / 2 * 2 gives 44100 samples, which is 22050 frames. Dividing
    // before multiplying keeps the count even, so both channels have the same length.
    std::vector<float> square(c.rate / 2 * 2);
    // i / 2 is the frame, and every 50 frames the sign changes, the same in both channels. One
    // period is 100 frames, about 441 Hz at 44.1 kHz and 480 Hz at 48 kHz.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 2 / 50) % 2 == 0 ? c.level : -c.level;
    wav_fixture::write_wav(d.report.root / "Song.wav", {.rate = c.rate, .channels = 2, .bits = 16}, square);
    d.report.files = {planner_wav("Song.wav", c.rate, 16)};
    auto plan = d.plan();
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->files[0].convert);
    EXPECT_EQ(plan->files[0].convert->second, c.expected);
    ASSERT_EQ(plan->manual.size(), c.manual ? 1u : 0u);
    if (c.manual) {
      // These words say "once converted", unlike those for a file that is over as delivered. Every
      // stored sample here is within full scale, and the overs appear in the resampled audio
      // alone.
      EXPECT_THAT(plan->manual[0].what,
                  HasSubstr("over full scale once converted: as 24-bit it would be clipped"));
      EXPECT_EQ(plan->manual[0].rule, Rule::BitDepth);
    }
    // Writes the planned file for real, into a folder beside the delivery, to show that planner
    // and writer agree on what would clip. A plan of i24 for the loud resampled row would be
    // refused at this point.
    const auto dest = d.dir.path() / "Copy";
    fs::create_directory(dest);
    std::atomic<bool> cancel{false};
    auto written = write_file(*plan, plan->files[0], dest, cancel);
    EXPECT_TRUE(written) << written.error().display();
  }
}

// ---- Names ----------------------------------------------------------------------------------

TEST(FillPattern, FillsPlaceholdersInAnyCaseOrGivesNone) {
  // The three kinds of missing value matter here: bpm isn't set at all, isrc is set but holds
  // blanks alone, and the pattern may ask for a placeholder that doesn't exist. None of them may
  // leave a gap in a file name.
  const PatternValues v{.number = 3,
                        .title = "Blue",
                        .version = "Instrumental",
                        .bpm = std::nullopt,
                        .key = std::string{"Am"},
                        .isrc = std::string{"  "}};
  struct Case {
    std::string pattern;
    std::optional<std::string> name;
  };
  // A number is padded to two digits, so 3 gives "03", and {any} adds nothing. One placeholder
  // without a value, an unknown one or an unclosed brace gives no name at all instead of a partly
  // filled one. A colon from the pattern is replaced, which is why "{title}: {version}" ends as
  // "Blue- Instrumental".
  for (const auto& c : std::vector<Case>{{"{title} - {version}", "Blue - Instrumental"},
                                         {"{N} {TITLE}{any}", "03 Blue"},
                                         {"{title} {key}", "Blue Am"},
                                         {"{title} {bpm}", std::nullopt},
                                         {"{title} {isrc}", std::nullopt},
                                         {"{title} {version", std::nullopt},
                                         {"{title}: {mood}", std::nullopt},
                                         {"{title}: {version}", "Blue- Instrumental"}}) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(fill_pattern(c.pattern, v), c.name);
  }
}

// The word for a name has to say what a file is. FullMix is dropped beside a more telling kind, so
// FullMix with Clean is "Clean", and is used when it stands alone. An alternate has no word of its
// own, and neither has an empty list, so both give none and the caller can't fill {version}.
TEST(VersionWord, WordsOfKindLists) {
  using K = VersionKind;
  struct Case {
    std::vector<K> kinds;
    std::optional<std::string> word;
  };
  for (const auto& c : std::vector<Case>{{{K::Instrumental, K::Cut30}, "Instrumental 30"},
                                         {{K::FullMix, K::Clean}, "Clean"},
                                         {{K::FullMix}, "Full Mix"},
                                         {{K::FullMix, K::Alternate}, std::nullopt},
                                         {{K::ACappella}, "Acappella"},
                                         {{}, std::nullopt}}) {
    EXPECT_EQ(version_word(c.kinds), c.word);
  }
}

// The loose stem is moved, while the one in "My STEMS" stays because that folder's name already
// marks it, in any case of letters. The move answers no failed rule, so its step has none and the
// words carry the reason instead.
TEST(PlanNames, StemsMoveIntoAStemsFolderPerTrackWhenThereAreSeveral) {
  PlannerDelivery d;
  auto stem = planner_wav("Drums.wav");
  stem.is_stem = true;
  auto kept = planner_wav("My STEMS/Bass.wav");
  kept.is_stem = true;
  d.report.files = {stem, kept};
  d.report.tracks = {planner_track("Night Drive", {}, {"Drums.wav", "My STEMS/Bass.wav"})};
  auto plan = d.plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->files[0].out, "Stems/Drums.wav");
  EXPECT_EQ(plan->files[1].out, "My STEMS/Bass.wav");
  EXPECT_EQ(plan->steps[0].rule, std::nullopt);
  EXPECT_EQ(plan->steps[0].what, "Moved into Stems so it's read as a stem (was Drums.wav)");

  // With a second track, stems of both could meet in one "Stems" folder, so a folder named after
  // the track is put between. Adding the track to the report is enough; its file isn't among the
  // report's files.
  d.report.tracks.push_back(planner_track("Other", {"Other.wav"}));
  plan = d.plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->files[0].out, "Stems/Night Drive/Drums.wav");
}

// Goes through one name under four conditions: the pattern fills, a value is missing, the value is
// typed in, and the pattern is broken. Except in the first, the file has to keep its delivered
// name, since a half-right name would be worse than the old one.
TEST(PlanNames, RenamesToThePatternOrSaysWhatIsMissing) {
  PlannerDelivery d;
  d.report.spec.naming = spec::NamingRule{.pattern = "{title} - {version}"};
  auto inst = planner_wav("blue instrumental.wav");
  // The planner takes title and version from this guess, so it has to be made from the same name
  // as the facts. It finds the title "blue" and the kind Instrumental, and the new name keeps the
  // title's small letters.
  inst.version = versions::guess("blue instrumental.wav", 180.0);
  d.report.files = {inst};
  auto plan = d.plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->files[0].out, "blue - Instrumental.wav");
  ASSERT_THAT(whats_of(*plan, StepKind::Rename), ElementsAre("Renamed from blue instrumental.wav"));

  d.report.spec.naming = spec::NamingRule{.pattern = "{title}_{bpm}"};
  plan = d.plan();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->manual.size(), 1u);
  EXPECT_EQ(plan->manual[0].what, "Doesn't follow {title}_{bpm}");
  EXPECT_THAT(plan->manual[0].why, HasSubstr("tempo"));

  // The typed tempo would give "blue_120.wav", which no longer says instrumental. A missing tempo
  // and a name that would change the file's meaning are different reasons, so the manual fix stays
  // but its explanation changes.
  FixOptions typed;
  typed.bpm = "120";
  plan = d.plan(typed);
  ASSERT_TRUE(plan);
  // With the tempo known the name fills, but it would no longer be read as an instrumental.
  EXPECT_EQ(plan->files[0].out, "blue instrumental.wav");
  ASSERT_EQ(plan->manual.size(), 1u);
  EXPECT_THAT(plan->manual[0].why, HasSubstr("without changing what the file is read as"));

  // The closing brace is missing, so no name can be made from this pattern. Planning must still
  // succeed, with the file under its own name.
  d.report.spec.naming = spec::NamingRule{.pattern = "{title} {version"};
  plan = d.plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->files[0].out, "blue instrumental.wav");
}

// Song.flac becomes Song.wav under the WAV rule and then meets song.WAV. The two differ in case
// alone and would be one file on some systems, so names are compared in lower case while the
// delivered spelling is kept in the plan.
TEST(PlanNames, OutputsThatDifferOnlyInCaseGetANumber) {
  PlannerDelivery d;
  d.report.spec.audio.formats = {spec::FileFormat::Wav};
  auto flac = planner_wav("Song.flac");
  flac.format = spec::FileFormat::Flac;
  d.report.files = {planner_wav("song.WAV"), flac};
  auto plan = d.plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->files[0].out, "song.WAV");
  EXPECT_EQ(plan->files[1].out, "Song 2.wav");

  // A name without an extension gets its number and no bare trailing dot.
  d.report.files = {planner_wav("TAKE"), planner_wav("take")};
  plan = d.plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->files[1].out, "take 2");

  // A converted file met first never takes the name of a delivered file copied as it is: that
  // file keeps its name, and the number goes to the file whose step shows its new name.
  auto aiff = planner_wav("Blue - Full Mix.aiff");
  aiff.format = spec::FileFormat::Aiff;
  aiff.format_label = "AIFF";
  d.report.files = {aiff, planner_wav("Blue - Full Mix.wav")};
  plan = d.plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->files[0].out, "Blue - Full Mix 2.wav");
  EXPECT_EQ(plan->files[1].out, "Blue - Full Mix.wav");
  // The file copied as it is gets no step, so the single step belongs to the AIFF. Its file field
  // holds the numbered name, the one the user will find in the copy.
  ASSERT_EQ(plan->steps.size(), 1u);
  EXPECT_EQ(plan->steps[0].file, "Blue - Full Mix 2.wav");
  EXPECT_EQ(plan->unchanged, 1u);
}

// ---- Versions, cutdowns and grouped stems ----------------------------------------------------

// A maker that hands out a rendered file for one kind and remembers why it couldn't for others.
class FakeCutdowns final : public CutdownMaker {
 public:
  explicit FakeCutdowns(fs::path rendered) : rendered_(std::move(rendered)) {}
  // Notes every request, even one it turns down, so a test can see which kinds were asked for and
  // in what order. The file it hands out has no conversion target; setting that from the track's
  // mix is left to the planner.
  std::optional<PlannedFile> plan(const versions::TrackVersions& track, VersionKind kind) override {
    asked.push_back(kind);
    if (kind != VersionKind::Cut30) return std::nullopt;
    return PlannedFile{.out = track.track + " 30.wav",
                       .source = RenderedSource{rendered_},
                       .convert = {},
                       .gain_db = {},
                       .tags = {},
                       .keep = true};
  }
  // Gives the same reason for any kind, which lets the test look for these words inside the longer
  // sentence the planner builds around them.
  std::optional<std::string> why_not(const versions::TrackVersions&, VersionKind) override {
    return std::string{"there are no stems for it to be edited from"};
  }
  std::vector<VersionKind> asked;

 private:
  fs::path rendered_;
};

// Five stems, three missing versions and a single Versions failure for the track. The instrumental
// leaves out the vocal and so has 4 inputs, the a cappella has that 1, the underscore 3. A stem
// with an unknown name is kept in the sum but mentioned, because only listening can tell whether
// it belongs.
TEST(PlanVersions, SumsFromStemsOrSaysWhyNot) {
  PlannerDelivery d;
  std::vector<std::string> stems = {"Stems/My Song Drums.wav", "Stems/My Song Bass.wav",
                                    "Stems/My Song Vox.wav", "Stems/My Song Piano.wav",
                                    "Stems/My Song Thing.wav"};
  d.report.files = {planner_wav("My Song.wav")};
  for (const auto& s : stems) {
    d.report.files.push_back(planner_wav(s));
    d.report.files.back().is_stem = true;
  }
  d.report.tracks = {
      planner_track("My Song", {"My Song.wav"}, stems,
                    {VersionKind::Instrumental, VersionKind::ACappella, VersionKind::Underscore})};
  d.report.results.push_back(planner_fail(Rule::Versions, "My Song", "full mix", "instrumental"));
  auto plan = d.plan();
  ASSERT_TRUE(plan) << plan.error().text();
  const auto* inst = planned_out(*plan, "My Song_Instrumental.wav");
  ASSERT_TRUE(inst);
  const auto& sum = std::get<SumSource>(inst->source);
  // The inputs follow the track's own order of stems. The sum takes its length from the full mix,
  // so a stem with a longer or shorter tail doesn't change how long the new version is.
  EXPECT_THAT(sum.inputs, ElementsAre("Stems/My Song Drums.wav", "Stems/My Song Bass.wav",
                                      "Stems/My Song Piano.wav", "Stems/My Song Thing.wav"));
  EXPECT_EQ(sum.length_of, "My Song.wav");
  EXPECT_EQ(inst->convert, (ConvertTarget{48000, build::PcmFormat::i24}));
  EXPECT_THAT(
      whats_of(*plan, StepKind::Make),
      ElementsAre(
          "Instrumental summed from 4 stems (a clean sum: no gain, no limiting); check by ear: My Song "
          "Thing.wav wasn't recognised by name and was kept in",
          "A cappella summed from 1 stem (a clean sum: no gain, no limiting)",
          "Underscore summed from 3 stems (a clean sum: no gain, no limiting); check by ear: My Song "
          "Thing.wav wasn't recognised by name and was kept in"));
  EXPECT_TRUE(plan->manual.empty());  // every missing version was made, so the failure is handled

  // Without a vocal stem nothing can be told apart.
  d.report.tracks[0].stems = {stems[0], stems[1]};
  plan = d.plan();
  ASSERT_TRUE(plan);
  ASSERT_FALSE(plan->manual.empty());
  EXPECT_THAT(plan->manual[0].why, HasSubstr("Zelv found no stem named as a vocal"));
}

// The mix is at 48 kHz, both stems are at 44.1 kHz, and the spec has no rate rule that would bring
// them together. What counts is the rate each file will have in the copy, which is why the reason
// speaks of how the spec leaves them.
TEST(PlanVersions, StemsOfAnotherRateAreNotSummed) {
  PlannerDelivery d;
  d.report.files = {planner_wav("Song.wav"), planner_wav("Song Vox.wav", 44100),
                    planner_wav("Song Bass.wav", 44100)};
  d.report.files[1].is_stem = d.report.files[2].is_stem = true;
  d.report.tracks = {
      planner_track("Song", {"Song.wav"}, {"Song Vox.wav", "Song Bass.wav"}, {VersionKind::Instrumental})};
  auto plan = d.plan();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->manual.size(), 1u);
  EXPECT_THAT(plan->manual[0].why, HasSubstr("(as the spec leaves them)"));
}

// A sum made without one of its track's stems would sound whole and not be: a stem the copy
// leaves out, cut short (read with a known rate) or unreadable, stops every sum of its track.
TEST(PlanVersions, NoSumIsMadeWithoutAStemThatCantBeRead) {
  // Two kinds of bad stem, each tried with both kinds of sum. A missing version and grouped stems
  // are refused under different headings, so each row names the one it expects.
  struct Case {
    const char* name;
    bool rate_known;
    bool grouped;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"cut short, instrumental", true, false, "No Instrumental"},
      {"unreadable, instrumental", false, false, "No Instrumental"},
      {"cut short, grouped stems", true, true, "Grouped stems not made"},
      {"unreadable, grouped stems", false, true, "Grouped stems not made"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlannerDelivery d;
    const std::vector<std::string> stems = {"Stems/Song Vox.wav", "Stems/Song Bass.wav",
                                            "Stems/Song Drums.wav"};
    d.report.files = {planner_wav("Song.wav")};
    for (const auto& s : stems) {
      d.report.files.push_back(planner_wav(s));
      d.report.files.back().is_stem = true;
    }
    auto& drums = d.report.files.back();
    // The error alone has to be enough: with the rate still known the facts look complete, and the
    // stem could pass for a usable one. Taking the rate away in the next line gives the file that
    // couldn't be read at all.
    drums.error = std::string(kShorterThanHeader);
    if (!c.rate_known) drums.sample_rate.reset();
    // For grouped stems nothing is listed as missing, so the option set below is the sole reason
    // to make a sum, and a refusal can't come from the version path by mistake.
    d.report.tracks = {planner_track(
        "Song", {"Song.wav"}, stems,
        c.grouped ? std::vector<VersionKind>{} : std::vector<VersionKind>{VersionKind::Instrumental})};
    FixOptions options;
    options.grouped_stems = c.grouped;
    auto plan = d.plan(options);
    ASSERT_TRUE(plan) << plan.error().text();
    for (const auto& f : plan->files) EXPECT_FALSE(std::holds_alternative<SumSource>(f.source)) << f.out;
    EXPECT_TRUE(whats_of(*plan, StepKind::Make).empty());
    // Searched by its words and not by position, because the plan may hold other fixes beside this
    // one, for instance about the damaged stem itself.
    const auto refused = std::find_if(plan->manual.begin(), plan->manual.end(),
                                      [&](const ManualFix& m) { return m.what == c.what; });
    ASSERT_NE(refused, plan->manual.end());
    EXPECT_EQ(refused->subject, "Song");
    EXPECT_THAT(refused->why, HasSubstr("stems can't be read"));
  }
}

// Three stages: no maker, a maker whose edit would clip, and the same maker with a clean level. A
// cutdown that isn't made goes to coming, with the reason, and not to manual, though its track has
// a failed Versions rule.
TEST(PlanCutdowns, MissingCutdownsComeFromTheMakerOrAreListedAsComing) {
  PlannerDelivery d;
  d.report.files = {planner_wav("My Song.wav")};
  d.report.tracks = {planner_track("My Song", {"My Song.wav"}, {}, {VersionKind::Cut30})};
  d.report.results.push_back(planner_fail(Rule::Versions, "My Song"));
  auto plan = d.plan();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->coming.size(), 1u);
  EXPECT_EQ(plan->coming[0].what,
            "30 s cutdown of My Song: Deliver › Cutdowns cuts it from the track's stems.");
  EXPECT_TRUE(plan->manual.empty());

  // A rendered edit over full scale would clip at the mix's 24-bit format.
  temp_dir::TempDir work("fixcut");
  std::vector<float> edit(960, 0.2f);
  // One sample of 1.4 in an otherwise quiet edit. The mix is 24-bit, so the edit would be written
  // at that depth and this sample would be cut off; the planner has to read the rendered file to
  // notice.
  edit[5] = 1.4f;
  wav_fixture::write_wav(work / "cut.wav", {.rate = 48000, .channels = 1, .bits = 32}, edit);
  d.report.tracks[0].missing = {VersionKind::Cut60, VersionKind::Cut30};
  FakeCutdowns maker(work / "cut.wav");
  // Called directly, since plan() brings its own maker that makes nothing. The requests have to
  // arrive in the order the track lists its missing kinds: first 60 s, which this maker turns
  // down, then 30 s.
  plan = plan_with(d.report, {}, maker);
  ASSERT_TRUE(plan);
  EXPECT_THAT(maker.asked, ElementsAre(VersionKind::Cut60, VersionKind::Cut30));
  ASSERT_EQ(plan->coming.size(), 2u);
  EXPECT_EQ(
      plan->coming[0].what,
      "60 s cutdown of My Song: Cutdowns couldn't make it: there are no stems for it to be edited from");
  EXPECT_THAT(plan->coming[1].what, HasSubstr("over full scale in this edit (1 sample)"));

  // Lowered to 0.9 and written over the same path, so the maker hands out the same file with new
  // contents. Nothing else changes between the two plans, which ties the different outcome to the
  // one sample.
  edit[5] = 0.9f;
  wav_fixture::write_wav(work / "cut.wav", {.rate = 48000, .channels = 1, .bits = 32}, edit);
  plan = plan_with(d.report, {}, maker);
  ASSERT_TRUE(plan);
  const auto* cut = planned_out(*plan, "My Song 30.wav");
  ASSERT_TRUE(cut);
  // The maker left the target empty, so 48000 and i24 come from the delivered mix: a cutdown gets
  // the format of the track it belongs to.
  EXPECT_EQ(cut->convert, (ConvertTarget{48000, build::PcmFormat::i24}));
  EXPECT_THAT(whats_of(*plan, StepKind::Make), ElementsAre("30 s cutdown made by Cutdowns"));
}

// Kick and snare share one sum, congas go to percussion, bass and the vocal each form a group of
// one. The order is that of the groups and not of the stem names. The stems are at 44.1 kHz and
// the spec asks for 48, yet they can be summed, as all of them end at the same rate.
TEST(PlanGroupedStems, OneSumPerGroupInGroupOrder) {
  PlannerDelivery d;
  std::vector<std::string> stems = {"Stems/Kick.wav", "Stems/Snare.wav", "Stems/Congas.wav", "Stems/Bass.wav",
                                    "Stems/Lead Vox.wav"};
  for (const auto& s : stems) {
    d.report.files.push_back(planner_wav(s, 44100));
    d.report.files.back().is_stem = true;
  }
  d.report.spec.audio.sample_rates = {48000};
  d.report.tracks = {planner_track("Song", {}, stems)};
  FixOptions grouped;
  grouped.grouped_stems = true;
  auto plan = d.plan(grouped);
  ASSERT_TRUE(plan) << plan.error().text();
  std::vector<std::string> made;
  // The single stems are still in the plan as inputs of the sums, but marked not to be kept, so
  // the finished copy holds the groups in their place.
  for (const auto& f : plan->files) {
    if (std::holds_alternative<SumSource>(f.source))
      made.push_back(f.out);
    else
      EXPECT_FALSE(f.keep) << f.out;
  }
  EXPECT_THAT(made, ElementsAre("Stems/Song_Drums.wav", "Stems/Song_Percussion.wav", "Stems/Song_Bass.wav",
                                "Stems/Song_Vocals.wav"));
  EXPECT_THAT(std::get<SumSource>(planned_out(*plan, "Stems/Song_Drums.wav")->source).inputs,
              ElementsAre("Stems/Kick.wav", "Stems/Snare.wav"));
  // The stems' own conversion steps are gone with them.
  EXPECT_TRUE(whats_of(*plan, StepKind::Convert).empty());

  // Index 3 is the bass, now at 48 kHz while the others stay at 44.1, and the rate rule is taken
  // away below. Nothing brings the stems to one rate any more, so the grouping is refused as a
  // whole with one fix, instead of making the groups that would still work.
  d.report.files[3].sample_rate = 48000;  // one stem already at another rate stays so
  d.report.spec.audio.sample_rates = {};
  plan = d.plan(grouped);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->manual.size(), 1u);
  EXPECT_EQ(plan->manual[0].what, "Grouped stems not made");
}

TEST(StemMix, PercussionWordsAndAlternates) {
  // Matching goes by words: "Tamb 2" and "perc_2" count because a space or underscore ends the
  // word, while "Percussive Loop" merely begins like one. A hi-hat belongs to the drums, and an
  // empty name matches nothing.
  for (const auto& [name, yes] : std::vector<std::pair<std::string, bool>>{{"Tambourine", true},
                                                                           {"Tamb 2", true},
                                                                           {"Congas L", true},
                                                                           {"perc_2", true},
                                                                           {"HiHat", false},
                                                                           {"Percussive Loop", false},
                                                                           {"808", false},
                                                                           {"", false}}) {
    EXPECT_EQ(stem_mix::is_percussion(name), yes) << name;
  }
  using K = stem_mix::StemKind;
  // An alternate is a list of groups to sum, in a fixed order. noLead covers ten groups and tells
  // lead from backing by a flag rather than by leaving a group out. A name that isn't one of the
  // alternates gives none.
  EXPECT_THAT(stem_mix::alternate("rhythm")->groups,
              ElementsAre(K::Drums, K::Percussion, K::Bass, K::Guitars, K::Keys));
  EXPECT_EQ(stem_mix::alternate("noLead")->groups.size(), 10u);
  EXPECT_TRUE(stem_mix::alternate("noLead")->without_lead);
  EXPECT_EQ(stem_mix::alternate("underscore")->groups.size(), 7u);
  EXPECT_FALSE(stem_mix::alternate("Instrumental"));
}

// ---- Frame: refusals, left-overs and other files ---------------------------------------------

TEST(PlanFrame, RefusesDestinationsInsideTheDeliveryAndPicksAFreeName) {
  // Both the delivery itself and a folder in it are refused, since writing the copy there would
  // change what was checked. Without a chosen destination the copy goes beside the delivery, and
  // an existing "Mix (fixed)" is left alone by moving on to "Mix (fixed) 2".
  PlannerDelivery d;
  d.report.files = {planner_wav("Song.wav")};
  fs::create_directory(d.report.root / "Inner");
  for (const auto& inside : {d.report.root, d.report.root / "Inner"}) {
    FixOptions o;
    o.destination = inside;
    auto plan = d.plan(o);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().text(), "Choose a folder outside the delivery: Zelv never writes into it.");
  }
  fs::create_directory(d.dir / "Mix (fixed)");
  auto plan = d.plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->folder_name, "Mix (fixed) 2");
  EXPECT_EQ(plan->out_dir, d.dir / "Mix (fixed) 2");
  EXPECT_EQ(plan->unchanged, 1u);
  EXPECT_TRUE(plan->manual.empty());
}

TEST(PlanFrame, ReportPathsOutsideTheDeliveryRefuseThePlan) {
  temp_dir::TempDir elsewhere("fixoutside");
  // Each case spoils an otherwise empty report in one place. Files, stems and version files are
  // separate lists in it, so each needs its own case: a test on files alone wouldn't show whether
  // a track's paths are looked at too.
  struct Case {
    std::string name;
    std::function<void(DeliveryReport&)> poison;
  };
  const std::vector<Case> cases = {
      {"a file through ..", [](DeliveryReport& r) { r.files.push_back(planner_wav("../secret.wav")); }},
      {"an absolute file", [](DeliveryReport& r) { r.files.push_back(planner_wav("/etc/passwd")); }},
      {"a stem through ..",
       [](DeliveryReport& r) { r.tracks.push_back(planner_track("S", {}, {"a/../../x.wav"})); }},
      {"a version file", [](DeliveryReport& r) { r.tracks.push_back(planner_track("S", {"../../x.wav"})); }},
      {"a link leading out",
       [&](DeliveryReport& r) {
         // "link/x.wav" looks like a path inside the delivery; it leads out only once the link is
         // resolved. That is why this case makes a real link on disk, whereas the others can be
         // told from the text, such as "a/../../x.wav", which enters one folder and climbs two.
         fs::create_directory_symlink(elsewhere.path(), r.root / "link");
         r.files.push_back(planner_wav("link/x.wav"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlannerDelivery d;
    c.poison(d.report);
    auto plan = d.plan();
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().text(), kOutsideDelivery);
  }
}

TEST(PlanFrame, RefusesAFileThatWouldLandInTheCopysRecords) {
  PlannerDelivery d;
  // The copy keeps its own records in ".zelv", so a delivered file with that path would mix with
  // them. The whole plan is refused, rather than this one file being dropped without a word.
  d.report.files = {planner_wav(".zelv/build.json")};
  auto plan = d.plan();
  ASSERT_FALSE(plan);
  EXPECT_THAT(plan.error().text(), HasSubstr(".zelv"));
}

// Four results become two fixes. The second DC offset for the same file adds nothing and the first
// one's figures are shown, the clipping has no figures and shows its title alone, and the silence
// is a warning, which asks for no repair.
TEST(PlanFrame, LeftOverFailuresBecomeOneFixEach) {
  PlannerDelivery d;
  d.report.files = {planner_wav("Song.wav")};
  d.report.results = {planner_fail(Rule::DcOffset, "Song.wav", "0.4 %", "under 0.1 %"),
                      planner_fail(Rule::DcOffset, "Song.wav", "0.5 %", "under 0.1 %"),
                      planner_fail(Rule::Clipping, "Song.wav")};
  d.report.results.push_back(planner_fail(Rule::Silence, "Song.wav"));
  d.report.results.back().outcome = Outcome::Warn;
  auto plan = d.plan();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->manual.size(), 2u);
  EXPECT_EQ(plan->manual[0].what, "DC offset: 0.4 % (expected under 0.1 %)");
  EXPECT_THAT(plan->manual[0].why, HasSubstr("Zelv won't change the sound."));
  EXPECT_EQ(plan->manual[1].what, "Clipping");
}

TEST(PlanFrame, OtherFilesTravelAlongExceptHiddenFilesReceiptsAndClashingNames) {
  PlannerDelivery d;
  const auto& root = d.report.root;
  std::ofstream(root / "notes.txt") << "hi";
  std::ofstream(root / ".DS_Store") << "x";
  std::ofstream(root / "Old.zelvcheck") << "{}";
  // Differs from the planned Song.wav in case alone, so it would take that file's place in the
  // copy on some systems. It is expected in neither list below, neither taken along nor named as
  // left out.
  std::ofstream(root / "SONG.WAV") << "not in the report";
  fs::create_directory(root / "Reference");
  std::ofstream(root / "Reference" / "ref.wav") << "r";
  // Links are never followed, a pipe holds no file: each is named with its reason.
  std::ofstream(root / "elsewhere.txt") << "x";
  // Song.wav is in the report but never written here, so on a case-sensitive system this link
  // points at nothing. It has to be recognised as a link by itself, without asking what it leads
  // to.
  fs::create_symlink(root / "Song.wav", root / "Linked mix.wav");
  fs::create_directory_symlink(root / "Reference", root / "Linked folder");
  fs::create_symlink(root / "elsewhere.txt", root / "Linked notes.txt");
  ASSERT_EQ(::mkfifo((root / "pipe.wav").c_str(), 0600), 0);
  // A name that isn't UTF-8 can't be named in the plan, so no copy could find it.
  std::ofstream(root / "caf\xE9.txt") << "x";
  d.report.files = {planner_wav("Song.wav"), planner_wav("Broken.wav")};
  d.report.files[1].error = "the header is cut short";
  auto plan = d.plan();
  ASSERT_TRUE(plan);
  // Sorted by bytes, so capitals come before small letters and "Reference" before "elsewhere". The
  // hidden file is missing without a reason, as intended. In the next list Broken.wav stands first
  // because it comes from the report, ahead of what the walk through the folder finds.
  EXPECT_THAT(plan->extras, ElementsAre("Reference/ref.wav", "elsewhere.txt", "notes.txt"));
  using Out = std::pair<std::string, std::string>;
  EXPECT_THAT(plan->left_out,
              ElementsAre(Out{"Broken.wav", "can't be read (the header is cut short)"},
                          Out{"Linked folder", std::string(kLinkLeftOut)},
                          Out{"Linked mix.wav", std::string(kLinkLeftOut)},
                          Out{"Linked notes.txt", std::string(kLinkLeftOut)},
                          Out{"Old.zelvcheck", "the old check receipt (the fixed copy gets its own)"},
                          Out{"caf\uFFFD.txt", std::string(kNameNotTextLeftOut)},
                          Out{"pipe.wav", std::string(kNotAFileLeftOut)}));
  // Read with a known rate, it is still a file whose audio can't be trusted: the copy leaves it out.
  EXPECT_EQ(plan->files.size(), 1u);
  EXPECT_FALSE(planned_out(*plan, "Broken.wav"));
}

// ---- Tags and track details ------------------------------------------------------------------

TEST(PlanTags, TypedValuesFillOnlyEmptyFieldsAndCodesAreNeverInvented) {
  // Composers can be typed in by the user; an ISRC is a code given out for one recording, and one
  // value typed for a whole delivery can't be right for several files. So the typed code is
  // neither written nor counted as a repair.
  PlannerDelivery d;
  d.report.spec.metadata =
      spec::MetadataRules{.required = {metadata::Field::Composers, metadata::Field::Isrc},
                          .required_on_stems = false,
                          .valid_codes = false,
                          .same_across_versions = {}};
  d.report.files = {planner_wav("Song.wav")};
  auto plan = d.plan();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->manual.size(), 1u);
  // Missing fields of one file are gathered in a single fix, in the order the spec lists them.
  // Once Composers is filled, the same fix has to shrink to the ISRC and not disappear.
  EXPECT_EQ(plan->manual[0].what, "No Composers, ISRC");
  EXPECT_THAT(plan->manual[0].why, HasSubstr("registration code"));

  FixOptions typed;
  typed.tags = {{metadata::Field::Composers, "Ana Lind"}, {metadata::Field::Isrc, "GBAYE0000351"}};
  plan = d.plan(typed);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->files[0].tags.at(metadata::Field::Composers), "Ana Lind");
  EXPECT_FALSE(plan->files[0].tags.contains(metadata::Field::Isrc));
  EXPECT_THAT(whats_of(*plan, StepKind::Tags), ElementsAre("Tags added: Composers (typed in)"));
  ASSERT_EQ(plan->manual.size(), 1u);
  EXPECT_EQ(plan->manual[0].what, "No ISRC");
}

// A file copied in a format that takes no tags gets none planned, so writing the copy can't fail
// on it: the tags it needs are left to the user with the reason.
TEST(PlanTags, AFormatThatTakesNoTagsLeavesThemToTheUser) {
  PlannerDelivery d;
  d.report.spec.metadata = spec::MetadataRules{.required = {metadata::Field::Title},
                                               .required_on_stems = false,
                                               .valid_codes = false,
                                               .same_across_versions = {}};
  // The start of a Wave64 file is all that tells its format.
  const std::array<unsigned char, 40> head = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                              0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC,
                                              0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  // The stream is a temporary, so it is closed and the bytes are on disk before the plan reads
  // them. The facts below still give the format as WAV, so the refusal has to come from the file's
  // own first bytes.
  std::ofstream(d.report.root / "Song.w64", std::ios::binary)
      .write(reinterpret_cast<const char*>(head.data()), head.size());
  auto f = planner_wav("Song.w64");
  f.format_label = "Wave64";
  f.version = versions::guess("Song.w64", std::nullopt);
  d.report.files = {f};
  FixOptions details;
  details.track = {{metadata::Field::Artist, "Ana"}};
  auto plan = d.plan(details);
  ASSERT_TRUE(plan) << plan.error().text();
  ASSERT_EQ(plan->files.size(), 1u);
  EXPECT_TRUE(plan->files[0].tags.empty());
  EXPECT_TRUE(plan->steps.empty());
  // Two sources of tags, two fixes: the required title from the spec, and the confirmed details
  // from the options. With no tags to write there is no step either, and the file is copied as it
  // is.
  ASSERT_EQ(plan->manual.size(), 2u);
  EXPECT_EQ(plan->manual[0].what, "Tags not added: Title");
  EXPECT_EQ(plan->manual[0].why, "Sony Wave64 files can't be tagged yet. Convert to WAV first.");
  EXPECT_THAT(plan->manual[1].what, HasSubstr("Track details not added: "));
}

TEST(PlanTrackDetails, ConfirmedDetailsGoOnEveryFileOfOneTrackOnly) {
  // Three details are given and three are added, but not the same three. The ISRC is held back as
  // before, while the version type is worked out from the file's place in the track, here its full
  // mix.
  PlannerDelivery d;
  d.report.files = {planner_wav("Song.wav")};
  d.report.tracks = {planner_track("Song", {"Song.wav"})};
  FixOptions o;
  o.track = {{metadata::Field::Title, "Song"},
             {metadata::Field::Artist, "Ana"},
             {metadata::Field::Isrc, "GBAYE0000351"}};
  auto plan = d.plan(o);
  ASSERT_TRUE(plan);
  EXPECT_THAT(whats_of(*plan, StepKind::Tags),
              ElementsAre("Track details added: Title, Artist, Version type"));
  EXPECT_EQ(plan->files[0].tags.at(metadata::Field::VersionType), "Full mix");
  EXPECT_FALSE(plan->files[0].tags.contains(metadata::Field::Isrc));
  EXPECT_EQ(plan->unchanged, 0u);

  // The details describe one track, and with two in the delivery nothing says which is meant, so
  // none are written. The fix has no rule, because no check failed: it answers a choice of the
  // user.
  d.report.tracks.push_back(planner_track("Other", {}));
  plan = d.plan(o);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->manual.size(), 1u);
  EXPECT_EQ(plan->manual[0].what, "This delivery holds 2 tracks; the confirmed track details belong to one");
  EXPECT_FALSE(plan->manual[0].rule);
}

// ---- A real delivery, checked and planned, against outside measurements ------------------------

// The integrated loudness ffmpeg's EBU R128 filter measures, in LUFS.
std::optional<double> planner_ffmpeg_lufs(const fs::path& file) {
  // ffmpeg prints the filter's summary on its error output, so the shell joins that to the normal
  // one. The path is passed as $0 and quoted, so blanks or special characters in it aren't read as
  // part of the command.
  const auto ran = tools::run(
      "sh",
      {"-c", "ffmpeg -nostats -hide_banner -i \"$0\" -af ebur128=peak=true -f null - 2>&1", file.string()});
  // The filter also prints running values marked "I:" while it works. Asking for the heading and
  // the line break before it picks the final figure, and output without a summary gives none
  // instead of a wrong number.
  const std::regex summary(R"(Integrated loudness:\s*\n\s*I:\s*(-?[0-9.]+) LUFS)");
  std::smatch m;
  if (!std::regex_search(ran.out, m, summary)) return std::nullopt;
  return std::stod(m[1]);
}

TEST(PlanRealDelivery, ConvertsGainsAndSumsASynthesisedDelivery) {
  QUOR_NEED_TOOLS("sox", "ffmpeg", "sh");
  temp_dir::TempDir dir("fixreal");
  const auto root = dir / "Night";
  fs::create_directories(root / "Stems");
  // Repeatable: sox seeds its noise afresh on every run otherwise, and now and then the mix's noise
  // peaked so high that reaching the loudness target would cross the true-peak limit, and the plan
  // rightly left the level alone.
  const auto sox = [&](std::vector<std::string> args) {
    // Put in front of the rest because it is an option for sox as a whole and has to come before
    // the files and effects.
    args.insert(args.begin(), "-R");
    auto ran = tools::run("sox", std::move(args));
    // A failed ASSERT leaves the lambda and not the test, and it needs a function that returns
    // nothing, which is why this one gives back no value.
    ASSERT_TRUE(ran.ok());
  };
  // A 44.1 kHz 16-bit mix near -32 LUFS and three stems named for their parts.
  sox({"-n", "-r", "44100", "-b", "16", "-c", "2", (root / "Night.wav").string(), "synth", "8", "pinknoise",
       "gain", "-21"});
  sox({"-n", "-r", "44100", "-b", "16", "-c", "2", (root / "Stems/Night Drums.wav").string(), "synth", "8",
       "pinknoise", "gain", "-30"});
  sox({"-n", "-r", "44100", "-b", "16", "-c", "2", (root / "Stems/Night Bass.wav").string(), "synth", "8",
       "sine", "55", "gain", "-30"});
  // One stem already at 48 kHz: the same 8 s as the others, so the stems are together in time and
  // the plan's rate conversion leaves nothing about them to the user.
  sox({"-n", "-r", "48000", "-b", "16", "-c", "2", (root / "Stems/Night Vox.wav").string(), "synth", "8",
       "sine", "440", "gain", "-30"});
  // Each rule is there to call for something: rate and depth for conversions, the pattern for new
  // names, the missing instrumental for a sum, the loudness for a gain, and the ISRC for a fix
  // that must stay with the user.
  spec::DeliverySpec spec;
  spec.name = "Sync library";
  spec.audio.sample_rates = {48000};
  spec.audio.bit_depths = {24};
  spec.naming = spec::NamingRule{.pattern = "{title} - {version}"};
  spec.versions = {VersionKind::FullMix, VersionKind::Instrumental};
  spec.stems_start_together = spec::StemsTogetherRule{.tolerance_frames = 0};
  spec.loudness = planner_loudness();
  spec.true_peak = planner_peak();
  spec.metadata = spec::MetadataRules{.required = {metadata::Field::Isrc},
                                      .required_on_stems = false,
                                      .valid_codes = false,
                                      .same_across_versions = {}};
  std::atomic<bool> cancel{false};
  auto report = check(
      root, spec, [](CheckProgress) {}, cancel);
  ASSERT_TRUE(report) << report.error().text();
  ASSERT_FALSE(report->passed);
  NoCutdowns none;
  auto plan = plan_with(*report, {}, none);
  ASSERT_TRUE(plan) << plan.error().text();

  // Found by its delivered path, as the naming rule gives it another name in the copy.
  const auto* mix = [&]() -> const PlannedFile* {
    for (const auto& f : plan->files)
      if (auto* s = std::get_if<FileSource>(&f.source); s && s->rel == "Night.wav") return &f;
    return nullptr;
  }();
  ASSERT_TRUE(mix);
  EXPECT_EQ(mix->convert, (ConvertTarget{48000, build::PcmFormat::i24}));
  ASSERT_TRUE(mix->gain_db);
  const auto measured = planner_ffmpeg_lufs(root / "Night.wav");
  ASSERT_TRUE(measured);
  // The mix is near -32 LUFS, so about +18 dB is expected. Both sides are rounded to tenths, the
  // planned gain and the figure ffmpeg prints, each by up to 0.05, and together that is the 0.1
  // allowed here.
  EXPECT_NEAR(*mix->gain_db, -14.0 - *measured, 0.1);

  const auto converts = whats_of(*plan, StepKind::Convert);
  EXPECT_THAT(converts, ::testing::Contains(
                            HasSubstr("44.1 kHz → 48 kHz, 16-bit → 24-bit (padded: it won't sound better)")));
  // Two of the three stems, as the vocal is left out. Drums and bass are at 44.1 kHz and the vocal
  // at 48, but the spec brings them all to 48 kHz, so their different rates don't stop the sum.
  EXPECT_THAT(whats_of(*plan, StepKind::Make),
              ::testing::Contains("Instrumental summed from 2 stems (a clean sum: no gain, no limiting)"));
  EXPECT_TRUE(std::any_of(plan->manual.begin(), plan->manual.end(), [](const ManualFix& m) {
    return m.rule == Rule::MetadataRequired && m.what.find("ISRC") != std::string::npos;
  }));
  EXPECT_TRUE(std::none_of(plan->manual.begin(), plan->manual.end(),
                           [](const ManualFix& m) { return m.rule == Rule::StemsTogether; }));
  // The same inputs give the same plan.
  auto again = plan_with(*report, {}, none);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *plan);
}

}  // namespace
}  // namespace quor_core::delivery::fix
