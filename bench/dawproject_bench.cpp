// Writing a DAWproject file of 40 four-minute 24-bit stereo stems next to `zip -0 -q -r` of the
// same audio and the two XML texts, on the same disk. Each iteration times five alternating pairs
// (ours, then the tool) so that drifts of the disk's cache hit both alike; the counters give the
// median of each and the median ratio (target: 1.1 or less). Run pinned, e.g.
// `taskset -c 0-1 zelv-bench --benchmark_filter=Dawproject`.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_util.hpp"
#include "quor-core/session/dawproject/writer.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDawprojectStems = 40;
constexpr std::size_t kDawprojectStemBytes =
    std::size_t{240} * 48000 * 2 * 3;  // 4 min, 48 kHz, stereo, 24-bit

struct DawprojectFixture {
  quor_core::temp_dir::TempDir temp{"dawproject-bench"};
  fs::path dir = temp.path();
  quor_core::build::BuildPlan plan;
  bool ok = true;
  DawprojectFixture() {
    fs::create_directories(dir / "Audio");
    std::mt19937_64 engine(11);
    std::vector<std::uint64_t> block(kDawprojectStemBytes / 8);
    plan.sample_rate = 48000;
    for (std::size_t s = 0; s < kDawprojectStems; ++s) {
      for (auto& w : block) w = engine();
      quor_core::build::PlanItem item;
      item.name = fmt::format("Stem {}", s + 1);
      item.file = fmt::format("Audio/Stem {}.wav", s + 1);
      item.group = static_cast<quor_core::lexicon::Group>(s % 10);
      item.channels = 2;
      item.length_secs = 240;
      std::ofstream(dir / item.file, std::ios::binary)
          .write(reinterpret_cast<const char*>(block.data()),
                 static_cast<std::streamsize>(kDawprojectStemBytes));
      plan.items.push_back(std::move(item));
    }
    std::ofstream(dir / "project.xml") << quor_core::session::dawproject_xml(plan);
    std::ofstream(dir / "metadata.xml") << quor_core::session::dawproject_metadata(plan);
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_DawprojectVsZipTool(benchmark::State& state) {
  static DawprojectFixture f;
  if (!f.ok) return state.SkipWithError("fixture could not be made");
  const fs::path ours = f.dir / "Song.dawproject";
  const fs::path tool = f.dir / "tool.zip";
  std::vector<double> ours_s;
  std::vector<double> tool_s;
  std::vector<double> ratios;
  for (auto _ : state) {
    for (int pair = 0; pair < 5; ++pair) {
      auto start = std::chrono::steady_clock::now();
      auto written = quor_core::session::write_dawproject(f.plan, ours);
      const double a = seconds_since(start);
      if (!written) return state.SkipWithError(written.error().display().c_str());
      const fs::path here = fs::current_path();
      fs::current_path(f.dir);
      start = std::chrono::steady_clock::now();
      const bool zipped = zelv_bench::run_quiet(
          {"zip", "-0", "-q", "-r", tool.string(), "project.xml", "Audio", "metadata.xml"});
      const double b = seconds_since(start);
      fs::current_path(here);
      if (!zipped) return state.SkipWithError("zip failed (is it installed?)");
      ours_s.push_back(a);
      tool_s.push_back(b);
      ratios.push_back(a / b);
      fs::remove(ours);
      fs::remove(tool);
    }
  }
  state.counters["ours_s"] = median(ours_s);
  state.counters["zip_s"] = median(tool_s);
  state.counters["ratio"] = median(ratios);
}

BENCHMARK(BM_DawprojectVsZipTool)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
