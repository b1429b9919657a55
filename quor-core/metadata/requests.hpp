// What the metadata screen asks of the back end: a write request (which files get which metadata,
// written into copies or the originals), a package request (tagged copies, rights lines and a CSV
// sheet for a delivery) and the table files that CSV import and export work on. They arrive as
// command arguments, already parsed; nothing writes them.
//
//   auto request = json::read_value<apply::WriteRequest>(*args.find("request"));
//   auto files = json::read_value<std::vector<csv::TableFile>>(*args.find("files"));
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/metadata/apply.hpp"
#include "quor-core/metadata/csv.hpp"
#include "quor-core/metadata/field.hpp"
#include "quor-core/metadata/presets.hpp"

namespace quor_core::metadata::apply {

// Both keys required; the array form is exactly [items, target].
struct WriteRequest {
  std::vector<WriteItem> items;
  Target target;
  friend bool operator==(const WriteRequest&, const WriteRequest&) = default;
};
QUOR_JSON_RECORD(WriteRequest);

}  // namespace quor_core::metadata::apply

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

namespace quor_core::metadata::csv {

// One row of the metadata table; "link" is none when missing or null. The array form holds two or
// three values. The commands read a JSON array of these, kept in order.
struct TableFile {
  std::string rel_path;  // relative to the table's folder; the command checks it
  FieldMap meta;
  std::optional<Link> link;
  friend bool operator==(const TableFile&, const TableFile&) = default;
};
QUOR_JSON_RECORD(TableFile);

}  // namespace quor_core::metadata::csv
