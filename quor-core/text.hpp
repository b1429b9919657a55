// Text helpers shared by the engine: UTF-8 checks and lossy conversion.
//
//   quor_core::text::lossy_utf8("caf\xC3")  // "caf\uFFFD"
#pragma once

#include <string>
#include <string_view>

namespace quor_core::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

}  // namespace quor_core::text
