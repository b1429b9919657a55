// The duplicate samples of a scanned library, for the Samples screen.
#pragma once

#include "app/call.hpp"

namespace quor_app::library_mode {

// sample_duplicates: root (text). The library's duplicate sets, most spare bytes first; [] when
// there are none. Reads only the last scan's items and changes nothing. Errors: the path check's
// sentence, "Scan the library first.", or the table being unusable.
[[nodiscard]] Answer sample_duplicates(Call& call);

}  // namespace quor_app::library_mode
