// Delivering the chosen cutdowns of a track, and taking a delivery back.
//
//   cutdown_run {"folder", "options", "destination"?, "specPath"?, "offsetMins"?, "stemsKey"?, "onEvent"}
//   cutdown_undo {"folder"}   -> {"removed", "folderKept"}
#pragma once

#include <filesystem>

#include "app/call.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"

namespace quor_app::cutdowns {

// cutdown_run: writes the cutdown folder (beside the track's folder without `destination`),
// records the choices for the learned taste, checks it against `specPath` with a receipt when one
// is given, and notes the action in the audit log. {"result", "verdict", "passed", "receipt"}.
// Errors: the folder's and spec's sentences; "This folder has no folder above it to write into.";
// those of `measured` and of the delivery ("Nothing was made. …", a stop).
[[nodiscard]] Answer cutdown_run(Call& call);

// Writes the receipt of a checked cutdown folder into it and lists the receipt's two files in the
// folder's manifest, so that an undo takes them away with the rest. Gives the receipt's path. When
// either step fails, no new receipt file is left: the folder stays as it was delivered.
[[nodiscard]] quor_core::Result<std::filesystem::path> write_listed_receipt(
    const quor_core::delivery::receipt::Receipt& receipt, const std::filesystem::path& folder);

// cutdown_undo: removes a delivered cutdown folder ({"removed", "folderKept"}) and notes it.
[[nodiscard]] Answer cutdown_undo(Call& call);

}  // namespace quor_app::cutdowns
