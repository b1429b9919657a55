// The records of a stems plan: how stems are made, each stem to be written, each summed stem or
// alternate mix, and the picture a stems delivery is cut to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/json/fwd.hpp"

namespace quor_core::stems {

// "allChannels" or "grouped".
enum class StemMode : std::uint8_t { AllChannels, Grouped };
QUOR_JSON_ENUM(StemMode);

// One stem to be written; only written. "goesInto" is left out when the stem is not summed.
struct StemItem {
  std::string asset_id;
  std::string name;
  std::string source_rel;
  std::string file;
  double lead_secs = 0;  // silence put before the audio to keep it in time
  std::optional<std::string> changes;
  std::optional<std::string> goes_into;
  friend bool operator==(const StemItem&, const StemItem&) = default;
};
QUOR_JSON_RECORD(StemItem);

// One summed stem or alternate mix; only written. "compareWith" is left out when there is none.
struct SumItem {
  std::string name;
  std::string file;
  std::vector<std::string> tracks;
  std::optional<std::string> compare_with;
  // Kept for the run, not sent: the planned tracks summed and the one compared with, by index.
  std::vector<std::size_t> members = {};
  std::optional<std::size_t> compare_track = std::nullopt;
  friend bool operator==(const SumItem&, const SumItem&) = default;
};
QUOR_JSON_RECORD(SumItem);

// The picture: every key may be missing (no length, empty texts); null stands for no picture.
struct PictureInfo {
  std::optional<double> length_secs;
  std::string start_timecode;
  std::string frame_rate;
  friend bool operator==(const PictureInfo&, const PictureInfo&) = default;
};
QUOR_JSON_RECORD(PictureInfo);

}  // namespace quor_core::stems
