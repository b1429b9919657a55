// Spotting numbers that would not survive a round trip. A float that isn't finite is written as
// null, and a field that must hold a number refuses null on reading, so one such value would make
// a whole cache or model file unreadable; the record writers refuse it instead.
#pragma once

#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/json/error.hpp"

namespace quor_core::model::internal {

[[nodiscard]] inline bool finite(double v) noexcept { return std::isfinite(v); }
[[nodiscard]] inline bool finite(std::span<const float> v) noexcept {
  for (const float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}
[[nodiscard]] inline bool finite(const std::vector<std::vector<float>>& rows) noexcept {
  for (const auto& row : rows)
    if (!finite(std::span<const float>(row))) return false;
  return true;
}

// "prefix.where", or empty when `where` is empty.
[[nodiscard]] inline std::string under(std::string_view prefix, std::string_view where) {
  if (where.empty()) return {};
  std::string out(prefix);
  out += '.';
  out += where;
  return out;
}

// The writer's refusal for a value found by a scan.
[[nodiscard]] json::Error non_finite_error(std::string_view where);

}  // namespace quor_core::model::internal
