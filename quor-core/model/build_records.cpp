/*
 * Gives the build records their JSON form and stores and finds the manifest of a built folder.
 * Reading first settles which of the two manifest names is present, then loads the text under a
 * size cap and parses it. Writing goes the other way, from record to text to staging file to
 * rename, and uses only the newer name. Failures travel back as results, each step returning early
 * on the first one.
 */
#include "quor-core/model/build_records.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "quor-core/base/files.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::build {

const json::Enum& json_enum(const Daw*) {
  // Names are matched to the enumerators by position, so this list must keep the order of `Daw`.
  static const json::Enum e("Daw", {"reaper", "bitwig", "studioOne", "cubase", "logic", "proTools", "ableton",
                                    "flStudio", "other"});
  return e;
}

const json::Table& json_table(const ManifestFile*) {
  // clang-format off
  static const json::Record<ManifestFile> t = json::record<ManifestFile>("ManifestFile")
      .field<&ManifestFile::path>("path")
      .field<&ManifestFile::bytes>("bytes")
      .field<&ManifestFile::hash>("hash").array_defaulted();
  // clang-format on
  return t;
}

// Genre and mood lie before the required "files", and are the only keys that vanish from the
// output when absent.
const json::Table& json_table(const Manifest*) {
  // clang-format off
  static const json::Record<Manifest> t = json::record<Manifest>("Manifest")
      .field<&Manifest::created_by>("createdBy")
      .field<&Manifest::version>("version")
      .field<&Manifest::created_unix>("createdUnix")
      .field<&Manifest::source>("source")
      .field<&Manifest::daw>("daw")
      .field<&Manifest::sample_rate>("sampleRate")
      .field<&Manifest::format>("format")
      .field<&Manifest::genre>("genre").omit_when_absent()
      .field<&Manifest::mood>("mood").omit_when_absent()
      .field<&Manifest::files>("files");
  // clang-format on
  return t;
}

// The two fields that may be missing stand last, which is what lets the array form stop after four
// values.
const json::Table& json_table(const BuildProfile*) {
  // clang-format off
  static const json::Record<BuildProfile> t = json::record<BuildProfile>("BuildProfile")
      .field<&BuildProfile::daw>("daw")
      .field<&BuildProfile::sample_rate>("sampleRate")
      .field<&BuildProfile::format>("format")
      .field<&BuildProfile::number_files>("numberFiles")
      .field<&BuildProfile::aaf>("aaf").defaulted()
      .field<&BuildProfile::template_path>("template").array_defaulted();
  // clang-format on
  return t;
}

Result<std::string> manifest_text(const Manifest& manifest) {
  return json::write_result(manifest, json::Layout::Pretty);
}

Result<Manifest> manifest_from_text(std::string_view text) { return json::read_result<Manifest>(text); }

std::optional<std::filesystem::path> manifest_file_in(const std::filesystem::path& folder) {
  // The newer name is tried first, so it wins in a folder that holds both.
  for (std::string_view name : {kManifestPath, kOldManifestName}) {
    std::error_code ec;
    const auto path = folder / name;
    // symlink_status does not follow a link in the last place, so a link named like the manifest
    // is passed over. An error, such as a missing file, leads on to the next name in the same way.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return path;
  }
  return std::nullopt;
}

Result<Manifest> read_manifest_in(const std::filesystem::path& folder) {
  const auto path = manifest_file_in(folder);
  // Finding neither file is reported as ENOENT at the newer path, the same kind of error a failed
  // open would give.
  if (!path)
    return std::unexpected(error::io_error_at(folder / kManifestPath, error::IoError::from_errno(ENOENT)));
  QUOR_TRY(auto bytes, files::read_text(*path, files::kForeignFileCap));
  return manifest_from_text(bytes);
}

Result<void> write_manifest_in(const std::filesystem::path& folder, const Manifest& manifest,
                               publish::Sync sync) {
  // The text is made before the disk is touched, so a manifest that cannot be written as JSON
  // leaves the folder as it was.
  QUOR_TRY(const auto text, manifest_text(manifest));
  const std::filesystem::path path = folder / kManifestPath;
  // An existing ".zelv" is the normal case on a second build. mkdir makes one level only, so
  // `folder` itself must exist already.
  if (::mkdir(path.parent_path().c_str(), 0777) != 0 && errno != EEXIST)
    return std::unexpected(error::io_error_at_errno(path.parent_path()));
  // Staged in the target's own directory, because a rename replaces a file in one step only within
  // one file system.
  QUOR_TRY(auto staged, publish::Staged::file(path.parent_path(), path.filename().native()));
  QUOR_TRY_VOID(staged.write(text));
  return staged.replace(path, sync);
}

}  // namespace quor_core::build
