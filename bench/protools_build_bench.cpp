// A whole Pro Tools session build from a bounce (read the plan, connect, build, save) against the
// scripted stand-in at tier "full", so that the scripting client's time for a real command
// sequence can be set beside a grpcio client replaying the same sequence
// (bench/protools_grpcio_build.py). bench/protools_build_compare.sh makes the 40-track bounce,
// starts the stand-in and runs both in turn; by hand:
//   ZELV_BENCH_PTSL_PORT=PORT ZELV_BENCH_PTSL_BOUNCE=FOLDER zelv-bench --benchmark_filter=ProToolsBuild
// ProToolsLongLists needs no server: the track-building routines against a host whose track list
// and import failures run to the given length, so that the time grows with the length and not
// with its square.
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "quor-core/protools/build.hpp"
#include "quor-core/protools/connection.hpp"
#include "quor-core/protools/plan.hpp"
#include "quor-core/protools/tracks.hpp"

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

// Lists `count` tracks, one more on every second listing (the track an import made, last), and
// answers an import with `count` different failures.
class LongListHost final : public ptsl::Host {
 public:
  explicit LongListHost(std::size_t count)
      : tracks_(list(count, "track_list", "id")),
        more_tracks_(list(count + 1, "track_list", "id")),
        failures_(list(count, "failure_list", "failure_message")) {}
  std::expected<json::Value, std::string> call(std::uint8_t command, json::Value) override {
    if (command == 3) return ++listings_ % 2 == 0 ? more_tracks_ : tracks_;
    if (command == 123) return failures_;
    return json::Value(json::Value::Object{});
  }
  [[nodiscard]] ptsl::Version version() const override { return {2025, 10}; }

 private:
  static json::Value list(std::size_t count, const std::string& key, const std::string& field) {
    json::Value::Array items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      json::Value item(json::Value::Object{});
      item.set(field, "item " + std::to_string(i));
      items.push_back(std::move(item));
    }
    json::Value reply(json::Value::Object{});
    reply.set(key, json::Value(std::move(items)));
    return reply;
  }
  json::Value tracks_;
  json::Value more_tracks_;
  json::Value failures_;
  std::size_t listings_ = 0;
};

void ProToolsLongLists(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  ptsl::Spec spec;
  spec.name = "Long";
  spec.folder = "/nonexistent";
  spec.sample_rate = 48'000;
  spec.tracks.push_back({"Kick", "/nonexistent/Kick.wav", 0, 2, lexicon::Group::Drums});
  const auto none = [](lexicon::Group) { return std::optional<std::size_t>(); };
  LongListHost host(count);
  for (auto _ : state) {
    std::vector<std::string> notes;
    (void)ptsl::build_basic(host, spec, "/nonexistent/Audio Files", "CopyAudio", notes,
                            [](std::string_view) {});
    auto built = ptsl::build_with_folders(host, spec, {}, "/nonexistent/Audio Files", "CopyAudio", none,
                                          notes, [](std::string_view) {});
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(ProToolsLongLists)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace bench_protools_build
