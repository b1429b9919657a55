// The records of a build: the DAW and sample format it was made for, the build profile a request
// carries, and the build manifest ".zelv/build.json" that a folder filled by a session build, a
// stems run, a cutdown delivery or a fixed copy keeps, so that what was written can be listed in
// the audit and taken away again.
//
//   QUOR_TRY(auto manifest, build::read_manifest_in(folder));   // also the older "quor-build.json"
//   for (const auto& file : manifest.files) {
//     QUOR_TRY(auto path, files::contained_path(folder, file.path));   // never outside `folder`
//     ...
//   }
//
// A manifest may come from a folder someone else sent, so its "path" entries are outside input:
// every use of one goes through `files::contained_path` (no root, no "..", no way out through a
// symbolic link) before anything is read, moved or deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/pcm_format.hpp"

namespace quor_core::build {

// The DAW a session, a profile's defaults or a manifest names: "reaper", "bitwig", "studioOne",
// "cubase", "logic", "proTools", "ableton", "flStudio", "other". Names are exact, case included.
enum class Daw : std::uint8_t {
  Reaper,
  Bitwig,
  StudioOne,
  Cubase,
  Logic,
  ProTools,
  Ableton,
  FlStudio,
  Other
};
QUOR_JSON_ENUM(Daw);

// One written file: its path relative to the folder that holds ".zelv" ("/" between names), its
// size and the lower-case hex BLAKE3 digest of its content. "hash" is written as null when absent
// and may be missing when read (also from the array form).
struct ManifestFile {
  std::string path;
  std::uint64_t bytes = 0;
  std::optional<std::string> hash;
  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};
QUOR_JSON_RECORD(ManifestFile);

// The build manifest. Every key is required except "genre" and "mood", which are left out when
// absent and read as absent when missing or null. Unknown keys are dropped.
struct Manifest {
  std::string created_by = "Zelv";  // the maker's mark; undo refuses a manifest without it
  std::uint32_t version = 1;
  std::int64_t created_unix = 0;
  std::filesystem::path source;  // the folder the output was made from
  Daw daw = Daw::Other;
  std::uint32_t sample_rate = 0;
  PcmFormat format = PcmFormat::i24;
  std::optional<std::string> genre;
  std::optional<std::string> mood;
  std::vector<ManifestFile> files;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};
QUOR_JSON_RECORD(Manifest);

// What a session-build request asks for ("profile" of the build request); only read. "daw",
// "format" and "numberFiles" are required; "aaf" is false when missing; the array form takes four
// to six values.
struct BuildProfile {
  Daw daw = Daw::Reaper;
  std::optional<std::uint32_t> sample_rate;
  PcmFormat format = PcmFormat::i24;
  bool number_files = false;
  bool aaf = false;
  std::optional<std::string> template_path;  // "template": the DAW template to build into
  friend bool operator==(const BuildProfile&, const BuildProfile&) = default;
};
QUOR_JSON_RECORD(BuildProfile);

// The manifest's place in a folder, and the older name still read at the folder's top.
inline constexpr std::string_view kManifestPath = ".zelv/build.json";
inline constexpr std::string_view kOldManifestName = "quor-build.json";

// The manifest as written into ".zelv/build.json": pretty, no line break after the closing brace.
// Errors: Internal "path contains invalid UTF-8 characters" when "source" is not valid UTF-8.
[[nodiscard]] Result<std::string> manifest_text(const Manifest& manifest);
// Reads a manifest from its file's bytes. Errors: Internal with the reader's description and its
// line and column.
[[nodiscard]] Result<Manifest> manifest_from_text(std::string_view text);

// Which manifest file a folder holds: ".zelv/build.json" when it is a regular file, else
// "quor-build.json" at the top when that is one; none when neither is.
[[nodiscard]] std::optional<std::filesystem::path> manifest_file_in(const std::filesystem::path& folder);
// Reads the manifest of `folder` (see `manifest_file_in`), refusing files past the foreign-file
// cap. Errors: Io NotFound at ".zelv/build.json" when the folder holds neither file; Io reading
// it; the reader's error (Internal).
[[nodiscard]] Result<Manifest> read_manifest_in(const std::filesystem::path& folder);
// Writes the manifest of `folder` into ".zelv/build.json" (making ".zelv" when missing), the one
// way every writer stores it: the whole text into a staging file beside it, then one rename over
// whatever manifest was there, so a reader never meets half a manifest. `sync` says whether the
// file and the folder are synced first: wherever an undo relies on the record outliving a power
// cut, they are. Errors: Internal for a path that isn't valid UTF-8; Io at ".zelv" or the file.
[[nodiscard]] Result<void> write_manifest_in(const std::filesystem::path& folder, const Manifest& manifest,
                                             publish::Sync sync);

}  // namespace quor_core::build
