// The whole one-pass analysis of a file with its sound features (decode once; peaks, hash,
// loudness, onsets and tempo, spectrum, chroma and key, the per-file analyser's descriptors, and
// the beat model when ZELV_BEATS_MODEL names one) on a four-minute stereo 44.1 kHz song,
// paired in the same run with the `aubio tempo` tool plus the `ffmpeg` loudness and true-peak
// meter on the same file, single-threaded. The iteration time is ours; the counters give the two
// tools' time together, ours per minute of audio, and the ratio, which should stay below 1.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_util.hpp"
#include "quor-core/analysis/analyse.hpp"
#include "quor-core/audio/sniff.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path song() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-features-1";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      // A minor triad pulsing twice a second over pink noise.
      return zelv_bench::run_quiet(
          {"sox",     "-n",  "-r",   "44100", "-c",   "2",      "-b",   "16",     (dir / "song.wav").string(),
           "synth",   "240", "sine", "220",   "sine", "261.63", "sine", "329.63", "pinknoise",
           "tremolo", "2",   "90",   "gain",  "-12"});
    });
  });
  return dir / "song.wav";
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FeaturesBesideTools(benchmark::State& state) {
  const fs::path path = song();
  double ours = 0;
  double tools = 0;
  bool beats = false;
  for (auto _ : state) {
    auto start = Clock::now();
    auto container = quor_core::sniff::sniff_path(path);
    if (!container) {
      state.SkipWithError(container.error().display().c_str());
      return;
    }
    quor_core::analysis::AnalyseOptions options;
    options.beat_mode = quor_core::features::BeatMode::Music;
    auto full = quor_core::analysis::analyse_full(path, *container, options);
    if (!full || !full->features) {
      state.SkipWithError("the analysis failed or measured no features");
      return;
    }
    benchmark::DoNotOptimize(full->features);
    beats = !full->features->beats.empty();
    const double took = seconds_since(start);
    state.SetIterationTime(took);
    ours += took;
    start = Clock::now();
    if (!zelv_bench::run_quiet({"aubio", "tempo", path.string()}) ||
        !zelv_bench::run_quiet({"ffmpeg", "-nostdin", "-nostats", "-threads", "1", "-i", path.string(), "-af",
                                "ebur128=peak=true", "-f", "null", "-"})) {
      state.SkipWithError("a reference tool failed");
      return;
    }
    tools += seconds_since(start);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["tools_ms"] = 1000 * tools / n;
  state.counters["ours_s_per_min"] = ours / n / 4.0;
  state.counters["ratio"] = ours / tools;
  state.counters["beats"] = beats ? 1 : 0;  // whether a beat model ran
}

BENCHMARK(BM_FeaturesBesideTools)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
