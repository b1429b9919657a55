// The Send stems commands: the plan shown while the user chooses, the run that writes the
// delivery, and the ready-made presets.
#pragma once

#include <filesystem>

#include "app/call.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/stems/run.hpp"

namespace quor_app::send_stems {

// plan_stems: root (text), request (a stems request). The plan of a stems delivery from the
// folder's last scan; writes nothing and takes no flag. Errors: the path checks' sentences (root,
// destination), "Scan the folder first.", the plan's sentences (limits, no tracks, a destination
// that is not a folder), the JSON writer's for a path that is not UTF-8.
[[nodiscard]] Answer plan_stems(Call& call);

// run_stems: root, request, onEvent. Plans again and writes the delivery into a staging folder
// moved into place as a whole, then zips it when asked. A zip that fails leaves the finished
// folder standing and still answers the result ("zipPath" null, the reason in "notes"), so it can
// be shown and undone. Takes the build flag; cancel_build stops it.
[[nodiscard]] Answer run_stems(Call& call);

// The zip's outcome on a finished delivery: its path, or why it wasn't made as a note (the
// folder stands either way and "zipPath" stays null).
void attach_zip(quor_core::stems::StemsSent& sent, const quor_core::Result<std::filesystem::path>& zipped);

// stem_presets: the six ready-made deliveries as a JSON array.
[[nodiscard]] Answer stem_presets(Call& call);

}  // namespace quor_app::send_stems
