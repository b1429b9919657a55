#include "quor-core/cutdown/render/render_edit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "quor-core/base/numbers.hpp"
#include "quor-core/cutdown/render/buffer.hpp"
#include "quor-core/structure/dsp.hpp"

namespace quor_core::cutdown::render {
namespace {

constexpr double kHalfPi = std::numbers::pi / 2.0;

using Frame = std::int64_t;

// A time as a frame: rounded half to even, saturating; the caller clamps below 0 where asked.
Frame round_frame(double seconds, std::uint32_t rate) {
  const double v = std::nearbyint(seconds * rate);
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<Frame>::max() / 4;
  if (v <= -9.2e18) return std::numeric_limits<Frame>::min() / 4;
  return static_cast<Frame>(v);
}

Frame trunc_frame(double seconds, std::uint32_t rate) {
  const double v = std::trunc(seconds * rate);
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<Frame>::max() / 4;
  if (v <= -9.2e18) return std::numeric_limits<Frame>::min() / 4;
  return static_cast<Frame>(v);
}

Frame clamp0(Frame v) { return std::max<Frame>(v, 0); }

// The mono of an interleaved stereo stem, (left + right) / 2 per frame, worked out where it is
// read: a rendering reads a stem's mono only near its cuts and, for its floor, once through, so
// it is never laid out whole.
struct StereoMono {
  std::span<const float> stereo;
  float operator[](std::size_t i) const { return (stereo[2 * i] + stereo[2 * i + 1]) / 2.0F; }
  [[nodiscard]] std::size_t size() const { return stereo.size() / 2; }
  [[nodiscard]] StereoMono subspan(std::size_t from, std::size_t count) const {
    return {stereo.subspan(2 * from, 2 * count)};
  }
};

template <class Mono>
double mean_square(const Mono& mono, Frame a, Frame b) {
  if (b <= a) return 0.0;
  double sum = 0;
  for (Frame i = a; i < b; ++i) {
    const float v = mono[static_cast<std::size_t>(i)];
    sum += static_cast<double>(v) * v;
  }
  return sum / static_cast<double>(b - a);
}

template <class Mono>
double rms_level(const Mono& mono, Frame a, Frame b) {
  return 20.0 * std::log10(std::sqrt(mean_square(mono, a, b) + 1e-12) + 1e-9);
}

template <class Mono>
double plain_rms_level(const Mono& mono, Frame a, Frame b) {
  return 20.0 * std::log10(std::sqrt(mean_square(mono, a, b)) + 1e-9);
}

template <class Mono>
std::vector<double> levels_of(const Mono& mono, std::size_t block) {
  block = std::max<std::size_t>(block, 1);
  std::vector<double> out;
  for (std::size_t k = 0; k + block <= mono.size(); k += block) {
    out.push_back(
        10.0 * std::log10(mean_square(mono, static_cast<Frame>(k), static_cast<Frame>(k + block)) + 1e-12));
  }
  return out;
}

template <class Mono>
double floor_of(const Mono& mono, std::uint32_t rate) {
  std::vector<double> kept;
  for (double v : levels_of(mono, static_cast<std::size_t>(0.02 * rate))) {
    if (v > -100.0) kept.push_back(v);
  }
  if (kept.empty()) return -60.0;
  return std::max(arrange::dsp::percentile(kept, 95.0) - 30.0, -60.0);
}

double stem_floor(std::span<const float> stereo, std::uint32_t rate) {
  return floor_of(StereoMono{stereo}, rate);
}

double curve(double x) { return std::cos(kHalfPi * x) * std::pow(10.0, -48.0 * x / 20.0); }

// The ending curve's gains over a fade of `n` frames. The stems of one rendering mostly fade over
// the same lengths, so each thread keeps the last few.
const std::vector<float>& curve_gains(std::size_t n) {
  thread_local std::vector<std::pair<std::size_t, std::vector<float>>> kept;
  for (const auto& [length, gains] : kept) {
    if (length == n) return gains;
  }
  if (kept.size() >= 4) kept.erase(kept.begin());
  std::vector<float> gains(n);
  for (std::size_t i = 0; i < n; ++i)
    gains[i] = static_cast<float>(curve(static_cast<double>(i) / static_cast<double>(n)));
  kept.emplace_back(n, std::move(gains));
  return kept.back().second;
}

// The ending curve over frames [a, b) of an interleaved buffer.
void fade_frames(std::vector<float>& work, std::size_t a, std::size_t b) {
  if (b <= a) return;
  const auto& gains = curve_gains(b - a);
  for (std::size_t i = 0; i < b - a; ++i) {
    work[2 * (a + i)] *= gains[i];
    work[2 * (a + i) + 1] *= gains[i];
  }
}

// One channel of frames [a, b) of an interleaved buffer, as f64.
std::vector<double> channel(const std::vector<float>& work, Frame a, Frame b, int c) {
  std::vector<double> out;
  for (Frame i = std::max<Frame>(a, 0); i < b && 2 * static_cast<std::size_t>(i) + 1 < work.size(); ++i) {
    out.push_back(work[2 * static_cast<std::size_t>(i) + static_cast<std::size_t>(c)]);
  }
  return out;
}

// The RMS over both channels of frames [a, b) of a made ring.
double ring_rms(const std::vector<double>& left, const std::vector<double>& right, Frame a, Frame b) {
  double sum = 0;
  std::size_t count = 0;
  for (Frame i = std::max<Frame>(a, 0); i < b && static_cast<std::size_t>(i) < left.size(); ++i) {
    const auto k = static_cast<std::size_t>(i);
    sum += left[k] * left[k] + right[k] * right[k];
    count += 2;
  }
  return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(count, 1)));
}

}  // namespace

std::vector<double> block_levels(std::span<const float> mono, std::size_t block) {
  return levels_of(mono, block);
}

double floor_level(std::span<const float> mono, std::uint32_t rate) { return floor_of(mono, rate); }

double stems_attack(std::span<const std::span<const float>> stems, std::uint32_t rate, double t) {
  if (stems.empty() || rate == 0) return 0.0;
  const Frame a = trunc_frame(t - 0.04, rate);
  const Frame b = trunc_frame(t + 0.04, rate);
  if (a < 0 || b <= a || static_cast<Frame>(stems.front().size() / 2) < b) return 0.0;
  std::vector<float> mono(static_cast<std::size_t>(b - a), 0.0F);
  for (const auto& stem : stems) {
    const Frame have = static_cast<Frame>(stem.size() / 2);
    for (Frame i = a; i < std::min(b, have); ++i) {
      mono[static_cast<std::size_t>(i - a)] +=
          (stem[2 * static_cast<std::size_t>(i)] + stem[2 * static_cast<std::size_t>(i) + 1]) / 2.0F;
    }
  }
  return arrange::dsp::attack_time(mono, a, rate, t);
}

void fade_out(std::span<float> values, std::size_t a, std::size_t b) {
  if (b <= a) return;
  const auto& gains = curve_gains(b - a);
  for (std::size_t i = 0; i < b - a; ++i) values[a + i] *= gains[i];
}

namespace {

// What every stem of one rendering shares: where the segments sit in the song, each join's
// offsets and shifts, where the edit starts, and the button's hit.
struct EditLayout {
  std::span<const double> bars;
  const Segments& segments;
  std::uint32_t rate = 0;
  double hz = 0;  // the rate, for times in seconds
  double length = 0;
  Frame frames = 0;
  std::size_t joins = 0;
  std::span<const double> crossfades;
  bool tails = false;
  std::optional<double> head_wait;
  // Per join: the drums' onsets near the incoming and outgoing bar lines, and the shifts.
  std::vector<double> in_offset{}, out_offset{}, drum_shift{}, lead_shift{};
  std::vector<bool> finer{};
  double start = 0;  // the song time of the edit's first frame
  // How far edit times run past the plain segment lengths: the pickup less the first onset, and
  // each join's outgoing onset less its incoming one.
  double start_offset = 0;
  bool button = false;
  double hit_song = 0;  // the button's hit in song time, and as edit frames
  Frame hit_frame = 0;
  Frame hit_last = 0;  // the hit, at most the edit's length
  // Where a hit too late to ring out fades the edit's end from; none when it rings out.
  std::optional<Frame> fit_from{};
};

// How long music that runs past the edit's length fades over, with `ring_left` seconds between
// the final hit and the edit's end.
double fit_fade(double ring_left) {
  return std::max(std::min(std::clamp(ring_left * 0.45, 0.3, 1.2), ring_left - 0.15), 0.1);
}

// Each join's drum onsets and shifts, and where the edit starts.
void place_joins(EditLayout& edit, std::span<const std::span<const float>> drums,
                 const Candidate& candidate) {
  const auto& bars = edit.bars;
  const auto& segments = edit.segments;
  const std::size_t joins = edit.joins;
  edit.in_offset.resize(joins);
  edit.out_offset.resize(joins);
  edit.drum_shift.assign(joins, 0.0);
  edit.lead_shift.assign(joins, 0.0);
  edit.finer.assign(joins, false);
  for (std::size_t k = 0; k < joins; ++k) {
    const double incoming = bars[segments[k + 1].first];
    edit.in_offset[k] = stems_attack(drums, edit.rate, incoming);
    edit.out_offset[k] = stems_attack(drums, edit.rate, bars[segments[k].second]);
    if (k < candidate.drum_shift.size() && !drums.empty() && candidate.drum_shift[k] != 0.0) {
      const double shift = candidate.drum_shift[k];
      edit.drum_shift[k] = shift + stems_attack(drums, edit.rate, incoming + shift) - edit.in_offset[k];
    }
  }
  if (candidate.lead_shift.size() == joins) edit.lead_shift = candidate.lead_shift;
  if (candidate.carry.size() == joins) {
    for (std::size_t k = 0; k < joins; ++k) edit.finer[k] = candidate.carry[k].finer;
  }
  const double pickup = candidate.pickup.value_or(0.0);
  const double first_bar = bars[segments[0].first] - pickup;
  const double attack = std::max(stems_attack(drums, edit.rate, first_bar), -first_bar);
  edit.start = first_bar + attack;
  edit.start_offset = pickup - attack;
  for (std::size_t k = 0; k < joins; ++k) edit.start_offset += edit.out_offset[k] - edit.in_offset[k];
}

// The button's hit: on the drums' onset at the last segment's end.
FinalHit place_button_hit(EditLayout& edit, std::span<const std::span<const float>> drums) {
  const auto& bars = edit.bars;
  const auto last_bar = edit.segments.back().second;
  edit.hit_song = bars[last_bar] + stems_attack(drums, edit.rate, bars[last_bar]);
  double played = 0;
  for (const auto& [first, last] : edit.segments) played += bars[last] - bars[first];
  const double hit_at = played + edit.start_offset + (edit.hit_song - bars[last_bar]);
  FinalHit hit;
  hit.at = numbers::round_half_even(hit_at, 3);
  hit.button = true;
  hit.intact = true;
  edit.hit_frame = clamp0(round_frame(hit_at, edit.rate));
  edit.hit_last = std::min(edit.hit_frame, edit.frames);
  // Bars that play up to the edit's end (a hand-built edit longer than its length) leave the hit
  // no quarter second to ring: the end fades to fit, as music past the song's own ending does,
  // rather than stopping dead, and the hit counts as intact only when the fade starts after it.
  if (edit.hit_last + round_frame(0.25, edit.rate) >= edit.frames) {
    const Frame from = clamp0(edit.frames - round_frame(fit_fade(edit.length - hit_at), edit.rate));
    edit.fit_from = from;
    hit.fade_from = numbers::round_half_even(static_cast<double>(from) / edit.hz, 3);
    hit.intact = static_cast<double>(from) / edit.hz >= hit_at + 0.15;
  }
  return hit;
}

// One stem while it is cut: its audio written into `work` up to frame `written`, with two
// seconds of room past the edit for rings.
struct StemWork {
  const EditLayout& edit;
  std::span<const float> audio;
  bool lead = false;
  bool drum_like = false;  // a lead drum stem is cut as a drum stem
  Frame source_frames = 0;
  std::vector<double> shift{};  // per join, the shift this stem moves by
  Frame work_frames = 0;
  std::vector<float> work{};
  Frame written = 0;
  std::vector<Frame> crossfade{};  // per join
  double floor = -60.0;
  RoomCache* rooms = nullptr;

  [[nodiscard]] StereoMono mono() const { return {audio}; }

  // A stem's floor is the same for every rendering of the track: the track's cache finds it once.
  [[nodiscard]] double stem_floor_level() const {
    return rooms != nullptr ? rooms->floor(audio, edit.rate, stem_floor) : stem_floor(audio, edit.rate);
  }

  // Adds source frame `from` at `gain` to work frame `at`; frames outside either are left.
  void add(Frame at, Frame from, float gain) {
    if (at < 0 || at >= work_frames || from < 0 || from >= source_frames) return;
    work[2 * static_cast<std::size_t>(at)] += gain * audio[2 * static_cast<std::size_t>(from)];
    work[2 * static_cast<std::size_t>(at) + 1] += gain * audio[2 * static_cast<std::size_t>(from) + 1];
  }
};

// `work` is the buffer to cut into (its memory reused; it is cleared first).
StemWork start_stem(const EditLayout& edit, const EditStem& stem, bool lead, RoomCache* rooms,
                    std::vector<float> work) {
  const bool drum = !lead && stem.role == "drums";
  StemWork s{.edit = edit, .audio = stem.audio, .lead = lead, .drum_like = stem.role == "drums"};
  s.source_frames = static_cast<Frame>(stem.audio.size() / 2);
  s.shift = lead ? edit.lead_shift : (drum ? edit.drum_shift : std::vector<double>(edit.joins, 0.0));
  s.work_frames = edit.frames + 2 * static_cast<Frame>(edit.rate);
  s.work = std::move(work);
  make_room(s.work, static_cast<std::size_t>(s.work_frames) * 2);
  s.work.assign(static_cast<std::size_t>(s.work_frames) * 2, 0.0F);
  s.rooms = rooms;
  if (lead && edit.joins >= 1 && std::ranges::any_of(edit.finer, [](bool f) { return f; }))
    s.floor = s.stem_floor_level();
  const double base = s.drum_like ? 0.002 : 0.02;
  s.crossfade.resize(edit.joins);
  for (std::size_t k = 0; k < edit.joins; ++k) {
    const double factor = k < edit.crossfades.size() ? edit.crossfades[k] : 1.0;
    s.crossfade[k] = std::max<Frame>(trunc_frame(factor * base, edit.rate), 1);
  }
  return s;
}

// Where one segment comes from in the stem and how far it moves the edit on.
struct SegmentCut {
  std::size_t index = 0;
  double end_time = 0;  // song time of the cut out of it
  Frame start_frame = 0;
  Frame end_frame = 0;
  Frame source_start = 0;  // the two, within the stem's audio
  Frame source_end = 0;
  Frame copy = 0;
  Frame advance = 0;
};

SegmentCut cut_of(const StemWork& s, std::size_t k) {
  const auto& edit = s.edit;
  const auto& bars = edit.bars;
  const auto first = edit.segments[k].first;
  const auto last = edit.segments[k].second;
  const std::size_t joins = edit.joins;
  const double start_time = k == 0 ? edit.start : bars[first] + edit.in_offset[k - 1] + s.shift[k - 1];
  SegmentCut cut{.index = k};
  if (k < joins) {
    cut.end_time = bars[last] + edit.out_offset[k] + s.shift[k];
  } else if (edit.button) {
    cut.end_time = start_time + edit.length - static_cast<double>(s.written) / edit.hz;
  } else {
    cut.end_time = static_cast<double>(s.source_frames) / edit.hz;
  }
  cut.start_frame = clamp0(k == 0 ? round_frame(edit.start, edit.rate)
                                  : round_frame(bars[first] + edit.in_offset[k - 1], edit.rate) +
                                        round_frame(s.shift[k - 1], edit.rate));
  cut.end_frame = clamp0(k < joins ? round_frame(bars[last] + edit.out_offset[k], edit.rate) +
                                         round_frame(s.shift[k], edit.rate)
                                   : round_frame(cut.end_time, edit.rate));
  cut.source_start = std::min(cut.start_frame, s.source_frames);
  cut.source_end = std::min(cut.end_frame, s.source_frames);
  cut.copy = std::max<Frame>(cut.source_end - cut.source_start, 0);
  cut.advance = std::max<Frame>(cut.end_frame - cut.start_frame, 0);
  return cut;
}

// How long a note decaying at the cut may ring under the join (0 when it may not): it must fall
// away within 50 ms, last longer than two crossfades, and not be masked by the incoming audio.
double ring_under_join(StemWork& s, const SegmentCut& cut) {
  const auto& edit = s.edit;
  const std::size_t k = cut.index;
  const auto rate = edit.rate;
  const auto mono = s.mono();
  const Frame cut_at = std::min(clamp0(trunc_frame(cut.end_time, rate)), s.source_frames);
  const Frame before = clamp0(cut_at - trunc_frame(0.02, rate));
  const Frame until = std::min(cut_at + trunc_frame(0.6, rate), s.source_frames);
  const double level_at_cut = rms_level(mono, before, cut_at);
  double tail = 0;
  if (level_at_cut >= -70.0) {
    const Frame block = std::max<Frame>(trunc_frame(0.005, rate), 1);
    std::vector<double> levels;
    for (Frame x = cut_at; x + block <= until; x += block) levels.push_back(rms_level(mono, x, x + block));
    const auto after_50ms = static_cast<std::size_t>(trunc_frame(0.05 / static_cast<double>(block), rate));
    if (!(after_50ms < levels.size() && levels[after_50ms] > level_at_cut - 3.0)) {
      tail = static_cast<double>(until - cut_at) / edit.hz;
      for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] > level_at_cut + 3.0) {
          tail = static_cast<double>(static_cast<Frame>(i) * block) / edit.hz;
          break;
        }
      }
    }
  }
  if (!(tail * edit.hz > 2.0 * static_cast<double>(s.crossfade[k]))) tail = 0;
  if (tail > 0 && !s.drum_like) {
    const Frame length = trunc_frame(tail, rate);
    const Frame incoming_at =
        clamp0(round_frame(edit.bars[edit.segments[k + 1].first] + edit.in_offset[k], rate) +
               round_frame(s.shift[k], rate));
    const Frame incoming_end = std::min(incoming_at + length, s.source_frames);
    const double incoming =
        incoming_end > incoming_at ? plain_rms_level(mono, incoming_at, incoming_end) : -150.0;
    const Frame own_end = std::min(cut.end_frame + length, s.source_frames);
    const double own = own_end > cut.end_frame ? plain_rms_level(mono, cut.end_frame, own_end) - 6.0 : -156.0;
    if (!(incoming <= own)) tail = 0;
  }
  return tail;
}

// The incoming segment fades in under the end of the outgoing one.
void fade_in_under_previous(StemWork& s, const SegmentCut& cut) {
  if (cut.index < 1 || s.drum_like || s.written >= s.work_frames) return;
  const Frame overlap = std::min({s.crossfade[cut.index - 1], cut.source_start, s.written});
  for (Frame i = 0; i < overlap; ++i) {
    s.add(s.written - overlap + i, cut.source_start - overlap + i,
          static_cast<float>(std::sin(kHalfPi * static_cast<double>(i) / static_cast<double>(overlap))));
  }
}

// The segment itself: faded in after a drum join or a cut start, faded out into a join unless a
// tail rings on.
void copy_segment(StemWork& s, const SegmentCut& cut, double tail) {
  const std::size_t k = cut.index;
  Frame fade_in = 0;
  if (s.drum_like && k >= 1) {
    fade_in = s.crossfade[k - 1];
  } else if (k == 0 && cut.source_start != 0) {
    fade_in = std::max<Frame>(trunc_frame(0.002, s.edit.rate), 1);
  }
  Frame fade_out_frames = 0;
  if (k < s.edit.joins && !s.drum_like && tail == 0)
    fade_out_frames = std::max<Frame>(std::min(s.crossfade[k], cut.copy), 1);
  const Frame count = std::clamp<Frame>(s.work_frames - s.written, 0, cut.copy);
  // Between the fades every frame is added whole: one plain loop over the samples.
  const Frame plain_from = std::min(fade_in, count);
  const Frame plain_to =
      std::max(plain_from, fade_out_frames > 0 ? std::min(count, cut.copy - fade_out_frames) : count);
  const auto faded = [&](Frame i) {
    double gain = 1.0;
    if (fade_in > 0 && i < fade_in) {
      gain = std::sin(std::min(static_cast<double>(i) / static_cast<double>(fade_in), 1.0) * kHalfPi);
    }
    if (fade_out_frames > 0 && i >= cut.copy - fade_out_frames) {
      gain *= std::cos(static_cast<double>(i - (cut.copy - fade_out_frames)) * kHalfPi /
                       static_cast<double>(fade_out_frames));
    }
    s.add(s.written + i, cut.source_start + i, static_cast<float>(gain));
  };
  for (Frame i = 0; i < plain_from; ++i) faded(i);
  if (plain_to > plain_from) {
    float* to = s.work.data() + 2 * static_cast<std::size_t>(s.written + plain_from);
    const float* from = s.audio.data() + 2 * static_cast<std::size_t>(cut.source_start + plain_from);
    const auto n = 2 * static_cast<std::size_t>(plain_to - plain_from);
    for (std::size_t k = 0; k < n; ++k) to[k] += from[k];
  }
  for (Frame i = plain_to; i < count; ++i) faded(i);
}

// Past the cut: a decaying note rings for its tail, a drum stem for one crossfade.
void ring_past_cut(StemWork& s, const SegmentCut& cut, double tail) {
  const std::size_t k = cut.index;
  const Frame at = s.written + cut.advance;
  if (tail > 0) {
    const Frame to = std::min(cut.end_frame + trunc_frame(tail, s.edit.rate), s.source_frames);
    const Frame count = std::max<Frame>(to - cut.source_end, 0);
    const Frame fade =
        std::min(std::max(s.crossfade[k], trunc_frame(std::min(tail / 2.0, 0.06), s.edit.rate)), count);
    const Frame fade_divisor = std::max<Frame>(fade, 1);
    for (Frame j = 0; j < count; ++j) {
      double gain = 1.0;
      if (j >= count - fade)
        gain =
            std::cos(kHalfPi * static_cast<double>(j - (count - fade)) / static_cast<double>(fade_divisor));
      s.add(at + j, cut.source_end + j, static_cast<float>(gain));
    }
  } else if (s.drum_like) {
    const Frame to = std::min(cut.end_frame + s.crossfade[k], s.source_frames);
    for (Frame j = 0; j < to - cut.source_end; ++j) {
      const double x = std::min(static_cast<double>(j) / static_cast<double>(s.crossfade[k]), 1.0);
      s.add(at + j, cut.source_end + j, static_cast<float>(std::cos(kHalfPi * x)));
    }
  }
}

// Whether the cut goes through a held lead note: the last 20 ms before it are within 20 dB of
// the loud part (90th percentile) of the four seconds around it, and above the stem's floor.
bool cuts_held_note(StemWork& s, const SegmentCut& cut) {
  const auto rate = s.edit.rate;
  const auto mono = s.mono();
  const Frame block = trunc_frame(0.02, rate);
  const Frame from = clamp0(trunc_frame(cut.end_time - 2.0, rate));
  const Frame to = std::min(trunc_frame(cut.end_time + 2.0, rate), s.source_frames);
  if (!(block > 0 && to > from && (to - from) / block >= 3)) return false;
  const auto levels =
      levels_of(mono.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)),
                static_cast<std::size_t>(block));
  std::vector<double> kept;
  for (double v : levels) {
    if (v > s.floor) kept.push_back(v);
  }
  const double loud =
      static_cast<double>(kept.size()) >= 0.1 * static_cast<double>(levels.size()) && !kept.empty()
          ? arrange::dsp::percentile(kept, 90.0)
          : -120.0;
  const Frame cut_at = trunc_frame(cut.end_time, rate);
  const Frame near_from = clamp0(cut_at - block);
  const Frame near_to = std::min(cut_at, s.source_frames);
  const double near =
      near_to > near_from ? 10.0 * std::log10(mean_square(mono, near_from, near_to) + 1e-12) : -120.0;
  return loud - 20.0 < near && near > s.floor;
}

RenderedJoin rendered_join(const StemWork& s, const SegmentCut& cut, double tail) {
  const auto& edit = s.edit;
  const std::size_t k = cut.index;
  RenderedJoin join;
  join.edit_at = static_cast<double>(s.written + cut.advance) / edit.hz - s.shift[k];
  join.out_at = edit.bars[edit.segments[k].second] + edit.out_offset[k];
  join.in_at = edit.bars[edit.segments[k + 1].first] + edit.in_offset[k];
  join.lead_shift = edit.lead_shift[k];
  join.drum_shift = numbers::round_half_even(edit.drum_shift[k], 4);
  if (edit.lead_shift[k] != 0.0)
    join.switch_at.push_back(numbers::round_half_even(join.edit_at + edit.lead_shift[k], 4));
  if (edit.drum_shift[k] != 0.0)
    join.switch_at.push_back(numbers::round_half_even(join.edit_at + edit.drum_shift[k], 4));
  join.tail = numbers::round_half_even(tail, 3);
  return join;
}

// Every segment of the stem in turn, joined to the one before. The first stem records the joins;
// a cut through a held lead note marks its join in `chop`.
void cut_segments(StemWork& s, bool first_stem, std::vector<RenderedJoin>& joins, std::vector<bool>& chop) {
  const auto& edit = s.edit;
  for (std::size_t k = 0; k <= edit.joins; ++k) {
    const auto cut = cut_of(s, k);
    const double tail = k < edit.joins && edit.tails ? ring_under_join(s, cut) : 0.0;
    fade_in_under_previous(s, cut);
    copy_segment(s, cut, tail);
    if (k < edit.joins) {
      ring_past_cut(s, cut, tail);
      if (tail == 0 && edit.finer[k] && s.lead && cuts_held_note(s, cut)) chop[k] = true;
      if (first_stem) joins.push_back(rendered_join(s, cut, tail));
    }
    s.written += cut.advance;
  }
}

// A lead that would start inside a phrase comes in after the wait.
void wait_for_lead(StemWork& s) {
  const auto& edit = s.edit;
  const Frame wait =
      std::clamp<Frame>(round_frame(edit.bars[edit.segments[0].first] + *edit.head_wait, edit.rate) -
                            round_frame(edit.start, edit.rate),
                        0, s.work_frames);
  const Frame fade = std::min(wait, trunc_frame(0.01, edit.rate));
  auto& work = s.work;
  for (Frame i = 0; i < wait - fade; ++i) work[2 * i] = work[2 * i + 1] = 0.0F;
  for (Frame i = 0; i < fade; ++i) {
    const auto gain = static_cast<float>(
        std::sin(kHalfPi * static_cast<double>(i) / static_cast<double>(std::max<Frame>(fade, 1))));
    work[2 * (wait - fade + i)] *= gain;
    work[2 * (wait - fade + i) + 1] *= gain;
  }
}

// The gain a button ending puts on a stem: 1 (left as it is) before `from`, `tail` from there to
// the edit's end, so a stem muted near its end needs no curve over all of it.
struct EndGain {
  std::size_t from = 0;
  std::vector<float> tail;
};

// Silence from `mute` to the edit's end, reached by the ending curve over [fade_from, mute).
EndGain muted_from(std::size_t frames, std::size_t fade_from, std::size_t mute) {
  EndGain gain{fade_from, std::vector<float>(frames - fade_from, 1.0F)};
  for (std::size_t i = mute; i < frames; ++i) gain.tail[i - fade_from] = 0.0F;
  fade_out(gain.tail, 0, mute - fade_from);
  return gain;
}

// A lead resting for the 0.45 s before the button's hit and singing again within the next
// 0.55 s is muted 10 ms before it sings again. Whether it was.
bool reline_lead(StemWork& s, EndGain& gain, Frame block) {
  const auto& edit = s.edit;
  const auto rate = edit.rate;
  const auto mono = s.mono();
  const double floor = s.stem_floor_level();
  const Frame from = trunc_frame(edit.hit_song - 0.6, rate);
  const Frame span = static_cast<Frame>(rate) - static_cast<Frame>(rate) % block;
  if (!(from >= 0 && static_cast<Frame>(mono.size()) >= from + span)) return false;
  const auto levels = levels_of(mono.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(span)),
                                static_cast<std::size_t>(block));
  const std::size_t head = std::min<std::size_t>(45, levels.size());
  const bool quiet_before = std::none_of(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(head),
                                         [floor](double v) { return v > floor; });
  const auto later = std::find_if(levels.begin() + static_cast<std::ptrdiff_t>(head), levels.end(),
                                  [floor](double v) { return v > floor; });
  if (!quiet_before || later == levels.end()) return false;
  const auto sings_at = static_cast<double>(later - levels.begin());
  const Frame frames = edit.frames;
  const Frame mute = std::min(clamp0(static_cast<Frame>(std::nearbyint(sings_at * static_cast<double>(block) -
                                                                       0.6 * edit.hz - 0.01 * edit.hz)) +
                                     edit.hit_frame),
                              frames);
  gain = muted_from(static_cast<std::size_t>(frames), static_cast<std::size_t>(clamp0(mute - block)),
                    static_cast<std::size_t>(mute));
  return true;
}

// Where the next onset after the button's hit was muted, with the 30 ms of work before it.
struct MutedOnset {
  std::optional<Frame> at;
  std::vector<float> before;
};

// The next onset after the hit (a 6 dB rise over the quietest level since, above -70 dB) is
// muted with an 80 ms fade.
MutedOnset mute_next_onset(StemWork& s, EndGain& gain, Frame block) {
  const auto& edit = s.edit;
  const auto rate = edit.rate;
  const Frame frames = edit.frames;
  MutedOnset muted;
  const double edit_end_song =
      edit.hit_song + static_cast<double>(frames) / edit.hz - static_cast<double>(edit.hit_frame) / edit.hz;
  const Frame from = trunc_frame(edit.hit_song + 0.15, rate);
  const Frame to = std::min(trunc_frame(static_cast<double>(frames) / edit.hz -
                                            static_cast<double>(edit.hit_frame) / edit.hz + edit.hit_song,
                                        rate),
                            s.source_frames);
  if (!(from >= 0 && to - from >= block)) return muted;
  const auto mono = s.mono();
  const Frame whole = (to - from) / block * block;
  const auto levels = levels_of(mono.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(whole)),
                                static_cast<std::size_t>(block));
  double next = edit_end_song;
  double lowest = levels.empty() ? 0.0 : levels[0];
  for (std::size_t j = 1; j < levels.size(); ++j) {
    if (levels[j] > lowest + 6.0 && levels[j] > -70.0) {
      next = edit.hit_song + 0.15 + static_cast<double>(static_cast<Frame>(j) * block) / edit.hz;
      break;
    }
    lowest = std::min(lowest, levels[j]);
  }
  if (!(next < edit_end_song)) return muted;
  const Frame onset = round_frame(next - edit.hit_song, rate) + edit.hit_frame;
  const Frame mute = clamp0(onset);
  if (mute >= frames) return muted;
  gain = muted_from(static_cast<std::size_t>(frames),
                    static_cast<std::size_t>(clamp0(mute - trunc_frame(0.08, rate))),
                    static_cast<std::size_t>(mute));
  if (onset > edit.hit_frame) {
    muted.at = mute;
    const Frame kept_from = std::max(mute - trunc_frame(0.03, rate), edit.hit_last);
    for (Frame i = kept_from; i < mute; ++i) {
      muted.before.push_back(s.work[2 * static_cast<std::size_t>(i)]);
      muted.before.push_back(s.work[2 * static_cast<std::size_t>(i) + 1]);
    }
  }
  return muted;
}

// After the next onset is muted, a made room carries the ring on at 0.7 of its level.
void ring_on_after_mute(StemWork& s, TailContext& tails, const MutedOnset& muted) {
  const auto& edit = s.edit;
  const auto rate = edit.rate;
  const Frame frames = edit.frames;
  const Frame hit_last = edit.hit_last;
  auto& work = s.work;
  const Frame mute = *muted.at;
  const Frame in_end = std::min(mute, hit_last + trunc_frame(0.3, rate));
  const auto left = channel(work, hit_last, in_end, 0);
  const auto right = channel(work, hit_last, in_end, 1);
  const auto n_out = static_cast<std::uint64_t>(frames - hit_last);
  const auto room = static_cast<std::uint64_t>(std::min(frames - hit_last, trunc_frame(4.0, rate)));
  const auto ring_l = room_tail(tails, left, room, rate, 12345, 3.0, n_out);
  const auto ring_r = room_tail(tails, right, room, rate, 54321, 3.0, n_out);
  double own = 0;
  for (float v : muted.before) own += static_cast<double>(v) * v;
  own = std::sqrt(own / static_cast<double>(std::max<std::size_t>(muted.before.size(), 1)));
  const Frame measured_from = clamp0(clamp0(mute - trunc_frame(0.03, rate)) - hit_last);
  const Frame measured_to = mute - hit_last;
  const double made = ring_rms(*ring_l, *ring_r, measured_from, measured_to);
  if (!(own > 1e-9 && made > 1e-9 && edit.hit_frame < frames)) return;
  const double level = 0.7 * own / made;
  const Frame rise_from = clamp0(measured_to - trunc_frame(0.08, rate));
  for (Frame i = 0; hit_last + i < frames; ++i) {
    double weight = 1.0;
    if (i < rise_from) {
      weight = 0.0;
    } else if (i < measured_to) {
      weight = std::sin(kHalfPi * static_cast<double>(i - rise_from) /
                        static_cast<double>(std::max<Frame>(measured_to - rise_from, 1)));
    }
    const auto at = static_cast<std::size_t>(hit_last + i);
    work[2 * at] += static_cast<float>(weight * level * (*ring_l)[static_cast<std::size_t>(i)]);
    work[2 * at + 1] += static_cast<float>(weight * level * (*ring_r)[static_cast<std::size_t>(i)]);
  }
}

// A button ending: what sounds after the hit is muted (a resting lead where it sings again,
// anything else at its next onset, carried on in a made room), and the last of it fades from
// 0.25 s after the hit.
void end_on_button(StemWork& s, TailContext& tails) {
  const auto& edit = s.edit;
  const Frame frames = edit.frames;
  const auto uframes = static_cast<std::size_t>(frames);
  EndGain gain{uframes, {}};
  const Frame block = trunc_frame(0.01, edit.rate);
  bool relined = false;
  if (s.lead && block > 0) relined = reline_lead(s, gain, block);
  MutedOnset muted;
  if (!relined && block > 0) muted = mute_next_onset(s, gain, block);
  for (std::size_t i = gain.from; i < uframes; ++i) {
    s.work[2 * i] *= gain.tail[i - gain.from];
    s.work[2 * i + 1] *= gain.tail[i - gain.from];
  }
  if (muted.at && frames > edit.hit_last) ring_on_after_mute(s, tails, muted);
  const Frame from = edit.hit_last + round_frame(0.25, edit.rate);
  if (from < frames) fade_frames(s.work, static_cast<std::size_t>(from), uframes);
  if (edit.fit_from) fade_frames(s.work, static_cast<std::size_t>(*edit.fit_from), uframes);
}

// A short ring followed by more of the edit is carried on softly in a made room, from the hit
// at edit time `hit_at`. How long it was carried on (0 when it wasn't).
double carry_short_ring(StemWork& s, TailContext& tails, double hit_at, double ring) {
  const auto& edit = s.edit;
  const auto rate = edit.rate;
  const Frame frames = edit.frames;
  auto& work = s.work;
  const Frame hit_frame = clamp0(round_frame(hit_at, rate));
  const Frame ring_end = std::clamp<Frame>(round_frame(hit_at + ring, rate), 0, frames);
  if (!(ring_end >= hit_frame + trunc_frame(0.05, rate) && ring < 1.0 &&
        frames - ring_end >= trunc_frame(0.25, rate)))
    return 0;
  const auto left = channel(work, hit_frame, ring_end, 0);
  const auto right = channel(work, hit_frame, ring_end, 1);
  const auto n_out = static_cast<std::uint64_t>(frames - hit_frame);
  const double decay = std::max(static_cast<double>(frames - hit_frame) / edit.hz, 0.8);
  const auto ring_l = room_tail(tails, left, n_out, rate, 12345, decay, n_out);
  const auto ring_r = room_tail(tails, right, n_out, rate, 54321, decay, n_out);
  double own = 0;
  for (std::size_t i = 0; i < left.size(); ++i) own += left[i] * left[i] + right[i] * right[i];
  own = std::sqrt(own / static_cast<double>(std::max<std::size_t>(2 * left.size(), 1)));
  const double made = ring_rms(*ring_l, *ring_r, 0, ring_end - hit_frame);
  if (own > 1e-9 && made > 1e-9) {
    const double level = 0.25 * own / made;
    const Frame rise = std::min(frames - hit_frame, trunc_frame(0.08, rate));
    for (Frame i = 0; hit_frame + i < frames; ++i) {
      const double weight =
          i < rise ? std::sin(kHalfPi * static_cast<double>(i) / static_cast<double>(rise)) : 1.0;
      const auto at = static_cast<std::size_t>(hit_frame + i);
      work[2 * at] += static_cast<float>(weight * level * (*ring_l)[static_cast<std::size_t>(i)]);
      work[2 * at + 1] += static_cast<float>(weight * level * (*ring_r)[static_cast<std::size_t>(i)]);
    }
  }
  const double fade = std::clamp(static_cast<double>(frames - ring_end) / edit.hz * 0.5, 0.3, 1.2);
  fade_frames(work, static_cast<std::size_t>(std::max(frames - round_frame(fade, rate), hit_frame)),
              static_cast<std::size_t>(frames));
  return static_cast<double>(frames - ring_end) / edit.hz;
}

// The song's own ending: music running past the length fades out before it, anything shorter
// fades over its last 0.15 s, and a short ring is carried on. `longest_ring` is the longest
// carried on by any stem so far.
FinalHit end_on_song_ending(StemWork& s, TailContext& tails, const arrange::Ending& ending,
                            double& longest_ring) {
  const auto& edit = s.edit;
  const auto& bars = edit.bars;
  const auto& segments = edit.segments;
  const Frame frames = edit.frames;
  const auto uframes = static_cast<std::size_t>(frames);
  const double hit = ending.hit.value_or(0.0);
  double before_last = 0;
  for (std::size_t k = 0; k < edit.joins; ++k)
    before_last += bars[segments[k].second] - bars[segments[k].first];
  const double at = edit.start_offset + before_last + (hit - bars[segments.back().first]);
  const double ring_left = edit.length - at;
  FinalHit final_hit;
  final_hit.intact = true;
  if (static_cast<double>(s.written) / edit.hz > edit.length) {
    const Frame fade_from = clamp0(frames - round_frame(fit_fade(ring_left), edit.rate));
    fade_frames(s.work, static_cast<std::size_t>(fade_from), uframes);
    final_hit.at = numbers::round_half_even(at, 3);
    final_hit.fade_from = numbers::round_half_even(static_cast<double>(fade_from) / edit.hz, 3);
    final_hit.intact = static_cast<double>(fade_from) / edit.hz >= at + 0.15;
  } else if (static_cast<double>(s.written) / edit.hz > 0.15) {
    const Frame end = std::min(s.written, frames);
    fade_frames(s.work, static_cast<std::size_t>(clamp0(end - trunc_frame(0.15, edit.rate))),
                static_cast<std::size_t>(end));
  }
  final_hit.ring_kept = numbers::round_half_even(ring_left, 3);
  final_hit.button = false;
  const double ring = ending.end ? *ending.end - hit : 0.0;
  longest_ring = std::max(longest_ring, carry_short_ring(s, tails, at, ring));
  if (longest_ring > 0) final_hit.ring_on = numbers::round_half_even(longest_ring, 3);
  return final_hit;
}

}  // namespace

void add_to_mix(std::vector<float>& mix, std::span<const float> stem, bool first) {
  if (first) {
    // The same values as adding to silence (0 + -0 is +0), without clearing the memory first.
    mix.clear();
    make_room(mix, stem.size());
    mix.assign(stem.begin(), stem.end());
    for (float& v : mix) v = 0.0F + v;
    return;
  }
  const std::size_t n = std::min(mix.size(), stem.size());
  for (std::size_t i = 0; i < n; ++i) mix[i] += stem[i];
}

RenderedEdit render_edit(std::span<const EditStem> stems, std::uint32_t rate,
                         const arrange::StructureMap& song, const Candidate& candidate, double length,
                         std::span<const double> crossfades, bool tails, RoomCache* rooms, bool keep_stems) {
  RenderedEdit out;
  if (candidate.segments.empty() || rate == 0) return out;
  EditLayout edit{.bars = song.bars,
                  .segments = candidate.segments,
                  .rate = rate,
                  .hz = static_cast<double>(rate),
                  .length = length,
                  .frames = clamp0(round_frame(length, rate)),
                  .joins = candidate.segments.size() - 1,
                  .crossfades = crossfades,
                  .tails = tails,
                  .head_wait = candidate.head_wait};
  std::vector<std::span<const float>> drums;
  for (const auto& s : stems) {
    if (s.role == "drums") drums.push_back(s.audio);
  }
  place_joins(edit, drums, candidate);
  out.start = edit.start;
  edit.button = candidate.end_kind == "button";
  if (edit.button) out.final_hit = place_button_hit(edit, drums);

  std::vector<bool> chop(edit.joins, false);
  bool first_stem = true;
  TailContext tails_context{{}, rooms};
  double longest_ring = 0;
  const auto uframes = static_cast<std::size_t>(edit.frames);
  // Without the stems kept, every stem is cut into the same memory.
  std::vector<float> spare;
  for (const auto& stem : stems) {
    const bool lead = std::ranges::find(song.lead_groups, stem.role) != song.lead_groups.end();
    auto s = start_stem(edit, stem, lead, rooms, std::move(spare));
    if (std::ranges::any_of(s.shift, [](double v) { return v != 0.0; }))
      out.shifted.emplace_back(stem.index, s.shift);
    cut_segments(s, first_stem, out.joins, chop);
    if (lead && edit.head_wait && *edit.head_wait > 0) wait_for_lead(s);
    if (edit.button) {
      end_on_button(s, tails_context);
    } else {
      out.final_hit = end_on_song_ending(s, tails_context, song.ending, longest_ring);
    }
    add_to_mix(out.mix, std::span<const float>(s.work).first(uframes * 2), first_stem);
    if (keep_stems) {
      s.work.resize(uframes * 2);
      out.stems.emplace_back(stem.index, std::move(s.work));
    } else {
      spare = std::move(s.work);
    }
    first_stem = false;
  }
  if (stems.empty()) out.mix.assign(uframes * 2, 0.0F);
  for (std::size_t k = 0; k < edit.joins && k < out.joins.size(); ++k) out.joins[k].vocal_chop = chop[k];
  return out;
}

}  // namespace quor_core::cutdown::render
