// The metadata write commands: the plan the user confirms, the write itself into tagged copies or
// in place, stopping it, and taking a write back.
#pragma once

#include "app/call.hpp"

namespace quor_app::tags {

// root (text), request (write request). Answers the plan: {"items", "outDir", "writes",
// "unchanged", "errors"}.
[[nodiscard]] Answer meta_plan(Call& call);
// root, request, onEvent. Answers {"written", "folder", "skipped"}; progress {"done","total","name"}.
[[nodiscard]] Answer meta_run(Call& call);
// Stops every running metadata job before its next file. Answers null.
[[nodiscard]] Answer meta_cancel(Call& call);
// outDir. Answers {"removed", "folderKept"}.
[[nodiscard]] Answer meta_undo_copies(Call& call);
// root. Answers {"restored", "skipped", "backup", "reasons"}: "reasons" says, in the order of
// "skipped", why each of those files was left as it is.
[[nodiscard]] Answer meta_undo_in_place(Call& call);
// root. Answers true when the folder has a write to undo, else false.
[[nodiscard]] Answer meta_can_undo(Call& call);

// The answer of a copies undo, shared with the package undo.
[[nodiscard]] Answer removed_answer(std::uint64_t removed, bool folder_kept);
// The answer of a write, {"written", "folder", "skipped"}, shared with the package's fields.
[[nodiscard]] std::expected<std::string, std::string> skipped_json(
    const std::vector<std::pair<std::string, std::string>>& skipped);

}  // namespace quor_app::tags
