#include "quor-core/structure/outline.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/testing/tools.hpp"

namespace quor_core::arrange {
namespace {

constexpr double kOutlineRate = 22050.0;

// A sine at `hz` from `from` to `to` seconds inside `seconds` of silence.
std::vector<float> outline_tone(double seconds, double hz, double from, double to, float amp = 0.3F) {
  std::vector<float> out(static_cast<std::size_t>(std::lround(seconds * kOutlineRate)), 0.0F);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kOutlineRate;
    if (t >= from && t < to) out[i] = amp * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * t));
  }
  return out;
}

// Short decaying noise bursts every `period` seconds, all but every `every`th at `odd` of the full
// level (0 leaves them out).
std::vector<float> outline_clicks(double seconds, double period, float odd = 1.0F, std::size_t every = 2) {
  std::vector<float> out(static_cast<std::size_t>(std::lround(seconds * kOutlineRate)), 0.0F);
  std::uint32_t seed = 12345;
  std::size_t count = 0;
  for (double t = 0; t < seconds; t += period) {
    const auto at = static_cast<std::size_t>(std::lround(t * kOutlineRate));
    const float level = count++ % every == 0 ? 0.8F : 0.8F * odd;
    for (std::size_t k = 0; k < 400 && at + k < out.size(); ++k) {
      seed = seed * 1664525U + 1013904223U;
      const float noise = static_cast<float>(seed >> 8) / 8388608.0F - 1.0F;
      out[at + k] = level * noise * std::exp(-static_cast<float>(k) / 80.0F);
    }
  }
  return out;
}

StemAudio outline_stem(std::string name, std::string_view group, std::vector<float> mono) {
  StemAudio stem;
  stem.name = std::move(name);
  stem.mono = std::move(mono);
  stem.group = group;
  return stem;
}

// Beat logits firing on `beats` (seconds), all but every `every`th at `odd`, and downbeat logits on
// every `meter`th of them, one value per 50th of a second over `seconds`.
beats::Curves outline_logits(double seconds, const std::vector<double>& beats, std::size_t meter,
                             float odd = 6.0F, std::size_t every = 2) {
  const auto frames = static_cast<std::size_t>(seconds * 50.0) + 1;
  beats::Curves curves{std::vector<float>(frames, -6.0F), std::vector<float>(frames, -6.0F)};
  for (std::size_t i = 0; i < beats.size(); ++i) {
    const auto f = static_cast<std::size_t>(std::lround(beats[i] * 50.0));
    if (f >= frames) continue;
    curves.first[f] = i % every == 0 ? 6.0F : odd;
    if (i % meter == 0) curves.second[f] = 6.0F;
  }
  return curves;
}

std::vector<double> outline_beats(double period, double from, double to) {
  std::vector<double> out;
  for (double t = from; t < to - 1e-9; t += period) out.push_back(t);
  return out;
}

TrackAudio outline_band(double seconds, bool with_drums) {
  TrackAudio track;
  if (with_drums) track.stems.push_back(outline_stem("Drums", "drums", outline_clicks(seconds, 0.5)));
  track.stems.push_back(outline_stem("Keys", "keys", outline_tone(seconds, 220.0, 0.0, seconds)));
  track.stems.push_back(outline_stem("Bass", "bass", outline_tone(seconds, 55.0, 0.0, seconds)));
  return track;
}

TEST(OutlineMix, LengthAndSilenceChecks) {
  struct Case {
    std::size_t samples;
    float amp;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {44099, 0.3F, "This track is under two seconds long: there is nothing to cut down."},
      {44100, 0.3F, ""},
      {88200, 0.0F, "These stems are silent: there is nothing to cut down."},
      {0, 0.3F, "This track is under two seconds long: there is nothing to cut down."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    TrackAudio track;
    auto tone = outline_tone(static_cast<double>(c.samples) / kOutlineRate, 440.0, 0.0, 10.0, c.amp);
    tone.resize(c.samples);
    track.stems.push_back(outline_stem("A", "keys", std::move(tone)));
    track.stems.push_back(outline_stem("B", "keys", std::vector<float>(c.samples, 0.0F)));
    const auto out = internal::mix_checks(track);
    if (c.error.empty()) {
      ASSERT_TRUE(out) << out.error().display();
      EXPECT_DOUBLE_EQ(out->map.duration, static_cast<double>(c.samples) / kOutlineRate);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().kind(), error::ErrorKind::Message);
      EXPECT_EQ(out.error().display(), c.error);
      // The whole procedure refuses the same way before it needs the beat model.
      const auto whole = outline_of(track, std::nullopt);
      ASSERT_FALSE(whole);
      EXPECT_EQ(whole.error().display(), c.error);
    }
  }
}

TEST(OutlineMix, MusicSpanIsWhereTheMixIsWithinFiftyDecibelsOfItsPeak) {
  TrackAudio track;
  track.stems.push_back(outline_stem("Keys", "keys", outline_tone(6.0, 330.0, 1.0, 4.0)));
  // A quiet hiss 60 dB down stays outside the music; an empty analysis copy adds nothing.
  track.stems.push_back(outline_stem("Hiss", "fx", outline_tone(6.0, 3000.0, 0.0, 6.0, 0.0003F)));
  track.stems.push_back(outline_stem("Empty", "other", {}));
  const auto out = internal::mix_checks(track);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->mix.size(), 6U * 22050U);
  EXPECT_EQ(out->levels.size(), out->mix.size() / 441 + 1);
  EXPECT_NEAR(out->map.music.first, 1.0, 0.021);
  EXPECT_NEAR(out->map.music.second, 4.0, 0.021);
}

TEST(OutlineSignals, SumKeepsTheFirstNonEmptyLength) {
  const std::vector<float> a{1, 2, 3};
  const std::vector<float> b{10, 20};
  const std::vector<float> c{100, 200, 300, 400};
  const std::vector<float> none;
  struct Case {
    std::vector<std::span<const float>> in;
    std::vector<float> want;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{a}, {1, 2, 3}},
      {{a, b}, {11, 22, 3}},
      {{a, c}, {101, 202, 303}},
      {{none, b, a}, {11, 22}},
      {{none, none}, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sum_signals(cases[i].in), cases[i].want);
  }

  TrackAudio track = outline_band(1.0, true);
  track.stems.push_back(outline_stem("Kit 2", "drums", {1.0F}));
  const auto drums = group_signals(track.stems, "drums");
  ASSERT_EQ(drums.size(), 2U);
  EXPECT_EQ(drums[0].data(), track.stems[0].mono.data());
  EXPECT_EQ(drums[1].data(), track.stems[3].mono.data());
  EXPECT_TRUE(group_signals(track.stems, "vocal").empty());
}

TEST(OutlineSignals, ChromaChangePeaksWhereTheHarmonyMoves) {
  dsp::ChromaFrames chroma;
  for (std::size_t i = 0; i < 40; ++i) {
    std::array<double, 12> f{};
    f[i < 20 ? 0 : 7] = 1.0;  // C for two seconds, then G
    chroma.frames.push_back(f);
  }
  const std::vector<double> beats{0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5};
  const auto change = beat_chroma_change(beats, chroma);
  ASSERT_EQ(change.size(), beats.size());
  for (std::size_t i = 0; i < beats.size(); ++i) {
    if (beats[i] == 2.0) {
      EXPECT_NEAR(change[i], 1.0, 1e-6);
    } else {
      EXPECT_NEAR(change[i], 0.0, 1e-6) << beats[i];
    }
  }
  // Nothing to compare gives 0, not a NaN.
  EXPECT_EQ(beat_chroma_change(beats, dsp::ChromaFrames{}), std::vector<double>(beats.size(), 0.0));
  EXPECT_TRUE(beat_chroma_change({}, chroma).empty());
}

TEST(OutlineGrid, FixedGridEveryTwoSecondsPastTheMusic) {
  struct Case {
    double start;
    double end;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {1.0, 9.0, {1, 3, 5, 7, 9}},
      {1.0, 9.2, {1, 3, 5, 7, 9, 11}},
      {4.0, 4.0, {4}},
      {5.0, 1.0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    EXPECT_EQ(internal::fixed_grid(c.start, c.end), c.want);
  }
}

TEST(OutlineGrid, DownbeatStrengthAndLogitProbability) {
  const std::vector<float> logits{-100.0F, 0.0F, 2.0F, -3.0F, -3.0F, -3.0F, -3.0F, 60.0F};
  EXPECT_EQ(internal::logit_probability(60.0F), 1.0);
  EXPECT_DOUBLE_EQ(internal::logit_probability(-100.0F), 1.0 / (1.0 + std::exp(50.0)));
  EXPECT_DOUBLE_EQ(internal::logit_probability(0.0F), 0.5);
  struct Case {
    double t;
    double want;
  };
  const std::vector<Case> cases = {
      {0.0, 1.0 / (1.0 + std::exp(-2.0))},   // frames 0..2
      {0.1, 1.0},                            // frame 5 reaches frame 7
      {0.08, 1.0 / (1.0 + std::exp(-2.0))},  // frame 4: frames 2..6
      {0.16, 0.0},                           // frame 8 is past the last logit
      {-0.05, 0.0},                          // frame -2 (halves to even)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_DOUBLE_EQ(internal::downbeat_strength(logits, c.t), c.want);
  }
}

// Stage two over a synthetic band and logits that fire on the beats.
Result<Outline> outline_grid_of(const TrackAudio& track, const beats::Curves& curves) {
  QUOR_TRY(auto outline, internal::mix_checks(track));
  QUOR_TRY_VOID(internal::place_grid(outline, track, curves));
  return outline;
}

TEST(OutlineGrid, TrustedBeatsGiveBarsAndTempoElseTheFixedGrid) {
  struct Case {
    const char* name;
    double seconds;
    std::vector<double> beats;
    bool drums;
    bool grid;
  };
  // Beats 0.4, 0.5 and 0.6 s apart in turn: no steady period.
  std::vector<double> ragged;
  for (double t = 0.0; t < 19.5; t += 0.4 + 0.1 * static_cast<double>((ragged.size() - 1) % 3))
    ragged.push_back(t);
  const std::vector<Case> cases = {
      {"20 s at 120 BPM", 20.0, outline_beats(0.5, 0.0, 20.0), true, true},
      {"no drum stem", 20.0, outline_beats(0.5, 0.0, 20.0), false, true},
      {"7 s: 14 candidates", 7.0, outline_beats(0.5, 0.0, 7.0), true, false},
      {"4 intervals", 20.0, outline_beats(0.5, 0.0, 2.5), true, false},
      {"ragged intervals", 20.0, ragged, true, false},
      {"no candidates", 20.0, {}, true, false},
      {"candidates over a tenth of the music", 60.0, outline_beats(0.5, 0.0, 8.0), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = outline_grid_of(outline_band(c.seconds, c.drums), outline_logits(c.seconds, c.beats, 4));
    ASSERT_TRUE(out) << out.error().display();
    const StructureMap& map = out->map;
    EXPECT_EQ(map.grid, c.grid);
    ASSERT_GE(map.bars.size(), 2U);
    EXPECT_FALSE(out->tonal.frames.empty());
    if (c.grid) {
      EXPECT_EQ(map.meter, 4U);
      ASSERT_TRUE(map.tempo);
      EXPECT_NEAR(*map.tempo, 120.0, 120.0 * 0.04);
      EXPECT_GE(map.beats.size(), 38U);
      for (std::size_t i = 1; i < map.bars.size(); ++i) EXPECT_NEAR(map.bars[i] - map.bars[i - 1], 2.0, 0.05);
      EXPECT_FALSE(map.pickup);
    } else {
      EXPECT_FALSE(map.meter);
      EXPECT_FALSE(map.tempo);
      EXPECT_TRUE(map.beats.empty());
      EXPECT_FALSE(map.pickup);
      // Every two seconds from the start of the music, the last bar closed by the end of the file
      // where the grid would run past it.
      const auto fixed = internal::fixed_grid(map.music.first, map.music.second);
      ASSERT_GE(map.bars.size(), 2U);
      EXPECT_TRUE(std::equal(map.bars.begin(), map.bars.end() - 1, fixed.begin()));
      EXPECT_EQ(map.bars.back(), std::min(fixed[map.bars.size() - 1], map.duration));
      EXPECT_LE(map.bars.back(), map.duration);
    }
  }
}

// Where the model's downbeats fall every five or seven beats, the bars keep that meter; the
// accents of a band that has none don't put them back in four.
TEST(OutlineGrid, TheModelsDownbeatsKeepABarOfFiveOrSeven) {
  for (const std::size_t meter : {5U, 7U, 4U, 3U}) {
    SCOPED_TRACE(meter);
    const auto out =
        outline_grid_of(outline_band(40.0, true), outline_logits(40.0, outline_beats(0.5, 0.0, 40.0), meter));
    ASSERT_TRUE(out) << out.error().display();
    const StructureMap& map = out->map;
    ASSERT_TRUE(map.grid);
    EXPECT_EQ(map.meter, meter);
    ASSERT_GE(map.bars.size(), 3U);
    EXPECT_NEAR(map.bars.front(), 0.0, 0.03);
    for (std::size_t i = 1; i + 1 < map.bars.size(); ++i)
      EXPECT_NEAR(map.bars[i] - map.bars[i - 1], 0.5 * static_cast<double>(meter), 0.05);
  }
}

// The grid keeps the level of the beat where the model tracked two or three times the beat: a
// ballad's eighths, which the model marks faintly and which sound softer; a slow 12/8 heard in
// two, every other tracked beat without an onset (here also past a beat the model missed); a slow
// 12/8 tracked on its eighths, marked faintly and softer but for every third. Tracked beats every
// 0.5 s over clicks on each of them.
TEST(OutlineGrid, ABeatTrackedAtTwiceOrThreeTimesItsSpeedIsSlowed) {
  struct Case {
    const char* name;
    std::size_t every;  // the beat is every this many tracked beats
    float odd_click;    // the clicks between the beats against those on them
    float odd_logit;    // the model's logit on the tracked beats between the beats
    bool missed;        // the model missed a beat
    double tempo;
  };
  const std::vector<Case> cases = {
      {"eighths marked faintly and softer", 2, 0.01F, 0.2F, false, 60.0},
      {"every other beat silent", 2, 0.0F, 6.0F, true, 60.0},
      {"eighths marked surely", 2, 0.01F, 6.0F, false, 120.0},
      {"eighths marked faintly, all as loud", 2, 1.0F, 0.2F, false, 120.0},
      {"12/8 eighths marked faintly and softer", 3, 0.01F, 0.2F, false, 40.0},
      {"12/8 eighths marked surely", 3, 0.01F, 6.0F, false, 120.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrackAudio track;
    track.stems.push_back(outline_stem("Drums", "drums", outline_clicks(40.0, 0.5, c.odd_click, c.every)));
    track.stems.push_back(outline_stem("Keys", "keys", outline_tone(40.0, 220.0, 0.0, 40.0)));
    auto tracked = outline_beats(0.5, 0.0, 40.0);
    auto logits = outline_logits(40.0, tracked, 12, c.odd_logit, c.every);
    if (c.missed) logits.first[static_cast<std::size_t>(std::lround(tracked[11] * 50.0))] = -6.0F;
    auto outline = internal::mix_checks(track);
    ASSERT_TRUE(outline) << outline.error().display();
    outline->mel = beats::FrontEnd().compute(outline->mix);
    const auto placed = internal::place_grid(*outline, track, logits);
    ASSERT_TRUE(placed) << placed.error().display();
    const StructureMap& map = outline->map;
    ASSERT_TRUE(map.grid);
    ASSERT_TRUE(map.tempo);
    EXPECT_NEAR(*map.tempo, c.tempo, 0.04 * c.tempo);
    // The beats that stand are the louder ones, on the whole seconds.
    for (double t : map.beats) EXPECT_NEAR(std::remainder(t, 60.0 / c.tempo), 0.0, 0.03) << t;
  }
}

TEST(OutlineGrid, MusicInOneFrameHasNoBars) {
  Outline outline;
  outline.mix = outline_tone(3.0, 220.0, 0.0, 3.0);
  outline.map.music = {1.5, 1.5};
  const auto placed = internal::place_grid(outline, outline_band(3.0, false), outline_logits(3.0, {}, 4));
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().kind(), error::ErrorKind::Message);
  EXPECT_EQ(placed.error().display(),
            "Zelv found no bars in this track (it is too short, or nearly all silence): there is nothing to "
            "cut down.");
}

TEST(OutlineGrid, CheckedBarsBecomeBarLinesOrTheFixedGridWithoutABarStart) {
  const std::vector<double> beats = outline_beats(0.5, 1.0, 9.0);  // 16 beats
  struct Case {
    const char* name;
    std::vector<std::size_t> downbeats;
    std::size_t meter;
    std::vector<double> bars;  // empty: the fixed grid
    bool pickup;
  };
  const std::vector<Case> cases = {
      {"bars of four", {0, 4, 8, 12}, 4, {1, 3, 5, 7, 9}, false},
      {"one bar start closes at meter x interval", {2}, 4, {2, 4}, true},
      {"three-four", {1, 4, 7, 10, 13}, 3, {1.5, 3, 4.5, 6, 7.5, 9}, true},
      {"no bar start", {}, 4, {}, false},
      {"bar starts past the beats", {16, 20}, 4, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StructureMap map;
    map.music = {1.0, 9.0};
    map.duration = 10.0;
    const CheckedBars checked{
        .beats = beats, .guessed = std::vector<bool>(beats.size()), .downbeats = c.downbeats};
    internal::apply_bars(map, checked, c.meter, 0.5);
    if (c.bars.empty()) {
      EXPECT_FALSE(map.grid);
      EXPECT_EQ(map.bars, internal::fixed_grid(1.0, 9.0));
      EXPECT_TRUE(map.beats.empty());
      EXPECT_FALSE(map.meter);
      EXPECT_FALSE(map.tempo);
    } else {
      EXPECT_TRUE(map.grid);
      EXPECT_EQ(map.bars, c.bars);
      EXPECT_EQ(map.beats, beats);
      EXPECT_EQ(map.meter, c.meter);
      EXPECT_DOUBLE_EQ(map.tempo.value_or(0), 120.0);
    }
    EXPECT_EQ(map.pickup, c.pickup);
  }
}

// A band whose drums hit every beat from 0 s, and logits as a beat model gives them: nothing at
// the very start of the file (no context before it), a beat and a downbeat peak on every later
// beat and downbeat, each on its nearest 20 ms frame. `pickup` beats come before the first
// downbeat.
struct GridSong {
  TrackAudio track;
  beats::Curves curves;
};

GridSong grid_song(double seconds, double bpm, std::size_t meter, std::size_t pickup) {
  const double period = 60.0 / bpm;
  GridSong song;
  song.track.stems.push_back(outline_stem("Drums", "drums", outline_clicks(seconds, period)));
  song.track.stems.push_back(outline_stem("Keys", "keys", outline_tone(seconds, 220.0, 0.0, seconds)));
  const auto frames = static_cast<std::size_t>(seconds * 50.0) + 1;
  song.curves = {std::vector<float>(frames, -6.0F), std::vector<float>(frames, -6.0F)};
  for (std::size_t k = 1; static_cast<double>(k) * period < seconds; ++k) {
    const auto f = static_cast<std::size_t>(std::lround(static_cast<double>(k) * period * 50.0));
    if (f >= frames) break;
    song.curves.first[f] = 6.0F;
    if (k % meter == pickup % meter) song.curves.second[f] = 6.0F;
  }
  return song;
}

// The first bar line is the first downbeat of the beats, also when the beat model has no peak at
// the very start; and no bar line lies before the start of the file or past its end.
TEST(OutlineGrid, FirstBarIsTheFirstDownbeatAndBarsStayInsideTheFile) {
  struct Case {
    const char* name;
    double bpm;
    std::size_t meter;
    std::size_t pickup;  // beats before the first downbeat
    double seconds;
  };
  const std::vector<Case> cases = {
      {"4/4 at 106 BPM, downbeat at 0", 106.0, 4, 0, 30.7},
      {"3/4 at 100 BPM, downbeat at 0", 100.0, 3, 0, 30.7},
      {"4/4 at 106 BPM, one beat of pickup", 106.0, 4, 1, 30.7},
      {"3/4 at 100 BPM, two beats of pickup", 100.0, 3, 2, 30.7},
      {"4/4 at 120 BPM ending on a downbeat", 120.0, 4, 0, 30.02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GridSong song = grid_song(c.seconds, c.bpm, c.meter, c.pickup);
    const auto out = outline_grid_of(song.track, song.curves);
    ASSERT_TRUE(out) << out.error().display();
    const StructureMap& map = out->map;
    ASSERT_TRUE(map.grid);
    EXPECT_EQ(map.meter, c.meter);
    const double period = 60.0 / c.bpm;
    const double bar = period * static_cast<double>(c.meter);
    ASSERT_GE(map.bars.size(), 3U);
    EXPECT_NEAR(map.bars.front(), period * static_cast<double>(c.pickup), 0.03);
    EXPECT_GE(map.bars.front(), 0.0);
    EXPECT_EQ(map.pickup, c.pickup > 0);
    EXPECT_GE(map.beats.front(), 0.0);
    EXPECT_LE(map.beats.back(), map.duration);
    // Whole bars up to the end of the file, which closes the last one; a sliver of a bar at the
    // very end (under a quarter of a bar) joins the bar before it.
    for (std::size_t i = 0; i + 2 < map.bars.size(); ++i)
      EXPECT_NEAR(map.bars[i + 1] - map.bars[i], bar, 0.03);
    const double last = map.bars.back() - map.bars[map.bars.size() - 2];
    EXPECT_DOUBLE_EQ(map.bars.back(), map.duration);
    EXPECT_GT(last, 0.25 * bar);
    EXPECT_LT(last, 1.25 * bar);
  }
}

// The shipped beat model, loaded from the source tree unless this process already tried one.
bool outline_beat_model() {
  if (beats::status() != onnx::kLoaded && beats::status() != onnx::kCouldntLoad)
    beats::set_model_path(tools::source_dir() / "models/beats.onnx");
  return beats::model() != nullptr;
}

// The whole procedure with the shipped beat model: mel frames for every 50th of a second, and
// logits given beforehand used only when they fit those frames.
TEST(OutlineModel, ShippedModelAndPrecomputedLogits) {
  if (!outline_beat_model()) GTEST_SKIP() << "the beat model is not available in this process";

  const TrackAudio track = outline_band(20.0, true);
  const auto own = outline_of(track, std::nullopt);
  ASSERT_TRUE(own) << own.error().display();
  const std::size_t frames = own->mel.size() / beats::kBands;
  EXPECT_EQ(own->mel.size(), frames * beats::kBands);
  EXPECT_EQ(frames, 20U * 22050U / 441U + 1U);
  // The model finds the clicks at 120 a minute, in bars of four.
  ASSERT_TRUE(own->map.grid);
  EXPECT_NEAR(own->map.tempo.value_or(0), 120.0, 120.0 * 0.04);
  for (std::size_t i = 1; i < own->map.bars.size(); ++i)
    EXPECT_NEAR(own->map.bars[i] - own->map.bars[i - 1], 2.0, 0.05);

  // Logits that put the beats at 100 a minute are believed over the clicks at 120.
  const auto slow = outline_logits(20.0, outline_beats(0.6, 0.0, 20.0), 4);
  ASSERT_EQ(slow.first.size(), frames);
  const auto given = outline_of(track, slow);
  ASSERT_TRUE(given) << given.error().display();
  ASSERT_TRUE(given->map.grid);
  EXPECT_NEAR(given->map.tempo.value_or(0), 100.0, 4.0);

  // One value short: the model's own logits are used instead.
  auto short_by_one = slow;
  short_by_one.first.pop_back();
  const auto recomputed = outline_of(track, short_by_one);
  ASSERT_TRUE(recomputed) << recomputed.error().display();
  EXPECT_EQ(recomputed->map, own->map);
}

// A four-stem band at `bpm` in bars of `meter`, silent until `offset` s: a loud hit on every
// downbeat (a low thump under a burst of noise) and bursts half as loud on the other beats, bass
// and keys changing chord every four bars, and with `sung` a line entering a beat before every
// other bar, as singers' phrases do.
struct BandCase {
  const char* name;
  double bpm;
  std::size_t meter;
  double offset;
  bool sung;
  // A kick on the downbeat under light hats and a chord a bar, else one hit louder on the downbeat
  // and a chord every eight bars.
  bool kick;
};

TrackAudio downbeat_band(const BandCase& c, double seconds) {
  const auto n = static_cast<std::size_t>(seconds * kOutlineRate);
  std::vector<float> drums(n, 0.0F);
  std::vector<float> bass(n, 0.0F);
  std::vector<float> keys(n, 0.0F);
  std::vector<float> vocal(n, 0.0F);
  const double beat = 60.0 / c.bpm;
  const auto meter = static_cast<double>(c.meter);
  const std::array<double, 4> roots = {65.41, 87.31, 98.0, 73.42};
  std::uint32_t seed = 4321;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kOutlineRate - c.offset;
    if (t < 0) continue;
    const double beats_in = std::floor(t / beat);
    const double since = t - beats_in * beat;
    const bool down = std::fmod(beats_in, meter) == 0.0;
    seed = seed * 1664525U + 1013904223U;
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    const double thump = down && c.kick
                             ? 0.9 * std::sin(2.0 * std::numbers::pi * 55.0 * since) * std::exp(-since * 12.0)
                             : 0.0;
    const double hit = c.kick ? (down ? 0.15 : 0.35) : (down ? 0.6 : 0.3);
    drums[i] = static_cast<float>(thump + hit * noise * std::exp(-since * 40.0));
    const auto bar = static_cast<std::size_t>(beats_in / meter);
    const double root = roots[(c.kick ? bar : bar / 8) % roots.size()];
    bass[i] = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * root * t));
    double k = 0.0;
    for (const double h : {4.0, 5.0, 6.0}) k += 0.08 * std::sin(2.0 * std::numbers::pi * root * h * t);
    keys[i] = static_cast<float>(k);
    // The sung phrase: from the last beat of every other bar, two and a half beats long.
    const double phrase = std::fmod(t + beat, 2.0 * meter * beat);
    if (c.sung && phrase < 2.5 * beat) {
      const double hz = 220.0 * std::pow(2.0, static_cast<double>(bar % 5) / 12.0);
      vocal[i] = static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * hz * t));
    }
  }
  TrackAudio track;
  track.stems.push_back(outline_stem("Drums", "drums", std::move(drums)));
  track.stems.push_back(outline_stem("Bass", "bass", std::move(bass)));
  track.stems.push_back(outline_stem("Keys", "keys", std::move(keys)));
  track.stems.push_back(outline_stem("Vocal", "vocal", std::move(vocal)));
  return track;
}

// The band's outline, checked for what every band must show: a grid in its meter, its first bar
// on its first downbeat and its bars a whole bar long. None when the outline failed.
std::optional<StructureMap> band_bars(const BandCase& c) {
  const auto out = outline_of(downbeat_band(c, 40.0), std::nullopt);
  EXPECT_TRUE(out) << (out ? std::string() : out.error().display());
  if (!out) return std::nullopt;
  const StructureMap& map = out->map;
  EXPECT_TRUE(map.grid);
  EXPECT_EQ(map.meter, c.meter);
  EXPECT_GE(map.bars.size(), 3U);
  if (!map.grid || map.bars.size() < 3) return std::nullopt;
  EXPECT_NEAR(map.bars.front(), c.offset, 0.03);
  EXPECT_NEAR(map.bars[1] - map.bars[0], 60.0 / c.bpm * static_cast<double>(c.meter), 0.03);
  return map;
}

// A slow beat whose eighths the beat model also marks over stretches (one beat in four here):
// the clicks sound on the beats alone, so the grid keeps the beat and is not taken at the
// eighths, though two intervals in five are half a beat.
TEST(OutlineGrid, ASlowBeatMarkedInEighthsOverStretchesKeepsItsTempo) {
  for (const double bpm : {52.0, 57.0, 66.0}) {
    SCOPED_TRACE(bpm);
    GridSong song = grid_song(30.7, bpm, 4, 0);
    const double period = 60.0 / bpm;
    for (std::size_t k = 0; (static_cast<double>(k) + 0.5) * period < 30.7; k += 4) {
      const auto f = static_cast<std::size_t>(std::lround((static_cast<double>(k) + 0.5) * period * 50.0));
      if (f < song.curves.first.size()) song.curves.first[f] = 6.0F;
    }
    auto outline = internal::mix_checks(song.track);
    ASSERT_TRUE(outline) << outline.error().display();
    outline->mel = beats::FrontEnd().compute(outline->mix);  // the onsets the level is judged by
    const auto placed = internal::place_grid(*outline, song.track, song.curves);
    ASSERT_TRUE(placed) << placed.error().display();
    ASSERT_TRUE(outline->map.grid);
    EXPECT_NEAR(outline->map.tempo.value_or(0), bpm, 0.02 * bpm);
  }
}

// With the shipped beat model: the first bar starts on the band's first downbeat, whether the
// music sounds from 0 s or from later, and every bar is a whole bar inside the file.
TEST(OutlineModel, FirstBarIsTheBandsFirstDownbeat) {
  if (!outline_beat_model()) GTEST_SKIP() << "the beat model is not available in this process";
  const std::vector<BandCase> cases = {
      {"4/4 at 96 BPM from 0 s, sung", 96.0, 4, 0.0, true, false},
      {"4/4 at 120 BPM from 0 s, sung", 120.0, 4, 0.0, true, false},
      {"4/4 at 120 BPM from 0 s", 120.0, 4, 0.0, false, false},
      {"4/4 at 120 BPM from 0.3 s, sung", 120.0, 4, 0.3, true, false},
      {"4/4 at 140 BPM from 0.3 s", 140.0, 4, 0.3, false, false},
      {"4/4 at 96 BPM from 0 s, kick", 96.0, 4, 0.0, true, true},
      {"4/4 at 140 BPM from 0.3 s, kick", 140.0, 4, 0.3, true, true},
      {"3/4 at 100 BPM from 0 s, kick", 100.0, 3, 0.0, true, true},
      {"3/4 at 100 BPM from 0.3 s, kick", 100.0, 3, 0.3, false, true},
      {"3/4 at 160 BPM from 0.3 s, sung, kick", 160.0, 3, 0.3, true, true},
      // Without a kick the beat model leaves every downbeat unsure; the loud hits place the bars.
      {"4/4 at 96 BPM from 0.3 s, sung", 96.0, 4, 0.3, true, false},
      {"4/4 at 100 BPM from 0.3 s", 100.0, 4, 0.3, false, false},
      // Three beats to every hundred frames: each beat's hit rises across the frames differently.
      {"4/4 at 90 BPM from 0.3 s", 90.0, 4, 0.3, false, false},
      {"4/4 at 120 BPM from 0.3 s", 120.0, 4, 0.3, false, false},
      {"4/4 at 160 BPM from 0.3 s", 160.0, 4, 0.3, false, false},
      {"3/4 at 100 BPM from 0.3 s, sung", 100.0, 3, 0.3, true, false},
      {"3/4 at 140 BPM from 0.3 s", 140.0, 3, 0.3, false, false},
      {"3/4 at 160 BPM from 0.3 s, sung", 160.0, 3, 0.3, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto map = band_bars(c);
    if (!map) continue;
    EXPECT_FALSE(map->pickup);
    EXPECT_LE(map->bars.back(), map->duration);
  }
}

// With the shipped beat model: a band with no kick (one hit louder on each downbeat), whose
// downbeats the model leaves under one half, keeps its meter from the accents of the drums, its
// tempo, and its first bar on the first downbeat.
TEST(OutlineModel, ABandWithoutAKickKeepsItsMeter) {
  if (!outline_beat_model()) GTEST_SKIP() << "the beat model is not available in this process";
  const std::vector<BandCase> cases = {
      {"3/4 at 100 BPM", 100.0, 3, 0.0, false, false},
      {"3/4 at 100 BPM from 0.3 s, sung", 100.0, 3, 0.3, true, false},
      {"3/4 at 120 BPM, sung", 120.0, 3, 0.0, true, false},
      {"3/4 at 120 BPM from 0.3 s", 120.0, 3, 0.3, false, false},
      {"3/4 at 140 BPM", 140.0, 3, 0.0, false, false},
      {"3/4 at 140 BPM from 0.3 s, sung", 140.0, 3, 0.3, true, false},
      {"4/4 at 100 BPM", 100.0, 4, 0.0, false, false},
      {"4/4 at 120 BPM from 0.3 s, sung", 120.0, 4, 0.3, true, false},
      {"4/4 at 140 BPM", 140.0, 4, 0.0, false, false},
      {"4/4 at 140 BPM, sung", 140.0, 4, 0.0, true, false},
      {"3/4 at 96 BPM", 96.0, 3, 0.0, false, false},
      // The model finds every other beat in some stretches: not read at 80 BPM.
      {"3/4 at 160 BPM", 160.0, 3, 0.0, false, false},
      {"3/4 at 160 BPM, sung", 160.0, 3, 0.0, true, false},
      {"4/4 at 160 BPM", 160.0, 4, 0.0, false, false},
      // The kick band alone keeps no meter here; with the snare band it does.
      {"4/4 at 80 BPM", 80.0, 4, 0.0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto map = band_bars(c);
    if (!map) continue;
    EXPECT_NEAR(map->tempo.value_or(0), c.bpm, 0.04 * c.bpm);
  }
}

}  // namespace
}  // namespace quor_core::arrange
