/*
 * Runs a chain of passes that append to one output vector and share one set of claimed ids. The
 * first three passes add their non-keeper members to that set and the later ones skip whatever it
 * holds, so the order of the passes decides which group a file lands in. A keeper stays unclaimed
 * and may turn up again in a later group. Pointers into the caller's span travel through the
 * passes, so the assets must stay in place until the call returns. Members are ranked before a
 * group is built, because the front one becomes the keeper.
 */
#include "quor-core/review/duplicates.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "quor-core/base/hash.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/review/align.hpp"
#include "quor-core/review/ordering.hpp"
#include "quor-core/review/pairs.hpp"

namespace quor_core::review {
namespace {

using Members = std::vector<const model::Asset*>;

// These words become the prefix of each group id, so changing one changes the ids of that kind.
std::string_view id_word(GroupKind kind) {
  switch (kind) {
    case GroupKind::Exact: return "exact";
    case GroupKind::SameAudio: return "audio";
    case GroupKind::Versions: return "versions";
    case GroupKind::Similar: return "similar";
  }
  return "group";
}

bool audio_with_facts(const model::Asset& a) {
  return a.kind == model::AssetKind::Audio && a.audio.has_value();
}

// Groups in first-seen order of their keys, members in input order.
class Gatherer {
 public:
  void add(const std::string& key, const model::Asset* a) {
    // The size before insertion is the slot a new group will take; for a known key the argument is
    // ignored. Keys h1, h1, h2 give slots 0, 0, 1.
    auto [it, fresh] = index_.try_emplace(key, groups_.size());
    if (fresh) groups_.emplace_back();
    groups_[it->second].push_back(a);
  }
  // Call this last: it moves the groups out while the index keeps its old slots, so a later add of
  // a known key would point outside the vector.
  [[nodiscard]] std::vector<Members> take() && { return std::move(groups_); }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<Members> groups_;
};

// Takes the front of each group, so no group may be empty. Groups with equal paths keep their
// first-seen order.
void by_first_path(std::vector<Members>& groups) {
  std::ranges::stable_sort(groups, {},
                           [](const Members& g) -> const std::string& { return g.front()->rel_path; });
}

// Expects at least one member, with the keeper already in front.
CleanGroup make_group(GroupKind kind, const Members& members, std::string reason,
                      music_model::Confidence confidence) {
  CleanGroup g;
  g.kind = kind;
  for (const auto* m : members) g.members.push_back(m->id);
  g.keeper = g.members.front();
  // The id function sorts its own copy, so the member list here keeps the keeper first.
  g.id = group_id(kind, g.members);
  g.reason = std::move(reason);
  g.confidence = confidence;
  return g;
}

// Starts at 1 to leave the keeper available to later passes, which means members must already be
// in their final order.
void claim(const Members& members, std::unordered_set<std::string>& claimed) {
  for (std::size_t i = 1; i < members.size(); ++i) claimed.insert(members[i]->id);
}

// Passes 1 and 2: keep-rank order, keeper first.
void identical_pass(std::vector<Members> groups, GroupKind kind, std::vector<CleanGroup>& out,
                    std::unordered_set<std::string>& claimed) {
  std::erase_if(groups, [](const Members& g) { return g.size() < 2; });
  // Runs before the ranking below, so groups are ordered by the path of their first member in
  // input order, not by the keeper's path.
  by_first_path(groups);
  for (auto& g : groups) {
    // Each rank is computed once and stored beside its asset; the stable sort then leaves equal
    // ranks in input order.
    std::vector<std::pair<KeepRank, const model::Asset*>> ranked;
    for (const auto* a : g) ranked.emplace_back(keep_rank(*a), a);
    std::ranges::stable_sort(ranked, {}, [](const auto& p) -> const KeepRank& { return p.first; });
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = ranked[i].second;
    const std::string& keeper = g.front()->rel_path;
    std::string reason =
        kind == GroupKind::Exact
            ? fmt::format("Byte-for-byte the same. Keeping {}, the one nearest the top of the folder.",
                          keeper)
            : fmt::format("The audio is identical, sample for sample, in different files. Keeping {}.",
                          keeper);
    out.push_back(make_group(kind, g, std::move(reason), music_model::Confidence::High));
    claim(g, claimed);
  }
}

bool similar_candidates(const model::Asset& a, const model::Asset& b) {
  if (a.label.group != b.label.group) return false;
  // Rejects a pair when both hashes are missing or both are equal. A pair with two different
  // hashes, or with just one hash, goes on.
  if (a.audio_hash.has_value() == b.audio_hash.has_value() &&
      (!a.audio_hash || *a.audio_hash == *b.audio_hash))
    return false;
  if (!a.features || !b.features) return false;
  const auto& pa = a.features->profile;
  const auto& pb = b.features->profile;
  // Written as a negated less-than so that a NaN, for which each comparison is false, rejects the
  // pair.
  if (!(std::fabs(pa.low - pb.low) < 0.12f) || !(std::fabs(pa.high - pb.high) < 0.12f)) return false;
  // The floor of 1 keeps the division and logarithm finite when a centroid is zero.
  const double ca = std::max(static_cast<double>(pa.centroid_hz), 1.0);
  const double cb = std::max(static_cast<double>(pb.centroid_hz), 1.0);
  // The limit applies to the ratio, about 1.28 either way: 1500 against 1900 gives 0.236 and
  // passes, 1500 against 2000 gives 0.288 and fails.
  if (!(std::fabs(std::log(ca / cb)) < 0.25)) return false;
  // The halves of a stereo sound hit together by nature; the review pairs them instead.
  return !pairs::named_halves(a, b);
}

// Finds the representative of a set and shortens the path on the way. With the chain 3 to 2 to 1
// to 0, a search from 3 repoints 3 at 1 and then returns 0.
std::size_t root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

void similar_pass(std::span<const model::Asset> assets, std::vector<CleanGroup>& out,
                  std::unordered_set<std::string>& claimed) {
  Members candidates;
  for (const auto& a : assets)
    if (audio_with_facts(a) && !claimed.contains(a.id) && a.features && !a.features->onsets.empty())
      candidates.push_back(&a);
  const std::size_t n = candidates.size();
  std::vector<std::size_t> parent(n);
  // Each candidate starts as its own root, a set of one.
  std::iota(parent.begin(), parent.end(), 0);
  // Keys hold the smaller index first; the lookup further down depends on that.
  std::map<std::pair<std::size_t, std::size_t>, float> scores;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      // The cheap checks come first because the alignment is otherwise run for each pair of
      // candidates.
      if (!similar_candidates(*candidates[i], *candidates[j])) continue;
      const auto m = align::same_recording(candidates[i]->features->onsets, candidates[j]->features->onsets);
      if (!m || !(m->score >= 0.85f)) continue;
      scores[{i, j}] = m->score;
      const std::size_t ri = root(parent, i), rj = root(parent, j);
      // Joining is transitive: if A matches B and B matches C, all three share a group even when A
      // and C were rejected as a pair.
      if (ri != rj) parent[rj] = ri;
    }
  }
  std::map<std::size_t, std::vector<std::size_t>> sets;  // root to indices, in index order
  for (std::size_t i = 0; i < n; ++i) sets[root(parent, i)].push_back(i);
  std::vector<std::vector<std::size_t>> kept;
  for (auto& [r, idx] : sets)
    if (idx.size() >= 2) kept.push_back(std::move(idx));
  std::ranges::stable_sort(
      kept, {}, [&](const auto& idx) -> const std::string& { return candidates[idx.front()]->rel_path; });
  for (const auto& idx : kept) {
    // The reason quotes the strongest matching pair in the set. Indices within a set ascend, so
    // each lookup fits the stored key order, and pairs without a score are skipped.
    float best = 0.0f;
    for (std::size_t x = 0; x < idx.size(); ++x)
      for (std::size_t y = x + 1; y < idx.size(); ++y)
        if (const auto it = scores.find({idx[x], idx[y]}); it != scores.end())
          best = std::max(best, it->second);
    Members members;
    for (auto i : idx) members.push_back(candidates[i]);
    std::ranges::stable_sort(
        members, [](const model::Asset* a, const model::Asset* b) { return longest_first(*a, *b); });
    // A best score of 0.874 is shown as 87.
    const double percent = numbers::round_half_even(100.0 * static_cast<double>(best), 0);
    out.push_back(
        make_group(GroupKind::Similar, members,
                   fmt::format("Probably the same recording: the attacks line up ({}% match) though the "
                               "files differ, likely a level change, trim or re-encode. Suggesting {}, "
                               "the longest. Listen before you choose.",
                               static_cast<long long>(percent), members.front()->file_name),
                   music_model::Confidence::Medium));
    claim(members, claimed);
  }
}

// Takes the claimed set as const: this pass skips claimed files but claims none itself.
void versions_pass(std::span<const model::Asset> assets, std::vector<CleanGroup>& out,
                   const std::unordered_set<std::string>& claimed) {
  std::map<std::string, std::pair<Members, bool>> by_stem;  // ordered by stem, byte order
  for (const auto& a : assets) {
    if (!audio_with_facts(a) || claimed.contains(a.id)) continue;
    const VersionStem v = version_stem(a.file_name);
    // Without this, names that reduce to nothing would all fall into one group.
    if (v.stem.empty()) continue;
    // A new entry starts with no members and a false flag; one marked name is enough to set the
    // flag for the whole stem.
    auto& [members, any_marked] = by_stem[v.stem];
    members.push_back(&a);
    any_marked = any_marked || v.marked;
  }
  for (auto& [stem, entry] : by_stem) {
    auto& [members, any_marked] = entry;
    if (members.size() < 2) continue;
    std::ranges::stable_sort(
        members, [](const model::Asset* a, const model::Asset* b) { return newest_first(*a, *b); });
    const model::Asset& keeper = *members.front();
    auto duration = [](const model::Asset& a) -> std::optional<double> {
      return a.audio ? a.audio->duration_secs : std::nullopt;
    };
    // Stays true only if the keeper has a duration and each other member lies within 5% of the
    // longer of the two. 180 against 190 fails, since 10 exceeds 9.5. Testing this flag first also
    // guards the dereference of the keeper's duration below.
    bool same_length = duration(keeper).has_value();
    double similarity = 1.0;
    for (std::size_t i = 1; i < members.size(); ++i) {
      const auto d = duration(*members[i]);
      if (same_length &&
          (!d || !(std::fabs(*d - *duration(keeper)) <= 0.05 * std::max(*d, *duration(keeper)))))
        same_length = false;
      // The least similar member decides, each measured against the keeper and not against the
      // others.
      similarity = std::min(similarity, envelope_similarity(keeper, *members[i]));
    }
    // With no marker in any name, the shared stem needs support from the waveforms. A missing
    // waveform scores 0, so such a group is dropped.
    if (!any_marked && similarity < 0.5) continue;
    const auto confidence =
        same_length && similarity >= 0.6 ? music_model::Confidence::High : music_model::Confidence::Medium;
    // "Complete" describes the suggested file only when nothing was found wrong with it.
    out.push_back(make_group(
        GroupKind::Versions, members,
        fmt::format("{} versions of the same part. Suggesting {}, the most recently changed{}.",
                    members.size(), keeper.file_name, keeper.issues.empty() ? " complete file" : ""),
        confidence));
  }
}

// Keeps the peak of each of 128 slices. With 256 points each column covers two; with 10 points
// neighbouring columns repeat a point, as columns 0 to 12 all read point 0. The input must not be
// empty.
std::array<double, 128> reduced(const std::vector<float>& maxs) {
  std::array<double, 128> out{};
  const std::size_t n = maxs.size();
  for (std::size_t k = 0; k < 128; ++k) {
    const std::size_t from = k * n / 128;
    const std::size_t to = std::min(std::max(from + 1, (k + 1) * n / 128), n);
    // Starting from zero means that negative values and NaNs count as 0.
    float m = 0.0f;
    for (std::size_t i = from; i < to; ++i)
      if (!std::isnan(maxs[i])) m = std::max(m, maxs[i]);
    out[k] = m;
  }
  return out;
}

}  // namespace

std::string group_id(GroupKind kind, std::vector<std::string> member_ids) {
  std::ranges::sort(member_ids);
  std::string joined;
  for (std::size_t i = 0; i < member_ids.size(); ++i) {
    // The separator keeps the id lists "ab", "c" and "a", "bc" from giving the same text.
    if (i > 0) joined += '|';
    joined += member_ids[i];
  }
  return fmt::format("{}-{}", id_word(kind), hash::hex_prefix(hash::blake3(std::string_view(joined)), 12));
}

double envelope_similarity(const model::Asset& a, const model::Asset& b) {
  if (!a.waveform || !b.waveform || a.waveform->maxs.empty() || b.waveform->maxs.empty()) return 0.0;
  const auto x = reduced(a.waveform->maxs), y = reduced(b.waveform->maxs);
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < 128; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx *= 1.0 / 128;
  my *= 1.0 / 128;
  double sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < 128; ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  // A flat overview has almost no variance, so the division below would be by zero or blow up
  // noise; the means are compared instead.
  if (sxx <= 1e-9 || syy <= 1e-9) return std::fabs(mx - my) < 0.05 ? 1.0 : 0.0;
  // Opposite shapes give a negative result, down to about -1, so callers must not assume a range
  // starting at 0.
  return sxy / (std::sqrt(sxx) * std::sqrt(syy));
}

std::vector<CleanGroup> clean_groups(std::span<const model::Asset> assets) {
  std::vector<CleanGroup> out;
  std::unordered_set<std::string> claimed;

  // No check on the asset kind here: anything with a file hash can form an exact group.
  Gatherer exact;
  for (const auto& a : assets)
    if (a.file_hash) exact.add(*a.file_hash, &a);
  identical_pass(std::move(exact).take(), GroupKind::Exact, out, claimed);

  // Rate and channel count are part of the key, so equal hashes alone do not join two files. A
  // missing value is written as 0 and therefore matches other missing ones.
  Gatherer same;
  for (const auto& a : assets)
    if (audio_with_facts(a) && !claimed.contains(a.id) && a.audio_hash)
      same.add(fmt::format("{}/{}/{}", *a.audio_hash, a.audio->sample_rate.value_or(0),
                           a.audio->channels.value_or(0)),
               &a);
  identical_pass(std::move(same).take(), GroupKind::SameAudio, out, claimed);

  similar_pass(assets, out, claimed);
  versions_pass(assets, out, claimed);
  return out;
}

}  // namespace quor_core::review
