// A delivery check with measuring rules over 50 generated 3-minute 48 kHz 24-bit stereo files,
// beside ffmpeg's loudness meter run on the same files with `xargs -P K`, both held to the first K
// processors with taskset. The check also reads headers, runs every rule and writes its report.
//
//   zelv-bench --benchmark_filter=DeliveryCheck
#include <benchmark/benchmark.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "bench_util.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::temp_directory_path() / "zelv-bench-delivery";
constexpr int kFiles = 50;

void make_files() {
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(kDir, [] {
      for (int i = 0; i < kFiles; ++i) {
        const auto path = (kDir / "Delivery" / ("take" + std::to_string(i) + ".wav")).string();
        fs::create_directories(kDir / "Delivery");
        // Pink noise with a slow swell, different in every file.
        if (!zelv_bench::run_quiet({"sox", "-n", "-r", "48000", "-b", "24", "-c", "2", path, "synth", "180",
                                    "pinknoise", "tremolo", std::to_string(0.05 + 0.01 * i), "40", "gain",
                                    "-12"}))
          return false;
      }
      return true;
    });
  });
}

std::string cpus(int k) { return "0-" + std::to_string(k - 1); }

void BM_DeliveryCheck(benchmark::State& state) {
  make_files();
  const int k = static_cast<int>(state.range(0));
  const fs::path zelv_cmd =
      fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "zelv-cmd";
  const std::string args =
      R"({"root":")" + (kDir / "Delivery").string() +
      R"(","spec":{"zelvspec":2,"name":"Bench","audio":{"sampleRates":[48000],"bitDepths":[24]},)"
      R"("loudness":{"targetLufs":-23,"toleranceLu":1,"maxShortTermLufs":-18,"maxRangeLu":20},)"
      R"("truePeak":{"maxDbtp":-1},"quality":{"noClipping":true,"maxDcOffsetPct":1,"noSilentFiles":true,)"
      R"("minHeadroomDb":1,"noLimiting":true,"noDualMono":true,"minCorrelation":-0.5}}})";
  for (auto _ : state) {
    if (!zelv_bench::run_quiet({"taskset", "-c", cpus(k), zelv_cmd.string(), "delivery_check", args})) {
      state.SkipWithError("zelv-cmd failed");
      return;
    }
  }
}

void BM_DeliveryLoudnessTool(benchmark::State& state) {
  make_files();
  const int k = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const std::string line = "ls " + (kDir / "Delivery").string() + "/*.wav | taskset -c " + cpus(k) +
                             " xargs -P " + std::to_string(k) +
                             " -I{} ffmpeg -nostdin -nostats -i {} -af ebur128=peak=true -f null -";
    if (!zelv_bench::run_quiet({"sh", "-c", line})) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
}

}  // namespace

BENCHMARK(BM_DeliveryCheck)->DenseRange(1, 8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DeliveryLoudnessTool)->DenseRange(1, 8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
