// Sharing and reviewing: zipping a stems folder (ZELV_BENCH_ZIP_MB, default 2048, in 16 files) next
// to `zip -0 -r -q` of the same folder on the same disk, run in turn so the ratio can be read pair
// by pair (target: 1.0 or less); and the archive review of 20,000 scanned files in 40 projects
// (target: under a second). The files live in the temporary folder and go at exit.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_util.hpp"
#include "quor-core/review/archive_review.hpp"
#include "quor-core/review/share.hpp"
#include "quor-core/testing/assets.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kZipStems = 16;
constexpr int kArchiveFiles = 20'000;
constexpr int kArchiveProjects = 40;

std::uint64_t zip_folder_bytes() {
  const char* mb = std::getenv("ZELV_BENCH_ZIP_MB");
  return (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 2048) << 20;
}

struct StemsFolder {
  quor_core::temp_dir::TempDir dir{"zip-bench"};
  fs::path stems = dir / "Song Stems";
  fs::path theirs = dir / "theirs.zip";

  StemsFolder() {
    fs::create_directories(stems / "Drums");
    const std::uint64_t each = zip_folder_bytes() / kZipStems;
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t x = 88172645463325252ull;
    for (int s = 0; s < kZipStems; ++s) {
      std::ofstream out(
          stems / (s < 4 ? fmt::format("Drums/Drum {:02}.wav", s) : fmt::format("Stem {:02}.wav", s)),
          std::ios::binary);
      for (std::uint64_t written = 0; written < each;) {
        for (auto& v : block) {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          v = x;
        }
        const auto n = std::min<std::uint64_t>(each - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
      }
    }
  }
};

double zip_bench_seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One pair per repetition, the order swapped each time: the zip as the measured time, `zip -0` and
// the ratio as counters.
void BM_ZipSessionVsZip0(benchmark::State& state) {
  static StemsFolder folder;
  static int pair = 0;
  const bool ours_first = pair++ % 2 == 0;
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    double ours = 0;
    double theirs = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == ours_first) {
        std::uint64_t reported = 0;
        const auto start = std::chrono::steady_clock::now();
        auto zipped = quor_core::share::zip_for_run_stems(folder.stems, stop, reported, {});
        ours = zip_bench_seconds(start);
        if (!zipped) {
          state.SkipWithError(zipped.error().display().c_str());
          return;
        }
        fs::remove(*zipped);
      } else {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = zelv_bench::run_quiet(
            {"sh", "-c",
             fmt::format("cd '{}' && zip -0 -r -q '{}' '{}'", folder.dir.path().string(),
                         folder.theirs.string(), folder.stems.filename().string())});
        theirs = zip_bench_seconds(start);
        if (!ok) {
          state.SkipWithError("zip -0 failed");
          return;
        }
        fs::remove(folder.theirs);
      }
    }
    state.SetIterationTime(ours);
    state.counters["zip0_s"] = theirs;
    state.counters["ratio"] = ours / theirs;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zip_folder_bytes()));
}
BENCHMARK(BM_ZipSessionVsZip0)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();

// 40 projects of 500 files: takes in audio folders with copies, mixes with older and copied
// bounces, and notes.
std::vector<quor_core::model::Asset> archive_assets() {
  std::vector<quor_core::model::Asset> out;
  out.reserve(kArchiveFiles);
  for (int i = 0; i < kArchiveFiles; ++i) {
    const int project = i % kArchiveProjects;
    const int n = i / kArchiveProjects;
    const std::string song = fmt::format("Song {:02}", project);
    std::string rel;
    if (n % 10 == 0)
      rel = fmt::format("{}/Bounces/{} mix v{}.wav", song, song, n / 10);
    else
      rel = fmt::format("{}/Audio Files/Take {:03}{}.wav", song, n, n % 7 == 0 ? " (1)" : "");
    auto a = quor_core::assets::audio_asset(fmt::format("id{:05}", i), rel);
    a.size_bytes = 10'000'000 + static_cast<std::uint64_t>(i);
    a.modified_unix = 1'700'000'000 + n;
    a.file_hash = n % 7 == 0 ? fmt::format("{}-{}", project, n - 1) : fmt::format("{}-{}", project, n);
    out.push_back(std::move(a));
  }
  return out;
}

void BM_ReviewArchive20000(benchmark::State& state) {
  const auto assets = archive_assets();
  std::size_t items = 0;
  for (auto _ : state) {
    const auto review = quor_core::projects::review_archive(assets, "Archive");
    items = 0;
    for (const auto& p : review.projects) items += p.items.size();
    benchmark::DoNotOptimize(items);
  }
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_ReviewArchive20000)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace
