// Band shape: the spectral envelope of a stretch of stereo audio in 24 logarithmically spaced
// bands from 60 Hz, in dB relative to its own mean. Joins compare the shapes before and after an
// edit point; stem roles compare a part's shape with the vocal's.
//
//   render::ShapeContext context;
//   auto shape = render::band_shape(stereo, 44100, from, to, context);   // none under 1024 frames
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quor_core::cutdown::render {

inline constexpr std::size_t kShapeBands = 24;

// What band shapes share within one call: analysis windows by length (at most 32). One caller at
// a time.
struct ShapeContext {
  std::vector<std::pair<std::size_t, std::shared_ptr<const std::vector<double>>>> windows;
};

// The shape of frames [start, end) of interleaved stereo `audio` (cut to the audio); none when
// fewer than 1024 frames remain. A band more than 60 dB under the strongest, or empty, is NaN.
[[nodiscard]] std::optional<std::array<double, kShapeBands>> band_shape(std::span<const float> audio,
                                                                        std::uint32_t rate,
                                                                        std::int64_t start, std::int64_t end,
                                                                        ShapeContext& context);

namespace internal {

// A double-precision transform of any length in place, forward or inverse (unnormalised). Safe
// from any thread.
void transform(std::vector<std::complex<double>>& data, bool inverse);

}  // namespace internal

}  // namespace quor_core::cutdown::render
