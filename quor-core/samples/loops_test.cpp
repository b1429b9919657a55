// Loop detection and loop tempo.
#include "quor-core/samples/loops.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <sstream>

#include "quor-core/analysis/beats.hpp"
#include "quor-core/library/scan.hpp"
#include "quor-core/samples/class_words.hpp"
#include "quor-core/samples/items.hpp"
#include "quor-core/tagging/names.hpp"
#include "quor-core/testing/assets.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::samples {
namespace {

using music_model::Confidence;

model::Asset loops_sound(const std::string& rel, double secs) {
  model::Asset a = assets::audio_asset("id", rel);
  a.audio->duration_secs = secs;
  a.features = features::SoundFeatures{};
  return a;
}

TEST(LoopDecision, NamesFoldersAndLengths) {
  {
    const SampleItem short_one = item_from(loops_sound("Kick 120bpm.wav", 0.5));
    EXPECT_EQ(short_one.sample_class, SampleClass::Kick);  // too short to be named a loop by its tempo
    EXPECT_EQ(short_one.bpm, 120.f);                       // but the name's tempo stays, sure
    const SampleItem long_one = item_from(loops_sound("Kick 120bpm.wav", 2.0));
    EXPECT_EQ(long_one.sample_class, SampleClass::Loop);
    EXPECT_EQ(long_one.reason, "Named as a loop");
    EXPECT_EQ(long_one.confidence, Confidence::High);
    EXPECT_EQ(long_one.bpm, 120.f);
    EXPECT_EQ(long_one.bpm_confidence, Confidence::High);
    EXPECT_EQ(long_one.loop_part, "Drum");
    EXPECT_EQ(item_from(loops_sound("Tops 96 BPM/hit.wav", 2.0)).bpm, 96.f);  // a folder's tempo counts too
  }
  {
    model::Asset top = loops_sound("Top Loop.wav", 0.3);
    top.label.group = lexicon::Group::Guitars;
    const SampleItem item = item_from(top);
    EXPECT_EQ(item.sample_class, SampleClass::Loop);
    EXPECT_EQ(item.loop_part, "Guitar");
  }
  EXPECT_NE(item_from(loops_sound("Loops/thing.wav", 0.9)).sample_class, SampleClass::Loop);
  const SampleItem in_folder = item_from(loops_sound("Loops/thing.wav", 1.0));
  EXPECT_EQ(in_folder.sample_class, SampleClass::Loop);
  EXPECT_EQ(in_folder.reason, "In a loops folder");
  EXPECT_EQ(in_folder.confidence, Confidence::Medium);
}

TEST(LoopDecision, SteadyLengthsAndTheirTempo) {
  // An estimate of 100 BPM over 4.8 s holds 8 whole beats at 100 BPM.
  model::Asset steady = loops_sound("thing.wav", 4.8);
  steady.features->tempo = features::TempoEstimate{100.f, Confidence::Medium};
  steady.features->profile.active = 0.9f;
  SampleItem item = item_from(steady);
  EXPECT_EQ(item.sample_class, SampleClass::Loop);
  EXPECT_EQ(item.reason, "Cut to whole beats, and steady");
  ASSERT_TRUE(item.bpm);
  EXPECT_NEAR(*item.bpm, 100.f, 1e-3);
  EXPECT_EQ(item.bpm_confidence, Confidence::Medium);

  // Longer than a minute: never bar-tested, still a loop by steadiness.
  model::Asset long_one = loops_sound("thing.wav", 61.2);
  long_one.features->tempo = features::TempoEstimate{100.f, Confidence::High};
  long_one.features->profile.active = 0.9f;
  long_one.features->onsets.assign(2000, 0);
  EXPECT_EQ(item_from(long_one).reason, "Cut to whole beats, and steady");

  // Shorter than 1.5 s: neither bar-tested nor steady.
  model::Asset short_one = loops_sound("thing.wav", 1.2);
  short_one.features->tempo = features::TempoEstimate{100.f, Confidence::High};
  short_one.features->profile.active = 0.9f;
  EXPECT_NE(item_from(short_one).sample_class, SampleClass::Loop);

  // A 3 s loop without any estimate: 80 and 160 both fit, so the length gives no tempo.
  const SampleItem guess = item_from(loops_sound("Loops/thing.wav", 3.0));
  EXPECT_EQ(guess.bpm, std::nullopt);
  const SampleItem one = item_from(loops_sound("Loops/thing.wav", 2.0));  // 120 alone fits
  EXPECT_EQ(one.bpm, 120.f);
  EXPECT_EQ(one.bpm_confidence, Confidence::Low);
}

TEST(LoopDecision, BarRepetitionSeesARepeatingBar) {
  // 8 s at 25 values a second: a two-bar pattern repeated, against a pattern that never repeats.
  std::vector<std::uint8_t> repeating(200), drifting(200);
  for (std::size_t i = 0; i < 200; ++i) {
    repeating[i] = (i % 50 == 0 || i % 50 == 12 || i % 50 == 31) ? 255 : 10;
    drifting[i] = static_cast<std::uint8_t>((i * i * 7919) % 251);
  }
  EXPECT_GT(bar_repetition(repeating, 8.0, 2), 0.15);
  EXPECT_GT(bar_repetition(repeating, 8.0, 4), 0.15);
  EXPECT_LT(bar_repetition(drifting, 8.0, 2), 0.15);
  EXPECT_EQ(bar_repetition(repeating, 0.6, 2), 0.0);  // fewer than 16 values
}

// A one-bar figure (a low note, then three higher ones) repeated to four bars at `bpm`, named so that
// only its sound can tell it is a loop.
std::filesystem::path loops_figure(const std::filesystem::path& dir, double bpm) {
  const std::string beat = fmt::format("{:.6f}", 60.0 / bpm);
  const auto note = [&](const std::string& name, const std::string& pitch, const std::string& vol) {
    const auto path = (dir / name).string();
    EXPECT_TRUE(tools::run("sox", {"-n", "-r", "44100", "-b", "16", "-c", "1", path, "synth", beat, "pluck",
                                   pitch, "vol", vol, "fade", "0", beat, beat})
                    .ok());
    return path;
  };
  const std::string low = note("a.wav", "A2", "1"), high = note("c.wav", "E3", "0.6");
  const auto bar = (dir / "bar.wav").string();
  EXPECT_TRUE(tools::run("sox", {low, high, high, high, bar}).ok());
  const auto figure = dir / "figure.wav";
  EXPECT_TRUE(tools::run("sox", {bar, figure.string(), "repeat", "3"}).ok());
  return figure;
}

// aubio's tempo: the median time between the beats it finds.
double loops_aubio_bpm(const std::filesystem::path& file) {
  const auto told = tools::run("aubio", {"beat", file.string()});
  EXPECT_TRUE(told.ok());
  std::vector<double> beats;
  std::istringstream in(told.out);
  for (double t; in >> t;) beats.push_back(t);
  std::vector<double> gaps;
  for (std::size_t i = 1; i < beats.size(); ++i) gaps.push_back(beats[i] - beats[i - 1]);
  if (gaps.empty()) return 0;
  std::ranges::sort(gaps);
  const std::size_t h = gaps.size() / 2;
  return 60.0 / (gaps.size() % 2 == 1 ? gaps[h] : (gaps[h - 1] + gaps[h]) / 2);
}

TEST(LoopDecision, GeneratedLoopsTempoAgreesWithAubio) {
  QUOR_NEED_TOOLS("sox", "aubio");
  for (const double bpm : {120.0, 96.0, 100.0}) {
    temp_dir::TempDir dir("loops-aubio");
    const auto figure = loops_figure(dir.path(), bpm);
    const double aubio_bpm = loops_aubio_bpm(figure);

    scan::Found found{figure, "figure.wav", std::filesystem::file_size(figure), std::nullopt};
    scan::ScanOptions options;
    options.samples_mode = true;
    const SampleItem item = item_from(scan::read_asset(found, options, false));
    EXPECT_EQ(item.sample_class, SampleClass::Loop) << bpm << " " << item.reason;
    ASSERT_TRUE(item.bpm) << bpm;
    EXPECT_NEAR(*item.bpm, aubio_bpm, aubio_bpm * 0.02) << bpm;
    EXPECT_NEAR(*item.bpm, bpm, bpm * 0.02);
  }
}

// A long 808 played over and over by the beat tracker would pulse at its own length; a name that
// states the class keeps the scan from tracking beats, so the sample stays what its name says.
TEST(LoopDecision, ClearlyNamedLongOneShotsAreNotLoops) {
  QUOR_NEED_TOOLS("sox");
  beats::set_model_path(tools::source_dir() / "models/beats.onnx");
  temp_dir::TempDir dir("loops-named");
  for (const char* name : {"808 Sub G#1 long.wav", "808 Boom C1.wav"}) {
    const auto path = dir.path() / name;
    ASSERT_TRUE(tools::run("sox", {"-n", "-r", "44100", "-b", "16", "-c", "1", path.string(), "synth", "2",
                                   "sine", "51.9"})
                    .ok());
    scan::Found found{path, name, std::filesystem::file_size(path), std::nullopt};
    scan::ScanOptions options;
    options.samples_mode = true;
    options.named_surely = named_surely;
    const SampleItem item = item_from(scan::read_asset(found, options, false));
    EXPECT_EQ(item.sample_class, SampleClass::Bass808) << name << ": " << item.reason;
    EXPECT_EQ(item.reason, "Named “808”") << name;
    EXPECT_FALSE(item.bpm) << name;
  }
}

}  // namespace
}  // namespace quor_core::samples
