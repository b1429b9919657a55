#include "quor-core/model/build_undo.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>

#include "quor-core/base/hash.hpp"
#include "quor-core/model/build_records.hpp"

namespace quor_core::build {
namespace fs = std::filesystem;

namespace {

// The folders a build makes, innermost first.
constexpr std::string_view kBuildFolders[] = {".zelv",   "Reference",   "Stems", "Samples/Imported",
                                              "Samples", "Audio Files", "Audio", "Ableton Project Info",
                                              "Video",   "MIDI"};

bool newer(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool plain_relative(std::string_view text) {
  const fs::path path{std::string(text)};
  if (text.empty() || path.has_root_path()) return false;
  for (const auto& part : path) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// Whether every folder between `folder` and the listed file is a real folder: a made-up record
// can't steer a removal through a linked folder ("Stems" -> somewhere else).
bool no_link_on_the_way(const fs::path& folder, std::string_view relative) {
  fs::path at = folder;
  const fs::path rel{std::string(relative)};
  for (auto part = rel.begin(); part != rel.end(); ++part) {
    if (std::next(part) == rel.end()) break;  // the file itself is checked by the caller
    at /= *part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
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
    if (!plain_relative(entry.path) || !no_link_on_the_way(folder, entry.path)) continue;
    auto path = file_in(folder, entry);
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
  for (std::string_view name : kBuildFolders) {
    // rmdir would follow a link planted in the middle of the path.
    struct stat parent {};
    const fs::path path = folder / name;
    if (path.parent_path() != folder &&
        (::lstat(path.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)))
      continue;
    ::rmdir(path.c_str());
  }
  undone.folder_kept = ::rmdir(folder.c_str()) != 0;
  return undone;
}

}  // namespace quor_core::build
