/*
 * Turns the mix level curve and the stems into per-bar tables of loudness and activity, and works
 * out where the lead plays. bar_levels first measures level curves and active masks for groups and
 * stems at 50 frames a second, then reduces them bar by bar through bar_frames, which settles the
 * frames a bar owns. If a vocal or lead group is present, lead_line reuses those curves and masks,
 * so they must be complete and lead_groups filled before it runs. It finds phrases held across bar
 * lines, the lead's share of each bar, and its spans in seconds, with and without decaying tails.
 */
#include "quor-core/structure/bar_levels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "quor-core/base/numbers.hpp"
#include "quor-core/structure/beat_grid.hpp"
#include "quor-core/structure/dsp.hpp"
#include "quor-core/structure/outline.hpp"
#include "quor-core/structure/song_files.hpp"

namespace quor_core::arrange {
namespace {

constexpr std::size_t kLevelWindow = 882;  // 40 ms at 22,050 Hz
constexpr double kFrameRate = 50.0;
// In a bar of 100 frames, 25 active ones are enough to count the bar as played.
constexpr double kActiveShare = 0.25;
constexpr double kSilenceDb = -120.0;
constexpr std::size_t kGapFrames = 12;    // shorter silences inside a phrase are breaths
constexpr std::size_t kAcrossFrames = 7;  // frames looked at on each side of a bar line
constexpr double kSpanJoin = 0.12;        // seconds between runs that still make one span
constexpr std::size_t kDryRadius = 30;    // frames an effect return may trail the dry lead
constexpr double kEchoShare = 0.8;        // an effect return this much inside the dry lead is an echo
// About four seconds of frames, so the envelope follows the local loudness of a passage and not
// that of the whole song.
constexpr std::size_t kEnvelopeWindow = 201;
constexpr double kQuietBelowDb = 20.0;
constexpr std::size_t kPeakWindow = 26;
constexpr std::size_t kPeakDelay = 12;
constexpr double kTailSeconds = 0.55;

// Fixes the column order of the per-group tables. A stem whose group is not listed gets no group
// column but still has its own stem mask.
constexpr std::array<std::string_view, 9> kGroupOrder = {"drums", "bass",  "keys", "guitar", "pads",
                                                         "lead",  "vocal", "fx",   "other"};

// A rounded frame position as a signed count, so that a negative time stays visible.
double frame_of(double seconds) { return numbers::round_half_even(kFrameRate * seconds); }

// Caps a position at the last frame. With no frames at all the result is 0, which is not a valid
// index, so callers have to check for that themselves.
std::size_t clamp_frame(double f, std::size_t frames) {
  return std::min(dsp::to_index(f), frames == 0 ? 0 : frames - 1);
}

// Averages power and not decibels, so loud frames dominate: 0 dB and -20 dB average to about -3
// dB, not -10. The 1e-12 floor keeps the logarithm finite and makes an empty range read as -120
// dB.
double power_mean_db(std::span<const double> levels, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += std::pow(10.0, levels[i] / 10.0);
  const double mean = to > from ? sum / static_cast<double>(to - from) : 0.0;
  return 10.0 * std::log10(mean + 1e-12);
}

// Divides by the length left after cutting to the mask, so frames past its end do not count as
// inactive. An empty range gives 0.
double share(const std::vector<bool>& mask, std::size_t from, std::size_t to) {
  to = std::min(to, mask.size());
  if (from >= to) return 0.0;
  std::size_t on = 0;
  for (std::size_t i = from; i < to; ++i) on += mask[i] ? 1 : 0;
  return static_cast<double>(on) / static_cast<double>(to - from);
}

// Masks may differ in length: one that ends early adds nothing beyond its end, and one longer than
// `length` is cut.
std::vector<bool> any_of_masks(const std::vector<const std::vector<bool>*>& masks, std::size_t length) {
  std::vector<bool> out(length, false);
  for (const auto* mask : masks) {
    for (std::size_t i = 0; i < std::min(length, mask->size()); ++i) {
      if ((*mask)[i]) out[i] = true;
    }
  }
  return out;
}

// The name is only a view of text held by the stems, so a track must not outlive them.
struct LeadTrack {
  std::string_view name;
  std::vector<double> levels;
};

// A stem with members is split so that each member can be judged as dry or as an effect return,
// which needs fresh level curves. Other stems reuse parts.stem_levels, which must therefore be in
// the same order as `stems`.
std::vector<LeadTrack> lead_tracks(const std::vector<StemAudio>& stems,
                                   const std::vector<std::string>& lead_groups, const PartLevels& parts) {
  std::vector<LeadTrack> out;
  for (std::size_t s = 0; s < stems.size(); ++s) {
    if (std::ranges::find(lead_groups, stems[s].group) == lead_groups.end()) continue;
    if (stems[s].members) {
      for (const auto& [name, mono] : *stems[s].members)
        out.push_back({name, dsp::frame_db(mono, kLevelWindow)});
    } else {
      out.push_back({stems[s].name, parts.stem_levels[s]});
    }
  }
  return out;
}

// The effect returns that mostly repeat the dry lead are dropped: they would stretch every sung
// span by their reverb or delay.
std::vector<const LeadTrack*> kept_tracks(const std::vector<LeadTrack>& tracks) {
  // These pointers, like the returned ones, point into `tracks`, which must stay alive and
  // unchanged while they are used.
  std::vector<const LeadTrack*> dry;
  for (const auto& track : tracks) {
    if (!is_fx_return(track.name)) dry.push_back(&track);
  }
  // Stays empty when every track is an effect return. There is then nothing to compare with, and
  // all of them are kept.
  std::optional<std::vector<bool>> dry_mask;
  if (!dry.empty()) {
    std::size_t shortest = dry.front()->levels.size();
    for (const auto* track : dry) shortest = std::min(shortest, track->levels.size());
    std::vector<bool> mask(shortest, false);
    for (const auto* track : dry) {
      const auto active = active_frames(std::span(track->levels).first(shortest));
      for (std::size_t i = 0; i < shortest; ++i) {
        if (active[i]) mask[i] = true;
      }
    }
    // Widening by 30 frames (0.6 s) lets a reverb or delay that outlasts the dry notes still count
    // as inside them.
    dry_mask = dsp::dilate(mask, kDryRadius);
  }
  std::vector<const LeadTrack*> out;
  for (const auto& track : tracks) {
    if (!is_fx_return(track.name) || !dry_mask) {
      out.push_back(&track);
      continue;
    }
    const auto active = active_frames(track.levels);
    const std::size_t length = std::min(active.size(), dry_mask->size());
    std::size_t on = 0;
    std::size_t inside = 0;
    for (std::size_t i = 0; i < length; ++i) {
      if (!active[i]) continue;
      ++on;
      if ((*dry_mask)[i]) ++inside;
    }
    // With 100 active frames, 80 inside the widened dry mask drop the return and 79 keep it. A
    // return that is never active is kept, which also avoids dividing by zero.
    if (on == 0 || static_cast<double>(inside) / static_cast<double>(on) < kEchoShare) out.push_back(&track);
  }
  return out;
}

// Appends to lead_across and lead_bar, so the caller must have emptied them.
void lead_line(StructureMap& map, const std::vector<StemAudio>& stems, const PartLevels& parts,
               std::size_t frames) {
  const std::size_t n = map.bars.empty() ? 0 : map.bars.size() - 1;
  std::vector<const std::vector<bool>*> group_masks;
  std::size_t lead_length = 0;
  for (std::size_t g = 0; g < parts.groups.size(); ++g) {
    if (std::ranges::find(map.lead_groups, parts.groups[g]) == map.lead_groups.end()) continue;
    group_masks.push_back(&parts.group_active[g]);
    lead_length = std::max(lead_length, parts.group_active[g].size());
  }
  const std::vector<bool> lead_active = any_of_masks(group_masks, lead_length);

  // The longest run that still counts as a phrase: twelve median bars, so 24 s for two-second
  // bars. The fixed 24 s applies when there are fewer than two bars to measure.
  double longest = 24.0;
  if (n >= 2) {
    std::vector<double> lengths;
    for (std::size_t i = 1; i < map.bars.size(); ++i) lengths.push_back(map.bars[i] - map.bars[i - 1]);
    longest = 12.0 * dsp::percentile(lengths, 50.0);
  }
  std::vector<bool> phrase(lead_active.size(), false);
  std::vector<const std::vector<bool>*> lead_stem_masks;
  for (std::size_t s = 0; s < stems.size(); ++s) {
    if (std::ranges::find(map.lead_groups, stems[s].group) == map.lead_groups.end()) continue;
    // Each stem is judged alone, so one that plays without a break adds no phrase but cannot hide
    // the shorter phrases of another.
    internal::mark_phrases(phrase, parts.stem_active[s], longest);
    lead_stem_masks.push_back(&parts.stem_active[s]);
  }

  for (double line : map.bars) map.lead_across.push_back(internal::lead_across_at(phrase, line, frames));
  for (std::size_t i = 0; i < n; ++i) {
    const auto range = bar_frames(map.bars, i, frames, lead_active.size());
    // NaN marks a bar without frames, as distinct from 0 for a bar in which the lead is silent.
    map.lead_bar.push_back(range ? share(lead_active, range->first, range->second)
                                 : std::numeric_limits<double>::quiet_NaN());
  }
  const std::size_t span_length = parts.stem_active.empty() ? 0 : parts.stem_active.front().size();
  map.lead_spans = internal::lead_spans_of(any_of_masks(lead_stem_masks, span_length));

  const std::vector<LeadTrack> tracks = lead_tracks(stems, map.lead_groups, parts);
  const std::vector<const LeadTrack*> kept = kept_tracks(tracks);
  // Dry tracks are always kept, and so are returns when there is no dry track, so this happens
  // only when the lead stems yield no track at all.
  if (kept.empty()) {
    map.lead_spans_in = map.lead_spans;
    map.lead_spans_out = map.lead_spans;
    return;
  }
  // Both masks start true and are narrowed by every track, so a frame stays silent only if all
  // kept tracks are quiet there.
  std::vector<bool> silent(frames, true);
  std::vector<bool> silent_or_tail(frames, true);
  for (const auto* track : kept) {
    // Padding or cutting to the mix frame count gives every track the same length, as the shared
    // masks need.
    std::vector<double> levels(frames, kSilenceDb);
    std::copy_n(track->levels.begin(), std::min(frames, track->levels.size()), levels.begin());
    const auto active = active_frames(levels);
    // Inactive frames are pushed down to the silence level so that background noise does not feed
    // the envelope.
    std::vector<double> gated(frames, kSilenceDb);
    for (std::size_t f = 0; f < std::min(frames, active.size()); ++f) {
      if (active[f]) gated[f] = levels[f];
    }
    const auto envelope = dsp::percentile_filter(gated, kEnvelopeWindow, 90.0);
    std::vector<bool> quiet(frames, false);
    for (std::size_t f = 0; f < frames; ++f) {
      // Against an envelope of -15 dB, an active frame at -35 dB is quiet and one at -34 dB is
      // not.
      quiet[f] = !active[f] || levels[f] <= envelope[f] - kQuietBelowDb;
    }
    const auto tail = internal::decay_tail(levels, quiet);
    for (std::size_t f = 0; f < frames; ++f) {
      silent[f] = silent[f] && quiet[f];
      silent_or_tail[f] = silent_or_tail[f] && (quiet[f] || tail[f]);
    }
  }
  // Flipped, the masks say where the lead sounds. The second also leaves out tails, so its spans
  // can end before the sound has fully died away.
  silent.flip();
  silent_or_tail.flip();
  map.lead_spans_in = internal::lead_spans_of(silent);
  map.lead_spans_out = internal::lead_spans_of(silent_or_tail);
}

}  // namespace

// The range is half open, so the frame of the next bar line belongs to the next bar: lines at 2 s
// and 4 s give frames 100 to 199. The start is held to the last mix frame and at least one frame
// is taken, even when both lines round to the same one. `length` is the size of the curve to be
// read; nothing is returned if the bar starts at or beyond it.
std::optional<std::pair<std::size_t, std::size_t>> bar_frames(std::span<const double> lines, std::size_t bar,
                                                              std::size_t frames, std::size_t length) {
  if (frames == 0 || bar + 1 >= lines.size()) return std::nullopt;
  const std::size_t s = clamp_frame(frame_of(lines[bar]), frames);
  const double next = frame_of(lines[bar + 1]);
  std::size_t e = s + 1;
  if (next >= 0) e = std::max(std::min(dsp::to_index(next), frames - 1), s + 1);
  e = std::min(e, length);
  if (s >= e) return std::nullopt;
  return std::pair{s, e};
}

// Reads map.bars, which must be set, and replaces the level and lead tables of the map. The mix
// curve sets the frame count for all bars; group tables follow parts.groups and stem tables follow
// `stems`.
PartLevels bar_levels(StructureMap& map, const std::vector<StemAudio>& stems,
                      std::span<const double> mix_levels) {
  PartLevels parts;
  const std::size_t frames = mix_levels.size();
  const std::size_t n = map.bars.empty() ? 0 : map.bars.size() - 1;

  for (std::string_view name : kGroupOrder) {
    if (std::ranges::any_of(stems, [&](const StemAudio& stem) { return stem.group == name; }))
      parts.groups.emplace_back(name);
  }
  for (const auto& group : parts.groups) {
    const auto signals = group_signals(stems, group);
    // The signals are summed before measuring, because levels in decibels of separate stems cannot
    // simply be added.
    parts.group_levels.push_back(dsp::frame_db(sum_signals(signals), kLevelWindow));
    parts.group_active.push_back(active_frames(parts.group_levels.back()));
  }
  for (const auto& stem : stems) {
    parts.stem_levels.push_back(dsp::frame_db(stem.mono, kLevelWindow));
    parts.stem_active.push_back(active_frames(parts.stem_levels.back()));
  }

  map.groups = parts.groups;
  map.bar_db.clear();
  map.active.clear();
  map.group_db.clear();
  map.stem_active.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const auto mix_range = bar_frames(map.bars, i, frames, frames);
    map.bar_db.push_back(mix_range ? power_mean_db(mix_levels, mix_range->first, mix_range->second)
                                   : power_mean_db(mix_levels, 0, 0));
    std::vector<std::uint8_t> active;
    std::vector<double> db;
    for (std::size_t g = 0; g < parts.groups.size(); ++g) {
      const auto range = bar_frames(map.bars, i, frames, parts.group_active[g].size());
      active.push_back(
          range && share(parts.group_active[g], range->first, range->second) >= kActiveShare ? 1 : 0);
      const auto level_range = bar_frames(map.bars, i, frames, parts.group_levels[g].size());
      const double mean = level_range
                              ? power_mean_db(parts.group_levels[g], level_range->first, level_range->second)
                              : power_mean_db(parts.group_levels[g], 0, 0);
      // Kept to a tenth of a decibel: -20.26 becomes -20.3.
      db.push_back(numbers::round_half_even(10.0 * mean) / 10.0);
    }
    map.active.push_back(std::move(active));
    map.group_db.push_back(std::move(db));
    std::vector<std::uint8_t> stem_on;
    for (const auto& mask : parts.stem_active) {
      const auto range = bar_frames(map.bars, i, frames, mask.size());
      stem_on.push_back(range && share(mask, range->first, range->second) >= kActiveShare ? 1 : 0);
    }
    map.stem_active.push_back(std::move(stem_on));
  }

  map.lead_groups.clear();
  for (std::string_view name : {std::string_view("vocal"), std::string_view("lead")}) {
    if (std::ranges::find(parts.groups, name) != parts.groups.end()) map.lead_groups.emplace_back(name);
  }
  map.lead_across.clear();
  map.lead_bar.clear();
  map.lead_spans.clear();
  map.lead_spans_in.clear();
  map.lead_spans_out.clear();
  if (map.lead_groups.empty()) {
    // One entry per bar line, which is one more than there are bars, to match what lead_line
    // produces.
    map.lead_across.assign(n + 1, false);
    map.lead_bar.assign(n, 0.0);
    return parts;
  }
  lead_line(map, stems, parts, frames);
  return parts;
}

namespace internal {

// Runs of frames 50 to 99 and 105 to 149 are 0.1 s apart and become one span from 1 s to 3 s. The
// ends are rounded to milliseconds only after joining, so the gap test sees unrounded times.
std::vector<std::pair<double, double>> lead_spans_of(const std::vector<bool>& mask) {
  std::vector<std::pair<double, double>> spans;
  std::size_t i = 0;
  while (i < mask.size()) {
    if (!mask[i]) {
      ++i;
      continue;
    }
    std::size_t k = i;
    while (k < mask.size() && mask[k]) ++k;
    const double start = static_cast<double>(i) / kFrameRate;
    const double end = static_cast<double>(k) / kFrameRate;
    if (!spans.empty() && start - spans.back().second < kSpanJoin) {
      spans.back().second = end;
    } else {
      spans.emplace_back(start, end);
    }
    i = k;
  }
  for (auto& [start, end] : spans) {
    start = numbers::round_half_even(1000.0 * start) / 1000.0;
    end = numbers::round_half_even(1000.0 * end) / 1000.0;
  }
  return spans;
}

// Needs at least 5 of the 7 frames on both sides of the line, since 4 of 7 is only 0.57. Lines too
// near either end for full windows give false.
bool lead_across_at(const std::vector<bool>& phrase, double line, std::size_t frames) {
  const std::size_t d = clamp_frame(frame_of(line), frames);
  if (d <= kAcrossFrames || d + kAcrossFrames >= phrase.size()) return false;
  return share(phrase, d - kAcrossFrames, d) > 0.6 && share(phrase, d, d + kAcrossFrames) > 0.6;
}

// Only adds to `phrase`, so calls for several stems build up one mask. Gaps are closed before runs
// are measured, so a run's length includes its breaths.
void mark_phrases(std::vector<bool>& phrase, const std::vector<bool>& active, double longest) {
  std::vector<bool> closed = active;
  std::size_t i = 0;
  while (i < closed.size()) {
    if (closed[i]) {
      ++i;
      continue;
    }
    std::size_t k = i;
    while (k < closed.size() && !closed[k]) ++k;
    // Only silences between two active runs are filled; those at the start or end stay. A gap of
    // 11 frames is closed, one of 12 is not.
    if (i > 0 && k < closed.size() && k - i < kGapFrames)
      std::fill(closed.begin() + i, closed.begin() + k, true);
    i = k;
  }
  i = 0;
  while (i < closed.size()) {
    if (!closed[i]) {
      ++i;
      continue;
    }
    std::size_t k = i;
    while (k < closed.size() && closed[k]) ++k;
    if (static_cast<double>(k - i) / kFrameRate <= longest) {
      for (std::size_t f = i; f < std::min(k, phrase.size()); ++f) phrase[f] = true;
    }
    i = k;
  }
}

// Walks backwards so that each frame knows how far it is from the end of its sounding run and the
// loudest level from there to that end. Quiet frames reset both.
std::vector<bool> decay_tail(std::span<const double> levels, const std::vector<bool>& quiet) {
  const std::size_t frames = levels.size();
  const auto held = dsp::maximum_filter1d(levels, kPeakWindow);
  // The first 12 frames have no earlier peak to look back to and keep the silence level, so the
  // peak test below fails there for any level above -130 dB.
  std::vector<double> delayed(frames, kSilenceDb);
  for (std::size_t f = kPeakDelay; f < frames; ++f) delayed[f] = held[f - kPeakDelay];
  std::vector<bool> tail(frames, false);
  std::size_t count = 0;
  double loudest = kSilenceDb;
  for (std::size_t g = frames; g-- > 0;) {
    if (g >= quiet.size() || quiet[g]) {
      count = 0;
      loudest = kSilenceDb;
      continue;
    }
    ++count;
    loudest = std::max(loudest, levels[g]);
    // A tail frame lies within the last 27 frames of its run, has nothing more than 3 dB louder
    // after it in that run, sits at least 10 dB under the delayed peak and falls 3 dB or more in
    // the next three frames. After a peak of -10 dB, a frame at -22 dB followed three frames later
    // by -26 dB passes the last two tests. The bound on g + 3 must come before the read.
    tail[g] = static_cast<double>(count) / kFrameRate <= kTailSeconds && levels[g] + 3.0 >= loudest &&
              delayed[g] - 10.0 >= levels[g] && g + 3 < frames && levels[g + 3] <= levels[g] - 3.0;
  }
  return tail;
}

}  // namespace internal

}  // namespace quor_core::arrange
