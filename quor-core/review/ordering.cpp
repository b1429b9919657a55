/*
 * Implements the review's orders as plain comparisons that callers hand to a sort. Each asset
 * comparison walks a chain of criteria and moves on only when the current one ties, ending with
 * the path. Missing values go through one shared helper so that they rank last in the same way
 * everywhere. Key ranking adds support from the relative key and compares floats through a total
 * order, so that even NaN scores cannot make the sort inconsistent.
 */
#include "quor-core/review/ordering.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "quor-core/base/text.hpp"

namespace quor_core::review {
namespace {

bool critical(const model::Asset& a) {
  return std::ranges::any_of(
      a.issues, [](const model::Issue& i) { return i.severity == model::IssueSeverity::Critical; });
}

// A duration that is not a number counts as unknown, so the order stays consistent.
std::optional<double> duration(const model::Asset& a) {
  if (!a.audio || !a.audio->duration_secs || std::isnan(*a.audio->duration_secs)) return std::nullopt;
  return a.audio->duration_secs;
}

// -1 when a comes first, 1 when b does, 0 when equal: present before missing, larger first.
template <class T>
int descending_missing_last(const std::optional<T>& a, const std::optional<T>& b) {
  if (a && !b) return -1;
  if (!a && b) return 1;
  // Here either both are present or both are missing, so testing one of them is enough; two
  // missing values tie.
  if (!a) return 0;
  if (*a > *b) return -1;
  if (*a < *b) return 1;
  return 0;
}

int by_tonic_and_mode(const std::pair<int, lexicon::Mode>& a, const std::pair<int, lexicon::Mode>& b) {
  if (a.first != b.first) return a.first < b.first ? -1 : 1;
  if (a.second != b.second) return a.second == lexicon::Mode::Major ? -1 : 1;
  return 0;
}

}  // namespace

bool is_lossy(const model::Asset& asset) {
  using model::Container;
  // The container alone decides here, so a file without audio facts can still be lossy. Other
  // containers depend on the sample format below.
  if (asset.container == Container::Mp3 || asset.container == Container::Adts ||
      asset.container == Container::Ogg)
    return true;
  return asset.audio && asset.audio->sample_format == model::SampleFormat::Compressed;
}

KeepRank keep_rank(const model::Asset& asset) {
  // Depth is the number of slashes: "A/B/Song.wav" has depth 2 and "Song.wav" 0.
  return {is_lossy(asset), static_cast<std::size_t>(std::ranges::count(asset.rel_path, '/')),
          version_stem(asset.file_name).marked, text::to_lower(asset.rel_path)};
}

bool longest_first(const model::Asset& a, const model::Asset& b) {
  // When just one of them is lossy, a comes first exactly when that one is b, hence the return of
  // lb.
  if (const bool la = is_lossy(a), lb = is_lossy(b); la != lb) return lb;
  if (const int d = descending_missing_last(duration(a), duration(b)); d != 0) return d < 0;
  return a.rel_path < b.rel_path;
}

bool newest_first(const model::Asset& a, const model::Asset& b) {
  if (const bool ca = critical(a), cb = critical(b); ca != cb) return cb;
  if (const int d = descending_missing_last(a.modified_unix, b.modified_unix); d != 0) return d < 0;
  if (const int d = descending_missing_last(duration(a), duration(b)); d != 0) return d < 0;
  return a.rel_path < b.rel_path;
}

bool total_less(float a, float b) noexcept {
  auto key = [](float f) {
    // Read as integers, positive floats already sort by value. After the flip -0.0 becomes -1,
    // just below +0.0 at 0.
    const auto bits = std::bit_cast<std::int32_t>(f);
    // Negative values order backwards in their bits: flip all but the sign to make one integer order.
    return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
  };
  return key(a) < key(b);
}

float key_support(const KeyTable& table, int tonic, lexicon::Mode mode) {
  if (table.empty()) return 0.0f;
  auto score = [&](int pc, lexicon::Mode m) {
    const auto it = table.find({pc, m});
    // An absent key scores 0. The lookup uses find because the table is const and must not gain
    // entries.
    return it == table.end() ? 0.0f : it->second.score;
  };
  const bool major = mode == lexicon::Mode::Major;
  // The relative minor lies nine semitones above a major tonic, the relative major three above a
  // minor one: C major (0) gives 9, and A minor gives (9 + 3) % 12 = 0. The tonic must be within
  // 0-11 to match the table's keys.
  const int relative = major ? (tonic + 9) % 12 : (tonic + 3) % 12;
  return score(tonic, mode) + 0.5f * score(relative, major ? lexicon::Mode::Minor : lexicon::Mode::Major);
}

std::vector<std::pair<int, lexicon::Mode>> rank_keys(const KeyTable& table) {
  struct Ranked {
    std::pair<int, lexicon::Mode> key;
    float support;
    float score;
  };
  std::vector<Ranked> ranked;
  for (const auto& [key, tally] : table)
    ranked.push_back({key, key_support(table, key.first, key.second), tally.score});
  // Both directions are tested before moving on, so the next criterion applies only when the
  // values have identical bits. Table keys are unique, so the last step separates any two rows.
  std::ranges::stable_sort(ranked, [](const Ranked& a, const Ranked& b) {
    if (total_less(b.support, a.support)) return true;
    if (total_less(a.support, b.support)) return false;
    if (total_less(b.score, a.score)) return true;
    if (total_less(a.score, b.score)) return false;
    return by_tonic_and_mode(a.key, b.key) < 0;
  });
  std::vector<std::pair<int, lexicon::Mode>> keys;
  for (const auto& r : ranked) keys.push_back(r.key);
  return keys;
}

}  // namespace quor_core::review
