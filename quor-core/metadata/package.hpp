// What the metadata screen asks of a delivery package: tagged copies of the chosen files, the
// rights lines, and a CSV sheet of the chosen columns (or filled into the customer's template).
// It arrives as a command argument, already parsed; nothing writes it.
//
//   auto request = json::read_value<package::PackageRequest>(*args.find("request"));
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// What one file of a package will carry: its field map after the preset.
using PreviewItem = apply::WriteItem;

// Per item, in order: its values cleaned, the preset applied with the rights, cleaned again.
[[nodiscard]] std::vector<PreviewItem> preview(const PackageRequest& request);

// The sheet's rows: each item with its link to its track, computed over these items only.
[[nodiscard]] std::vector<csv::TableFile> table_files(const std::vector<PreviewItem>& items);

// The package record ".zelv/Zelv Audio package.json": the sheet's name and its content hash.
struct Record {
  std::string csv;
  std::string sha256;  // the content hash of the sheet (not a SHA-256 digest)
  friend bool operator==(const Record&, const Record&) = default;
};
QUOR_JSON_RECORD(Record);
inline constexpr std::string_view kRecordPath = ".zelv/Zelv Audio package.json";
inline constexpr std::string_view kSheetName = "Metadata.csv";
[[nodiscard]] std::string record_text(const Record& record);
// None when the text is not a package record.
[[nodiscard]] std::optional<Record> record_from_text(std::string_view text);

// The sheet's text from its rows, columns and template (the CSV export's writer).
using SheetWriter =
    std::function<std::string(const std::vector<csv::TableFile>&, const std::vector<csv::Column>&,
                              const std::optional<csv::Template>&)>;

struct PackageOutcome {
  std::filesystem::path folder;
  std::filesystem::path csv;
  apply::WriteOutcome write;
};

// Writes the tagged copies of the preview into the destination (the metadata write), then the
// sheet of the files written and the record. Errors: Message "Choose at least one file to
// deliver." for no items; the write's errors (nothing further is written); Io at the sheet.
[[nodiscard]] Result<PackageOutcome> run(const std::filesystem::path& root, const PackageRequest& request,
                                         const SheetWriter& sheet, const apply::WriteProgress& progress,
                                         const std::atomic<bool>& cancel);

// Takes a package back: the sheet when it is as written, the record, then the copies as the
// copies undo does. Errors: those of the copies undo.
[[nodiscard]] Result<apply::CopiesUndo> undo(const std::filesystem::path& folder);

}  // namespace quor_core::metadata::package
