/*
 * Measures what is left when a track's stems are added up and taken from the mix, and suggests
 * why. `null_test` opens the mix, opens the stems at the mix's rate, and lets `add_up` read them
 * all once in 50 ms blocks into a `Totals`. The verdict, the notes on causes, the timeline and the
 * list of differences are then worked out from those totals without reading any audio again.
 * `add_up` has to run first, since the length notes also depend on how much each stream has
 * delivered by then.
 */
#include "quor-core/delivery/null_test/null_run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fmt/format.h"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/null_test/null_stream.hpp"
#include "quor-core/delivery/texts.hpp"

namespace quor_core::delivery::nulltest {

namespace {

// Stands in for the logarithm of zero, so that a perfect null still gives a finite number.
constexpr double kFloorDb = -240;
// Points are about 1 ms each, so the offset search sees roughly the first 30 seconds and its cost
// stays bounded for long files.
constexpr std::size_t kMaxEnvelope = 30'000;
constexpr std::size_t kMaxSpans = 100;

// For energies, hence 10 and not 20 times the logarithm. Zero, negative and NaN input all fail the
// test and give the floor.
double db(double x) { return x > 0 ? 10 * std::log10(x) : kFloorDb; }

double round_to(double v, int places) { return numbers::round_half_away(v, places); }

// One 50 ms block's residual and mix energy, over nb samples.
struct BlockRecord {
  // Sums of squares, not means. `nb` counts samples over all channels, so a stereo block of 2,400
  // frames has 4,800; divide by it to compare blocks of different lengths.
  double rb = 0;
  double mb = 0;
  std::uint64_t nb = 0;
};

// Mean of the channel-averaged signal over every `step` frames: a 1 ms picture of the audio that
// the offset search works on instead of the full-rate samples.
class Envelope {
 public:
  explicit Envelope(std::size_t step) : step_(step) {}
  // Gives a point after `step_` values. A shorter remainder at the end is dropped, and once the
  // envelope is full further points are thrown away.
  void add(double value) {
    sum_ += value;
    if (++count_ < step_) return;
    if (points_.size() < kMaxEnvelope)
      points_.push_back(static_cast<float>(sum_ / static_cast<double>(step_)));
    sum_ = 0;
    count_ = 0;
  }
  [[nodiscard]] const std::vector<float>& points() const noexcept { return points_; }

 private:
  std::size_t step_;
  double sum_ = 0;
  std::size_t count_ = 0;
  std::vector<float> points_;
};

// Dividing by 1000.0 keeps the fraction: 44100 is 44.1 kHz, not 44.
std::string khz(std::uint32_t rate) { return dec(rate / 1000.0, 1); }

}  // namespace

// A path that ends in a slash has no file name, so the whole path is shown instead of an empty
// string.
std::string display_name(const std::filesystem::path& path) {
  if (path.has_filename()) return text::lossy_utf8(path.filename().native());
  return text::lossy_utf8(path.native());
}

// Keeps the order of the paths: the notes rely on `r.stems[i]` naming the stem opened from path i.
std::vector<std::string> stem_names(const std::vector<std::filesystem::path>& stems) {
  std::vector<std::string> out;
  out.reserve(stems.size());
  for (const auto& s : stems) out.push_back(display_name(s));
  return out;
}

// From -1 (same shape upside down) to 1 (same shape), whatever the levels: {1, 2} against {-2, -4}
// gives -10 / sqrt(5 * 20) = -1. The longer input is cut to the shorter, and silence on either
// side gives 0 instead of a division by zero.
double correlation(std::span<const float> x, std::span<const float> y) {
  const std::size_t n = std::min(x.size(), y.size());
  double xy = 0, xx = 0, yy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = x[i], b = y[i];
    xy += a * b;
    xx += a * a;
    yy += b * b;
  }
  return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

namespace {

// Each stem, read at the mix's rate; a note names those converted to it.
Result<std::vector<Stream>> open_stems(const std::vector<std::filesystem::path>& stem_paths,
                                       std::uint32_t rate, NullResult& r) {
  std::vector<Stream> stems;
  stems.reserve(stem_paths.size());
  for (const auto& p : stem_paths) {
    // The first stem that can't be opened ends the test with its error. A sum lacking one stem
    // would say nothing about the mix.
    QUOR_TRY(auto s, Stream::open(p, true, rate));
    stems.push_back(std::move(s));
  }
  std::vector<std::string> converted;
  for (std::size_t i = 0; i < stems.size(); ++i)
    if (stems[i].rate() != rate)
      converted.push_back(fmt::format("{} ({} kHz)", r.stems[i], khz(stems[i].rate())));
  if (!converted.empty())
    r.notes.push_back(
        fmt::format("Converted to the mix's {} kHz before adding up: {}. Conversion leaves a tiny "
                    "residual of its own (about -120 dB).",
                    khz(rate), fmt::join(converted, ", ")));
  return stems;
}

// What adding the stems up against the mix measured: the energies of the mix, the sum, their
// product and the residual, the residual's peak, a record per 50 ms block and the 1 ms pictures.
struct Totals {
  explicit Totals(std::size_t step) : mix_env(step), sum_env(step) {}
  double mix_energy = 0;
  double sum_energy = 0;
  // The sum of mix times stems, sample by sample. Its sign shows flipped polarity, and divided by
  // `sum_energy` it is the gain that fits the stems to the mix best.
  double cross = 0;
  double residual_energy = 0;
  double peak = 0;
  std::uint64_t frames = 0;
  std::vector<BlockRecord> records;
  Envelope mix_env;
  Envelope sum_env;
};

// Reads the mix and the stems block by block to their ends, adding the stems up and taking them
// from the mix.
Result<Totals> add_up(Stream& mix, std::vector<Stream>& stems, std::size_t block, std::size_t step,
                      const std::atomic<bool>& cancel) {
  const std::size_t channels = mix.channels();
  Totals totals(step);
  // Interleaved: channel c of frame f is at f * channels + c. Both buffers are reused for each
  // block.
  std::vector<double> mix_block(channels * block), sum_block(channels * block);
  const double inv_channels = 1.0 / static_cast<double>(channels);
  while (true) {
    QUOR_TRY_VOID(mix.fill(block));
    for (auto& s : stems) QUOR_TRY_VOID(s.fill(block));
    // An ended stream may still hold frames it hasn't handed out, so both conditions are needed or
    // the tail would be lost.
    const auto drained = [](const Stream& s) { return s.ended() && s.waiting() < 1; };
    if (drained(mix) && std::ranges::all_of(stems, drained)) break;

    // Streams are added into these buffers, so the last block must be wiped. The zeros also make a
    // stream that has run out count as silence.
    std::ranges::fill(mix_block, 0.0);
    std::ranges::fill(sum_block, 0.0);
    // The longest contribution sets the block's length, so a stem that runs on after the mix is
    // still measured, against silence.
    std::size_t p = mix.add_into(mix_block, channels, block);
    for (auto& s : stems) p = std::max(p, s.add_into(sum_block, channels, block));
    // Nothing came out although some stream isn't drained; going on could loop for ever.
    if (p == 0) break;

    BlockRecord rec;
    for (std::size_t f = 0; f < p; ++f) {
      double m_avg = 0, s_avg = 0;
      for (std::size_t c = 0; c < channels; ++c) {
        // Working in double keeps tiny residuals and long running sums from drowning in rounding.
        const double m = mix_block[f * channels + c];
        const double s = sum_block[f * channels + c];
        const double d = m - s;
        totals.cross += m * s;
        totals.sum_energy += s * s;
        rec.rb += d * d;
        rec.mb += m * m;
        totals.peak = std::max(totals.peak, std::abs(d));
        m_avg += m;
        s_avg += s;
      }
      // Channels are averaged to one value per frame, as the offset search needs a single curve
      // for each side.
      totals.mix_env.add(m_avg * inv_channels);
      totals.sum_env.add(s_avg * inv_channels);
    }
    rec.nb = static_cast<std::uint64_t>(p) * channels;
    totals.residual_energy += rec.rb;
    totals.mix_energy += rec.mb;
    totals.records.push_back(rec);
    totals.frames += p;
    // Checked once per block, so a long file can be stopped part way.
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(QuorError::cancelled());
  }
  return totals;
}

// Stems more than 10 ms longer or shorter than the mix.
void note_lengths(const Stream& mix, const std::vector<Stream>& stems, std::uint32_t rate, NullResult& r) {
  // 480 frames at 48 kHz. A difference of exactly that much is still let through.
  const std::uint64_t length_slack = rate / 100;
  for (std::size_t i = 0; i < stems.size(); ++i) {
    const std::uint64_t a = stems[i].taken(), b = mix.taken();
    // The lengths are unsigned, so the smaller is taken from the larger; a plain subtraction could
    // wrap round.
    const std::uint64_t diff = a > b ? a - b : b - a;
    if (diff <= length_slack) continue;
    r.notes.push_back(fmt::format("{} is {} s {} than the mix.", r.stems[i],
                                  dec(static_cast<double>(diff) / rate, 2), a > b ? "longer" : "shorter"));
  }
}

// For a residual over the limit, the likely cause when one shows: flipped polarity, a level change,
// or stems out of time.
void note_causes(const Totals& totals, double residual, NullResult& r) {
  std::optional<std::string> level;
  bool flipped = false;
  if (totals.sum_energy > 0) {
    // The gain that brings the stems closest to the mix. If the mix is exactly twice the sum, with
    // energies 4 and 1 and a cross of 2, then g = 2 and 4 - 2 * 2 / 1 = 0 is left over.
    const double g = totals.cross / totals.sum_energy;
    // The residual that would remain at that gain, relative to the mix. Rounding can push the
    // difference slightly below zero, hence the `max`.
    const double matched =
        db(std::max(totals.mix_energy - totals.cross * totals.cross / totals.sum_energy, 0.0)) -
        10 * std::log10(totals.mix_energy);
    // A gain is named as a cause only if it would lower the residual by more than 6 dB; otherwise
    // the stems differ in more than level.
    if (g != 0 && matched < residual - 6) {
      if (g < 0) {
        flipped = true;
        level =
            "The stems add up upside down against the mix: the polarity of the stems (or the mix) is "
            "flipped.";
      } else if (const double gain_db = 20 * std::log10(g); std::abs(gain_db) >= 0.1) {
        // A positive gain means that the stems would have to be raised to match, so they are the
        // quieter side: g = 2 is 6.0 dB quieter.
        level = fmt::format(
            "The stems add up {} dB {} than the mix. A level change on the mix bus (or a limiter) is the "
            "likely "
            "difference; matched in level they'd leave {} dB.",
            dec(std::abs(gain_db), 1), gain_db > 0 ? "quieter" : "louder", dec(matched, 0));
      }
    }
  }
  std::optional<std::string> timing;
  const auto& me = totals.mix_env.points();
  const auto& se = totals.sum_env.points();
  // Stems out of time leave a large residual, so smaller ones aren't searched. Over 600 points
  // means that a shift of 300 either way still leaves more than 300 to compare.
  if (residual > -20 && me.size() > 600 && se.size() > 600) {
    const double c0 = correlation(me, se);
    const auto [lag, c] = best_lag(-300, 300, me, se);
    // The shifted match must be good in itself and clearly better than the unshifted one, or
    // repeating music would suggest an offset that isn't there.
    if (lag != 0 && c > 0.8 && c - c0 > 0.1) {
      timing = fmt::format("The stems seem to be about {} ms {} than the mix. Line them up and test again.",
                           lag < 0 ? -lag : lag, lag > 0 ? "later" : "earlier");
      // Music that repeats makes each cause look like the other: a flipped sum lines up with the
      // mix a half period away, and a late one can come out upside down at full rate. The offset
      // is the cause only when the sum matches the mix better there than, turned over, in place.
      if (flipped) {
        // With c0 = -0.95 and c = 0.85 the polarity note stays; with c0 = -0.3 and c = 0.9 the
        // timing note does. A plain level note isn't touched and can stand beside the timing note.
        if (std::abs(c0) >= c)
          timing.reset();
        else
          level.reset();
      }
    }
  }
  if (level) r.notes.push_back(std::move(*level));
  if (timing) r.notes.push_back(std::move(*timing));
}

// Timeline: the loudest block of each run of blocks, residual and mix.
void fill_timeline(const std::vector<BlockRecord>& records, const NullOptions& options, NullResult& r) {
  const std::size_t points = std::clamp<std::size_t>(options.timeline_points, 10, 4000);
  // Rounded up so that the timeline never exceeds `points`: 3,600 blocks for 600 points make runs
  // of 6, and 1,000 blocks make runs of 2 and so 500 points. Short files keep one point per block.
  const std::size_t group = std::max<std::size_t>(1, (records.size() + points - 1) / points);
  // Mean energy per sample in dB, held at -120 from below so that silence can be drawn. The `max`
  // with 1 keeps an empty block from dividing by zero.
  const auto level = [](double energy, std::uint64_t n) {
    const double ratio = energy / static_cast<double>(std::max<std::uint64_t>(n, 1));
    return ratio > 0 ? std::max(10 * std::log10(ratio), -120.0) : -120.0;
  };
  for (std::size_t start = 0; start < records.size(); start += group) {
    double worst = -120, loudest = -120;
    // The last run may be shorter than the others, hence the bound at the end of the records.
    for (std::size_t b = start; b < std::min(records.size(), start + group); ++b) {
      worst = std::max(worst, level(records[b].rb, records[b].nb));
      loudest = std::max(loudest, level(records[b].mb, records[b].nb));
    }
    r.timeline.push_back(static_cast<float>(worst));
    r.mix_timeline.push_back(static_cast<float>(loudest));
  }
}

// Stretches where the residual stands out against the mix; a one-block gap is bridged. Each block
// lasts `block_secs`; the stretches end at `length`.
void find_differences(const std::vector<BlockRecord>& records, double block_secs, double limit, double length,
                      NullResult& r) {
  const double t = block_secs;
  for (std::size_t b = 0; b < records.size(); ++b) {
    const auto& rec = records[b];
    const double ratio = rec.rb / static_cast<double>(std::max<std::uint64_t>(rec.nb, 1));
    // A residual below -80 dB on average is skipped however quiet the mix is there; otherwise
    // near-silent passages would be listed for their ratio alone.
    if (!(ratio > 0) || 10 * std::log10(ratio) < -80) continue;
    // With a silent mix there is no ratio to take, so the residual counts as 0 dB, as loud as the
    // mix.
    const double w = rec.mb > 0 ? db(rec.rb) - 10 * std::log10(rec.mb) : 0.0;
    if (!(w > limit)) continue;
    const double start = static_cast<double>(b) * t, end = static_cast<double>(b + 1) * t;
    // With 50 ms blocks, a stretch ending at 0.20 s takes in a block starting at 0.25 s but not
    // one at 0.30 s. The tiny extra absorbs rounding in the times.
    if (!r.differences.empty() && start <= r.differences.back().end_secs + t + 1e-9) {
      r.differences.back().end_secs = end;
      r.differences.back().worst_db = std::max(r.differences.back().worst_db, w);
    } else if (r.differences.size() < kMaxSpans) {
      // When the list is full, new stretches are dropped, though the last one can still grow.
      r.differences.push_back({start, end, w});
    }
  }
  // Rounding waits until the merging is done, which needs the exact times. The final block may be
  // shorter than the others, so its end is cut back to the real length.
  for (auto& d : r.differences) {
    d.start_secs = round_to(d.start_secs, 2);
    d.end_secs = round_to(std::min(d.end_secs, length), 2);
    d.worst_db = round_to(d.worst_db, 1);
  }
}

}  // namespace

// The mix sets the terms: its rate and channel count are used for the stems too. Errors from
// opening or reading a file pass straight to the caller; a silent mix is no error but gives an
// answer without a residual.
Result<NullResult> null_test(const std::filesystem::path& mix_path,
                             const std::vector<std::filesystem::path>& stem_paths, const NullOptions& options,
                             const std::atomic<bool>& cancel) {
  if (stem_paths.empty()) return std::unexpected(QuorError::message("Choose the stems to add up."));
  QUOR_TRY(auto mix, Stream::open(mix_path, false, 0));
  const std::uint32_t rate = mix.rate();
  const std::size_t channels = mix.channels();
  NullResult r;
  r.mix = display_name(mix_path);
  r.stems = stem_names(stem_paths);
  r.sample_rate = rate;
  QUOR_TRY(auto stems, open_stems(stem_paths, rate, r));

  // At 48 kHz a block is 2,400 frames and an envelope step 48. The lower bound of 1 keeps very low
  // rates from giving zero, which would stall the reading.
  const std::size_t block = std::max<std::size_t>(1, rate / 20);
  const std::size_t step = std::max<std::size_t>(1, rate / 1000);
  if (cancel.load(std::memory_order_relaxed)) return std::unexpected(QuorError::cancelled());
  QUOR_TRY(const auto totals, add_up(mix, stems, block, step, cancel));

  const double limit = options.max_residual_db.value_or(-50.0);
  std::optional<double> residual;
  // Left empty for a silent mix: a level relative to nothing has no meaning.
  if (totals.mix_energy > 0)
    residual = std::max(db(totals.residual_energy) - db(totals.mix_energy), kFloorDb);
  // The default of -50 dB still steers the causes and differences, but `passed` is set only when
  // the caller gave a limit.
  r.limit_db = limit;
  // Judged before rounding: against -50, a residual of -49.96 dB fails although it is shown as
  // -50.0.
  if (options.max_residual_db && residual) r.passed = *residual <= limit;
  if (totals.mix_energy <= 0)
    r.notes.emplace_back("The mix is silent, so there's nothing to compare against.");
  note_lengths(mix, stems, rate, r);
  if (residual && *residual > limit) note_causes(totals, *residual, r);
  fill_timeline(totals.records, options, r);
  // Counts the frames of the longest input, so it exceeds the mix's own length when a stem runs
  // on.
  const double length = static_cast<double>(totals.frames) / rate;
  find_differences(totals.records, static_cast<double>(block) / rate, limit, length, r);

  r.length_secs = round_to(length, 3);
  if (residual) r.residual_db = round_to(*residual, 1);
  // Averaged over the samples of all channels. Unlike `residual_db` this is an absolute level, so
  // it has a value for a silent mix too.
  const double rms_ratio =
      totals.residual_energy / static_cast<double>(std::max<std::uint64_t>(channels * totals.frames, 1));
  r.residual_rms_dbfs =
      round_to(rms_ratio > 0 ? std::max(10 * std::log10(rms_ratio), kFloorDb) : kFloorDb, 1);
  // The peak is an amplitude and not an energy, so it takes 20 times the logarithm.
  r.residual_peak_dbfs = round_to(totals.peak > 0 ? 20 * std::log10(totals.peak) : kFloorDb, 1);
  return r;
}

}  // namespace quor_core::delivery::nulltest
