/*
 * Decodes HTTP/2 header blocks in HPACK form and encodes the headers of a request. decode_block
 * walks a block from front to back, tells the form of each field by its first byte and calls the
 * integer, string and table readers, which share one BlockPosition and move it past what they
 * read. The HeaderTable outlives the block, and a later block may refer to its entries by index,
 * so a connection's blocks must be decoded in the order of their arrival with none left out. The
 * encoder writes plain literals and needs no table.
 */
#include "quor-core/protools/hpack.hpp"

#include <array>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "quor-core/base/bytes.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::ptsl::grpc {
namespace {

struct StaticEntry {
  const char* name;
  const char* value;
};

// The place in this table is the index on the wire, counted from 1, and HPACK fixes the order:
// moving or adding an entry would change the meaning of each index after it, the dynamic ones
// included. An empty value belongs to an entry used mostly for its name.
constexpr std::array<StaticEntry, 61> kStaticTable{{
    {":authority", ""},
    {":method", "GET"},
    {":method", "POST"},
    {":path", "/"},
    {":path", "/index.html"},
    {":scheme", "http"},
    {":scheme", "https"},
    {":status", "200"},
    {":status", "204"},
    {":status", "206"},
    {":status", "304"},
    {":status", "400"},
    {":status", "404"},
    {":status", "500"},
    {"accept-charset", ""},
    {"accept-encoding", "gzip, deflate"},
    {"accept-language", ""},
    {"accept-ranges", ""},
    {"accept", ""},
    {"access-control-allow-origin", ""},
    {"age", ""},
    {"allow", ""},
    {"authorization", ""},
    {"cache-control", ""},
    {"content-disposition", ""},
    {"content-encoding", ""},
    {"content-language", ""},
    {"content-length", ""},
    {"content-location", ""},
    {"content-range", ""},
    {"content-type", ""},
    {"cookie", ""},
    {"date", ""},
    {"etag", ""},
    {"expect", ""},
    {"expires", ""},
    {"from", ""},
    {"host", ""},
    {"if-match", ""},
    {"if-modified-since", ""},
    {"if-none-match", ""},
    {"if-range", ""},
    {"if-unmodified-since", ""},
    {"last-modified", ""},
    {"link", ""},
    {"location", ""},
    {"max-forwards", ""},
    {"proxy-authenticate", ""},
    {"proxy-authorization", ""},
    {"range", ""},
    {"referer", ""},
    {"refresh", ""},
    {"retry-after", ""},
    {"server", ""},
    {"set-cookie", ""},
    {"strict-transport-security", ""},
    {"transfer-encoding", ""},
    {"user-agent", ""},
    {"vary", ""},
    {"via", ""},
    {"www-authenticate", ""},
}};

// A code sits in the low bits of its number, so its leading zeros can't be seen there; the length
// is needed to tell how many there are.
struct HuffmanCode {
  std::uint32_t bits;
  std::uint8_t length;
};

// Code and bit length of each byte value 0 to 255; the end-of-string code is never decoded.
constexpr std::array<HuffmanCode, 256> kHuffmanCodes{{
    {0x1ff8, 13},    {0x7fffd8, 23},   {0xfffffe2, 28}, {0xfffffe3, 28}, {0xfffffe4, 28},  {0xfffffe5, 28},
    {0xfffffe6, 28}, {0xfffffe7, 28},  {0xfffffe8, 28}, {0xffffea, 24},  {0x3ffffffc, 30}, {0xfffffe9, 28},
    {0xfffffea, 28}, {0x3ffffffd, 30}, {0xfffffeb, 28}, {0xfffffec, 28}, {0xfffffed, 28},  {0xfffffee, 28},
    {0xfffffef, 28}, {0xffffff0, 28},  {0xffffff1, 28}, {0xffffff2, 28}, {0x3ffffffe, 30}, {0xffffff3, 28},
    {0xffffff4, 28}, {0xffffff5, 28},  {0xffffff6, 28}, {0xffffff7, 28}, {0xffffff8, 28},  {0xffffff9, 28},
    {0xffffffa, 28}, {0xffffffb, 28},  {0x14, 6},       {0x3f8, 10},     {0x3f9, 10},      {0xffa, 12},
    {0x1ff9, 13},    {0x15, 6},        {0xf8, 8},       {0x7fa, 11},     {0x3fa, 10},      {0x3fb, 10},
    {0xf9, 8},       {0x7fb, 11},      {0xfa, 8},       {0x16, 6},       {0x17, 6},        {0x18, 6},
    {0x0, 5},        {0x1, 5},         {0x2, 5},        {0x19, 6},       {0x1a, 6},        {0x1b, 6},
    {0x1c, 6},       {0x1d, 6},        {0x1e, 6},       {0x1f, 6},       {0x5c, 7},        {0xfb, 8},
    {0x7ffc, 15},    {0x20, 6},        {0xffb, 12},     {0x3fc, 10},     {0x1ffa, 13},     {0x21, 6},
    {0x5d, 7},       {0x5e, 7},        {0x5f, 7},       {0x60, 7},       {0x61, 7},        {0x62, 7},
    {0x63, 7},       {0x64, 7},        {0x65, 7},       {0x66, 7},       {0x67, 7},        {0x68, 7},
    {0x69, 7},       {0x6a, 7},        {0x6b, 7},       {0x6c, 7},       {0x6d, 7},        {0x6e, 7},
    {0x6f, 7},       {0x70, 7},        {0x71, 7},       {0x72, 7},       {0xfc, 8},        {0x73, 7},
    {0xfd, 8},       {0x1ffb, 13},     {0x7fff0, 19},   {0x1ffc, 13},    {0x3ffc, 14},     {0x22, 6},
    {0x7ffd, 15},    {0x3, 5},         {0x23, 6},       {0x4, 5},        {0x24, 6},        {0x5, 5},
    {0x25, 6},       {0x26, 6},        {0x27, 6},       {0x6, 5},        {0x74, 7},        {0x75, 7},
    {0x28, 6},       {0x29, 6},        {0x2a, 6},       {0x7, 5},        {0x2b, 6},        {0x76, 7},
    {0x2c, 6},       {0x8, 5},         {0x9, 5},        {0x2d, 6},       {0x77, 7},        {0x78, 7},
    {0x79, 7},       {0x7a, 7},        {0x7b, 7},       {0x7ffe, 15},    {0x7fc, 11},      {0x3ffd, 14},
    {0x1ffd, 13},    {0xffffffc, 28},  {0xfffe6, 20},   {0x3fffd2, 22},  {0xfffe7, 20},    {0xfffe8, 20},
    {0x3fffd3, 22},  {0x3fffd4, 22},   {0x3fffd5, 22},  {0x7fffd9, 23},  {0x3fffd6, 22},   {0x7fffda, 23},
    {0x7fffdb, 23},  {0x7fffdc, 23},   {0x7fffdd, 23},  {0x7fffde, 23},  {0xffffeb, 24},   {0x7fffdf, 23},
    {0xffffec, 24},  {0xffffed, 24},   {0x3fffd7, 22},  {0x7fffe0, 23},  {0xffffee, 24},   {0x7fffe1, 23},
    {0x7fffe2, 23},  {0x7fffe3, 23},   {0x7fffe4, 23},  {0x1fffdc, 21},  {0x3fffd8, 22},   {0x7fffe5, 23},
    {0x3fffd9, 22},  {0x7fffe6, 23},   {0x7fffe7, 23},  {0xffffef, 24},  {0x3fffda, 22},   {0x1fffdd, 21},
    {0xfffe9, 20},   {0x3fffdb, 22},   {0x3fffdc, 22},  {0x7fffe8, 23},  {0x7fffe9, 23},   {0x1fffde, 21},
    {0x7fffea, 23},  {0x3fffdd, 22},   {0x3fffde, 22},  {0xfffff0, 24},  {0x1fffdf, 21},   {0x3fffdf, 22},
    {0x7fffeb, 23},  {0x7fffec, 23},   {0x1fffe0, 21},  {0x1fffe1, 21},  {0x3fffe0, 22},   {0x1fffe2, 21},
    {0x7fffed, 23},  {0x3fffe1, 22},   {0x7fffee, 23},  {0x7fffef, 23},  {0xfffea, 20},    {0x3fffe2, 22},
    {0x3fffe3, 22},  {0x3fffe4, 22},   {0x7ffff0, 23},  {0x3fffe5, 22},  {0x3fffe6, 22},   {0x7ffff1, 23},
    {0x3ffffe0, 26}, {0x3ffffe1, 26},  {0xfffeb, 20},   {0x7fff1, 19},   {0x3fffe7, 22},   {0x7ffff2, 23},
    {0x3fffe8, 22},  {0x1ffffec, 25},  {0x3ffffe2, 26}, {0x3ffffe3, 26}, {0x3ffffe4, 26},  {0x7ffffde, 27},
    {0x7ffffdf, 27}, {0x3ffffe5, 26},  {0xfffff1, 24},  {0x1ffffed, 25}, {0x7fff2, 19},    {0x1fffe3, 21},
    {0x3ffffe6, 26}, {0x7ffffe0, 27},  {0x7ffffe1, 27}, {0x3ffffe7, 26}, {0x7ffffe2, 27},  {0xfffff2, 24},
    {0x1fffe4, 21},  {0x1fffe5, 21},   {0x3ffffe8, 26}, {0x3ffffe9, 26}, {0xffffffd, 28},  {0x7ffffe3, 27},
    {0x7ffffe4, 27}, {0x7ffffe5, 27},  {0xfffec, 20},   {0xfffff3, 24},  {0xfffed, 20},    {0x1fffe6, 21},
    {0x3fffe9, 22},  {0x1fffe7, 21},   {0x1fffe8, 21},  {0x7ffff3, 23},  {0x3fffea, 22},   {0x3fffeb, 22},
    {0x1ffffee, 25}, {0x1ffffef, 25},  {0xfffff4, 24},  {0xfffff5, 24},  {0x3ffffea, 26},  {0x7ffff4, 23},
    {0x3ffffeb, 26}, {0x7ffffe6, 27},  {0x3ffffec, 26}, {0x3ffffed, 26}, {0x7ffffe7, 27},  {0x7ffffe8, 27},
    {0x7ffffe9, 27}, {0x7ffffea, 27},  {0x7ffffeb, 27}, {0xffffffe, 28}, {0x7ffffec, 27},  {0x7ffffed, 27},
    {0x7ffffee, 27}, {0x7ffffef, 27},  {0x7fffff0, 27}, {0x3ffffee, 26},
}};

QuorError block_error(std::string text) { return QuorError::message(std::move(text)); }

// (code length, code bits) to the byte, built once and read-only afterwards.
const std::unordered_map<std::uint64_t, std::uint8_t>& huffman_map() {
  // A static local is initialised once even when several threads get here together, and nothing
  // changes the map later, so lookups need no lock.
  static const auto map = [] {
    std::unordered_map<std::uint64_t, std::uint8_t> built;
    built.reserve(256);
    for (std::size_t byte = 0; byte < kHuffmanCodes.size(); ++byte) {
      const auto& code = kHuffmanCodes[byte];
      // The length has to be part of the key. The five bits 10100 are the start of the six-bit
      // code 0x28, but as a number they equal 0x14, itself a six-bit code; without the length the
      // decoder would stop a bit early with the wrong byte.
      built.emplace((std::uint64_t{code.length} << 32) | code.bits, static_cast<std::uint8_t>(byte));
    }
    return built;
  }();
  return map;
}

// Adds one bit at a time and looks the bits up until they form a code. No code is the start of
// another, so the first hit is the right one. The byte 0x1f is 00011 111: the first five bits are
// the code 0x3 of length 5, the letter a, and the three ones left over pass as padding.
Result<std::string> huffman_decode(std::span<const std::uint8_t> input) {
  const auto& map = huffman_map();
  std::string out;
  // The shortest code has 5 bits, so n bytes hold at most n * 8 / 5 characters and the string
  // never has to grow.
  out.reserve(input.size() * 8 / 5);
  std::uint32_t code = 0;
  std::uint32_t length = 0;
  for (const std::uint8_t byte : input) {
    for (int bit = 7; bit >= 0; --bit) {
      code = (code << 1) | ((byte >> bit) & 1U);
      ++length;
      if (length >= 5) {
        if (auto hit = map.find((std::uint64_t{length} << 32) | code); hit != map.end()) {
          out.push_back(static_cast<char>(hit->second));
          code = 0;
          length = 0;
          continue;
        }
      }
      // No code is longer than 30 bits, so at 31 nothing can match any more. The end-of-string
      // code is not in the map, so it also ends up here when more bits follow it. Stopping now
      // also keeps the bits within the 32 of code.
      if (length > 30) return std::unexpected(block_error("bad Huffman code"));
    }
  }
  // What is left is padding: the high bits of the end-of-string code, so all ones, under a byte.
  if (length > 7 || code != (1U << length) - 1) return std::unexpected(block_error("bad Huffman padding"));
  return out;
}

// HPACK counts 32 bytes on top of the name and value of each entry. Both ends must count alike, or
// they would evict at different times and their indexes would drift apart.
std::uint64_t entry_size(const std::pair<std::string, std::string>& entry) {
  return entry.first.size() + entry.second.size() + 32;
}

// Drops entries from the back, where the oldest are, until the rest fits. An entry larger than the
// whole table empties it and goes too, which HPACK treats as normal and not as an error.
void evict_to_fit(HeaderTable& table) {
  while (table.size > table.max && !table.entries.empty()) {
    table.size -= entry_size(table.entries.back());
    table.entries.pop_back();
  }
  if (table.entries.empty()) table.size = 0;
}

// A literal's name (from the table when indexed, else a string) and value.
Result<std::pair<std::string, std::string>> read_literal(const HeaderTable& table, BlockPosition& position,
                                                         int prefix_bits) {
  // Index 0 means that the name follows as a string; any other takes the name of that entry and
  // ignores its value. With a 6-bit prefix the byte 0x44 gives index 4, so the name is ":path" and
  // only the value is read from the block.
  QUOR_TRY(const std::uint64_t index, hpack_integer(position, prefix_bits));
  std::string name;
  if (index != 0) {
    QUOR_TRY(auto entry, table_entry(table, index));
    name = std::move(entry.first);
  } else {
    QUOR_TRY(name, hpack_string(position));
  }
  QUOR_TRY(std::string value, hpack_string(position));
  return std::pair{std::move(name), std::move(value)};
}

}  // namespace

// Reads an integer that starts in the low prefix_bits of the current byte; the bits above them
// belong to the caller, who must look at them before this moves the position. A value below the
// mask is complete in that byte. Otherwise groups of 7 bits follow, lowest first, with the high
// bit set on all but the last: with a 5-bit prefix, 3f e1 1f is 31 + 97 + 31 * 128 = 4096.
Result<std::uint64_t> hpack_integer(BlockPosition& position, int prefix_bits) {
  if (position.at >= position.block.size()) return std::unexpected(block_error("header block cut short"));
  const std::uint64_t mask = (std::uint64_t{1} << prefix_bits) - 1;
  std::uint64_t value = position.block[position.at++] & mask;
  if (value != mask) return value;
  // Five groups carry 35 bits, so the sum stays far below the 64-bit limit. If the fifth still
  // asks for more, the integer is too large when bytes remain and cut short when the block ends
  // there.
  for (int k = 0; k < 5; ++k) {
    if (position.at >= position.block.size()) return std::unexpected(block_error("header block cut short"));
    const std::uint8_t byte = position.block[position.at++];
    value += std::uint64_t{byte & 0x7fU} << (7 * k);
    if ((byte & 0x80U) == 0) return value;
  }
  if (position.at < position.block.size()) return std::unexpected(block_error("header integer too large"));
  return std::unexpected(block_error("header block cut short"));
}

Result<std::string> hpack_string(BlockPosition& position) {
  if (position.at >= position.block.size()) return std::unexpected(block_error("header block cut short"));
  // The flag shares its byte with the length, so it is read before hpack_integer masks it out and
  // steps past it.
  const bool huffman = (position.block[position.at] & 0x80U) != 0;
  QUOR_TRY(const std::uint64_t length, hpack_integer(position, 7));
  // Comparing by subtraction first keeps the addition in the next check from wrapping.
  if (length > std::numeric_limits<std::size_t>::max() - position.at) {
    return std::unexpected(block_error("bad length"));
  }
  if (position.at + length > position.block.size())
    return std::unexpected(block_error("header string cut short"));
  const auto bytes = position.block.subspan(position.at, static_cast<std::size_t>(length));
  position.at += static_cast<std::size_t>(length);
  if (!huffman) return text::lossy_utf8(bytes::as_text(bytes));
  // The length above counts the coded bytes, not the characters they stand for. The UTF-8
  // conversion has to wait for the decoded bytes, as the coded ones aren't text.
  QUOR_TRY(const std::string decoded, huffman_decode(bytes));
  return text::lossy_utf8(decoded);
}

// Looks up one index across both tables: 1 to 61 are the static entries and those from 62 on the
// dynamic ones. It gives a copy, so the caller may change the table while still holding the entry.
Result<std::pair<std::string, std::string>> table_entry(const HeaderTable& table, std::uint64_t index) {
  if (index == 0) return std::unexpected(block_error("header index 0"));
  if (index <= kStaticTable.size()) {
    const auto& entry = kStaticTable[index - 1];
    return std::pair<std::string, std::string>{entry.name, entry.value};
  }
  // Index 62 gives 62 - 61 - 1 = 0, the front of the list, which is the newest entry because
  // decode_block inserts there.
  const std::uint64_t dynamic = index - kStaticTable.size() - 1;
  if (dynamic < table.entries.size()) return table.entries[static_cast<std::size_t>(dynamic)];
  return std::unexpected(block_error(fmt::format("header index {} out of range", index)));
}

// Gives the fields in the order of the block, repeated names included; an empty block gives an
// empty list. When it fails partway, the table keeps the changes made up to that point and may no
// longer match the sender's.
Result<HeaderList> decode_block(HeaderTable& table, std::span<const std::uint8_t> block) {
  HeaderList headers;
  std::uint64_t list_size = 0;
  BlockPosition position{block, 0};
  while (position.at < block.size()) {
    const std::uint8_t first = block[position.at];
    // The leading bits 001 mark a change of the table's size, not a header, so nothing is added to
    // the list. A size of 0 empties the table.
    if ((first & 0xe0U) == 0x20) {
      QUOR_TRY(const std::uint64_t size, hpack_integer(position, 5));
      // This side never announces a larger table, so the protocol default is the ceiling.
      if (size > 4096) return std::unexpected(block_error("header table size above what was allowed"));
      table.max = size;
      evict_to_fit(table);
      continue;
    }
    std::pair<std::string, std::string> entry;
    // A leading 1 is a whole field from the tables: 0x88 is index 8, ":status" with "200".
    if ((first & 0x80U) != 0) {
      QUOR_TRY(const std::uint64_t index, hpack_integer(position, 7));
      QUOR_TRY(entry, table_entry(table, index));
    } else if ((first & 0xc0U) == 0x40) {
      QUOR_TRY(entry, read_literal(table, position, 6));
      // The name may come from an entry that is about to be evicted; read_literal has already
      // copied it, so making room afterwards can't harm it.
      table.size += entry_size(entry);
      // Inserted as a copy, since the list of headers needs the entry below even if eviction drops
      // it from the table at once.
      table.entries.insert(table.entries.begin(), entry);
      evict_to_fit(table);
    } else {
      // The forms 0000 and 0001 differ in what a proxy may do when it passes the field on; for a
      // reader they are the same, a literal that leaves the table alone.
      QUOR_TRY(entry, read_literal(table, position, 4));
    }
    // Counts what the block expands to and not its own length: a single index byte may stand for a
    // long entry, and may be repeated many times.
    list_size += entry_size(entry);
    if (list_size > kMaxHeaderList) return std::unexpected(block_error("headers too large"));
    headers.push_back(std::move(entry));
  }
  return headers;
}

// Writes the length with a 7-bit prefix and the high bit clear, which marks the string as not
// Huffman coded. Up to 126 fits in one byte, and 127 needs a zero byte after 0x7f. For 300 bytes
// the rest is 173, written as 0xad (45 with the high bit) and 0x01: 127 + 45 + 128 = 300.
void put_hpack_string(std::string& buffer, std::string_view bytes) {
  if (bytes.size() < 127) {
    buffer.push_back(static_cast<char>(bytes.size()));
  } else {
    buffer.push_back(static_cast<char>(0x7f));
    std::size_t rest = bytes.size() - 127;
    while (rest >= 128) {
      buffer.push_back(static_cast<char>((rest & 0x7fU) | 0x80U));
      rest >>= 7;
    }
    buffer.push_back(static_cast<char>(rest));
  }
  buffer.append(bytes);
}

std::string request_headers(std::string_view authority) {
  // HTTP/2 wants the names that begin with a colon before all others, and names in lower case. The
  // "te" field is how a gRPC client says that it accepts trailers, where the call's status comes.
  const std::pair<std::string_view, std::string_view> headers[] = {
      {":method", "POST"},
      {":scheme", "http"},
      {":path", "/ptsl.PTSL/SendGrpcRequest"},
      {":authority", authority},
      {"content-type", "application/grpc"},
      {"te", "trailers"},
      {"user-agent", "zelv-audio/0.1.0"},
  };
  std::string block;
  for (const auto& [name, value] : headers) {
    // A zero byte starts a literal with a new name that the receiver doesn't index. No block
    // therefore depends on an earlier one, and this side has no table to keep in step with the
    // server's.
    block.push_back('\0');
    put_hpack_string(block, name);
    put_hpack_string(block, value);
  }
  return block;
}

}  // namespace quor_core::ptsl::grpc
