// Duplicate samples of a scanned library: items with the same file bytes, or the same decoded
// audio at the same rate and channel count, grouped transitively into sets with the one to keep
// first and the space the others take.
//
//   for (const samples::DuplicateSet& set : samples::duplicates(items)) ...   // most spare bytes first
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/sample_item.hpp"

namespace quor_core::samples {

struct DuplicateSet {
  std::string id;                    // 16 hex digits over the members' ids
  bool exact = false;                // every member's file bytes are the first's
  std::string keep;                  // the member that stays: nearest the top, then by lower-cased path
  std::vector<std::string> members;  // ids in keeping order, `keep` first
  std::uint64_t spare_bytes = 0;     // the size of every member but the first
  bool operator==(const DuplicateSet&) const = default;
};
QUOR_JSON_RECORD(DuplicateSet);

// Items with a problem, or without a known duration above 0, are never in a set. Sets are sorted by
// spare bytes, largest first, then by id.
[[nodiscard]] std::vector<DuplicateSet> duplicates(std::span<const SampleItem> items);

}  // namespace quor_core::samples
