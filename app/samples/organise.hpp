// Organising a scanned sample library, for the Samples screen: the plan shown before a run.
#pragma once

#include "app/call.hpp"

namespace quor_app::library_mode {

// plan_organise: root (text), request (an organise request). What an organise of the library would
// do, from its last scan's items; reads the disk only and takes no busy flag. Errors: the path
// checks' sentences (the root's, a copy destination's), "Scan the library first.", the plan's
// sentence (a destination that is not a folder), the JSON writer's for a path that is not UTF-8.
[[nodiscard]] Answer plan_organise(Call& call);

}  // namespace quor_app::library_mode
