#include "quor-core/model/group_style.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::style {

const json::Table& json_table(const GroupStyle*) {
  // clang-format off
  static const json::Record<GroupStyle> t = json::record<GroupStyle>("GroupStyle")
      .field<&GroupStyle::names>("names").defaulted()
      .field<&GroupStyle::colours>("colours").defaulted();
  // clang-format on
  return t;
}

std::optional<std::array<std::uint8_t, 3>> parse_hex(std::string_view text) {
  text = text::trim_white_space(text);
  while (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = digit(text[2 * i]);
    const int lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

namespace {

constexpr std::size_t kMaxNameChars = 40;

struct Default {
  std::string_view name;
  std::string_view colour;
};
constexpr Default kDefaults[] = {
    {"Drums", "#FF5A5F"},   {"Bass", "#FF9F43"},   {"Guitars", "#FFD166"},
    {"Keys", "#7BD389"},    {"Synths", "#2EC4B6"}, {"Strings and Brass", "#4D96FF"},
    {"Vocals", "#9B6BFF"},  {"FX", "#C49A6C"},     {"Reference or Mix", "#8A8F98"},
    {"Unknown", "#5B6270"},
};
constexpr lexicon::Group kGroups[] = {
    lexicon::Group::Drums,     lexicon::Group::Bass,         lexicon::Group::Guitars, lexicon::Group::Keys,
    lexicon::Group::Synths,    lexicon::Group::StringsBrass, lexicon::Group::Vocals,  lexicon::Group::Fx,
    lexicon::Group::Reference, lexicon::Group::Unknown};

std::string hex_text(const std::array<std::uint8_t, 3>& c) {
  return fmt::format("#{:02X}{:02X}{:02X}", c[0], c[1], c[2]);
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) (void)text::next_code_point(s, pos);
  return std::string(s.substr(0, pos));
}

}  // namespace

std::string_view default_name(lexicon::Group group) noexcept {
  return kDefaults[static_cast<std::size_t>(group)].name;
}
std::string_view default_colour(lexicon::Group group) noexcept {
  return kDefaults[static_cast<std::size_t>(group)].colour;
}

std::string GroupStyle::name(lexicon::Group group) const {
  if (const auto it = names.find(group); it != names.end()) {
    const std::string_view t = text::trim_white_space(it->second);
    if (!t.empty()) return std::string(t);
  }
  return std::string(default_name(group));
}

std::string GroupStyle::hex(lexicon::Group group) const {
  if (const auto it = colours.find(group); it != colours.end()) {
    if (const auto rgb = parse_hex(it->second)) return hex_text(*rgb);
  }
  return std::string(default_colour(group));
}

GroupStyle GroupStyle::tidied() const {
  GroupStyle out;
  for (const auto& [group, name] : names) {
    const std::string_view t = text::trim_white_space(name);
    if (t.empty() || t == default_name(group)) continue;
    out.names.emplace(group, first_chars(t, kMaxNameChars));
  }
  for (const auto& [group, colour] : colours) {
    const auto rgb = parse_hex(colour);
    if (!rgb) continue;
    std::string canonical = hex_text(*rgb);
    if (canonical == default_colour(group)) continue;
    out.colours.emplace(group, std::move(canonical));
  }
  return out;
}

std::vector<std::string> GroupStyle::problems() const {
  std::vector<std::string> out;
  for (const auto& [group, colour] : colours)
    if (!parse_hex(colour))
      out.push_back(fmt::format("The colour for {} (\"{}\") isn't a colour like #FF5A5F.",
                                default_name(group), colour));

  std::vector<std::pair<lexicon::Group, std::string>> walked;  // group and its lower-case name
  for (const lexicon::Group group : kGroups) {
    const std::string taken = name(group);
    const std::string lower = text::to_lower(taken);
    const auto earlier = std::ranges::find(walked, lower, &std::pair<lexicon::Group, std::string>::second);
    if (earlier != walked.end())
      out.push_back(fmt::format("{} and {} have the same name, \"{}\".", default_name(earlier->first),
                                default_name(group), taken));
    walked.emplace_back(group, lower);
  }

  for (const auto& [group, name] : names) {
    if (text::count_code_points(name) > kMaxNameChars)
      out.push_back(
          fmt::format("The name for {} is longer than {} characters.", default_name(group), kMaxNameChars));
    if (name.find_first_of("/\\:*?\"<>|") != std::string::npos)
      out.push_back(
          fmt::format("The name for {} can't contain / \\ : * ? \" < > |, as it's used for folders.",
                      default_name(group)));
  }
  return out;
}

}  // namespace quor_core::style
