// Zipping a folder of stems and unpacking a 2 GB archive, next to `zip -0 -r -q` and `unzip -q`
// on the same disk and the same input, so the ratio can be read from the times. The stems
// (eight files of 256 MiB of noise, like audio that barely compresses) and the archive are made
// once into a folder under the temporary folder and removed at exit.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_util.hpp"
#include "quor-core/review/archive.hpp"
#include "quor-core/review/share.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStems = 8;
// Eight stems of 268,435,456 bytes make 2^31 bytes, one more than a signed 32-bit int can hold, so
// both constants are std::size_t and their product is computed at that width.
constexpr std::size_t kStemBytes = std::size_t{256} << 20;

// Members are initialised in the order they are declared, so temp has to stay above dir, which
// asks it for the path. ok stays false until the zip tool has succeeded, and each benchmark checks
// it before timing anything.
struct Fixture {
  quor_core::temp_dir::TempDir temp{"archive-bench"};
  fs::path dir = temp.path();
  fs::path stems;
  fs::path archive;
  bool ok = false;
  Fixture() {
    stems = dir / "Song stems";
    fs::create_directories(stems);
    // The fixed seed gives the same noise on every run, so timings from different runs compare the
    // same input.
    std::mt19937_64 engine(7);
    // One 256 MiB buffer of 33,554,432 words serves all the stems. It is refilled from the running
    // engine for each one, so the files differ from each other.
    std::vector<std::uint64_t> block(kStemBytes / 8);
    for (std::size_t s = 0; s < kStems; ++s) {
      for (auto& w : block) w = engine();
      // The stream is a temporary that closes at the end of this statement, so the stem is flushed
      // before the zip tool reads it.
      std::ofstream(stems / fmt::format("Stem {}.wav", s + 1), std::ios::binary)
          .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kStemBytes));
    }
    // The archive to unpack is deflated, as archives people send usually are.
    archive = dir / "Session.zip";
    const fs::path here = fs::current_path();
    // The zip tool stores names as they are given, so it runs from inside dir with a relative
    // folder name and the entries begin with "Song stems/". The working directory belongs to the
    // whole process, hence the restore straight afterwards.
    fs::current_path(dir);
    ok = zelv_bench::run_quiet({"zip", "-1", "-r", "-q", archive.string(), "Song stems"});
    fs::current_path(here);
  }
};

// Built on the first call, which each benchmark makes before its timed loop, then shared by all
// four.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// The error_code overload doesn't throw, and a path that is already gone counts as success.
void clear(const fs::path& p) {
  std::error_code ignored;
  fs::remove_all(p, ignored);
}

void BM_ZipStems(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) return state.SkipWithError("fixture could not be made (zip missing?)");
  std::atomic<bool> stop{false};
  for (auto _ : state) {
    std::uint64_t reported = 0;
    auto zip = quor_core::share::zip_for_run_stems(f.stems, stop, reported, {});
    if (!zip) return state.SkipWithError(zip.error().display().c_str());
    state.PauseTiming();
    // Each pass leaves about 2 GiB behind, so it is deleted with the clock stopped before the next
    // pass writes again.
    clear(*zip);
    state.ResumeTiming();
  }
  // Throughput counts stem bytes, not archive bytes: three iterations give 3 * 8 * 268,435,456 =
  // 6,442,450,944.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStems * kStemBytes));
}

void BM_ZipStemsWithZipTool(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) return state.SkipWithError("fixture could not be made (zip missing?)");
  const fs::path out = f.dir / "tool.zip";
  for (auto _ : state) {
    if (!zelv_bench::run_quiet({"zip", "-0", "-r", "-q", out.string(), f.stems.string()}))
      return state.SkipWithError("zip failed");
    state.PauseTiming();
    // Given an existing archive, zip updates it instead of starting afresh, so the old one must go
    // before the next pass.
    clear(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStems * kStemBytes));
}

void BM_Unzip(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) return state.SkipWithError("fixture could not be made (zip missing?)");
  const fs::path imports = f.dir / "Imports";
  for (auto _ : state) {
    auto got = quor_core::archive::extract_zip(f.archive, imports, quor_core::archive::kImportLimits);
    if (!got) return state.SkipWithError(got.error().display().c_str());
    state.PauseTiming();
    clear(imports);
    state.ResumeTiming();
  }
  // This is the unpacked size, which keeps the figure comparable with the zipping benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStems * kStemBytes));
}

void BM_UnzipWithUnzipTool(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) return state.SkipWithError("fixture could not be made (zip missing?)");
  const fs::path out = f.dir / "unzipped";
  for (auto _ : state) {
    if (!zelv_bench::run_quiet({"unzip", "-q", "-d", out.string(), f.archive.string()}))
      return state.SkipWithError("unzip failed");
    state.PauseTiming();
    // unzip asks before it overwrites a file, so every pass needs an empty target.
    clear(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStems * kStemBytes));
}

// The tools do their work in child processes, whose CPU time isn't counted in this process, so all
// four benchmarks are measured by wall clock.
BENCHMARK(BM_ZipStems)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZipStemsWithZipTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UnzipWithUnzipTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
