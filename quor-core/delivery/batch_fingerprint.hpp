// The fingerprint by which the watch state ".zelv-watch.json" tells whether a watched delivery
// folder has changed: how many files it holds, their total size and the newest modification time.
// Written pretty inside the watch state; where a fingerprint is optional, null stands for none.
#pragma once

#include <cstdint>

#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::batch {

// All three keys are required.
struct Fingerprint {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::int64_t newest = 0;  // Unix seconds; 0 for a folder without files
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};
QUOR_JSON_RECORD(Fingerprint);

}  // namespace quor_core::delivery::batch
