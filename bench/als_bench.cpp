// Live sets: writing the set of a 200-stem session next to `gzip -6` of the same decompressed
// text (`zcat set.als | gzip -6 > /dev/null`), and building a set into a 50 MB (decompressed)
// template next to a `zcat | gzip -6` round trip of that template. Run under `taskset -c 0` for
// one core, the pairs alternating. The template is made once under the temporary folder.
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_util.hpp"
#include "quor-core/session/ableton/als.hpp"
#include "quor-core/session/ableton/template.hpp"

namespace {

namespace fs = std::filesystem;

quor_core::build::PlanItem als_bench_item(int i) {
  quor_core::build::PlanItem item;
  item.name = fmt::format("Stem {:04}", i);
  item.file = fmt::format("Audio Files/Stem {:04}.wav", i);
  item.group = static_cast<quor_core::lexicon::Group>(i / 7 % 10);
  item.position_secs = i * 0.1;
  item.length_secs = 180;
  return item;
}

struct AlsBenchInput {
  fs::path dir = fs::temp_directory_path() / "zelv-bench-als";
  quor_core::build::BuildPlan stems;    // 200 items
  quor_core::build::BuildPlan into;     // 8 items for the template
  fs::path tpl = dir / "Template.als";  // some 50 MB once decompressed
  AlsBenchInput() {
    fs::create_directories(dir);
    stems.tempo = 124.0f;
    for (int i = 0; i < 200; ++i) stems.items.push_back(als_bench_item(i));
    into.tempo = 96.0f;
    for (int i = 0; i < 8; ++i) into.items.push_back(als_bench_item(i));
    zelv_bench::make_once(dir / "template", [&] {
      quor_core::build::BuildPlan big;
      for (int i = 0; i < 3100; ++i) big.items.push_back(als_bench_item(i));
      return quor_core::als::write(big, dir, tpl).has_value();
    });
  }
};

AlsBenchInput& als_input() {
  static AlsBenchInput input;
  return input;
}

void BM_AlsWrite200Stems(benchmark::State& state) {
  auto& in = als_input();
  for (auto _ : state) {
    auto written = quor_core::als::write(in.stems, in.dir, in.dir / "stems.als");
    if (!written) state.SkipWithError(written.error().display().c_str());
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(in.dir / "stems.als"));
}
BENCHMARK(BM_AlsWrite200Stems)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GzipSixOf200StemSet(benchmark::State& state) {
  auto& in = als_input();
  if (!fs::exists(in.dir / "stems.als") && !quor_core::als::write(in.stems, in.dir, in.dir / "stems.als"))
    return state.SkipWithError("the set could not be written");
  const auto line = fmt::format("zcat '{}' | gzip -6 > /dev/null", (in.dir / "stems.als").string());
  for (auto _ : state)
    if (!zelv_bench::run_quiet({"sh", "-c", line})) state.SkipWithError("zcat | gzip -6 failed");
}
BENCHMARK(BM_GzipSixOf200StemSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AlsInjectInto50MBTemplate(benchmark::State& state) {
  auto& in = als_input();
  for (auto _ : state) {
    auto written = quor_core::templates::als::write(in.into, in.tpl, in.dir, in.dir / "injected.als");
    if (!written) state.SkipWithError(written.error().display().c_str());
  }
}
BENCHMARK(BM_AlsInjectInto50MBTemplate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZcatGzipSixOf50MBTemplate(benchmark::State& state) {
  auto& in = als_input();
  const auto line = fmt::format("zcat '{}' | gzip -6 > /dev/null", in.tpl.string());
  for (auto _ : state)
    if (!zelv_bench::run_quiet({"sh", "-c", line})) state.SkipWithError("zcat | gzip -6 failed");
}
BENCHMARK(BM_ZcatGzipSixOf50MBTemplate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
