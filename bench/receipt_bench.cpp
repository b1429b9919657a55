// Fingerprinting a delivery for its receipt: 200 files, 5,000 MiB in all, hashed with SHA-256 by
// the receipt's folder hash next to `find -type f ! -name '.*' -print0 | xargs -0 -P K sha256sum`
// on the same K cores (the processors this process may use: run under taskset to choose K).
// The cache is warmed before timing. The folder is made under the temporary folder and removed
// at exit.
#include <sched.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_util.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = 200;
constexpr std::size_t kFileBytes = std::size_t{25} << 20;

int cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

struct Fixture {
  quor_core::temp_dir::TempDir temp{"receipt-bench"};
  fs::path dir = temp.path();
  Fixture() {
    std::mt19937_64 engine(26);
    std::vector<std::uint64_t> block(kFileBytes / 8);
    for (auto& w : block) w = engine();
    for (std::size_t i = 0; i < kFiles; ++i) {
      block[0] = i;  // every file different
      const fs::path sub = dir / fmt::format("Reel {}", i % 10);
      fs::create_directories(sub);
      std::ofstream(sub / fmt::format("Take {}.wav", i), std::ios::binary)
          .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kFileBytes));
    }
    // Warm the cache for both sides.
    std::atomic<bool> go{false};
    (void)quor_core::delivery::receipt::hash_folder(dir, go);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_HashDelivery(benchmark::State& state) {
  auto& f = fixture();
  std::atomic<bool> go{false};
  for (auto _ : state) {
    auto files = quor_core::delivery::receipt::hash_folder(f.dir, go);
    if (!files || files->size() != kFiles) return state.SkipWithError("hashing failed");
    benchmark::DoNotOptimize(files);
  }
  state.counters["K"] = cores();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileBytes));
}

// `per_call` 0 is the pipeline as people type it: xargs packs every name into one sha256sum, so
// -P has nothing to spread; 1 gives every file its own sha256sum, K of them at once.
void hash_with_sha256sum(benchmark::State& state, int per_call) {
  auto& f = fixture();
  const std::string batch = per_call > 0 ? fmt::format(" -n {}", per_call) : std::string();
  const std::string pipeline =
      fmt::format("cd '{}' && find . -type f ! -name '.*' -print0 | xargs -0 -P {}{} sha256sum > /dev/null",
                  f.dir.string(), cores(), batch);
  for (auto _ : state)
    if (!zelv_bench::run_quiet({"sh", "-c", pipeline})) return state.SkipWithError("sha256sum failed");
  state.counters["K"] = cores();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileBytes));
}

void BM_HashDeliveryWithSha256sum(benchmark::State& state) { hash_with_sha256sum(state, 0); }
void BM_HashDeliveryWithSha256sumOneFileEach(benchmark::State& state) { hash_with_sha256sum(state, 1); }

BENCHMARK(BM_HashDelivery)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HashDeliveryWithSha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HashDeliveryWithSha256sumOneFileEach)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
