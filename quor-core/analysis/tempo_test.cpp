#include "quor-core/analysis/tempo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/analysis/beats.hpp"

namespace quor_core::features {
namespace {

using music_model::Confidence;

std::vector<float> impulses(std::size_t n, std::size_t every, std::size_t first = 0) {
  std::vector<float> v(n, 0.0F);
  for (std::size_t i = first; i < n; i += every) v[i] = 1.0F;
  return v;
}

// A logit curve at 50 frames a second with a clear bump at each beat time.
std::vector<float> curve_for(const std::vector<float>& times, float seconds) {
  std::vector<float> v(static_cast<std::size_t>(seconds * 50), -5.0F);
  for (float t : times) {
    const auto i = static_cast<std::size_t>(std::lround(t * 50));
    if (i < v.size()) v[i] = 3.0F;
    if (i > 0) v[i - 1] = 0.5F;
    if (i + 1 < v.size()) v[i + 1] = 0.5F;
  }
  return v;
}

std::vector<float> spaced(std::size_t count, float step, float start = 0.5F) {
  std::vector<float> t;
  for (std::size_t i = 0; i < count; ++i) t.push_back(start + step * static_cast<float>(i));
  return t;
}

TEST(TempoFromOnsets, TooShortWeakOrFlatGivesNone) {
  EXPECT_FALSE(tempo_from_onsets(impulses(599, 50), 100, 15));
  EXPECT_FALSE(tempo_from_onsets(impulses(600, 50), 100, 5.9F));
  EXPECT_FALSE(tempo_from_onsets(std::vector<float>(3000, 0.4F), 100, 15));
  EXPECT_FALSE(tempo_from_onsets({}, 100, 15));
  EXPECT_TRUE(tempo_from_onsets(impulses(600, 50), 100, 6));
}

TEST(TempoFromOnsets, ImpulseTrains) {
  struct Case {
    std::size_t every;
    float punch;
    float bpm;
    Confidence confidence;
  };
  for (const Case c : {Case{50, 15, 120.0F, Confidence::High},
                       Case{100, 15, 60.0F, Confidence::Medium},  // the longest lag; A(101) counts as 0
                       Case{50, 10, 120.0F, Confidence::Medium},  // punch too low for high
                       Case{60, 15, 100.0F, Confidence::High}, Case{40, 15, 150.0F, Confidence::Medium}}) {
    SCOPED_TRACE(c.every);
    const auto found = tempo_from_onsets(impulses(3000, c.every, 7), 100, c.punch);
    ASSERT_TRUE(found);
    EXPECT_FLOAT_EQ(found->bpm, c.bpm);
    EXPECT_EQ(found->confidence, c.confidence);
  }
  // The strip kept in the cache: 25 values a second.
  const auto strip = tempo_from_onsets(impulses(750, 12, 3), 25, 12);
  ASSERT_TRUE(strip);
  EXPECT_FLOAT_EQ(strip->bpm, 125.0F);
}

TEST(TempoFromBeats, RegularMissingAndTooFewBeats) {
  const auto regular = beats::tempo_from_beats(spaced(16, 0.5F));
  ASSERT_TRUE(regular);
  EXPECT_NEAR(regular->bpm, 120.0F, 1e-3);
  EXPECT_FLOAT_EQ(regular->consistency, 1.0F);

  auto gap = spaced(16, 0.5F, 0.0F);
  gap.erase(gap.begin() + 8);  // the beat at 4.0 s
  const auto missing = beats::tempo_from_beats(gap);
  ASSERT_TRUE(missing);
  EXPECT_NEAR(missing->bpm, 120.0F, 1e-3);
  EXPECT_FLOAT_EQ(missing->consistency, 13.0F / 14.0F);

  EXPECT_FALSE(beats::tempo_from_beats(spaced(7, 0.5F)));
  EXPECT_FALSE(beats::tempo_from_beats(std::vector<float>(10, 1.0F)));  // no time passes
}

// Every `each`-th of the beat times, as the downbeat curve would mark them.
std::vector<float> each_of(const std::vector<float>& times, std::size_t each) {
  std::vector<float> out;
  for (std::size_t i = 0; i < times.size(); i += each) out.push_back(times[i]);
  return out;
}

TEST(TempoFromActivations, ThroughPeakPicking) {
  struct Case {
    float step;
    std::optional<float> bpm;
    Confidence confidence;
  };
  // Bars of four tracked beats vouch for the level.
  for (const Case c : {Case{0.5F, 120.0F, Confidence::High}, Case{0.25F, 240.0F, Confidence::Medium},
                       Case{0.15F, std::nullopt, Confidence::Low}, Case{0.6F, 100.0F, Confidence::High}}) {
    SCOPED_TRACE(c.step);
    const auto beats = spaced(30, c.step);
    const auto found = tempo_from_activations(curve_for(beats, 20), curve_for(each_of(beats, 4), 20));
    ASSERT_EQ(found.has_value(), c.bpm.has_value());
    if (!found) continue;
    EXPECT_FLOAT_EQ(found->bpm, *c.bpm);
    EXPECT_EQ(found->confidence, c.confidence);
  }
  EXPECT_FALSE(tempo_from_activations(std::vector<float>(500, -3.0F)));  // no peak above 0
}

TEST(TempoFromActivations, HighOnlyWhereTheBarsSettleTheLevel) {
  // A steady 120 BPM pulse: high with bars of three or four of its beats; without bars, with
  // bars of two (drum and bass tracked at half tempo), of six or eight (a slow 12/8 or a ballad
  // tracked in eighths) or bars that wander, the level is open and the pulse only medium.
  const auto beats = spaced(36, 0.5F);
  const auto curve = curve_for(beats, 20);
  std::vector<float> wandering;
  for (std::size_t i = 0, k = 0; i < beats.size(); i += (k++ % 2 == 0) ? 3 : 5) wandering.push_back(beats[i]);
  struct Case {
    const char* bars;
    std::vector<float> downbeats;
    Confidence confidence;
  };
  for (const auto& c :
       {Case{"threes", each_of(beats, 3), Confidence::High},
        Case{"fours", each_of(beats, 4), Confidence::High}, Case{"none", {}, Confidence::Medium},
        Case{"twos", each_of(beats, 2), Confidence::Medium},
        Case{"sixes", each_of(beats, 6), Confidence::Medium},
        Case{"eights", each_of(beats, 8), Confidence::Medium},
        Case{"wandering", wandering, Confidence::Medium}}) {
    SCOPED_TRACE(c.bars);
    const auto found = c.downbeats.empty() ? tempo_from_activations(curve)
                                           : tempo_from_activations(curve, curve_for(c.downbeats, 20));
    ASSERT_TRUE(found);
    EXPECT_FLOAT_EQ(found->bpm, 120.0F);
    EXPECT_EQ(found->confidence, c.confidence);
  }
}

// An onset curve at 50 values a second: a rise of `strength` at each given time, nothing between.
std::vector<float> onsets_at(const std::vector<float>& times, float strength, float seconds,
                             std::vector<float> curve = {}) {
  if (curve.empty()) curve.assign(static_cast<std::size_t>(seconds * 50), 0.0F);
  for (float t : times) {
    const auto i = static_cast<std::size_t>(std::lround(t * 50));
    if (i < curve.size()) curve[i] = std::max(curve[i], strength);
  }
  return curve;
}

TEST(TempoFromActivations, OnsetsBetweenTheTrackedBeatsSetTheLevel) {
  // The beat model tracks a pulse; the onsets of the music say whether it is the beat or every
  // second or third beat. Songs of 30 s; `played` is the true beat, `tracked` the model's peaks.
  struct Case {
    const char* song;
    float played;       // seconds a beat
    std::size_t every;  // the model tracks every n-th beat
    std::size_t bar;    // tracked beats per bar of the model's downbeats (0: none)
    float off_beat;     // onsets on the beats the model skipped, against those it tracked
    float bpm;
    Confidence confidence;
  };
  const auto table = {
      // A drumless 4/4 song with a chord on every beat, tracked on every other beat.
      Case{"chords at 124 tracked at 62", 60.0F / 124, 2, 4, 0.8F, 124.0F, Confidence::Medium},
      // A 3/4 song tracked on its bar lines, which the model hears as bars of two.
      Case{"3/4 at 171 tracked on the bars", 60.0F / 171, 3, 2, 0.8F, 171.0F, Confidence::Medium},
      // A slow 12/8 tracked right: its eighths sound on the thirds, but the model's bars hold four
      // of its beats, so the beat stays.
      Case{"12/8 at 50 tracked right", 60.0F / 150, 3, 4, 0.6F, 50.0F, Confidence::Medium},
      // A kit at 120 with soft hats between the beats: the level holds, and high.
      Case{"kit at 120 with hats", 0.25F, 2, 4, 0.2F, 120.0F, Confidence::High},
      // Nearly as much between the beats as on them, but twice would be 220 BPM: kept, unsure.
      Case{"busy at 110", 60.0F / 220, 2, 4, 0.8F, 110.0F, Confidence::Medium},
      // Onsets between the beats a little short of moving the beat: kept, but not high.
      Case{"eighths at 100", 0.3F, 2, 4, 0.35F, 100.0F, Confidence::Medium},
      // Drum and bass tracked on its snares at half tempo: kicks and hats between them, weaker
      // than a drumless song's chords, but a doubled beat this fast needs less.
      Case{"drum and bass at 192 tracked at 96", 60.0F / 192, 2, 4, 0.42F, 192.0F, Confidence::Medium},
      Case{"drum and bass at 186 tracked at 93", 60.0F / 186, 2, 2, 0.4F, 186.0F, Confidence::Medium},
      // The same support under a doubled beat of 118 BPM is a ballad's eighths: kept. With brushes
      // on the eighths too they sound at half the beats and more, still short of the chords of a
      // drumless song tracked on every other beat.
      Case{"ballad at 59 with eighths", 60.0F / 118, 2, 2, 0.42F, 59.0F, Confidence::Medium},
      Case{"ballad at 59 with eighths and brushes", 60.0F / 118, 2, 2, 0.52F, 59.0F, Confidence::Medium},
      Case{"chords at 118 tracked at 59, softer between", 60.0F / 118, 2, 2, 0.6F, 118.0F,
           Confidence::Medium},
      // A slow 12/8 tracked right whose bars the model did not settle: its eighths on the thirds
      // would make 198 BPM, faster than a waltz is read.
      Case{"12/8 at 66 tracked right, bars of two", 60.0F / 198, 3, 2, 0.5F, 66.0F, Confidence::Medium},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.song);
    const auto played = spaced(static_cast<std::size_t>(29.0F / c.played), c.played);
    const auto tracked = each_of(played, c.every);
    const auto downbeats = c.bar == 0 ? std::vector<float>{} : each_of(tracked, c.bar);
    auto onsets = onsets_at(played, c.off_beat, 30);
    onsets = onsets_at(tracked, 1.0F, 30, onsets);
    const auto found = tempo_from_activations(curve_for(tracked, 30), curve_for(downbeats, 30), onsets);
    ASSERT_TRUE(found);
    EXPECT_NEAR(found->bpm, c.bpm, 0.15F);
    EXPECT_EQ(found->confidence, c.confidence);
  }
}

TEST(TempoFromActivations, OnsetsOfAnotherPulseMoveNothing) {
  // Beats tracked at 100 BPM over clicks at 120: the clicks fall between the tracked beats as
  // often as on them, and just as often between the points of a doubled beat, so the level stays.
  const auto tracked = spaced(48, 0.6F, 0.0F);
  const auto found = tempo_from_activations(curve_for(tracked, 30), curve_for(each_of(tracked, 4), 30),
                                            onsets_at(spaced(58, 0.5F, 0.0F), 1.0F, 30));
  ASSERT_TRUE(found);
  EXPECT_NEAR(found->bpm, 100.0F, 0.15F);
  EXPECT_NE(found->confidence, Confidence::High);
}

TEST(TempoFromActivations, ABeatTrackedInEighthsIsNeverHigh) {
  // A ballad at 57 BPM heard in eighths (114): the tracked beats alternate between the chord and a
  // softer eighth, so half the tempo is nearly as well heard and the answer is at most medium.
  const auto tracked = spaced(55, 60.0F / 114);
  std::vector<float> onsets = onsets_at(each_of(tracked, 2), 1.0F, 30);
  std::vector<float> eighths;
  for (std::size_t i = 1; i < tracked.size(); i += 2) eighths.push_back(tracked[i]);
  onsets = onsets_at(eighths, 0.3F, 30, onsets);
  const auto curve = curve_for(tracked, 30);
  const auto bars = curve_for(each_of(tracked, 4), 30);
  const auto found = tempo_from_activations(curve, bars, onsets);
  ASSERT_TRUE(found);
  EXPECT_NEAR(found->bpm, 114.0F, 0.15F);
  EXPECT_EQ(found->confidence, Confidence::Medium);
  // Without the onsets the old reading stands: a settled pulse at 114, high.
  EXPECT_EQ(tempo_from_activations(curve, bars)->confidence, Confidence::High);
}

TEST(TempoFromActivations, ASlowCompoundBeatHeardInTwoIsHalved) {
  // A 12/8 at 50 BPM (eighths every 0.4 s) tracked every 0.6 s, at twice its beat: every other
  // tracked beat falls between two eighths and carries no onset, so the beat is half as fast.
  const auto tracked = spaced(48, 0.6F, 0.2F);
  auto onsets = onsets_at(spaced(72, 0.4F, 0.2F), 0.5F, 30);
  onsets = onsets_at(each_of(tracked, 2), 1.0F, 30, onsets);
  const auto found =
      tempo_from_activations(curve_for(tracked, 30), curve_for(each_of(tracked, 4), 30), onsets);
  ASSERT_TRUE(found);
  EXPECT_NEAR(found->bpm, 50.0F, 0.15F);
  EXPECT_EQ(found->confidence, Confidence::Medium);
  const PulseLevel level = pulse_level(beats::peaks(curve_for(tracked, 30)), 100.0F, true, onsets);
  EXPECT_TRUE(level.halved);
  EXPECT_EQ(level.parts, 1);
  EXPECT_FLOAT_EQ(level.bpm_of(100.0F), 50.0F);
}

// Tracked beats whose every other beat the model marks and the music sounds differently: the
// model's peak logit on the beats at even and at odd places, the onsets there, onsets halfway
// between the tracked beats, one tracked beat the model missed (its place keeps counting), and
// the low bands' onsets on every n-th tracked beat.
TEST(TempoFromActivations, EveryOtherTrackedBeatSetsTheLevel) {
  struct Case {
    const char* song;
    float period;  // seconds between tracked beats
    std::array<float, 2> marks;
    std::array<float, 2> sounds;
    float between;
    std::optional<std::size_t> missed;
    float bpm;
    std::size_t bass = 0;  // a low onset on every n-th tracked beat; 0: the low bands not known
  };
  const auto table = {
      // The model marks the eighths faintly and they sound softer: the beat is half as fast.
      Case{"ballad at 55 heard in eighths",
           60.0F / 110,
           {3.0F, 0.1F},
           {1.0F, 0.45F},
           0.0F,
           std::nullopt,
           55.0F},
      Case{"ballad at 57 heard in eighths, one beat missed",
           60.0F / 114,
           {3.0F, 0.1F},
           {1.0F, 0.5F},
           0.0F,
           7,
           57.0F},
      // Marked as surely as the beats: nothing tells the eighths from the beat.
      Case{"eighths marked evenly", 60.0F / 114, {3.0F, 3.0F}, {1.0F, 0.45F}, 0.0F, std::nullopt, 114.0F},
      // A song in eighths at the tracked tempo, its bass on one and three, the model a little less
      // sure of two and four.
      Case{"pop at 110 in eighths", 60.0F / 110, {3.0F, 1.3F}, {1.0F, 0.4F}, 0.3F, std::nullopt, 110.0F},
      // Its eighths sound halfway between the beats at half the strength of the beats: the tracked
      // beats' own strong and weak beats keep the level from doubling to 200.
      Case{"pop at 100 in eighths, no drums", 0.6F, {3.0F, 2.0F}, {1.0F, 0.4F}, 0.5F, std::nullopt, 100.0F},
      // A drumless song in eighths whose bass marks one and three: its two and four sound much
      // weaker, but its eighths sound halfway between the tracked beats.
      Case{"pop at 112 in eighths, no drums",
           60.0F / 112,
           {3.0F, 2.0F},
           {1.0F, 0.15F},
           0.35F,
           std::nullopt,
           112.0F},
      // Faint marks on the beats that sound more, or onsets alike on all: no evidence to halve,
      // but the level is unsure.
      Case{"faint marks on the louder beats",
           60.0F / 110,
           {0.1F, 3.0F},
           {1.0F, 0.45F},
           0.0F,
           std::nullopt,
           110.0F},
      Case{"faint marks, even onsets", 60.0F / 110, {3.0F, 0.1F}, {1.0F, 1.0F}, 0.0F, std::nullopt, 110.0F},
      // Eighths marked at two thirds of the beats, as a song at the tracked tempo may mark its two
      // and four: the bass tells them apart. On every fourth tracked beat it is a ballad's bass on
      // one and three, heard in eighths; on every other one, a song's bass at the tracked tempo.
      Case{"ballad at 55 heard in eighths, eighths marked at two thirds",
           60.0F / 110,
           {3.0F, 0.6F},
           {1.0F, 0.42F},
           0.0F,
           std::nullopt,
           55.0F,
           4},
      Case{"ballad at 56 heard in eighths, marked at two thirds, one beat missed",
           60.0F / 112,
           {3.0F, 0.6F},
           {1.0F, 0.42F},
           0.0F,
           11,
           56.0F,
           4},
      Case{"song at 110, two and four marked at two thirds",
           60.0F / 110,
           {3.0F, 0.6F},
           {1.0F, 0.42F},
           0.0F,
           std::nullopt,
           110.0F,
           2},
      Case{"eighths marked at two thirds, the low bands unknown",
           60.0F / 110,
           {3.0F, 0.6F},
           {1.0F, 0.42F},
           0.0F,
           std::nullopt,
           110.0F},
      // The bass on every fourth tracked beat but the eighths marked as surely as the beats.
      Case{"eighths marked at nine tenths, bass every fourth",
           60.0F / 110,
           {3.0F, 1.9F},
           {1.0F, 0.42F},
           0.0F,
           std::nullopt,
           110.0F,
           4},
      // A slow 12/8 heard in two: every other tracked beat carries no onset, even past a missed beat.
      Case{"12/8 at 50 heard in two, one beat missed", 0.6F, {3.0F, 3.0F}, {1.0F, 0.0F}, 0.0F, 9, 50.0F},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.song);
    const auto tracked = spaced(static_cast<std::size_t>(29.0F / c.period), c.period);
    std::vector<float> curve(30 * 50, -5.0F);
    std::vector<float> onsets(30 * 50, 0.0F);
    std::vector<float> low;
    if (c.bass > 0) low.assign(30 * 50, 0.0F);
    for (std::size_t k = 0; k < tracked.size(); ++k) {
      const auto i = static_cast<std::size_t>(std::lround(tracked[k] * 50));
      onsets[i] = c.sounds.at(k % 2);
      if (c.bass > 0 && k % c.bass == 0) low[i] = 1.0F;
      if (k + 1 < tracked.size())
        onsets[static_cast<std::size_t>(std::lround((tracked[k] + c.period / 2) * 50))] = c.between;
      if (c.missed == k) continue;
      curve[i] = c.marks.at(k % 2);
      curve[i - 1] = curve[i + 1] = c.marks.at(k % 2) - 2.5F;
    }
    const auto found = tempo_from_activations(curve, curve_for(each_of(tracked, 4), 30), onsets, low);
    ASSERT_TRUE(found);
    EXPECT_NEAR(found->bpm, c.bpm, 0.15F);
    EXPECT_NE(found->confidence, Confidence::High);
  }
}

// A 12/8 at 40 BPM: eighths every 0.5 s, its beat (a dotted quarter) every third. The model
// tracks its eighths, or in turn its quarter notes and its dotted quarters (the eighths 0, 2, 3
// and 4 of every six, intervals of one and two eighths); it marks the dotted quarters surely and
// the other tracked eighths faintly, and the dotted quarters sound louder.
TEST(TempoFromActivations, EveryThirdTrackedBeatSetsTheLevel) {
  struct Case {
    const char* song;
    std::vector<std::size_t> tracked;  // the eighths of every six the model tracks
    float faint;                       // its logit on the tracked eighths off the beat
    float sixteenths;                  // onsets halfway between the eighths
    float bpm;
  };
  const auto table = {
      Case{"tracked in eighths", {0, 1, 2, 3, 4, 5}, 0.1F, 0.0F, 40.0F},
      Case{"tracked on quarter notes and dotted quarters in turn", {0, 2, 3, 4}, 0.1F, 0.0F, 40.0F},
      // Every tracked eighth marked surely: nothing tells the beat, the eighths stand.
      Case{"eighths marked evenly", {0, 1, 2, 3, 4, 5}, 3.0F, 0.0F, 120.0F},
      // A waltz at 120 whose eighths sound between its beats: its first beat may be marked more
      // surely and sound louder, it stays a beat of its own.
      Case{"waltz at 120 in eighths", {0, 1, 2, 3, 4, 5}, 0.1F, 0.5F, 120.0F},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.song);
    std::vector<float> curve(30 * 50, -5.0F);
    std::vector<float> onsets(30 * 50, 0.0F);
    std::vector<float> tracked;
    for (std::size_t e = 1; e < 58; ++e) {
      const auto i = static_cast<std::size_t>(std::lround(0.5 * static_cast<double>(e) * 50));
      const bool beat = e % 3 == 0;
      onsets[i] = beat ? 1.0F : 0.45F;
      onsets[i + 12] = c.sixteenths;
      if (std::ranges::find(c.tracked, e % 6) == c.tracked.end()) continue;
      tracked.push_back(0.5F * static_cast<float>(e));
      curve[i] = beat ? 3.0F : c.faint;
      curve[i - 1] = curve[i + 1] = curve[i] - 2.5F;
    }
    const auto found = tempo_from_activations(curve, curve_for(each_of(tracked, 4), 30), onsets);
    ASSERT_TRUE(found);
    EXPECT_NEAR(found->bpm, c.bpm, 0.15F);
    if (c.bpm < 100.0F) {
      EXPECT_NE(found->confidence, Confidence::High);  // a level moved is never sure
    }
  }
}

TEST(BeatPeaks, RunsAndRefinement) {
  // A flat top of three frames is one beat at its middle; a lone peak leans towards its larger
  // neighbour; the ends are not refined.
  std::vector<float> v(60, -1.0F);
  v[10] = v[11] = v[12] = 2.0F;
  v[30] = 1.0F;
  v[31] = 3.0F;
  v[32] = 2.0F;
  v[59] = 4.0F;
  const auto times = beats::peaks(v);
  ASSERT_EQ(times.size(), 3U);
  EXPECT_FLOAT_EQ(times[0], 11.0F / 50);
  EXPECT_GT(times[1], 31.0F / 50);
  EXPECT_LT(times[1], 31.5F / 50);
  EXPECT_FLOAT_EQ(times[2], 59.0F / 50);
  EXPECT_TRUE(beats::peaks({}).empty());
}

TEST(BeatPeaks, LiveliestStretch) {
  // 40 seconds, the loudest stretch at the end: the last 29 seconds. 20 seconds: all of it.
  std::vector<float> forty(40 * beats::kFeedRate, 0.1F);
  for (std::size_t i = 30 * beats::kFeedRate; i < forty.size(); ++i) forty[i] = 0.8F;
  const auto end = beats::liveliest(forty, 29);
  EXPECT_EQ(end.start_seconds, 11U);
  EXPECT_EQ(end.samples.size(), 29 * beats::kFeedRate);
  EXPECT_EQ(end.samples.data(), forty.data() + 11 * beats::kFeedRate);

  const std::vector<float> twenty(20 * beats::kFeedRate + 5, 0.3F);
  const auto whole = beats::liveliest(twenty, 29);
  EXPECT_EQ(whole.start_seconds, 0U);
  EXPECT_EQ(whole.samples.size(), twenty.size());

  // Even energy everywhere: the earliest window stands; a short last second is its own second.
  const std::vector<float> even(31 * beats::kFeedRate + 100, 0.5F);
  EXPECT_EQ(beats::liveliest(even, 29).start_seconds, 0U);
  EXPECT_TRUE(beats::liveliest({}, 29).samples.empty());
}

}  // namespace
}  // namespace quor_core::features
