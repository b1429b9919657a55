// A whole Pro Tools session build from a bounce (read the plan, connect, build, save) against the
// scripted stand-in at tier "full", so that the scripting client's time for a real command
// sequence can be set beside a grpcio client replaying the same sequence
// (bench/protools_grpcio_build.py). bench/protools_build_compare.sh makes the 40-track bounce,
// starts the stand-in and runs both in turn; by hand:
//   ZELV_BENCH_PTSL_PORT=PORT ZELV_BENCH_PTSL_BOUNCE=FOLDER zelv-bench --benchmark_filter=ProToolsBuild
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "quor-core/protools/build.hpp"
#include "quor-core/protools/connection.hpp"
#include "quor-core/protools/plan.hpp"

namespace bench_protools_build {

using namespace quor_core;

void ProToolsBuild(benchmark::State& state) {
  const char* port = std::getenv("ZELV_BENCH_PTSL_PORT");
  const char* bounce = std::getenv("ZELV_BENCH_PTSL_BOUNCE");
  if (port == nullptr || bounce == nullptr) {
    state.SkipWithError(
        "set ZELV_BENCH_PTSL_PORT and ZELV_BENCH_PTSL_BOUNCE (see bench/protools_build_compare.sh)");
    return;
  }
  ptsl::internal::set_port_for_tests(static_cast<std::uint16_t>(std::stoi(port)));
  std::uint64_t steps = 0;
  for (auto _ : state) {
    auto spec = ptsl::spec_from_delivery(bounce);
    if (!spec) {
      state.SkipWithError(spec.error().display().c_str());
      return;
    }
    auto connection = ptsl::connect();
    if (!connection) {
      state.SkipWithError(connection.error().display().c_str());
      return;
    }
    auto built = ptsl::build_session(**connection, *spec, std::nullopt, [&](std::string) { ++steps; });
    if (!built) {
      state.SkipWithError(built.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(built);
  }
  state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(ProToolsBuild)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace bench_protools_build
