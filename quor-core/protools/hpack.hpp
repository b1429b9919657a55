// Header compression for the scripting connection: decoding the server's header blocks against
// a dynamic table (the connection keeps one), and writing the one request block this side sends
// (literals only, no indexing, no Huffman coding, so the encoder keeps no state).
//
//   QUOR_TRY(auto headers, ptsl::grpc::decode_block(client.table, block));  // [(":status", "200"), ...]
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"

namespace quor_core::ptsl::grpc {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The header decoder's dynamic table: entries newest first, their size as the protocol counts it
// (name, value and 32 bytes each), and the most it may hold.
struct HeaderTable {
  HeaderList entries;
  std::uint64_t size = 0;
  std::uint64_t max = 4096;
};

// The most a decoded header block may add up to, each header counted as the protocol counts a
// header list (name, value and 32 bytes). A one-byte index copies a table entry of up to 4 KiB, so
// without this a block that is small on the wire could decode to gigabytes.
inline constexpr std::uint64_t kMaxHeaderList = 1024 * 1024;

// A place in a header block: its bytes and the offset of the next byte to read.
struct BlockPosition {
  std::span<const std::uint8_t> block;
  std::size_t at = 0;
};

// Decodes one whole header block, updating the dynamic table. Errors (Message, the text
// alone): "header index 0", "header index {} out of range", "header table size above what was
// allowed", "header integer too large", "header block cut short", "bad length", "header string
// cut short", "bad Huffman code", "bad Huffman padding", "headers too large" (past
// `kMaxHeaderList`). Table changes made before a fault stay.
[[nodiscard]] Result<HeaderList> decode_block(HeaderTable& table, std::span<const std::uint8_t> block);

// An integer with an N-bit prefix (N from 4 to 7); moves the position past it.
[[nodiscard]] Result<std::uint64_t> hpack_integer(BlockPosition& position, int prefix_bits);

// A string literal, Huffman-decoded when flagged, read as UTF-8 with U+FFFD for invalid bytes.
[[nodiscard]] Result<std::string> hpack_string(BlockPosition& position);

// A copy of the static (1 to 61) or dynamic (62 on, newest first) entry at `index`.
[[nodiscard]] Result<std::pair<std::string, std::string>> table_entry(const HeaderTable& table,
                                                                      std::uint64_t index);

// The request's header block: seven literal headers without indexing, the same for every call to
// the server at `authority` ("host:port").
[[nodiscard]] std::string request_headers(std::string_view authority);

// Appends a string literal without Huffman coding.
void put_hpack_string(std::string& buffer, std::string_view bytes);

}  // namespace quor_core::ptsl::grpc
