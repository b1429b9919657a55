// Session building: names, staging and the errors of copying items into a session.
#pragma once

#include <string_view>

#include "quor-core/error.hpp"

namespace quor_core::build {

// Puts an item's name in front of an error: "{name}: {error}". Cancelled passes unchanged.
[[nodiscard]] QuorError prefix_error_for_with_file(std::string_view name, QuorError error);
[[nodiscard]] QuorError prefix_error_for_video_copy(std::string_view name, QuorError error);

}  // namespace quor_core::build
