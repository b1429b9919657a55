// Hashing throughput on 1 GiB: BLAKE3 and SHA-256 in memory and from a file, next to `b3sum` on
// one thread and `openssl dgst -sha256` on the same file, so the ratio can be read from the
// bytes-per-second counters. The file is written once to the temporary folder and removed at exit.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_util.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/syscmd.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace hash = quor_core::hash;
namespace syscmd = quor_core::syscmd;
namespace temp_dir = quor_core::temp_dir;

// Times the project's own BLAKE3 and SHA-256 and two command-line tools over the same
// pseudo-random bytes. data() builds them in memory on first use and data_file() writes them to
// disk from there, so the memory, file and tool benchmarks hash identical input. Both are called
// ahead of the timing loops, which keeps generation and writing out of the results. The in-process
// benchmarks use the library's clock, while run_tool hands over its own measurement of each
// process it starts.
constexpr std::size_t kSize = std::size_t{1} << 30;

const std::vector<std::byte>& data() {
  static const std::vector<std::byte> bytes = [] {
    std::vector<std::byte> out(kSize);
    std::mt19937_64 engine(42);
    // The size must stay a multiple of 8, since each step fills out[i] to out[i + 7]; at 2^30 the
    // last step starts at 2^30 - 8 and ends on the final byte.
    for (std::size_t i = 0; i < kSize; i += 8) {
      const std::uint64_t word = engine();
      // Shifts take the lowest byte first, so a word ending in 0x0201 gives 01, then 02, whatever
      // the machine's byte order.
      for (std::size_t k = 0; k < 8; ++k) out[i + k] = std::byte(word >> (8 * k));
    }
    return out;
  }();
  return bytes;
}

struct DataFile {
  // Must be declared before path, whose initialiser writes through it: members are built in
  // declaration order.
  temp_dir::TempDir dir{"hash-bench"};
  fs::path path = dir.write("data.bin", data());
};

const fs::path& data_file() {
  static const DataFile file;
  return file.path;
}

void BM_Blake3Memory(benchmark::State& state) {
  const auto& bytes = data();
  state.SetLabel(fmt::format("simd degree {}", hash::internal::blake3_simd_degree()));
  for (auto _ : state) benchmark::DoNotOptimize(hash::blake3(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Sha256Memory(benchmark::State& state) {
  const auto& bytes = data();
  for (auto _ : state) benchmark::DoNotOptimize(hash::sha256(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// The hash function is a template argument, so one body serves both file hashes; a failed hash
// ends the run with its error and no throughput.
template <auto HashFile>
void BM_File(benchmark::State& state) {
  const fs::path& path = data_file();
  for (auto _ : state) {
    auto digest = HashFile(path);
    if (!digest) {
      state.SkipWithError(digest.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(*digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// Times one run of a tool on the data file (its output discarded), process start included.
void run_tool(benchmark::State& state, std::vector<std::string> args) {
  const fs::path& path = data_file();
  if (path.empty()) {
    state.SkipWithError("could not write the data file");
    return;
  }
  auto command = syscmd::system_command(args.front());
  if (!command) {
    state.SkipWithError(fmt::format("{} is not installed", args.front()).c_str());
    return;
  }
  // The first entry named the program, so only the rest are passed on, with the file last:
  // --num-threads, 1, then the path.
  command->arguments.assign(args.begin() + 1, args.end());
  command->arguments.push_back(path.string());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ran = zelv_bench::run_quiet(*command);
    const auto stop = std::chrono::steady_clock::now();
    if (!ran) {
      state.SkipWithError(fmt::format("{} did not run", args.front()).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_B3sumOneThread(benchmark::State& state) { run_tool(state, {"b3sum", "--num-threads", "1"}); }
void BM_OpensslSha256(benchmark::State& state) { run_tool(state, {"openssl", "dgst", "-sha256"}); }

BENCHMARK(BM_Blake3Memory)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha256Memory)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_File<hash::blake3_file>)->Name("BM_Blake3File")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_File<hash::sha256_file>)->Name("BM_Sha256File")->Unit(benchmark::kMillisecond)->MinTime(2.0);
// UseManualTime makes the reported time the one given to SetIterationTime.
BENCHMARK(BM_B3sumOneThread)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_OpensslSha256)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace
