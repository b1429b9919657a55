#include "quor-core/audio/build_undo.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/model/build_records.hpp"

namespace quor_core::build {
namespace fs = std::filesystem;

namespace {

// The folders a build makes.
constexpr std::string_view kBuildFolders[] = {".zelv",   "Reference",   "Stems", "Samples/Imported",
                                              "Samples", "Audio Files", "Audio", "Ableton Project Info",
                                              "Video",   "MIDI"};

bool newer(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

std::unexpected<QuorError> refuse(std::string_view sentence) {
  return std::unexpected(QuorError::message(std::string(sentence)));
}

}  // namespace

Result<Undone> undo(const fs::path& folder) {
  // The record itself is reached without links: a ".zelv" pointing elsewhere is not ours.
  struct stat zelv {};
  if (::lstat((folder / ".zelv").c_str(), &zelv) == 0 && S_ISLNK(zelv.st_mode)) return refuse(kNotMadeByZelv);
  const auto record_path = manifest_file_in(folder);
  if (!record_path) return refuse(kNotMadeByZelv);
  struct stat record_stat {};
  if (::lstat(record_path->c_str(), &record_stat) != 0 || !S_ISREG(record_stat.st_mode))
    return refuse(kNotMadeByZelv);
  auto manifest = read_manifest_in(folder);
  if (!manifest) {
    if (manifest.error().kind() == error::ErrorKind::Internal) return refuse(kBuildRecordDamaged);
    return refuse(kNotMadeByZelv);
  }
  if (manifest->created_by != "Zelv") return refuse(kNotMadeByZelv);

  Undone undone;
  for (const ManifestFile& entry : manifest->files) {
    // Plain names only, and no link on the way, not even one inside: a made-up record can't steer
    // a removal through a linked folder ("Stems" -> somewhere else).
    if (!files::plain_relative(entry.path)) continue;
    auto path = files::contained_path(folder, entry.path, files::Links::Refused);
    if (!path) continue;
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != entry.bytes)
      continue;
    if (entry.hash) {
      auto digest = hash::blake3_file_no_follow(*path);
      if (!digest || hash::to_hex(*digest) != *entry.hash) continue;
    } else if (newer(st.st_mtim, record_stat.st_mtim)) {
      // Saved again after the build finished (a DAW keeps its session's size more often than
      // not): someone's work, whatever its size.
      continue;
    }
    if (::unlink(path->c_str()) != 0) return std::unexpected(error::io_error_at_errno(*path));
    ++undone.removed;
  }
  if (::unlink(record_path->c_str()) != 0) return std::unexpected(error::io_error_at_errno(*record_path));
  files::remove_empty_folders(folder,
                              std::vector<std::string>(std::begin(kBuildFolders), std::end(kBuildFolders)));
  undone.folder_kept = ::rmdir(folder.c_str()) != 0;
  return undone;
}

}  // namespace quor_core::build
