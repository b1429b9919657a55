/*
 * Two independent pieces of file name text are made here: a brace pattern filled from a set of
 * values, and a phrase for a list of version kinds. Filling walks the pattern from left to right,
 * copies the literal text and asks one helper for each placeholder's value. The first placeholder
 * without a value ends the fill with no name, so a caller never gets a partly filled one.
 */
#include "quor-core/delivery/fix/names.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::delivery::fix {
namespace {

using versions::VersionKind;

// The empty word for an alternate mix never reaches a name, because `version_word` returns before
// asking for it.
std::string_view kind_word(VersionKind kind) {
  switch (kind) {
    case VersionKind::FullMix: return "Full Mix";
    case VersionKind::Instrumental: return "Instrumental";
    case VersionKind::Underscore: return "Underscore";
    case VersionKind::Clean: return "Clean";
    case VersionKind::Explicit: return "Explicit";
    case VersionKind::ACappella: return "Acappella";
    case VersionKind::Cut60: return "60";
    case VersionKind::Cut30: return "30";
    case VersionKind::Cut15: return "15";
    case VersionKind::Alternate: return "";
  }
  return "";
}

// A placeholder's value, trimmed; none when it can't be filled.
std::optional<std::string> placeholder_value(std::string_view name, const PatternValues& values) {
  const auto lower = text::ascii_lower(name);
  std::optional<std::string> value;
  // Returned ahead of the blank check below, which would turn an empty value into a failed fill.
  if (lower == "any") return std::string{};
  if (lower == "n") {
    if (!values.number) return std::nullopt;
    value = fmt::format("{:02}", *values.number);
  } else if (lower == "title") {
    value = values.title;
  } else if (lower == "version") {
    value = values.version;
  } else if (lower == "bpm") {
    value = values.bpm;
  } else if (lower == "key") {
    value = values.key;
  } else if (lower == "isrc") {
    value = values.isrc;
  } else {
    return std::nullopt;
  }
  if (!value) return std::nullopt;
  // A blank value counts as a missing one, so a title of two spaces fails the whole pattern.
  auto trimmed = std::string{text::trim_white_space(*value)};
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

std::optional<std::string> fill_pattern(std::string_view pattern, const PatternValues& values) {
  std::string out;
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const auto open = pattern.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(pattern.substr(pos));
      break;
    }
    out.append(pattern.substr(pos, open - pos));
    // With "{a{b}" the name found is "a{b", which is unknown and gives none. A '}' outside a
    // placeholder is copied as plain text.
    const auto close = pattern.find('}', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto value = placeholder_value(pattern.substr(open + 1, close - open - 1), values);
    if (!value) return std::nullopt;
    out += *value;
    // The search goes on in the pattern, not in the filled text, so braces inside a title are
    // never expanded.
    pos = close + 1;
  }
  const auto trimmed = text::trim_white_space(out);
  // `safe_name` turns nothing into "Untitled"; an empty fill is no name at all.
  if (trimmed.empty()) return std::nullopt;
  auto safe = build::safe_name(trimmed);
  if (safe.empty()) return std::nullopt;
  return safe;
}

std::optional<std::string> version_word(std::span<const versions::VersionKind> kinds) {
  if (kinds.empty()) return std::nullopt;
  if (std::find(kinds.begin(), kinds.end(), VersionKind::Alternate) != kinds.end()) return std::nullopt;
  // A lone full mix is named "Full Mix", while the loop below skips it: full mix with the 30 cut
  // gives just "30".
  if (kinds.size() == 1) return std::string{kind_word(kinds.front())};
  std::string words;
  for (const auto kind : kinds) {
    if (kind == VersionKind::FullMix) continue;
    if (!words.empty()) words += ' ';
    words += kind_word(kind);
  }
  if (words.empty()) return std::nullopt;
  return words;
}

}  // namespace quor_core::delivery::fix
