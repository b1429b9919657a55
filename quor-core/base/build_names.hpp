// The build helpers: the names, staging folders and free-space checks every writer of files
// into a user's folder relies on (session builds, conversions, stems, cutdowns), the wording of
// sizes and rates, and the errors of copying items into a session.
//
//   auto [name, folder] = build::unique_folder(parent, build::safe_name(title) + " (Zelv Audio)");
//   const auto staging = build::staging_for(parent, name);   // ".{name}.zelv-partial-{pid}"
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quor-core/base/error.hpp"

namespace quor_core::build {

// Puts an item's name in front of an error: "{name}: {error}". Cancelled passes unchanged.
[[nodiscard]] QuorError prefix_error_for_with_file(std::string_view name, QuorError error);
[[nodiscard]] QuorError prefix_error_for_video_copy(std::string_view name, QuorError error);

// `text` made usable as one file or folder name on any file system: `"*/:<>?\|` become "-",
// control characters spaces; white space collapsed to single spaces; full stops and spaces
// trimmed from both ends; "Untitled" when nothing is left; "_" appended to a reserved device
// name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, before the first full stop, any case); at most 100
// characters and at most 200 bytes, cut between characters. Invalid UTF-8 counts as U+FFFD.
[[nodiscard]] std::string safe_name(std::string_view text);

// The first of `name`, "{name} 2", "{name} 3", ... under `parent` at which nothing is (a file,
// a folder or a link all count as taken; an entry that cannot be examined counts as free), with
// its full path. Creates nothing; two writers racing may both be given the same name.
[[nodiscard]] std::pair<std::string, std::filesystem::path> unique_folder(const std::filesystem::path& parent,
                                                                          std::string_view name);

// The hidden staging folder in `folder` in which a long write named `name` is assembled before
// one rename puts it in place: ".{name}.zelv-partial-{process id}", the one staging name. The
// leftovers of interrupted jobs in `folder` are swept first; the folder itself is only named.
[[nodiscard]] std::filesystem::path staging_for(const std::filesystem::path& folder, std::string_view name);

// The bytes free to this user on the drive holding `path`, asked of its deepest existing
// ancestor when it does not exist yet. Nothing (unknown, not zero) when no ancestor exists,
// the path holds a NUL byte or the system does not answer.
[[nodiscard]] std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// A byte count in decimal units for sentences: "2.3 GB" from 1 GB up, else whole megabytes and
// at least "1 MB".
[[nodiscard]] std::string human_bytes(std::uint64_t bytes);

// A sample rate for sentences and folder names: rate / 1000 and " kHz", with no decimals when
// whole ("48 kHz") and else with one, an exact half rounded up ("44.1 kHz", "22.1 kHz" for 22050,
// "7.4 kHz" for 7350). Every place that words a rate uses this one.
[[nodiscard]] std::string khz(std::uint32_t rate);

// A genre or mood text the user confirmed: white space collapsed and trimmed, at most 120
// characters; nothing when nothing is left.
[[nodiscard]] std::optional<std::string> confirmed_text(std::optional<std::string_view> text);

// `folder` joined with the final component of `path` when that is a name; a path ending in ".."
// or a bare root adds an empty name, which leaves `folder` with a trailing separator.
[[nodiscard]] std::filesystem::path join_file_name(const std::filesystem::path& folder,
                                                   std::filesystem::path path);

}  // namespace quor_core::build
