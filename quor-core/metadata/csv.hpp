// Metadata spreadsheets: what each column of a sheet holds, a customer's own sheet kept as a
// template, a row's link to its parent track, the table rows ("files") that CSV import and export
// receive from the screen; reading a sheet into the table and writing the table as a sheet.
//
//   QUOR_TRY(auto preview, csv::import_csv(csv::decode_sheet(bytes), files, std::nullopt));
//   std::string text = csv::export_csv(files, csv::zelv_mapping().columns, preview.sheet_template);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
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

// --- Reading a sheet ---------------------------------------------------------------------------

// The text of a sheet's bytes: UTF-16 after a byte-order mark (FF FE little-endian, FE FF
// big-endian); UTF-8 when they are valid UTF-8; otherwise one character per byte,
// read as Windows-1252 where that code page gives 0x80 to 0x9F a character (its quotes, dashes,
// euro sign...) and as ISO-8859-1 everywhere else, so E9 is é and 93 is a left double quote, not
// a control character.
[[nodiscard]] std::string decode_sheet(std::string_view bytes);

// The records of a CSV text: a leading byte-order mark dropped; the delimiter the one a first
// line "sep=;" names (that line dropped), else the one of comma, semicolon and tab counted most
// often outside quotes in the first record (a tie goes to the later of the three); double quotes as
// spreadsheets write them; records of one empty field dropped. Cells are not trimmed and records may differ
// in length. Never fails.
[[nodiscard]] std::vector<std::vector<std::string>> parse(std::string_view text);

// One column per header, mapped by the known header words (case, spaces and punctuation aside);
// an unknown word, or a meaning an earlier column already holds (the list fields aside), is
// `Ignore`.
[[nodiscard]] std::vector<Column> auto_map(std::span<const std::string> headers);

// A cell as a value: trimmed, and without the apostrophe a spreadsheet export puts before a
// leading =, +, -, @, tab or carriage return to keep it from running as a formula (and before
// apostrophes that come ahead of one, which the export guards the same way).
[[nodiscard]] std::string cell_value(std::string_view cell);

// One data record of an imported sheet: its 1-based number, the file it matched ("path", "file
// name" or "title") and the cleaned values it carries.
struct ImportRow {
  std::uint64_t row = 0;
  std::optional<std::string> rel_path;
  std::optional<std::string> matched_by;
  FieldMap values;
  friend bool operator==(const ImportRow&, const ImportRow&) = default;
};
QUOR_JSON_RECORD(ImportRow);

// The preview of an import; only written.
struct ImportResult {
  std::vector<std::string> headers;
  std::vector<Column> columns;
  std::vector<ImportRow> rows;
  std::vector<std::string> files_without_row;
  std::vector<std::string> notes;
  Template sheet_template;  // "template"
};
QUOR_JSON_RECORD(ImportResult);

inline constexpr std::string_view kEmptySheet = "This CSV is empty.";

// Maps the sheet's columns (the given ones when there is one per header, else `auto_map`) and
// matches each data record to at most one of `files` by path, then file name, then title. What
// doesn't match, or matches a file twice, shows in the rows and notes. Errors: Message
// `kEmptySheet` when the text holds no record.
[[nodiscard]] Result<ImportResult> import_csv(std::string_view text, std::span<const TableFile> files,
                                              const std::optional<std::vector<Column>>& columns);

// --- Writing a sheet ---------------------------------------------------------------------------

// A named column layout: {"name", "columns"}.
struct Mapping {
  std::string name;
  std::vector<Column> columns;
  friend bool operator==(const Mapping&, const Mapping&) = default;
};
QUOR_JSON_RECORD(Mapping);

// The product's own layout, "Zelv (every field)": file name, path, the 20 fields by their labels,
// and the four link columns.
[[nodiscard]] Mapping zelv_mapping();

// The table as CSV rows: with no template, a header row of the columns that aren't ignored and a
// row per file; with one, the customer's sheet with each matched row's field and link cells
// filled from its file, then a row for each file the sheet never named. Values taken from the
// files (tags, names) that would run as a spreadsheet formula get a leading apostrophe; the
// template's own cells are written as they came. Never fails.
[[nodiscard]] std::vector<std::vector<std::string>> export_rows(std::span<const TableFile> files,
                                                                std::span<const Column> columns,
                                                                const std::optional<Template>& sheet);

// `export_rows` as CSV text (`to_text`).
[[nodiscard]] std::string export_csv(std::span<const TableFile> files, std::span<const Column> columns,
                                     const std::optional<Template>& sheet);

// UTF-8 with a byte-order mark, cells joined by commas, every row ended by CR LF. A cell holding
// a line break, a double quote, a comma, a semicolon or a tab, or beginning or ending with a
// space, is quoted with its quotes doubled, so that `parse` reads the rows back as they were
// whenever the first row has two cells or more. Never fails.
[[nodiscard]] std::string to_text(const std::vector<std::vector<std::string>>& rows);

}  // namespace quor_core::metadata::csv

// The column target is tagged by "kind" with its data beside it under "field", and reads an index
// only when "field" comes first, so it has its own codec.
QUOR_JSON_CODEC(quor_core::metadata::csv::Target);
