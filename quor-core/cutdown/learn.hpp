// The choice log of the cutdown learning: one compact record per line of "cutdown-choices.jsonl",
// the edits offered for one length and the one the user kept.
//
//   auto line = json::write(record);                       // then a line feed
//   auto back = json::read_text<learn::ChoiceRecord>(line);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quor-core/json/fwd.hpp"

namespace quor_core::cutdown::learn {

// Every key is required; a line that fails to read is no choice record.
struct ChoiceRecord {
  std::int64_t at_unix = 0;          // Unix seconds; 0 when the clock reads earlier than 1970
  double length = 0;                 // seconds
  std::vector<std::string> offered;  // shapes of the edits offered, in the order offered
  std::string chosen;                // shape of the edit kept
  std::uint64_t rank = 0;            // position of the kept edit among those offered, from 0
  bool nudged = false;
  friend bool operator==(const ChoiceRecord&, const ChoiceRecord&) = default;
};
QUOR_JSON_RECORD(ChoiceRecord);

}  // namespace quor_core::cutdown::learn
