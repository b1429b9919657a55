// The layout of the broadcast-wave "bext" chunk's body: where each field starts, in bytes from
// the start of the body. The WAV writer fills it, the WAV reader takes the time reference from
// it and the tag writer puts the description and the measured loudness into it.
#pragma once

#include <cstddef>

namespace quor_core::bext {

// clang-format off
inline constexpr std::size_t kDescription         = 0;    // 256 bytes of ASCII text, NUL padded
inline constexpr std::size_t kDescriptionSize     = 256;
inline constexpr std::size_t kOriginator          = 256;  // 32 bytes
inline constexpr std::size_t kOriginatorReference = 288;  // 32 bytes
inline constexpr std::size_t kOriginationDate     = 320;  // 10 bytes, "yyyy-mm-dd"
inline constexpr std::size_t kOriginationTime     = 330;  // 8 bytes, "hh-mm-ss"
inline constexpr std::size_t kTimeReference       = 338;  // u64 little-endian: frames since midnight
inline constexpr std::size_t kVersion             = 346;  // u16 little-endian: 1, or 2 with loudness
inline constexpr std::size_t kUmid                = 348;  // 64 bytes
inline constexpr std::size_t kLoudness            = 412;  // five i16 little-endian, hundredths:
                                                          // value, range, max true peak,
                                                          // max momentary, max short-term
inline constexpr std::size_t kReserved            = 422;  // 180 bytes
inline constexpr std::size_t kSize                = 602;  // the body without coding history
// clang-format on

}  // namespace quor_core::bext
