// The part of a file name that names the piece: without version, copy, tempo and key words,
// lower-cased. The session review and the archive's bounces both group files by it.
#pragma once

#include <string>
#include <string_view>

namespace quor_core::review {

// The part a file name names, without version, copy, tempo and key words, lower-cased; and
// whether a version or copy marker was found in it.
struct VersionStem {
  std::string stem;
  bool marked = false;
  bool operator==(const VersionStem&) const = default;
};
[[nodiscard]] VersionStem version_stem(std::string_view file_name);

}  // namespace quor_core::review
