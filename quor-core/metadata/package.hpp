// What the metadata screen asks of a delivery package: tagged copies of the chosen files, the
// rights lines, and a CSV sheet of the chosen columns (or filled into the customer's template).
// It arrives as a command argument, already parsed; nothing writes it.
//
//   auto request = json::read_value<package::PackageRequest>(*args.find("request"));
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/metadata/apply.hpp"
#include "quor-core/metadata/csv.hpp"
#include "quor-core/metadata/presets.hpp"

namespace quor_core::metadata::package {

// "rights" is four empty lines when missing and "template" none when missing or null; every other
// key is required. The array form holds five or six values.
struct PackageRequest {
  std::vector<apply::WriteItem> items;
  std::filesystem::path destination;  // taken as written; the command checks it
  presets::EmbedPreset preset;
  presets::RightsInput rights;
  std::vector<csv::Column> columns;
  std::optional<csv::Template> sheet_template;  // "template"
  friend bool operator==(const PackageRequest&, const PackageRequest&) = default;
};
QUOR_JSON_RECORD(PackageRequest);

}  // namespace quor_core::metadata::package
