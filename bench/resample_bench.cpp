// Sample-rate conversion throughput on the common pairs, in input frames per second, beside the
// same conversion by sox on the same input.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_util.hpp"
#include "quor-core/audio/resample.hpp"
#include "quor-core/audio/wavout.hpp"
#include "quor-core/base/syscmd.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace {

// Generates the same seeded noise for both sides and converts it between 44.1 and 48 kHz. One
// benchmark feeds it in blocks to the in-process resampler; the other writes it once to a WAV file
// and times a sox process reading that file. Both count input frames, so their rates can be
// compared.
constexpr std::size_t kChannels = 2;
constexpr std::size_t kBlockFrames = 4096;

// Ten seconds of stereo noise at the input rate.
std::vector<float> input_for(std::uint32_t rate) {
  // The fixed seed gives every run, and both benchmarks, identical samples.
  std::mt19937 gen(42);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> samples(std::size_t{rate} * 10 * kChannels);
  for (float& s : samples) s = dist(gen);
  return samples;
}

void BM_Resample(benchmark::State& state) {
  const auto from = static_cast<std::uint32_t>(state.range(0));
  const auto to = static_cast<std::uint32_t>(state.range(1));
  const auto input = input_for(from);
  std::vector<float> out;
  // Reserved up front so that growing the buffer isn't timed: 882000 values at 44100 become about
  // 960000 at 48000, plus some room.
  out.reserve(input.size() * to / from + 1024);
  for (auto _ : state) {
    out.clear();
    // A new resampler each pass carries no state over, and its setup counts in the time.
    quor_core::resample::Resampler rs(from, to, kChannels);
    // Steps count values, not frames: 8192 a block. At 44100 the last block is short, with 5456
    // values.
    for (std::size_t at = 0; at < input.size(); at += kBlockFrames * kChannels)
      rs.push(std::span(input).subspan(at, std::min(kBlockFrames * kChannels, input.size() - at)), out);
    rs.produce(out, true);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (input.size() / kChannels)));
  state.SetLabel("stereo, input frames/s");
}
BENCHMARK(BM_Resample)->Args({44100, 48000})->Args({48000, 44100})->Unit(benchmark::kMillisecond);

// The same input converted by sox (its default high quality), for the ratio.
void BM_SoxResample(benchmark::State& state) {
  const auto from = static_cast<std::uint32_t>(state.range(0));
  const auto to = static_cast<std::uint32_t>(state.range(1));
  auto sox = quor_core::syscmd::system_command("sox");
  if (!sox) {
    state.SkipWithError("sox is not installed");
    return;
  }
  const quor_core::temp_dir::TempDir dir("resample-bench");
  const auto path = dir / "in.wav";
  {
    quor_core::wavout::WavSpec spec;
    spec.sample_rate = from;
    spec.channels = kChannels;
    // Float samples reach sox without being rounded to integers.
    spec.format = quor_core::wavout::PcmFormat::f32;
    auto writer = quor_core::wavout::WavWriter::create(path, spec);
    // Each step runs only if the one before succeeded, and the file is finished before sox reads
    // it.
    if (!writer || !writer->write(input_for(from)) || !std::move(*writer).finish()) {
      state.SkipWithError("couldn't write the input file");
      return;
    }
  }
  // The null output `-n` means no converted file is written, though reading the input and starting
  // the process are timed.
  sox->arguments = {"-V1", "-q", path.string(), "-n", "rate", std::to_string(to)};
  for (auto _ : state) {
    if (!zelv_bench::run_quiet(*sox)) {
      state.SkipWithError("sox failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::int64_t{from} * 10));
  state.SetLabel("stereo, input frames/s, whole process");
}
// Wall time is needed because sox works in a child process, outside this process's CPU time.
BENCHMARK(BM_SoxResample)
    ->Args({44100, 48000})
    ->Args({48000, 44100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
