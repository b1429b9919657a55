#include "quor-core/json/args.hpp"

#include <fmt/format.h>

namespace quor_core::json {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view error) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, error);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

}  // namespace quor_core::json
