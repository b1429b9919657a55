#include "quor-core/audio/fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace quor_core::fft {

namespace internal {
void* aligned_alloc_bytes(std::size_t bytes) { return fftwf_malloc(std::max<std::size_t>(bytes, 1)); }
void aligned_free(void* p) noexcept { fftwf_free(p); }
}  // namespace internal

struct PlanMaker {
  // Called with the cache's lock held: the library's planner is not safe to call from two
  // threads at once.
  static std::shared_ptr<const Plan> make(std::size_t length, bool inverse) {
    if (length == 0) return std::shared_ptr<const Plan>(new Plan(0, inverse, nullptr));
    Buffer scratch(length);
    auto* data = reinterpret_cast<fftwf_complex*>(scratch.data());
    // Estimating never touches the buffer's contents and takes no measurable time.
    fftwf_plan handle = fftwf_plan_dft_1d(static_cast<int>(length), data, data,
                                          inverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
    return std::shared_ptr<const Plan>(new Plan(length, inverse, handle));
  }
};

Plan::~Plan() {
  // Plans live as long as the process; this runs only for a plan the cache never held.
  if (handle_ != nullptr) fftwf_destroy_plan(static_cast<fftwf_plan>(handle_));
}

void Plan::execute(std::complex<float>* data) const {
  if (handle_ == nullptr) return;
  auto* plan = static_cast<fftwf_plan>(handle_);
  auto* raw = reinterpret_cast<fftwf_complex*>(data);
  // The plan was made on memory from the aligned allocator; other memory may not meet the
  // vector instructions' alignment, so it goes through an aligned copy of its own.
  if (fftwf_alignment_of(reinterpret_cast<float*>(data)) == 0) {
    fftwf_execute_dft(plan, raw, raw);
    return;
  }
  thread_local Buffer copy;
  copy.assign(data, data + length_);
  auto* aligned = reinterpret_cast<fftwf_complex*>(copy.data());
  fftwf_execute_dft(plan, aligned, aligned);
  std::copy(copy.begin(), copy.end(), data);
}

namespace {

struct Cache {
  std::mutex lock;
  std::unordered_map<std::uint64_t, std::shared_ptr<const Plan>> plans;  // key: length * 2 + inverse
};

Cache& cache() {
  // Never destroyed: threads may still transform while the process exits.
  static Cache* const instance = new Cache();
  return *instance;
}

}  // namespace

std::shared_ptr<const Plan> fft_plan_cache(std::size_t length, bool inverse) {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  auto& slot = c.plans[(static_cast<std::uint64_t>(length) << 1) | (inverse ? 1u : 0u)];
  if (!slot) slot = PlanMaker::make(length, inverse);
  return slot;
}

}  // namespace quor_core::fft
