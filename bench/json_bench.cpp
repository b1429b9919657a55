// Reading and writing an analysis cache: 10,000 analysed-asset-sized records, each with waveform
// lists of 1,600 32-bit floats, next to a general-purpose JSON library on the same text.
#include <cstdint>
#include <map>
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

// Measures how fast a large map of asset records is written to JSON text and read back, by the
// project's record layer and by nlohmann::json. The json_enum and json_table overloads describe
// the types to the record layer, and cache() fills a map of them with repeatable synthetic data.
// cache_text() serialises that map once, and the three parsing benchmarks and the nlohmann writer
// all start from this text, so they share one input. Both helpers keep their results for the life
// of the process and are called before the timing loops, so building the data is not measured.
enum class AssetKind : std::uint8_t { Audio, Video, Midi, Archive, Unknown };
// The pointer is never read; its type alone selects the overload. Only names are listed, in the
// order of the enumerators, so a new kind needs its name at the same place here.
const json::Enum& json_enum(const AssetKind*) {
  static const json::Enum e("AssetKind", {"audio", "video", "midi", "archive", "unknown"});
  return e;
}

// The member order matters: cache() fills this aggregate by position, so swapping two numeric
// members could change their values without a compile error.
struct AudioInfo {
  std::string codec;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint16_t> channels;
  std::optional<std::uint16_t> bits;
  std::optional<std::uint64_t> frames;
  std::optional<double> duration_secs;
};
// The JSON names are given apart from the member names, so bits appears as bitsPerSample, and
// renaming a member leaves the text unchanged. The static table is built on the first call, and
// later calls return the same object.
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

// The text holds only what the table below lists, so a new member needs a field entry there too.
// In the synthetic data kind keeps its default and issues stays empty.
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

// The synthetic cache of `count` assets, made once per count.
const Cache& cache(int count) {
  // A std::map keeps its elements in place when others are added, so a reference returned for 100
  // assets stays valid after the 10,000 are made. Nothing locks it, so calls must not overlap
  // across threads.
  static std::map<int, Cache> made;
  auto [it, fresh] = made.try_emplace(count);
  if (!fresh) return it->second;
  it->second = [count] {
    Cache out;
    // The fixed seed gives the same waveform values each time the program runs, so runs of one
    // build compare like with like.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    for (int i = 0; i < count; ++i) {
      Asset a;
      a.id = "asset-" + std::to_string(i);
      a.rel_path = "Stems/Take " + std::to_string(i) + ".wav";
      a.abs_path = "/Users/someone/Music/Project/" + a.rel_path;
      a.file_name = "Take " + std::to_string(i) + ".wav";
      a.extension = "wav";
      a.size_bytes = 10'000'000 + static_cast<std::uint64_t>(i);
      a.modified_unix = 1'700'000'000 + i;
      // The numbers agree with each other: 9,600,000 frames at 48,000 a second last 200 seconds.
      a.audio = AudioInfo{"pcm_s24le", 48000, 2, 24, 9'600'000, 200.0};
      Waveform w;
      for (int k = 0; k < 1600; ++k) {
        // The level lies between 0 and 1, so minimums are zero or below and maximums stay at about
        // 0.9 or less: 0.5 gives -0.5 and 0.45. Each asset ends up with 3,200 floats, which make
        // up the bulk of the text.
        const float v = level(rng);
        w.mins.push_back(-v);
        w.maxs.push_back(v * 0.9f);
      }
      a.waveform = std::move(w);
      a.tempo_bpm = 120.5f;
      a.audio_hash = std::string(64, 'a');
      a.file_hash = std::string(64, 'b');
      // The key is copied from a.id before the asset is moved into the entry, because a pair
      // builds its first member before its second. The ids differ by index, so no entry is dropped
      // as a duplicate.
      out.emplace(a.id, std::move(a));
    }
    return out;
  }();
  return it->second;
}

const std::string& cache_text(int count) {
  static std::map<int, std::string> made;
  auto [it, fresh] = made.try_emplace(count);
  // Runs only for a count not seen before, so the benchmarks that share a size parse the very same
  // string.
  if (fresh) it->second = *json::write(cache(count));
  return it->second;
}

// The whole cache of 10,000 assets (about 350 MB of text), and 100 assets repeated. Where the first
// touch of fresh pages is slow (some virtual machines), both mostly measure the kernel; running with
// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1000000000:glibc.malloc.trim_threshold=4000000000
// keeps freed memory warm, so that the 100-asset runs measure the parsers and writers themselves.
#define JSON_BENCHMARK(fn)                                                 \
  BENCHMARK(fn)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond); \
  BENCHMARK(fn)->Arg(100)->Unit(benchmark::kMillisecond)

void BM_JsonWriteCache(benchmark::State& state) {
  const Cache& c = cache(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = json::write(c);
    // The output length is known only once the text is written, so the bytes are added up here
    // instead of being worked out from the iteration count.
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
// The macro leaves off its last semicolon, so the one here ends the second registration.
JSON_BENCHMARK(BM_JsonWriteCache);

void BM_JsonReadCache(benchmark::State& state) {
  const std::string& text = cache_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Parses straight into the typed map. The result is destroyed at the end of each pass, so the
    // time includes freeing every record as well as building it.
    auto read = json::read_text<Cache>(text);
    if (!read) state.SkipWithError(read.error().text().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
JSON_BENCHMARK(BM_JsonReadCache);

void BM_JsonParseValueCache(benchmark::State& state) {
  const std::string& text = cache_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Same text as the typed read but with no target type named, which makes this the closer
    // counterpart to the nlohmann parse.
    auto read = json::parse_value(text);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
JSON_BENCHMARK(BM_JsonParseValueCache);

// The general-purpose library: parse into its own tree, and write that tree back out.
void BM_NlohmannParseCache(benchmark::State& state) {
  const std::string& text = cache_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
JSON_BENCHMARK(BM_NlohmannParseCache);

void BM_NlohmannDumpCache(benchmark::State& state) {
  // The tree is parsed once before the loop, so only dump() and the freeing of its string are
  // timed.
  const auto tree = nlohmann::json::parse(cache_text(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = tree.dump();
    // Counts what dump() itself produced, as its text need not be as long as the one it was parsed
    // from.
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
JSON_BENCHMARK(BM_NlohmannDumpCache);

}  // namespace bench_json
