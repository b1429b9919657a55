// Transforms of the analysers' frame lengths through the shared plans, on aligned buffers and on
// plain vectors (which go through a copy when misaligned), and the cost of a cache lookup.
#include <complex>
#include <vector>

#include <benchmark/benchmark.h>

#include "quor-core/audio/fft.hpp"

namespace {

void BM_FftForwardAligned(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto plan = quor_core::fft::fft_plan_cache(n, false);
  quor_core::fft::Buffer data(n, {0.5f, -0.25f});
  for (auto _ : state) {
    plan->execute(data.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_FftForwardAligned)->Arg(1024)->Arg(4096)->Arg(8192);

void BM_FftForwardMisaligned(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto plan = quor_core::fft::fft_plan_cache(n, false);
  std::vector<std::complex<float>> data(n + 1, {0.5f, -0.25f});
  for (auto _ : state) {
    plan->execute(data.data() + 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_FftForwardMisaligned)->Arg(4096);

void BM_FftCacheLookup(benchmark::State& state) {
  benchmark::DoNotOptimize(quor_core::fft::fft_plan_cache(4096, false));
  for (auto _ : state) benchmark::DoNotOptimize(quor_core::fft::fft_plan_cache(4096, false));
}
BENCHMARK(BM_FftCacheLookup);

}  // namespace
