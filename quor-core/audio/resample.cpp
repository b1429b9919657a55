#include "quor-core/audio/resample.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>
#include <utility>

namespace quor_core::resample {
namespace {

using u128 = unsigned __int128;

// Table entries per input sample of distance from the filter's centre, for every rate pair up to
// a ratio of about 97 to 1 (768 kHz down to 8 kHz).
constexpr std::uint64_t kTableDensity = 2048;
// The most entries one table holds (64 MB). A steeper fall in rate (a header that says 10 Hz)
// stretches the filter over hundreds of thousands of input samples: the table then samples it
// more coarsely instead of growing with the ratio, which still leaves hundreds of entries between
// two of its zero crossings.
constexpr std::uint64_t kMaxTableEntries = 16'000'000;
// Above this many taps (16 MB) the per-phase taps are computed for each frame instead of kept.
constexpr std::uint64_t kMaxStoredTaps = 4'000'000;
constexpr std::size_t kMaxCachedPairs = 32;

using Table = std::vector<float>;

struct PrototypeCache {
  std::mutex mutex;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<const Table>> tables;
};

PrototypeCache& prototype_cache() {
  static PrototypeCache cache;
  return cache;
}

// The modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x) {
  const double q = (x / 2) * (x / 2);
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= 63; ++k) {
    const double kk = static_cast<double>(k) * static_cast<double>(k);
    term = term * q / kk;
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Table entries per input sample for a filter reaching `half_width` input samples each side.
std::uint64_t table_density(std::uint32_t half_width) {
  return std::clamp<std::uint64_t>(kMaxTableEntries / std::max<std::uint64_t>(half_width, 1), 1,
                                   kTableDensity);
}

double ratio_of(std::uint32_t from, std::uint32_t to) {
  return std::min(1.0, static_cast<double>(to) / static_cast<double>(from));
}

// One half of the windowed sinc, finely sampled: entry j is the filter at j / density input
// samples from the centre; the two entries past the filter's reach are zero for the interpolation.
std::shared_ptr<const Table> compute_table(double r, std::uint32_t half_width) {
  const double cutoff = 0.96 * r;
  const double k = static_cast<double>(half_width);
  const double i0_beta = bessel_i0(10.0);
  const std::uint64_t density = table_density(half_width);
  const double step = 1.0 / static_cast<double>(density);
  auto table = std::make_shared<Table>(density * half_width + 2, 0.0f);
  for (std::size_t j = 0; j < table->size(); ++j) {
    const double t = static_cast<double>(j) * step;
    if (t >= k) continue;
    const double arg = std::numbers::pi * cutoff * t;
    const double s = std::fabs(arg) < 1e-12 ? cutoff : cutoff * std::sin(arg) / arg;
    const double q = t / k;
    const double w = bessel_i0(10.0 * std::sqrt(std::max(0.0, 1.0 - q * q))) / i0_beta;
    (*table)[j] = static_cast<float>(s * w);
  }
  return table;
}

std::shared_ptr<const Table> shared_table(std::uint32_t from, std::uint32_t to, double r,
                                          std::uint32_t half_width) {
  PrototypeCache& cache = prototype_cache();
  const auto key = std::make_pair(from, to);
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.tables.find(key); it != cache.tables.end()) return it->second;
  }
  // Computed outside the lock: two threads may both compute a pair, the later one is kept.
  auto table = compute_table(r, half_width);
  std::lock_guard lock(cache.mutex);
  if (cache.tables.size() >= kMaxCachedPairs) cache.tables.clear();
  cache.tables[key] = table;
  return table;
}

}  // namespace

namespace {

constexpr std::int64_t kLanes = 8;

float lanes_total(const float (&lane)[kLanes]) {
  return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

}  // namespace

Resampler::Resampler(std::uint32_t from, std::uint32_t to, std::uint32_t channels)
    : from_(std::max<std::uint32_t>(from, 1)),
      to_(std::max<std::uint32_t>(to, 1)),
      channels_(std::max<std::uint32_t>(channels, 1)) {
  const double r = ratio_of(from_, to_);
  half_width_ = static_cast<std::uint32_t>(std::ceil(80.0 / r));
  gcd_ = std::gcd(from_, to_);
  phases_ = to_ / gcd_;
  table_ = shared_table(from_, to_, r, half_width_);
  const std::uint64_t taps = 2 * static_cast<std::uint64_t>(half_width_);
  if (phases_ * taps <= kMaxStoredTaps) {
    store_.resize(phases_ * taps);
    factors_.resize(phases_);
    computed_.resize(phases_, 0);
  }
  scratch_.resize(taps);
  acc_.resize(channels_);
}

float Resampler::make_taps(std::uint64_t p, float* taps) const {
  const double f = static_cast<double>(p) / static_cast<double>(to_);
  const Table& table = *table_;
  const std::size_t len = table.size();
  const auto k = static_cast<std::int64_t>(half_width_);
  const auto density = static_cast<double>(table_density(half_width_));
  float sum = 0.0f;
  for (std::int64_t i = 0; i < 2 * k; ++i) {
    const double x = std::fabs(static_cast<double>(k - 1 - i) + f) * density;
    const double whole = std::floor(x);
    const auto n = static_cast<std::size_t>(whole);
    const float a = n < len ? table[n] : 0.0f;
    const float b = n + 1 < len ? table[n + 1] : 0.0f;
    const float tap = a + (b - a) * static_cast<float>(x - whole);
    taps[i] = tap;
    sum += tap;
  }
  return std::fabs(static_cast<double>(sum)) > 1e-9 ? 1.0f / sum : 0.0f;
}

void Resampler::make_frame(std::uint64_t e, std::vector<float>& out) {
  const u128 position = static_cast<u128>(e) * from_;
  const auto v = static_cast<std::uint64_t>(position / to_);
  const auto p = static_cast<std::uint64_t>(position % to_);
  const std::uint64_t taps_n = 2 * static_cast<std::uint64_t>(half_width_);

  const float* taps = nullptr;
  float factor = 0.0f;
  if (!store_.empty()) {
    const std::uint64_t phase = p / gcd_;
    float* row = store_.data() + phase * taps_n;
    if (!computed_[phase]) {
      factors_[phase] = make_taps(p, row);
      computed_[phase] = 1;
    }
    taps = row;
    factor = factors_[phase];
  } else {
    factor = make_taps(p, scratch_.data());
    taps = scratch_.data();
  }

  // Tap i weighs stream frame first + i; only buffered frames count, the rest are zeros.
  const auto first = static_cast<std::int64_t>(v) - static_cast<std::int64_t>(half_width_) + 1;
  const auto base = static_cast<std::int64_t>(base_);
  const auto pushed = static_cast<std::int64_t>(pushed_);
  const auto lo = static_cast<std::int64_t>(std::max<std::int64_t>(0, base - first));
  const auto hi = std::min<std::int64_t>(static_cast<std::int64_t>(taps_n), pushed - first);

  const std::size_t ch = channels_;
  const float* frames = input_.data();
  // Mono and stereo sum in eight interleaved lanes, added up in a fixed order at the end: the
  // lanes let the compiler use vector instructions, and since the lanes depend only on the
  // window, the output still never depends on how the input was cut into blocks.
  if (ch == 1) {
    const float* x = frames + (first - base);
    float lane[kLanes] = {};
    std::int64_t i = lo;
    for (; i + kLanes <= hi; i += kLanes)
      for (std::int64_t j = 0; j < kLanes; ++j) lane[j] += x[i + j] * taps[i + j];
    for (std::int64_t j = 0; i < hi; ++i, ++j) lane[j] += x[i] * taps[i];
    out.push_back(lanes_total(lane) * factor);
    return;
  }
  if (ch == 2) {
    const float* x = frames + (first - base) * 2;
    float left[kLanes] = {};
    float right[kLanes] = {};
    std::int64_t i = lo;
    for (; i + kLanes <= hi; i += kLanes)
      for (std::int64_t j = 0; j < kLanes; ++j) {
        left[j] += x[2 * (i + j)] * taps[i + j];
        right[j] += x[2 * (i + j) + 1] * taps[i + j];
      }
    for (std::int64_t j = 0; i < hi; ++i, ++j) {
      left[j] += x[2 * i] * taps[i];
      right[j] += x[2 * i + 1] * taps[i];
    }
    out.push_back(lanes_total(left) * factor);
    out.push_back(lanes_total(right) * factor);
    return;
  }
  std::fill(acc_.begin(), acc_.end(), 0.0f);
  for (std::int64_t i = lo; i < hi; ++i) {
    const float* frame = frames + static_cast<std::size_t>(first + i - base) * ch;
    const float tap = taps[i];
    for (std::size_t c = 0; c < ch; ++c) acc_[c] += frame[c] * tap;
  }
  for (std::size_t c = 0; c < ch; ++c) out.push_back(acc_[c] * factor);
}

void Resampler::push(std::span<const float> samples, std::vector<float>& out) {
  const std::size_t frames = samples.size() / channels_;
  input_.insert(input_.end(), samples.begin(),
                samples.begin() + static_cast<std::ptrdiff_t>(frames * channels_));
  pushed_ += frames;
  produce(out, false);
}

void Resampler::produce(std::vector<float>& out, bool last) {
  // The stream's output length: the exact ratio, rounded half up.
  const u128 total = (static_cast<u128>(pushed_) * to_ + from_ / 2) / from_;
  if (!last || next_ < total) {
    for (;;) {
      const auto v = static_cast<std::uint64_t>(static_cast<u128>(next_) * from_ / to_);
      if (!last && v + half_width_ >= pushed_) break;  // the window's last frame hasn't arrived
      make_frame(next_, out);
      ++next_;
      if (last && next_ >= total) break;
    }
  }

  // Keep only what the next output frame can reach, so the buffer stays about one filter long.
  const auto reach = static_cast<std::uint64_t>(static_cast<u128>(next_) * from_ / to_) + 1;
  const std::uint64_t keep = reach > half_width_ ? reach - half_width_ : 0;
  if (keep > base_) {
    const std::uint64_t buffered = input_.size() / channels_;
    const std::uint64_t drop = std::min(keep - base_, buffered);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop * channels_));
    base_ += drop;
  }
}

namespace internal {
std::size_t cached_pairs() {
  PrototypeCache& cache = prototype_cache();
  std::lock_guard lock(cache.mutex);
  return cache.tables.size();
}
}  // namespace internal

}  // namespace quor_core::resample
