/*
 * Checks the lag search on synthetic envelopes whose true shift is known. A seeded pattern is
 * moved by whole frames, so 10 frames must come back as 0.4 s, with the sign telling which side is
 * later. The other cases pin when no shift may be reported: weak, flat or unrelated input, too few
 * stems, too many shifted, or too small a shift.
 */
#include "quor-core/review/align.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::align {
namespace {

using Env = std::vector<std::uint8_t>;

// Irregular attacks that decay over three frames, so no lag but the true one lines up.
Env attacks(std::size_t frames, std::uint32_t seed) {
  Env e(frames, 0);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < frames; ++i) {
    x = x * 1664525u + 1013904223u;
    // The top byte is a multiple of 7 for 37 of its 256 values, about one frame in seven; unsigned
    // wrap-around makes a seed repeat exactly.
    if ((x >> 24) % 7 == 0) {
      e[i] = 220;
      if (i + 1 < frames) e[i + 1] = std::max<std::uint8_t>(e[i + 1], 90);
      if (i + 2 < frames) e[i + 2] = std::max<std::uint8_t>(e[i + 2], 30);
    }
  }
  return e;
}

// `e` with every attack `frames` later (positive) or earlier (negative).
Env shifted(const Env& e, int frames) {
  Env out(e.size(), 0);
  for (std::size_t i = 0; i < e.size(); ++i) {
    const long j = static_cast<long>(i) + frames;
    if (j >= 0 && j < static_cast<long>(e.size())) out[static_cast<std::size_t>(j)] = e[i];
  }
  return out;
}

TEST(SameRecording, ScoreAndOffset) {
  const Env a = attacks(600, 1);
  auto same = same_recording(a, a);
  ASSERT_TRUE(same);
  EXPECT_NEAR(same->score, 1.0f, 1e-5f);
  EXPECT_EQ(same->secs, 0.0f);

  const Env later = shifted(a, 10);
  EXPECT_NEAR(same_recording(later, a)->secs, 0.4f, 1e-6f);
  EXPECT_NEAR(same_recording(a, later)->secs, -0.4f, 1e-6f);

  Env seven(100, 0);
  for (int i = 0; i < 7; ++i) seven[static_cast<std::size_t>(i * 10)] = 40;
  EXPECT_FALSE(same_recording(seven, a));
  EXPECT_FALSE(same_recording({}, a));

  // Passes the strong-frame check, but without variance each lag correlates 0, so a match scoring
  // 0 comes back rather than nothing.
  const Env flat(300, 100);
  const auto f = same_recording(flat, a);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->score, 0.0f);
  EXPECT_EQ(f->secs, 0.0f);

  // Unrelated performances fail the coarse pass and report no offset.
  const auto other = same_recording(attacks(600, 99), a);
  ASSERT_TRUE(other);
  EXPECT_LT(other->score, 0.5f);
  EXPECT_EQ(other->secs, 0.0f);
}

TEST(Offsets, ShiftedStemsAgainstTheDrums) {
  const Env e = attacks(800, 7);
  const Env late = shifted(e, 10), early = shifted(e, -15), nudged = shifted(e, 1);
  {
    const std::vector<StemEnvelope> four = {
        {"kick", e, true}, {"snare", e, true}, {"bass", late, false}, {"keys", e, false}};
    const auto o = offsets(four);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].name, "bass");
    EXPECT_NEAR(o[0].secs, 0.4f, 1e-6f);
  }
  {
    // Two shifted out of four is not more than half: both are returned.
    const std::vector<StemEnvelope> four = {
        {"kick", e, true}, {"snare", e, true}, {"bass", late, false}, {"keys", early, false}};
    // Kick has one other drum, so its reference is snare, bass and keys summed. The shifted copies
    // fit at other lags about as well as snare does at 0, and the 0.25 gain rule keeps kick off
    // the list.
    const auto o = offsets(four);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_NEAR(o[1].secs, -0.6f, 1e-6f);
  }
  {
    // Two shifted out of three is: nothing is returned.
    const std::vector<StemEnvelope> three = {
        {"kick", e, true}, {"bass", late, false}, {"keys", early, false}};
    EXPECT_TRUE(offsets(three).empty());
  }
  {
    const std::vector<StemEnvelope> one_frame = {
        {"kick", e, true}, {"snare", e, true}, {"bass", nudged, false}, {"keys", e, false}};
    EXPECT_TRUE(offsets(one_frame).empty());
  }
  const std::vector<StemEnvelope> two = {{"kick", e, true}, {"bass", late, false}};
  EXPECT_TRUE(offsets(two).empty());
  // Twelve attacks make it usable, but 45 frames are fewer than the 50 pairs a correlation needs,
  // so each lag scores 0.
  Env short_e(45, 0);
  for (std::size_t i = 0; i < short_e.size(); i += 4) short_e[i] = 200;
  const Env short_late = shifted(short_e, 5);
  const std::vector<StemEnvelope> short_ones = {
      {"a", short_e, true}, {"b", short_e, true}, {"c", short_late, false}};
  EXPECT_TRUE(offsets(short_ones).empty());
}

}  // namespace
}  // namespace quor_core::align
