// Where the next chunk starts in a RIFF or AIFF chunk walk after a chunk of odd size. Chunks are
// word-aligned, so a pad byte should follow, but some writers leave it out and other readers
// accept such files; every walk (the audio layout, the tag reader and writer) decides alike, so
// that the audio and the tags of one file are found at the same places.
//
//   std::array<std::byte, chunk_pad::kLookahead> after;
//   const auto n = chunk_pad::lookahead(end, size, length);   // read n bytes at `end` into `after`
//   pos = chunk_pad::next_chunk(end, size, std::span(after).first(n), length, big_endian);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quor_core::chunk_pad {

// The most bytes the decision reads where the pad belongs: a chunk header and one byte more.
inline constexpr std::size_t kLookahead = 9;

// How many bytes to read at `end`, where the body of `size` bytes ends, inside a file or body of
// `length` bytes: none when the size is even or too little follows to hold a header.
[[nodiscard]] std::size_t lookahead(std::uint64_t end, std::uint64_t size, std::uint64_t length) noexcept;

// Where the next chunk starts after a body of `size` bytes that ends at `end`, given the bytes
// `after` read there (as many as `lookahead` says). The pad is a zero, which no chunk id starts
// with, so a non-zero byte there is the next chunk's id when the header read from it looks like
// a chunk (a printable id and a body that fits, or audio, which may run to the end) and the one a
// byte later does not. Otherwise the pad is taken as there, whatever its value.
[[nodiscard]] std::uint64_t next_chunk(std::uint64_t end, std::uint64_t size,
                                       std::span<const std::byte> after, std::uint64_t length,
                                       bool big_endian) noexcept;

}  // namespace quor_core::chunk_pad
