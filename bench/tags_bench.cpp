// Reading the tags of 1,000 files of mixed formats (WAV, AIFF, MP3, FLAC, Ogg Vorbis, M4A), our
// readers beside `exiftool -fast` on the same folder. The files are made once into a temporary
// folder with the `ffmpeg` tool: one tagged second of audio per format, copied under 1,000 names.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_util.hpp"
#include "quor-core/metadata/io.hpp"

namespace {

namespace fs = std::filesystem;

using zelv_bench::run_quiet;

constexpr int kFiles = 1000;

const fs::path& bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-tags";
  static std::once_flag once;
  std::call_once(once, [] {
    if (fs::exists(dir / "done")) return;
    fs::create_directories(dir / "files");
    const char* extensions[] = {"wav", "aiff", "mp3", "flac", "ogg", "m4a"};
    std::vector<fs::path> bases;
    for (const char* ext : extensions) {
      const auto base = dir / fmt::format("base.{}", ext);
      if (!run_quiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                      "-ac", "2", "-metadata", "title=Rain", "-metadata", "artist=Ana", "-metadata",
                      "genre=Ambient", "-metadata", "comment=Calm and slow", base.string()}))
        return;
      bases.push_back(base);
    }
    for (int i = 0; i < kFiles; ++i) {
      const auto& base = bases[static_cast<std::size_t>(i) % bases.size()];
      std::error_code ec;
      fs::copy_file(base, dir / "files" / fmt::format("f{}{}", i, base.extension().string()),
                    fs::copy_options::overwrite_existing, ec);
      if (ec) return;
    }
    run_quiet({"touch", (dir / "done").string()});
  });
  return dir;
}

// The folder table: every file sniffed and read, on all worker threads.
void BM_ReadFolderOurs(benchmark::State& state) {
  const fs::path folder = bench_dir() / "files";
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    auto rows = quor_core::metadata::read_folder(folder, cancel);
    if (!rows || rows->size() != kFiles) {
      state.SkipWithError(rows ? "wrong row count" : rows.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(rows->data());
  }
}

// The same files one after another on one thread.
void BM_ReadEachOurs(benchmark::State& state) {
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(bench_dir() / "files")) paths.push_back(e.path());
  for (auto _ : state) {
    for (const auto& p : paths) {
      auto read = quor_core::metadata::read(p);
      if (!read) {
        state.SkipWithError(read.error().display().c_str());
        return;
      }
      benchmark::DoNotOptimize(read->meta.size());
    }
  }
}

void BM_ReadExiftoolFast(benchmark::State& state) {
  const std::string folder = (bench_dir() / "files").string();
  for (auto _ : state) {
    if (!run_quiet({"exiftool", "-fast", "-j", "-q", folder})) {
      state.SkipWithError("the exiftool tool failed");
      return;
    }
  }
}

BENCHMARK(BM_ReadFolderOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadEachOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadExiftoolFast)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
