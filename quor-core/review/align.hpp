// Timing of onset envelopes (one byte per 40 ms frame, 25 frames a second): whether two files
// hold the same performance and how far apart their attacks lie, and which stems of a session
// sit ahead of or behind the others. Pure; all arithmetic in 32-bit floats.
//
//   if (auto m = align::same_recording(a.onsets, b.onsets); m && m->score >= 0.85f) ...
//   for (const auto& o : align::offsets(stems)) ...   // o.secs > 0: behind the others
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quor_core::align {

struct Match {
  float score = 0;  // correlation clamped to 0..1
  float secs = 0;   // positive when the first envelope's attacks come later
};

struct StemEnvelope {
  std::string name;  // the file's identity; equal names are the same file
  std::span<const std::uint8_t> onsets;
  bool drums = false;
};

struct Offset {
  std::string name;
  float secs = 0;  // positive: the file is behind the reference
  bool operator==(const Offset&) const = default;
};

// Nothing when either envelope is empty or has fewer than 8 frames of 40 or more.
[[nodiscard]] std::optional<Match> same_recording(std::span<const std::uint8_t> a,
                                                  std::span<const std::uint8_t> b);

// The stems whose timing is shifted against the others, in input order; empty with fewer than
// three usable envelopes or when more than half of them would be shifted.
[[nodiscard]] std::vector<Offset> offsets(const std::vector<StemEnvelope>& stems);

// Pearson correlation of frame j of `a` with frame j - lag of `b`; 0 with fewer than
// `min_pairs` pairs or a flat side.
[[nodiscard]] float correlation_at(std::span<const float> a, std::span<const float> b, int lag,
                                   int min_pairs = 50);

}  // namespace quor_core::align
