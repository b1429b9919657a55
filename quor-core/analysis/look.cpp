/*
 * Packs sound measurements into hex strings, one byte per value. Both builders check their inputs
 * first and return an empty string if one is unusable, then scale each value and append it through
 * one helper that clamps to 0..1. A value is known by its position alone, so the order of the
 * calls is the format.
 */
#include "quor-core/analysis/look.hpp"

#include <algorithm>
#include <cmath>

#include "quor-core/base/numbers.hpp"

namespace quor_core::look {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// A value clamped to 0..1 as one byte, two hex digits. NaN counts as 0.
void put(std::string& out, double v) {
  // The test is negated because every comparison with NaN is false.
  if (!(v > 0.0)) v = 0.0;
  if (v > 1.0) v = 1.0;
  // For example, 0.5 gives 127.5, which rounds to 128 and is written as 80.
  const auto byte = static_cast<unsigned>(numbers::round_half_away(v * 255.0));
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

// Milliseconds of `frames` at `rate` on a log scale from 1 ms to 10 s.
double log_ms(std::uint64_t frames, std::uint32_t rate) {
  // `rate` must not be 0, which shape_hex checks first. The scale spans four decades: 10 ms gives
  // log10(10) / 4 = 0.25.
  const double ms = static_cast<double>(frames) * 1000.0 / static_cast<double>(rate);
  return std::log10(std::max(ms, 1.0)) / 4.0;
}

}  // namespace

std::string from_profile(const features::SoundProfile& p, std::optional<double> duration_secs) {
  if (!duration_secs || !(*duration_secs > 0.0) || !(p.centroid_hz > 0.0f)) return {};
  std::string out;
  out.reserve(18);
  put(out, p.low);
  put(out, p.voice);
  put(out, p.high);
  put(out, std::log(std::max(static_cast<double>(p.centroid_hz) / 60.0, 1.0)) / std::log(16000.0 / 60.0));
  put(out, p.noisiness);
  put(out, static_cast<double>(p.punch_db) / 30.0);
  put(out, p.active);
  put(out, p.tonal);
  put(out, std::log(std::max(*duration_secs / 0.03, 1.0)) / std::log(20.0 / 0.03));
  return out;
}

std::string shape_hex(std::span<const float> tone, const std::optional<model::Envelope>& envelope,
                      bool rate_known, std::uint32_t rate, float width) {
  if (!envelope || !rate_known || rate == 0 || tone.size() != 16) return {};
  std::string out;
  out.reserve(42);
  for (const float t : tone) put(out, (static_cast<double>(t) + 60.0) / 60.0);
  put(out, log_ms(envelope->attack_frames, rate));
  put(out, log_ms(envelope->decay_frames, rate));
  put(out, log_ms(envelope->tail_frames, rate));
  put(out, (static_cast<double>(envelope->sustain_db) + 60.0) / 60.0);
  put(out, width);
  return out;
}

}  // namespace quor_core::look
