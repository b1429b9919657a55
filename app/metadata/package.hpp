// The metadata package commands: what each file of a package will carry, and taking a package back.
#pragma once

#include "app/call.hpp"

namespace quor_app::tags {

// request (package request). Answers [{"relPath", "meta"}], the values after the preset.
[[nodiscard]] Answer meta_package_preview(Call& call);
// root (source folder), request (package request), onEvent. Writes the tagged copies, "Metadata.csv"
// and the record; answers {"folder", "csv", "written", "skipped"}. Stopped by meta_cancel.
[[nodiscard]] Answer meta_package(Call& call);
// folder (the package's output folder). Answers {"removed", "folderKept"}.
[[nodiscard]] Answer meta_package_undo(Call& call);

}  // namespace quor_app::tags
