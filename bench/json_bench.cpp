// Reading and writing an analysis cache: 10,000 analysed-asset-sized records, each with waveform
// lists of 1,600 32-bit floats, next to a general-purpose JSON library on the same text.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "quor-core/json/record.hpp"

namespace bench_json {

using namespace quor_core;

enum class AssetKind : std::uint8_t { Audio, Video, Midi, Archive, Unknown };
const json::Enum& json_enum(const AssetKind*) {
  static const json::Enum e("AssetKind", {"audio", "video", "midi", "archive", "unknown"});
  return e;
}

struct AudioInfo {
  std::string codec;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint16_t> channels;
  std::optional<std::uint16_t> bits;
  std::optional<std::uint64_t> frames;
  std::optional<double> duration_secs;
};
const json::Table& json_table(const AudioInfo*) {
  static const json::Record<AudioInfo> t = json::record<AudioInfo>("AudioInfo")
                                               .field<&AudioInfo::codec>("codec")
                                               .field<&AudioInfo::sample_rate>("sampleRate")
                                               .field<&AudioInfo::channels>("channels")
                                               .field<&AudioInfo::bits>("bitsPerSample")
                                               .field<&AudioInfo::frames>("frames")
                                               .field<&AudioInfo::duration_secs>("durationSecs");
  return t;
}

struct Waveform {
  std::vector<float> mins;
  std::vector<float> maxs;
};
const json::Table& json_table(const Waveform*) {
  static const json::Record<Waveform> t =
      json::record<Waveform>("Waveform").field<&Waveform::mins>("mins").field<&Waveform::maxs>("maxs");
  return t;
}

struct Asset {
  std::string id;
  std::string rel_path;
  std::filesystem::path abs_path;
  std::string file_name;
  std::optional<std::string> extension;
  std::uint64_t size_bytes = 0;
  std::optional<std::int64_t> modified_unix;
  AssetKind kind = AssetKind::Audio;
  std::optional<AudioInfo> audio;
  std::optional<Waveform> waveform;
  std::optional<float> tempo_bpm;
  std::vector<std::string> issues;
  std::optional<std::string> audio_hash;
  std::optional<std::string> file_hash;
};
const json::Table& json_table(const Asset*) {
  static const json::Record<Asset> t = json::record<Asset>("Asset")
                                           .field<&Asset::id>("id")
                                           .field<&Asset::rel_path>("relPath")
                                           .field<&Asset::abs_path>("absPath")
                                           .field<&Asset::file_name>("fileName")
                                           .field<&Asset::extension>("extension")
                                           .field<&Asset::size_bytes>("sizeBytes")
                                           .field<&Asset::modified_unix>("modifiedUnix")
                                           .field<&Asset::kind>("kind")
                                           .field<&Asset::audio>("audio")
                                           .field<&Asset::waveform>("waveform")
                                           .field<&Asset::tempo_bpm>("tempoBpm")
                                           .field<&Asset::issues>("issues")
                                           .field<&Asset::audio_hash>("audioHash")
                                           .field<&Asset::file_hash>("fileHash");
  return t;
}

using Cache = std::unordered_map<std::string, Asset>;

const Cache& cache() {
  static const Cache c = [] {
    Cache out;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    for (int i = 0; i < 10000; ++i) {
      Asset a;
      a.id = "asset-" + std::to_string(i);
      a.rel_path = "Stems/Take " + std::to_string(i) + ".wav";
      a.abs_path = "/Users/someone/Music/Project/" + a.rel_path;
      a.file_name = "Take " + std::to_string(i) + ".wav";
      a.extension = "wav";
      a.size_bytes = 10'000'000 + static_cast<std::uint64_t>(i);
      a.modified_unix = 1'700'000'000 + i;
      a.audio = AudioInfo{"pcm_s24le", 48000, 2, 24, 9'600'000, 200.0};
      Waveform w;
      for (int k = 0; k < 1600; ++k) {
        const float v = level(rng);
        w.mins.push_back(-v);
        w.maxs.push_back(v * 0.9f);
      }
      a.waveform = std::move(w);
      a.tempo_bpm = 120.5f;
      a.audio_hash = std::string(64, 'a');
      a.file_hash = std::string(64, 'b');
      out.emplace(a.id, std::move(a));
    }
    return out;
  }();
  return c;
}

const std::string& cache_text() {
  static const std::string text = *json::write(cache());
  return text;
}

void BM_JsonWriteCache(benchmark::State& state) {
  const Cache& c = cache();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = json::write(c);
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_JsonWriteCache)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_JsonReadCache(benchmark::State& state) {
  const std::string& text = cache_text();
  for (auto _ : state) {
    auto read = json::read_text<Cache>(text);
    if (!read) state.SkipWithError(read.error().text().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonReadCache)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_JsonParseValueCache(benchmark::State& state) {
  const std::string& text = cache_text();
  for (auto _ : state) {
    auto read = json::parse_value(text);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParseValueCache)->Unit(benchmark::kMillisecond)->Iterations(3);

// The general-purpose library: parse into its own tree, and write that tree back out.
void BM_NlohmannParseCache(benchmark::State& state) {
  const std::string& text = cache_text();
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseCache)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NlohmannDumpCache(benchmark::State& state) {
  const auto tree = nlohmann::json::parse(cache_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = tree.dump();
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_NlohmannDumpCache)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace bench_json
