// A studio's name and colour for each instrument group, used when folders and sessions are laid
// out. Both maps are written in group order with the groups' own names; readers take every group
// name, the vocal aliases included.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/lexicon.hpp"

namespace quor_core::style {

struct GroupStyle {
  lexicon::GroupMap names;    // the name used for a group's folders and tracks
  lexicon::GroupMap colours;  // the group's colour as text
  bool operator==(const GroupStyle&) const = default;

  // The group's name under this style, the one rule every folder, track and report follows: the
  // custom name trimmed when that leaves something, else the default name.
  [[nodiscard]] std::string name(lexicon::Group group) const;
  // The group's colour as "#RRGGBB" in upper case: the custom colour when it parses, else the
  // default colour. Never fails.
  [[nodiscard]] std::string hex(lexicon::Group group) const;
  // Only real departures from the defaults, in canonical form: names trimmed and cut to 40
  // characters, blank or default names dropped; colours that don't parse or equal the default
  // dropped, the rest written "#RRGGBB".
  [[nodiscard]] GroupStyle tidied() const;
  // Each thing that keeps the style from being saved, in one sentence; empty when it can be.
  [[nodiscard]] std::vector<std::string> problems() const;
};
QUOR_JSON_RECORD(GroupStyle);

// A colour text such as "#1F6FEB" as its red, green and blue bytes: surrounding white space and
// any number of leading "#" are ignored, and exactly six hexadecimal digits must remain.
[[nodiscard]] std::optional<std::array<std::uint8_t, 3>> parse_hex(std::string_view text);

// The group's built-in name ("Drums", "Strings and Brass", ...) and colour ("#FF5A5F", ...).
[[nodiscard]] std::string_view default_name(lexicon::Group group) noexcept;
[[nodiscard]] std::string_view default_colour(lexicon::Group group) noexcept;

}  // namespace quor_core::style
