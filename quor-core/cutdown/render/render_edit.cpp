#include "quor-core/cutdown/render/render_edit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "quor-core/base/numbers.hpp"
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

double mean_square(std::span<const float> mono, Frame a, Frame b) {
  if (b <= a) return 0.0;
  double sum = 0;
  for (Frame i = a; i < b; ++i)
    sum += static_cast<double>(mono[static_cast<std::size_t>(i)]) * mono[static_cast<std::size_t>(i)];
  return sum / static_cast<double>(b - a);
}

double rms_level(std::span<const float> mono, Frame a, Frame b) {
  return 20.0 * std::log10(std::sqrt(mean_square(mono, a, b) + 1e-12) + 1e-9);
}

double plain_rms_level(std::span<const float> mono, Frame a, Frame b) {
  return 20.0 * std::log10(std::sqrt(mean_square(mono, a, b)) + 1e-9);
}

double curve(double x) { return std::cos(kHalfPi * x) * std::pow(10.0, -48.0 * x / 20.0); }

std::vector<float> mono_of(std::span<const float> stereo) {
  std::vector<float> out(stereo.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2.0F;
  return out;
}

// The ending curve over frames [a, b) of an interleaved buffer.
void fade_frames(std::vector<float>& work, std::size_t a, std::size_t b) {
  if (b <= a) return;
  for (std::size_t i = 0; i < b - a; ++i) {
    const auto g = static_cast<float>(curve(static_cast<double>(i) / static_cast<double>(b - a)));
    work[2 * (a + i)] *= g;
    work[2 * (a + i) + 1] *= g;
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
  block = std::max<std::size_t>(block, 1);
  std::vector<double> out;
  for (std::size_t k = 0; k + block <= mono.size(); k += block) {
    out.push_back(
        10.0 * std::log10(mean_square(mono, static_cast<Frame>(k), static_cast<Frame>(k + block)) + 1e-12));
  }
  return out;
}

double floor_level(std::span<const float> mono, std::uint32_t rate) {
  std::vector<double> kept;
  for (double v : block_levels(mono, static_cast<std::size_t>(0.02 * rate))) {
    if (v > -100.0) kept.push_back(v);
  }
  if (kept.empty()) return -60.0;
  return std::max(arrange::dsp::percentile(kept, 95.0) - 30.0, -60.0);
}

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
  for (std::size_t i = 0; i < b - a; ++i) {
    values[a + i] *= static_cast<float>(curve(static_cast<double>(i) / static_cast<double>(b - a)));
  }
}

RenderedEdit render_edit(std::span<const EditStem> stems, std::uint32_t rate,
                         const arrange::StructureMap& song, const Candidate& candidate, double length,
                         std::span<const double> crossfades, bool tails, RoomCache* rooms) {
  RenderedEdit out;
  const auto& bars = song.bars;
  const auto& segs = candidate.segments;
  if (segs.empty() || rate == 0) return out;
  const double r = rate;
  const Frame frames = clamp0(round_frame(length, rate));
  const std::size_t J = segs.size() - 1;

  std::vector<std::span<const float>> drums;
  for (const auto& s : stems) {
    if (s.role == "drums") drums.push_back(s.audio);
  }
  const auto is_lead = [&](const EditStem& s) {
    return std::ranges::find(song.lead_groups, s.role) != song.lead_groups.end();
  };
  std::vector<double> in_off(J), out_off(J), drum_shift(J, 0.0), lead_shift(J, 0.0);
  std::vector<bool> finer(J, false);
  for (std::size_t k = 0; k < J; ++k) {
    in_off[k] = stems_attack(drums, rate, bars[segs[k + 1].first]);
    out_off[k] = stems_attack(drums, rate, bars[segs[k].second]);
    if (k < candidate.drum_shift.size() && !drums.empty() && candidate.drum_shift[k] != 0.0) {
      const double d = candidate.drum_shift[k];
      drum_shift[k] = d + stems_attack(drums, rate, bars[segs[k + 1].first] + d) - in_off[k];
    }
  }
  if (candidate.lead_shift.size() == J) lead_shift = candidate.lead_shift;
  if (candidate.carry.size() == J) {
    for (std::size_t k = 0; k < J; ++k) finer[k] = candidate.carry[k].finer;
  }
  const double pickup = candidate.pickup.value_or(0.0);
  const double s0 = bars[segs[0].first] - pickup;
  const double a0 = std::max(stems_attack(drums, rate, s0), -s0);
  const double start = s0 + a0;
  double start_offset = pickup - a0;
  for (std::size_t k = 0; k < J; ++k) start_offset += out_off[k] - in_off[k];
  std::vector<bool> chop(J, false);
  const bool button = candidate.end_kind == "button";

  // The button's hit, once per call.
  double hit_song = 0;
  Frame hit_frame = 0;
  Frame hit_last = 0;
  if (button) {
    const auto E = segs.back().second;
    hit_song = bars[E] + stems_attack(drums, rate, bars[E]);
    double played = 0;
    for (const auto& [a, b] : segs) played += bars[b] - bars[a];
    const double h = played + start_offset + (hit_song - bars[E]);
    FinalHit fh;
    fh.at = numbers::round_half_even(h, 3);
    fh.button = true;
    fh.intact = true;
    out.final_hit = fh;
    hit_frame = clamp0(round_frame(h, rate));
    hit_last = std::min(hit_frame, frames);
  }

  out.mix.assign(static_cast<std::size_t>(frames) * 2, 0.0F);
  bool first_stem = true;
  TailContext tails_context{{}, rooms};
  double longest_ring = 0;
  for (const auto& stem : stems) {
    const bool lead = is_lead(stem);
    const bool drum = !lead && stem.role == "drums";
    const bool drum_like = stem.role == "drums";  // a lead drum stem is cut as a drum stem
    const Frame len = static_cast<Frame>(stem.audio.size() / 2);
    const auto& audio = stem.audio;
    std::vector<double> shift = lead ? lead_shift : (drum ? drum_shift : std::vector<double>(J, 0.0));
    const Frame work_len = frames + 2 * static_cast<Frame>(rate);
    std::vector<float> work(static_cast<std::size_t>(work_len) * 2, 0.0F);
    Frame W = 0;
    // A lead stem's whole-song mono is the same for every rendering of the track: the track's
    // cache makes it once.
    MonoSamples mono_cache;
    const auto mono = [&]() -> const std::vector<float>& {
      if (!mono_cache)
        mono_cache = rooms != nullptr ? rooms->mono(audio, mono_of)
                                      : std::make_shared<const std::vector<float>>(mono_of(audio));
      return *mono_cache;
    };
    double floor = -60.0;
    if (lead && J >= 1 && std::ranges::any_of(finer, [](bool f) { return f; }))
      floor = floor_level(mono(), rate);
    const double base = drum_like ? 0.002 : 0.02;
    std::vector<Frame> xf(J);
    for (std::size_t k = 0; k < J; ++k) {
      const double factor = k < crossfades.size() ? crossfades[k] : 1.0;
      xf[k] = std::max<Frame>(trunc_frame(factor * base, rate), 1);
    }
    const auto add = [&](Frame at, Frame from, float g) {
      if (at < 0 || at >= work_len || from < 0 || from >= len) return;
      work[2 * static_cast<std::size_t>(at)] += g * audio[2 * static_cast<std::size_t>(from)];
      work[2 * static_cast<std::size_t>(at) + 1] += g * audio[2 * static_cast<std::size_t>(from) + 1];
    };

    for (std::size_t k = 0; k <= J; ++k) {
      const auto F = segs[k].first;
      const auto E = segs[k].second;
      const double start_time = k == 0 ? start : bars[F] + in_off[k - 1] + shift[k - 1];
      double end_time = 0;
      if (k < J) {
        end_time = bars[E] + out_off[k] + shift[k];
      } else if (button) {
        end_time = start_time + length - static_cast<double>(W) / r;
      } else {
        end_time = static_cast<double>(len) / r;
      }
      const Frame s_frame =
          clamp0(k == 0 ? round_frame(start, rate)
                        : round_frame(bars[F] + in_off[k - 1], rate) + round_frame(shift[k - 1], rate));
      const Frame e_frame =
          clamp0(k < J ? round_frame(bars[E] + out_off[k], rate) + round_frame(shift[k], rate)
                       : round_frame(end_time, rate));
      const Frame src_start = std::min(s_frame, len);
      const Frame src_end = std::min(e_frame, len);
      const Frame copy = std::max<Frame>(src_end - src_start, 0);
      const Frame advance = std::max<Frame>(e_frame - s_frame, 0);

      // A note decaying at the cut may ring under the join.
      double tail = 0;
      if (k < J && tails) {
        const auto& m = mono();
        const Frame c = std::min(clamp0(trunc_frame(end_time, rate)), len);
        const Frame p = clamp0(c - trunc_frame(0.02, rate));
        const Frame q = std::min(c + trunc_frame(0.6, rate), len);
        const double l0 = rms_level(m, p, c);
        if (l0 >= -70.0) {
          const Frame b = std::max<Frame>(trunc_frame(0.005, rate), 1);
          std::vector<double> levels;
          for (Frame x = c; x + b <= q; x += b) levels.push_back(rms_level(m, x, x + b));
          const auto i50 = static_cast<std::size_t>(trunc_frame(0.05 / static_cast<double>(b), rate));
          if (!(i50 < levels.size() && levels[i50] > l0 - 3.0)) {
            tail = static_cast<double>(q - c) / r;
            for (std::size_t i = 0; i < levels.size(); ++i) {
              if (levels[i] > l0 + 3.0) {
                tail = static_cast<double>(static_cast<Frame>(i) * b) / r;
                break;
              }
            }
          }
        }
        if (!(tail * r > 2.0 * static_cast<double>(xf[k]))) tail = 0;
        if (tail > 0 && !drum_like) {
          const Frame n = trunc_frame(tail, rate);
          const Frame a =
              clamp0(round_frame(bars[segs[k + 1].first] + in_off[k], rate) + round_frame(shift[k], rate));
          const Frame a_end = std::min(a + n, len);
          const double incoming = a_end > a ? plain_rms_level(m, a, a_end) : -150.0;
          const Frame o_end = std::min(e_frame + n, len);
          const double own = o_end > e_frame ? plain_rms_level(m, e_frame, o_end) - 6.0 : -156.0;
          if (!(incoming <= own)) tail = 0;
        }
      }

      // The incoming segment fades in under the end of the outgoing one.
      if (k >= 1 && !drum_like && W < work_len) {
        const Frame m = std::min({xf[k - 1], src_start, W});
        for (Frame i = 0; i < m; ++i) {
          add(W - m + i, src_start - m + i,
              static_cast<float>(std::sin(kHalfPi * static_cast<double>(i) / static_cast<double>(m))));
        }
      }
      Frame fade_in = 0;
      if (drum_like && k >= 1) {
        fade_in = xf[k - 1];
      } else if (k == 0 && src_start != 0) {
        fade_in = std::max<Frame>(trunc_frame(0.002, rate), 1);
      }
      Frame fade_n = 0;
      if (k < J && !drum_like && tail == 0) fade_n = std::max<Frame>(std::min(xf[k], copy), 1);
      for (Frame i = 0; i < copy && W + i < work_len; ++i) {
        double g = 1.0;
        if (fade_in > 0 && i < fade_in) {
          g = std::sin(std::min(static_cast<double>(i) / static_cast<double>(fade_in), 1.0) * kHalfPi);
        }
        if (fade_n > 0 && i >= copy - fade_n) {
          g *= std::cos(static_cast<double>(i - (copy - fade_n)) * kHalfPi / static_cast<double>(fade_n));
        }
        add(W + i, src_start + i, static_cast<float>(g));
      }
      if (k < J) {
        if (tail > 0) {
          const Frame to = std::min(e_frame + trunc_frame(tail, rate), len);
          const Frame count = std::max<Frame>(to - src_end, 0);
          const Frame L = std::min(std::max(xf[k], trunc_frame(std::min(tail / 2.0, 0.06), rate)), count);
          const Frame lp = std::max<Frame>(L, 1);
          for (Frame j = 0; j < count; ++j) {
            double g = 1.0;
            if (j >= count - L)
              g = std::cos(kHalfPi * static_cast<double>(j - (count - L)) / static_cast<double>(lp));
            add(W + advance + j, src_end + j, static_cast<float>(g));
          }
        } else if (drum_like) {
          const Frame to = std::min(e_frame + xf[k], len);
          for (Frame j = 0; j < to - src_end; ++j) {
            const double x = std::min(static_cast<double>(j) / static_cast<double>(xf[k]), 1.0);
            add(W + advance + j, src_end + j, static_cast<float>(std::cos(kHalfPi * x)));
          }
        }
        // A cut through a held lead note.
        if (tail == 0 && finer[k] && lead) {
          const auto& m = mono();
          const Frame B = trunc_frame(0.02, rate);
          const Frame wa = clamp0(trunc_frame(end_time - 2.0, rate));
          const Frame wb = std::min(trunc_frame(end_time + 2.0, rate), len);
          if (B > 0 && wb > wa && (wb - wa) / B >= 3) {
            const auto levels = block_levels(
                std::span(m).subspan(static_cast<std::size_t>(wa), static_cast<std::size_t>(wb - wa)),
                static_cast<std::size_t>(B));
            std::vector<double> kept;
            for (double v : levels) {
              if (v > floor) kept.push_back(v);
            }
            const double ref =
                static_cast<double>(kept.size()) >= 0.1 * static_cast<double>(levels.size()) && !kept.empty()
                    ? arrange::dsp::percentile(kept, 90.0)
                    : -120.0;
            const Frame ta = trunc_frame(end_time, rate);
            const Frame na = clamp0(ta - B);
            const Frame nb = std::min(ta, len);
            const double near = nb > na ? 10.0 * std::log10(mean_square(m, na, nb) + 1e-12) : -120.0;
            if (ref - 20.0 < near && near > floor) chop[k] = true;
          }
        }
        if (first_stem) {
          RenderedJoin j;
          j.edit_at = static_cast<double>(W + advance) / r - shift[k];
          j.out_at = bars[E] + out_off[k];
          j.in_at = bars[segs[k + 1].first] + in_off[k];
          j.lead_shift = lead_shift[k];
          j.drum_shift = numbers::round_half_even(drum_shift[k], 4);
          if (lead_shift[k] != 0.0)
            j.switch_at.push_back(numbers::round_half_even(j.edit_at + lead_shift[k], 4));
          if (drum_shift[k] != 0.0)
            j.switch_at.push_back(numbers::round_half_even(j.edit_at + drum_shift[k], 4));
          j.tail = numbers::round_half_even(tail, 3);
          out.joins.push_back(std::move(j));
        }
      }
      W += advance;
    }

    // A lead that would start inside a phrase comes in after the wait.
    if (lead && candidate.head_wait && *candidate.head_wait > 0) {
      const Frame h = std::clamp<Frame>(
          round_frame(bars[segs[0].first] + *candidate.head_wait, rate) - round_frame(start, rate), 0,
          work_len);
      const Frame m = std::min(h, trunc_frame(0.01, rate));
      for (Frame i = 0; i < h - m; ++i) work[2 * i] = work[2 * i + 1] = 0.0F;
      for (Frame i = 0; i < m; ++i) {
        const auto g = static_cast<float>(
            std::sin(kHalfPi * static_cast<double>(i) / static_cast<double>(std::max<Frame>(m, 1))));
        work[2 * (h - m + i)] *= g;
        work[2 * (h - m + i) + 1] *= g;
      }
    }

    // The ending.
    const auto uframes = static_cast<std::size_t>(frames);
    if (button) {
      std::vector<float> gain(uframes, 1.0F);
      const Frame b10 = trunc_frame(0.01, rate);
      bool relined = false;
      std::optional<Frame> mute_at;
      std::vector<float> snapshot;
      if (lead && b10 > 0) {
        const auto& m = mono();
        const double fl = floor_level(m, rate);
        const Frame s = trunc_frame(hit_song - 0.6, rate);
        const Frame L = static_cast<Frame>(rate) - static_cast<Frame>(rate) % b10;
        if (s >= 0 && static_cast<Frame>(m.size()) >= s + L) {
          const auto levels =
              block_levels(std::span(m).subspan(static_cast<std::size_t>(s), static_cast<std::size_t>(L)),
                           static_cast<std::size_t>(b10));
          const std::size_t head = std::min<std::size_t>(45, levels.size());
          const bool quiet_before =
              std::none_of(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(head),
                           [fl](double v) { return v > fl; });
          const auto later = std::find_if(levels.begin() + static_cast<std::ptrdiff_t>(head), levels.end(),
                                          [fl](double v) { return v > fl; });
          if (quiet_before && later != levels.end()) {
            const auto j = static_cast<double>(later - levels.begin());
            const Frame mute = std::min(
                clamp0(static_cast<Frame>(std::nearbyint(j * static_cast<double>(b10) - 0.6 * r - 0.01 * r)) +
                       hit_frame),
                frames);
            for (Frame i = mute; i < frames; ++i) gain[static_cast<std::size_t>(i)] = 0.0F;
            fade_out(gain, static_cast<std::size_t>(clamp0(mute - b10)), static_cast<std::size_t>(mute));
            relined = true;
          }
        }
      }
      if (!relined && b10 > 0) {
        const double edit_end_song =
            hit_song + static_cast<double>(frames) / r - static_cast<double>(hit_frame) / r;
        const Frame wa = trunc_frame(hit_song + 0.15, rate);
        const Frame wb = std::min(
            trunc_frame(static_cast<double>(frames) / r - static_cast<double>(hit_frame) / r + hit_song,
                        rate),
            len);
        if (wa >= 0 && wb - wa >= b10) {
          const auto& m = mono();
          const Frame whole = (wb - wa) / b10 * b10;
          const auto levels = block_levels(
              std::span(m).subspan(static_cast<std::size_t>(wa), static_cast<std::size_t>(whole)),
              static_cast<std::size_t>(b10));
          double next = edit_end_song;
          double lowest = levels.empty() ? 0.0 : levels[0];
          for (std::size_t j = 1; j < levels.size(); ++j) {
            if (levels[j] > lowest + 6.0 && levels[j] > -70.0) {
              next = hit_song + 0.15 + static_cast<double>(static_cast<Frame>(j) * b10) / r;
              break;
            }
            lowest = std::min(lowest, levels[j]);
          }
          if (next < edit_end_song) {
            const Frame p = round_frame(next - hit_song, rate) + hit_frame;
            const Frame m2 = clamp0(p);
            if (m2 < frames) {
              for (Frame i = m2; i < frames; ++i) gain[static_cast<std::size_t>(i)] = 0.0F;
              fade_out(gain, static_cast<std::size_t>(clamp0(m2 - trunc_frame(0.08, rate))),
                       static_cast<std::size_t>(m2));
              if (p > hit_frame) {
                mute_at = m2;
                const Frame from = std::max(m2 - trunc_frame(0.03, rate), hit_last);
                for (Frame i = from; i < m2; ++i) {
                  snapshot.push_back(work[2 * static_cast<std::size_t>(i)]);
                  snapshot.push_back(work[2 * static_cast<std::size_t>(i) + 1]);
                }
              }
            }
          }
        }
      }
      for (std::size_t i = 0; i < uframes; ++i) {
        work[2 * i] *= gain[i];
        work[2 * i + 1] *= gain[i];
      }
      // After the next onset is muted, a made room carries the ring on at 0.7 of its level.
      if (mute_at && frames > hit_last) {
        const Frame m2 = *mute_at;
        const Frame in_end = std::min(m2, hit_last + trunc_frame(0.3, rate));
        const auto left = channel(work, hit_last, in_end, 0);
        const auto right = channel(work, hit_last, in_end, 1);
        const auto n_out = static_cast<std::uint64_t>(frames - hit_last);
        const auto room = static_cast<std::uint64_t>(std::min(frames - hit_last, trunc_frame(4.0, rate)));
        const auto ring_l = room_tail(tails_context, left, room, rate, 12345, 3.0, n_out);
        const auto ring_r = room_tail(tails_context, right, room, rate, 54321, 3.0, n_out);
        double own = 0;
        for (float v : snapshot) own += static_cast<double>(v) * v;
        own = std::sqrt(own / static_cast<double>(std::max<std::size_t>(snapshot.size(), 1)));
        const Frame s_from = clamp0(clamp0(m2 - trunc_frame(0.03, rate)) - hit_last);
        const Frame s_to = m2 - hit_last;
        const double made = ring_rms(*ring_l, *ring_r, s_from, s_to);
        if (own > 1e-9 && made > 1e-9 && hit_frame < frames) {
          const double g = 0.7 * own / made;
          const Frame q = clamp0(s_to - trunc_frame(0.08, rate));
          for (Frame i = 0; hit_last + i < frames; ++i) {
            double w = 1.0;
            if (i < q) {
              w = 0.0;
            } else if (i < s_to) {
              w = std::sin(kHalfPi * static_cast<double>(i - q) /
                           static_cast<double>(std::max<Frame>(s_to - q, 1)));
            }
            const auto at = static_cast<std::size_t>(hit_last + i);
            work[2 * at] += static_cast<float>(w * g * (*ring_l)[static_cast<std::size_t>(i)]);
            work[2 * at + 1] += static_cast<float>(w * g * (*ring_r)[static_cast<std::size_t>(i)]);
          }
        }
      }
      const Frame from = hit_last + round_frame(0.25, rate);
      if (from < frames) fade_frames(work, static_cast<std::size_t>(from), uframes);
    } else {
      const double hit = song.ending.hit.value_or(0.0);
      double before_last = 0;
      for (std::size_t k = 0; k < J; ++k) before_last += bars[segs[k].second] - bars[segs[k].first];
      const double at = start_offset + before_last + (hit - bars[segs.back().first]);
      const double rs = length - at;
      FinalHit fh;
      fh.intact = true;
      if (static_cast<double>(W) / r > length) {
        const double fade = std::max(std::min(std::clamp(rs * 0.45, 0.3, 1.2), rs - 0.15), 0.1);
        const Frame x0 = clamp0(frames - round_frame(fade, rate));
        fade_frames(work, static_cast<std::size_t>(x0), uframes);
        fh.at = numbers::round_half_even(at, 3);
        fh.fade_from = numbers::round_half_even(static_cast<double>(x0) / r, 3);
        fh.intact = static_cast<double>(x0) / r >= at + 0.15;
      } else if (static_cast<double>(W) / r > 0.15) {
        const Frame end = std::min(W, frames);
        fade_frames(work, static_cast<std::size_t>(clamp0(end - trunc_frame(0.15, rate))),
                    static_cast<std::size_t>(end));
      }
      fh.ring_kept = numbers::round_half_even(rs, 3);
      fh.button = false;
      // A short ring followed by more of the edit is carried on softly in a made room.
      const double ring = song.ending.end ? *song.ending.end - hit : 0.0;
      const Frame hf = clamp0(round_frame(at, rate));
      const Frame re = std::clamp<Frame>(round_frame(at + ring, rate), 0, frames);
      if (re >= hf + trunc_frame(0.05, rate) && ring < 1.0 && frames - re >= trunc_frame(0.25, rate)) {
        const auto left = channel(work, hf, re, 0);
        const auto right = channel(work, hf, re, 1);
        const auto n_out = static_cast<std::uint64_t>(frames - hf);
        const double decay = std::max(static_cast<double>(frames - hf) / r, 0.8);
        const auto ring_l = room_tail(tails_context, left, n_out, rate, 12345, decay, n_out);
        const auto ring_r = room_tail(tails_context, right, n_out, rate, 54321, decay, n_out);
        double v = 0;
        for (std::size_t i = 0; i < left.size(); ++i) v += left[i] * left[i] + right[i] * right[i];
        v = std::sqrt(v / static_cast<double>(std::max<std::size_t>(2 * left.size(), 1)));
        const double made = ring_rms(*ring_l, *ring_r, 0, re - hf);
        if (v > 1e-9 && made > 1e-9) {
          const double g = 0.25 * v / made;
          const Frame f = std::min(frames - hf, trunc_frame(0.08, rate));
          for (Frame i = 0; hf + i < frames; ++i) {
            const double w =
                i < f ? std::sin(kHalfPi * static_cast<double>(i) / static_cast<double>(f)) : 1.0;
            const auto at_frame = static_cast<std::size_t>(hf + i);
            work[2 * at_frame] += static_cast<float>(w * g * (*ring_l)[static_cast<std::size_t>(i)]);
            work[2 * at_frame + 1] += static_cast<float>(w * g * (*ring_r)[static_cast<std::size_t>(i)]);
          }
        }
        const double fl = std::clamp(static_cast<double>(frames - re) / r * 0.5, 0.3, 1.2);
        fade_frames(work, static_cast<std::size_t>(std::max(frames - round_frame(fl, rate), hf)), uframes);
        longest_ring = std::max(longest_ring, static_cast<double>(frames - re) / r);
      }
      if (longest_ring > 0) fh.ring_on = numbers::round_half_even(longest_ring, 3);
      out.final_hit = fh;
    }

    for (std::size_t i = 0; i < uframes * 2; ++i) out.mix[i] += work[i];
    work.resize(uframes * 2);
    out.stems.emplace_back(stem.index, std::move(work));
    first_stem = false;
  }
  for (std::size_t k = 0; k < J && k < out.joins.size(); ++k) out.joins[k].vocal_chop = chop[k];
  return out;
}

}  // namespace quor_core::cutdown::render
