/*
 * Scores each distinct one-byte label over all its sections, keeps the best one, then picks which
 * of its sections to use. The level and energy lists run parallel to the sections, and a missing
 * entry reads as NaN. Comparisons with NaN are false, so a label with an unknown energy can't win
 * and a section with an unknown level isn't matched.
 */
#include "quor-core/structure/hook.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "quor-core/base/numbers.hpp"

namespace quor_core::arrange {
namespace {

constexpr double kLeadShare = 0.3;
constexpr double kUseWithinDb = 1.0;

double at(std::span<const double> values, std::size_t i) {
  return i < values.size() ? values[i] : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

std::optional<Hook> choose_hook(std::span<const Section> sections, std::span<const double> mean_db,
                                std::span<const double> energy, bool vocal_recurs) {
  // The set walks the labels in byte order and only a strictly higher score replaces the best, so
  // a tie goes to the earlier label.
  std::set<std::string> candidates;
  for (const Section& s : sections) {
    if (s.label.size() == 1) candidates.insert(s.label);
  }
  std::optional<std::string> best;
  double best_score = -1.0;
  std::vector<std::size_t> best_occ;
  for (const std::string& label : candidates) {
    std::vector<std::size_t> occ;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (sections[i].label == label) occ.push_back(i);
    }
    const auto k = static_cast<double>(occ.size());
    double e = 0;
    double f = 0;
    double length = 0;
    double v = 0;
    for (std::size_t i : occ) {
      e += at(energy, i);
      f += sections[i].lead;
      length += static_cast<double>(sections[i].end - sections[i].start);
      v += sections[i].vocal_rep;
    }
    // The added constants keep a label with no lead from scoring zero: energy 1 and lead 0 give
    // 1.3 * 0.4 = 0.52.
    e = e / k + 0.3;
    f = f / k + 0.4;
    length /= k;
    v /= k;
    double base = occ.size() >= 2 ? e * f : 0.45 * e * f;
    if (!(length >= 4.0)) base /= 2.0;
    double score = base * (1.0 + 0.15 * std::min(k, 4.0));
    if (vocal_recurs) score *= std::min(v, 3.0) / 3.0 + 0.5;
    if (score > best_score) {
      best_score = score;
      best = label;
      best_occ = std::move(occ);
    }
  }
  if (!best) return std::nullopt;
  double loudest = -std::numeric_limits<double>::infinity();
  for (std::size_t i : best_occ) {
    if (!std::isnan(at(mean_db, i))) loudest = std::max(loudest, at(mean_db, i));
  }
  // The first section stands when no level is known. With levels -12, -10.5 and -10 the limit is
  // -11, so the second is used.
  std::size_t use = best_occ.front();
  for (std::size_t i : best_occ) {
    if (at(mean_db, i) >= loudest - kUseWithinDb) {
      use = i;
      break;
    }
  }
  Hook hook;
  hook.label = *best;
  hook.sections.assign(best_occ.begin(), best_occ.end());
  hook.use = use;
  hook.start = sections[use].start;
  hook.end = sections[use].end;
  hook.repeats = best_occ.size();
  hook.lead = sections[use].lead > kLeadShare;
  hook.score = numbers::round_half_even(1000.0 * best_score) / 1000.0;
  return hook;
}

}  // namespace quor_core::arrange
