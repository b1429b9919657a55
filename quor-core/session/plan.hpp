// Planning a session build: from the user's arrangement of a scanned folder (tracks, names,
// groups, pairs, files set aside, the video, the DAW and format) and the scan's facts, the build
// plan (plan_record.hpp): everything a session build will write and what the user should know
// about it. Plans without writing anything and without decoding audio; only the destination's
// metadata, the MIDI files' bytes and the drive's free space are read.
//
//   QUOR_TRY(auto plan, build::plan_with(request, assets, std::nullopt));
//   auto text = build::plan_json(plan);   // the keys `plan_build` answers with, in their order
#pragma once

#include <array>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/build_plan.hpp"
#include "quor-core/review/records.hpp"
#include "quor-core/session/plan_record.hpp"
#include "quor-core/session/request.hpp"

namespace quor_core::build {

// The sentences planning stops with.
inline constexpr std::string_view kNoTracks = "There are no tracks to build. Add some on the Arrange screen.";
inline constexpr std::string_view kNoRate = "Choose a sample rate above 0 Hz for the session.";
// The rates a session may be built at: those every session format and the converter handle.
inline constexpr std::array<std::uint32_t, 7> kSessionRates = {32000, 44100,  48000, 88200,
                                                               96000, 176400, 192000};
inline constexpr std::string_view kOtherRate =
    "Zelv can't build a session at {} Hz. Choose 32, 44.1, 48, 88.2, 96, 176.4 or 192 kHz.";

// Plans the session. `mix`, the mix the folder was imported with, goes to the items whose files
// it plays (with its tempo when the session has none, and a note); one that plays none of them is
// dropped. `song`, the structure Cutdowns found for the folder's stems, gives the session its
// tempo and key in place of the files' (review::with_structure). Errors: Message kNoTracks for a request
// without tracks; NotAFolder at the destination when it is missing or not a folder; Message kNoRate for a
// profile rate of 0 and kOtherRate for one not in kSessionRates; the template check's errors when the profile
// names a template that can't be used (never planned as if none were asked). Writes nothing.
[[nodiscard]] Result<BuildPlan> plan_with(const BuildRequest& request, std::span<const model::Asset> assets,
                                          std::optional<FolderMix> mix,
                                          const std::optional<review::SongStructure>& song = std::nullopt);

// The room a build of `plan` takes on its drive with the margin kept free: the planned bytes, the
// DAWproject file's own copy of every audio file, a fiftieth more and 64 MiB. Saturates.
[[nodiscard]] std::uint64_t space_needed(const BuildPlan& plan);

// The plan as `plan_build` answers it: one compact object, keys in the plan's order.
// Errors: Internal when a path in it is not valid UTF-8.
[[nodiscard]] Result<std::string> plan_json(const BuildPlan& plan);

// --- What the planner works on -----------------------------------------------------------------

// The scanned assets by id; a later asset with the same id replaces an earlier one.
using AssetIndex = std::unordered_map<std::string, const model::Asset*>;
[[nodiscard]] AssetIndex index_assets(std::span<const model::Asset> assets);

// Copies of the assets not set aside, in scan order.
[[nodiscard]] std::vector<model::Asset> collect_kept_assets(std::span<const model::Asset> assets,
                                                            const std::unordered_set<std::string>& set_aside);
// The relative paths of the set-aside ids that name a scanned asset, in list order (a repeated id
// gives its path again; an unknown id nothing).
[[nodiscard]] std::vector<std::string> collect_rel_paths(std::span<const std::string> set_aside,
                                                         const AssetIndex& index);
// The tracks that can be built as audio (asset scanned, of kind audio, with audio facts) with
// their assets, in request order.
[[nodiscard]] std::vector<std::pair<BuildTrack, const model::Asset*>> collect_audio_tracks(
    std::span<const BuildTrack> tracks, const AssetIndex& index);

}  // namespace quor_core::build
