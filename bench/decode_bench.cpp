// Decoding to float: our sample sources beside the `ffmpeg` tool on the same 5-minute files
// (FLAC, MP3, AAC in M4A, 24-bit WAV). The files are made once into a temporary folder with the
// reference tools. Ours should take no longer than the tool.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_util.hpp"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"

namespace {

namespace fs = std::filesystem;

// Both the path and the flag are function-local statics, so the inner lambdas can name `dir`
// without capturing it. The path comes back whether or not the tools succeeded, so a missing
// encoder shows up later, in the benchmark that needs its file.
const fs::path& bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-decode";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      using zelv_bench::run_quiet;
      const auto p = [](const char* name) { return (dir / name).string(); };
      // The order matters: the FLAC, MP3 and AAC files are all encoded from src16.wav. The first
      // failing tool stops the chain, no marker is left, and the next run makes all the files
      // again.
      return run_quiet({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", p("wav24.wav"), "synth", "300",
                        "pinknoise", "sine", "220", "gain", "-8"}) &&
             run_quiet({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", p("src16.wav"), "synth", "300",
                        "pinknoise", "sine", "220", "gain", "-8"}) &&
             run_quiet({"flac", "-s", "-f", p("src16.wav"), "-o", p("flac.flac")}) &&
             run_quiet({"lame", "--quiet", "-V", "2", p("src16.wav"), p("mp3.mp3")}) &&
             run_quiet({"ffmpeg", "-v", "error", "-y", "-i", p("src16.wav"), "-c:a", "aac", "-b:a", "192k",
                        p("aac.m4a")});
    });
  });
  return dir;
}

void BM_DecodeOurs(benchmark::State& state, const char* name) {
  const fs::path path = bench_dir() / name;
  std::vector<float> block;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    // Sniffing and opening are timed too, since the tool also has to identify and open its input
    // on every run.
    auto container = quor_core::sniff::sniff_path(path);
    if (!container) {
      state.SkipWithError(container.error().display().c_str());
      return;
    }
    auto opened = quor_core::probe::open_source(path, *container);
    if (!opened) {
      state.SkipWithError(opened.error().display().c_str());
      return;
    }
    // Reset on each pass so the counter gives one decode, not the sum: 300 s at 48 kHz should be
    // about 14,400,000 frames for wav24. A much smaller number means decoding stopped early.
    frames = 0;
    while (true) {
      auto got = opened->source->next_block(block);
      if (!got || *got == 0) break;
      frames += *got;
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["frames"] = static_cast<double>(frames);
}

void BM_DecodeFfmpegTool(benchmark::State& state, const char* name) {
  const std::string path = (bench_dir() / name).string();
  for (auto _ : state) {
    // The floats go to standard output, which `run_quiet` points at /dev/null, so no disk write is
    // counted, but starting the process is.
    if (!zelv_bench::run_quiet({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "f32le", "-"})) {
      state.SkipWithError("the ffmpeg tool failed");
      return;
    }
  }
}

// Real time is needed because the tool works in a child process, whose processor time isn't
// counted as ours.
#define DECODE_PAIR(label, file)                      \
  BENCHMARK_CAPTURE(BM_DecodeOurs, label, file)       \
      ->Unit(benchmark::kMillisecond)                 \
      ->Iterations(3)                                 \
      ->UseRealTime();                                \
  BENCHMARK_CAPTURE(BM_DecodeFfmpegTool, label, file) \
      ->Unit(benchmark::kMillisecond)                 \
      ->Iterations(3)                                 \
      ->UseRealTime()

DECODE_PAIR(flac, "flac.flac");
DECODE_PAIR(mp3, "mp3.mp3");
DECODE_PAIR(aac_m4a, "aac.m4a");
DECODE_PAIR(wav24, "wav24.wav");

}  // namespace
