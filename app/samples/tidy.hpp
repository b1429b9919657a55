// Tidying a prepared folder in place, for the Deliver step: the plan shown as a preview, the run
// (which plans again from the same inputs), and its undo. The engine keeps the journal; after a
// run or an undo the folder's scan result, analysis cache and favourites follow the moved files.
#pragma once

#include "app/call.hpp"

namespace quor_app {

// plan_tidy: root (text), request. What a tidy would do, from the folder's last scan; writes
// nothing and takes no flag. Errors: the path check's sentence, "Scan the folder first.", the
// plan's sentence.
[[nodiscard]] Answer plan_tidy(Call& call);

// run_tidy: root (text), request. Plans again and carries the plan out under the moving flag.
// Errors: as plan_tidy; the moving flag's refusals; the run's sentence.
[[nodiscard]] Answer run_tidy(Call& call);

// undo_tidy: root (text). Puts the files of the folder's tidies back; the folder need not have
// been scanned. Errors: the path check's sentence; the moving flag's refusals; the undo's sentence.
[[nodiscard]] Answer undo_tidy(Call& call);

}  // namespace quor_app
