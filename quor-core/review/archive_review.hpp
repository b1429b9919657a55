// The review of a folder of DAW projects: a studio's archive of sessions, or one session folder.
// It decides what the projects are, names each project's final bounce and lists what could be set
// aside (copies, earlier versions, earlier bounces, close matches), ticking only what it is sure
// of and never a file a session may still use, with the bytes the ticked files would free. A pure
// computation over the scan's assets: it reads and writes no file and cannot fail.
//
//   auto review = projects::review_archive(assets, "Archive 2019");
//   auto text = json::write(review);   // {"projects":[...],"suggestedBytes":n,"notes":[...]}
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/library/bounces.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/music_model.hpp"

namespace quor_core::projects {

enum class ArchiveItemKind : std::uint8_t { OldBounce, DuplicateBounce, OldVersion, Duplicate, Similar };
QUOR_JSON_ENUM(ArchiveItemKind);

// A file that could be set aside, with the file that stays instead.
struct ArchiveItem {
  std::string asset_id;
  std::string rel_path;
  ArchiveItemKind kind = ArchiveItemKind::Duplicate;
  std::string keeper;  // the relative path of the file that stays
  std::string reason;
  music_model::Confidence confidence = music_model::Confidence::Low;
  bool suggested = false;  // ticked at first
  std::uint64_t bytes = 0;
  bool operator==(const ArchiveItem&) const = default;
};
QUOR_JSON_RECORD(ArchiveItem);

struct ArchiveProject {
  std::string name;    // the top folder's name, or the reviewed folder's own name for its loose files
  std::string folder;  // the top folder as written in relative paths; empty for the folder itself
  std::uint64_t files = 0;
  std::optional<FinalBounce> final_bounce;
  std::vector<ArchiveItem> items;
  bool operator==(const ArchiveProject&) const = default;
};
QUOR_JSON_RECORD(ArchiveProject);

struct ArchiveReview {
  std::vector<ArchiveProject> projects;  // projects with items first, then by name lower-cased
  std::uint64_t suggested_bytes = 0;     // what the ticked items would free
  std::vector<std::string> notes;        // none, one or two sentences
  bool operator==(const ArchiveReview&) const = default;
};
QUOR_JSON_RECORD(ArchiveReview);

// Reviews the scan's `assets` (in any order) of the folder named `root_name` (empty for a root).
// Deterministic for given inputs; never fails.
[[nodiscard]] ArchiveReview review_archive(std::span<const model::Asset> assets, std::string_view root_name);

// An item for `asset`: not ticked, with the reason extended, when it lies in a session's audio
// folder and not also in a bounce folder; else ticked unless a close match or of low confidence.
[[nodiscard]] ArchiveItem archive_item(const model::Asset& asset, std::string keeper, ArchiveItemKind kind,
                                       std::string reason, music_model::Confidence confidence);

// The size of `bytes` as the notes write it: "2.0 GB" from 1,024 MiB, "15 MB" from 10 MiB, else
// "0.5 MB" (binary units, one decimal below 10 MiB).
[[nodiscard]] std::string size_text(std::uint64_t bytes);

}  // namespace quor_core::projects
