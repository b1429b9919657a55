// Organising a scanned sample library, for the Samples screen: the plan shown before a run.
#pragma once

#include "app/call.hpp"

namespace quor_app::library_mode {

// plan_organise: root (text), request (an organise request). What an organise of the library would
// do, from its last scan's items; reads the disk only and takes no busy flag. Errors: the path
// checks' sentences (the root's, a copy destination's), "Scan the library first.", the plan's
// sentence (a destination that is not a folder), the JSON writer's for a path that is not UTF-8.
[[nodiscard]] Answer plan_organise(Call& call);

// run_organise: root, request, onEvent. Plans again and makes the copy: {"type":"copy","result":
// {"outDir","files","bytes"}}, with "started" and "file" progress; stopped by cancel_build. Takes
// the build flag. An in-place organise is not available yet. Errors: the plan's sentences, the
// copy's (nothing of a failed copy remains), "Zelv is already writing files. ...".
[[nodiscard]] Answer run_organise(Call& call);

// undo_organise_copy: outDir. Removes an organised copy's files that are still exactly as copied:
// {"removed","folderKept"}. Errors: the path check's, the undo's refusals.
[[nodiscard]] Answer undo_organise_copy(Call& call);

}  // namespace quor_app::library_mode
