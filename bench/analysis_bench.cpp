// The one-pass analysis (decode, peaks and statistics, BLAKE3 of the samples, gated loudness and
// true peak; no sound features) of five minutes of stereo 48 kHz 24-bit audio as WAV, FLAC and
// MP3, each paired in the same run with the `ffmpeg` tool measuring the same file's loudness and
// true peak alone, single-threaded. The iteration time is ours; the counters give the tool's time
// and the ratio, which should stay at 0.5 or below. A run without loudness shows the meter's share.
#include <chrono>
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
using Clock = std::chrono::steady_clock;

const fs::path& analysis_dir() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-analysis-3";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      const std::string wav = (dir / "mix.wav").string();
      return zelv_bench::run_quiet({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", wav, "synth", "300",
                                    "pinknoise", "sine", "220", "tremolo", "3", "60", "gain", "-8"}) &&
             zelv_bench::run_quiet({"flac", "-s", "-f", wav, "-o", (dir / "mix.flac").string()}) &&
             zelv_bench::run_quiet({"lame", "--quiet", "-b", "256", wav, (dir / "mix.mp3").string()});
    });
  });
  return dir;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool analyse_once(const fs::path& path, bool loudness, std::string& error) {
  quor_core::analysis::AnalyseOptions options;
  options.features = false;
  options.loudness = loudness;
  auto container = quor_core::sniff::sniff_path(path);
  if (!container) {
    error = container.error().display();
    return false;
  }
  auto full = quor_core::analysis::analyse_full(path, *container, options);
  if (!full) {
    error = full.error().display();
    return false;
  }
  benchmark::DoNotOptimize(full->audio_hash);
  return true;
}

void BM_AnalyseBesideTool(benchmark::State& state, const char* name) {
  const fs::path path = analysis_dir() / name;
  double ours = 0;
  double tool = 0;
  for (auto _ : state) {
    std::string error;
    auto start = Clock::now();
    if (!analyse_once(path, true, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    const double took = seconds_since(start);
    state.SetIterationTime(took);
    ours += took;
    start = Clock::now();
    if (!zelv_bench::run_quiet({"ffmpeg", "-nostdin", "-nostats", "-threads", "1", "-i", path.string(), "-af",
                                "ebur128=peak=true", "-f", "null", "-"})) {
      state.SkipWithError("the ffmpeg tool failed");
      return;
    }
    tool += seconds_since(start);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ffmpeg_ms"] = 1000 * tool / n;
  state.counters["ratio"] = ours / tool;
}

void BM_AnalyseWithoutLoudness(benchmark::State& state, const char* name) {
  const fs::path path = analysis_dir() / name;
  for (auto _ : state) {
    std::string error;
    if (!analyse_once(path, false, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
}

#define PAIRED(tag, file)                                 \
  BENCHMARK_CAPTURE(BM_AnalyseBesideTool, tag, file)      \
      ->Unit(benchmark::kMillisecond)                     \
      ->Iterations(3)                                     \
      ->UseManualTime();                                  \
  BENCHMARK_CAPTURE(BM_AnalyseWithoutLoudness, tag, file) \
      ->Unit(benchmark::kMillisecond)                     \
      ->Iterations(3)                                     \
      ->UseRealTime()

PAIRED(wav, "mix.wav");
PAIRED(flac, "mix.flac");
PAIRED(mp3, "mix.mp3");

}  // namespace
