/*
 * Renders a candidate for a set of mix types, measures its joins and adjusts the rendering until
 * they pass or the fixes run out. render_mix_types drives the loop: source_near readies the song's
 * mix, measure_joins compares the edit with it by sample steps, loudness and band shape, and `bad`
 * turns each record into a verdict. Crossfades and tails are shared by the mix types, so a join
 * that fails in one is fixed in all of them. Audio is interleaved stereo and positions are counted
 * in frames, hence the factor 2 wherever samples are addressed.
 */
#include "quor-core/cutdown/render/measure.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>

#include <fmt/format.h>

#include "quor-core/base/numbers.hpp"
#include "quor-core/base/parallel.hpp"

namespace quor_core::cutdown::render {
namespace {

using Frame = std::int64_t;

// NaN and negative times become frame 0. Huge ones are capped well below the type's maximum,
// because the cast would otherwise be undefined and callers add window lengths to the result.
Frame frame_at(double seconds, std::uint32_t rate) {
  const double v = std::nearbyint(seconds * rate);
  if (std::isnan(v) || v < 0) return 0;
  if (v >= 9.2e18) return std::numeric_limits<Frame>::max() / 4;
  return static_cast<Frame>(v);
}

Frame frames_of(std::span<const float> audio) { return static_cast<Frame>(audio.size() / 2); }

// The largest jump between neighbouring samples of one channel within frames [a, e).
double step_in(std::span<const float> audio, Frame a, Frame e) {
  // The range is cut to the audio, and the loop starts one frame in, so a jump into frame `a`
  // itself isn't counted. Fewer than two frames give 0.
  a = std::max<Frame>(a, 0);
  e = std::min(e, frames_of(audio));
  double best = 0;
  for (Frame i = a + 1; i < e; ++i) {
    for (int c = 0; c < 2; ++c) {
      const float d = std::fabs(audio[2 * static_cast<std::size_t>(i) + c] -
                                audio[2 * static_cast<std::size_t>(i - 1) + c]);
      if (d > best) best = d;
    }
  }
  return best;
}

double level_in(std::span<const float> audio, Frame a, Frame e, std::uint32_t rate) {
  a = std::clamp<Frame>(a, 0, frames_of(audio));
  // `e` is held at or above `a`, so a window wholly outside the audio becomes empty, which
  // loudness answers with -120, instead of getting a negative length.
  e = std::clamp<Frame>(e, a, frames_of(audio));
  return loudness(audio.subspan(2 * static_cast<std::size_t>(a), 2 * static_cast<std::size_t>(e - a)), rate);
}

// Coefficients are already divided by a0, which is why it isn't stored.
struct Biquad {
  double b0, b1, b2, a1, a2;
};

// The coefficients are computed for the given rate instead of read from a table for one rate. The
// shelf's 1682 Hz corner has to lie below half the rate for the tangent to stay positive; 8000 Hz
// is high enough.
std::array<Biquad, 2> k_weighting(std::uint32_t rate) {
  const double fs = rate;
  double f0 = 1681.974450955533;
  const double g = 3.999843853973347;
  double q = 0.7071752369554196;
  double k = std::tan(std::numbers::pi * f0 / fs);
  const double vh = std::pow(10.0, g / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  double a0 = 1.0 + k / q + k * k;
  const Biquad shelf{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                     2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  f0 = 38.13547087602444;
  q = 0.5003270373238773;
  k = std::tan(std::numbers::pi * f0 / fs);
  a0 = 1.0 + k / q + k * k;
  // The numerator sums to zero, so a constant offset in the audio adds nothing once the filter has
  // settled.
  const Biquad high{1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  return {shelf, high};
}

// The song's mix with every stretch `measure_joins` reads of it ready: the widest window, a
// level's 1.5 s, either side of where each join leaves the song and comes back, and a little more.
std::span<const float> source_near(const MixSource& mix, std::uint32_t rate,
                                   std::span<const RenderedJoin> joins) {
  // At 8000 Hz this is 12,002 frames. The 2 extra frames give slack around the 12,000 that
  // measure_joins reads.
  const auto reach = static_cast<Frame>(1.5 * rate) + 2;
  std::span<const float> all;
  for (const auto& rj : joins) {
    for (const double at : {rj.out_at, rj.in_at}) {
      const Frame f = frame_at(at, rate);
      const Frame from = std::max<Frame>(f - reach, 0);
      // Takes sample indices, not frames. The view is later indexed by absolute song positions, so
      // it has to begin at the song's start, not at the stretch asked for.
      all = mix.summed_over(2 * static_cast<std::size_t>(from), 2 * static_cast<std::size_t>(f + reach));
    }
  }
  return all;
}

}  // namespace

double loudness(std::span<const float> frames, std::uint32_t rate) {
  const std::size_t n = frames.size() / 2;
  // At 8000 Hz the limit is 400 frames, so 49 ms, or 392 frames, reads -120. The test for rate 0
  // also protects the division by the rate in k_weighting.
  if (rate == 0 || static_cast<double>(n) < std::trunc(0.05 * rate)) return -120.0;
  const auto filters = k_weighting(rate);
  double total = 0;
  for (int c = 0; c < 2; ++c) {
    // Filter state starts at zero for each channel, so neither the other channel nor an earlier
    // call leaks in.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // shelf state
    double u1 = 0, u2 = 0, z1 = 0, z2 = 0;  // high-pass state
    double sum = 0;
    const auto& s = filters[0];
    const auto& h = filters[1];
    for (std::size_t i = 0; i < n; ++i) {
      const double x = frames[2 * i + static_cast<std::size_t>(c)];
      const double y = s.b0 * x + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      const double z = h.b0 * y + h.b1 * u1 + h.b2 * u2 - h.a1 * z1 - h.a2 * z2;
      u2 = u1;
      u1 = y;
      z2 = z1;
      z1 = z;
      sum += z * z;
    }
    total += sum / static_cast<double>(n);
  }
  // The mean squares of both channels are added, not averaged: a full-scale 997 Hz sine reads
  // about -3.01 in one channel and 0 in both. The 1e-12 keeps the logarithm finite, so silence of
  // sufficient length reads about -120.69.
  return -0.691 + 10.0 * std::log10(total + 1e-12);
}

double tone_change(std::span<const float> audio, std::uint32_t rate, ShapeContext& context, double t) {
  const Frame c = frame_at(t, rate);
  const auto h = static_cast<Frame>(0.5 * rate);
  const auto g = static_cast<Frame>(0.03 * rate);
  const auto before = band_shape(audio, rate, c - h, c - g, context);
  const auto after = band_shape(audio, rate, c + g, c + h, context);
  // A side without a shape counts as no change, so a join close to either end isn't failed for its
  // tone.
  if (!before || !after) return 0.0;
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t k = 0; k < kShapeBands; ++k) {
    const double d = std::abs((*before)[k] - (*after)[k]);
    // A band that is NaN on either side is left out of the average: differences of 3, NaN and 1
    // give 2.
    if (std::isnan(d)) continue;
    sum += d;
    ++count;
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

bool bad(const Join& j) { return j.click || !j.level_ok || j.vocal_chop || !j.tone_ok; }

// Results keep the order of `joins`, which lets render_mix_types use the same index for a join and
// its crossfade.
std::vector<Join> measure_joins(std::span<const float> edit, std::span<const float> source,
                                std::uint32_t rate, std::span<const RenderedJoin> joins) {
  std::vector<Join> out;
  ShapeContext context;
  const auto o = static_cast<Frame>(0.015 * rate);
  const auto half = static_cast<Frame>(0.5 * rate);
  const auto wide = static_cast<Frame>(1.5 * rate);
  const Frame edit_frames = frames_of(edit);
  const Frame source_frames = frames_of(source);
  const auto round_to = [](double v, int places) { return numbers::round_half_even(v, places); };
  for (const auto& rj : joins) {
    const Frame w = frame_at(rj.edit_at, rate);
    const Frame b_out = frame_at(rj.out_at, rate);
    const Frame b_in = frame_at(rj.in_at, rate);
    // A join less than 15 ms before the end has no full window after it and measures 0.
    const double p = w + o > edit_frames ? 0.0 : step_in(edit, std::max<Frame>(w - o, 1), w + o);
    const double r_out =
        b_out <= half ? 0.0 : step_in(source, b_out - half, std::min(b_out + o, source_frames));
    const double r_in = step_in(source, std::max<Frame>(b_in - o, 1), std::min(b_in + half, source_frames));
    const double ref = std::max(r_out, r_in);
    // A 100 Hz sine of amplitude 0.5 at 8000 Hz steps by at most 0.0393, so the limit is about
    // 0.059 and a jump of 0.5 clicks. The 0.0001 keeps the limit above zero when the song is
    // silent.
    const double threshold = 1.5 * ref + 0.0001;
    Join j;
    j.click = p > threshold;
    double step = p;
    for (double s : rj.switch_at) {
      // Rounded here and not by frame_at, which would pull a negative time to 0 instead of letting
      // it be skipped. The range is tested on doubles, before the cast.
      const double v = std::nearbyint(s * rate);
      if (std::isnan(v)) continue;
      if (!(static_cast<double>(o) < v && v < static_cast<double>(edit_frames - o))) continue;
      const auto f = static_cast<Frame>(v);
      const double d = step_in(edit, f - o, std::min(f + o, edit_frames));
      if (d > threshold) j.click = true;
      step = std::max(step, d);
    }
    const double level_step = level_in(edit, w, w + wide, rate) - level_in(edit, w - wide, w, rate);
    const double natural_out =
        level_in(source, b_out, b_out + wide, rate) - level_in(source, b_out - wide, b_out, rate);
    const double natural_in =
        level_in(source, b_in, b_in + wide, rate) - level_in(source, b_in - wide, b_in, rate);
    const double e1 = std::abs(level_step - natural_out);
    const double e2 = std::abs(level_step - natural_in);
    // The edit may follow the song's level change at either bar line, so the nearer one counts: a
    // step of 3.0 against 2.5 and -1.0 is off by 0.5. A NaN in e1 carries through and fails the
    // check below.
    const double level_err = std::isnan(e2) ? e1 : std::min(e1, e2);
    const double tone = tone_change(edit, rate, context, rj.edit_at);
    const double tone_natural =
        std::max(tone_change(source, rate, context, rj.out_at), tone_change(source, rate, context, rj.in_at));
    j.edit_at = round_to(rj.edit_at, 3);
    j.step = round_to(step, 4);
    j.ref_step = round_to(ref, 4);
    j.level_step = round_to(level_step, 2);
    j.natural_out = round_to(natural_out, 2);
    j.natural_in = round_to(natural_in, 2);
    j.level_err = round_to(level_err, 2);
    // Verdicts use the unrounded values: an error of 1.004 is reported as 1.0 and still fails.
    j.level_ok = level_err <= 1.0;
    j.tone = round_to(tone, 2);
    j.tone_natural = round_to(tone_natural, 2);
    // One-sided: a change smaller than the song's own passes, and a larger one may exceed it by
    // 1.5 dB.
    j.tone_ok = tone - tone_natural <= 1.5;
    j.tail = rj.tail;
    j.vocal_chop = rj.vocal_chop;
    out.push_back(j);
  }
  return out;
}

Result<RenderRound> render_mix_types(std::span<const MixTypeAudio> live, const arrange::StructureMap& song,
                                     std::uint32_t rate, const Candidate& candidate,
                                     std::vector<double> crossfades, double length, bool tails,
                                     RoomCache* rooms) {
  RenderRound round;
  round.crossfades = std::move(crossfades);
  round.tails = tails;
  // One clicking join that starts at factor 1 uses up all four renderings: x3, x9, tails off, then
  // giving up.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Workers only read the crossfades and tails; these change after all results are in.
    QUOR_TRY(auto results, parallel::map_index(live.size(), {.width = live.size()}, [&](std::size_t i) {
               const auto& mt = live[i];
               MixTypeRender r;
               r.edit = render_edit(mt.stems, rate, song, candidate, length, round.crossfades, round.tails,
                                    rooms, mt.keep_stems);
               // Joins are measured against the song's own mix; an edit without joins never reads it.
               if (!r.edit.joins.empty())
                 r.joins =
                     measure_joins(r.edit.mix, source_near(mt.mix, rate, r.edit.joins), rate, r.edit.joins);
               r.name = mt.name;
               return r;
             }));
    round.results = std::move(results);
    std::set<std::size_t> bad_joins;
    for (const auto& r : round.results) {
      for (std::size_t i = 0; i < r.joins.size(); ++i) {
        if (bad(r.joins[i])) bad_joins.insert(i);
      }
    }
    if (bad_joins.empty()) {
      round.clean = true;
      // Only the last mix type's final hit is looked at. A faded one ends the loop without another
      // try, as the fixes below act on joins.
      if (!round.results.empty() && round.results.back().edit.final_hit &&
          !round.results.back().edit.final_hit->intact) {
        round.fixes.emplace_back("final hit would be faded");
        round.clean = false;
      }
      return round;
    }
    for (auto i : bad_joins) {
      // Grown before the reference is taken, since a resize would leave it dangling. Joins without
      // a factor start at 1.
      if (round.crossfades.size() <= i) round.crossfades.resize(i + 1, 1.0);
      double& factor = round.crossfades[i];
      const auto lengthen = [&] {
        factor *= 3;
        round.fixes.push_back(fmt::format("join {}: crossfade x{}", i + 1, secs_text(factor)));
      };
      const bool clicks = std::ranges::any_of(
          round.results, [i](const auto& r) { return i < r.joins.size() && r.joins[i].click; });
      if (clicks && factor < 6) {
        lengthen();
      } else if (round.tails) {
        round.tails = false;
        round.fixes.emplace_back("tails off");
      } else if (factor < 6) {
        lengthen();
      } else {
        round.clean = false;
        round.tails = false;
        return round;
      }
    }
  }
  round.clean = false;
  return round;
}

}  // namespace quor_core::cutdown::render
