// Stereo pairs: mono files named as the left and right halves of one sound ("Piano L.wav" and
// "Piano R.wav"), in one folder, at one rate and lengths within 1 %.
//
//   auto side = pairs::side_from_name("Piano (L).wav");   // {"Piano", Side::Left}
//   auto found = pairs::find(considered);                   // sorted by lower-cased name
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/music_model.hpp"

namespace quor_core::pairs {

// One left/right pair of mono files.
struct StereoPair {
  std::string left;   // id of the file named as the left half
  std::string right;  // id of the file named as the right half
  std::string name;   // the common name, as the left file writes it
  std::string reason;
  music_model::Confidence confidence = music_model::Confidence::Medium;
  bool operator==(const StereoPair&) const = default;
};
QUOR_JSON_RECORD(StereoPair);

enum class Side { Left, Right };

// The common name and side a file name marks ("Drums_L.wav" gives "Drums", left); none for a
// name without a marker after a separator, or one that is only a marker ("R.wav").
[[nodiscard]] std::optional<std::pair<std::string, Side>> side_from_name(std::string_view file_name);

// A mono file named as one half of a stereo sound: the key it pairs under (its folder and common
// name, lower-cased), its common name as written, and its side.
struct NamedHalf {
  std::string key;
  std::string name;
  Side side = Side::Left;
};

// The half a file is named as; none for a file that is not a mono audio file with a side marker.
[[nodiscard]] std::optional<NamedHalf> named_half(const model::Asset& a);

// True when `a` and `b` are named as the left and right halves of one sound in one folder: one
// sound in two files, never two copies of it.
[[nodiscard]] bool named_halves(const model::Asset& a, const model::Asset& b);

// The pairs among `files` (the review's considered files, in the caller's order), sorted by
// lower-cased name, pairs of one name in the order of their left files.
[[nodiscard]] std::vector<StereoPair> find(const std::vector<const model::Asset*>& files);

}  // namespace quor_core::pairs
