// Clearing what interrupted jobs left beside a destination: staging folders of processes that are
// gone and hidden partial files, once nothing in them has changed for ten minutes. Only names
// this program makes are ever touched, and a staging folder whose process still runs is kept
// at any age.
//
//   build::sweep_leftovers(destination);
//   const auto staging = build::staging_for(destination, plan.folder_name);
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string_view>

namespace quor_core::build {

// How long a leftover must have been still before it is removed.
inline constexpr std::int64_t kLeftoverAgeSecs = 600;

// Removes the leftovers found directly in `folder` and answers how many. Never fails: what
// can't be read or removed stays. Links are never followed.
std::uint64_t sweep_leftovers(const std::filesystem::path& folder);

namespace internal {
// What kind of leftover a name is, before its age and process are looked at.
enum class LeftoverName : std::uint8_t { None, StagingFolder, PartialFile };
// `is_folder`: whether the entry (not followed) is a folder. `pid` gets the staging folder's
// process id.
[[nodiscard]] LeftoverName leftover_name(std::string_view name, bool is_folder, long& pid);
// The same sweep with the clock and the process check given, for tests.
std::uint64_t sweep_leftovers_at(const std::filesystem::path& folder, struct timespec now, long own_pid,
                                 bool (*process_alive)(long pid));
}  // namespace internal

}  // namespace quor_core::build
