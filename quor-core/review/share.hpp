// Zipping a folder for sharing: where the zip goes (beside the folder, never over anything),
// what goes in (every regular file but ".DS_Store", "Thumbs.db" and this machine's working files
// such as the tidy lock and half-written staging folders, plus empty sub-folders),
// and the packing itself: stored entries under one top folder, fixed dates and modes, ZIP64
// sizes on every entry, written to a unique temporary file and published without replacing.
//
//   std::atomic<bool> stop{false};
//   std::uint64_t reported = 0;
//   auto zip = share::zip_for_run_stems(folder, stop, reported, [](std::uint64_t done, std::uint64_t total)
//   {});
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"

namespace quor_core::share {

// What goes into a zip of a folder.
struct Listing {
  std::vector<std::filesystem::path> files;          // sorted component by component
  std::vector<std::filesystem::path> empty_folders;  // in the order the walk met them
  // Links (never followed) and what isn't a file or a folder (pipes, sockets, devices), which
  // the zip doesn't hold, sorted as the files are.
  std::vector<std::filesystem::path> left_out;
};

// Walks `folder` without following links. Errors: Io at the first folder or entry that cannot
// be read; no partial listing.
[[nodiscard]] Result<Listing> files_in(const std::filesystem::path& folder);

// "{name}.zip" beside `folder`, else "{name} 2.zip", "{name} 3.zip", ... at the first free
// name; the name is "Session" for a path without a final name, the place "." without a parent.
[[nodiscard]] std::filesystem::path zip_path_for(const std::filesystem::path& folder);

// The entry name of `path` under `folder`: "{top}/{components joined with /}" (a path outside
// `folder` is used whole), invalid UTF-8 shown as U+FFFD.
[[nodiscard]] std::string entry_name(const std::filesystem::path& folder, std::string_view top,
                                     const std::filesystem::path& path);

// The top folder name of a zip of `folder`: its last name, or "Session".
[[nodiscard]] std::string top_name(const std::filesystem::path& folder);

// Called with the bytes of file content written so far and the total to write.
using ZipProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Packs `folder` into a new zip beside it and returns the zip's path. Checks the drive's free
// space first; reports progress at most once per 8 MiB and when the last byte is written,
// setting `reported` to the amount before each report; stops when `stop` is set. Nothing is
// left behind on failure, and an existing file is never replaced (a name taken meanwhile moves
// the zip to the next free number). Errors: the listing's; Message for too little space
// ("Not enough space to make the zip: ...") and for a stop ("Zipping was stopped."); Io at a
// source file that cannot be read, or at the zip; Internal "couldn't write the zip: {}".
[[nodiscard]] Result<std::filesystem::path> zip_for_run_stems(const std::filesystem::path& folder,
                                                              const std::atomic<bool>& stop,
                                                              std::uint64_t& reported,
                                                              const ZipProgress& progress);

// The same packing with deflated entries, for small folders of text such as a shared
// specification package; no progress and no stop.
[[nodiscard]] Result<std::filesystem::path> zip_deflated(const std::filesystem::path& folder);

}  // namespace quor_core::share
