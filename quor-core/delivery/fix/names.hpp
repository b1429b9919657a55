// The two naming helpers of a fixed copy: filling a delivery specification's naming pattern with
// a file's values, and the words a list of version kinds takes in a file name.
//
//   fill_pattern("{n} {title} - {version}", {.number = 3, .title = "Blue", .version = "Clean"});
//   // "03 Blue - Clean"
//   version_word({VersionKind::Instrumental, VersionKind::Cut30});   // "Instrumental 30"
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quor-core/delivery/versions/versions.hpp"

namespace quor_core::delivery::fix {

// What a pattern's placeholders are filled with; an absent value leaves its placeholder unfilled.
struct PatternValues {
  std::optional<std::uint64_t> number;  // "{n}", written with at least two digits
  std::string title;
  std::optional<std::string> version;
  std::optional<std::string> bpm;
  std::optional<std::string> key;
  std::optional<std::string> isrc;
};

// The file name (without extension) the pattern gives, made safe for any file system; none when
// a brace is left open, a placeholder is unknown or its value is missing or blank, or nothing
// usable is left. "{any}" adds nothing; placeholder names are matched in any letter case.
[[nodiscard]] std::optional<std::string> fill_pattern(std::string_view pattern, const PatternValues& values);

// The version words of a file name: one kind's word, or the words of several joined by spaces
// with the full mix left out. None for an empty list, a list holding an alternate mix, or a list
// of nothing but full mixes of more than one entry.
[[nodiscard]] std::optional<std::string> version_word(std::span<const versions::VersionKind> kinds);

}  // namespace quor_core::delivery::fix
