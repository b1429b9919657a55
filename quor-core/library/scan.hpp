// What every folder walk shares (the folder scan, the sample scan, the metadata table, the
// delivery check): the system and version-control folders it never enters, and how a found file's
// path is written relative to the folder walked.
//
//   if (entry.is_directory() && scan::is_skipped_dir(name)) continue;   // and all below it
//   const std::string rel = scan::relative(root, entry.path());         // "Drums/kick.wav"
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quor_core::scan {

// True for exactly ".git", ".svn", "__MACOSX", ".Trashes", ".fseventsd", "$RECYCLE.BIN",
// ".Spotlight-V100" and "System Volume Information" (a folder's own name, case as written); a walk
// skips such a folder and everything in it.
[[nodiscard]] bool is_skipped_dir(std::string_view name) noexcept;

// `path` relative to `root`, its components joined by "/" (invalid UTF-8 shown as U+FFFD); a path
// that is not under the root is written whole. Only the spelling is compared; nothing is resolved.
[[nodiscard]] std::string relative(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace quor_core::scan
