#include "app/metadata/package.hpp"

#include <string>

#include "app/metadata/write.hpp"
#include "app/paths.hpp"
#include "app/studio/note.hpp"
#include "fmt/format.h"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/package.hpp"

namespace quor_app::tags {

namespace package = quor_core::metadata::package;

Answer meta_package_preview(Call& call) {
  QUOR_TRY_ANSWER(auto request, call.arg<package::PackageRequest>("request"));
  return json_answer(package::preview(request));
}

Answer meta_package_undo(Call& call) {
  QUOR_TRY_ANSWER(auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(auto folder, checked_path(folder_text));
  QUOR_TRY_ANSWER(auto undone, package::undo(folder));
  const auto unrecorded =
      studio::note(call.app(), quor_core::audit::Action::MetadataUndo, folder,
                   fmt::format("Delivery folder taken back ({} files removed)", undone.removed),
                   undone.removed, std::nullopt);
  return studio::with_note(removed_answer(undone.removed, undone.folder_kept), unrecorded);
}

}  // namespace quor_app::tags
