// A delivery check put into words for people. For now the rules of a delivery specification as
// plain sentences, which the notes on a received specification and the read-me of a shared
// specification package print.
//
//   for (const auto& line : document::spec_lines(spec)) out += "- " + line + "\n";
#pragma once

#include <string>
#include <vector>

#include "quor-core/delivery/spec.hpp"

namespace quor_core::delivery::document {

// "WAV, AIFF or FLAC"; one item alone; empty for none.
[[nodiscard]] std::string or_list(const std::vector<std::string>& items);

// One sentence per rule the specification sets, in a fixed order; empty for a specification
// without rules. Audiobook and metadata rules, the origin and the change log give none.
[[nodiscard]] std::vector<std::string> spec_lines(const spec::DeliverySpec& spec);

}  // namespace quor_core::delivery::document
