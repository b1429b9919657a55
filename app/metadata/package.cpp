/*
 * Previews, builds and takes back delivery folders. A preview just computes values, while building
 * and undoing do their file work first, then note it through studio::note and pass what that
 * returns on with the answer. A build or undo that fails returns early, so no note is made for it.
 */
#include "app/metadata/package.hpp"

#include <string>

#include "app/metadata/progress.hpp"
#include "app/metadata/write.hpp"
#include "app/paths.hpp"
#include "app/studio/note.hpp"
#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/package.hpp"

namespace quor_app::tags {

namespace package = quor_core::metadata::package;
namespace csv = quor_core::metadata::csv;

Answer meta_package_preview(Call& call) {
  QUOR_TRY_ANSWER(auto request, call.arg<package::PackageRequest>("request"));
  return json_answer(package::preview(request));
}

Answer meta_package(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<package::PackageRequest>("request"));
  const Channel events = call.channel("onEvent");
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  // Cleared once both arguments and the path have passed, just before the run that is handed the
  // flag.
  CANCEL.store(false, std::memory_order_relaxed);
  // The callback keeps a reference to events, so events has to stay alive until package::run
  // returns.
  const auto progress = meta_progress_to(events);
  // The package run takes its CSV writer as a callback; this one forwards to the table export.
  auto sheet = [](const std::vector<csv::TableFile>& files, const std::vector<csv::Column>& columns,
                  const std::optional<csv::Template>& sheet_template) {
    return csv::export_csv(files, columns, sheet_template);
  };
  QUOR_TRY_ANSWER(auto made, package::run(root, request, sheet, progress, CANCEL));
  const auto unrecorded =
      studio::note(call.app(), quor_core::audit::Action::MetadataWrite, root,
                   fmt::format("Delivery folder with {} tagged files and Metadata.csv", made.write.written),
                   made.write.written, made.folder);
  QUOR_TRY_ANSWER(auto folder, json_answer(made.folder));
  QUOR_TRY_ANSWER(auto sheet_path, json_answer(made.csv));
  QUOR_TRY_ANSWER(auto skipped, skipped_json(made.write.skipped));
  // Folder, csv and skipped are already JSON text and go in without quotes; written is a plain
  // number.
  return studio::with_note(fmt::format(R"({{"folder":{},"csv":{},"written":{},"skipped":{}}})", folder,
                                       sheet_path, made.write.written, skipped),
                           unrecorded);
}

Answer meta_package_undo(Call& call) {
  QUOR_TRY_ANSWER(auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(auto folder, checked_path(folder_text));
  QUOR_TRY_ANSWER(auto undone, package::undo(folder));
  // The last argument, the new folder when a package is built, is empty here because an undo makes
  // none.
  const auto unrecorded = studio::note(call.app(), quor_core::audit::Action::MetadataUndo, folder,
                                       fmt::format("Delivery folder taken back ({} removed)",
                                                   quor_core::text::count(undone.removed, "file", "files")),
                                       undone.removed, std::nullopt);
  return studio::with_note(removed_answer(undone.removed, undone.folder_kept), unrecorded);
}

}  // namespace quor_app::tags
