/*
 * Names the item an error belongs to, through one helper shared by both public functions.
 */
#include "quor-core/build.hpp"

#include <fmt/format.h>

namespace quor_core::build {
namespace {

QuorError prefix(std::string_view name, QuorError error) {
  // Kept as it is so that callers can still recognise a cancel.
  if (error.is_cancelled()) return error;
  return QuorError::message(fmt::format("{}: {}", name, error.display()));
}

}  // namespace

QuorError prefix_error_for_with_file(std::string_view name, QuorError error) {
  return prefix(name, std::move(error));
}

QuorError prefix_error_for_video_copy(std::string_view name, QuorError error) {
  return prefix(name, std::move(error));
}

}  // namespace quor_core::build
