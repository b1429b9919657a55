// Metadata spreadsheets of big tables. Import: a sheet of N rows matched against a table of N
// files, once by the file-name column and once by titles alone (the sheet has no file column), the
// two ways a library's sheet usually names its tracks. Export: the same table written back into
// the imported sheet, after each file is given its place among the tracks (main, alternate or
// stem), as the export command does. The times should grow with N, not N².
//
//   build/bench/zelv-bench --benchmark_filter=Csv

#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "quor-core/metadata/csv.hpp"
#include "quor-core/metadata/presets.hpp"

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

// Every file's place among the tracks and the sheet written back, with the template's own rows.
void BM_CsvExportIntoTheSheet(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto files = table(n);
  auto imported = csv::import_csv(sheet(n, true), std::span<const csv::TableFile>(files), std::nullopt);
  if (!imported) return state.SkipWithError("the sheet didn't import");
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.rel_path);
  for (auto _ : state) {
    const auto links = quor_core::metadata::presets::links(paths);
    for (std::size_t i = 0; i < files.size(); ++i) files[i].link = links[i];
    benchmark::DoNotOptimize(csv::export_csv(files, imported->columns, imported->sheet_template));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CsvExportIntoTheSheet)
    ->Arg(1250)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
