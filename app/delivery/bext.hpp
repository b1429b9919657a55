// delivery_write_bext: copies of a checked delivery's WAV files with the measured loudness in their
// broadcast-wave chunk, in a new folder inside the folder the user chose.
#pragma once

#include "app/call.hpp"

namespace quor_app::delivery {

// report (a delivery report), folder (text). Answers {"folder", "written", "skipped"}; a file that
// could not be copied is in "skipped" as [path, reason], and so is one that changed after the check
// (its measured loudness is no longer its own). Errors: kChangedSinceCheck when no check here gave
// the report (nothing is made), the path check's sentence, those of the copies' folder.
[[nodiscard]] Answer write_bext(Call& call);

}  // namespace quor_app::delivery
