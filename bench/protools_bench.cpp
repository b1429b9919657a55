// Unary calls of the scripting client: 10,000 version calls (command 55) on one connection to a
// stand-in server, so that the time per call can be set beside a grpcio client's calling the same
// method (bench/protools_grpcio_client.py). Start the stand-in first and give its port:
//   quor-core/protools/grpc_stand_in.py           # prints the port
//   ZELV_BENCH_PTSL_PORT=PORT zelv-bench --benchmark_filter=ProToolsVersionCalls
#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "quor-core/protools/connection.hpp"
#include "quor-core/protools/grpc.hpp"

namespace bench_protools {

using namespace quor_core;

void ProToolsVersionCalls(benchmark::State& state) {
  const char* port = std::getenv("ZELV_BENCH_PTSL_PORT");
  if (port == nullptr) {
    state.SkipWithError(
        "ZELV_BENCH_PTSL_PORT is not set: start quor-core/protools/grpc_stand_in.py and give its port");
    return;
  }
  ptsl::internal::set_port_for_tests(static_cast<std::uint16_t>(std::stoi(port)));
  auto client = ptsl::open_connection();
  if (!client || !ptsl::set_timeouts(**client, std::chrono::seconds(60))) {
    state.SkipWithError("couldn't connect to the stand-in");
    return;
  }
  const json::Value request(json::Value::Object{});
  constexpr int kCalls = 10'000;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto reply = ptsl::grpc::send_request(**client, 55, request);
      if (!reply) {
        state.SkipWithError(reply.error().display().c_str());
        return;
      }
      benchmark::DoNotOptimize(reply);
    }
  }
  state.counters["per_call_us"] = benchmark::Counter(
      static_cast<double>(kCalls) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(ProToolsVersionCalls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace bench_protools
