// The song-structure map of generated songs with a known form, timed per stage. The songs come
// from models/make/structure_songs.py (a folder of song-NNN folders, each with stems/ and
// truth.json); for every song the stems are decoded, the map is built from them, and the map is
// written beside the truth as map.json for bench/structure_score.py to judge. Not a timed test
// of one path: the counters are total seconds of decoding and of the structure stages.
//
//   export ZELV_STRUCTURE_SONGS=/tmp/songs ZELV_BEATS_MODEL=models/beats.onnx
//   zelv-bench --benchmark_filter=StructureMap
//
// Counters: `songs` mapped, `failed`, `decode_s` and `structure_s` (seconds over all songs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quor-core/base/files.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/structure/song_files.hpp"
#include "quor-core/structure/stem_audio.hpp"
#include "quor-core/structure/structure.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_StructureMapOfGeneratedSongs(benchmark::State& state) {
  const char* root = std::getenv("ZELV_STRUCTURE_SONGS");
  if (root == nullptr || !fs::is_directory(root)) {
    state.SkipWithError("set ZELV_STRUCTURE_SONGS to a folder made by models/make/structure_songs.py");
    return;
  }
  std::vector<fs::path> songs;
  for (const auto& e : fs::directory_iterator(root)) {
    if (fs::is_directory(e.path() / "stems")) songs.push_back(e.path());
  }
  std::ranges::sort(songs);
  double decode = 0;
  double structure = 0;
  double mapped = 0;
  double failed = 0;
  for (auto _ : state) {
    for (const auto& song : songs) {
      const auto t0 = Clock::now();
      auto track =
          quor_core::arrange::group_stems(quor_core::arrange::pack_files(song / "stems"), std::nullopt);
      decode += seconds_since(t0);
      if (!track) {
        ++failed;
        continue;
      }
      const auto t1 = Clock::now();
      const auto map = quor_core::arrange::structure_with(*track, std::nullopt);
      structure += seconds_since(t1);
      if (!map) {
        ++failed;
        continue;
      }
      const auto text = quor_core::json::write(*map);
      if (!text) {
        ++failed;
        continue;
      }
      if (!quor_core::files::write_replacing(song / "map.json", *text)) {
        ++failed;
        continue;
      }
      ++mapped;
    }
  }
  state.counters["songs"] = mapped;
  state.counters["failed"] = failed;
  state.counters["decode_s"] = decode;
  state.counters["structure_s"] = structure;
}

}  // namespace

BENCHMARK(BM_StructureMapOfGeneratedSongs)->Unit(benchmark::kSecond)->Iterations(1);
