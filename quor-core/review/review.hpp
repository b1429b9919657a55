// The session review: what a folder of analysed files holds that is redundant, odd or paired,
// before anything is built or delivered from it. Copies and versions (with the file to keep),
// notes on each file and on the session, the session's tempo, key and rate, and left/right
// pairs. A pure computation over the scan's assets: opens no file and cannot fail.
//
//   auto result = review::review(assets_sorted_by_rel_path, {});
//   auto text = json::write(result);   // {"groups":[...],"findings":[...],"session":{...},"pairs":[...]}
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/review/agreement.hpp"
#include "quor-core/review/pairs.hpp"
#include "quor-core/review/records.hpp"

namespace quor_core::review {

struct Review {
  std::vector<CleanGroup> groups;
  std::vector<Finding> findings;
  SessionEstimate session;
  std::vector<pairs::StereoPair> pairs;
};
QUOR_JSON_RECORD(Review);

// Reviews `assets` in the caller's order (ties everywhere fall back to it). Files set aside by
// any group stay out of the session estimate, the session-level notes and pairing. With the
// song's structure, its tempo and key are the session's (`with_structure`), and the notes on
// each file are made against them.
[[nodiscard]] Review review(std::span<const model::Asset> assets, const Detectors& detectors,
                            const std::optional<SongStructure>& song = std::nullopt);

// The assets in the order the session review takes them: by relative path, byte by byte, a path
// that is the start of another first; ties keep their order.
[[nodiscard]] std::vector<model::Asset> in_review_order(std::vector<model::Asset> assets);

}  // namespace quor_core::review
