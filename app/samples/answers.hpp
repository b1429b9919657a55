// The sample library's answers, written compact with their keys in the order below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/call.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/samples/tidy/tidy.hpp"

namespace quor_app {

// The answer of undo_tidy and undo_organise: what was moved back, and what could not be.
struct RestoredResult {
  std::uint64_t restored = 0;
  std::vector<std::string> skipped;
  std::vector<quor_core::tidy::TidyMove> moves;
};
QUOR_JSON_RECORD(RestoredResult);

[[nodiscard]] Answer serialize_restored_result(const RestoredResult& result);

}  // namespace quor_app
