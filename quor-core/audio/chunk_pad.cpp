#include "quor-core/audio/chunk_pad.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "quor-core/base/bytes.hpp"

namespace quor_core::chunk_pad {
namespace {

bool printable_id(std::span<const std::byte> id) {
  return std::all_of(id.begin(), id.end(),
                     [](std::byte b) { return b >= std::byte{0x20} && b < std::byte{0x7F}; });
}

bool is_audio(std::span<const std::byte> id) {
  return std::memcmp(id.data(), "data", 4) == 0 || std::memcmp(id.data(), "SSND", 4) == 0;
}

// Whether the 8 bytes of `header` at `at` look like a chunk header: a readable id and a body
// that fits before `length` (audio may run to the end, or say so with all bits set).
bool looks_like_chunk(std::span<const std::byte> header, std::uint64_t at, std::uint64_t length, bool big) {
  if (!printable_id(header.first(4))) return false;
  const std::uint64_t size = big ? bytes::be32(header, 4) : bytes::le32(header, 4);
  return (at <= length && size <= length - at && 8 <= length - at - size) || is_audio(header.first(4));
}

bool pad_follows(std::span<const std::byte> after, std::uint64_t at, std::uint64_t length, bool big) {
  if (after.size() < 8 || after[0] == std::byte{0}) return true;
  if (!looks_like_chunk(after.first(8), at, length, big)) return true;
  return after.size() >= 9 && looks_like_chunk(after.subspan(1, 8), at + 1, length, big);
}

}  // namespace

std::size_t lookahead(std::uint64_t end, std::uint64_t size, std::uint64_t length) noexcept {
  if (size % 2 == 0 || end > length || length - end < 8) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(kLookahead, length - end));
}

std::uint64_t next_chunk(std::uint64_t end, std::uint64_t size, std::span<const std::byte> after,
                         std::uint64_t length, bool big_endian) noexcept {
  if (size % 2 == 0 || !pad_follows(after, end, length, big_endian)) return end;
  return end == std::numeric_limits<std::uint64_t>::max() ? end : end + 1;
}

}  // namespace quor_core::chunk_pad
