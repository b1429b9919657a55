// Planning a fixed copy ("make it pass") of a 200-file delivery (160 44.1 kHz 24-bit WAVs and 40
// 32-bit float WAVs, against a 48 kHz 24-bit spec, so every float file is read for samples past
// full scale), beside a peer doing the same reading with public tools: ffprobe for each file's
// streams and sox's stat for its samples. Both run on the first processor only. The report is
// made once by a delivery check and is not timed.
//
//   zelv-bench --benchmark_filter=FixPlan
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

const fs::path kFixDir = fs::temp_directory_path() / "zelv-bench-fix-plan";
constexpr int kFixFiles = 200;
constexpr int kFixFloats = 40;

fs::path fix_zelv_cmd() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "zelv-cmd";
}

bool make_fix_delivery() {
  const auto root = kFixDir / "Delivery";
  fs::create_directories(root);
  for (int i = 0; i < kFixFiles; ++i) {
    const bool is_float = i < kFixFloats;
    const auto path = (root / fmt::format("take {}.wav", i)).string();
    std::vector<std::string> args = {"sox", "-n", "-r", "44100"};
    if (is_float)
      args.insert(args.end(), {"-e", "floating-point", "-b", "32"});
    else
      args.insert(args.end(), {"-b", "24"});
    args.insert(args.end(), {"-c", "2", path, "synth", "20", "pinknoise", "gain", "-12"});
    if (!zelv_bench::run_quiet(args)) return false;
  }
  // The check's report, kept as the argument file of fix_plan.
  const auto check_args = fmt::format(
      R"({{"root":{},"spec":{{"zelvspec":1,"name":"Bench","audio":{{"sampleRates":[48000],"bitDepths":[24]}}}}}})",
      *quor_core::json::write(root.string()));
  const auto report_path = kFixDir / "report.json";
  if (!zelv_bench::run_quiet({"sh", "-c", "exec \"$0\" delivery_check \"$1\" > \"$2\"",
                              fix_zelv_cmd().string(), check_args, report_path.string()}))
    return false;
  std::ifstream in(report_path);
  const std::string report{std::istreambuf_iterator<char>(in), {}};
  std::ofstream(kFixDir / "args.json") << R"({"report":)" << report << R"(,"options":{}})";
  return true;
}

void make_fix_files() {
  static std::once_flag once;
  std::call_once(once, [] { zelv_bench::make_once(kFixDir, make_fix_delivery); });
}

void BM_FixPlan(benchmark::State& state) {
  make_fix_files();
  for (auto _ : state) {
    if (!zelv_bench::run_quiet({"taskset", "-c", "0", fix_zelv_cmd().string(), "fix_plan",
                                fmt::format("@{}", (kFixDir / "args.json").string())})) {
      state.SkipWithError("zelv-cmd fix_plan failed");
      return;
    }
  }
}

void BM_FixPlanPeerReading(benchmark::State& state) {
  make_fix_files();
  const std::string loop =
      "cd \"$0\" && for f in *; do ffprobe -v quiet -show_streams \"$f\"; sox \"$f\" -n stat; done";
  for (auto _ : state) {
    if (!zelv_bench::run_quiet({"taskset", "-c", "0", "sh", "-c", loop, (kFixDir / "Delivery").string()})) {
      state.SkipWithError("the ffprobe and sox loop failed");
      return;
    }
  }
}

BENCHMARK(BM_FixPlan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FixPlanPeerReading)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
