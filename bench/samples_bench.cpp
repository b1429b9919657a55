// Organising a sample library: a copy organise of 2,000 generated samples (copy, BLAKE3 check of
// every copy against its source, manifest) next to `cp -r` of the same library plus `b3sum` over
// both trees, run in turn so the ratio can be read pair by pair; and a tidy in place of 5,000 files
// (target: under a second). Pin with `taskset -c 0-3`; the pairs alternate which goes first. The sample size
// is ZELV_BENCH_SAMPLE_KB (default 512, about 1 GB in all); the files live in the temporary folder and go at
// exit.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_util.hpp"
#include "quor-core/samples/organise/organise_plan.hpp"
#include "quor-core/samples/organise/organise_run.hpp"
#include "quor-core/samples/tidy/tidy_plan.hpp"
#include "quor-core/samples/tidy/tidy_run.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace samples = quor_core::samples;
namespace tidy = quor_core::tidy;

constexpr int kSamples = 2000;
constexpr int kTidyFiles = 5000;
constexpr const char* kKinds[] = {"kick", "snare", "hat", "clap", "perc"};

std::size_t sample_bytes() {
  const char* kb = std::getenv("ZELV_BENCH_SAMPLE_KB");
  return (kb != nullptr ? std::strtoul(kb, nullptr, 10) : 512) * 1024;
}

struct SampleLibrary {
  quor_core::temp_dir::TempDir dir{"samples-bench"};
  fs::path lib = dir / "lib";
  fs::path out = dir / "out";
  samples::OrganisePlan plan;

  SampleLibrary() {
    std::mt19937_64 random(7);
    std::vector<char> bytes(sample_bytes());
    fs::create_directories(out);
    plan.folder_name = "lib (Zelv Audio)";
    plan.out_dir = out / *plan.folder_name;
    for (int i = 0; i < kSamples; ++i) {
      for (auto& b : bytes) b = static_cast<char>(random());
      const std::string kind = kKinds[i % 5];
      const std::string from = fmt::format("pack {}/{}_{:04}.wav", i / 100, kind, i);
      fs::create_directories((lib / from).parent_path());
      std::ofstream(lib / from, std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      plan.moves.push_back({from, from, fmt::format("{}s/{} {:04}.wav", kind, kind, i), bytes.size(), false});
      plan.total_bytes += bytes.size();
    }
  }
};

SampleLibrary& library() {
  static SampleLibrary l;
  return l;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One pair per repetition, the order of the two swapped each time: the organise (copy, check,
// manifest) as the measured time, the yardstick and the ratio as counters.
void BM_OrganiseCopyVsCpB3sum(benchmark::State& state) {
  auto& l = library();
  const std::atomic<bool> stop{false};
  const fs::path copy = l.out / "cp";
  static int pair = 0;
  const bool organise_first = pair++ % 2 == 0;
  for (auto _ : state) {
    double organise = 0;
    double yardstick = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == organise_first) {
        const auto start = std::chrono::steady_clock::now();
        auto copied = samples::run_copy(l.lib, l.plan, stop, {}, {});
        organise = seconds_since(start);
        if (!copied) {
          state.SkipWithError(copied.error().display().c_str());
          return;
        }
        fs::remove_all(copied->out_dir);
      } else {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = zelv_bench::run_quiet(
            {"sh", "-c",
             fmt::format("cp -r '{}' '{}' && find '{}' '{}' -type f -exec b3sum {{}} + >/dev/null",
                         l.lib.string(), copy.string(), l.lib.string(), copy.string())});
        yardstick = seconds_since(start);
        if (!ok) {
          state.SkipWithError("cp or b3sum failed");
          return;
        }
        fs::remove_all(copy);
      }
    }
    state.SetIterationTime(organise);
    state.counters["cp_b3sum_s"] = yardstick;
    state.counters["ratio"] = organise / yardstick;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * l.plan.total_bytes));
}
BENCHMARK(BM_OrganiseCopyVsCpB3sum)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime();

void BM_Tidy5000Files(benchmark::State& state) {
  quor_core::temp_dir::TempDir dir{"tidy-bench"};
  tidy::TidyPlan plan;
  for (int i = 0; i < kTidyFiles; ++i) {
    const std::string from = fmt::format("bounce {:04}.wav", i);
    std::ofstream(dir / from) << "x";
    plan.moves.push_back({from, from, fmt::format("Group {}/Track {:04}.wav", i % 20, i), 1, false});
  }
  for (auto _ : state) {
    auto moved = tidy::run(dir.path(), plan);
    state.PauseTiming();
    if (!moved || !tidy::undo(dir.path())) {
      state.SkipWithError("the tidy or its undo failed");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Tidy5000Files)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

}  // namespace
