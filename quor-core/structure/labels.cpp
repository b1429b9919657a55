/*
 * Names the sections of a song and gathers what is known about each, then works out keys and drum
 * fills bar by bar. Labels come first, since section_records copies them into its records beside
 * levels, lead, vocal repetition and groups. Keys take two steps: bar_keys fills one per bar, and
 * section_keys then overwrites the bars of long sections. Ranges are half-open, with the second
 * bar not included, and range lengths are unsigned, so a range must not end before it starts.
 */
#include "quor-core/structure/labels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "quor-core/base/numbers.hpp"
#include "quor-core/structure/bars.hpp"

namespace quor_core::arrange {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kQuietRangeDb = 30.0;
constexpr double kSameKind = 0.86;
constexpr std::size_t kMaxShift = 4;
constexpr double kEnergyRangeDb = 12.0;
constexpr std::size_t kOneKeyBars = 8;
constexpr double kSilenceDb = -120.0;

double round_to(double value, double scale) { return numbers::round_half_even(value * scale) / scale; }

// Needs a range that isn't empty and that the values cover in full: a single missing bar makes the
// whole mean NaN, where measured_mean would skip it.
double mean_over(std::span<const double> values, BarRange range) {
  double sum = 0;
  for (std::size_t b = range.first; b < range.second; ++b) sum += b < values.size() ? values[b] : kNaN;
  return sum / static_cast<double>(range.second - range.first);
}

// The mean over the bars that were measured: a bar past the end of the mix has no frames and so
// no level or lead share, and must not turn its section's record into a null the cache can't read
// back. `none` when no bar of the section was measured.
double measured_mean(std::span<const double> values, BarRange range, double none) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t b = range.first; b < range.second && b < values.size(); ++b) {
    if (std::isnan(values[b])) continue;
    sum += values[b];
    ++count;
  }
  return count == 0 ? none : sum / static_cast<double>(count);
}

std::pair<std::uint64_t, std::string> key_entry(const std::array<double, 12>& chroma) {
  const Key key = key_of(chroma);
  return {key.tonic, std::string(key.mode)};
}

}  // namespace

std::vector<std::string> section_labels(std::span<const BarRange> ranges, std::size_t first,
                                        const Similarity& s, std::span<const double> bar_db, double loudest,
                                        const std::vector<bool>& continues) {
  std::vector<std::string> labels;
  // Holds the first range given each letter, so an index here is also the letter's index. Later
  // repeats are compared with that first range, not with one another.
  std::vector<BarRange> prototypes;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const BarRange& range = ranges[i];
    // Tested before anything else, so a continued part also carries on an intro or quiet label and
    // never opens a letter of its own. The first range has no label before it to take.
    if (i > 0 && i < continues.size() && continues[i]) {
      labels.push_back(labels.back());
      continue;
    }
    if (range.first < first) {
      labels.emplace_back("intro");
      continue;
    }
    // The loudest bar decides, so one loud bar keeps a section from being quiet. With a loudest
    // level of -10 the limit is -40. A section with no measured bar stays at minus infinity and
    // counts as quiet.
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t b = range.first; b < range.second && b < bar_db.size(); ++b) {
      if (!std::isnan(bar_db[b])) top = std::max(top, bar_db[b]);
    }
    if (top < loudest - kQuietRangeDb) {
      labels.emplace_back("quiet");
      continue;
    }
    double best = kNaN;
    std::size_t best_at = 0;
    for (std::size_t p = 0; p < prototypes.size(); ++p) {
      const double similarity = internal::range_similarity(s, range, prototypes[p]);
      // The strict comparison leaves a tie with the earlier letter.
      if (std::isnan(best) || similarity > best) {
        best = similarity;
        best_at = p;
      }
    }
    // A best similarity of 0.9 joins the earlier letter, while 0.85 opens a new one.
    if (!prototypes.empty() && best >= kSameKind) {
      labels.push_back(internal::letter_label(best_at));
      continue;
    }
    // The label must be made before the range is stored, while the size is still the new letter's
    // index.
    labels.push_back(internal::letter_label(prototypes.size()));
    prototypes.push_back(range);
  }
  return labels;
}

SectionFacts section_records(std::span<const BarRange> ranges, std::span<const std::string> labels,
                             const StructureMap& map) {
  SectionFacts out;
  std::vector<double> vocal(map.vocal_rep.begin(), map.vocal_rep.end());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const BarRange range = ranges[i];
    // Kept unrounded for the energies and the hook choice; only the copy in the record is rounded.
    const double mean = measured_mean(map.bar_db, range, kSilenceDb);
    Section section;
    section.start = range.first;
    section.end = range.second;
    section.label = i < labels.size() ? labels[i] : std::string();
    section.db = round_to(mean, 100.0);
    section.lead = round_to(measured_mean(map.lead_bar, range, 0.0), 100.0);
    section.vocal_rep = round_to(mean_over(vocal, range), 100.0);
    for (std::size_t g = 0; g < map.groups.size(); ++g) {
      double on = 0;
      for (std::size_t b = range.first; b < range.second; ++b) {
        // A bar or group that the activity table doesn't reach counts as not playing.
        if (b < map.active.size() && g < map.active[b].size() && map.active[b][g] != 0) on += 1.0;
      }
      // Playing in exactly half the bars is enough: one bar of two lists the group.
      if (on / static_cast<double>(range.second - range.first) >= 0.5)
        section.groups.push_back(map.groups[g]);
    }
    out.sections.push_back(std::move(section));
    out.mean_db.push_back(mean);
  }
  double loudest = -std::numeric_limits<double>::infinity();
  for (double v : out.mean_db) {
    if (!std::isnan(v)) loudest = std::max(loudest, v);
  }
  // A second pass, because each energy depends on the loudest of all the sections. With a loudest
  // mean of -11, a section at -21 gets 1 - 10 / 12, about 0.17, and one at -31 falls below zero
  // and is held at 0.
  for (double mean : out.mean_db) {
    // A NaN level sits at neither end of the range: clamping it gives 0, the energy of silence.
    const double e = 1.0 - (loudest - mean) / kEnergyRangeDb;
    out.energy.push_back(std::isnan(e) ? 0.0 : std::min(1.0, std::max(0.0, e)));
  }
  return out;
}

std::vector<double> energy_arc(std::span<const double> mean_db) {
  std::vector<double> out;
  out.reserve(mean_db.size());
  for (double v : mean_db) out.push_back(round_to(v, 10.0));
  return out;
}

std::vector<std::pair<std::uint64_t, std::string>> bar_keys(const std::vector<std::vector<double>>& chroma) {
  const std::size_t n = chroma.size();
  std::vector<std::pair<std::uint64_t, std::string>> out;
  out.reserve(n);
  for (std::size_t b = 0; b < n; ++b) {
    // The window is cut at both ends of the song, and taking at most b away keeps the unsigned
    // start from wrapping. Bar 0 reads bars 0 to 3, and bar 10 of 15 reads bars 6 to 13.
    out.push_back(key_entry(chroma_sum(chroma, b - std::min<std::size_t>(b, 4), std::min(b + 4, n))));
  }
  return out;
}

void section_keys(std::vector<std::pair<std::uint64_t, std::string>>& keys, std::span<const BarRange> ranges,
                  const std::vector<std::vector<double>>& chroma) {
  for (const BarRange& range : ranges) {
    // Bars of shorter sections keep the keys they came in with, so the list must already be
    // filled.
    if (range.second - range.first < kOneKeyBars) continue;
    const auto key = key_entry(chroma_sum(chroma, range.first, range.second));
    for (std::size_t b = range.first; b < range.second && b < keys.size(); ++b) keys[b] = key;
  }
}

std::vector<std::uint8_t> phrase_fills(std::span<const BarRange> ranges, std::size_t phrase,
                                       std::span<const std::uint8_t> fill_busy) {
  const std::size_t n = fill_busy.size();
  // One entry more than there are bars, so that a phrase start right after the last bar has a
  // place and the lookup at b + 1 stays in range.
  std::vector<bool> starts(n + 1, false);
  for (const BarRange& range : ranges) {
    // The range's end is included, but is reached only when whole phrases fill the section: bars 0
    // to 10 with a phrase of 4 mark 0, 4 and 8, so fills count in bars 3 and 7. A phrase of 0
    // steps by 1, or the loop would never end.
    for (std::size_t b = range.first; b <= range.second && b <= n; b += std::max<std::size_t>(phrase, 1)) {
      starts[b] = true;
    }
  }
  std::vector<std::uint8_t> out(n, 0);
  for (std::size_t b = 0; b < n; ++b) {
    if (starts[b + 1]) out[b] = fill_busy[b];
  }
  return out;
}

namespace internal {

std::string letter_label(std::size_t k) {
  const auto code = static_cast<unsigned>((65 + k) % 256);
  if (code < 128) return std::string(1, static_cast<char>(code));
  std::string out;
  // For k = 63 the code is 128, which gives the bytes 0xC2 and 0x80.
  out.push_back(static_cast<char>(0xC0 | (code >> 6)));
  out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  return out;
}

double range_similarity(const Similarity& s, BarRange a, BarRange b) {
  const std::size_t la = a.second - a.first;
  const std::size_t lb = b.second - b.first;
  const BarRange shorter = la <= lb ? a : b;
  const BarRange longer = la <= lb ? b : a;
  const std::size_t q = std::min(la, lb);
  // Shifting no further than the length difference keeps the shorter range inside the longer one.
  // Lengths 4 and 10 differ by 6, so the cap of 4 applies.
  const std::size_t d_max = std::min(la > lb ? la - lb : lb - la, kMaxShift);
  double best = -1.0;
  for (std::size_t d = 0; d <= d_max && q > 0; ++d) {
    double sum = 0;
    // The table is read without bounds checks, so it must cover every bar of both ranges.
    for (std::size_t i = 0; i < q; ++i) sum += s[shorter.first + i][longer.first + i + d];
    const double mean = sum / static_cast<double>(q);
    if (mean > best) best = mean;
  }
  return best;
}

}  // namespace internal

}  // namespace quor_core::arrange
