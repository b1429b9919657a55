#include "quor-core/cutdown/render/lazy_mix.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

namespace quor_core::cutdown::render {
namespace {

// Samples summed at a time: the stretch a join measurement reads is a few of these.
constexpr std::size_t kBlock = 4096;

}  // namespace

LazyMix::LazyMix(std::vector<std::span<const float>> parts, std::size_t samples)
    : parts_(std::move(parts)), samples_(samples) {}

LazyMix::~LazyMix() {
  if (mix_ != nullptr) ::munmap(mix_, samples_ * sizeof(float));
}

std::span<const float> LazyMix::summed_over(std::size_t from, std::size_t to) const {
  if (samples_ == 0) return {};
  to = std::min(to, samples_);
  const std::lock_guard lock(mutex_);
  if (mix_ == nullptr) {
    // Fresh pages from the system read as 0 and cost nothing until written: only the stretches
    // summed are ever filled.
    void* at = ::mmap(nullptr, samples_ * sizeof(float), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    mix_ = static_cast<float*>(at);
    summed_.assign((samples_ + kBlock - 1) / kBlock, false);
  }
  for (std::size_t b = from / kBlock; b * kBlock < to; ++b) {
    if (summed_[b]) continue;
    internal::sum_into(parts_, b * kBlock, std::min((b + 1) * kBlock, samples_), mix_);
    summed_[b] = true;
  }
  return {mix_, samples_};
}

namespace internal {

// Every value gets the same additions in the same order as adding whole stems one after another.
void sum_into(std::span<const std::span<const float>> stems, std::size_t from, std::size_t to, float* out) {
  const std::span<const float> first = stems.empty() ? std::span<const float>() : stems.front();
  const std::size_t have = std::clamp(first.size(), from, to);
  for (std::size_t i = from; i < have; ++i) out[i] = 0.0F + first[i];
  for (std::size_t i = have; i < to; ++i) out[i] = 0.0F;
  for (const auto& stem : stems.subspan(std::min<std::size_t>(1, stems.size()))) {
    const std::size_t until = std::min(have, stem.size());
    for (std::size_t i = from; i < until; ++i) out[i] += stem[i];
  }
}

}  // namespace internal

}  // namespace quor_core::cutdown::render
