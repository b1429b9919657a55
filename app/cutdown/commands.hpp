// The small cutdown commands of the Cutdowns screen: marks and notes of what the user heard, the
// stems key of a folder, the screen's memory per folder, and the stop of every cutdown job.
//
//   cutdown_mark {"folder", "heard", "mixType", "time", "word"?, "atUnix"?}  -> the track's notes
#pragma once

#include "app/call.hpp"

namespace quor_app::cutdowns {

// cutdown_mark: folder, heard, mixType, time, word (optional), atUnix (optional). Marks the moment
// and answers every note of the track, the new one included. Errors: the folder's sentence; those
// of `measured`; kNoDataFolder; the note's refusals; a failed write.
[[nodiscard]] Answer cutdown_mark(Call& call);

// cutdown_notes: folder. The notes of the folder's track, oldest first ([] without a data folder).
[[nodiscard]] Answer cutdown_notes(Call& call);

// cutdown_notes_text: {"text": every note as one shareable text, "count": how many}. Error:
// kNoDataFolder.
[[nodiscard]] Answer cutdown_notes_text(Call& call);

// cutdown_stems_key: folder. The folder's stems key, a JSON string of 32 hex digits.
[[nodiscard]] Answer cutdown_stems_key(Call& call);

// cutdown_memory_save: folder, stemsKey, state (missing or null: forget). Answers null. Errors:
// kNoDataFolder; too large to remember; a failed write or delete.
[[nodiscard]] Answer cutdown_memory_save(Call& call);

// cutdown_memory_load: folder. null, or {"state", "stale": sentence or null}.
[[nodiscard]] Answer cutdown_memory_load(Call& call);

// cutdown_preview: folder, lengths (missing: 60, 30 and 15). The track's structure, stems, files
// left out, mix types and per length the offered edits. Errors: the folder's sentence; those of
// `measured`; the length sentence when any length is outside 5 to 300 s.
[[nodiscard]] Answer cutdown_preview(Call& call);

// cutdown_audition: folder, choice, mixType, stemsKey (optional). Makes the chosen edit and
// writes its mix as a new audition file: {"path", "made"}. Errors: the folder's sentence; no cache
// folder; those of `measured`; an unknown mix type; the edit's refusal; a failed write.
[[nodiscard]] Answer cutdown_audition(Call& call);

// cutdown_another: folder, ask, mixType, stemsKey (optional). Another edit than the current one:
// {"path" (null when none was found), "tried": {"edit", "made", "none", "failed"}}. Errors: as
// cutdown_audition, and the ask's own sentences.
[[nodiscard]] Answer cutdown_another(Call& call);

// cutdown_cancel: stops every running cutdown job; null.
[[nodiscard]] Answer cutdown_cancel(Call& call);

}  // namespace quor_app::cutdowns
