// How a session's audio items are arranged into single tracks and group tracks, decided once for
// every session writer so that the files of one build agree: by the imported mix's submix buses
// when the plan carries a mix, else by runs of neighbouring items of one instrument group.
//
//   for (const auto& entry : session::layout(plan)) { ... }   // Single{index} or Group{...}
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quor-core/model/lexicon.hpp"
#include "quor-core/session/plan_record.hpp"

namespace quor_core::session {

// The item at this position of the plan's items stands alone.
struct Single {
  std::size_t index = 0;
  friend bool operator==(const Single&, const Single&) = default;
};

// A group track holding the listed items (ascending). `bus` is the mix bus it stands for, none
// for a group formed by instrument group; `group` colours the group track.
struct Group {
  std::string name;
  std::vector<std::size_t> members;
  std::optional<std::string> bus;
  lexicon::Group group = lexicon::Group::Unknown;
  friend bool operator==(const Group&, const Group&) = default;
};

using Entry = std::variant<Single, Group>;

// Every item index appears exactly once. Pure; never fails; no items give no entries.
[[nodiscard]] std::vector<Entry> layout(const build::BuildPlan& plan);

}  // namespace quor_core::session
