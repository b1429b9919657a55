// Opening a source: what the user opened or dropped becomes the folder every later step works on.
// A folder is used in place; a zip archive is unpacked, and chosen audio files are gathered, into
// a new folder under "Imports" in the app's data folder. Whatever answers becomes playable.
//
//   prepare_source {"path": "/home/ana/Mix"}
//     -> {"root":"/home/ana/Mix","fromZip":null,"skipped":[],"mixSource":"Studio One 6.5"}
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/call.hpp"
#include "app/library/answers.hpp"

namespace quor_app {

inline constexpr std::string_view kNotASource = "Drop a folder, a zip file or some audio files.";
inline constexpr std::string_view kNoWorkingFolder = "Zelv couldn't find its working folder.";
inline constexpr std::string_view kNoFilesChosen = "Choose at least one audio file.";

// The folder under the app's data folder `data` that unpacked archives and gathered files go into.
[[nodiscard]] std::filesystem::path imports_of(const std::filesystem::path& data);

// The `source` of the folder's mix file (".zelv-mix.json"); none when it is missing or doesn't read.
[[nodiscard]] std::optional<std::string> mix_source_of(const std::filesystem::path& folder);

// prepare_source: path. A folder answers itself (canonical) with its mix's source and becomes
// playable. A zip archive (by its first bytes, whatever its name) is unpacked under "Imports" and
// answers the new folder, its file name as `fromZip` and the entries left out. An archive holding a
// DAWproject's "project.xml" has its mix imported and stored in the folder, answering its source;
// project file entries that were not copied in join the entries left out. Errors: the path
// check's sentence, the sentence of a file that can't be read, kNotASource for anything but a
// folder or a zip archive (a named pipe or a device is never opened), kNoWorkingFolder, the extraction's
// sentence (nothing left behind), and the mix import's sentence (its unpacked folder removed).
[[nodiscard]] Answer prepare_source(Call& call);

// prepare_files: paths. Copies the audio and MIDI files among them into a new folder under
// "Imports" (or the folder the same choice made before) and answers it with the files left out.
// Errors: the first refused path's sentence (nothing copied), kNoFilesChosen, kNoWorkingFolder,
// the gathering's sentence.
[[nodiscard]] Answer prepare_files(Call& call);

}  // namespace quor_app
