// meta_read_folder: a folder's audio files with their tags, one row each, for the metadata table.
#pragma once

#include "app/call.hpp"

namespace quor_app::tags {

// root (text). Lets the player read the folder, clears the metadata stop flag and answers the
// rows [{"relPath", "absPath", "fileName", "format", "meta", "sources", "error"}].
[[nodiscard]] Answer meta_read_folder(Call& call);

}  // namespace quor_app::tags
