// Delivery checks a user waits on, beside the reference tools doing the same pass on the same
// files, one core each: the null test of a 4-minute track with 12 stems (sox mixing the mix with
// every stem inverted and reading stats), and the audiobook measures of a 10-hour book of
// generated speech over room tone (ffmpeg's astats and silencedetect in one pass).
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_util.hpp"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/syscmd.hpp"
#include "quor-core/delivery/audiobook/book_meter.hpp"
#include "quor-core/delivery/null_test/null_run.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kStems = 12;

// Makes the inputs at most once per process and hands both null test benchmarks the same folder.
// They call it before their timing loops, so making the files is never counted in the result. The
// inner function returns false at the first sox run that fails, which tells `make_once` that the
// set is incomplete.
const fs::path& stems_dir() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-null-test";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      // Twelve different 4-minute stereo stems, and the mix made by sox from them.
      std::vector<std::string> mix = {"sox", "-m"};
      for (int i = 0; i < kStems; ++i) {
        const std::string stem = (dir / ("stem" + std::to_string(i) + ".wav")).string();
        // Even stems are sines at odd multiples of 55 Hz (stem 0 at 55, stem 2 at 165, stem 10 at
        // 605), odd ones pink noise. At a volume of 0.05 the twelve peaks add up to 0.6 at most,
        // so the mix can't clip.
        if (!zelv_bench::run_quiet({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", stem, "synth", "240",
                                    i % 2 ? "pinknoise" : "sine", std::to_string(55 * (i + 1)), "vol",
                                    "0.05"}))
          return false;
        // The explicit volume of 1 applies to the file after it. Without it `sox -m` scales each
        // input by one over their number, and the mix would no longer be the plain sum that the
        // null tests subtract.
        mix.insert(mix.end(), {"-v", "1", stem});
      }
      mix.push_back((dir / "mix.wav").string());
      return zelv_bench::run_quiet(mix);
    });
  });
  return dir;
}

void BM_NullTest12Stems(benchmark::State& state) {
  const auto& dir = stems_dir();
  std::vector<fs::path> stems;
  for (int i = 0; i < kStems; ++i) stems.push_back(dir / ("stem" + std::to_string(i) + ".wav"));
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    // Only an error stops the run here; the residual is kept as a result but not compared with
    // anything.
    auto r = quor_core::delivery::nulltest::null_test(
        dir / "mix.wav", stems, {.max_residual_db = -50, .timeline_points = 600}, cancel);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->residual_db);
  }
  state.SetLabel("4 min, 48 kHz stereo 24-bit, 12 stems");
}
BENCHMARK(BM_NullTest12Stems)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoxNullTest12Stems(benchmark::State& state) {
  const auto& dir = stems_dir();
  // The mix goes in at 1 and each stem at -1, so a sample where the stems add up to 0.3 gives 0.3
  // - 0.3, about 0. `-n` throws the audio away and `stats` measures it.
  std::vector<std::string> args = {"sox", "-m", "-v", "1", (dir / "mix.wav").string()};
  for (int i = 0; i < kStems; ++i)
    args.insert(args.end(), {"-v", "-1", (dir / ("stem" + std::to_string(i) + ".wav")).string()});
  args.insert(args.end(), {"-n", "stats"});
  for (auto _ : state)
    if (!zelv_bench::run_quiet(args)) {
      state.SkipWithError("sox is missing or failed");
      return;
    }
  state.SetLabel("sox -m mix -v -1 stems... -n stats");
}
// Wall time, because sox works in a child process whose processor time wouldn't show in this
// one's.
BENCHMARK(BM_SoxNullTest12Stems)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns the folder, not the book itself: both callers add `book.wav`.
const fs::path& book_path() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-audiobook";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      // About 12 s of speech with room tone under it, repeated to ten hours.
      const auto p = [](const char* n) { return (dir / n).string(); };
      // Each step reads what an earlier one wrote, and `&&` stops at the first failure. Speech and
      // tone are both 22,050 Hz because sox mixes only equal rates. The minute of tone outlasts
      // the speech, so the trim yields a full 12 s clip. The clip plus 2999 repeats is 3000 × 12 s
      // = 36,000 s, ten hours.
      return zelv_bench::run_quiet(
                 {"espeak-ng", "-w", p("s.wav"),
                  "Chapter one. It was a bright cold day in April, and the clocks were striking. "
                  "Nobody in the house had heard them."}) &&
             zelv_bench::run_quiet({"sox", p("s.wav"), "-r", "22050", p("sp.wav"), "pad", "1.5", "2"}) &&
             zelv_bench::run_quiet({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", p("tone.wav"), "synth",
                                    "60", "whitenoise", "vol", "0.001"}) &&
             zelv_bench::run_quiet({"sox", "-m", "-v", "1", p("sp.wav"), "-v", "1", p("tone.wav"),
                                    p("clip.wav"), "trim", "0", "12"}) &&
             zelv_bench::run_quiet({"sox", p("clip.wav"), p("book.wav"), "repeat", "2999"});
    });
  });
  return dir;
}

void BM_AudiobookMeasures10Hours(benchmark::State& state) {
  const auto path = book_path() / "book.wav";
  for (auto _ : state) {
    auto container = quor_core::sniff::sniff_path(path);
    if (!container) {
      state.SkipWithError("no book");
      return;
    }
    auto opened = quor_core::probe::open_source(path, *container);
    if (!opened) {
      state.SkipWithError(opened.error().display().c_str());
      return;
    }
    // Built anew in each pass, since `finish` below consumes it. The fallback rate is the one the
    // book is made with.
    quor_core::delivery::audiobook::BookMeter meter(5.0, opened->source->channels(),
                                                    opened->info.sample_rate.value_or(22050));
    std::vector<float> block;
    // Measured block by block: the whole book as floats would take about 3.2 GB.
    while (true) {
      auto n = opened->source->next_block(block);
      if (!n || *n == 0) break;
      meter.push(block);
    }
    auto facts = std::move(meter).finish();
    benchmark::DoNotOptimize(facts.rms_db);
  }
  state.SetLabel("10 h, 22.05 kHz mono WAV");
}
// Two fixed passes, so the library doesn't repeat a ten-hour read to settle on a count.
BENCHMARK(BM_AudiobookMeasures10Hours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FfmpegAstatsSilencedetect10Hours(benchmark::State& state) {
  const auto path = book_path() / "book.wav";
  for (auto _ : state)
    if (!zelv_bench::run_quiet({"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-threads", "1", "-i",
                                path.string(), "-af", "astats=metadata=0,silencedetect=noise=-45dB:d=0.5",
                                "-f", "null", "-"})) {
      state.SkipWithError("ffmpeg is missing or failed");
      return;
    }
  state.SetLabel("ffmpeg astats + silencedetect");
}
BENCHMARK(BM_FfmpegAstatsSilencedetect10Hours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
