#include "quor-core/analysis/look.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace quor_core::look {
namespace {

features::SoundProfile profile() {
  return {.low = 0.5f,
          .voice = 0,
          .high = 1,
          .centroid_hz = 1000,
          .noisiness = 0.25f,
          .punch_db = 15,
          .active = 2,  // clamped
          .tonal = -1,  // clamped
          .width = 0.7f};
}

TEST(Look, FromProfile) {
  // low 128, voice 0, high 255, centroid 1 kHz (0.504 of the log scale), noise 64, punch 128,
  // active and tonal clamped, half a second (0.433 of the log scale).
  EXPECT_EQ(from_profile(profile(), 0.5), "8000ff804080ff006e");

  struct Case {
    const char* name;
    float centroid;
    std::optional<double> duration;
  };
  for (const Case c : {Case{"no duration", 1000, std::nullopt}, Case{"zero duration", 1000, 0.0},
                       Case{"negative duration", 1000, -1.0}, Case{"no centroid", 0, 0.5}}) {
    SCOPED_TRACE(c.name);
    auto p = profile();
    p.centroid_hz = c.centroid;
    EXPECT_EQ(from_profile(p, c.duration), "");
  }
  // The ends of both log scales.
  auto low = profile();
  low.centroid_hz = 20;
  EXPECT_EQ(from_profile(low, 0.01).substr(6, 2), "00");
  EXPECT_EQ(from_profile(low, 0.01).substr(16, 2), "00");
  EXPECT_EQ(from_profile(low, 60.0).substr(16, 2), "ff");
}

TEST(Look, ShapeHex) {
  const std::vector<float> tone(16, -30.0f);
  // 480 frames at 48 kHz are 10 ms, 4,800 are 100 ms, 480,000 are 10 s.
  const model::Envelope env{
      .attack_frames = 480, .decay_frames = 4800, .tail_frames = 480000, .sustain_db = -15};
  std::string expected;
  for (int i = 0; i < 16; ++i) expected += "80";
  expected +=
      "4080ff"
      "bf"
      "33";
  EXPECT_EQ(shape_hex(tone, env, true, 48000, 0.2f), expected);

  // Tone levels outside -60..0 dB are clamped; an attack under 1 ms counts as 1 ms.
  std::vector<float> edges(16, 6.0f);
  edges[0] = -90.0f;
  const model::Envelope instant{.attack_frames = 0, .decay_frames = 0, .tail_frames = 0, .sustain_db = -60};
  const std::string h = shape_hex(edges, instant, true, 44100, 1.5f);
  ASSERT_EQ(h.size(), 42u);
  EXPECT_EQ(h.substr(0, 4), "00ff");
  EXPECT_EQ(h.substr(32), "00000000ff");

  struct Case {
    const char* name;
    std::size_t tones;
    bool envelope;
    bool rate_known;
    std::uint32_t rate;
  };
  for (const Case c :
       {Case{"15 tone values", 15, true, true, 48000}, Case{"17 tone values", 17, true, true, 48000},
        Case{"no envelope", 16, false, true, 48000}, Case{"rate unknown", 16, true, false, 48000},
        Case{"rate zero", 16, true, true, 0}}) {
    SCOPED_TRACE(c.name);
    const std::vector<float> t(c.tones, -30.0f);
    EXPECT_EQ(shape_hex(t, c.envelope ? std::optional(env) : std::nullopt, c.rate_known, c.rate, 0.5f), "");
  }
}

}  // namespace
}  // namespace quor_core::look
