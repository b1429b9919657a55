// The user's choices for a fixed copy ("make it pass"): where it goes, the tags and rights lines
// written into it, the tempo and key used in file names, grouped stems or every stem, and the
// confirmed track details. They arrive as a command argument, already parsed; nothing writes them.
//
//   auto options = json::read_value<fix::FixOptions>(*args.find("options"));
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "quor-core/json/fwd.hpp"
#include "quor-core/metadata/presets.hpp"
#include "quor-core/model/metadata_field.hpp"

namespace quor_core::delivery::fix {

// Every key has a value when missing, so {} and [] are complete options; the array form holds up
// to seven values. Null stands for none only for "destination", "bpm" and "key".
struct FixOptions {
  std::optional<std::filesystem::path> destination;  // none: beside the delivery
  metadata::FieldMap tags;
  metadata::presets::RightsInput rights;
  std::optional<std::string> bpm;  // as typed; not parsed here
  std::optional<std::string> key;  // as typed; not parsed here
  bool grouped_stems = false;
  metadata::FieldMap track;
  friend bool operator==(const FixOptions&, const FixOptions&) = default;
};
QUOR_JSON_RECORD(FixOptions);

}  // namespace quor_core::delivery::fix
