/*
 * Turns a dropped path, or a choice of files, into one folder and answers it as JSON. Both
 * commands check the given paths first and look up the data folder only when something has to be
 * written there. A zip passes through extraction and then import_mix, which works on the unpacked
 * folder and adds to the same list of entries left out. allow_playback comes after the last step
 * that can refuse, so a refused source never becomes playable.
 */
#include "app/library/source.hpp"

#include <system_error>

#include "app/dispatch.hpp"
#include "app/paths.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/model/mix.hpp"
#include "quor-core/review/archive.hpp"
#include "quor-core/stems/daw_mix_import.hpp"

namespace quor_app {

namespace fs = std::filesystem;

std::optional<std::string> mix_source_of(const fs::path& folder) {
  auto mix = quor_core::mix::load(folder);
  if (!mix) return std::nullopt;
  return std::move(mix->source);
}

namespace {

// The mix an unpacked project carries, stored beside its audio: its source, with the file entries
// the import left as written added to `skipped`. An archive without "project.xml" carries none; a
// project that can't be imported is refused, and what was unpacked for it is removed: a refused
// archive leaves nothing under "Imports".
std::expected<std::optional<std::string>, std::string> import_mix(
    const fs::path& folder, const fs::path& archive,
    std::vector<std::pair<std::string, std::string>>& skipped) {
  // The result has two layers: the outer one holds the import's error, the inner one is empty when
  // the archive carries no project.
  auto imported = quor_core::mix::import_unpacked(folder, archive);
  if (!imported) {
    (void)quor_core::files::remove_no_follow(folder);
    // The result of the removal is dropped, so the caller hears why the project was refused, not
    // how the clean-up went.
    return std::unexpected(imported.error().display());
  }
  if (!*imported) return std::nullopt;
  for (auto& s : (*imported)->skipped) skipped.emplace_back(std::move(s.path), std::move(s.reason));
  return std::move((*imported)->mix.source);
}

// Copies name and reason of each entry, in order, into the plain pairs the answer is written from.
std::vector<std::pair<std::string, std::string>> skipped_pairs(
    const std::vector<quor_core::archive::Skipped>& skipped) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(skipped.size());
  for (const auto& s : skipped) out.emplace_back(s.name, s.reason);
  return out;
}

}  // namespace

fs::path imports_of(const fs::path& data) { return data / "Imports"; }

Answer prepare_source(Call& call) {
  QUOR_TRY_ANSWER(auto path, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto checked, checked_path(path));
  std::error_code ec;
  // Errors aren't thrown: a failed lookup gives a status that is neither a folder nor a regular
  // file, so it ends in kNotASource below.
  const auto status = fs::status(checked, ec);
  // Tested before the contents are sniffed, so a folder whose name ends in ".zip" is still used as
  // a folder.
  if (fs::is_directory(status)) {
    allow_playback(call.player(), checked);
    return serialize_prepared_source(PreparedSource{checked, std::nullopt, {}, mix_source_of(checked)});
  }
  // A named pipe, a device or a socket is never a source, and reading one could wait forever.
  if (!fs::is_regular_file(status)) return std::unexpected(std::string(kNotASource));
  auto container = quor_core::sniff::sniff_path(checked);
  if (!container) return std::unexpected(container.error().display());
  if (*container != quor_core::model::Container::Zip) return std::unexpected(std::string(kNotASource));
  auto data = data_dir(call.app());
  if (!data) return std::unexpected(std::string(kNoWorkingFolder));
  const std::string from_zip = quor_core::text::lossy_utf8(checked.filename().native());
  auto imported =
      quor_core::archive::extract_zip(checked, imports_of(*data), quor_core::archive::kImportLimits);
  if (!imported) return std::unexpected(imported.error().display());
  // Built before the mix import, which appends its own entries after the archive's.
  auto skipped = skipped_pairs(imported->skipped);
  QUOR_TRY_ANSWER(auto mix_source, import_mix(imported->folder, checked, skipped));
  // Must follow import_mix, which removes the folder when it refuses the project.
  allow_playback(call.player(), imported->folder);
  return serialize_prepared_source(
      PreparedSource{imported->folder, from_zip, std::move(skipped), std::move(mix_source)});
}

Answer prepare_files(Call& call) {
  QUOR_TRY_ANSWER(auto paths, call.arg<std::vector<std::string>>("paths"));
  std::vector<std::string> checked;
  checked.reserve(paths.size());
  // Every path is checked before the first copy, so one bad path among many leaves nothing half
  // gathered.
  for (const auto& path : paths) {
    QUOR_TRY_ANSWER(auto one, checked_path(path));
    checked.push_back(one.native());
  }
  // Each path either adds an entry or ends the call, so this is empty only when no paths were
  // given.
  if (checked.empty()) return std::unexpected(std::string(kNoFilesChosen));
  auto data = data_dir(call.app());
  if (!data) return std::unexpected(std::string(kNoWorkingFolder));
  auto gathered = quor_core::archive::gather_files(checked, imports_of(*data));
  if (!gathered) return std::unexpected(gathered.error().display());
  allow_playback(call.player(), gathered->folder);
  return serialize_prepared_source(
      PreparedSource{gathered->folder, std::nullopt, skipped_pairs(gathered->skipped), std::nullopt});
}

}  // namespace quor_app
