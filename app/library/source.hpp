// Opening a source: what the user opened or dropped becomes the folder every later step works on.
// A folder is used in place and becomes playable; a zip archive would be unpacked into the app's
// data folder, which waits for the archive reader.
//
//   prepare_source {"path": "/home/ana/Mix"}
//     -> {"root":"/home/ana/Mix","fromZip":null,"skipped":[],"mixSource":"Studio One 6.5"}
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/call.hpp"
#include "app/library/answers.hpp"

namespace quor_app {

inline constexpr std::string_view kNotASource = "Drop a folder, a zip file or some audio files.";
inline constexpr std::string_view kNoWorkingFolder = "Zelv couldn't find its working folder.";

// The `source` of the folder's mix file (".zelv-mix.json"); none when it is missing or doesn't read.
[[nodiscard]] std::optional<std::string> mix_source_of(const std::filesystem::path& folder);

// prepare_source: path. A folder answers itself (canonical) with its mix's source and becomes
// playable. Errors: the path check's sentence, the sentence of a file that can't be read,
// kNotASource for anything but a folder or a zip archive, kNoWorkingFolder, and for an archive
// "This part of Zelv Audio isn't built yet." until archives can be unpacked.
[[nodiscard]] Answer prepare_source(Call& call);

}  // namespace quor_app
