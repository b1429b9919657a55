// The process-wide FFT plan cache. Spectral analysis runs on many files at once and needs
// transforms of a few fixed lengths; preparing a transform is done once per (length, direction)
// for the whole process and the plan is shared by every thread.
//
//   const auto plan = fft::fft_plan_cache(4096, false);   // once, when the analyser is built
//   fft::Buffer frame(4096);
//   plan->execute(frame.data());                          // per frame, from any thread
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace quor_core::fft {

// An allocator whose memory suits the transform's vector instructions; `execute` on memory
// from elsewhere is correct but goes through a copy.
template <class T>
struct AlignedAllocator {
  using value_type = T;
  AlignedAllocator() = default;
  template <class U>
  AlignedAllocator(const AlignedAllocator<U>&) noexcept {}  // NOLINT: allocators convert implicitly
  [[nodiscard]] T* allocate(std::size_t n);
  void deallocate(T* p, std::size_t) noexcept;
  template <class U>
  bool operator==(const AlignedAllocator<U>&) const noexcept {
    return true;
  }
};

namespace internal {
[[nodiscard]] void* aligned_alloc_bytes(std::size_t bytes);
void aligned_free(void* p) noexcept;
}  // namespace internal

template <class T>
T* AlignedAllocator<T>::allocate(std::size_t n) {
  if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
  void* p = internal::aligned_alloc_bytes(n * sizeof(T));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<T*>(p);
}

template <class T>
void AlignedAllocator<T>::deallocate(T* p, std::size_t) noexcept {
  internal::aligned_free(p);
}

// Complex single-precision samples in memory the plans like best.
using Buffer = std::vector<std::complex<float>, AlignedAllocator<std::complex<float>>>;

// One prepared transform: complex single precision, in place, unnormalised (an inverse after a
// forward gives the input times the length). Immutable; usable from any thread at once.
class Plan {
 public:
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  ~Plan();

  [[nodiscard]] std::size_t length() const noexcept { return length_; }
  [[nodiscard]] bool inverse() const noexcept { return inverse_; }

  // Transforms `length()` values at `data` in place. The caller keeps its own buffers.
  void execute(std::complex<float>* data) const;

 private:
  friend struct PlanMaker;
  Plan(std::size_t length, bool inverse, void* handle)
      : length_(length), inverse_(inverse), handle_(handle) {}

  std::size_t length_;
  bool inverse_;
  void* handle_;  // the library's plan; null for length 0, which transforms nothing
};

// The shared plan for `length` points, forward (`inverse` false) or inverse. Prepared on the
// first request for that pair and kept for the life of the process; asking again returns the
// same plan. Never fails.
[[nodiscard]] std::shared_ptr<const Plan> fft_plan_cache(std::size_t length, bool inverse);

}  // namespace quor_core::fft
