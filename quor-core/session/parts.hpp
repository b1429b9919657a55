// Which track of a user's template takes the parts of each instrument group of a session. A name
// fits a group by its words ("Drum Bus" fits the drums, "Vocal Reverb" fits nothing because it is
// an effect return); the user's own name for a group counts as words of that group too. Every
// template reader and writer asks this one matcher, so a written session follows its plan.
//
//   auto matches = templates::match_parts_styled(groups, targets, plan.style.names);
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/model/lexicon.hpp"

namespace quor_core::templates {

// A template track that can take parts: a folder (group track) or a bus that receives sends.
struct Target {
  std::string name;
  bool folder = false;
  friend bool operator==(const Target&, const Target&) = default;
};

// One group and the index of the target it goes to, if any.
struct PartMatch {
  lexicon::Group group = lexicon::Group::Unknown;
  std::optional<std::size_t> target;
  friend bool operator==(const PartMatch&, const PartMatch&) = default;
};

// The words of a text: runs of Unicode letters and numbers, lower-cased.
[[nodiscard]] std::vector<std::string> words(std::string_view text);

// How well a target name fits a group, 0 (not at all) to 3 (nothing but the group's words).
[[nodiscard]] int part_fit(lexicon::Group group, std::string_view name, std::span<const std::string> extra);

// One match per group, in the groups' order: the best fitting free target, a folder before a bus
// at equal fit, the earlier target at equal key; a target taken by one group is not offered to a
// later one. Never fails.
[[nodiscard]] std::vector<PartMatch> match_parts_styled(std::span<const lexicon::Group> groups,
                                                        std::span<const Target> targets,
                                                        const lexicon::GroupMap& names);

// The distinct groups of a list, in order of first occurrence.
template <class Items>
[[nodiscard]] std::vector<lexicon::Group> distinct_groups(const Items& items) {
  std::vector<lexicon::Group> out;
  for (const auto& item : items)
    if (std::find(out.begin(), out.end(), item.group) == out.end()) out.push_back(item.group);
  return out;
}

}  // namespace quor_core::templates
