// The records a finished session keeps for other tools and for people: the JSON export (settings
// and one entry per track, with positions, groups and hashes) and the same tracks as a CSV sheet.
// The build record itself is `build::Manifest` (model/build_records.hpp).
//
//   QUOR_TRY(auto json, build::export_json(plan, root, platform::now_unix()));
//   const auto csv = build::export_csv(plan);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quor-core/base/error.hpp"
#include "quor-core/session/plan.hpp"

namespace quor_core::build {

// The export's JSON text: one object, keys in byte order, pretty with two spaces. `created_unix`
// is the time of the export. Errors: Internal when the text can't be produced (the build must
// not leave an empty export behind and call itself done).
[[nodiscard]] Result<std::string> export_json(const BuildPlan& plan, const std::filesystem::path& root,
                                              std::int64_t created_unix);

// The tracks as CSV: a header line, then one line per item, line feeds, no byte-order mark. The
// four text columns are always quoted. A text cell a spreadsheet would run as a formula
// (`text::csv_runs_as_formula`: first character = + - @, tab or carriage return, and not a plain
// number) gets a leading apostrophe.
[[nodiscard]] std::string export_csv(const BuildPlan& plan);

}  // namespace quor_core::build
