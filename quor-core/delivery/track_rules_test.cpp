// The track rules on hand-made tracks and facts: versions, stems, stems together and lengths.
#include "quor-core/delivery/track_rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

// Facts and rules are built with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery {
namespace {

using music_model::Confidence;
using spec::DeliverySpec;
using versions::FoundVersion;
using versions::TrackVersions;
using versions::VersionKind;

// Builds the facts of a 48 kHz file whose duration follows from its frames, so 8640000 frames give
// 180 s. The duration is worked out once: a case that later changes sample_rate or frames has to
// set duration_secs itself if the rule under test reads it.
FileFacts file(std::string path, std::uint64_t frames,
               std::vector<VersionKind> kinds = {VersionKind::FullMix},
               Confidence confidence = Confidence::High) {
  FileFacts f;
  f.rel_path = path;
  // With no '/' in the path, rfind gives npos and adding 1 wraps it to 0, so the whole path
  // becomes the file name.
  f.file_name = path.substr(path.rfind('/') + 1);
  f.sample_rate = 48000;
  f.frames = frames;
  f.duration_secs = static_cast<double>(frames) / 48000.0;
  f.version = versions::VersionGuess{.kinds = std::move(kinds), .confidence = confidence, .track = "Song"};
  return f;
}

// A stem carries no version guess, so the one file() filled in is dropped. The time reference is a
// count of samples at the file's own rate, and leaving it out stands for a file without a start
// stamp.
FileFacts stem(std::string path, std::uint64_t frames,
               std::optional<std::uint64_t> time_reference = std::nullopt) {
  FileFacts f = file(std::move(path), frames);
  f.is_stem = true;
  f.version.reset();
  f.time_reference = time_reference;
  return f;
}

// Runs the track rules on a fresh RuleResults built with the spec's severities, so nothing carries
// over between two calls in one case. Results come back in the order the rules appended them,
// which the cases rely on when they index them.
std::vector<RuleResult> judge(const DeliverySpec& s, const TrackVersions& t,
                              const std::vector<FileFacts>& files) {
  RuleResults results(s.severity);
  check_track(s, t, files, results);
  return std::move(results).take();
}

TEST(TrackRules, VersionsAndStems) {
  DeliverySpec s;
  s.versions = {VersionKind::FullMix, VersionKind::Instrumental, VersionKind::Clean};
  s.require_stems = true;
  TrackVersions t{.track = "Song",
                  .found = {FoundVersion{VersionKind::FullMix, {"Song.wav"}, Confidence::High},
                            FoundVersion{VersionKind::Clean, {"Song clean.wav"}, Confidence::Low}},
                  .stems = {"Stems/Bass.wav"}};
  // No facts are passed: presence of versions and stems is judged from the track alone. The four
  // results are the three wanted versions in the spec's order, then the stems. Clean was found
  // with low confidence only, so it warns where the full mix passes.
  auto r = judge(s, t, {});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].outcome, Outcome::Pass);
  EXPECT_EQ(r[0].evidence, "Full mix found: Song.wav.");
  EXPECT_FALSE(r[0].measured);
  EXPECT_EQ(r[1].outcome, Outcome::Fail);
  EXPECT_EQ(r[1].evidence, "No instrumental of Song in the package.");
  EXPECT_EQ(r[2].outcome, Outcome::Warn);
  EXPECT_TRUE(r[2].evidence.starts_with("Probably clean: Song clean.wav."));
  EXPECT_EQ(r[3].found, "1 stem");
  // Only the stems change, so the fourth result alone turns from "1 stem" to a failure.
  t.stems.clear();
  r = judge(s, t, {});
  EXPECT_EQ(r[3].found, "none");
  EXPECT_EQ(r[3].outcome, Outcome::Fail);
}

TEST(TrackRules, StemsTogether) {
  DeliverySpec s;
  s.stems_start_together = spec::StemsTogetherRule{.tolerance_frames = 10};
  // The lengths are 960010 - 960000 = 10 frames apart, exactly the tolerance, which still counts
  // as together. The evidence then quotes the longest length for the whole group.
  const std::vector<FileFacts> files = {stem("Stems/A.wav", 960000), stem("Stems/B.wav", 960010)};
  TrackVersions t{.track = "Song", .stems = {"Stems/A.wav", "Stems/B.wav"}};
  auto r = judge(s, t, files);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].found, "together");
  EXPECT_EQ(r[0].expected, "same start and length, within 10 frames");
  EXPECT_EQ(r[0].evidence, "2 stems, all 960010 frames long.");
  // One frame less of tolerance and the same 10 frame spread is reported, naming the shorter stem.
  s.stems_start_together->tolerance_frames = 9;
  r = judge(s, t, files);
  EXPECT_EQ(r[0].found, "lengths differ");
  EXPECT_EQ(r[0].evidence, "Lengths differ by up to 10 frames (A.wav shorter than the longest).");

  s.stems_start_together->tolerance_frames = 0;
  // Equal lengths but stamps of 0 and 48000 samples, one second apart at 48 kHz, so only the start
  // times can fail here.
  std::vector<FileFacts> stamped = {stem("Stems/A.wav", 100, 0), stem("Stems/B.wav", 100, 48000)};
  EXPECT_EQ(judge(s, t, stamped)[0].found, "start times differ");
  // With a stamp missing on one stem the starts can't be compared. The group passes on length
  // alone, and the evidence leaves out "same start time".
  stamped[1].time_reference.reset();
  r = judge(s, t, stamped);
  EXPECT_EQ(r[0].found, "together");
  EXPECT_EQ(r[0].evidence, "2 stems, all 100 frames long.");
  // A stamp of 0 is a real start time, unlike a missing one, so both stems now agree on it.
  stamped[1].time_reference = 0;
  EXPECT_EQ(judge(s, t, stamped)[0].evidence, "2 stems, all 100 frames long, same start time.");
  // One unknown length is enough to leave the whole group unmeasured, even though the stamps still
  // match.
  stamped[0].frames.reset();
  EXPECT_EQ(judge(s, t, stamped)[0].evidence, "Couldn't measure: some stems couldn't be read to their end.");

  // A single stem has nothing to line up with, so no result is added, although the facts hold a
  // second stem the track doesn't list.
  TrackVersions one{.track = "Song", .stems = {"Stems/A.wav"}};
  EXPECT_TRUE(judge(s, one, files).empty());
}

// Two 40.0 s stems, one at 44.1 kHz and one at 48 kHz, stamped at the same second: together in
// time, whatever their frame counts; a real difference is counted at the higher rate.
TEST(TrackRules, StemsAtDifferentRatesAreComparedInTime) {
  DeliverySpec s;
  s.stems_start_together = spec::StemsTogetherRule{.tolerance_frames = 0};
  // A has 1764000 frames and B 1920000, both 40 s, and each stamp equals its own rate, so both
  // start at 1 s. Comparing raw counts would fail at a tolerance of 0.
  std::vector<FileFacts> files = {stem("Stems/A.wav", 40 * 44100, 44100),
                                  stem("Stems/B.wav", 40 * 48000, 48000)};
  // The helper assumed 48 kHz, at which A would last 36.75 s. Its duration_secs keeps that stale
  // value, so the expected "together" depends on frames and sample rate, not on the stored
  // duration.
  files[0].sample_rate = 44100;
  TrackVersions t{.track = "Song", .stems = {"Stems/A.wav", "Stems/B.wav"}};
  auto r = judge(s, t, files);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].found, "together") << r[0].evidence;
  // A now lasts 39 s. The missing second is 48000 frames at B's higher rate, where A's own rate
  // would make it 44100.
  files[0].frames = 39 * 44100;
  r = judge(s, t, files);
  EXPECT_EQ(r[0].found, "lengths differ");
  EXPECT_EQ(r[0].evidence,
            "Lengths differ by up to 48000 frames at 48000 Hz (A.wav shorter than the longest).");

  // A version against the full mix, in time too.
  DeliverySpec lengths;
  lengths.max_length_variance_frames = 0;
  std::vector<FileFacts> mixes = {file("Song.wav", 40 * 48000),
                                  file("Song inst.wav", 40 * 44100, {VersionKind::Instrumental})};
  mixes[1].sample_rate = 44100;
  // Replaces the 36.75 s the helper worked out at 48 kHz, so the duration agrees with the frames
  // and the new rate.
  mixes[1].duration_secs = 40.0;
  TrackVersions both{.track = "Song",
                     .found = {FoundVersion{VersionKind::FullMix, {"Song.wav"}, Confidence::High},
                               FoundVersion{VersionKind::Instrumental, {"Song inst.wav"}, Confidence::High}}};
  r = judge(lengths, both, mixes);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].outcome, Outcome::Pass) << r[0].evidence;
}

TEST(TrackRules, CutdownLengths) {
  DeliverySpec s;
  s.max_length_variance_secs = 0.5;
  // Multiplying before dividing keeps the integer lengths exact: 1459200 frames are 30.4 s and
  // 1468800 are 30.6 s. Cutdowns are held to their nominal 30 s, not to the 180 s mix, so with 0.5
  // s allowed the first passes and the second fails.
  const std::vector<FileFacts> files = {file("Song.wav", 48000 * 180),
                                        file("Song 30 a.wav", 48000 * 304 / 10, {VersionKind::Cut30}),
                                        file("Song 30 b.wav", 48000 * 306 / 10, {VersionKind::Cut30})};
  TrackVersions t{
      .track = "Song",
      .found = {FoundVersion{VersionKind::FullMix, {"Song.wav"}, Confidence::High},
                FoundVersion{VersionKind::Cut30, {"Song 30 a.wav", "Song 30 b.wav"}, Confidence::High},
                FoundVersion{VersionKind::Alternate, {"Song 30 a.wav"}, Confidence::High}}};
  auto r = judge(s, t, files);
  ASSERT_EQ(r.size(), 2u);  // the full mix isn't judged against itself; a repeated path once
  EXPECT_EQ(r[0].outcome, Outcome::Pass);
  EXPECT_EQ(r[0].expected, "30 s, within 0.5 s");
  EXPECT_EQ(r[0].found, "0:30.4");
  EXPECT_EQ(r[0].evidence, "A 30 s cutdown that runs 30.40 s (+0.40 s).");
  EXPECT_EQ(r[1].outcome, Outcome::Fail);

  DeliverySpec frames;
  frames.max_length_variance_frames = 4800;
  // The allowed 4800 frames are 0.1 s at 48 kHz. A.wav runs 30.1 s and sits exactly on the limit,
  // while B.wav runs 30.11 s, 5280 frames over, and fails.
  const std::vector<FileFacts> cuts = {file("A.wav", 48000 * 301 / 10, {VersionKind::Cut30}),
                                       file("B.wav", 48000 * 3011 / 100, {VersionKind::Cut30})};
  // Without a full mix the cutdowns can still be judged by their nominal length. The instrumental
  // can't, and gets one "no full mix" result even though it lists no files.
  TrackVersions c{.track = "Song",
                  .found = {FoundVersion{VersionKind::Cut30, {"A.wav", "B.wav"}, Confidence::High},
                            FoundVersion{VersionKind::Instrumental, {}, Confidence::High}}};
  r = judge(frames, c, cuts);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].outcome, Outcome::Pass);
  EXPECT_EQ(r[0].evidence, "A 30 s cutdown that runs 30.100 s (+0.100 s, +4800 frames).");
  EXPECT_EQ(r[1].outcome, Outcome::Fail);
  EXPECT_EQ(r[2].found, "no full mix");
  EXPECT_EQ(r[2].expected, "within 4800 frames of the full mix");
  EXPECT_EQ(r[2].evidence, "Alternate versions of Song can't be compared without a full mix.");
}

TEST(TrackRules, VersionsAgainstTheFullMix) {
  DeliverySpec s;
  s.max_length_variance_frames = 0;
  // One frame at 48 kHz is about 0.00002 s, so both lengths print as 3:00.0. The frame count in
  // the evidence is what shows why a tolerance of 0 fails.
  const std::vector<FileFacts> files = {file("Song.wav", 48000 * 180),
                                        file("Song inst.wav", 48000 * 180 - 1, {VersionKind::Instrumental})};
  TrackVersions t{.track = "Song",
                  .found = {FoundVersion{VersionKind::FullMix, {"Song.wav"}, Confidence::High},
                            FoundVersion{VersionKind::Instrumental, {"Song inst.wav"}, Confidence::High}}};
  auto r = judge(s, t, files);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].outcome, Outcome::Fail);
  EXPECT_EQ(r[0].expected, "the full mix's length (3:00.0), within 0 frames");
  EXPECT_EQ(r[0].evidence, "3:00.0 against the full mix's 3:00.0: 1 frame shorter.");
}

}  // namespace
}  // namespace quor_core::delivery
