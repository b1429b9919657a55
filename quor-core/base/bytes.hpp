// Byte order: reading big- and little-endian integers out of bytes and appending them, for every
// file format the engine parses or writes (WAV and AIFF headers, tag chunks, MP4 boxes, ID3 and
// Vorbis comments). Works on `std::byte` and on `std::uint8_t` buffers alike. Readers do not
// check bounds: the caller has checked that `at + size` lies inside the buffer. Also the one view
// of bytes as text and of text as bytes, for parsers that take one and are handed the other.
//
//   const std::uint32_t size = bytes::le32(chunk, 4);
//   bytes::put_be32(out, size);
//   bytes::put_le<std::uint16_t>(out, channels);
//   QUOR_TRY(auto record, from_text(bytes::as_text(read)));
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quor_core::bytes {

// The same bytes seen as text (no copy, no check of the encoding); valid while `b` is.
[[nodiscard]] inline std::string_view as_text(std::span<const std::byte> b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
[[nodiscard]] inline std::string_view as_text(std::span<const std::uint8_t> b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The same text seen as bytes (no copy); valid while `text` is.
[[nodiscard]] inline std::span<const std::byte> as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// The value of a byte of either kind.
template <class B>
requires std::same_as<B, std::byte> || std::same_as<B, std::uint8_t>
[[nodiscard]] constexpr std::uint8_t value_of(B b) noexcept { return static_cast<std::uint8_t>(b); }

// The `sizeof(T)` bytes at `p` read most significant first.
template <std::unsigned_integral T, class B>
[[nodiscard]] constexpr T read_be(const B* p) noexcept {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | value_of(p[i]));
  return v;
}

// The `sizeof(T)` bytes at `p` read least significant first.
template <std::unsigned_integral T, class B>
[[nodiscard]] constexpr T read_le(const B* p) noexcept {
  T v = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | value_of(p[i]));
  return v;
}

// Appends the low `sizeof(T)` bytes of `value`, least significant first.
template <std::integral T, class B>
constexpr void put_le(std::vector<B>& out, T value) {
  const auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<B>((v >> (8 * i)) & 0xFF));
}

// Appends the low `sizeof(T)` bytes of `value`, most significant first.
template <std::integral T, class B>
constexpr void put_be(std::vector<B>& out, T value) {
  const auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<B>((v >> (8 * i)) & 0xFF));
}

// The integer at `at` in `b`, by width and order.
// clang-format off
[[nodiscard]] constexpr std::uint16_t be16(std::span<const std::byte> b, std::size_t at) noexcept { return read_be<std::uint16_t>(b.data() + at); }
[[nodiscard]] constexpr std::uint32_t be32(std::span<const std::byte> b, std::size_t at) noexcept { return read_be<std::uint32_t>(b.data() + at); }
[[nodiscard]] constexpr std::uint64_t be64(std::span<const std::byte> b, std::size_t at) noexcept { return read_be<std::uint64_t>(b.data() + at); }
[[nodiscard]] constexpr std::uint16_t le16(std::span<const std::byte> b, std::size_t at) noexcept { return read_le<std::uint16_t>(b.data() + at); }
[[nodiscard]] constexpr std::uint32_t le32(std::span<const std::byte> b, std::size_t at) noexcept { return read_le<std::uint32_t>(b.data() + at); }
[[nodiscard]] constexpr std::uint64_t le64(std::span<const std::byte> b, std::size_t at) noexcept { return read_le<std::uint64_t>(b.data() + at); }
[[nodiscard]] constexpr std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) noexcept { return read_be<std::uint16_t>(b.data() + at); }
[[nodiscard]] constexpr std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) noexcept { return read_be<std::uint32_t>(b.data() + at); }
[[nodiscard]] constexpr std::uint64_t be64(std::span<const std::uint8_t> b, std::size_t at) noexcept { return read_be<std::uint64_t>(b.data() + at); }
[[nodiscard]] constexpr std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) noexcept { return read_le<std::uint16_t>(b.data() + at); }
[[nodiscard]] constexpr std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) noexcept { return read_le<std::uint32_t>(b.data() + at); }
[[nodiscard]] constexpr std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t at) noexcept { return read_le<std::uint64_t>(b.data() + at); }

template <class B> constexpr void put_be16(std::vector<B>& out, std::uint16_t v) { put_be(out, v); }
template <class B> constexpr void put_be32(std::vector<B>& out, std::uint32_t v) { put_be(out, v); }
template <class B> constexpr void put_be64(std::vector<B>& out, std::uint64_t v) { put_be(out, v); }
template <class B> constexpr void put_le16(std::vector<B>& out, std::uint16_t v) { put_le(out, v); }
template <class B> constexpr void put_le32(std::vector<B>& out, std::uint32_t v) { put_le(out, v); }
template <class B> constexpr void put_le64(std::vector<B>& out, std::uint64_t v) { put_le(out, v); }
// clang-format on

}  // namespace quor_core::bytes
