// Hashing throughput on 1 GiB: BLAKE3 and SHA-256 in memory and from a file, next to `b3sum` on
// one thread and `openssl dgst -sha256` on the same file, so the ratio can be read from the
// bytes-per-second counters. The file is written once to the temporary folder and removed at exit.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "quor-core/base/hash.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace hash = quor_core::hash;

constexpr std::size_t kSize = std::size_t{1} << 30;

const std::vector<std::byte>& data() {
  static const std::vector<std::byte> bytes = [] {
    std::vector<std::byte> out(kSize);
    std::mt19937_64 engine(42);
    for (std::size_t i = 0; i < kSize; i += 8) {
      const std::uint64_t word = engine();
      for (std::size_t k = 0; k < 8; ++k) out[i + k] = std::byte(word >> (8 * k));
    }
    return out;
  }();
  return bytes;
}

struct DataFile {
  fs::path dir;
  fs::path path;
  DataFile() {
    std::string pattern = (fs::temp_directory_path() / "zelv-hash-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir = pattern;
    path = dir / "data.bin";
    const auto& bytes = data();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  ~DataFile() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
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
  args.push_back(path.string());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    int status = 0;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    const auto stop = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(fmt::format("{} did not run", args[0]).c_str());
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
BENCHMARK(BM_B3sumOneThread)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_OpensslSha256)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace
