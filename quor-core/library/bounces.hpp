// The bounces of one project of an archive: the mixes rendered out of a session, as opposed to
// recordings and samples. They are put in order so that the first is the final bounce, described
// by a `FinalBounce`; the other bounces that are earlier mixes of the same song are handed back so
// that they can be set aside. Pure: reads only the assets given.
//
//   auto bounces = projects::order_bounces(project_assets, project_name);
//   auto earlier = projects::earlier_bounces(bounces, listed);   // after the duplicate groups
//   auto final = projects::final_bounce(bounces, earlier.size());
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/music_model.hpp"

namespace quor_core::projects {

// The final bounce of a project and why it was chosen.
struct FinalBounce {
  std::string asset_id;
  std::string rel_path;
  std::string reason;
  music_model::Confidence confidence = music_model::Confidence::Low;
  friend bool operator==(const FinalBounce&, const FinalBounce&) = default;
};
QUOR_JSON_RECORD(FinalBounce);

// An earlier bounce of the final's song, to be finished into an archive item of kind "oldBounce".
struct EarlierBounce {
  const model::Asset* asset = nullptr;
  std::string keeper;  // the final bounce's relative path
  std::string reason;
  music_model::Confidence confidence = music_model::Confidence::Medium;
};

// An mp3, AAC or Ogg file, or one whose audio is compressed.
[[nodiscard]] bool is_lossy(const model::Asset& asset);

// Whether the asset is a mix rendered out of the project named `project_name`.
[[nodiscard]] bool is_bounce(const model::Asset& asset, std::string_view project_name);

// The project's bounces, best first: files without a critical issue, the more finished name, not
// a copy, lossless, newer, longer, then the relative path.
[[nodiscard]] std::vector<const model::Asset*> order_bounces(std::span<const model::Asset> assets,
                                                             std::string_view project_name);

// The bounces after the first that are earlier mixes of the final's song and not yet in `listed`,
// in order; each one listed is added to `listed`. Variants ("tv", "instrumental", ...) never are.
[[nodiscard]] std::vector<EarlierBounce> earlier_bounces(std::span<const model::Asset* const> bounces,
                                                         std::unordered_set<std::string>& listed);

// The final bounce's record; none for a project without bounces. `earlier_listed` is the number of
// bounces `earlier_bounces` listed.
[[nodiscard]] std::optional<FinalBounce> final_bounce(std::span<const model::Asset* const> bounces,
                                                      std::size_t earlier_listed);

}  // namespace quor_core::projects
