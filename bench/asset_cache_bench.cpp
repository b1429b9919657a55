// The analysis cache with the real asset records: 10,000 analysed files, each with an 800-column
// waveform overview, statistics, loudness, a classification and full sound features (chroma,
// heard tags, style, onset and beat envelopes), written and read back whole, next to a
// general-purpose JSON library parsing and dumping the same text.
#include <cstdint>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "quor-core/model/asset.hpp"

namespace bench_assets {

using namespace quor_core;

// Builds count records that are the same on every run: the seed is fixed and the other values are
// constants or follow from the index.
model::AssetMap make_cache(std::size_t count) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  model::AssetMap assets;
  for (std::size_t i = 0; i < count; ++i) {
    model::Asset a;
    a.id = "asset-" + std::to_string(i);
    // Twelve files share a track folder through integer division: i = 25 gives "Stems/Track 2/Part
    // 25.wav".
    a.rel_path = "Stems/Track " + std::to_string(i / 12) + "/Part " + std::to_string(i) + ".wav";
    a.abs_path = "/Users/studio/Delivery/" + a.rel_path;
    a.file_name = "Part " + std::to_string(i) + ".wav";
    a.extension = "wav";
    a.size_bytes = 50'000'000 + i;
    a.modified_unix = 1'700'000'000 + static_cast<std::int64_t>(i);
    a.kind = model::AssetKind::Audio;
    a.container = model::Container::Wav;
    // The length agrees with the rate: 8,640,000 frames / 48,000 Hz = 180 s.
    a.audio = model::AudioInfo{"24-bit PCM", 48000, 2,           24, model::SampleFormat::Int,
                               8'640'000,    180.0, std::nullopt};
    a.stats =
        model::AudioStats{0.98f,     false, 0,   2,    false, false,
                          8'640'000, 1e-5f, 480, 9600, -9.5f, model::Envelope{120, 4800, 24000, -18.25f}};
    model::Waveform w;
    // One random value gives both edges of a column, with the minimum at or below zero and the
    // maximum at or above it: v = -0.5 gives -0.5 and 0.45. Random values also give the floats
    // varied digits to write and parse.
    for (int c = 0; c < 800; ++c) {
      const float v = unit(rng);
      w.mins.push_back(-std::abs(v));
      w.maxs.push_back(std::abs(v) * 0.9f);
    }
    a.waveform = std::move(w);
    a.label = {lexicon::Group::Drums, "Kick", music_model::Confidence::High, classify::LabelSource::Filename,
               "kick"};
    // Tempi cycle through 120 to 159 BPM: i = 45 gives 125.
    a.tempo_bpm = 120.0f + static_cast<float>(i % 40);
    a.key = lexicon::MusicalKey{"F#", lexicon::Mode::Minor};
    a.loudness = model::Loudness{-14.3, -1.1};
    features::SoundFeatures f;
    // The estimates repeat the asset's own tempo and key, so both must be set above this point;
    // value() throws on an empty optional.
    f.tempo = features::TempoEstimate{a.tempo_bpm.value(), music_model::Confidence::Medium};
    f.key = features::KeyEstimate{*a.key, music_model::Confidence::Low};
    f.profile = {0.4f, 0.2f, 0.1f, 1800.5f, 0.33f, 7.5f, 0.9f, 0.25f, 0.6f};
    f.heard = {{"Drum", 0.91f}, {"Bass drum", 0.72f}, {"Percussion", 0.4f}};
    // Shifts the random range from -1..1 to 0..1 for the twelve chroma values.
    for (int k = 0; k < 12; ++k) f.chroma.push_back(unit(rng) * 0.5f + 0.5f);
    f.onsets.assign(200, 0x3c);
    f.beats.assign(100, 0x7f);
    f.style = music_model::Style{{{"house", 0.8f, music_model::Confidence::High}},
                                 {{"energetic", 0.6f, music_model::Confidence::Medium}}};
    a.features = std::move(f);
    a.audio_hash = "0123456789abcdef0123456789abcdef";
    a.file_hash = "fedcba9876543210fedcba9876543210";
    // The relative path is the key. It contains the index, so no two records collide and the map
    // ends up with count entries.
    assets.emplace(a.rel_path, std::move(a));
  }
  return assets;
}

// Made once and kept for the whole run, so the benchmarks all work from the same records.
const model::AssetMap& cache() {
  static const model::AssetMap assets = make_cache(10'000);
  return assets;
}

// The text comes from the project's own writer, so both readers parse exactly the same bytes.
const std::string& cache_text() {
  static const std::string text = *model::write_assets(cache());
  return text;
}

void BM_AssetCacheWrite(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = model::write_assets(cache());
    if (!text) state.SkipWithError(text.error().text().c_str());
    // The size is known only once the text is written, so it is summed pass by pass.
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_AssetCacheWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AssetCacheRead(benchmark::State& state) {
  // Fetched before the loop, so building the records and writing the text stay out of the read
  // time.
  const std::string& text = cache_text();
  for (auto _ : state) {
    auto read = model::read_assets(text);
    if (!read) state.SkipWithError(read.error().text().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AssetCacheRead)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AssetCacheNlohmannParse(benchmark::State& state) {
  const std::string& text = cache_text();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    // Keeps the compiler from dropping the parse as unused. The document is destroyed inside the
    // loop, so freeing it is part of the measured time, as it is for the records in the read
    // benchmark.
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AssetCacheNlohmannParse)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AssetCacheNlohmannDump(benchmark::State& state) {
  // Parsed once outside the loop, so only the dump is timed.
  const nlohmann::json doc = nlohmann::json::parse(cache_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = doc.dump();
    // Counts the library's own output, whose length can differ from the cached text because it
    // formats numbers its own way.
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_AssetCacheNlohmannDump)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace bench_assets
