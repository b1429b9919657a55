// The compound file (structured storage, version 3 with 512-byte sectors) that AAF files live in.
// `cfb::write` turns an ordered list of storages and streams into the whole file in memory; the
// caller writes the bytes. Names compare and sort the way compound-file readers expect, and the
// file carries the AAF structured-storage signature in its header.
//
//   std::vector<aaf::Node> items{aaf::Node::storage("", root_clsid),
//                                aaf::Node::stream("Header-2/properties", bytes)};
//   QUOR_TRY(auto file, aaf::cfb::write(items));
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"

namespace quor_core::aaf {

using Bytes = std::vector<std::uint8_t>;
using Clsid = std::array<std::uint8_t, 16>;

// One item of a compound file: a storage with its class, or a stream with its bytes. The path's
// components are separated by "/"; the empty path is the root.
struct Node {
  std::string path;
  bool is_stream = false;
  Clsid clsid{};
  Bytes data;

  [[nodiscard]] static Node storage(std::string path, const Clsid& clsid) {
    return {std::move(path), false, clsid, {}};
  }
  [[nodiscard]] static Node stream(std::string path, Bytes data) {
    return {std::move(path), true, {}, std::move(data)};
  }
};

// The UTF-16 code units of a UTF-8 text; an ill-formed sequence becomes U+FFFD.
[[nodiscard]] std::u16string utf16(std::string_view utf8);

namespace cfb {

inline constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
inline constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
inline constexpr std::size_t kSectorSize = 512;
inline constexpr std::size_t kMiniSectorSize = 64;
inline constexpr std::size_t kMiniStreamCutoff = 4096;
inline constexpr std::size_t kMaxNameUnits = 31;

// One directory entry; its index in the directory list is its directory number.
struct Entry {
  std::string name;
  Bytes data;
  Clsid clsid{};
  std::map<std::string, std::uint32_t> children;  // by exact (byte-wise) name
  std::uint32_t left = kNoEntry;
  std::uint32_t right = kNoEntry;
  std::uint32_t child = kNoEntry;
  std::uint32_t start = kEndOfChain;
  bool is_storage = true;
  bool red = false;
};

// The whole file for `items`, taken in order: a path's entry is made where the path first
// appears (intermediate storages included); a later stream item replaces the data and a later
// storage item the class. Errors: Internal "AAF name too long: {}" for a path component longer
// than 31 UTF-16 code units; nothing is returned then.
[[nodiscard]] Result<Bytes> write(std::span<const Node> items);

// The directory number of `path`, walking from the root (entry 0) and appending missing entries
// as empty storages. Errors: Internal "AAF name too long: {}"; entries made before the long
// component stay.
[[nodiscard]] Result<std::uint32_t> ensure_path(std::vector<Entry>& directory, std::string_view path);

// Appends `bytes` to `sectors` as whole 512-byte sectors (the last padded with zeros), chaining
// them in `fat`; gives the first sector, or end-of-chain for no bytes.
std::uint32_t chain(Bytes& sectors, std::vector<std::uint32_t>& fat, std::span<const std::uint8_t> bytes);

// True when compound-file readers order sibling `a` before `b`: by UTF-16 length of the
// upper-cased name, then code unit by code unit, then by the names' bytes.
[[nodiscard]] bool sibling_before(std::string_view a, std::string_view b);

// Links the children of one storage, given in sibling order, as a balanced tree: the middle
// element is the root, each half builds its subtree the same way. Nodes at depth `depth` (the
// caller's floor(log2(count)), 0 for one child) are red when that depth is above 0; all others
// black. Gives the root's number, or none for no children.
std::uint32_t sibling_tree(std::vector<Entry>& directory, std::span<const std::uint32_t> sorted,
                           std::uint32_t depth);

}  // namespace cfb
}  // namespace quor_core::aaf
