// The folder scan of 500 generated WAV stems (2 s, 44.1 kHz, 16-bit stereo) on 4 reading threads:
// cold (every file read and measured) and warm (every file taken over from the previous scan).
// The peers are run by hand next to it: for the cold scan a loudness pass per file
//   find DIR -name '*.wav' | xargs -P4 -n1 -I{} ffmpeg -nostats -i {} -af ebur128=peak=true -f null -
// and for the warm one a listing of sizes and times, find DIR -printf '%s %T@\n'.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "bench/bench_util.hpp"
#include "quor-core/library/folder_scan.hpp"

namespace bench_folder_scan {

namespace fs = std::filesystem;
using namespace quor_core;

void le(std::string& out, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool write_stem(const fs::path& path, int index) {
  const std::uint32_t rate = 44100, frames = rate * 2;
  std::string data;
  data.reserve(frames * 4);
  const double hz = 55.0 * (1 + index % 24);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * hz * i / rate));
    le(data, static_cast<std::uint16_t>(s), 2);
    le(data, static_cast<std::uint16_t>(s), 2);
  }
  std::string out = "RIFF";
  le(out, 36 + static_cast<std::uint32_t>(data.size()), 4);
  out += "WAVEfmt ";
  le(out, 16, 4);
  le(out, 1, 2);
  le(out, 2, 2);
  le(out, rate, 4);
  le(out, rate * 4, 4);
  le(out, 4, 2);
  le(out, 16, 2);
  out += "data";
  le(out, static_cast<std::uint32_t>(data.size()), 4);
  std::ofstream(path, std::ios::binary) << out << data;
  return true;
}

const fs::path& stems() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-folder-scan";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      for (int i = 0; i < 500; ++i) {
        const fs::path sub = dir / ("Song " + std::to_string(i / 20));
        fs::create_directories(sub);
        write_stem(sub / ("stem " + std::to_string(i) + ".wav"), i);
      }
      return true;
    });
  });
  return dir;
}

scan::PreviousAssets scan_once(const scan::PreviousAssets& previous, std::uint64_t& reused) {
  static const std::atomic<bool> never{false};
  scan::ScanOptions options;
  options.workers = 4;
  std::mutex lock;
  scan::PreviousAssets got;
  auto summary = scan::scan(stems(), options, never, previous, [&](scan::ScanEvent e) {
    if (auto* a = std::get_if<scan::AssetEvent>(&e)) {
      std::lock_guard guard(lock);
      got.emplace(a->asset.rel_path, std::move(a->asset));
    }
  });
  reused = summary ? summary->reused : 0;
  return got;
}

void BM_FolderScanCold500Wav(benchmark::State& state) {
  stems();
  std::uint64_t reused = 0;
  for (auto _ : state) benchmark::DoNotOptimize(scan_once({}, reused));
  state.counters["files"] = 500;
}
BENCHMARK(BM_FolderScanCold500Wav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FolderScanWarm500Wav(benchmark::State& state) {
  std::uint64_t reused = 0;
  const scan::PreviousAssets previous = scan_once({}, reused);
  for (auto _ : state) benchmark::DoNotOptimize(scan_once(previous, reused));
  state.counters["reused"] = static_cast<double>(reused);
}
BENCHMARK(BM_FolderScanWarm500Wav)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace bench_folder_scan
