// Pouring a publisher's spreadsheet into a big table: a sheet of N rows matched against a table of
// N files, once by the file-name column and once by titles alone (the sheet has no file column),
// the two ways a library's sheet usually names its tracks. The time should grow with N, not N².
//
//   build/bench/zelv-bench --benchmark_filter=CsvImport

#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "quor-core/metadata/csv.hpp"

namespace {

namespace csv = quor_core::metadata::csv;
using quor_core::metadata::Field;

std::vector<csv::TableFile> table(std::size_t n) {
  std::vector<csv::TableFile> files;
  files.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    files.push_back({fmt::format("Album {}/Cue {:05}.wav", i / 100, i), {{Field::Title, "Untitled"}}, {}});
  return files;
}

std::string sheet(std::size_t n, bool by_name) {
  std::string text = by_name ? "File name,Title,Artist,Genre\n" : "Title,Artist,Genre\n";
  for (std::size_t i = 0; i < n; ++i) {
    // Rows in another order than the table's, in other case, as sheets are.
    const std::size_t at = (i * 7919) % n;
    text += by_name ? fmt::format("CUE {:05}.WAV,Cue {:05},Artist,Drama\n", at, at)
                    : fmt::format("cue {:05},Artist,Drama\n", at);
  }
  return text;
}

void BM_CsvImport(benchmark::State& state, bool by_name) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto files = table(n);
  const std::string text = sheet(n, by_name);
  for (auto _ : state) {
    auto r = csv::import_csv(text, std::span<const csv::TableFile>(files), std::nullopt);
    if (!r || !r->files_without_row.empty()) state.SkipWithError("rows didn't all match");
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0));
}

void BM_CsvImportByFileName(benchmark::State& state) { BM_CsvImport(state, true); }
void BM_CsvImportByTitle(benchmark::State& state) { BM_CsvImport(state, false); }

BENCHMARK(BM_CsvImportByFileName)
    ->Arg(1250)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_CsvImportByTitle)->Arg(1250)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
