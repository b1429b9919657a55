#include "quor-core/structure/ending.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "quor-core/base/numbers.hpp"
#include "quor-core/structure/bar_levels.hpp"
#include "quor-core/structure/dsp.hpp"

namespace quor_core::arrange {
namespace {

constexpr double kFrameRate = 50.0;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kFadeBars = 12;
constexpr std::size_t kMinFadeWindow = 6;
constexpr std::size_t kMinFadeSteps = 3;
constexpr double kStepSlackDb = 0.5;
constexpr double kMinFadeDropDb = 10.0;
constexpr double kStillPlaying = 0.6;
constexpr double kNearTopDb = 3.0;          // bars this close to the fade's top have not begun to fall
constexpr std::size_t kMinFallingBars = 2;  // a fall over one bar is a cut, not a fade
constexpr double kMaxStepShare = 0.8;       // of the whole fall, in one bar
constexpr double kStillHeardDb = 20.0;      // under the fade's top, where parts are still checked
constexpr double kHeardBelowPeakDb = 50.0;  // attacks deeper than this are lost in the noise
constexpr double kPlayedOnShare = 0.5;      // of the falling bars, those where something starts
constexpr std::size_t kHitWindowFrames = 600;
constexpr double kMinRise = 3.0;
constexpr double kHitBelowPeakDb = 25.0;
constexpr double kSoundBelowPeakDb = 60.0;
constexpr double kStopBelowPeakDb = 40.0;
constexpr double kStopDropDb = 30.0;
constexpr double kReplaceAfter = 0.05;
constexpr double kBarTolerance = 0.05;

constexpr const char* kFades = "fades out";
constexpr const char* kFadesSay = "fades out: cutdowns end on a button";
constexpr const char* kStops = "stops dead";
constexpr const char* kStopsSay = "cut off while still sounding: cutdowns end on a button";
constexpr const char* kReal = "real ending";
constexpr const char* kRealSay = "real ending";

double round3(double v) { return numbers::round_half_even(1000.0 * v) / 1000.0; }

std::size_t frame_of(double seconds, std::size_t frames) {
  return std::min(dsp::to_index(numbers::round_half_even(kFrameRate * seconds)), frames - 1);
}

// The largest value of frames [from, to) that exist; -infinity for none.
double largest(std::span<const double> values, std::size_t from, std::size_t to) {
  double out = -kInf;
  for (std::size_t i = from; i < to && i < values.size(); ++i) {
    if (!std::isnan(values[i])) out = std::max(out, values[i]);
  }
  return out;
}

// The larger of 3 and the 90th percentile of the positive rises.
double rise_threshold(std::span<const double> rise) {
  std::vector<double> positive;
  for (double v : rise) {
    if (v > 0) positive.push_back(v);
  }
  return positive.empty() ? kMinRise : std::max(kMinRise, dsp::percentile(positive, 90.0));
}

bool bar_active(const EndingInput& in, std::size_t bar, std::size_t group) {
  return in.active != nullptr && bar < in.active->size() && group < (*in.active)[bar].size() &&
         (*in.active)[bar][group] != 0;
}

// Whether something starts (a rise of at least 3 dB within 20 ms, loud enough to be heard) in at
// least half of bars [from, to) that are heard at all; false when none of them is.
bool played_on(const EndingInput& in, std::size_t from, std::size_t to) {
  const std::size_t frames = in.levels.size();
  if (frames == 0) return false;
  const auto rise = dsp::rise(in.levels);
  const double heard = in.peak_db - kHeardBelowPeakDb;
  std::size_t counted = 0;
  std::size_t starts = 0;
  for (std::size_t b = from; b < to; ++b) {
    if (!(b < in.bar_db.size() && in.bar_db[b] > heard)) continue;
    const auto range = bar_frames(in.bars, b, frames, frames);
    if (!range) continue;
    ++counted;
    for (std::size_t f = range->first; f < range->second; ++f) {
      if (rise[f] >= kMinRise && in.levels[f] > heard) {
        ++starts;
        break;
      }
    }
  }
  return counted > 0 && static_cast<double>(starts) >= kPlayedOnShare * static_cast<double>(counted);
}

}  // namespace

namespace internal {

std::optional<std::size_t> fade_start(const EndingInput& in) {
  // The fall is judged over the bars that still sound: the silence after a fade has ended (or
  // bars past the end of the file) would otherwise read as one last cliff and hide the fade.
  std::size_t n = in.bar_db.size();
  while (n > 0 && !(in.bar_db[n - 1] > in.peak_db - kSoundBelowPeakDb)) --n;
  const std::size_t w = std::min(std::max(n >= kFadeBars ? n - kFadeBars : 0, in.first), n);
  if (n - w < kMinFadeWindow) return std::nullopt;
  std::size_t steps = 0;
  for (std::size_t j = n - 1; j > w; --j) {
    if (!(in.bar_db[j - 1] + kStepSlackDb >= in.bar_db[j])) break;
    ++steps;
  }
  if (steps < kMinFadeSteps) return std::nullopt;
  const std::size_t c = n - 1 - steps;
  const double top = in.bar_db[c];
  if (!(top - in.bar_db[n - 1] >= kMinFadeDropDb)) return std::nullopt;

  // Where the fall itself begins: the last bar still near the level of bar c. Before it the
  // level may sit flat for bars; after it every bar is clearly quieter.
  std::size_t s = c;
  for (std::size_t j = c; j < n; ++j) {
    if (in.bar_db[j] >= top - kNearTopDb) s = j;
  }
  if (n - 1 - s < kMinFallingBars) return std::nullopt;

  // Falling steadily: no single bar carries nearly all of the fall (a drop to a quiet outro that
  // then holds its level is no fade). Any fade curve spreads its fall over several bars, even
  // one that plunges at its end.
  double largest_step = 0;
  for (std::size_t j = s + 1; j < n; ++j)
    largest_step = std::max(largest_step, in.bar_db[j - 1] - in.bar_db[j]);
  if (!(largest_step <= kMaxStepShare * (in.bar_db[s] - in.bar_db[n - 1]))) return std::nullopt;

  // The same parts keep playing: of the groups in bar c, most are still active in the last bar
  // whose level is within 20 dB of it. Deeper than that a part fading with the rest drops under
  // its own activity gate, so it would read as having left.
  std::size_t check = c + 1;
  for (std::size_t j = c + 1; j < n; ++j) {
    if (in.bar_db[j] >= top - kStillHeardDb) check = j;
  }
  std::size_t playing = 0;
  std::size_t still = 0;
  for (std::size_t g = 0; g < in.groups.size(); ++g) {
    if (!bar_active(in, c, g)) continue;
    ++playing;
    if (bar_active(in, check, g)) ++still;
  }
  if (playing == 0 || static_cast<double>(still) / static_cast<double>(playing) < kStillPlaying) {
    return std::nullopt;
  }

  // Played on while falling: a held chord ringing out falls the same way, but once its hit is
  // past nothing new starts. The first bar of the fall may hold that hit, so the bars after it
  // are looked at: in at least half of those that are still heard, a note or a hit starts.
  if (!played_on(in, s + 2, n)) return std::nullopt;
  return c;
}

double last_hit(const EndingInput& in) {
  const std::size_t frames = in.levels.size();
  if (frames == 0) return in.music_end;
  const std::size_t e = frame_of(in.music_end, frames);
  const std::size_t from = e >= kHitWindowFrames ? e - kHitWindowFrames : 0;
  const auto mix_rise = dsp::rise(in.levels);
  const double t = rise_threshold(mix_rise);
  const double loud = in.peak_db - kHitBelowPeakDb;
  double hit = in.music_end;
  for (std::size_t h = e + 1; h-- > from;) {
    if (mix_rise[h] > t && largest(in.levels, h, h + 6) > loud) {
      hit = static_cast<double>(h) / kFrameRate;
      break;
    }
  }
  std::optional<double> group_hit;
  for (const char* name : {"drums", "bass"}) {
    const auto at = std::ranges::find(in.groups, name);
    if (at == in.groups.end() || in.group_levels == nullptr) continue;
    const auto g = static_cast<std::size_t>(at - in.groups.begin());
    if (g >= in.group_levels->size()) continue;
    const std::vector<double>& levels = (*in.group_levels)[g];
    const auto rise = dsp::rise(levels);
    const double s = rise_threshold(rise);
    std::vector<double> sounding;
    for (double v : levels) {
      if (v > -100.0) sounding.push_back(v);
    }
    const double q = sounding.empty() ? -100.0 : dsp::percentile(sounding, 95.0);
    std::optional<double> found;
    for (std::size_t b = from; b <= e && b < rise.size(); ++b) {
      const double mix_near = std::max(0.0, largest(mix_rise, b >= 3 ? b - 3 : 0, b + 4));
      if (rise[b] > s && largest(levels, b + 2, b + 6) > q - 12.0 && mix_near >= 1.5 &&
          largest(in.levels, b, b + 6) > loud) {
        found = static_cast<double>(b) / kFrameRate;
      }
    }
    if (found && (!group_hit || *found > *group_hit)) group_hit = found;
  }
  if (group_hit && *group_hit > hit + kReplaceAfter) hit = *group_hit;
  return hit;
}

}  // namespace internal

Ending ending_of(const EndingInput& in) {
  Ending out;
  const auto fade = internal::fade_start(in);
  if (fade) {
    out.kind = kFades;
    out.say = kFadesSay;
    out.fade_bar = *fade;
    return out;
  }
  const std::size_t frames = in.levels.size();
  const double hit = internal::last_hit(in);
  double end = in.duration;
  bool stops = false;
  if (frames > 0) {
    const std::size_t k = frame_of(hit, frames);
    std::size_t z = k;
    for (std::size_t x = frames; x-- > k + 1;) {
      if (in.levels[x] > in.peak_db - kSoundBelowPeakDb) {
        z = x;
        break;
      }
    }
    end = std::min(in.duration, static_cast<double>(z + 1) / kFrameRate);
    for (std::size_t x = k; x <= z; ++x) {
      if (!(in.levels[x] > in.peak_db - kStopBelowPeakDb)) continue;
      const bool at_end = x + 2 >= frames;
      double lowest = kInf;
      for (std::size_t y = x + 1; y <= x + 3 && y < frames; ++y) lowest = std::min(lowest, in.levels[y]);
      if (at_end || in.levels[x] - kStopDropDb > lowest) {
        stops = true;
        end = static_cast<double>(x) / kFrameRate;
        break;
      }
    }
  }
  out.kind = stops ? kStops : kReal;
  out.say = stops ? kStopsSay : kRealSay;
  std::size_t lines = 0;
  for (double line : in.bars) {
    if (line <= hit + kBarTolerance) ++lines;
  }
  const std::size_t n = in.bars.empty() ? 0 : in.bars.size() - 1;
  const std::size_t bar = lines == 0 ? 0 : lines - 1;
  out.hit = round3(hit);
  out.hit_bar = n == 0 ? 0 : std::min(bar, n - 1);
  out.tail = round3(end - hit);
  out.end = round3(end);
  return out;
}

}  // namespace quor_core::arrange
