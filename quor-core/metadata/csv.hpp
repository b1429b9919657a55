// The records of metadata spreadsheets: what each column of a sheet holds, a customer's own sheet
// kept as a template, a row's link to its parent track, and the table rows ("files") that CSV
// import and export receive from the screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/json/codec_fwd.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/metadata_field.hpp"

namespace quor_core::metadata::csv {

// "fileName", "path", "field", "relation", "parentTitle", "parentFile", "versionOf", "ignore".
enum class TargetKind : std::uint8_t {
  FileName,
  Path,
  Field,
  Relation,
  ParentTitle,
  ParentFile,
  VersionOf,
  Ignore
};
QUOR_JSON_ENUM(TargetKind);

// What a column holds: {"kind": ...}, with "field" beside it for the kind "field" only. On
// reading, "field" of another kind must be null; given before "kind" in the text, "field" may also
// be a field's index 0 to 19. The array form is [kind, content].
struct Target {
  TargetKind kind = TargetKind::Ignore;
  std::optional<Field> field;  // set exactly when `kind` is Field
  friend bool operator==(const Target&, const Target&) = default;
};

// One column: "header" and "target" required; the array form is exactly [header, target].
struct Column {
  std::string header;
  Target target;
  friend bool operator==(const Column&, const Column&) = default;
};
QUOR_JSON_RECORD(Column);

// A customer's sheet; all three keys required, the lists need not match in length.
struct Template {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::optional<std::string>> row_files;  // the file each row was matched to
  friend bool operator==(const Template&, const Template&) = default;
};
QUOR_JSON_RECORD(Template);

// A row's link to its parent track; every key required, null stands for no link. Only read.
struct Link {
  std::string relation;
  std::string parent_title;
  std::string parent_file;
  std::string version;
  friend bool operator==(const Link&, const Link&) = default;
};
QUOR_JSON_RECORD(Link);

// One row of the metadata table as the screen sends it; "link" is none when missing or null. The
// array form holds two or three values. The commands read a JSON array of these, kept in order.
struct TableFile {
  std::string rel_path;  // relative to the table's folder; the command checks it
  FieldMap meta;
  std::optional<Link> link;
  friend bool operator==(const TableFile&, const TableFile&) = default;
};
QUOR_JSON_RECORD(TableFile);

}  // namespace quor_core::metadata::csv

// The column target is tagged by "kind" with its data beside it under "field", and reads an index
// only when "field" comes first, so it has its own codec.
QUOR_JSON_CODEC(quor_core::metadata::csv::Target);
