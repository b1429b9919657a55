/*
 * Measures a file's quality while its samples stream through. push() runs a per-sample loop for
 * peaks, clipping, DC and stereo likeness, then gives the same samples to feed_meter(), which cuts
 * them into 100 ms blocks for loudness and true peak. Clipped runs, and blocks or one-second
 * windows past a set limit, become spans through flag(), which joins near neighbours. State
 * carries everything from call to call. finish() closes the unfinished block and window, rounds
 * the figures and moves the sorted spans out, so it must come last and once.
 */
#include "quor-core/delivery/quality/quality_meter.hpp"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "fmt/format.h"
#include "quor-core/analysis/true_peak.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/delivery/texts.hpp"

namespace quor_core::delivery::quality {

namespace {

constexpr float kSound = 0.001f;
constexpr float kFullScale = 0.9999f;
constexpr std::size_t kMaxSpans = 200;

double r1(double x) { return numbers::round_half_away(x, 1); }
double r2(double x) { return numbers::round_half_away(x, 2); }
double db(double linear) { return 20.0 * std::log10(std::max(linear, 1e-12)); }

}  // namespace

// The meter's state holds these two, so they live outside the anonymous namespace (a class with
// linkage whose members' types have none is what GCC warns about).
struct EburDestroy {
  void operator()(ebur128_state* s) const noexcept { ebur128_destroy(&s); }
};

// One kind's spans with the worst value of each, capped at 200 kept.
struct SpanList {
  SpanKind kind = SpanKind::Clipping;
  std::vector<Span> spans;
  // The unrounded figure of the span at the same index in `spans`, which itself holds only text.
  // flag() must push to both together.
  std::vector<double> worst;
  std::uint64_t dropped = 0;
};

namespace {

std::string worst_text(SpanKind kind, double value) {
  switch (kind) {
    case SpanKind::Clipping: return "full scale";
    // Rounding is for the text only; limits are tested on the full figure. A peak of -0.96 against
    // a ceiling of -1.0 is flagged, though its text rounds to -1.0.
    case SpanKind::TruePeakOver: return fmt::format("{} dBTP", dec(r1(value), 1));
    case SpanKind::ShortTermOver: return fmt::format("{} LUFS", dec(r1(value), 1));
    case SpanKind::OutOfPhase: return fmt::format("correlation {}", signed_dec(value, 2));
    default: return {};
  }
}

// Whether `value` is worse than `than` for the kind (clipping never gets worse).
bool worse(SpanKind kind, double value, double than) {
  switch (kind) {
    case SpanKind::TruePeakOver:
    case SpanKind::ShortTermOver: return value > than;
    case SpanKind::OutOfPhase: return value < than;
    default: return false;
  }
}

void flag(SpanList& list, double start, double end, double value) {
  // Only the last span is looked at, so each kind must be flagged in time order. A gap of up to
  // half a second is joined: after 10.0–10.1, a hit at 10.4–10.5 gives 10.0–10.5, while one
  // starting at 10.7 opens a new span. This comes before the cap, so the last kept span can still
  // grow when the list is full.
  if (!list.spans.empty() && start - list.spans.back().end_secs <= 0.5) {
    auto& last = list.spans.back();
    last.end_secs = std::max(last.end_secs, end);
    if (worse(list.kind, value, list.worst.back())) {
      list.worst.back() = value;
      last.worst = worst_text(list.kind, value);
    }
    return;
  }
  if (list.spans.size() >= kMaxSpans) {
    ++list.dropped;
    return;
  }
  list.spans.push_back(
      Span{.kind = list.kind, .start_secs = start, .end_secs = end, .worst = worst_text(list.kind, value)});
  list.worst.push_back(value);
}

}  // namespace

struct QualityMeter::State {
  std::size_t channels = 1;
  double rate = 1;
  bool is_float = false;
  MeterLimits limits;

  std::unique_ptr<ebur128_state, EburDestroy> meter;
  std::size_t block_frames = 1;  // H
  std::vector<float> pending;    // samples waiting for a whole 100 ms block
  std::uint64_t closed_blocks = 0;
  std::array<double, 30> energies{};          // the last 30 block energies, by block number modulo 30
  std::optional<true_peak::Meter> true_peak;  // reports block by block
  double file_true_peak = 0;

  std::vector<std::uint32_t> full_scale_run;
  std::vector<double> sums;

  std::uint64_t frames = 0;
  float peak = 0;
  float block_peak = 0;
  std::size_t block_fill = 0;  // frames of the current block seen by the sample loop
  std::vector<float> block_peaks;
  bool some_not_zero = false;
  std::optional<std::uint64_t> first_sound;

  bool stereo = false;
  bool still_dual_mono = false;
  double wl = 0, wr = 0, wlr = 0;
  std::uint64_t window_count = 0;
  std::uint64_t window_len = 1;
  double fl = 0, fr = 0, flr = 0;

  std::optional<double> min_window_corr;
  std::optional<double> max_short_term;
  std::optional<double> max_momentary;
  std::uint64_t clipped_runs = 0;
  std::uint64_t float_overs = 0;

  // The flag() calls pick a list by number, so this order can't change without them.
  std::array<SpanList, 4> lists{
      SpanList{SpanKind::Clipping, {}, {}, 0}, SpanList{SpanKind::TruePeakOver, {}, {}, 0},
      SpanList{SpanKind::ShortTermOver, {}, {}, 0}, SpanList{SpanKind::OutOfPhase, {}, {}, 0}};

  void close_block(const float* samples, std::size_t frame_count) {
    if (ebur128_add_frames_float(meter.get(), samples, frame_count) != EBUR128_SUCCESS) return;
    const double t = static_cast<double>(closed_blocks * block_frames + frame_count) / rate;
    true_peak->add(std::span<const float>(samples, frame_count * channels));
    const double p = true_peak->peak();
    const double finer = true_peak->finer_peak();
    const double late = true_peak->late_finer_peak();
    true_peak->forget_peaks();
    file_true_peak = std::max(file_true_peak, p);
    double s = 0, m = 0;
    bool s_counts = false, m_counts = false;
    double window = 0;
    if (frame_count == block_frames &&
        ebur128_loudness_window(meter.get(), 100, &window) == EBUR128_SUCCESS) {
      // The momentary (400 ms) and short-term (3 s) loudness are means of the last 4 and 30 block
      // energies: kept here, rather than asking the meter to sum 3.4 s of samples every 100 ms.
      const double energy = std::isfinite(window) ? std::pow(10.0, (window + 0.691) / 10.0) : 0.0;
      energies[closed_blocks % energies.size()] = energy;
      double last4 = 0, last30 = 0;
      // Walks back from the newest block. Stopping at block 0 keeps the unsigned subtraction below
      // from wrapping.
      for (std::size_t i = 0; i < energies.size() && i <= closed_blocks; ++i) {
        const double e = energies[(closed_blocks - i) % energies.size()];
        last30 += e;
        if (i < 4) last4 += e;
      }
      // The divisors stay 4 and 30 even before that many blocks exist, so the missing ones count
      // as silence: a lone first block at -20 LUFS gives about -26.0 momentary and -34.8
      // short-term.
      m = last4 > 0 ? 10.0 * std::log10(last4 / 4.0) - 0.691 : -HUGE_VAL;
      s = last30 > 0 ? 10.0 * std::log10(last30 / 30.0) - 0.691 : -HUGE_VAL;
      s_counts = std::isfinite(s);
      m_counts = std::isfinite(m);
    } else {
      // A short last block doesn't fit the ring of 100 ms energies, so the meter works out its own
      // windows here.
      s_counts = ebur128_loudness_shortterm(meter.get(), &s) == EBUR128_SUCCESS && std::isfinite(s);
      m_counts = ebur128_loudness_momentary(meter.get(), &m) == EBUR128_SUCCESS && std::isfinite(m);
    }
    if (s_counts && (!max_short_term || s > *max_short_term)) max_short_term = s;
    if (m_counts && (!max_momentary || m > *max_momentary)) max_momentary = m;
    // The finer look reaches the last moments of the block before only now.
    flag_true_peak(static_cast<double>(closed_blocks * block_frames) / rate, late);
    // Flagged after the late look, which belongs to the end of the previous block: flag() needs
    // rising times.
    flag_true_peak(t, std::max(p, finer));
    // The maximum above takes readings from the first block on, but a span waits until the 3 s
    // window is full. The 1e-9 keeps rounding error from flagging a value that equals the limit.
    if (limits.short_term_lufs && s_counts && t >= 3.0 && s > *limits.short_term_lufs + 1e-9)
      flag(lists[2], t - 0.1, t, s);
    ++closed_blocks;
  }

  // A block over the true-peak ceiling, by the four-times figure or the finer look that decides
  // the ceiling.
  void flag_true_peak(double t, double peak) {
    if (!limits.true_peak_dbtp || !(peak > 0)) return;
    const double d = db(peak);
    if (d > *limits.true_peak_dbtp + 1e-9) flag(lists[1], t - 0.1, t, d);
  }

  void close_window() {
    const double n = static_cast<double>(std::max<std::uint64_t>(1, window_count));
    const double e = static_cast<double>(frames + 1) / rate;
    fl += wl;
    fr += wr;
    flr += wlr;
    const double rms_l = std::sqrt(wl / n), rms_r = std::sqrt(wr / n);
    // Passes over windows where a channel is empty or the louder one has an RMS under 0.00316
    // (about -50 dB). Both sums being above zero also keeps the division below defined: wl = 4, wr
    // = 1 and wlr = -2 give -1.
    if (wl > 0 && wr > 0 && std::max(rms_l, rms_r) >= 0.00316) {
      const double c = wlr / std::sqrt(wl * wr);
      if (!min_window_corr || c < *min_window_corr) min_window_corr = c;
      if (limits.min_correlation && c < *limits.min_correlation) flag(lists[3], e - n / rate, e, c);
    }
    wl = wr = wlr = 0;
    window_count = 0;
  }

  // Between calls `pending` holds less than one block, so the blocks fall at the same frames
  // however the input is split. In stereo at 48000 Hz a block is 9600 samples: with 6000 pending,
  // a push of 20000 completes one with 3600, closes another straight from the caller's buffer and
  // leaves 6800 pending.
  void feed_meter(std::span<const float> samples) {
    const std::size_t block = channels * block_frames;
    std::size_t at = 0;
    if (!pending.empty()) {
      const std::size_t take = std::min(block - pending.size(), samples.size());
      pending.insert(pending.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
      at = take;
      if (pending.size() < block) return;
      close_block(pending.data(), block_frames);
      pending.clear();
    }
    while (samples.size() - at >= block) {
      close_block(samples.data() + at, block_frames);
      at += block;
    }
    pending.insert(pending.end(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  }
};

QualityMeter::QualityMeter(std::size_t channels, std::uint32_t rate, bool is_float, MeterLimits limits)
    : s_(std::make_unique<State>()) {
  auto& s = *s_;
  s.channels = std::max<std::size_t>(1, channels);
  s.rate = std::max<double>(1, rate);
  s.is_float = is_float;
  s.limits = limits;
  s.block_frames = std::max<std::size_t>(1, static_cast<std::size_t>(0.1 * s.rate));
  s.window_len = static_cast<std::uint64_t>(s.rate);
  // The meter and the true-peak meter are made in this one branch, so close_block(), reached only
  // with a meter, can use `true_peak` unchecked. With a rate of 0 neither exists and the sample
  // loop still runs.
  if (rate != 0) {
    s.meter.reset(ebur128_init(static_cast<unsigned>(s.channels), rate,
                               EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA));
    s.true_peak.emplace(s.channels, rate);
    if (limits.true_peak_dbtp) s.true_peak->watch(std::pow(10.0, *limits.true_peak_dbtp / 20.0));
  }
  s.stereo = channels == 2;
  s.still_dual_mono = s.stereo;
  s.full_scale_run.assign(s.channels, 0);
  s.sums.assign(s.channels, 0.0);
}

// Defaulted here, where State is complete, since destroying it needs the full type. A moved-from
// meter has no State left and may only be assigned to or destroyed.
QualityMeter::~QualityMeter() = default;
QualityMeter::QualityMeter(QualityMeter&&) noexcept = default;
QualityMeter& QualityMeter::operator=(QualityMeter&&) noexcept = default;

void QualityMeter::push(std::span<const float> samples) {
  auto& s = *s_;
  const std::size_t c_count = s.channels;
  const std::size_t frame_count = samples.size() / c_count;
  // Samples past the last whole frame are dropped, not kept for the next call, so a push should
  // end on a frame boundary.
  samples = samples.first(frame_count * c_count);
  const bool measure_blocks = s.meter != nullptr;
  const float* x = samples.data();
  for (std::size_t f = 0; f < frame_count; ++f, x += c_count) {
    bool sound = false;
    for (std::size_t c = 0; c < c_count; ++c) {
      float v = x[c];
      // A NaN added to the channel's sum would stay there to the end of the file, so it counts as
      // zero.
      if (!std::isfinite(v)) v = 0;
      if (v != 0) s.some_not_zero = true;
      s.sums[c] += v;
      const float a = std::fabs(v);
      if (a >= kSound) sound = true;
      if (a > s.peak) s.peak = a;
      if (a > s.block_peak) s.block_peak = a;
      if (s.is_float) {
        if (a > 1.0f) ++s.float_overs;
      } else if (a >= kFullScale) {
        // A run counts once, at its third full-scale sample in a row on one channel; a longer run
        // only raises the counter past 3. The counters live in State, so a run split over two
        // pushes is still found. Two channels clipping together count as two runs but share one
        // span.
        if (++s.full_scale_run[c] == 3) {
          ++s.clipped_runs;
          const double t = static_cast<double>(s.frames) / s.rate;
          flag(s.lists[0], t, t + 0.01, 0);
        }
      } else {
        s.full_scale_run[c] = 0;
      }
    }
    if (sound && !s.first_sound) s.first_sound = s.frames;
    if (s.stereo) {
      const float l = x[0], r = x[1];
      if (s.still_dual_mono && std::fabs(l - r) > 0.0001f) s.still_dual_mono = false;
      s.wl += static_cast<double>(l) * l;
      s.wr += static_cast<double>(r) * r;
      s.wlr += static_cast<double>(l) * r;
      if (++s.window_count >= s.window_len) s.close_window();
    }
    ++s.frames;
    // Cuts at the same frames as feed_meter(), so `block_peaks` lines up with the blocks closed
    // there.
    if (measure_blocks && ++s.block_fill == s.block_frames) {
      s.block_peaks.push_back(s.block_peak);
      s.block_peak = 0;
      s.block_fill = 0;
    }
  }
  if (s.meter) s.feed_meter(samples);
}

QualityReading QualityMeter::finish() && {
  auto& s = *s_;
  // The tail must be closed before true_peak->finish(), because close_block() still adds samples
  // to it.
  if (s.meter && !s.pending.empty()) {
    s.close_block(s.pending.data(), s.pending.size() / s.channels);
    s.pending.clear();
    if (s.block_fill > 0) s.block_peaks.push_back(s.block_peak);
  }
  if (s.true_peak) {
    s.true_peak->finish();
    s.flag_true_peak(static_cast<double>(s.frames) / s.rate, s.true_peak->late_finer_peak());
  }
  // The whole-file sums fl, fr and flr grow only when a window closes, so the last part must be
  // closed before the correlation is worked out below.
  if (s.stereo && s.window_count > 0) s.close_window();
  const double n = static_cast<double>(std::max<std::uint64_t>(1, s.frames));

  QualityReading out;
  auto& q = out.quality;
  if (s.peak > 0) q.sample_peak_dbfs = r1(db(s.peak));
  double dc = 0;
  for (double sum : s.sums) {
    const double v = std::abs(sum / n) * 100.0;
    if (!std::isnan(v) && v > dc) dc = v;
  }
  q.dc_offset_pct = dc;
  // Near-silent channels are alike too, so a peak of at least 0.001 is needed before a file is
  // called dual mono.
  if (s.stereo) q.dual_mono = s.peak >= kSound && s.still_dual_mono && s.frames > 0;
  if (s.min_window_corr) q.min_window_correlation = r2(*s.min_window_corr);
  if (s.max_short_term) q.short_term_max_lufs = r1(*s.max_short_term);
  if (s.max_momentary) q.momentary_max_lufs = r1(*s.max_momentary);
  q.silent = s.peak < kSound;
  q.blank = !s.some_not_zero;
  if (s.first_sound) q.first_sound_secs = static_cast<double>(*s.first_sound) / s.rate;
  q.clipped_runs = s.clipped_runs;
  q.float_overs = s.float_overs;
  if (s.stereo && s.fl > 0 && s.fr > 0) q.correlation = r2(s.flr / std::sqrt(s.fl * s.fr));

  if (s.meter) {
    double integrated = 0;
    const bool counts =
        ebur128_loudness_global(s.meter.get(), &integrated) == EBUR128_SUCCESS && std::isfinite(integrated);
    const double tp = s.file_true_peak;
    if (tp > 0) out.true_peak_dbtp = r1(db(tp));
    double range = 0;
    const bool range_ok =
        ebur128_loudness_range(s.meter.get(), &range) == EBUR128_SUCCESS && std::isfinite(range);
    if (counts) {
      out.lufs = r1(integrated);
      if (range_ok) q.loudness_range_lu = r1(range);
      if (out.true_peak_dbtp) {
        // Taken from the two rounded figures, so it agrees with them as reported: -1.0 dBTP and
        // -14.0 LUFS give 13.0.
        const double plr = *out.true_peak_dbtp - *out.lufs;
        q.plr_db = r1(plr);
        // The limiting guess: most loud 100 ms blocks peak within 0.5 dB of the file's peak, and
        // the peaks sit less than 9 dB above the loudness.
        bool limited = false;
        const float p = s.peak;
        // A block is loud within 12 dB of the file's peak and pinned within 0.5 dB, and 40 percent
        // of the loud ones must be pinned: of 60 loud blocks 24 are enough, 23 are not. Fewer than
        // 50 blocks (about 5 s) leave the answer false. Testing for 30 loud blocks first also
        // keeps the division from meeting zero.
        if (s.closed_blocks >= 50 && p > 0) {
          std::size_t loud = 0, pinned = 0;
          for (float b : s.block_peaks) {
            if (b >= 0.25118864f * p) {
              ++loud;
              if (b >= 0.94406086f * p) ++pinned;
            }
          }
          limited = loud >= 30 && static_cast<double>(pinned) / static_cast<double>(loud) >= 0.4 && plr < 9.0;
        }
        q.looks_limited = limited;
      }
    }
  }

  for (auto& list : s.lists)
    for (auto& span : list.spans) out.spans.push_back(std::move(span));
  // The lists were joined kind by kind. A stable sort keeps that order for equal starts, clipping
  // first, and strong_order ranks every double, NaN included, as the sort needs.
  std::stable_sort(out.spans.begin(), out.spans.end(), [](const Span& a, const Span& b) {
    return std::strong_order(a.start_secs, b.start_secs) < 0;
  });
  return out;
}

}  // namespace quor_core::delivery::quality
