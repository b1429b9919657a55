// A watch-folder look that finds nothing new over 200 deliveries of 100 files each, beside `find`
// listing the same files with their sizes and times; and the audit trail of a 200,000-line log
// filtered by folder, beside `jq` selecting the same lines and `tail` keeping the newest 20,000.
#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_util.hpp"
#include "quor-core/delivery/receipts/watch.hpp"
#include "quor-core/documents/batch_documents.hpp"
#include "quor-core/studio/audit_trail.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace batch = quor_core::delivery::batch;
namespace audit = quor_core::audit;

// temp is declared first because root and reports are built from it, and members are initialised
// in declaration order. The output folder sits beside the watched root, not inside it, so reports
// can't count as deliveries.
struct WatchFixture {
  quor_core::temp_dir::TempDir temp{"watch-bench"};
  fs::path root = temp / "Incoming";
  fs::path reports = temp / "Reports";
  batch::WatchOptions options;
  WatchFixture() {
    for (int d = 0; d < 200; ++d) {
      const fs::path delivery = root / fmt::format("Delivery {:03}", d);
      fs::create_directories(delivery / "Stems");
      // Files 0 to 49 go into Stems and 50 to 99 straight into the delivery folder, 20,000 files
      // over the whole tree.
      for (int f = 0; f < 100; ++f)
        std::ofstream(delivery / (f < 50 ? fs::path("Stems") : fs::path()) /
                      fmt::format("Track {:02}.wav", f))
            << "RIFF";
    }
    fs::create_directories(reports);
    options.spec.name = "Bench";
    options.root = root;
    options.output = reports;
    // The first look marks everything there as handled; every later one finds nothing new.
    std::atomic<bool> go{false};
    (void)batch::tick(options, batch::documents(), {}, go);
  }
};

// Built on the first call and shared by both watch benchmarks, which call it before their timed
// loops, so making the files isn't measured.
WatchFixture& watch_fixture() {
  static WatchFixture f;
  return f;
}

void BM_WatchPassNothingNew(benchmark::State& state) {
  auto& f = watch_fixture();
  std::atomic<bool> go{false};
  for (auto _ : state) {
    auto t = batch::tick(f.options, batch::documents(), {}, go);
    // A look that missed a delivery or checked one again would time different work, so the run
    // stops with an error.
    if (!t || t->deliveries != 200 || !t->checked.empty()) return state.SkipWithError("the look failed");
    benchmark::DoNotOptimize(t);
  }
}

void BM_WatchPassWithFind(benchmark::State& state) {
  auto& f = watch_fixture();
  const std::string command =
      fmt::format("find '{}' -type f -printf '%s %T@\\n' > /dev/null", f.root.string());
  for (auto _ : state)
    if (!zelv_bench::run_quiet({"sh", "-c", command})) return state.SkipWithError("find failed");
}

struct LogFixture {
  quor_core::temp_dir::TempDir temp{"audit-bench"};
  fs::path log = temp / "audit-log.jsonl";
  audit::AuditQuery query;
  LogFixture() {
    std::ofstream out(log, std::ios::binary);
    // Entries are one second apart in rising order, so the last lines of the file are the newest,
    // as the tail comparison needs.
    for (int i = 0; i < 200'000; ++i) {
      audit::AuditEntry e;
      e.at_unix = 1'700'000'000 + i;
      e.action = static_cast<audit::Action>(i % 20);
      // A quarter of the log falls under Project 1: i = 1, 5, 9 and so on, 50,000 entries.
      e.folder = fmt::format("/Music/Project {}/Session", i % 4);
      e.summary = fmt::format("{} files bounced, every one checked after writing", i % 40);
      e.files = static_cast<std::uint64_t>(i % 40);
      e.output = e.folder + "/Bounce";
      e.details = {"Drums.wav", "Bass.wav", "Keys.wav"};
      e.by = "Zelv Audio 0.1.0";
      // No line break is added here, so to_line has to end the line itself. The stream closes when
      // the constructor returns, before a benchmark reads the log.
      out << audit::to_line(e);
    }
    query.folder = "/Music/Project 1";
  }
};

LogFixture& log_fixture() {
  static LogFixture f;
  return f;
}

void BM_AuditListByFolder(benchmark::State& state) {
  auto& f = log_fixture();
  for (auto _ : state) {
    auto entries = audit::collect(f.log, f.query);
    // 50,000 entries match, yet 20,000 are expected: the fixture sets no limit, so this count
    // rests on a default in the audit code.
    if (!entries || entries->size() != 20'000) return state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(entries);
  }
}

void BM_AuditListByFolderWithJq(benchmark::State& state) {
  auto& f = log_fixture();
  // A bare prefix selects the right lines because projects run from 0 to 3; a Project 10 would
  // match it too.
  const std::string command =
      fmt::format("jq -c 'select(.folder|startswith(\"/Music/Project 1\"))' '{}' | tail -n 20000 > /dev/null",
                  f.log.string());
  for (auto _ : state)
    if (!zelv_bench::run_quiet({"sh", "-c", command})) return state.SkipWithError("jq failed");
}

// Wall time is reported because find and jq work in child processes, whose CPU time isn't counted
// as this process's own.
BENCHMARK(BM_WatchPassNothingNew)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WatchPassWithFind)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AuditListByFolder)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AuditListByFolderWithJq)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
