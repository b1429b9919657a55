/*
 * Gives GroupStyle its JSON field table and turns a hex colour into three bytes.
 */
#include "quor-core/session/style.hpp"

#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::style {

// The pointer goes unused and only selects the overload. Both fields are defaulted, so a missing
// map reads as an empty one.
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
  // Short forms such as "#f00" are refused here.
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
    // Two digits make a byte: "6F" gives 6 * 16 + 15 = 111.
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace quor_core::style
