/*
 * Compiles a naming pattern with `spec::naming_regex` and turns a refusal into an empty optional,
 * losing its message.
 */
#include "quor-core/delivery/naming.hpp"

#include <utility>

namespace quor_core::delivery {

std::optional<spec::NamingPattern> naming_regex_init(std::string_view pattern) {
  auto compiled = spec::naming_regex(pattern);
  if (!compiled) return std::nullopt;
  return std::move(*compiled);
}

}  // namespace quor_core::delivery
