/*
 * Words a JSON error, adding its position only when line isn't 0, and wraps it as an internal
 * QuorError.
 */
#include "quor-core/json/error.hpp"

#include <fmt/format.h>

namespace quor_core::json {

std::string Error::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

}  // namespace quor_core::json

namespace quor_core {

QuorError json_error_text(json::Error error) { return QuorError::internal(error.text()); }

}  // namespace quor_core
