#include "quor-core/cutdown/render/render_edit.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/audio/wavout.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::cutdown::render {
namespace {

constexpr std::uint32_t kEditRate = 8000;

// Twenty 2-second bar lines; the song's final hit at 38 s with a 2 s ring.
arrange::StructureMap edit_song() {
  arrange::StructureMap m;
  for (int i = 0; i <= 20; ++i) m.bars.push_back(2.0 * i);
  m.ending.kind = "real ending";
  m.ending.hit = 38.0;
  m.ending.end = 40.0;
  m.lead_groups = {"vocals"};
  return m;
}

// 40 s of stereo noise at a steady level, every frame different.
std::vector<float> edit_noise(double seconds = 40.0, float level = 0.3F) {
  std::vector<float> out(static_cast<std::size_t>(seconds * kEditRate) * 2);
  std::uint32_t seed = 99;
  for (float& v : out) {
    seed = seed * 1664525U + 1013904223U;
    v = level * (static_cast<float>(seed >> 8) / 8388608.0F - 1.0F);
  }
  return out;
}

Candidate edit_candidate(Segments segments, const char* end_kind = "real") {
  Candidate c;
  c.segments = std::move(segments);
  c.end_kind = end_kind;
  return c;
}

// Frames of `edit` from `from` to `to` equal the source's frames from `source_from`.
void expect_same_frames(const std::vector<float>& edit, const std::vector<float>& source, std::size_t from,
                        std::size_t to, std::size_t source_from) {
  std::size_t differ = 0;
  for (std::size_t i = from; i < to; ++i) {
    differ += edit[2 * i] != source[2 * (source_from + i - from)] ? 1 : 0;
    differ += edit[2 * i + 1] != source[2 * (source_from + i - from) + 1] ? 1 : 0;
  }
  EXPECT_EQ(differ, 0U) << "frames " << from << " to " << to;
}

TEST(RenderEdit, BetweenJoinsTheEditIsTheSource) {
  const auto song = edit_song();
  const auto keys = edit_noise();
  const EditStem stems[] = {{3, keys, "keys"}};
  // Bars 2-8 (12 s) then bars 14-20 to the end: 12 s + 10 s to the hit + 2 s of ring = 24 s.
  const auto edit = render_edit(stems, kEditRate, song, edit_candidate({{2, 8}, {14, 20}}), 24.0, {}, false);
  const std::size_t frames = 24 * kEditRate;
  ASSERT_EQ(edit.mix.size(), 2 * frames);
  ASSERT_EQ(edit.stems.size(), 1U);
  EXPECT_EQ(edit.stems[0].first, 3U);
  EXPECT_EQ(edit.stems[0].second.size(), 2 * frames);
  ASSERT_EQ(edit.joins.size(), 1U);
  EXPECT_DOUBLE_EQ(edit.joins[0].edit_at, 12.0);
  EXPECT_DOUBLE_EQ(edit.joins[0].out_at, 16.0);
  EXPECT_DOUBLE_EQ(edit.joins[0].in_at, 28.0);
  EXPECT_TRUE(edit.joins[0].switch_at.empty());
  const std::size_t fade_in = kEditRate / 500;  // 2 ms
  const std::size_t xf = kEditRate / 50;        // 20 ms
  const std::size_t join = 12 * kEditRate;
  // Bars 2-8 after the 2 ms fade-in and before the crossfade; bars 14-20 after the join and before
  // the last 0.15 s, which fade.
  expect_same_frames(edit.mix, keys, fade_in, join - xf, 4 * kEditRate + fade_in);
  expect_same_frames(edit.mix, keys, join, frames - kEditRate * 15 / 100, 28 * kEditRate);
  ASSERT_TRUE(edit.final_hit.has_value());
  EXPECT_FALSE(edit.final_hit->button);
  EXPECT_TRUE(edit.final_hit->intact);
  EXPECT_FALSE(edit.final_hit->at.has_value());
  EXPECT_EQ(edit.final_hit->ring_kept, 2.0);
}

bool edit_write_wav(const std::filesystem::path& path, std::span<const float> frames) {
  wavout::WavSpec spec;
  spec.sample_rate = kEditRate;
  spec.channels = 2;
  spec.format = wavout::PcmFormat::f32;
  auto writer = wavout::WavWriter::create(path, spec);
  if (!writer || !writer->write(frames)) return false;
  return std::move(*writer).finish().has_value();
}

// Reads the float data chunk of two WAV files and checks that frames [a, b) of the first equal
// the second's from frame c, sample for sample.
constexpr const char* kEditCompareScript = R"PY(import sys, struct, numpy as np
def frames(path):
    b = open(path, "rb").read()
    i = 12
    while i + 8 <= len(b):
        tag, size = b[i:i + 4], struct.unpack("<I", b[i + 4:i + 8])[0]
        if tag == b"data":
            return np.frombuffer(b[i + 8:i + 8 + size], dtype="<f4").reshape(-1, 2)
        i += 8 + size + (size & 1)
    print("no data in " + path)
    sys.exit(1)
edit, source = frames(sys.argv[1]), frames(sys.argv[2])
for a, b, c in zip(*[iter(map(int, sys.argv[3:]))] * 3):
    if not np.array_equal(edit[a:b], source[c:c + b - a]):
        print("frames %d to %d differ" % (a, b))
        sys.exit(1)
print("same")
)PY";

TEST(RenderEdit, WrittenEditsMatchTheSourceOutside) {
  QUOR_NEED_TOOLS("soxi");
  QUOR_NEED(tools::have_python_modules({"numpy"}), "python3 with numpy");
  const auto song = edit_song();
  const auto keys = edit_noise();
  const EditStem stems[] = {{0, keys, "keys"}};
  const double length = 23.99987;  // round(length × 8000) = 191999 frames
  const auto edit =
      render_edit(stems, kEditRate, song, edit_candidate({{2, 8}, {14, 20}}), length, {}, false);
  temp_dir::TempDir dir("render-edit");
  ASSERT_TRUE(edit_write_wav(dir.path() / "edit.wav", edit.mix));
  ASSERT_TRUE(edit_write_wav(dir.path() / "source.wav", keys));
  const auto counted = tools::run("soxi", {"-s", (dir.path() / "edit.wav").native()});
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(std::stoull(counted.out), static_cast<unsigned long long>(std::llround(length * kEditRate)));
  // Between the joins (after the 2 ms fade-in, before the 20 ms crossfade, and from the join to
  // the last 0.9 s, faded because the music runs 0.13 ms past the length) the edit is the
  // source's own samples.
  const std::size_t join = 12 * kEditRate;
  const std::size_t fade_in = kEditRate / 500;
  const std::size_t xf = kEditRate / 50;
  const auto script = dir.write("compare.py", kEditCompareScript);
  const auto compared = tools::run(
      "python3",
      {script.native(), (dir.path() / "edit.wav").native(), (dir.path() / "source.wav").native(),
       std::to_string(fade_in), std::to_string(join - xf), std::to_string(4 * kEditRate + fade_in),
       std::to_string(join), std::to_string(191999 - 9 * kEditRate / 10), std::to_string(28 * kEditRate)});
  EXPECT_TRUE(compared.ok()) << compared.out;
  EXPECT_EQ(compared.out, "same\n");
}

TEST(RenderEdit, LengthIsExactAndMusicPastItIsFaded) {
  const auto song = edit_song();
  const auto keys = edit_noise();
  const EditStem stems[] = {{0, keys, "keys"}};
  struct Case {
    double length;
    bool faded;
  };
  for (const auto& c : {Case{24.0, false}, Case{23.0, true}, Case{22.0001, true}, Case{30.0, false}}) {
    SCOPED_TRACE(c.length);
    const auto edit =
        render_edit(stems, kEditRate, song, edit_candidate({{2, 8}, {14, 20}}), c.length, {}, false);
    EXPECT_EQ(edit.mix.size(), 2 * static_cast<std::size_t>(std::nearbyint(c.length * kEditRate)));
    EXPECT_EQ(edit.final_hit->fade_from.has_value(), c.faded);
  }
  // The hit 2 s after the end: the fade is 0.1 s at the very end and the hit isn't intact.
  const auto late = render_edit(stems, kEditRate, song, edit_candidate({{2, 8}, {14, 20}}), 20.0, {}, false);
  EXPECT_EQ(late.final_hit->at, 22.0);
  EXPECT_EQ(late.final_hit->fade_from, 19.9);
  EXPECT_FALSE(late.final_hit->intact);
}

TEST(RenderEdit, DrumStemsAreCutHardAndRingForOneCrossfade) {
  const auto song = edit_song();
  // Quiet noise: no rise in it is an onset, so the joins stay on the bar lines.
  const auto drums = edit_noise(40.0, 0.01F);
  const EditStem stems[] = {{0, drums, "drums"}};
  const auto edit = render_edit(stems, kEditRate, song, edit_candidate({{2, 8}, {14, 20}}), 24.0, {}, false);
  ASSERT_EQ(edit.joins.size(), 1U);
  // Steady noise has no onset to land on: the join stays on the bar line.
  EXPECT_DOUBLE_EQ(edit.joins[0].edit_at, 12.0);
  const std::size_t join = 12 * kEditRate;
  const std::size_t xf = kEditRate / 500;  // 2 ms for drums
  // No fade-out: the outgoing bars are exact to the join.
  expect_same_frames(edit.mix, drums, kEditRate / 500, join, 4 * kEditRate + kEditRate / 500);
  // After the incoming fade-in and the outgoing ring, the incoming bars alone.
  expect_same_frames(edit.mix, drums, join + xf, join + kEditRate, 28 * kEditRate + xf);
}

// The edit says where each stem was cut: it starts at `start` (the pickup, on the drums' hit),
// and at a join the lead switches by its lead shift, the drums onto their own hit after the drum
// shift, and every other stem on the join itself. Between those moments each stem is its source.
TEST(RenderEdit, EachStemSwitchesWhereTheEditSays) {
  const auto song = edit_song();
  auto drums = edit_noise(40.0, 0.01F);
  for (double hit : {3.77, 28.01, 28.062}) {
    const auto f = static_cast<std::size_t>(std::llround(hit * kEditRate));
    drums[2 * f] = drums[2 * f + 1] = 0.9F;
  }
  const auto lead = edit_noise(40.0, 0.2F);
  const auto keys = edit_noise(40.0, 0.3F);
  const EditStem stems[] = {{0, drums, "drums"}, {1, lead, "vocals"}, {2, keys, "keys"}};
  auto candidate = edit_candidate({{2, 8}, {14, 20}});
  candidate.pickup = 0.25;
  candidate.lead_shift = {-0.5};
  candidate.drum_shift = {0.05};
  const auto edit = render_edit(stems, kEditRate, song, candidate, 24.0, {}, false);
  ASSERT_EQ(edit.joins.size(), 1U);
  ASSERT_EQ(edit.stems.size(), 3U);
  // The pickup starts 0.25 s before bar line 2 (at 4 s), moved onto the hit at 3.77 s.
  EXPECT_NEAR(edit.start, 3.766, 0.0015);
  // The hits at 28.01 and 28.062: the drums come in on the second, 0.05 s past the bar line.
  ASSERT_EQ(edit.shifted.size(), 2U);
  EXPECT_EQ(edit.shifted[0].first, 0U);
  ASSERT_EQ(edit.shifted[0].second.size(), 1U);
  EXPECT_NEAR(edit.shifted[0].second[0], 0.052, 0.0015);
  EXPECT_EQ(edit.shifted[1], (std::pair<std::uint64_t, std::vector<double>>{1, {-0.5}}));
  const auto frame = [](double secs) { return static_cast<std::size_t>(std::llround(secs * kEditRate)); };
  const std::size_t first = frame(edit.start);
  const auto& join = edit.joins[0];
  const std::vector<float>* sources[] = {&drums, &lead, &keys};
  const double shifts[] = {edit.shifted[0].second[0], -0.5, 0.0};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Where this stem switches in the edit, and where it comes back in the song.
    const std::size_t at = frame(join.out_at) + frame(shifts[i]) - first;
    const std::size_t in = frame(join.in_at) + frame(shifts[i]);
    EXPECT_NEAR(join.edit_at + shifts[i], static_cast<double>(at) / kEditRate, 1.5 / kEditRate);
    const auto& audio = edit.stems[i].second;
    const std::size_t fade = i == 0 ? kEditRate / 500 : kEditRate / 50;
    expect_same_frames(audio, *sources[i], kEditRate / 500, at - fade - 1, first + kEditRate / 500);
    expect_same_frames(audio, *sources[i], at + kEditRate / 500, at + kEditRate, in + kEditRate / 500);
  }
}

TEST(RenderEdit, OneSegmentHasNoJoinsAndStartsWithoutFadeAtFrameZero) {
  auto song = edit_song();
  const auto keys = edit_noise();
  const EditStem stems[] = {{0, keys, "keys"}};
  const auto edit = render_edit(stems, kEditRate, song, edit_candidate({{0, 20}}), 40.0, {}, true);
  EXPECT_TRUE(edit.joins.empty());
  expect_same_frames(edit.mix, keys, 0, 39 * kEditRate, 0);
}

TEST(RenderEdit, DecayingNotesRingAndHeldNotesDoNot) {
  auto song = edit_song();
  // Bar line 8 at 16 s: a held tone through the cut, or a tone decaying from 16 s and a new
  // attack 120 ms after the cut. The landing bar (28 s) is silent, so the tail is not masked.
  const auto tone = [](bool decays) {
    std::vector<float> out(40 * kEditRate * 2, 0.0F);
    for (std::size_t i = 15 * kEditRate; i < 17 * kEditRate; ++i) {
      const double t = static_cast<double>(i) / kEditRate;
      double a = 0.5;
      if (decays && t >= 16.0) a = t < 16.12 ? 0.5 * std::exp(-(t - 16.0) * 40.0) : 1.0;
      const auto v = static_cast<float>(a * std::sin(2 * 3.14159265 * 440 * t));
      out[2 * i] = out[2 * i + 1] = v;
    }
    return out;
  };
  const auto held = tone(false);
  const auto decaying = tone(true);
  struct Case {
    const char* name;
    const std::vector<float>* audio;
    bool tails;
    double tail;
  };
  const std::vector<Case> cases = {
      {"held note", &held, true, 0.0},
      {"decaying note", &decaying, true, 0.12},
      {"tails off", &decaying, false, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EditStem stems[] = {{0, *c.audio, "keys"}};
    const auto edit =
        render_edit(stems, kEditRate, song, edit_candidate({{2, 8}, {14, 20}}), 24.0, {}, c.tails);
    ASSERT_EQ(edit.joins.size(), 1U);
    EXPECT_NEAR(edit.joins[0].tail, c.tail, 1e-9);
  }
}

TEST(RenderEdit, AShortRingIsCarriedOnInAMadeRoom) {
  const auto keys = edit_noise();
  const EditStem stems[] = {{0, keys, "keys"}};
  struct Case {
    double ring;
    std::optional<double> ring_on;
  };
  // The hit lands at 22 s of a 24 s edit: a 0.5 s ring leaves 1.5 s to carry on; a 1.5 s ring
  // is long enough by itself.
  for (const auto& c : {Case{0.5, 1.5}, Case{1.5, std::nullopt}}) {
    SCOPED_TRACE(c.ring);
    auto song = edit_song();
    song.ending.end = 38.0 + c.ring;
    RoomCache rooms;
    const auto edit =
        render_edit(stems, kEditRate, song, edit_candidate({{2, 8}, {14, 20}}), 24.0, {}, false, &rooms);
    EXPECT_EQ(edit.final_hit->ring_on, c.ring_on);
    EXPECT_EQ(rooms.entries() > 0, c.ring_on.has_value());
  }
}

TEST(RenderEdit, ButtonEndingOnTheNextDownbeat) {
  const auto song = edit_song();
  const std::vector<float> silence(40 * kEditRate * 2, 0.0F);
  const EditStem stems[] = {{0, silence, "keys"}};
  // Bars 2-8 and 12-16: 20 s of music, the hit on bar line 16 at edit time 20 s.
  const auto edit =
      render_edit(stems, kEditRate, song, edit_candidate({{2, 8}, {12, 16}}, "button"), 22.0, {}, true);
  ASSERT_TRUE(edit.final_hit.has_value());
  EXPECT_TRUE(edit.final_hit->button);
  EXPECT_TRUE(edit.final_hit->intact);
  EXPECT_EQ(edit.final_hit->at, 20.0);
  EXPECT_EQ(edit.mix.size(), 2U * 22 * kEditRate);
}

TEST(RenderEdit, AButtonHitWithNoRoomToRingFadesToFit) {
  const auto song = edit_song();
  const auto keys = edit_noise();
  const EditStem stems[] = {{0, keys, "keys"}};
  struct Case {
    double length;
    std::optional<double> fade_from;
    bool intact;
  };
  // Bars 2-8 and 12-16 (20 s): the hit lands at edit time 20 s, wherever the edit ends.
  for (const auto& c : {Case{21.0, std::nullopt, true}, Case{20.2, 20.1, false}, Case{20.0, 19.9, false},
                        Case{17.0, 16.9, false}}) {
    SCOPED_TRACE(c.length);
    const auto edit =
        render_edit(stems, kEditRate, song, edit_candidate({{2, 8}, {12, 16}}, "button"), c.length, {}, true);
    ASSERT_TRUE(edit.final_hit.has_value());
    EXPECT_EQ(edit.final_hit->at, 20.0);
    EXPECT_EQ(edit.final_hit->fade_from, c.fade_from);
    EXPECT_EQ(edit.final_hit->intact, c.intact);
    ASSERT_EQ(edit.mix.size(), 2 * static_cast<std::size_t>(std::nearbyint(c.length * kEditRate)));
    // The edit never stops dead: its last frame has faded to nearly nothing.
    EXPECT_LT(std::abs(edit.mix[edit.mix.size() - 2]), 1e-4);
    EXPECT_LT(std::abs(edit.mix.back()), 1e-4);
  }
}

// A song whose stems exercise every stage of a rendering at once: drum hits a little after each
// beat, a lead that holds notes through bar lines but rests for the 0.75 s around every fourth one,
// keys that strike 0.3 s before each second and die away (in the first 20 s only), a guitar doing
// the same twice as often, and a bass under all of it.
struct GoldenSong {
  std::vector<float> drums, lead, keys, guitar, bass;
};

GoldenSong golden_song() {
  const std::size_t frames = 40 * kEditRate;
  GoldenSong song;
  for (auto* stem : {&song.drums, &song.lead, &song.keys, &song.guitar, &song.bass}) stem->resize(2 * frames);
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kEditRate;
    seed = seed * 1664525U + 1013904223U;
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    const double since_beat = std::fmod(t - 0.013, 0.5);
    const double drum = since_beat >= 0 ? 0.6 * noise * std::exp(-since_beat * 30.0) : 0.0;
    const bool resting = std::fmod(t, 8.0) > 7.3 || std::fmod(t, 8.0) < 0.05;
    const double lead = t >= 3.0 && t < 37.4 && !resting ? 0.4 * std::sin(2 * 3.14159265 * 330 * t) : 0.0;
    const double struck = std::fmod(t + 0.3, 1.0);
    const double keys = t < 20.0 ? 0.3 * std::exp(-struck * 20.0) * std::sin(2 * 3.14159265 * 523 * t) : 0.0;
    const double plucked = std::fmod(t + 0.2, 0.5);
    const double guitar =
        t < 20.0 ? 0.3 * std::exp(-plucked * 20.0) * std::sin(2 * 3.14159265 * 196 * t) : 0.0;
    const double bass = 0.2 * std::sin(2 * 3.14159265 * 55 * t);
    song.drums[2 * i] = static_cast<float>(drum);
    song.drums[2 * i + 1] = static_cast<float>(0.9 * drum);
    song.lead[2 * i] = song.lead[2 * i + 1] = static_cast<float>(lead);
    song.keys[2 * i] = static_cast<float>(keys);
    song.keys[2 * i + 1] = static_cast<float>(0.8 * keys);
    song.guitar[2 * i] = song.guitar[2 * i + 1] = static_cast<float>(guitar);
    song.bass[2 * i] = song.bass[2 * i + 1] = static_cast<float>(bass);
  }
  return song;
}

// FNV-1a over every value of a rendering, to the bit.
class EditDigest {
 public:
  void add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) value_ = (value_ ^ bytes[i]) * 1099511628211ULL;
  }
  void add(double v) { add(&v, sizeof v); }
  void add(const std::optional<double>& v) { add(v ? *v : -12345.678); }
  void add(const std::vector<float>& v) { add(v.data(), v.size() * sizeof(float)); }
  [[nodiscard]] std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 1469598103934665603ULL;
};

std::uint64_t digest_of(const RenderedEdit& edit) {
  EditDigest d;
  d.add(edit.mix);
  for (const auto& [index, audio] : edit.stems) {
    d.add(static_cast<double>(index));
    d.add(audio);
  }
  for (const auto& j : edit.joins) {
    for (double v : j.switch_at) d.add(v);
    for (double v : {j.out_at, j.in_at, j.edit_at, j.tail, j.lead_shift, j.drum_shift}) d.add(v);
    d.add(j.vocal_chop ? 1.0 : 0.0);
  }
  if (edit.final_hit) {
    const auto& h = *edit.final_hit;
    for (const auto& v : {h.at, h.fade_from, h.ring_kept, h.ring_on}) d.add(v);
    d.add(h.intact ? 1.0 : 0.0);
    d.add(h.button ? 2.0 : 3.0);
  }
  return d.value();
}

// Renderings of a varied song stay the same to the last bit: any change to how an edit is cut,
// joined or ended shows here even where the tests above only look at one property.
TEST(RenderEdit, RenderingsStayTheSameToTheBit) {
  const auto audio = golden_song();
  const EditStem stems[] = {
      {0, audio.drums, "drums"},   {1, audio.lead, "vocals"}, {2, audio.keys, "keys"},
      {4, audio.guitar, "guitar"}, {3, audio.bass, "bass"},
  };
  struct Case {
    const char* name;
    Segments segments;
    const char* end_kind;
    double length;
    double ring_end;
    std::vector<double> crossfades;
    bool tails;
    bool shifted;
    std::uint64_t digest;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"three segments, shifted, carried ring", {{2, 8}, {10, 12}, {14, 20}}, "real", 27.3, 38.5, {1.5, 0.5},
       true, true, 0xcb49b488a741014fULL},
      {"music past the length", {{1, 6}, {15, 20}}, "real", 17.0, 40.0, {}, true, false, 0xbd13f68220990ff9ULL},
      {"short edit before the hit", {{0, 3}, {9, 11}}, "real", 12.5, 39.0, {2.0}, false, true,
       0x36c7acbc218ef4e3ULL},
      {"edit longer than its music", {{4, 8}, {16, 20}}, "real", 18.0, 38.2, {}, true, false,
       0xfb83216457981b50ULL},
      {"button after a rest", {{2, 6}, {12, 16}}, "button", 19.0, 40.0, {}, true, true, 0x537334e8a76197c7ULL},
      {"button in a phrase", {{2, 6}, {9, 13}}, "button", 18.5, 40.0, {0.25}, true, false, 0x33c57a9fdd24dc4cULL},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = edit_song();
    song.ending.end = c.ring_end;
    auto candidate = edit_candidate(c.segments, c.end_kind);
    const std::size_t joins = c.segments.size() - 1;
    if (c.shifted) {
      candidate.lead_shift.assign(joins, 0.0);
      candidate.lead_shift[0] = 0.05;
      candidate.drum_shift.assign(joins, 0.0);
      candidate.drum_shift[joins - 1] = -0.02;
      candidate.pickup = 0.25;
      candidate.head_wait = 0.6;
    }
    candidate.carry.resize(joins);
    for (auto& carry : candidate.carry) carry.finer = true;
    RoomCache rooms;
    const auto edit = render_edit(stems, kEditRate, song, candidate, c.length, c.crossfades, c.tails, &rooms);
    EXPECT_EQ(digest_of(edit), c.digest) << std::hex << digest_of(edit);
    // Rendered for its mix alone (every stem cut into the same memory), the mix is the same.
    const auto mix_only =
        render_edit(stems, kEditRate, song, candidate, c.length, c.crossfades, c.tails, &rooms, false);
    EXPECT_TRUE(mix_only.stems.empty());
    EXPECT_TRUE(mix_only.mix == edit.mix);
    EXPECT_EQ(mix_only.joins, edit.joins);
  }
}

// The mix holds exactly what adding every stem to silence gives, down to the sign of a zero.
TEST(RenderEdit, AMixIsItsStemsAddedToSilence) {
  const std::vector<float> first = {-0.0F, 0.25F, -0.0F, 1e-30F};
  const std::vector<float> second = {-0.0F, -0.25F, 0.5F};
  std::vector<float> mix = {9.0F};
  add_to_mix(mix, first, true);
  add_to_mix(mix, second, false);
  ASSERT_EQ(mix.size(), first.size());
  for (std::size_t i = 0; i < mix.size(); ++i) {
    float silence = 0.0F;
    silence += first[i];
    if (i < second.size()) silence += second[i];
    EXPECT_EQ(std::signbit(mix[i]), std::signbit(silence)) << i;
    EXPECT_EQ(mix[i], silence) << i;
  }
}

TEST(RenderEdit, LevelsAndCurves) {
  EXPECT_TRUE(block_levels({}, 4).empty());
  const std::vector<float> ones(10, 1.0F);
  const auto levels = block_levels(ones, 4);
  ASSERT_EQ(levels.size(), 2U);
  EXPECT_NEAR(levels[0], 0.0, 1e-9);
  EXPECT_EQ(floor_level(std::vector<float>(16000, 0.0F), kEditRate), -60.0);
  std::vector<float> gain(100, 1.0F);
  fade_out(gain, 0, 100);
  EXPECT_EQ(gain[0], 1.0F);
  for (std::size_t i = 1; i < 100; ++i) EXPECT_LT(gain[i], gain[i - 1]);
  EXPECT_LT(gain[99], 0.01F);
  fade_out(gain, 50, 50);
  EXPECT_EQ(stems_attack({}, kEditRate, 1.0), 0.0);
}

}  // namespace
}  // namespace quor_core::cutdown::render
