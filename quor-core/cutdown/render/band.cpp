#include "quor-core/cutdown/render/band.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include <fftw3.h>

namespace quor_core::cutdown::render {
namespace {

constexpr std::size_t kMostWindows = 32;
constexpr std::int64_t kLeastFrames = 1024;

// The library's planner is not safe to call from two threads at once; executing is.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

// Plans made once per length, direction and memory alignment and kept for the process: planning
// a length with large prime factors costs more than the transform itself, and a room tail asks for
// the same lengths again and again. A plan is executed on other memory of the same alignment,
// in place as it was made, so every transform computes exactly what a fresh plan would.
constexpr std::size_t kMostPlans = 32;

struct PlanHolder {
  fftw_plan plan = nullptr;
  PlanHolder() = default;
  PlanHolder(const PlanHolder&) = delete;
  PlanHolder& operator=(const PlanHolder&) = delete;
  ~PlanHolder() {
    const std::lock_guard lock(planner_mutex());
    fftw_destroy_plan(plan);
  }
};

struct PlanKey {
  std::size_t n = 0;
  bool inverse = false;
  int alignment = 0;
  friend bool operator==(const PlanKey&, const PlanKey&) = default;
};

std::shared_ptr<PlanHolder> plan_for(fftw_complex* data, std::size_t n, bool inverse) {
  // Kept to the end of the process, never destroyed at exit (a plan outlives any transform).
  static std::mutex& plans_mutex = *new std::mutex;
  static auto& plans = *new std::vector<std::pair<PlanKey, std::shared_ptr<PlanHolder>>>;
  const PlanKey key{n, inverse, fftw_alignment_of(reinterpret_cast<double*>(data))};
  {
    const std::lock_guard lock(plans_mutex);
    for (const auto& [k, plan] : plans) {
      if (k == key) return plan;
    }
  }
  auto made = std::make_shared<PlanHolder>();
  {
    const std::lock_guard lock(planner_mutex());
    made->plan = fftw_plan_dft_1d(static_cast<int>(n), data, data, inverse ? FFTW_BACKWARD : FFTW_FORWARD,
                                  FFTW_ESTIMATE);
  }
  const std::lock_guard lock(plans_mutex);
  // The oldest plan goes first; one still executing is destroyed when its last user lets go.
  if (plans.size() >= kMostPlans) plans.erase(plans.begin());
  plans.emplace_back(key, made);
  return made;
}

std::shared_ptr<const std::vector<double>> hann(std::size_t n, ShapeContext& context) {
  for (const auto& [length, window] : context.windows) {
    if (length == n) return window;
  }
  if (context.windows.size() >= kMostWindows) context.windows.clear();
  auto w = std::make_shared<std::vector<double>>(n);
  for (std::size_t i = 0; i < n; ++i) {
    (*w)[i] =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
  }
  context.windows.emplace_back(n, w);
  return w;
}

}  // namespace

std::optional<std::array<double, kShapeBands>> band_shape(std::span<const float> audio, std::uint32_t rate,
                                                          std::int64_t start, std::int64_t end,
                                                          ShapeContext& context) {
  const auto frames = static_cast<std::int64_t>(audio.size() / 2);
  const std::int64_t e = std::min(std::max<std::int64_t>(end, 0), frames);
  const std::int64_t s = std::max<std::int64_t>(start, 0);
  if (e < s + kLeastFrames || rate == 0) return std::nullopt;
  const auto n = static_cast<std::size_t>(e - s);
  const auto window = hann(n, context);
  std::vector<std::complex<double>> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t f = static_cast<std::size_t>(s) + i;
    const float mono = (audio[2 * f] + audio[2 * f + 1]) * 0.5F;
    x[i] = static_cast<double>(mono) * (*window)[i];
  }
  internal::transform(x, false);
  std::vector<double> power(n / 2 + 1);
  for (std::size_t j = 0; j < power.size(); ++j) power[j] = std::norm(x[j]);

  const double top = std::min(static_cast<double>(rate) / 2.0 - 1.0, 16000.0);
  std::array<double, kShapeBands + 1> edge{};
  for (std::size_t k = 0; k <= kShapeBands; ++k) {
    edge[k] =
        std::exp(std::log(60.0) + static_cast<double>(k) * (std::log(top) - std::log(60.0)) / kShapeBands);
  }
  std::array<double, kShapeBands> band{};
  for (std::size_t j = 0; j < power.size(); ++j) {
    const double f = static_cast<double>(j) * rate / static_cast<double>(n);
    if (!(edge[0] <= f && f < edge[kShapeBands])) continue;
    const auto k = static_cast<std::size_t>(std::upper_bound(edge.begin(), edge.end(), f) - edge.begin()) - 1;
    band[std::min(k, kShapeBands - 1)] += power[j];
  }
  double strongest = 0;
  for (double p : band) strongest = std::max(strongest, p);
  const double floor = strongest * 1e-6;
  std::array<double, kShapeBands> shape{};
  double sum = 0;
  std::size_t defined = 0;
  for (std::size_t k = 0; k < kShapeBands; ++k) {
    if (band[k] > floor) {
      shape[k] = 10.0 * std::log10(band[k] + 1e-12);
      sum += shape[k];
      ++defined;
    } else {
      shape[k] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  if (defined > 0) {
    const double mean = sum / static_cast<double>(defined);
    for (double& v : shape) v -= mean;
  }
  return shape;
}

namespace internal {

void transform(std::vector<std::complex<double>>& data, bool inverse) {
  if (data.empty()) return;
  auto* raw = reinterpret_cast<fftw_complex*>(data.data());
  const std::shared_ptr<PlanHolder> plan = plan_for(raw, data.size(), inverse);
  fftw_execute_dft(plan->plan, raw, raw);
}

}  // namespace internal

}  // namespace quor_core::cutdown::render
