// Duplicates and versions: files that are byte-for-byte copies, files whose decoded audio is
// identical, files that hold the same recording by the timing of their attacks, and files whose
// names, less version and copy words, name the same part. Each group puts the file to keep or
// suggest first. Reads only the assets' recorded facts; opens no file.
//
//   auto groups = review::clean_groups(assets);   // exact, sameAudio, similar, then versions
#pragma once

#include <span>
#include <string>
#include <vector>

#include "quor-core/model/asset.hpp"
#include "quor-core/review/records.hpp"

namespace quor_core::review {

// All exact groups, then sameAudio, similar and versions groups; a file set aside by one pass
// (a member that is not the keeper) takes no part in the later ones.
[[nodiscard]] std::vector<CleanGroup> clean_groups(std::span<const model::Asset> assets);

// "{id word}-{first 12 hex digits of BLAKE3 of the sorted ids joined with |}"; the same for the
// same kind and members in any order.
[[nodiscard]] std::string group_id(GroupKind kind, std::vector<std::string> member_ids);

// Pearson correlation of two waveform overviews reduced to 128 columns; 0 when either is
// missing, and for flat overviews 1 or 0 by whether their means lie within 0.05.
[[nodiscard]] double envelope_similarity(const model::Asset& a, const model::Asset& b);

}  // namespace quor_core::review
