// Delivering the chosen cutdowns of a track, and taking a delivery back.
//
//   cutdown_run {"folder", "options", "destination"?, "specPath"?, "offsetMins"?, "stemsKey"?, "onEvent"}
//   cutdown_undo {"folder"}   -> {"removed", "folderKept"}
#pragma once

#include "app/call.hpp"

namespace quor_app::cutdowns {

// cutdown_run: writes the cutdown folder (beside the track's folder without `destination`),
// records the choices for the learned taste, checks it against `specPath` with a receipt when one
// is given, and notes the action in the audit log. {"result", "verdict", "passed", "receipt"}.
// Errors: the folder's and spec's sentences; "This folder has no folder above it to write into.";
// those of `measured` and of the delivery ("Nothing was made. …", a stop).
[[nodiscard]] Answer cutdown_run(Call& call);

// cutdown_undo: removes a delivered cutdown folder ({"removed", "folderKept"}) and notes it.
[[nodiscard]] Answer cutdown_undo(Call& call);

}  // namespace quor_app::cutdowns
