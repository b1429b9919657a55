// Suggested metadata for one file of the metadata table.
#pragma once

#include "app/call.hpp"

namespace quor_app::tags {

// meta_suggest: "path", one audio file. A JSON array of {"field", "value", "confidence",
// "reason"}, possibly empty. Errors: the path check's, `kNoDataFolder`, the file's own.
[[nodiscard]] Answer meta_suggest(Call& call);

}  // namespace quor_app::tags
