// The join detector's description ("joins_meta.json") and its filterbank files. The detector is
// built for one front end only, so its loader refuses a description of any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::cutdown::judge {

// One view of the front end, in samples and bands.
struct ViewSpec {
  std::uint64_t nfft = 0;
  std::uint64_t hop = 0;
  std::uint64_t frames = 0;
  std::uint64_t mels = 0;
  bool operator==(const ViewSpec&) const = default;
};
QUOR_JSON_RECORD(ViewSpec);

struct Meta {
  std::uint32_t format = 0;  // 0 when the file doesn't say
  std::uint32_t rate = 0;
  ViewSpec wide;
  ViewSpec zoom;
  float line = 0;  // the detector's line, a share from 0 to 1
  bool operator==(const Meta&) const = default;
};
QUOR_JSON_RECORD(Meta);

inline constexpr std::uint32_t kRate = 22050;
inline constexpr ViewSpec kWide{1024, 512, 172, 48};
inline constexpr ViewSpec kZoom{256, 128, 128, 32};
inline constexpr std::size_t kWideFilterbankFloats = (kWide.nfft / 2 + 1) * kWide.mels;
inline constexpr std::size_t kZoomFilterbankFloats = (kZoom.nfft / 2 + 1) * kZoom.mels;

// Whether a description read from "joins_meta.json" is the detector's own front end (rate 22050,
// format 0 or 1, exactly the two views above) with a line between 0 and 1. Fails (Internal) with
// "the join detector's front end isn't this one" or "the join detector's line isn't a share".
[[nodiscard]] Result<void> accept(const Meta& meta);

// The numbers of "joins_melfb_wide.f32" and "joins_melfb_zoom.f32"; fail (Internal) when the file
// holds another count than the fixed views need.
[[nodiscard]] Result<std::vector<float>> wide_filterbank(std::span<const std::byte> bytes);
[[nodiscard]] Result<std::vector<float>> zoom_filterbank(std::span<const std::byte> bytes);

}  // namespace quor_core::cutdown::judge
