/*
 * Groups samples that share a file hash or the same audio, and picks one of each group to keep.
 * Usable items become indexes in a union-find, equal hashes join them, and each group of two or
 * more becomes a DuplicateSet. The candidates are pointers into `items`, which must stay unchanged
 * during the call.
 */
#include "quor-core/samples/duplicates.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "quor-core/base/hash.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::samples {
namespace {

// Disjoint sets over indexes 0 to n-1, each starting alone. The smaller root wins a join, so a
// set's root is its lowest index.
class UnionFind {
 public:
  explicit UnionFind(std::size_t n) : parent_(n) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  // Shortens the path as it climbs by pointing nodes at their grandparents, so even a lookup
  // writes to `parent_`.
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::size_t> parent_;
};

// Folder levels above the file: "Kicks/a.wav" gives 1.
std::size_t depth(const std::string& rel) { return static_cast<std::size_t>(std::ranges::count(rel, '/')); }

}  // namespace

// clang-format off
const json::Table& json_table(const DuplicateSet*) {
  static const json::Record<DuplicateSet> t = json::record<DuplicateSet>("DuplicateSet")
      .field<&DuplicateSet::id>("id")
      .field<&DuplicateSet::exact>("exact")
      .field<&DuplicateSet::keep>("keep")
      .field<&DuplicateSet::members>("members")
      .field<&DuplicateSet::spare_bytes>("spareBytes");
  return t;
}
// clang-format on

std::vector<DuplicateSet> duplicates(std::span<const SampleItem> items) {
  std::vector<const SampleItem*> candidates;
  for (const SampleItem& item : items)
    if (!item.problem && item.duration_secs && *item.duration_secs > 0) candidates.push_back(&item);

  UnionFind sets(candidates.size());
  std::unordered_map<std::string, std::size_t> by_file, by_audio;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const SampleItem& item = *candidates[i];
    if (item.file_hash) {
      // The first item with a hash stays its anchor, and later ones join it.
      const auto [at, fresh] = by_file.try_emplace(*item.file_hash, i);
      if (!fresh) sets.join(at->second, i);
    }
    if (item.audio_hash) {
      // Equal audio at another sample rate or channel count stays apart; a missing value counts as
      // 0.
      const std::string key = *item.audio_hash + "/" + std::to_string(item.sample_rate.value_or(0)) + "/" +
                              std::to_string(item.channels.value_or(0));
      const auto [at, fresh] = by_audio.try_emplace(key, i);
      if (!fresh) sets.join(at->second, i);
    }
  }

  std::unordered_map<std::size_t, std::vector<const SampleItem*>> groups;
  for (std::size_t i = 0; i < candidates.size(); ++i) groups[sets.find(i)].push_back(candidates[i]);

  std::vector<DuplicateSet> out;
  for (auto& [root, members] : groups) {
    if (members.size() < 2) continue;
    // The front member is the one kept: fewest folders deep, then first by lowercase path.
    std::ranges::sort(members, [](const SampleItem* a, const SampleItem* b) {
      const std::size_t da = depth(a->rel_path), db = depth(b->rel_path);
      if (da != db) return da < db;
      return text::to_lower(a->rel_path) < text::to_lower(b->rel_path);
    });
    DuplicateSet set;
    set.keep = members.front()->id;
    // Joins chain, so A and B may share a file hash while C matches B by audio alone; the set is
    // then not exact. A missing hash also makes it false.
    set.exact = std::ranges::all_of(members, [&](const SampleItem* m) {
      return m->file_hash && members.front()->file_hash && *m->file_hash == *members.front()->file_hash;
    });
    for (std::size_t i = 0; i < members.size(); ++i) {
      set.members.push_back(members[i]->id);
      if (i > 0) set.spare_bytes += members[i]->size_bytes;
    }
    // Sorted first, so the set's id depends on its members and not on their paths.
    std::vector<std::string> ids = set.members;
    std::ranges::sort(ids);
    std::string joined;
    for (const std::string& id : ids) joined += (joined.empty() ? "" : "|") + id;
    set.id = hash::hex_prefix(hash::blake3(joined), 16);
    out.push_back(std::move(set));
  }
  // Largest saving first. The id settles ties, as the hash map yields groups in no fixed order.
  std::ranges::sort(out, [](const DuplicateSet& a, const DuplicateSet& b) {
    if (a.spare_bytes != b.spare_bytes) return a.spare_bytes > b.spare_bytes;
    return a.id < b.id;
  });
  return out;
}

}  // namespace quor_core::samples
