// The lines for people that name each rule value changed between two versions of a delivery
// specification, as a saved specification's change log and a revision gap show them, and the
// texts they are made of.
//
//   revisions::rule_changes(before, after);   // {"Loudness, target LUFS: -23 → -24"}
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/json/value.hpp"

namespace quor_core::delivery::revisions {

// A rule map: dotted key path (e.g. "loudness.targetLufs") to a boolean, number, text or list,
// ordered by the key path byte by byte.
using RuleMap = std::map<std::string, json::Value>;

// One line for people per rule value that differs between `old_spec` and `new_spec`, in key
// order: "Loudness, target LUFS: -23 → -24", "True peak, max dBTP: now -1 (wasn't checked)",
// "Audio, formats: no longer checked (was wav)". Name, notes, author, id, revision, origin and
// change log never make a line. Empty when no rule differs.
[[nodiscard]] std::vector<std::string> rule_changes(const spec::DeliverySpec& old_spec,
                                                    const spec::DeliverySpec& new_spec);

// Every rule value of `spec` by its key path; name, notes, author and the bookkeeping left out.
[[nodiscard]] RuleMap flatten_rules(const spec::DeliverySpec& spec);
// "yes"/"no", whole numbers without ".0", texts by `short_text`, lists joined with ", ", "none".
[[nodiscard]] std::string value_text(const json::Value& value);
// A camelCase word spelled out; then at most 60 characters (57 and "...").
[[nodiscard]] std::string short_text(std::string_view text);
// "maxDcOffsetPct" → "max DC offset pct"; units and codes spelled as people write them.
[[nodiscard]] std::string words(std::string_view camel);

}  // namespace quor_core::delivery::revisions
