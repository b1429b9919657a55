// Scanning a sample library of 20,000 one-shots again when nothing changed since the last scan:
// every file is found, put in order and taken over from the previous scan, none is read. This is
// the wait a user has each time a big library is opened; it should grow with the number of files.
// The files are tiny (only their names, sizes and times matter here) and go at exit.
//
//   build/bench/zelv-bench --benchmark_filter=SampleRescan

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/samples/scan.hpp"
#include "quor-core/library/folder_scan.hpp"
#include "quor-core/samples/class_words.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace scan = quor_core::scan;
using quor_app::FolderSamples;

constexpr int kFiles = 20000;
// Half the names state their class, half do not: both sides of the scan's ordering.
constexpr const char* kNames[] = {"Kick {:05}.wav", "Snare {:05}.wav", "texture_{:05}.wav",
                                  "Vox chop {:05}.wav"};

struct Library {
  quor_core::temp_dir::TempDir dir{"sample-rescan-bench"};
  fs::path root = dir / "Library";
  FolderSamples previous;

  Library() {
    for (int i = 0; i < kFiles; ++i) {
      const fs::path file =
          root / fmt::format("Pack {:03}", i / 500) / fmt::format(fmt::runtime(kNames[i % 4]), i);
      fs::create_directories(file.parent_path());
      // Sizes differ, so no file needs a hash to tell it from another.
      std::ofstream(file, std::ios::binary) << std::string(64 + static_cast<std::size_t>(i), 'x');
    }
    // The previous scan's items: one per file, as it found them.
    scan::ScanOptions options;
    options.samples_mode = true;
    options.named_surely = quor_core::samples::named_surely;
    const std::atomic<bool> stop{false};
    for (const scan::Found& f : scan::walk(root, options, stop, [](scan::ScanEvent) {}).found) {
      quor_core::samples::SampleItem item;
      item.id = fmt::format("{:016}", previous.size());
      item.rel_path = f.rel_path;
      item.abs_path = f.abs_path;
      item.size_bytes = f.size_bytes;
      item.modified_unix = f.modified_unix;
      previous.emplace(f.rel_path, std::move(item));
    }
  }
};

void BM_SampleRescan20000Unchanged(benchmark::State& state) {
  static const Library library;
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    quor_app::library_mode::ItemsMap result;
    auto summary = quor_app::library_mode::scan_library(library.root, library.previous, stop,
                                                        quor_app::Channel{}, result);
    if (!summary || summary->reused != static_cast<std::uint64_t>(kFiles))
      state.SkipWithError("the rescan didn't take over every file");
  }
}
BENCHMARK(BM_SampleRescan20000Unchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
