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
// the build flag. In place it also takes the moving flag and moves the samples through the tidy
// journal: {"type":"inPlace","result":{"moved","logPath","moves"}}, no progress, no stop; the
// sample table and cache follow the moves. Errors: the plan's sentences, the copy's (nothing of a
// failed copy remains), the tidy run's, "Zelv is already writing files. ...", the moving flag's.
[[nodiscard]] Answer run_organise(Call& call);

// undo_organise: root. Puts back the samples of in-place organises (and tidies) from the library's
// journal: {"restored","skipped","moves"}; the sample table and cache follow. Errors: the path
// check's, the moving flag's refusals, the undo's ("There's no tidy to undo in this folder.").
[[nodiscard]] Answer undo_organise(Call& call);

// undo_organise_copy: outDir. Removes an organised copy's files that are still exactly as copied:
// {"removed","folderKept"}. Errors: the path check's, the undo's refusals.
[[nodiscard]] Answer undo_organise_copy(Call& call);

}  // namespace quor_app::library_mode
