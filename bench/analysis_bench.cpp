// The one-pass analysis of a 5-minute stereo 48 kHz 24-bit WAV (decode, peaks and statistics,
// BLAKE3 of the samples, gated loudness with true peak) beside the `ffmpeg` tool measuring the
// same file's loudness and true peak alone. Ours should take no longer than the tool. A second
// run without loudness shows how much of the time the loudness meter takes.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_util.hpp"
#include "quor-core/analysis/analyse.hpp"
#include "quor-core/audio/sniff.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& analysis_file() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-analysis";
  static const fs::path file = dir / "mix.wav";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      return zelv_bench::run_quiet({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", file.string(), "synth",
                                    "300", "pinknoise", "sine", "220", "tremolo", "3", "60", "gain", "-8"});
    });
  });
  return file;
}

void BM_AnalyseOurs(benchmark::State& state, bool loudness) {
  const fs::path& path = analysis_file();
  quor_core::probe::AnalyseOptions options;
  options.features = false;
  options.loudness = loudness;
  for (auto _ : state) {
    auto container = quor_core::sniff::sniff_path(path);
    if (!container) {
      state.SkipWithError(container.error().display().c_str());
      return;
    }
    auto full = quor_core::probe::analyse_full(path, *container, options);
    if (!full) {
      state.SkipWithError(full.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(full->audio_hash);
  }
}

void BM_AnalyseLoudnessTool(benchmark::State& state) {
  const std::string path = analysis_file().string();
  for (auto _ : state) {
    if (!zelv_bench::run_quiet(
            {"ffmpeg", "-nostdin", "-nostats", "-i", path, "-af", "ebur128=peak=true", "-f", "null", "-"})) {
      state.SkipWithError("the ffmpeg tool failed");
      return;
    }
  }
}

BENCHMARK_CAPTURE(BM_AnalyseOurs, full, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AnalyseLoudnessTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_AnalyseOurs, without_loudness, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
