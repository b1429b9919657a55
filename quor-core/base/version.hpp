// The version of Zelv Audio, as reports, receipts, builds, the window and curl's user agent give
// it. The build's project version and the page's package say the same (a test holds them to it).
// Also the maker's web host, which documents point senders to and updates come from.
#pragma once

#include <string_view>

namespace quor_core::version {

inline constexpr std::string_view kNumber = "0.1.0";
inline constexpr std::string_view kWebHost = "zelv.kelvrin.com";

}  // namespace quor_core::version
