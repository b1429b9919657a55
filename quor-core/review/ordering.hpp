// The fixed orders of the session review: which duplicate is kept, which take or version is
// suggested, in what order groups are listed, and how candidate keys rank. Every order is
// applied with a stable sort, so members that compare equal keep the order they were gathered in.
//
//   std::ranges::stable_sort(members, {}, [](const model::Asset* a) { return review::keep_rank(*a); });
//   const auto keys = review::rank_keys(table);   // keys.front() is the session key
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/library/version_stem.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/lexicon.hpp"

namespace quor_core::review {

// What picks the copy to keep: lossless before lossy, shallower before deeper, unmarked names
// before marked ones, then the lower-cased path in byte order.
struct KeepRank {
  bool lossy = false;
  std::size_t depth = 0;
  bool marked = false;
  std::string path;
  auto operator<=>(const KeepRank&) const = default;
};
[[nodiscard]] KeepRank keep_rank(const model::Asset& asset);

// Lossy by container (mp3, adts, ogg) or by a compressed sample format.
[[nodiscard]] bool is_lossy(const model::Asset& asset);

// Same recording: lossless first, the longest first (a file without a known duration last),
// then the relative path in byte order. A strict weak order.
[[nodiscard]] bool longest_first(const model::Asset& a, const model::Asset& b);

// Versions: files without a critical issue first, then the most recently changed (undated
// last), then the longest (unknown last), then the relative path in byte order.
[[nodiscard]] bool newest_first(const model::Asset& a, const model::Asset& b);

// IEEE 754 total order of 32-bit floats (-0.0 below +0.0, NaNs at the ends by sign).
[[nodiscard]] bool total_less(float a, float b) noexcept;

// The tally of the votes for one key.
struct KeyTally {
  float score = 0;
  std::uint32_t votes = 0;
  bool named = false;
  std::map<std::string, float> spellings;  // summed weight per tonic spelling
};

// Key (tonic pitch class 0-11, mode) to its tally.
using KeyTable = std::map<std::pair<int, lexicon::Mode>, KeyTally>;

// A key's score plus half its relative key's score (0 for an absent entry), in single precision.
[[nodiscard]] float key_support(const KeyTable& table, int tonic, lexicon::Mode mode);

// The keys of the table, best first: support, then score (both descending), then tonic
// ascending, then major before minor.
[[nodiscard]] std::vector<std::pair<int, lexicon::Mode>> rank_keys(const KeyTable& table);

}  // namespace quor_core::review
