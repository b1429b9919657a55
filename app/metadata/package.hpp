// The metadata package commands: what each file of a package will carry, and taking a package back.
#pragma once

#include "app/call.hpp"

namespace quor_app::tags {

// request (package request). Answers [{"relPath", "meta"}], the values after the preset.
[[nodiscard]] Answer meta_package_preview(Call& call);
// folder (the package's output folder). Answers {"removed", "folderKept"}.
[[nodiscard]] Answer meta_package_undo(Call& call);

}  // namespace quor_app::tags
