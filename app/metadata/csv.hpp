// The metadata table as a spreadsheet: importing a CSV into a preview of which row goes to which
// file, exporting the table (in the product's layout, a saved one or the customer's own sheet) as
// CSV text, and the product's own column layout.
#pragma once

#include "app/call.hpp"

namespace quor_app::tags {

inline constexpr std::string_view kSheetTooBig = "That file is too big to be a metadata spreadsheet.";
inline constexpr std::uint64_t kSheetMaxBytes = 32ULL * 1024 * 1024;

// meta_import_csv: "path" (the CSV file), "files" (the table), "columns" (optional layout). The
// import preview; nothing is written. Errors: the path check's sentence, `kSheetTooBig`, "Couldn't
// read the CSV: {}", "This CSV is empty.".
[[nodiscard]] Answer meta_import_csv(Call& call);

// meta_export_csv: "files", "columns", "template" (optional). The CSV text as a JSON string.
[[nodiscard]] Answer meta_export_csv(Call& call);

// meta_zelv_mapping: the layout "Zelv (every field)" as {"name", "columns"}.
[[nodiscard]] Answer meta_zelv_mapping(Call& call);

}  // namespace quor_app::tags
