/*
 * Turns command arguments into calls on the core CSV code and its results into JSON answers.
 * Import checks the path, reads the bytes under a size cap, decodes them and matches rows to the
 * files sent along; export fills in missing links first and then builds the text. Nothing is kept
 * between calls.
 */
#include "app/metadata/csv.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/paths.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/csv.hpp"
#include "quor-core/metadata/presets.hpp"

namespace quor_app::tags {

namespace csv = quor_core::metadata::csv;

Answer meta_import_csv(Call& call) {
  QUOR_TRY_ANSWER(auto path_text, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto files, call.arg<std::vector<csv::TableFile>>("files"));
  QUOR_TRY_ANSWER(auto columns, call.optional_arg<std::vector<csv::Column>>("columns"));
  QUOR_TRY_ANSWER(auto path, checked_path(path_text));
  // A pipe or a device, read without waiting on it, gives nothing: that is no empty sheet.
  std::error_code ec;
  // A failed status call and a folder both pass on to read_text, which gives its own reason for
  // them.
  if (const auto st = std::filesystem::status(path, ec);
      !ec && !std::filesystem::is_regular_file(st) && !std::filesystem::is_directory(st))
    return std::unexpected("Couldn't read the CSV: " +
                           quor_core::error::plain_io(quor_core::error::IoError::from_errno(ESPIPE)));
  // The cap is inclusive: exactly 32 MiB is still read, one byte more gives kSheetTooBig.
  auto bytes = quor_core::files::read_text(path, kSheetMaxBytes, kSheetTooBig);
  if (!bytes) {
    if (bytes.error().kind() == quor_core::error::ErrorKind::Io)
      return std::unexpected("Couldn't read the CSV: " +
                             quor_core::error::plain_io(bytes.error().io_source()));
    return error_answer(bytes.error());
  }
  // Only a view, so `bytes` must stay alive until the sheet is decoded.
  const std::string_view raw = *bytes;
  auto preview = csv::import_csv(csv::decode_sheet(raw), files, columns);
  if (!preview) return error_answer(preview.error());
  return json_answer(*preview);
}

Answer meta_export_csv(Call& call) {
  QUOR_TRY_ANSWER(auto files, call.arg<std::vector<csv::TableFile>>("files"));
  QUOR_TRY_ANSWER(auto columns, call.arg<std::vector<csv::Column>>("columns"));
  QUOR_TRY_ANSWER(auto sheet, call.optional_arg<csv::Template>("template"));
  // A file sent without its link gets the one the delivery's names give it; a sent link stays.
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& f : files) paths.push_back(f.rel_path);
  // Computed from all paths together, including files that already have a link; the result is
  // matched back by index, so `paths` must keep the order of `files`.
  const auto links = quor_core::metadata::presets::links(paths);
  for (std::size_t i = 0; i < files.size() && i < links.size(); ++i)
    if (!files[i].link) files[i].link = links[i];
  return json_answer(csv::export_csv(files, columns, sheet));
}

Answer meta_zelv_mapping(Call&) { return json_answer(csv::zelv_mapping()); }

}  // namespace quor_app::tags
