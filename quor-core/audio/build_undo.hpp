// Taking back what a build wrote into a folder, guided by the folder's build record: only files
// still exactly as the build left them are deleted, then the build's folders when empty. It
// sits beside `build_items`, which writes those files and takes the hashes the record keeps.
//
//   QUOR_TRY(auto undone, build::undo(session_folder));   // undone.removed, undone.folder_kept
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "quor-core/base/error.hpp"

namespace quor_core::build {

inline constexpr std::string_view kNotMadeByZelv = "This folder wasn't made by Zelv, so it won't be changed.";
inline constexpr std::string_view kBuildRecordDamaged =
    "Zelv's record of this build is damaged, so nothing was removed.";

struct Undone {
  std::uint64_t removed = 0;
  bool folder_kept = false;  // the folder itself is still there
};

// Deletes the files the record of `folder` names that still match it: a hashed file by size and
// content, an unhashed one (session, texts, reports) by size and by not having been changed
// after the record was written. Entries leaving the folder and links are never followed. Then
// the record, the build's empty folders and `folder` itself when empty.
// Errors: Message kNotMadeByZelv (no record, unreadable, or made by someone else) or
// kBuildRecordDamaged, nothing changed; Io at a file that could not be deleted (those before it
// stay deleted, the record stays).
[[nodiscard]] Result<Undone> undo(const std::filesystem::path& folder);

}  // namespace quor_core::build
