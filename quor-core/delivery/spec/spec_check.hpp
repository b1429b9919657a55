// What a delivery specification is worth before it is used: the consistency check that lists its
// problems in words, a loudness preset applied to it, the one-line story of where it came from,
// and the rules-only copy that two revisions are compared by.
//
//   auto problems = spec::problems(s);         // {"Give the spec a name.", ...}; empty when sound
//   auto s2 = spec::with_preset(s, *loudness::preset_by_id("ebu-r128"));
//   spec::origin_line(*s.origin);              // "Official · Agency brief · checked 2026-10-18"
#pragma once

#include <string>
#include <vector>

#include "quor-core/delivery/audiobook/audiobook.hpp"
#include "quor-core/delivery/spec/loudness.hpp"
#include "quor-core/delivery/spec/spec.hpp"

namespace quor_core::delivery::spec {

// Every problem of the specification, one sentence each, in a fixed order; empty when sound.
[[nodiscard]] std::vector<std::string> problems(const DeliverySpec& spec);

// `problems` without the notice about a loudness preset this version doesn't know (its numbers
// are still used, so it never stops a specification being opened, written or checked).
[[nodiscard]] std::vector<std::string> blocking_problems(const DeliverySpec& spec);

// True for the unknown-preset notice among the problems.
[[nodiscard]] bool is_preset_notice(const std::string& problem);

// The specification with its loudness and true-peak rules replaced whole by the preset's numbers.
[[nodiscard]] DeliverySpec with_preset(DeliverySpec spec, const loudness::Preset& preset);

// Where the specification came from, in one line joined by " · ".
[[nodiscard]] std::string origin_line(const Origin& origin);

// A copy with revision, marker, origin, id and changelog cleared: two specifications have the
// same rules when these copies are equal.
[[nodiscard]] DeliverySpec without_bookkeeping(const DeliverySpec& spec);

// The problems of an audiobook rule block, one sentence each; empty when sound. `problems` lists
// them where a specification has such a block.
[[nodiscard]] std::vector<std::string> audiobook_problems(const audiobook::AudiobookRules& rules);

}  // namespace quor_core::delivery::spec
