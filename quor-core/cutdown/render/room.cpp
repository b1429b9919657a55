/*
 * Makes a decaying room tail by convolving a signal with a synthetic response, and keeps the
 * costly pieces for reuse. room_tail looks for the finished result under a digest of its inputs,
 * then for the response in the rendering's own context, then in the shared RoomCache, and builds
 * what it doesn't find. A new piece is charged through make_room before it is stored, so the
 * emptying it may trigger can't throw it away. Mutexes guard the cache's maps; the context has
 * none and must not be shared between threads at work.
 */
#include "quor-core/cutdown/render/room.hpp"

#include <bit>
#include <cmath>
#include <complex>
#include <optional>

#include "quor-core/cutdown/render/band.hpp"

namespace quor_core::cutdown::render {
namespace {

// Eight bytes each time, lowest first, so the digest doesn't depend on the machine's byte order
// and neighbouring fields can't run together.
void feed_u64(hash::Blake3& h, std::uint64_t v) {
  std::array<std::byte, 8> bytes{};
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
  h.update(bytes);
}

}  // namespace

void RoomCache::make_room(std::uint64_t bytes) {
  // fetch_add returns the old total, so the new charge is added again for the comparison. A total
  // equal to the budget still fits.
  const std::uint64_t total = bytes_.fetch_add(bytes) + bytes;
  if (total <= kBudget) return;
  {
    const std::lock_guard lock(results_mutex_);
    results_.clear();
  }
  {
    const std::lock_guard lock(tails_mutex_);
    tails_.clear();
    spectra_.clear();
  }
  bytes_.store(bytes);
}

Samples RoomCache::find_tail(const TailKey& key) {
  const std::lock_guard lock(tails_mutex_);
  const auto found = tails_.find(key);
  // The returned pointer shares ownership, so the samples outlive a later emptying of the map.
  return found == tails_.end() ? nullptr : found->second;
}

void RoomCache::keep_tail(const TailKey& key, Samples samples) {
  const std::lock_guard lock(tails_mutex_);
  tails_[key] = std::move(samples);
}

Spectrum RoomCache::find_spectrum(const TailKey& key, std::uint64_t length) {
  const std::lock_guard lock(tails_mutex_);
  const auto found = spectra_.find({key, length});
  return found == spectra_.end() ? nullptr : found->second;
}

void RoomCache::keep_spectrum(const TailKey& key, std::uint64_t length, Spectrum spectrum) {
  const std::lock_guard lock(tails_mutex_);
  spectra_[{key, length}] = std::move(spectrum);
}

Samples RoomCache::find_result(const hash::Digest& digest) {
  const std::lock_guard lock(results_mutex_);
  const auto found = results_.find(digest);
  return found == results_.end() ? nullptr : found->second;
}

void RoomCache::keep_result(const hash::Digest& digest, Samples samples) {
  const std::lock_guard lock(results_mutex_);
  results_[digest] = std::move(samples);
}

double RoomCache::floor(std::span<const float> audio, std::uint32_t rate,
                        double (*make)(std::span<const float>, std::uint32_t)) {
  // Found under the lock: threads rendering other mix types of the same stem wait for this one
  // instead of each reading the whole stem.
  const std::lock_guard lock(floors_mutex_);
  // The key holds the samples' address, not their content, so the audio must stay in place and
  // unchanged while the cache is in use. As make runs under the lock, it must not call floor on
  // this cache.
  const auto key = std::make_tuple(audio.data(), audio.size(), rate);
  if (const auto found = floors_.find(key); found != floors_.end()) return found->second;
  const double made = make(audio, rate);
  floors_.emplace(key, made);
  return made;
}

std::size_t RoomCache::entries() {
  std::size_t n = 0;
  {
    const std::lock_guard lock(results_mutex_);
    n += results_.size();
  }
  const std::lock_guard lock(tails_mutex_);
  return n + tails_.size();
}

Samples room_tail(TailContext& context, std::span<const double> signal, std::uint64_t length,
                  std::uint32_t rate, std::uint32_t seed, double decay, std::uint64_t out) {
  // Filled only when there is a cache, so the test on it near the end also guards the cache
  // pointer. It covers the signal and each parameter, with doubles taken by their exact bits.
  std::optional<hash::Digest> digest;
  if (context.cache != nullptr) {
    hash::Blake3 h;
    feed_u64(h, length);
    feed_u64(h, seed);
    feed_u64(h, std::bit_cast<std::uint64_t>(decay));
    feed_u64(h, rate);
    feed_u64(h, out);
    for (double v : signal) feed_u64(h, std::bit_cast<std::uint64_t>(v));
    digest = h.finish();
    if (auto hit = context.cache->find_result(*digest)) return hit;
  }
  const TailKey key{length, std::bit_cast<std::uint64_t>(decay), seed, rate};
  Samples response;
  for (const auto& [k, samples] : context.tails) {
    if (k == key) response = samples;
  }
  if (!response && context.cache != nullptr) {
    response = context.cache->find_tail(key);
    if (response) context.tails.emplace_back(key, response);
  }
  if (!response) {
    // No lock is held here, so two threads may both build one response; the same key gives the
    // same samples, so it doesn't matter whose is kept.
    response =
        std::make_shared<const std::vector<double>>(internal::room_response(length, rate, seed, decay));
    if (context.cache != nullptr) {
      context.cache->make_room(length * 8);
      context.cache->keep_tail(key, response);
    }
    context.tails.emplace_back(key, response);
  }

  std::vector<double> result;
  if (!signal.empty() && !response->empty()) {
    // The full length of a linear convolution: 1000 samples through a response of 4000 need 4999.
    // A shorter transform would wrap the end of the tail onto its start.
    const std::size_t n = signal.size() + response->size() - 1;
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < signal.size(); ++i) x[i] = signal[i];
    // The response's transform at this length serves every signal of the length: the stems of
    // an edit ring on over the same stretch.
    Spectrum spectrum = context.cache != nullptr ? context.cache->find_spectrum(key, n) : nullptr;
    if (!spectrum) {
      std::vector<std::complex<double>> y(n);
      for (std::size_t i = 0; i < response->size(); ++i) y[i] = (*response)[i];
      internal::transform(y, false);
      spectrum = std::make_shared<const std::vector<std::complex<double>>>(std::move(y));
      if (context.cache != nullptr) {
        context.cache->make_room(n * sizeof(std::complex<double>));
        context.cache->keep_spectrum(key, n, spectrum);
      }
    }
    internal::transform(x, false);
    const auto& y = *spectrum;
    for (std::size_t i = 0; i < n; ++i) x[i] *= y[i];
    internal::transform(x, true);
    result.resize(n);
    for (std::size_t i = 0; i < n; ++i) result[i] = x[i].real() / static_cast<double>(n);
  }
  // Besides cutting or padding, this fills the result with zeros when the signal or the response
  // was empty.
  result.resize(out, 0.0);
  auto shared = std::make_shared<const std::vector<double>>(std::move(result));
  if (digest) {
    context.cache->make_room(out * 8);
    context.cache->keep_result(*digest, shared);
  }
  return shared;
}

namespace internal {

std::vector<double> room_response(std::uint64_t length, std::uint32_t rate, std::uint32_t seed,
                                  double decay) {
  std::vector<double> out(length);
  // The rate divides the exponent so that the smoothing covers about the same stretch of time at
  // different rates.
  const double a = std::exp(-15707.963267948966 / static_cast<double>(rate));
  std::uint32_t x = seed;
  double lp = 0;
  for (std::uint64_t i = 0; i < length; ++i) {
    x = x * 1664525U + 1013904223U;
    // The upper 24 bits become a value from -1 to just below 1. The generator relies on unsigned
    // wrap-around, which is well defined and keeps the sequence repeatable.
    const double w = 2.0 * static_cast<double>(x >> 8) * 0x1p-24 - 1.0;
    lp = lp + (1.0 - a) * (w - lp);
    const double hp = w - lp;
    const double t = static_cast<double>(i) / rate;
    // Each factor reaches 0.001, or -60 dB, when t equals its own decay time. With decay 3 the
    // lows get there at 3 s and the highs at 0.4 * 3 = 1.2 s.
    out[i] = lp * std::pow(10.0, -3.0 * t / decay) + hp * std::pow(10.0, -3.0 * t / (0.4 * decay));
  }
  return out;
}

}  // namespace internal

}  // namespace quor_core::cutdown::render
