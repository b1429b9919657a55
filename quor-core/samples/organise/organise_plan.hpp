// What organising a scanned sample library would do, worked out without touching a file: every
// copy or move, the samples that stay, how full each folder of the new layout gets, the notes for
// the user and, for a copy, the new folder and whether its drive has room. The same plan is shown
// first and then made again by the run.
//
//   QUOR_TRY(auto plan, samples::plan(root, items, request));
//   json::write(plan);   // {"inPlace":false,"outDir":"/x/Drums (Zelv Audio)",...}
//
// The folders list is written as [folder, count] pairs (arrays, never objects), [] when empty:
//
//   json::write(PlanFolders{{"Kicks", 12}, {"Snares", 4}});   // [["Kicks",12],["Snares",4]]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/sample_item.hpp"

namespace quor_core::samples {

struct OrganiseRequest;

using PlanFolders = std::vector<std::pair<std::string, std::uint64_t>>;

inline constexpr std::string_view kSetAsideFolder = "Set aside/Duplicates";

// One planned copy or move. Paths use "/"; `to` is relative to the new folder of a copy, or to
// the library in place.
struct OrganiseMove {
  std::string id;
  std::string from;
  std::string to;
  std::uint64_t size = 0;
  bool duplicate = false;  // in place: a spare duplicate set aside under kSetAsideFolder
  friend bool operator==(const OrganiseMove&, const OrganiseMove&) = default;
};
QUOR_JSON_RECORD(OrganiseMove);

struct OrganisePlan {
  bool in_place = false;
  std::optional<std::filesystem::path> out_dir;  // copy only: destination / folder_name
  std::optional<std::string> folder_name;        // copy only: "{library} (Zelv Audio)", made unique
  std::vector<OrganiseMove> moves;               // in the items' order
  std::uint64_t unchanged = 0;                   // in place: samples already where they belong
  std::uint64_t left_out = 0;                    // copy: spare duplicates not copied
  std::uint64_t total_bytes = 0;                 // copy: the moves' sizes added up
  bool space_short = false;                      // copy: the destination's drive lacks room
  PlanFolders folders;                           // each target folder ("" the top) and its count
  std::vector<std::string> notes;
  friend bool operator==(const OrganisePlan&, const OrganisePlan&) = default;
};
QUOR_JSON_RECORD(OrganisePlan);

// The bytes a copy of `total_bytes` must find free: the copy, a fiftieth more and 64 MiB (no
// wrap-around for absurd sizes).
[[nodiscard]] std::uint64_t copy_room_needed(std::uint64_t total_bytes) noexcept;

// Plans the organise of `items` (the scanned library at `root`) as `request` asks. Reads the file
// system only: whether a copy's destination is a folder and its free space, and, in place, what
// already lies at a target path. Items whose relative path is not made of plain names are left
// alone. Errors: NotAFolder with the destination when a copy's destination is not an existing
// folder.
[[nodiscard]] Result<OrganisePlan> plan(const std::filesystem::path& root, std::span<const SampleItem> items,
                                        const OrganiseRequest& request);

}  // namespace quor_core::samples
