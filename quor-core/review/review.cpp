/*
 * Runs the review as a chain in which later steps use earlier results: grouping decides which
 * files are considered, those give the session estimate, and the notes are made against that
 * estimate. `in_review_order` is a separate step for the caller, as `review` does not sort.
 */
#include "quor-core/review/review.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "quor-core/json/record.hpp"
#include "quor-core/review/duplicates.hpp"
#include "quor-core/review/notes.hpp"

namespace quor_core::review {

const json::Table& json_table(const Review*) {
  // clang-format off
  static const json::Record<Review> t = json::record<Review>("Review")
      .field<&Review::groups>("groups")
      .field<&Review::findings>("findings")
      .field<&Review::session>("session")
      .field<&Review::pairs>("pairs");
  // clang-format on
  return t;
}

Review review(std::span<const model::Asset> assets, const Detectors& detectors,
              const std::optional<SongStructure>& song) {
  Review r;
  r.groups = clean_groups(assets);
  // One group is enough to set a file aside: the keeper of one group that is a lesser member of
  // another still goes in.
  std::unordered_set<std::string> set_aside;
  for (const auto& g : r.groups)
    for (const auto& id : g.members)
      if (id != g.keeper) set_aside.insert(id);
  // Points into the caller's `assets`, so it serves only within this call.
  std::vector<const model::Asset*> considered;
  for (const auto& a : assets)
    if (a.kind == model::AssetKind::Audio && a.audio && !set_aside.contains(a.id)) considered.push_back(&a);
  r.session = session_estimate(considered, detectors);
  // Must come before `file_notes`, or the notes would be made against the estimate the structure
  // replaces.
  if (song) r.session = with_structure(std::move(r.session), *song);
  r.findings = file_notes(assets, considered, r.session);
  r.pairs = pairs::find(considered);
  return r;
}

std::vector<model::Asset> in_review_order(std::vector<model::Asset> assets) {
  // Bytes compare as unsigned, so "Z" comes before "a" and accented UTF-8 letters after both.
  std::ranges::stable_sort(assets, [](const model::Asset& a, const model::Asset& b) {
    return std::string_view(a.rel_path) < std::string_view(b.rel_path);
  });
  return assets;
}

}  // namespace quor_core::review
