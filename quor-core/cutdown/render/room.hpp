// Synthetic room tail: where an edit must ring on after its music stops, one channel of the sound
// there is passed through a made room response (decaying noise whose highs die away faster than
// its lows). Room responses and finished tails are kept per track in a `RoomCache` of at most
// 192 MiB of samples, emptied at once when full, with the responses' transforms at the lengths
// they were used. The same cache keeps the resting level of each
// stem, found once for the track.
//
//   render::TailContext context{.cache = &track_rooms};
//   auto ring = render::room_tail(context, left, 4 * rate, rate, 12345, 3.0, frames);
#pragma once

#include <atomic>
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "quor-core/base/hash.hpp"

namespace quor_core::cutdown::render {

using Samples = std::shared_ptr<const std::vector<double>>;
using Spectrum = std::shared_ptr<const std::vector<std::complex<double>>>;

struct TailKey {
  std::uint64_t length = 0;
  std::uint64_t decay_bits = 0;  // the decay's bit pattern
  std::uint32_t seed = 0;
  std::uint32_t rate = 0;
  friend auto operator<=>(const TailKey&, const TailKey&) = default;
};

// A track's room responses and finished tails, shared by every thread rendering for it.
class RoomCache {
 public:
  static constexpr std::uint64_t kBudget = 192ULL * 1024 * 1024;

  // Charges `bytes`; empties both maps when the total passes the budget (the counter then holds
  // `bytes` alone).
  void make_room(std::uint64_t bytes);

  [[nodiscard]] Samples find_tail(const TailKey& key);
  void keep_tail(const TailKey& key, Samples samples);
  // A room response's transform at a length: the same for every signal convolved with it there.
  [[nodiscard]] Spectrum find_spectrum(const TailKey& key, std::uint64_t length);
  void keep_spectrum(const TailKey& key, std::uint64_t length, Spectrum spectrum);
  [[nodiscard]] Samples find_result(const hash::Digest& digest);
  void keep_result(const hash::Digest& digest, Samples samples);
  [[nodiscard]] std::size_t entries();

  // A stem's resting level: `make(audio, rate)`, found on the first asking for these very samples
  // and rate and kept while the cache lives (outside the budget: a track has few stems).
  [[nodiscard]] double floor(std::span<const float> audio, std::uint32_t rate,
                             double (*make)(std::span<const float>, std::uint32_t));

 private:
  std::mutex tails_mutex_;
  std::map<TailKey, Samples> tails_;
  std::map<std::pair<TailKey, std::uint64_t>, Spectrum> spectra_;
  std::mutex results_mutex_;
  std::map<hash::Digest, Samples> results_;
  std::atomic<std::uint64_t> bytes_{0};
  std::mutex floors_mutex_;
  std::map<std::tuple<const float*, std::size_t, std::uint32_t>, double> floors_;
};

// What one rendering keeps: every room response it used, and the track's cache when there is one.
struct TailContext {
  std::vector<std::pair<TailKey, Samples>> tails;
  RoomCache* cache = nullptr;
};

// `signal` convolved with the room response of (`length`, `decay` seconds, `seed`, `rate`), cut
// or padded to `out` samples; silence when either is empty.
[[nodiscard]] Samples room_tail(TailContext& context, std::span<const double> signal, std::uint64_t length,
                                std::uint32_t rate, std::uint32_t seed, double decay, std::uint64_t out);

namespace internal {

// The room response itself: the same key gives the same samples, bit for bit.
[[nodiscard]] std::vector<double> room_response(std::uint64_t length, std::uint32_t rate, std::uint32_t seed,
                                                double decay);

}  // namespace internal

}  // namespace quor_core::cutdown::render
