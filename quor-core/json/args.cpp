/*
 * Words the errors for command arguments and searches a parsed value for NUL characters.
 */
#include "quor-core/json/args.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quor_core::json {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view error) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, error);
}

// Goes down through arrays and objects and stops at the first NUL; numbers, booleans and null hold
// no text.
bool holds_nul(const Value& value) noexcept {
  switch (value.type()) {
    case Value::Type::String: return value.string()->find('\0') != std::string::npos;
    case Value::Type::Array:
      return std::ranges::any_of(*value.array(), [](const Value& v) { return holds_nul(v); });
    case Value::Type::Object:
      return std::ranges::any_of(*value.object(), [](const Member& m) {
        return m.key.find('\0') != std::string::npos || holds_nul(m.value);
      });
    default: return false;
  }
}

// arg() puts this inside invalid_args_text(), so the command and key appear twice in the final
// sentence.
std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

}  // namespace quor_core::json
