/*
 * Finds timing shifts by sliding one onset envelope over another and keeping the lag with the
 * highest Pearson correlation. same_recording searches envelopes reduced to a fifth of their
 * frames, then refines around the winner at full resolution; offsets compares each stem with the
 * sum of its references in a single full-resolution search. Both turn away envelopes with too few
 * strong frames, and both report the winning lag divided by 25 as seconds.
 */
#include "quor-core/review/align.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quor_core::align {
namespace {

constexpr float kFramesPerSecond = 25.0f;

bool usable(std::span<const std::uint8_t> e) {
  return std::ranges::count_if(e, [](std::uint8_t v) { return v >= 40; }) >= 8;
}

std::vector<float> floats(std::span<const std::uint8_t> e, std::size_t length = 0) {
  std::vector<float> out(std::max(length, e.size()), 0.0f);
  for (std::size_t i = 0; i < e.size(); ++i) out[i] = static_cast<float>(e[i]);
  return out;
}

// Keeps the peak of each five frames, not the mean, so a one-frame attack stays at full height;
// the last group may be shorter.
std::vector<float> coarse(const std::vector<float>& e) {
  std::vector<float> out;
  for (std::size_t i = 0; i < e.size(); i += 5) {
    float m = 0.0f;
    for (std::size_t j = i; j < std::min(i + 5, e.size()); ++j) m = std::max(m, e[j]);
    out.push_back(m);
  }
  return out;
}

struct Best {
  int lag = 0;
  float value = std::numeric_limits<float>::lowest();
};

template <class F>
Best search(int from, int to, F&& at) {
  Best best;
  for (int lag = from; lag <= to; ++lag) {
    const float c = at(lag);
    // Strictly greater, so the lowest of equal lags wins: when all score 0 the lag is `from`, and
    // callers must check the value before using it.
    if (c > best.value) best = {lag, c};
  }
  return best;
}

}  // namespace

float correlation_at(std::span<const float> a, std::span<const float> b, int lag, int min_pairs) {
  const long la = static_cast<long>(a.size()), lb = static_cast<long>(b.size());
  const long from = std::max<long>(lag, 0);
  // Keeps j and j - lag inside the shorter length: with 100 frames each, lag 10 pairs j 10 to 99
  // and lag -10 pairs j 0 to 89.
  const long to = std::min(la, lb) + std::min<long>(lag, 0);
  const long n = to - from;
  if (n < min_pairs) return 0.0f;
  float ma = 0.0f, mb = 0.0f;
  for (long j = from; j < to; ++j) {
    ma += a[static_cast<std::size_t>(j)];
    mb += b[static_cast<std::size_t>(j - lag)];
  }
  ma /= static_cast<float>(n);
  mb /= static_cast<float>(n);
  float cov = 0.0f, sa = 0.0f, sb = 0.0f;
  for (long j = from; j < to; ++j) {
    const float da = a[static_cast<std::size_t>(j)] - ma;
    const float db = b[static_cast<std::size_t>(j - lag)] - mb;
    cov += da * db;
    sa += da * da;
    sb += db * db;
  }
  if (sa <= 1e-6f || sb <= 1e-6f) return 0.0f;
  return cov / (std::sqrt(sb) * std::sqrt(sa));
}

std::optional<Match> same_recording(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.empty() || b.empty() || !usable(a) || !usable(b)) return std::nullopt;
  const auto fa = floats(a), fb = floats(b);
  const auto ca = coarse(fa), cb = coarse(fb);
  const Best c = search(-50, 50, [&](int lag) { return correlation_at(ca, cb, lag, 20); });
  if (c.value < 0.5f) return Match{std::max(c.value, 0.0f), 0.0f};
  // A coarse lag of 2 searches frames 4 to 16, since grouping by five leaves the true lag
  // uncertain by several frames.
  const Best f = search(5 * c.lag - 6, 5 * c.lag + 6, [&](int lag) { return correlation_at(fa, fb, lag); });
  return Match{std::max(f.value, 0.0f), static_cast<float>(f.lag) / kFramesPerSecond};
}

std::vector<Offset> offsets(const std::vector<StemEnvelope>& stems) {
  std::vector<const StemEnvelope*> live;
  for (const auto& s : stems)
    if (usable(s.onsets)) live.push_back(&s);
  if (live.size() < 3) return {};
  std::size_t width = 0;
  for (const auto* s : live) width = std::max(width, s->onsets.size());
  std::vector<Offset> found;
  for (const auto* x : live) {
    std::vector<const StemEnvelope*> refs;
    for (const auto* s : live)
      if (s->drums && s->name != x->name) refs.push_back(s);
    if (refs.size() < 2) {
      refs.clear();
      for (const auto* s : live)
        if (s->name != x->name) refs.push_back(s);
    }
    if (refs.size() < 2) continue;
    std::vector<float> reference(width, 0.0f);
    for (const auto* r : refs)
      for (std::size_t i = 0; i < r->onsets.size(); ++i) reference[i] += static_cast<float>(r->onsets[i]);
    const auto own = floats(x->onsets, width);
    const float zero = std::max(correlation_at(own, reference, 0), 0.0f);
    const Best best = search(-200, 200, [&](int lag) { return correlation_at(own, reference, lag); });
    // A shift counts from two frames (0.08 s) and must beat the unshifted fit by 0.25, so a
    // repeating part that fits nearly as well in place isn't reported.
    if (std::abs(best.lag) >= 2 && best.value >= 0.45f && best.value - zero >= 0.25f)
      found.push_back({x->name, static_cast<float>(best.lag) / kFramesPerSecond});
  }
  if (2 * found.size() > live.size()) return {};
  return found;
}

}  // namespace quor_core::align
