// A studio's name and colour for each instrument group, used when folders and sessions are laid
// out. Both maps are written in group order with the groups' own names; readers take every group
// name, the vocal aliases included.
#pragma once

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/lexicon.hpp"

namespace quor_core::style {

struct GroupStyle {
  lexicon::GroupMap names;    // the name used for a group's folders and tracks
  lexicon::GroupMap colours;  // the group's colour as text
  bool operator==(const GroupStyle&) const = default;
};
QUOR_JSON_RECORD(GroupStyle);

}  // namespace quor_core::style
