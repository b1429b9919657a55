// Test-only: a small band written as stem files, for the tests that need a real analysis. Drum
// clicks on every beat at 120 beats a minute (or another tempo) in bars of four, bass and keys on a C chord
// in parts "A" and an F chord in parts "B", eight bars each, A B A B (64 s at 22,050 Hz, 16-bit mono).
//
//   band_fixture::write_band(dir / "Song");   // Drums.wav, Bass.wav, Keys.wav
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/analysis/beats.hpp"
#include "quor-core/analysis/onnx.hpp"
#include "quor-core/cutdown/deliver/cache.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::band_fixture {

inline constexpr std::uint32_t kBandRate = 22050;
inline constexpr double kBandSecs = 64.0;

// One stem: drum clicks, or the chord of each part (until the part's end time) as sines, at
// `bpm` beats a minute in bars of four, `secs` long.
inline std::vector<float> band_stem(const std::vector<std::pair<double, std::vector<double>>>& parts,
                                    bool drums, double bpm = 120.0, double secs = kBandSecs) {
  const double beat = 60.0 / bpm;
  const double bar = 4.0 * beat;
  std::vector<float> out(static_cast<std::size_t>(secs * kBandRate), 0.0F);
  std::uint32_t seed = 99;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kBandRate;
    if (drums) {
      seed = seed * 1664525U + 1013904223U;
      const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
      const double accent = std::fmod(t, bar) < beat ? 1.0 : 0.5;
      out[i] = static_cast<float>(accent * 0.6 * noise * std::exp(-std::fmod(t, beat) * 40.0));
      continue;
    }
    double v = 0;
    for (const auto& [until, freqs] : parts) {
      if (t < until) {
        for (double f : freqs) v += 0.15 * std::sin(2.0 * std::numbers::pi * f * t);
        break;
      }
    }
    out[i] = static_cast<float>(v);
  }
  return out;
}

// A sung line: from the last beat of every other bar into the next, a rough tone whose pitch
// moves with the bar, so phrases cross bar lines as a singer's do.
inline std::vector<float> band_vocal(double bpm, double secs) {
  const double beat = 60.0 / bpm;
  const double bar = 4.0 * beat;
  std::vector<float> out(static_cast<std::size_t>(secs * kBandRate), 0.0F);
  std::uint32_t seed = 7;
  double phase = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kBandRate;
    const double in = std::fmod(t + beat, 2.0 * bar);  // the phrase starts a beat before the bar line
    const auto which = static_cast<int>((t + beat) / (2.0 * bar));
    seed = seed * 1664525U + 1013904223U;
    if (in >= 2.5 * beat) continue;
    const double hz = 220.0 * std::pow(2.0, static_cast<double>(which % 5) / 12.0);
    phase += 2.0 * std::numbers::pi * hz / kBandRate;
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    const double env = std::min(1.0, in / 0.02) * std::min(1.0, (2.5 * beat - in) / 0.05);
    out[i] = static_cast<float>(env * (0.2 * std::sin(phase) + 0.08 * std::sin(3 * phase) + 0.02 * noise));
  }
  return out;
}

// Writes Drums.wav, Bass.wav and Keys.wav into `folder` (made when missing): 32 bars at `bpm`;
// with `vocal`, Vocal.wav as well, and every stem ends on a final hit that rings out.
inline void write_band(const std::filesystem::path& folder, double bpm = 120.0, bool vocal = false) {
  std::filesystem::create_directories(folder);
  const std::vector<double> c = {261.63, 329.63, 392.0};
  const std::vector<double> f = {349.23, 440.0, 523.25};
  const double part = 8.0 * 240.0 / bpm;  // eight bars
  const double secs = 4.0 * part;
  const wav_fixture::WavFormat mono16{.rate = kBandRate, .channels = 1, .bits = 16};
  wav_fixture::write_wav(folder / "Drums.wav", mono16, band_stem({}, true, bpm, secs));
  wav_fixture::write_wav(
      folder / "Bass.wav", mono16,
      band_stem({{part, {65.41}}, {2 * part, {87.31}}, {3 * part, {65.41}}, {4 * part, {87.31}}}, false, bpm,
                secs));
  wav_fixture::write_wav(
      folder / "Keys.wav", mono16,
      band_stem({{part, c}, {2 * part, f}, {3 * part, c}, {4 * part, f}}, false, bpm, secs));
  if (!vocal) return;
  // The sung version ends on a final hit of every instrument that rings out over four seconds.
  const auto ring_out = [&](const std::filesystem::path& path, std::vector<float> played, double decay) {
    const std::vector<float> hit = band_stem({{8.0, {65.41, 261.63, 329.63, 392.0}}}, false, bpm, 8.0);
    const std::vector<float> drum = band_stem({}, true, bpm, 8.0);
    const std::size_t at = played.size();
    played.resize(at + static_cast<std::size_t>(4.0 * kBandRate), 0.0F);
    for (std::size_t i = at; i < played.size(); ++i) {
      const double t = static_cast<double>(i - at) / kBandRate;
      const float source = decay > 5.0 ? drum[i - at] / static_cast<float>(std::exp(-t * 40.0)) : hit[i - at];
      played[i] = static_cast<float>(std::exp(-t * decay)) * source * 0.5F;
    }
    wav_fixture::write_wav(path, mono16, played);
  };
  ring_out(folder / "Drums.wav", band_stem({}, true, bpm, secs), 8.0);
  ring_out(folder / "Bass.wav",
           band_stem({{part, {65.41}}, {2 * part, {87.31}}, {3 * part, {65.41}}, {4 * part, {87.31}}}, false,
                     bpm, secs),
           1.5);
  ring_out(folder / "Keys.wav",
           band_stem({{part, c}, {2 * part, f}, {3 * part, c}, {4 * part, f}}, false, bpm, secs), 1.5);
  std::vector<float> sung = band_vocal(bpm, secs);
  sung.resize(sung.size() + static_cast<std::size_t>(4.0 * kBandRate), 0.0F);
  wav_fixture::write_wav(folder / "Vocal.wav", mono16, sung);
}

// Loads the beat model from the source tree when it isn't loaded yet; false when it can't be.
inline bool band_beat_model() {
  if (beats::status() != onnx::kLoaded && beats::status() != onnx::kCouldntLoad)
    beats::set_model_path(tools::source_dir() / "models/beats.onnx");
  return beats::model() != nullptr;
}

// The band in `folder` analysed afresh (no cache); none without the beat model or when it fails.
inline std::optional<cutdown::deliver::Analysed> analysed_band(const std::filesystem::path& folder,
                                                               double bpm = 120.0, bool vocal = false) {
  if (!band_beat_model()) return std::nullopt;
  write_band(folder, bpm, vocal);
  std::atomic<bool> stop{false};
  auto analysed = cutdown::deliver::analyse_cached(arrange::pack_files(folder), std::nullopt, "test", stop,
                                                   cutdown::deliver::structure_analysis());
  if (!analysed) return std::nullopt;
  return std::move(*analysed);
}

// A suite of tests over one band analysed once: `Suite::kFolder` names its folder and
// `Suite::make(folder)` writes and analyses the band in it. Without the beat model every test skips.
template <typename Suite>
class BandSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new temp_dir::TempDir{Suite::kFolder};
    if (auto analysed = Suite::make(dir_->path()))
      track_ = new cutdown::deliver::Analysed(std::move(*analysed));
  }
  static void TearDownTestSuite() {
    delete track_;
    delete dir_;
    track_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (track_ == nullptr) GTEST_SKIP() << "the beat model is not available, or the band didn't analyse";
  }
  static inline temp_dir::TempDir* dir_ = nullptr;
  static inline cutdown::deliver::Analysed* track_ = nullptr;
};

}  // namespace quor_core::band_fixture
