// The review's notes: on each audio file (format, length, level, tempo, key and sound class
// against the rest of the session) and on the session (stems out of time with the others,
// holes in numbered series). Reads only analysed assets and the session estimate.
//
//   auto findings = review::file_notes(assets, considered, estimate);
#pragma once

#include <span>
#include <string>
#include <vector>

#include "quor-core/model/asset.hpp"
#include "quor-core/review/records.hpp"

namespace quor_core::review {

// Notes for every audio asset with audio facts, in `assets` order and the fixed order of kinds,
// then the "offset" notes, then the "missing-stem" notes. `considered` feeds the common bit
// depth, the typical length and the two session-level checks.
[[nodiscard]] std::vector<Finding> file_notes(std::span<const model::Asset> assets,
                                              std::span<const model::Asset* const> considered,
                                              const SessionEstimate& estimate);

// "12.5 s" below a minute, else "3:05.2".
[[nodiscard]] std::string time_text(double secs);

}  // namespace quor_core::review
