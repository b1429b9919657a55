// Making a fixed copy of a delivery of 20 three-minute 44.1 kHz 16-bit WAVs against a 48 kHz 24-bit
// spec with a loudness target (wide enough that no gain is planned): every file converted and
// proved, the copy checked again with loudness and true peak, loudness written into the mixes,
// hashed for its receipt. Beside it, a peer doing the same work with public tools through
// `xargs -P 4`: sox converting each file, ffmpeg measuring loudness and true peak, sha256sum
// hashing it. Both run on the first four processors; each copy is removed untimed.
//
//   zelv-bench --benchmark_filter=FixRun --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "quor-core/json/record.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kRunDir = fs::temp_directory_path() / "zelv-bench-fix-run";
constexpr int kRunFiles = 20;

fs::path run_zelv_cmd() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "zelv-cmd";
}

bool make_run_delivery() {
  const auto root = kRunDir / "Delivery";
  fs::create_directories(root);
  for (int i = 0; i < kRunFiles; ++i) {
    const auto path = (root / fmt::format("Song {:02} - Full Mix.wav", i + 1)).string();
    if (!zelv_bench::run_quiet({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "synth", "180",
                                "pinknoise", "gain", "-12"}))
      return false;
  }
  const auto check_args = fmt::format(R"({{"root":{},"spec":{{"zelvspec":1,"name":"Bench","revision":1,)"
                                      R"("audio":{{"sampleRates":[48000],"bitDepths":[24]}},)"
                                      R"("loudness":{{"preset":null,"targetLufs":-20,"toleranceLu":10}}}}}})",
                                      *quor_core::json::write(root.string()));
  const auto report_path = kRunDir / "report.json";
  const auto plan_path = kRunDir / "plan.json";
  auto sh = [](const std::string& script, std::vector<std::string> args) {
    std::vector<std::string> all = {"sh", "-c", script};
    all.insert(all.end(), args.begin(), args.end());
    return zelv_bench::run_quiet(all);
  };
  if (!sh(R"(exec "$0" delivery_check "$1" > "$2")",
          {run_zelv_cmd().string(), check_args, report_path.string()}))
    return false;
  std::ifstream in(report_path);
  const std::string report{std::istreambuf_iterator<char>(in), {}};
  std::ofstream(kRunDir / "plan-args.json") << R"({"report":)" << report << R"(,"options":{}})";
  if (!sh(R"(exec "$0" fix_plan "@$1" > "$2")",
          {run_zelv_cmd().string(), (kRunDir / "plan-args.json").string(), plan_path.string()}))
    return false;
  std::ifstream plan_in(plan_path);
  const std::string plan{std::istreambuf_iterator<char>(plan_in), {}};
  std::ofstream(kRunDir / "run-args.json") << R"({"report":)" << report << R"(,"options":{},"plan":)" << plan
                                           << R"(,"onEvent":{"zelvChannel":1}})";
  return true;
}

void make_run_files() {
  static std::once_flag once;
  std::call_once(once, [] { zelv_bench::make_once(kRunDir, make_run_delivery); });
}

void BM_FixRun(benchmark::State& state) {
  make_run_files();
  const auto copy = kRunDir / "Delivery (fixed)";
  for (auto _ : state) {
    if (!zelv_bench::run_quiet({"taskset", "-c", "0-3", run_zelv_cmd().string(), "fix_run",
                                fmt::format("@{}", (kRunDir / "run-args.json").string())})) {
      state.SkipWithError("zelv-cmd fix_run failed");
      return;
    }
    state.PauseTiming();
    fs::remove_all(copy);
    state.ResumeTiming();
  }
}

void BM_FixRunPeer(benchmark::State& state) {
  make_run_files();
  const auto out = kRunDir / "peer";
  const std::string one =
      R"(sox "$1" -b 24 "$2/$1" rate -v 48k && ffmpeg -v quiet -nostats -i "$2/$1" -af ebur128=peak=true )"
      R"(-f null - && sha256sum "$2/$1" > /dev/null)";
  const std::string loop =
      fmt::format(R"(cd "$0" && ls *.wav | xargs -P 4 -I{{}} sh -c '{}' _ {{}} "$1")", one);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    if (!zelv_bench::run_quiet(
            {"taskset", "-c", "0-3", "sh", "-c", loop, (kRunDir / "Delivery").string(), out.string()})) {
      state.SkipWithError("the sox, ffmpeg and sha256sum run failed");
      return;
    }
  }
  fs::remove_all(out);
}

BENCHMARK(BM_FixRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FixRunPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
