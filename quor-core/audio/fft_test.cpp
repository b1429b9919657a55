/*
 * Checks the cached FFT plans against a plain double-precision transform and checks how the cache
 * shares them. test_signal makes the input, slow_dft computes the expected output from the
 * definition, and expect_near compares the two with a tolerance. The tests rely on execute working
 * in place, so they fill a buffer, transform it and read the result from the same memory.
 */
#include "quor-core/audio/fft.hpp"

#include <cmath>
#include <latch>
#include <numbers>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::fft {
namespace {

// The textbook transform in double precision: forward uses e^(-2πi kn/N), inverse e^(+2πi kn/N),
// neither scaled.
std::vector<std::complex<double>> slow_dft(const std::vector<std::complex<float>>& x, bool inverse) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  const double sign = inverse ? 1.0 : -1.0;
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t j = 0; j < n; ++j) {
      // Reducing k * j modulo n keeps the angle within one turn, so large products lose no
      // precision. With n = 1000 and k = j = 999 the product 998001 becomes 1, which is the same
      // point on the circle.
      const double angle =
          sign * 2.0 * std::numbers::pi * static_cast<double>((k * j) % n) / static_cast<double>(n);
      out[k] += std::complex<double>(x[j]) * std::polar(1.0, angle);
    }
  }
  return out;
}

std::vector<std::complex<float>> test_signal(std::size_t n) {
  std::vector<std::complex<float>> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = {static_cast<float>(std::sin(0.37 * static_cast<double>(i)) + 0.25),
            static_cast<float>(std::cos(1.3 * static_cast<double>(i * i % 17)))};
  }
  return x;
}

void expect_near(const std::complex<float>* got, const std::vector<std::complex<double>>& want,
                 double tolerance) {
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].real(), want[i].real(), tolerance) << i;
    EXPECT_NEAR(got[i].imag(), want[i].imag(), tolerance) << i;
  }
}

TEST(FftPlanCacheTest, OnePlanPerLengthAndDirection) {
  const auto forward = fft_plan_cache(4096, false);
  EXPECT_EQ(fft_plan_cache(4096, false), forward);
  const auto inverse = fft_plan_cache(4096, true);
  EXPECT_NE(inverse, forward);
  EXPECT_EQ(forward->length(), 4096u);
  EXPECT_FALSE(forward->inverse());
  EXPECT_TRUE(inverse->inverse());
  EXPECT_NE(fft_plan_cache(2048, false), forward);
}

TEST(FftPlanCacheTest, TransformsMatchTheDefinitionInBothDirections) {
  for (std::size_t n : {1u, 12u, 64u, 1000u}) {
    for (bool inverse : {false, true}) {
      const auto x = test_signal(n);
      const auto want = slow_dft(x, inverse);
      // The transform is unscaled, so each output sums n terms and its error may grow with n:
      // 0.0064 is allowed for 64 points and 0.1 for 1000.
      const double tolerance = 1e-4 * static_cast<double>(n);

      Buffer aligned(x.begin(), x.end());
      fft_plan_cache(n, inverse)->execute(aligned.data());
      expect_near(aligned.data(), want, tolerance);

      // Memory the plan's vector instructions would not accept is transformed just as well.
      std::vector<std::complex<float>> shifted(n + 1);
      std::copy(x.begin(), x.end(), shifted.begin() + 1);
      fft_plan_cache(n, inverse)->execute(shifted.data() + 1);
      expect_near(shifted.data() + 1, want, tolerance);
      // The element in front of the transformed range must still be zero, which shows that execute
      // wrote nothing before its pointer.
      EXPECT_EQ(shifted[0], std::complex<float>());
    }
  }
}

TEST(FftPlanCacheTest, ThreadsAskingAtOnceShareOnePlanAndTransformAlike) {
  constexpr std::size_t kLength = 3 * 1024 + 7;  // asked for nowhere else
  constexpr int kThreads = 8;
  const auto x = test_signal(kLength);
  std::vector<std::shared_ptr<const Plan>> plans(kThreads);
  std::vector<Buffer> results(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Holds each thread until all eight have arrived, so that their first requests for this
      // length overlap.
      start.arrive_and_wait();
      plans[t] = fft_plan_cache(kLength, false);
      results[t].assign(x.begin(), x.end());
      for (int repeat = 0; repeat < 20; ++repeat) {
        // execute overwrites its input, so each round has to start from the signal again.
        results[t].assign(x.begin(), x.end());
        plans[t]->execute(results[t].data());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) {
    EXPECT_EQ(plans[t], plans[0]);
    // Exact equality is intended, with no tolerance: one plan on equal input must give identical
    // bits in each thread.
    EXPECT_EQ(results[t], results[0]);
  }
  EXPECT_EQ(fft_plan_cache(kLength, false), plans[0]);
}

}  // namespace
}  // namespace quor_core::fft
