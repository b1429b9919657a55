// The version of Zelv Audio, as reports, receipts, builds, the window and curl's user agent give
// it. The build's project version and the page's package say the same (a test holds them to it).
#pragma once

#include <string_view>

namespace quor_core::version {

inline constexpr std::string_view kNumber = "0.1.0";

}  // namespace quor_core::version
