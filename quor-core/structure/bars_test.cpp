#include "quor-core/structure/bars.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::arrange {
namespace {

std::vector<double> bar_strengths(std::size_t n, std::size_t every, std::size_t offset = 0) {
  std::vector<double> s(n, 0.1);
  for (std::size_t i = offset; i < n; i += every) s[i] = 0.9;
  return s;
}

std::vector<std::size_t> bar_every(std::size_t from, std::size_t to, std::size_t step) {
  std::vector<std::size_t> out;
  for (std::size_t i = from; i < to; i += step) out.push_back(i);
  return out;
}

// The same noise on every run, 0 to 1.
struct BarsNoise {
  std::uint32_t seed;
  double operator()() {
    seed = seed * 1664525U + 1013904223U;
    return static_cast<double>(seed >> 8) / 16777216.0;
  }
};

TEST(BarsFrom, DecodesMeterAndDownbeats) {
  const auto four = bars_from(std::vector<bool>(32, false), bar_strengths(32, 4));
  EXPECT_EQ(four.meter, 4U);
  EXPECT_EQ(four.downbeats, bar_every(0, 32, 4));
  const auto three = bars_from(std::vector<bool>(30, false), bar_strengths(30, 3));
  EXPECT_EQ(three.meter, 3U);
  EXPECT_EQ(three.downbeats, bar_every(0, 30, 3));
  // A pickup: the strong beats start on beat 1.
  const auto pickup = bars_from(std::vector<bool>(17, false), bar_strengths(17, 4, 1));
  EXPECT_EQ(pickup.downbeats, bar_every(1, 17, 4));
  // Nothing known: meter 4, the last beat and every fourth before it.
  const auto guessed = bars_from(std::vector<bool>(10, true), std::vector<double>(10, 0.9));
  EXPECT_EQ(guessed.meter, 4U);
  EXPECT_EQ(guessed.downbeats, (std::vector<std::size_t>{1, 5, 9}));
  EXPECT_TRUE(bars_from({}, {}).downbeats.empty());
  EXPECT_FALSE(bars_from(std::vector<bool>(4, false), std::vector<double>(4, 0.1)).downbeats.empty());
}

TEST(BarsFrom, AGivenMeterDecodesInItAndTheVoteIsKept) {
  // Strengths that say nothing (every beat under one half): no vote, and the meter asked for.
  const std::vector<double> flat(30, 0.2);
  const auto open = bars_from(std::vector<bool>(30, false), flat);
  EXPECT_EQ(open.threes + open.fours, 0U);
  EXPECT_EQ(open.meter, 4U);
  const auto three = bars_from(std::vector<bool>(30, false), flat, 3);
  EXPECT_EQ(three.meter, 3U);
  for (std::size_t i = 1; i < three.downbeats.size(); ++i)
    EXPECT_EQ(three.downbeats[i] - three.downbeats[i - 1], 3U);
  const auto voted = bars_from(std::vector<bool>(32, false), bar_strengths(32, 4));
  EXPECT_EQ(voted.fours, 7U);
  EXPECT_EQ(voted.threes, 0U);
}

// Bars of five or seven beats stand where the strong beats keep them: most of them recur exactly
// a bar later, at least 8 times, and clearly more often than three or four beats later.
TEST(BarsFrom, OddBarsWhereTheStrongBeatsKeepThem) {
  struct Case {
    const char* name;
    std::size_t n;
    std::size_t bar;                  // beats a bar in the strengths
    std::vector<std::size_t> strong;  // strong places within the bar, the first strongest
    std::size_t meter;
  };
  const std::vector<Case> cases = {
      {"seven, the downbeats strong", 70, 7, {0}, 7},
      {"seven as 4 + 3, both halves strong", 70, 7, {0, 4}, 7},
      {"seven as 3 + 4", 70, 7, {0, 3}, 7},
      {"five as 3 + 2", 60, 5, {0, 3}, 5},
      {"five, the downbeats strong", 60, 5, {0}, 5},
      // Too few bars to settle a bar of seven: read in four.
      {"seven, seven bars", 49, 7, {0}, 4},
      {"four", 64, 4, {0}, 4},
      {"four, both halves strong", 64, 4, {0, 2}, 4},
      {"three", 60, 3, {0}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> strengths(c.n, 0.1);
    for (std::size_t i = 0; i < c.n; ++i) {
      for (std::size_t k = 0; k < c.strong.size(); ++k) {
        if (i % c.bar == c.strong[k]) strengths[i] = k == 0 ? 0.95 : 0.8;
      }
    }
    const auto out = bars_from(std::vector<bool>(c.n, false), strengths);
    EXPECT_EQ(out.meter, c.meter);
    if (c.meter == c.bar) {
      EXPECT_EQ(out.downbeats, bar_every(0, c.n, c.bar));
    }
  }
  // A bar of four with a few strong beats astray: still four.
  auto astray = bar_strengths(64, 4);
  for (std::size_t i : {9, 23, 37}) astray[i] = 0.9;
  EXPECT_EQ(bars_from(std::vector<bool>(64, false), astray).meter, 4U);
  // A model that hears most beats as strong: they recur at every lag, a bar of five among them.
  std::vector<double> most(45, 0.8);
  for (std::size_t i = 1; i < most.size(); i += 5) most[i] = 0.2;
  EXPECT_EQ(bars_from(std::vector<bool>(45, false), most).meter, 4U);
  // Asked for seven, seven it is.
  EXPECT_EQ(bars_from(std::vector<bool>(70, false), bar_strengths(70, 4), 7).meter, 7U);
}

TEST(AccentMeter, TheKickOrTheChordsKeepTheMeter) {
  // 48 beats of a kick series: accents every `every` beats from `from`, `also` beats after each
  // louder too (a kick on 1 and 3), a spike of 8 on one beat (a crash), and some noise.
  struct Case {
    const char* name;
    std::size_t every;
    std::size_t also;  // 0: none
    bool kick;         // else the same accents as chord changes
    std::optional<std::size_t> meter;
  };
  const std::vector<Case> cases = {
      {"kick on every third beat", 3, 0, true, 3}, {"kick on every fourth beat", 4, 0, true, 4},
      {"kick on 1 and 3 of four", 4, 2, true, 4},  {"chords changing every three beats", 3, 0, false, 3},
      {"no accent", 0, 0, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> accents(48, 0.2);
    for (std::size_t i = 0; i < accents.size(); ++i) {
      accents[i] += 0.05 * static_cast<double>((i * 7) % 5);
      if (c.every != 0 && i % c.every == 0) accents[i] = 1.0;
      if (c.also != 0 && i % c.every == c.also) accents[i] = 0.9;
    }
    accents[17] = 8.0;
    const std::vector<double> quiet(48, 0.0);
    BarEvidence evidence{.tonal = c.kick ? quiet : accents};
    if (c.kick) evidence.kick = std::span<const double>(accents);
    EXPECT_EQ(accent_meter(std::vector<bool>(48, false), evidence), c.meter);
  }
  // Guessed beats say nothing: with all of them guessed there is no meter.
  std::vector<double> threes(48, 0.0);
  for (std::size_t i = 0; i < 48; i += 3) threes[i] = 1.0;
  EXPECT_EQ(accent_meter(std::vector<bool>(48, true), BarEvidence{.tonal = threes}), std::nullopt);
}

// A band without a kick, one hit louder on every third beat from beat 2: the loud hit reaches both
// drum bands, the snare band clearly and the kick band through the noise of its few low cycles.
// Both bands together keep the meter, and as stand-ins for the beat model's strengths they put
// the bars on the loud hits.
TEST(AccentMeter, HitsHeardInBothDrumBandsAreTheAccent) {
  const std::size_t n = 60;
  std::vector<double> kick;
  std::vector<double> snare;
  BarsNoise noise{99};
  for (std::size_t i = 0; i < n; ++i) {
    const bool loud = i % 3 == 2;
    kick.push_back(78.0 + (loud ? 5.0 : 0.0) + 20.0 * noise());
    snare.push_back(95.0 + (loud ? 6.0 : 0.0) + 2.0 * noise());
  }
  // One low boom (a floor tom) that the kick band alone would be drowned by.
  kick[17] += 400.0;
  const std::vector<double> still(n, 0.0);
  const std::vector<bool> guessed(n, false);
  const BarEvidence evidence{
      .tonal = still, .kick = std::span<const double>(kick), .snare = std::span<const double>(snare)};
  EXPECT_EQ(accent_meter(guessed, evidence), 3U);
  const auto strengths = accent_strengths(guessed, evidence);
  ASSERT_EQ(strengths.size(), n);
  for (double v : strengths) {
    EXPECT_GE(v, 0.05);
    EXPECT_LE(v, 0.95);
  }
  EXPECT_EQ(bars_from(guessed, strengths, 3).downbeats, bar_every(2, n, 3));
  // A kick band that hears no hit keeps no meter of its own, nor does it rise and fall with the
  // snare band: the snare band, its downbeat hit louder, keeps the meter with it.
  const std::vector<double> faint(n, 0.0);
  std::vector<double> loud_first;
  for (std::size_t i = 0; i < n; ++i) loud_first.push_back(95.0 + (i % 4 == 1 ? 6.0 : 0.0) + 2.0 * noise());
  const BarEvidence faint_kick{
      .tonal = still, .kick = std::span<const double>(faint), .snare = std::span<const double>(loud_first)};
  EXPECT_EQ(accent_meter(guessed, BarEvidence{.tonal = still, .kick = std::span<const double>(faint)}),
            std::nullopt);
  EXPECT_EQ(accent_meter(guessed, faint_kick), 4U);
  EXPECT_EQ(bars_from(guessed, accent_strengths(guessed, faint_kick), 4).downbeats, bar_every(1, n, 4));
  // With the hits left out, the chords are heard: none change here.
  EXPECT_EQ(accent_meter(guessed, BarEvidence{.tonal = still}), std::nullopt);
  EXPECT_EQ(accent_strengths(guessed, BarEvidence{.tonal = still}), std::vector<double>(n, 0.5));
}

// 64 beats in 4/4 whose tonal change and kick peak one beat after the given downbeats.
struct BarsLate {
  std::vector<double> beats;
  std::vector<bool> guessed;
  std::vector<double> tonal;
  std::vector<double> kick;
  std::vector<double> strengths;
  BarsLate() {
    for (std::size_t i = 0; i < 64; ++i) {
      beats.push_back(0.5 * static_cast<double>(i));
      tonal.push_back(i % 4 == 1 ? 1.0 : 0.0);
      kick.push_back(i % 4 == 1 ? 1.0 : 0.0);
      strengths.push_back(0.5);
    }
    guessed.assign(64, false);
  }
};

TEST(CheckBars, ShiftsAPhaseOnlyOnClearEvidence) {
  const BarsLate s;
  const auto given = bar_every(0, 64, 4);
  BarEvidence ev{.tonal = s.tonal, .kick = std::span<const double>(s.kick), .strengths = s.strengths};
  EXPECT_EQ(check_bars(s.beats, s.guessed, given, 4, ev).downbeats, bar_every(1, 64, 4));
  // One feature alone never moves the bars.
  BarEvidence tonal_only{.tonal = s.tonal, .strengths = s.strengths};
  EXPECT_EQ(check_bars(s.beats, s.guessed, given, 4, tonal_only).downbeats, given);
  // Weaker beat-model strength at the new place keeps the old phase.
  auto strong_old = s.strengths;
  for (std::size_t d : given) strong_old[d] = 0.9;
  BarEvidence held{.tonal = s.tonal, .kick = std::span<const double>(s.kick), .strengths = strong_old};
  EXPECT_EQ(check_bars(s.beats, s.guessed, given, 4, held).downbeats, given);
  // Strengths of another length are not weighed.
  const std::vector<double> short_strengths(3, 0.9);
  BarEvidence unweighed{
      .tonal = s.tonal, .kick = std::span<const double>(s.kick), .strengths = short_strengths};
  EXPECT_EQ(check_bars(s.beats, s.guessed, given, 4, unweighed).downbeats, bar_every(1, 64, 4));
  // A run of 3 bars is a chunk too small to test.
  const std::vector<std::size_t> three = {0, 4, 8};
  EXPECT_EQ(check_bars(s.beats, s.guessed, three, 4, ev).downbeats, three);
  // A downbeat past the beats is dropped, not read.
  const std::vector<std::size_t> past = {0, 4, 99};
  EXPECT_EQ(check_bars(s.beats, s.guessed, past, 4, ev).downbeats, (std::vector<std::size_t>{0, 4}));
}

// 64 beats in 4/4 from a downbeat at beat 0, as a band of one drum sound plays them: the hit on
// each downbeat louder in every band (so the snare band hears it too), the harmony moving every
// eight bars, and a beat model unsure of every beat that leans a beat or three early.
TEST(CheckBars, ALateBarStartMovesToTheFirstDownbeat) {
  const std::size_t n = 64;
  std::vector<double> beats;
  std::vector<double> hits;
  std::vector<double> tonal;
  for (std::size_t i = 0; i < n; ++i) {
    beats.push_back(0.5 * static_cast<double>(i));
    hits.push_back(i % 4 == 0 ? 1.0 : 0.5);
    tonal.push_back(i % 32 == 0 ? 1.0 : 0.0);
  }
  const std::vector<bool> guessed(n, false);
  struct Case {
    const char* name;
    std::size_t first;  // the first bar start given, a beat or three late
    double given;       // the model's strength on the given bar starts
    std::vector<std::size_t> want;
  };
  const std::vector<Case> cases = {
      {"three beats late", 3, 0.2, bar_every(0, n, 4)},
      {"one beat late", 1, 0.2, bar_every(0, n, 4)},
      // A model sure of its bar starts keeps them.
      {"three beats late, the model sure", 3, 0.9, bar_every(3, n, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> strengths(n, 0.05);
    for (std::size_t i = c.first; i < n; i += 4) strengths[i] = c.given;
    const BarEvidence ev{.tonal = tonal,
                         .kick = std::span<const double>(hits),
                         .snare = std::span<const double>(hits),
                         .bass_keys = std::span<const double>(tonal),
                         .strengths = strengths};
    EXPECT_EQ(check_bars(beats, guessed, bar_every(c.first, n, 4), 4, ev).downbeats, c.want);
  }
  // A snare on the backbeat, against the kick, still speaks against a bar start on it.
  std::vector<double> backbeat(n, 0.0);
  for (std::size_t i = 2; i < n; i += 4) backbeat[i] = 1.0;
  const std::vector<double> unsure(n, 0.2);
  const BarEvidence snared{.tonal = tonal,
                           .kick = std::span<const double>(hits),
                           .snare = std::span<const double>(backbeat),
                           .bass_keys = std::span<const double>(tonal),
                           .strengths = unsure};
  // (Fifteen bars: too few to be read as a double-time grid.)
  EXPECT_EQ(check_bars(beats, guessed, bar_every(0, 60, 4), 4, snared).downbeats, bar_every(0, 60, 4));
}

// Drum and bass: a kick on the first beat and the "and" of the third, a snare on the second and
// the fourth. The snare rings through the kick band as loud as the kick, and the kick on the "and"
// of three masks the rise of the snare after it there, so both bands are quiet on the third and
// fourth beats and rise and fall together. The snare band still keeps the backbeat, and the bar
// starts on the kick between its snares, not on the first snare. Some kits click the kick as
// loud as the snare in the snare's high band and thump the snare louder than the kick under
// 120 Hz; the snare's body, between the two, still keeps the backbeat. A slow pad has its chord
// change heard a beat late at this tempo, on the first snare; bars given on the second snare
// (where a beat model unsure of the bars puts them) still move back to the kick, not onto it.
TEST(CheckBars, DrumAndBassBarsStartOnTheKickNotTheSnare) {
  const std::size_t n = 64;
  struct Case {
    const char* name;
    std::array<double, 4> kick;  // per beat of the bar
    double louder;               // more on the first beat of every other bar
    std::array<double, 4> snare;
    std::optional<std::array<double, 4>> body;
    std::size_t chord_at;  // the beat of the bar where the chord change is heard
    std::size_t given;     // the snare the bars are given on
  };
  const std::vector<Case> cases = {
      {"ghost kick before every other bar",
       {19.0, 34.0, 3.0, 6.6},
       28.0,
       {23.0, 32.0, 10.0, 31.0},
       std::nullopt,
       0,
       1},
      {"no ghost kick", {30.0, 34.0, 2.5, 6.5}, 28.0, {24.0, 33.0, 8.0, 31.0}, std::nullopt, 0, 1},
      {"the kick as loud as the snare in its high band, the pad late",
       {46.0, 45.0, 7.0, 36.0},
       0.0,
       {42.0, 47.0, 20.0, 45.0},
       std::array<double, 4>{37.0, 56.0, 9.0, 54.0},
       1,
       3},
  };
  BarsNoise unit{7};
  auto noise = [&unit] { return 2.0 * unit() - 1.0; };  // -1 to 1
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> beats;
    std::vector<double> kick;
    std::vector<double> snare;
    std::vector<double> body;
    std::vector<double> tonal;
    for (std::size_t i = 0; i < n; ++i) {
      beats.push_back(0.3125 * static_cast<double>(i));
      const double louder = i % 8 == 4 ? c.louder : 0.0;
      kick.push_back(c.kick[i % 4] + louder + 2.0 * noise());
      snare.push_back(c.snare[i % 4] + 2.0 * noise());
      if (c.body) body.push_back((*c.body)[i % 4] + 2.0 * noise());
      tonal.push_back(i % 8 == c.chord_at ? 0.08 : 0.01 + 0.005 * noise());
    }
    const std::vector<bool> guessed(n, false);
    const std::vector<double> unsure(n, 0.02);  // the model hears no bars at this tempo
    BarEvidence ev{.tonal = tonal,
                   .kick = std::span<const double>(kick),
                   .snare = std::span<const double>(snare),
                   .strengths = unsure};
    if (c.body) ev.snare_body = std::span<const double>(body);
    EXPECT_EQ(accent_meter(guessed, ev), 4U);
    EXPECT_EQ(bars_from(guessed, accent_strengths(guessed, ev), 4).downbeats, bar_every(0, n, 4));
    // Bars given on a snare move back to the kick.
    EXPECT_EQ(check_bars(beats, guessed, bar_every(c.given, n, 4), 4, ev).downbeats, bar_every(0, n, 4));
  }
}

// 7/4 played as 4 + 3, both halves with a kick: a beat model that hears both as strong has no say
// between them, and the harmony, changing on the first, moves the bars there. Where the model hears
// only the given place as strong, it keeps it.
TEST(CheckBars, ABarOfSevenStartsWhereTheHarmonyChanges) {
  const std::size_t n = 70;
  std::vector<double> beats;
  std::vector<double> kick;
  std::vector<double> tonal;
  std::vector<double> both;
  std::vector<double> given_only;
  for (std::size_t i = 0; i < n; ++i) {
    beats.push_back(0.65 * static_cast<double>(i));
    const std::size_t at = i % 7;
    kick.push_back(at == 0 || at == 4 ? 1.0 : at == 2 || at == 5 ? 0.8 : 0.1);
    tonal.push_back(at == 0 ? 0.08 : at == 4 ? 0.02 : 0.0);
    both.push_back(at == 0 ? 0.8 : at == 4 ? 0.9 : 0.02);
    given_only.push_back(at == 4 ? 0.9 : 0.02);
  }
  const std::vector<bool> guessed(n, false);
  std::vector<std::size_t> given;
  for (std::size_t i = 4; i < n; i += 7) given.push_back(i);
  const BarEvidence heard_both{.tonal = tonal, .kick = std::span<const double>(kick), .strengths = both};
  const auto moved = check_bars(beats, guessed, given, 7, heard_both).downbeats;
  EXPECT_EQ(moved, bar_every(0, n, 7));
  const BarEvidence heard_given{
      .tonal = tonal, .kick = std::span<const double>(kick), .strengths = given_only};
  EXPECT_EQ(check_bars(beats, guessed, given, 7, heard_given).downbeats, given);
}

// 7/4 as 4 + 3, a kick on the first beat of each group and a snare on the third and the sixth,
// the bass on the root for the group of four and on the fifth for the group of three, so the bass
// changes on both halves and most on the second. The beat model hears both halves as strong, the
// group of three a little more, and the bars come out on it: 3 + 4. They move to the group of four
// unless the chords change more where they are.
TEST(CheckBars, ABarOfSevenInTwoHalvesStartsOnTheGroupOfFour) {
  const std::size_t n = 70;
  struct Case {
    const char* name;
    std::array<double, 7> tonal;
    std::size_t first;  // the first bar start expected
  };
  const std::vector<Case> cases = {
      {"the chords change on the group of four", {0.086, 0.004, 0.008, 0.001, 0.027, 0.003, 0.016}, 0},
      {"the chords change on the group of three", {0.027, 0.004, 0.008, 0.001, 0.086, 0.003, 0.016}, 4},
  };
  const std::array<double, 7> strength{0.83, 0.02, 0.0, 0.06, 0.93, 0.0, 0.0};
  const std::array<double, 7> kick{60.6, 12.7, 47.3, 13.0, 68.9, 46.9, 13.2};
  const std::array<double, 7> snare{51.3, 42.6, 54.8, 41.4, 56.7, 54.5, 41.3};
  const std::array<double, 7> bass{0.137, 0.021, 0.012, 0.022, 0.188, 0.032, 0.019};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> beats;
    std::vector<double> strengths;
    std::vector<double> kicks;
    std::vector<double> snares;
    std::vector<double> basses;
    std::vector<double> tonal;
    for (std::size_t i = 0; i < n; ++i) {
      beats.push_back(0.652 * static_cast<double>(i));
      strengths.push_back(strength[i % 7]);
      kicks.push_back(kick[i % 7]);
      snares.push_back(snare[i % 7]);
      basses.push_back(bass[i % 7]);
      tonal.push_back(c.tonal[i % 7]);
    }
    const std::vector<bool> guessed(n, false);
    const BarEvidence ev{.tonal = tonal,
                         .kick = std::span<const double>(kicks),
                         .snare = std::span<const double>(snares),
                         .bass_keys = std::span<const double>(basses),
                         .strengths = strengths};
    const auto given = bars_from(guessed, strengths);
    ASSERT_EQ(given.meter, 7U);
    ASSERT_EQ(given.downbeats, bar_every(4, n, 7));
    EXPECT_EQ(check_bars(beats, guessed, given.downbeats, 7, ev).downbeats, bar_every(c.first, n, 7));
  }
}

TEST(CheckBars, CleanUpKeepsTheEarlierOfNeighbours) {
  const BarsLate s;
  const std::vector<std::size_t> given = {0, 1, 4, 5, 6, 12};
  BarEvidence ev{.tonal = s.tonal, .strengths = s.strengths};
  EXPECT_EQ(check_bars(s.beats, s.guessed, given, 4, ev).downbeats, (std::vector<std::size_t>{0, 4, 6, 12}));
}

TEST(CheckBars, HalvesADoubleTimeGridOnlyIn44WithSnareAndSixteenBars) {
  // 128 beats tracked at twice the tempo: real bars are 8 tracked beats; the snare hits every
  // fourth tracked beat from 4 (the real backbeat on the middle of each half bar).
  const std::size_t n = 128;
  std::vector<double> beats;
  std::vector<double> tonal(n, 0.0);
  std::vector<double> snare(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    beats.push_back(0.25 * static_cast<double>(i));
    if (i % 8 == 0) tonal[i] = 1.0;
    if (i % 4 == 2) snare[i] = 1.0;
  }
  const std::vector<bool> guessed(n, false);
  const std::vector<double> strengths(n, 0.5);
  const auto given = bar_every(0, n, 4);  // 32 downbeats
  BarEvidence ev{.tonal = tonal, .snare = std::span<const double>(snare), .strengths = strengths};
  const auto halved = check_bars(beats, guessed, given, 4, ev);
  ASSERT_EQ(halved.beats.size(), 64U);
  EXPECT_EQ(halved.beats[1], 0.5);
  EXPECT_EQ(halved.downbeats, bar_every(0, 64, 4));
  EXPECT_EQ(check_bars(beats, guessed, given, 3, ev).beats.size(), n);
  BarEvidence no_snare{.tonal = tonal, .strengths = strengths};
  EXPECT_EQ(check_bars(beats, guessed, given, 4, no_snare).beats.size(), n);
  const std::vector<std::size_t> fifteen(given.begin(), given.begin() + 15);
  EXPECT_EQ(check_bars(beats, guessed, fifteen, 4, ev).beats.size(), n);
}

TEST(AtBeats, MaximumAroundEachBeat) {
  const std::vector<double> series = {1, 7, 3, 9, 2, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(at_beats(series, std::vector<double>{0.0}, 2), (std::vector<double>{7}));
  EXPECT_EQ(at_beats(series, std::vector<double>{0.1, 0.2, -1.0, std::nan("")}, 1),
            (std::vector<double>{2, 0, 0, 7}));
  EXPECT_EQ(at_beats(series, std::vector<double>{0.09}, 0), (std::vector<double>{2}));  // 4.5 frames to 4
}

TEST(Keys, ProfilesAndRelations) {
  const std::array<double, 12> major{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
  std::array<double, 12> g_major{};
  for (std::size_t k = 0; k < 12; ++k) g_major[k] = major[(k + 5) % 12];
  EXPECT_EQ(key_of(major), (Key{0, "major"}));
  EXPECT_EQ(key_of(g_major), (Key{7, "major"}));
  EXPECT_EQ(key_of(std::vector<double>(12, 1.0)), (Key{0, "major"}));
  EXPECT_EQ(key_of(std::vector<double>{}), (Key{0, "major"}));
  struct Case {
    Key a;
    Key b;
    double want;
  };
  const std::vector<Case> cases = {
      {{0, "major"}, {9, "minor"}, 0.7}, {{9, "minor"}, {0, "major"}, 0.7}, {{0, "major"}, {7, "major"}, 0.7},
      {{7, "major"}, {0, "major"}, 0.7}, {{0, "major"}, {5, "major"}, 0.7}, {{0, "major"}, {2, "major"}, 0.0},
      {{0, "major"}, {0, "minor"}, 0.0}, {{4, "minor"}, {4, "minor"}, 1.0}, {{2, "minor"}, {9, "minor"}, 0.7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(key_rel(c.a, c.b), c.want) << c.a.tonic << c.a.mode << c.b.tonic << c.b.mode;
  EXPECT_EQ(collect_map_values(std::set<std::size_t>{9, 2, 5}), (std::vector<std::size_t>{2, 5, 9}));
}

}  // namespace
}  // namespace quor_core::arrange
