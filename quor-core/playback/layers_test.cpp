#include "quor-core/playback/layers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::layers {
namespace {

namespace wf = wav_fixture;

// A clip of `frames` frames at `rate`: silence, then `level` from frame `sound` on.
std::shared_ptr<const Clip> clip(std::uint64_t frames, std::uint64_t sound, float level,
                                 std::uint32_t rate = 1000) {
  Clip c;
  c.samples.assign(frames * 2, 0.0f);
  for (std::uint64_t i = sound; i < frames; ++i) c.samples[2 * i] = c.samples[(2 * i) + 1] = level;
  c.onset = onset_of(c.samples);
  c.rate = rate;
  return std::make_shared<const Clip>(std::move(c));
}

std::vector<float> pull(StackShared& stack, std::size_t frames) {
  std::vector<float> out(frames * 2, 99.0f);
  stack.pull(out.data(), out.size());
  return out;
}

TEST(Stack, AlignsLayersOnTheirFirstSound) {
  // First sounds at 1.0 s and 1.5 s: the first layer is delayed by 0.5 s.
  auto a = clip(4000, 1000, 0.25f);
  auto b = clip(3000, 1500, 0.25f);
  EXPECT_EQ(a->onset, 1000u);
  EXPECT_EQ(b->onset, 1500u);
  auto aligned = make_stack({{a, 1.0f, true}, {b, 1.0f, true}}, true, false, 1.0f);
  EXPECT_EQ(aligned->layers[0].offset, 500u);
  EXPECT_EQ(aligned->layers[1].offset, 0u);
  EXPECT_EQ(aligned->length, 4500u);  // 0.5 s plus the first clip's 4 s
  auto plain = make_stack({{a, 1.0f, true}, {b, 1.0f, true}}, false, false, 1.0f);
  EXPECT_EQ(plain->layers[0].offset, 0u);
  EXPECT_EQ(plain->length, 4000u);
  // Both sounds now begin together at 1.5 s.
  aligned->seek(1.499);
  const auto out = pull(*aligned, 2);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_NEAR(out[2], 2 * 0.25f / std::sqrt(2.0f), 1e-6);
}

TEST(Stack, KeepsTheFirstEightLayersAndHoldsGains) {
  std::vector<LayerSpec> specs;
  for (int i = 0; i < 9; ++i) specs.push_back({clip(10, 0, 0.1f), 1.0f, true});
  specs[0].gain = std::nanf("");
  specs[1].gain = 20.0f;
  specs[2].gain = -1.0f;
  auto stack = make_stack(specs, false, false, 1.0f);
  ASSERT_EQ(stack->layers.size(), 8u);
  EXPECT_EQ(stack->layers[0].gain, 1.0f);
  EXPECT_EQ(stack->layers[1].gain, 4.0f);
  EXPECT_EQ(stack->layers[2].gain, 0.0f);

  auto empty = make_stack({}, true, true, 1.0f);
  EXPECT_EQ(empty->rate, 48000u);
  EXPECT_EQ(empty->length, 0u);
  EXPECT_EQ(pull(*empty, 4), std::vector<float>(8, 0.0f));
  EXPECT_EQ(make_stack({}, false, false, std::nanf(""))->gain.load(), 0u);
}

TEST(Stack, SwitchedOffLayersAreSilentWhileTimeMovesOn) {
  auto stack =
      make_stack({{clip(100, 0, 0.5f), 1.0f, false}, {clip(100, 0, 0.0f), 1.0f, true}}, false, false, 1.0f);
  EXPECT_EQ(clip(100, 0, 0.0f)->onset, 0u);  // a silent clip
  EXPECT_EQ(pull(*stack, 10), std::vector<float>(20, 0.0f));
  EXPECT_EQ(stack->position.load(), 10u);
  stack->layers[0].on.store(true);
  stack->layers[1].on.store(false);
  const auto out = pull(*stack, 10);
  EXPECT_FLOAT_EQ(out[0], 0.5f);  // one layer on: no division
}

TEST(Stack, LimiterPullsPeaksDownAtOnceAndReleasesSlowly) {
  // Two layers at full scale: each is scaled by 1/sqrt(2), the sum (1.414) is held at 0.944.
  auto stack =
      make_stack({{clip(100'000, 0, 1.0f, 48000), 1.0f, true}, {clip(100'000, 0, 1.0f, 48000), 1.0f, true}},
                 false, false, 1.0f);
  auto out = pull(*stack, 480);
  for (const float v : out) EXPECT_NEAR(v, kLimit, 1e-5);
  // Quiet again: the gain climbs back toward 1 over about a quarter second, never at once.
  stack->layers[0].on.store(false);
  stack->layers[1].on.store(false);
  (void)pull(*stack, 480);
  const float after_10ms = stack->limiter;
  EXPECT_GT(after_10ms, 0.68f);
  EXPECT_LT(after_10ms, 0.75f);
  // A time constant of a quarter second: after 250 ms more, 1/e of the gap is left.
  for (int i = 0; i < 25; ++i) (void)pull(*stack, 480);
  EXPECT_NEAR(stack->limiter, 1.0f - ((1.0f - after_10ms) * std::exp(-1.0f)), 1e-3);
  for (int i = 0; i < 125; ++i) (void)pull(*stack, 480);
  EXPECT_GT(stack->limiter, 0.99f);
  EXPECT_LE(stack->limiter, 1.0f);
}

TEST(Stack, EndsRepeatsAndSeeks) {
  auto once = make_stack({{clip(30'000, 0, 0.5f), 1.0f, true}}, false, false, 1.0f);  // 30 s at 1 kHz
  once->seek(1000.0);  // seeking past the end stores the length: the stack has ended
  EXPECT_EQ(once->position.load(), 30'000u);
  EXPECT_FALSE(once->playing());
  EXPECT_EQ(pull(*once, 4), std::vector<float>(8, 0.0f));
  once->seek(-3.0);
  EXPECT_EQ(once->position.load(), 0u);

  auto looped = make_stack({{clip(10, 0, 0.5f), 1.0f, true}}, false, true, 1.0f);
  looped->seek(0.008);
  std::vector<float> out(8);
  EXPECT_EQ(looped->pull(out.data(), out.size()), 4u);  // frames 8, 9, 0, 1
  EXPECT_EQ(looped->position.load(), 2u);
  EXPECT_TRUE(looped->playing());
  looped->stopped.store(true);
  EXPECT_FALSE(looped->playing());
  EXPECT_EQ(looped->pull(out.data(), out.size()), 0u);
}

TEST(Stack, RepeatingNothingIsNotPlaying) {
  // A looped stack of empty clips yields no frame, so it must not count as heard forever.
  auto empty = make_stack({{clip(0, 0, 0.0f), 1.0f, true}}, false, true, 1.0f);
  EXPECT_EQ(empty->length, 0u);
  std::vector<float> out(8);
  EXPECT_EQ(empty->pull(out.data(), out.size()), 0u);
  EXPECT_FALSE(empty->playing());
}

TEST(Stack, VolumeScalesTheMix) {
  struct Case {
    float volume;
    float heard;
  };
  for (const Case c : {Case{0.0f, 0.0f}, Case{0.5f, 0.125f}, Case{2.0f, 0.5f}}) {
    auto stack = make_stack({{clip(10, 0, 0.25f), 1.0f, true}}, false, false, c.volume);
    EXPECT_FLOAT_EQ(pull(*stack, 1)[0], c.heard);
  }
}

TEST(Load, DecodesTheFirstThirtySecondsAsStereo) {
  temp_dir::TempDir dir("layers");
  const auto long_mono = dir / "long.wav";
  std::vector<float> samples(35 * 1000, 0.0f);
  for (std::size_t i = 1200; i < samples.size(); ++i) samples[i] = 0.5f;
  wf::write_wav(long_mono, {.rate = 1000, .channels = 1, .bits = 32}, samples);
  auto clip = load(long_mono, 1000);
  ASSERT_TRUE(clip) << clip.error().display();
  EXPECT_EQ(clip->frames(), 30'000u);
  EXPECT_EQ(clip->onset, 1200u);
  EXPECT_FLOAT_EQ(clip->samples[2401], 0.5f);

  auto resampled = load(long_mono, 2000);
  ASSERT_TRUE(resampled);
  EXPECT_EQ(resampled->frames(), 60'000u);
  EXPECT_EQ(resampled->rate, 2000u);
  EXPECT_NEAR(static_cast<double>(resampled->onset), 2400.0, 8.0);

  EXPECT_FALSE(load(dir.write("x.wav", "no sound here"), 1000));
}

TEST(Load, SamplesThatAreNotNumbersBecomeSilence) {
  temp_dir::TempDir dir("layers");
  const auto path = dir / "damaged.wav";
  std::vector<float> samples(2000, 0.5f);  // mono
  samples[10] = std::nanf("");
  samples[20] = std::numeric_limits<float>::infinity();
  samples[30] = -std::numeric_limits<float>::infinity();
  wf::write_wav(path, {.rate = 1000, .channels = 1, .bits = 32}, samples);
  for (const std::uint32_t rate : {1000u, 1500u}) {  // as they are, and through the resampler
    SCOPED_TRACE(rate);
    auto clip = load(path, rate);
    ASSERT_TRUE(clip) << clip.error().display();
    for (const float v : clip->samples) ASSERT_TRUE(std::isfinite(v));
    if (rate == 1000) {
      EXPECT_EQ(clip->samples[20], 0.0f);
      EXPECT_EQ(clip->samples[41], 0.0f);
      EXPECT_EQ(clip->samples[42], 0.5f);
    }
    // Mixed, the clip plays its sound, not a silenced or broken buffer.
    auto stack =
        make_stack({{std::make_shared<const Clip>(std::move(*clip)), 1.0f, true}}, false, false, 1.0f);
    const auto out = pull(*stack, 100);
    for (const float v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(out[198], 0.5f, 0.01f);
  }
}

}  // namespace
}  // namespace quor_core::layers
