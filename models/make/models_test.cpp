// The shipped model files: each loads through the engine, has the shapes its users rely on, and
// gives the stored reference on a fixed input. A retrained file must come with new references
// (the script that makes each file in models/make writes its reference).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quor-core/analysis/analyse.hpp"
#include "quor-core/analysis/beats.hpp"
#include "quor-core/analysis/key.hpp"
#include "quor-core/analysis/onnx.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/library/scan.hpp"
#include "quor-core/model/classify.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/tagging/content_classes.hpp"
#include "quor-core/tagging/oneshot.hpp"
#include "quor-core/tagging/tagger.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace onnx = quor_core::onnx;

fs::path models_dir() { return quor_core::tools::source_dir() / "models"; }

std::vector<float> read_floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> out;
  float v = 0;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) out.push_back(v);
  return out;
}

// Reference numbers: one per line, '#' lines are comments.
std::vector<float> read_reference(const fs::path& path) {
  std::ifstream in(path);
  std::vector<float> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(std::stof(line));
  }
  return out;
}

// A steady pulse at 120 beats a minute (every 25 frames), louder every fourth beat, over a
// gently moving spectrum: the same formula as reference.py.
std::vector<float> pulse_input() {
  std::vector<float> x(1500 * 128);
  for (int t = 0; t < 1500; ++t) {
    const int phase = t % 100;
    const float hit = (phase % 25 == 0) ? (phase == 0 ? 4.0F : 3.0F) : (phase % 25 == 1 ? 1.5F : 0.0F);
    for (int j = 0; j < 128; ++j) {
      const float base = 1.0F + 0.5F * std::sin(0.1F * static_cast<float>(j) + 0.05F * static_cast<float>(t));
      x[static_cast<std::size_t>(t) * 128 + static_cast<std::size_t>(j)] =
          base + hit * (j < 40 ? 1.0F : 0.5F);
    }
  }
  return x;
}

TEST(ShippedModels, BeatModelFitsItsContractAndMatchesTheReference) {
  const fs::path path = models_dir() / "beats.onnx";
  ASSERT_TRUE(fs::exists(path)) << path;
  EXPECT_LT(fs::file_size(path), 1'000'000U);
  auto net = onnx::Network::load(path, {.fixed = {{"mel", {1, 1500, 128}}}});
  ASSERT_TRUE(net.has_value()) << net.error().message;
  const onnx::Graph& graph = net->graph();
  ASSERT_EQ(graph.inputs.size(), 1U);
  EXPECT_EQ(graph.inputs[0].element_type, onnx::kFloat);
  EXPECT_EQ(graph.inputs[0].shape, (std::vector<std::int64_t>{1, 1500, 128}));
  ASSERT_EQ(graph.outputs.size(), 2U);

  const std::vector<float> x = pulse_input();
  auto out = net->run({{.name = "mel", .shape = {1, 1500, 128}, .values = x}});
  ASSERT_TRUE(out.has_value()) << out.error().message;
  ASSERT_EQ(out->size(), 2U);
  for (const auto& o : *out) ASSERT_EQ(o.values.size(), 1500U) << o.name;

  const std::vector<float> ref = read_reference(models_dir() / "make" / "reference" / "beats.txt");
  ASSERT_EQ(ref.size(), 2U * 150U);
  for (std::size_t i = 0; i < 150; ++i) {
    EXPECT_NEAR((*out)[0].values[i * 10], ref[i], 2e-3) << "beat curve at frame " << i * 10;
    EXPECT_NEAR((*out)[1].values[i * 10], ref[150 + i], 2e-3) << "second curve at frame " << i * 10;
  }

  // The pulse is a beat every half second: the engine's peak picking finds it.
  const std::vector<float> beats = quor_core::beats::peaks((*out)[0].values);
  ASSERT_GE(beats.size(), 50U);
  std::size_t on_grid = 0;
  for (float b : beats) on_grid += std::abs(b * 2.0F - std::round(b * 2.0F)) < 0.04F ? 1 : 0;
  EXPECT_GE(on_grid, beats.size() * 9 / 10);
}

// The sound ontology classes the tagger was trained for; every other score must stay near zero.
constexpr std::array<std::size_t, 39> kTaggerClasses = {
    0,   7,   137, 138, 139, 140, 141, 142, 143, 152, 153, 154, 155, 158, 161, 162, 164, 165, 168, 171,
    172, 180, 182, 185, 187, 188, 189, 190, 191, 193, 195, 196, 197, 198, 500, 501, 513, 520, 521};

// A slowly moving spectrum with a few bright bands that come and go: the formula of
// train_tagger.py's fixed_input, band by band.
std::vector<float> tagger_input() {
  std::vector<float> x(128 * 1000);
  for (int b = 0; b < 128; ++b) {
    for (int t = 0; t < 1000; ++t) {
      float v = -1.0F + 0.6F * std::sin(0.07F * static_cast<float>(b) + 0.013F * static_cast<float>(t));
      if (b % 17 == 5 && t % 50 < 25) v += 1.2F;
      x[static_cast<std::size_t>(b) * 1000 + static_cast<std::size_t>(t)] = v;
    }
  }
  return x;
}

void expect_untrained_silent(const std::vector<float>& scores, const char* what) {
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (std::find(kTaggerClasses.begin(), kTaggerClasses.end(), i) == kTaggerClasses.end()) {
      EXPECT_LT(scores[i], 1e-5F) << what << ": class " << i << " was never trained";
    }
  }
}

TEST(ShippedModels, TaggerFitsItsContractAndMatchesTheReference) {
  namespace tagger = quor_core::tagger;
  const fs::path path = models_dir() / "tagger.onnx";
  ASSERT_TRUE(fs::exists(path)) << path;
  EXPECT_LT(fs::file_size(path), 4'000'000U);
  auto net = onnx::Network::load(path, {.fixed = {{"mel", {1, 1, 128, 1000}}}});
  ASSERT_TRUE(net.has_value()) << net.error().message;
  ASSERT_EQ(net->graph().inputs.size(), 1U);
  EXPECT_EQ(net->graph().inputs[0].element_type, onnx::kFloat);
  EXPECT_EQ(net->graph().inputs[0].shape, (std::vector<std::int64_t>{1, 1, 128, 1000}));

  // Loaded the way the program loads it: ten-second blocks.
  auto t = tagger::Tagger::load(path, tagger::kBlockSamples);
  ASSERT_TRUE(t.has_value()) << t.error().message;
  EXPECT_EQ(t->frames(), 1000U);
  // Synth pads and leads heard as strings: on sounds it never trained on, what it files as strings,
  // brass and woodwind at high confidence was right too seldom (models/README.md).
  EXPECT_EQ(std::vector(t->unsure_groups().begin(), t->unsure_groups().end()),
            std::vector{quor_core::lexicon::Group::StringsBrass});
  const std::vector<float> ref = read_reference(models_dir() / "make" / "reference" / "tagger.txt");
  ASSERT_EQ(ref.size(), 2U * 527U);

  auto fixed = t->scores_for_mel(tagger_input());
  ASSERT_TRUE(fixed.has_value()) << fixed.error().message;
  ASSERT_EQ(fixed->size(), 527U);
  for (std::size_t i = 0; i < 527; ++i) EXPECT_NEAR((*fixed)[i], ref[i], 2e-3) << "fixed input, class " << i;
  expect_untrained_silent(*fixed, "fixed input");

  // A 1 kHz sine through the engine's own front end gives what the numpy front end gave in
  // training, and the tagger hears a sine in it.
  std::vector<float> sine(tagger::kBlockSamples);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<float>(
        0.25 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 32000.0));
  auto heard = t->scores_32k(sine);
  ASSERT_TRUE(heard.has_value()) << heard.error().message;
  ASSERT_EQ(heard->size(), 527U);
  for (std::size_t i = 0; i < 527; ++i) EXPECT_NEAR((*heard)[i], ref[527 + i], 5e-3) << "sine, class " << i;
  expect_untrained_silent(*heard, "sine");
  EXPECT_EQ(std::max_element(heard->begin(), heard->end()) - heard->begin(), 501) << "Sine wave";

  // Silence, digital or a hiss far below hearing: the silence class leads, and the analysis, which
  // keeps the heard labels of its table (silence is not among them), keeps none; no sine or
  // instrument is "heard" in it.
  std::vector<float> hiss(tagger::kBlockSamples);
  std::uint32_t state = 12345;
  for (float& v : hiss) {
    state = state * 1664525U + 1013904223U;
    v = 1e-4F * (static_cast<float>(state >> 8) / 16777216.0F - 0.5F);  // about -90 dB
  }
  for (const auto& [name, block] :
       {std::pair{"digital silence", std::vector<float>(tagger::kBlockSamples, 0.0F)},
        std::pair{"faint hiss", hiss}}) {
    auto quiet = t->scores_32k(block);
    ASSERT_TRUE(quiet.has_value()) << quiet.error().message;
    EXPECT_EQ(std::max_element(quiet->begin(), quiet->end()) - quiet->begin(), 500) << name;
    EXPECT_GT((*quiet)[500], 0.9F) << name;
    const auto shown = quor_core::classify::strongest(*quiet, 5);
    EXPECT_TRUE(shown.empty()) << name << ": heard " << shown.front().first << " " << shown.front().second;
  }
}

// Twelve seconds at 32 kHz of a made-up song at 120 BPM, part by part: a kit (a kick that falls
// in pitch, a noise snare, short hats), dark detuned sawtooth chords, a sine bass on the chords'
// roots and a plucked sawtooth arpeggio. Sounds the tagger never trained on.
struct MadeUpSong {
  static constexpr std::size_t kRate = 32000;
  static constexpr std::size_t kLength = 12 * kRate;
  std::vector<float> kit = std::vector<float>(kLength);
  std::vector<float> pads = std::vector<float>(kLength);
  std::vector<float> bass = std::vector<float>(kLength);
  std::vector<float> pluck = std::vector<float>(kLength);

  MadeUpSong() {
    std::uint32_t state = 1;
    auto noise = [&state] {
      state = state * 1664525U + 1013904223U;
      return static_cast<float>(state >> 8) / 8388608.0F - 1.0F;
    };
    auto saw = [](double f, double t) { return static_cast<float>(2.0 * std::fmod(t * f, 1.0) - 1.0); };
    // A hit of `length` seconds from `start`, decaying with `tau`; `tone` gives its sound at dt.
    auto hit = [](std::vector<float>& out, double start, double length, double tau, auto&& tone) {
      const auto first = static_cast<std::size_t>(start * kRate);
      for (std::size_t i = first; i < std::min(out.size(), first + static_cast<std::size_t>(length * kRate));
           ++i) {
        const double dt = static_cast<double>(i - first) / kRate;
        out[i] += static_cast<float>(std::exp(-dt / tau)) * tone(dt);
      }
    };
    for (int beat = 0; beat < 24; ++beat) {
      const double at = beat * 0.5;
      if (beat % 2 == 0) {
        double phase = 0;
        hit(kit, at, 0.4, 0.08, [&phase](double dt) {
          phase += 2.0 * std::numbers::pi * (45.0 + 60.0 * std::exp(-dt / 0.02)) / kRate;
          return 0.9F * static_cast<float>(std::sin(phase));
        });
      } else {
        float low = 0;  // noise less its low part
        hit(kit, at, 0.25, 0.05, [&](double) {
          const float x = noise();
          low += 0.05F * (x - low);
          return 0.35F * (x - low);
        });
      }
      for (double off : {0.0, 0.25}) {
        float low = 0;
        hit(kit, at + off, 0.08, 0.015, [&](double) {
          const float x = noise();
          low += 0.5F * (x - low);
          return 0.12F * (x - low);
        });
      }
    }
    constexpr std::array<std::array<double, 3>, 4> kChords = {
        {{261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}}};
    constexpr std::array<double, 4> kRoots = {65.4, 55.0, 43.7, 49.0};
    for (std::size_t i = 0; i < kLength; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const std::size_t bar = static_cast<std::size_t>(t / 2.0) % 4;
      for (double f : kChords[bar]) pads[i] += 0.12F * (saw(f * 1.003, t) + saw(f * 0.997, t));
      bass[i] = 0.5F * static_cast<float>(std::sin(2.0 * std::numbers::pi * kRoots[bar] * t));
    }
    for (int bar = 0; bar < 6; ++bar)
      for (int k = 0; k < 8; ++k) {
        const double f = 2.0 * kChords[static_cast<std::size_t>(bar % 4)][static_cast<std::size_t>(k % 3)];
        const double at = bar * 2.0 + k * 0.25;
        hit(pluck, at, 0.25, 0.06, [&](double dt) { return 0.25F * saw(f, at + dt); });
      }
    low_pass(pads, 0.08F);
    low_pass(pluck, 0.3F);
  }

  static void low_pass(std::vector<float>& x, float a) {
    float s = 0;
    for (float& v : x) v = s += a * (v - s);
  }
};

// Parts of the song played together, the first `length` samples.
std::vector<float> together(std::initializer_list<const std::vector<float>*> parts,
                            std::size_t length = MadeUpSong::kLength) {
  std::vector<float> out(length);
  for (const auto* p : parts)
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += (*p)[i];
  return out;
}

// Samples brought to a peak of 0.7, the level the song's files are written at.
std::vector<float> at_level(std::vector<float> samples) {
  float peak = 0;
  for (float v : samples) peak = std::max(peak, std::abs(v));
  for (float& v : samples) v *= 0.7F / peak;
  return samples;
}

// What the library's analysis makes of a mono file of these samples, with the shipped tagger.
std::optional<quor_core::classify::Classification> heard_as(const fs::path& dir, const std::string& name,
                                                            const std::vector<float>& sound) {
  namespace qc = quor_core;
  const std::vector<float> samples = at_level(sound);
  const fs::path path = dir / (name + ".wav");
  qc::wav_fixture::write_wav(path, {.rate = MadeUpSong::kRate, .channels = 1, .bits = 16}, samples);
  auto container = qc::sniff::sniff_path(path);
  if (!container) return std::nullopt;
  qc::analysis::AnalyseOptions options;
  options.loudness = false;
  options.tagging = &qc::scan::learned_tagging();
  auto full = qc::analysis::analyse_full(path, *container, options);
  if (!full || !full->features) return std::nullopt;
  return full->features->guess;
}

// A whole mix, drums or none, is never filed under one group at "high": the library would move it
// into that group's folder and sum it into that group's stem. Its parts alone still are.
TEST(ShippedModels, TaggerNeverFilesAMixUnderOneGroupAtHighConfidence) {
  namespace qc = quor_core;
  using qc::lexicon::Group;
  using qc::music_model::Confidence;
  qc::tagger::set_model_path(models_dir() / "tagger.onnx");
  const MadeUpSong song;
  const qc::temp_dir::TempDir dir("tagger-mix");
  const std::vector<std::pair<std::string, std::vector<float>>> mixes = {
      {"drumless mix", together({&song.pads, &song.bass, &song.pluck})},
      {"kit and pads mix", together({&song.kit, &song.pads})},
      {"full mix", together({&song.kit, &song.pads, &song.bass, &song.pluck})}};
  for (const auto& [name, samples] : mixes) {
    const auto guess = heard_as(dir.path(), name, samples);
    ASSERT_TRUE(guess.has_value()) << name;
    EXPECT_NE(guess->confidence, Confidence::High)
        << name << " filed as " << qc::lexicon::group_name(guess->group) << " at high confidence";
  }
  for (const auto& [name, samples, group] :
       {std::tuple{"kit alone", song.kit, Group::Drums}, std::tuple{"bass alone", song.bass, Group::Bass}}) {
    const auto guess = heard_as(dir.path(), name, samples);
    ASSERT_TRUE(guess.has_value()) << name;
    EXPECT_EQ(guess->group, group) << name;
    EXPECT_EQ(guess->confidence, Confidence::High) << name;
  }
}

// Where the tagger hears other kinds besides the strongest, the strongest leads the next by 0.1 at
// most (or is brought down no further than 0.66): a kit over a bass is a blend, and no one group is
// sure of it. The groups' strengths are read through the content classes with measures that add
// nothing of their own. A sound of one kind keeps its lead.
TEST(ShippedModels, TaggerLetsNoKindLeadFarInABlend) {
  namespace qc = quor_core;
  auto t = qc::tagger::Tagger::load(models_dir() / "tagger.onnx", qc::tagger::kBlockSamples);
  ASSERT_TRUE(t.has_value()) << t.error().message;
  const MadeUpSong song;
  // The first ten seconds of some parts together, at the level the song's files are written at.
  auto first_block = [](std::initializer_list<const std::vector<float>*> parts) {
    return at_level(together(parts, qc::tagger::kBlockSamples));
  };
  qc::classify::Measures plain;
  plain.active_share = 1;
  auto lead = [&](const std::vector<float>& block) -> std::pair<float, float> {
    auto scores = t->scores_32k(block);
    if (!scores) return {0, 0};
    const auto sound = qc::classify::classify(plain, *scores);
    if (!sound) return {0, 0};
    return {sound->scores[0].second, sound->scores[0].second - sound->scores[1].second};
  };
  const auto [kit_bass_top, kit_bass_lead] = lead(first_block({&song.kit, &song.bass}));
  EXPECT_GT(kit_bass_top, 0.5F) << "the kit is still heard";
  EXPECT_TRUE(kit_bass_lead <= 0.1F + 1e-3F || kit_bass_top <= 0.66F + 1e-3F)
      << "kit and bass: the strongest group " << kit_bass_top << " leads by " << kit_bass_lead;
  EXPECT_GT(lead(first_block({&song.kit})).second, 0.25F) << "the kit alone keeps its lead";
  EXPECT_GT(lead(first_block({&song.bass})).second, 0.25F) << "the bass alone keeps its lead";
}

TEST(ShippedModels, MusicFilterbankHasItsSizeAndShape) {
  const std::vector<float> w = read_floats(models_dir() / "music_melfb.f32");
  ASSERT_EQ(w.size(), 513U * 64U);
  double last_centre = 0;
  for (std::size_t b = 0; b < 64; ++b) {
    double sum = 0;
    double moment = 0;
    for (std::size_t k = 0; k < 513; ++k) {
      const float v = w[k * 64 + b];
      ASSERT_GE(v, 0.0F);
      sum += v;
      moment += v * static_cast<double>(k);
    }
    ASSERT_GT(sum, 0.0) << "band " << b << " is empty";
    // Unit area in Hz (bins of 46.875 Hz), once a band spans enough bins to tell.
    if (b >= 8) {
      EXPECT_NEAR(sum * 46.875, 1.0, 0.1) << "band " << b;
    }
    const double centre = moment / sum;
    EXPECT_GT(centre, last_centre) << "band " << b;
    last_centre = centre;
  }
  const std::vector<float> ref = read_reference(models_dir() / "make" / "reference" / "music_melfb.txt");
  ASSERT_EQ(ref.size(), 64U);
  for (std::size_t b = 0; b < 64; ++b) {
    double sum = 0;
    for (std::size_t k = 0; k < 513; ++k) sum += w[k * 64 + b] * static_cast<double>(k);
    EXPECT_NEAR(sum, ref[b], 1e-4 * std::max(1.0, std::abs(static_cast<double>(ref[b])))) << "band " << b;
  }
}

}  // namespace

// The one-shot classifier is compiled in; its reference holds inputs of held-out sounds (as the
// engine read them) with the class and probability the fitted layer gave them.
TEST(ShippedModels, OneShotClassifierGivesTheStoredAnswersOnHeldOutSounds) {
  namespace oneshot = quor_core::oneshot;
  const oneshot::Description* c = oneshot::classifier();
  ASSERT_NE(c, nullptr) << "the compiled-in classifier text doesn't read";
  std::ifstream in(models_dir() / "make" / "reference" / "oneshot.txt");
  ASSERT_TRUE(in) << "no reference";
  std::size_t checked = 0;
  std::vector<std::string> classes_seen;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string hex, name, truth;
    float probability = 0;
    fields >> hex >> name >> probability >> truth;
    const std::vector<std::uint8_t> input = quor_core::json::bytes_from_hex(hex);
    ASSERT_EQ(input.size(), 50U) << line;
    const auto got = oneshot::predict(*c, input);
    ASSERT_EQ(got.size(), 6U) << line;
    EXPECT_EQ(got.front().first, oneshot::class_from_name(name)) << line;
    EXPECT_NEAR(got.front().second, probability, 1e-4) << line;
    if (std::find(classes_seen.begin(), classes_seen.end(), truth) == classes_seen.end())
      classes_seen.push_back(truth);
    ++checked;
  }
  EXPECT_GE(checked, 6U);
  EXPECT_EQ(classes_seen.size(), 6U) << "every class has a held-out sound in the reference";
}

// The key model is compiled in; its reference holds the register-band values of held-out
// progressions of each family (natural and harmonic minor, Dorian, Mixolydian, ...) with the key
// and probability the fitted model gave them.
TEST(ShippedModels, KeyModelNamesTheStoredKeysOfHeldOutProgressions) {
  namespace chroma = quor_core::chroma;
  std::ifstream in(models_dir() / "make" / "reference" / "key.txt");
  ASSERT_TRUE(in) << "no reference";
  std::size_t checked = 0;
  std::vector<std::string> families;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<double> values(48);
    for (double& v : values) fields >> v;
    std::string tonic, mode, family;
    double probability = 0;
    fields >> tonic >> mode >> probability >> family;
    ASSERT_TRUE(fields) << line;
    const auto ranked = chroma::layer_ranked(values);
    ASSERT_EQ(ranked.size(), 24U) << "the compiled-in key model is absent or not of four bands";
    EXPECT_EQ(std::string(chroma::tonic_name(ranked.front().tonic)), tonic) << family;
    EXPECT_EQ(ranked.front().mode == quor_core::lexicon::Mode::Minor ? "minor" : "major", mode) << family;
    EXPECT_NEAR(ranked.front().score, probability, 1e-4) << family;
    if (std::find(families.begin(), families.end(), family) == families.end()) families.push_back(family);
    ++checked;
  }
  EXPECT_GE(checked, 6U);
  EXPECT_GE(families.size(), 5U) << "the reference covers the families of progressions";
}
