/*
 * Measures level, peak, digital silence, noise floor, room tone and pauses from interleaved float
 * samples, without keeping the samples. push folds frames into windows of about 50 ms and into
 * whole-file totals; finish uses up the meter and works everything else out from the window list.
 * Its steps depend on each other: the noise floor sets the speech threshold, and that decides
 * where head, tail and pauses lie. Two separate helpers word a mismatch between files and pick the
 * most frequent bit rate.
 */
#include "quor-core/delivery/audiobook/book_meter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fmt/format.h"
#include "quor-core/base/numbers.hpp"
#include "quor-core/delivery/texts.hpp"

namespace quor_core::delivery::audiobook {

namespace {

// Shared by both kinds of span. Silence is collected first, so pauses get whatever places are
// left; the totals and the longest pause are not capped.
constexpr std::size_t kMaxSpans = 100;

double r1(double x) { return numbers::round_half_away(x, 1); }
double r2(double x) { return numbers::round_half_away(x, 2); }
// The floor of 1e-24 gives -240 dB where the logarithm of zero would give minus infinity.
double power_db(double mean_square) { return 10.0 * std::log10(std::max(mean_square, 1e-24)); }

}  // namespace

// Zero channels or a zero rate count as 1, since push steps by the channel count and finish
// divides by the rate.
BookMeter::BookMeter(std::optional<double> pause_limit_secs, std::size_t channels, std::uint32_t rate)
    : pause_limit_(pause_limit_secs),
      channels_(std::max<std::size_t>(1, channels)),
      rate_(std::max<double>(1, rate)) {
  // 44100 Hz gives 2205 frames. 22050 Hz gives 1102.5, rounded to 1103, so a window isn't exactly
  // 50 ms and finish works out its true length again.
  window_len_ =
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(numbers::round_half_away(rate_ * 0.05)));
}

// May be called many times, as an unfinished window carries over to the next call. Each call must
// start on a frame boundary, because channels are counted from its first sample.
void BookMeter::push(std::span<const float> samples) {
  for (std::size_t at = 0; at < samples.size(); at += channels_) {
    const std::size_t n = std::min(channels_, samples.size() - at);
    double frame_sum = 0;
    for (std::size_t c = 0; c < n; ++c) {
      const float x = samples[at + c];
      const float a = std::fabs(x);
      if (a > peak_) peak_ = a;
      if (!(x == 0.0f)) window_all_zero_ = false;
      frame_sum += static_cast<double>(x) * x;
    }
    // Power is averaged over the channels: a stereo frame of 1 and 0 gives 0.5, about 3 dB below
    // the same sound in both.
    const double m = frame_sum / static_cast<double>(n);
    window_sum_ += m;
    file_sum_ += m;
    ++window_frames_;
    ++file_frames_;
    // Closing a window resets its three fields; the file totals and the peak run on.
    if (window_frames_ == window_len_) {
      windows_.push_back(BookWindow{window_sum_ / static_cast<double>(window_frames_), window_all_zero_});
      window_sum_ = 0;
      window_frames_ = 0;
      window_all_zero_ = true;
    }
  }
}

BookFacts BookMeter::finish() && {
  // A last window at least half full is kept and timed as a whole one: of 2205 frames, 1103 are
  // enough and 1102 are dropped. Dropped frames still count in the file's level and peak.
  if (window_frames_ > 0 && 2 * window_frames_ >= window_len_)
    windows_.push_back(BookWindow{window_sum_ / static_cast<double>(window_frames_), window_all_zero_});
  const double w = static_cast<double>(window_len_) / rate_;
  const std::size_t n = windows_.size();
  BookFacts out;
  // Left empty for silence, which the rms rule reports as "no sound".
  if (file_frames_ > 0 && file_sum_ > 0)
    out.rms_db = r1(power_db(file_sum_ / static_cast<double>(file_frames_)));
  if (peak_ > 0) out.peak_db = r1(20.0 * std::log10(static_cast<double>(peak_)));

  std::vector<quality::Span> silence_spans, pause_spans;
  auto room = [&] { return silence_spans.size() + pause_spans.size() < kMaxSpans; };

  // Digital silence: runs of all-zero windows lasting 250 ms or more.
  const std::size_t need = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(0.25 / w)));
  // Marks just the windows in runs that are long enough, five at 50 ms each. The head and tail
  // checks read it further down.
  std::vector<bool> silent(n, false);
  double total = 0;
  for (std::size_t k = 0; k < n;) {
    if (!windows_[k].all_zero) {
      ++k;
      continue;
    }
    std::size_t j = k;
    while (j < n && windows_[j].all_zero) ++j;
    if (j - k >= need) {
      for (std::size_t i = k; i < j; ++i) silent[i] = true;
      const double len = static_cast<double>(j) * w - static_cast<double>(k) * w;
      total += len;
      // The total has already been raised, so a full span list doesn't shorten the reported
      // silence.
      if (room())
        silence_spans.push_back(quality::Span{.kind = quality::SpanKind::DigitalSilence,
                                              .start_secs = static_cast<double>(k) * w,
                                              .end_secs = static_cast<double>(j) * w,
                                              .worst = fmt::format("{} s of exact zeros", dec(len, 1))});
    }
    k = j;
  }
  out.digital_silence_secs = r1(total);

  // Noise floor: the quietest half second (10 windows) without an all-zero window.
  const std::size_t m = std::min<std::size_t>(10, std::max<std::size_t>(1, n));
  // A file under ten windows is measured as one stretch; with no windows at all m is 1 and the
  // step is skipped.
  if (n >= m) {
    double sum = 0;
    std::size_t zeros = 0;
    std::optional<std::pair<double, std::size_t>> best;
    for (std::size_t i = 0; i < n; ++i) {
      sum += windows_[i].mean_square;
      zeros += windows_[i].all_zero ? 1 : 0;
      // Slides the stretch along: with m at 10, window 10 comes in and window 0 goes out, so sum
      // and zeros cover the last ten.
      if (i >= m) {
        sum -= windows_[i - m].mean_square;
        zeros -= windows_[i - m].all_zero ? 1 : 0;
      }
      if (i + 1 >= m && zeros == 0) {
        const double mean = sum / static_cast<double>(m);
        // Strictly less, so the earliest of equally quiet stretches is kept. Its start is i + 1 -
        // m, which is 0 at i = 9.
        if (!best || mean < best->first) best = std::pair{mean, i + 1 - m};
      }
    }
    if (best) {
      out.noise_floor_db = r1(power_db(best->first));
      out.noise_floor_at_secs = r1(static_cast<double>(best->second) * w);
    }
  }

  double threshold = out.noise_floor_db ? *out.noise_floor_db + 20.0 : -70.0;
  // Speech must be 20 dB above the noise floor, held between -50 and -35. A floor of -58.2 gives
  // -38.2, one of -80 gives -50, one of -45 gives -35, and no floor gives -50.
  threshold = std::min(-35.0, std::max(-50.0, threshold));
  out.speech_threshold_db = r1(threshold);
  auto speech = [&](const BookWindow& win) {
    return win.mean_square > 0 && r1(power_db(win.mean_square)) > threshold;
  };

  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < n; ++i) {
    if (speech(windows_[i])) {
      if (!first) first = i;
      last = i;
    }
  }
  // Without speech, head, tail and pause stay empty, and their rules say they couldn't measure.
  if (first) {
    const std::size_t end = *last + 1;
    out.head_secs = r2(static_cast<double>(*first) * w);
    out.tail_secs = r2(static_cast<double>(n) * w - static_cast<double>(end) * w);
    // Uses the marked runs, so a few zero windows too short to count as digital silence don't
    // spoil the head.
    out.head_digital = std::any_of(silent.begin(), silent.begin() + static_cast<std::ptrdiff_t>(*first),
                                   [](bool b) { return b; });
    out.tail_digital = std::any_of(silent.begin() + static_cast<std::ptrdiff_t>(end), silent.end(),
                                   [](bool b) { return b; });
    std::optional<std::pair<std::size_t, std::size_t>> longest;  // (start, length in windows)
    // Bounded by the first and last speech windows, so head and tail never count as pauses.
    for (std::size_t i = *first; i <= *last;) {
      if (speech(windows_[i])) {
        ++i;
        continue;
      }
      std::size_t g = i;
      while (g <= *last && !speech(windows_[g])) ++g;
      const double len = static_cast<double>(g - i) * w;
      // Strictly longer, so the first of equally long pauses gives the position.
      if (!longest || g - i > longest->second) longest = std::pair{i, g - i};
      if (pause_limit_ && len > *pause_limit_ && room())
        pause_spans.push_back(quality::Span{.kind = quality::SpanKind::LongPause,
                                            .start_secs = static_cast<double>(i) * w,
                                            .end_secs = static_cast<double>(g) * w,
                                            .worst = fmt::format("{} s pause", dec(len, 1))});
      i = g;
    }
    if (longest) {
      out.longest_pause_secs = r1(static_cast<double>(longest->second) * w);
      out.longest_pause_at_secs = r1(static_cast<double>(longest->first) * w);
    } else {
      // Speech without a gap is a pause of 0, which the pauses rule can judge; empty is kept for
      // no speech.
      out.longest_pause_secs = 0;
    }
  }

  out.spans = std::move(silence_spans);
  for (auto& s : pause_spans) out.spans.push_back(std::move(s));
  // Stable, so silence stays ahead of a pause that starts at the same moment.
  std::stable_sort(out.spans.begin(), out.spans.end(), [](const quality::Span& a, const quality::Span& b) {
    return std::strong_order(a.start_secs, b.start_secs) < 0;
  });
  return out;
}

void consistency_finding(std::vector<std::string>& findings, std::string_view what,
                         std::vector<std::pair<std::string, std::string>> items) {
  std::map<std::string, std::vector<std::string>> groups;
  for (auto& [value, file] : items) groups[value].push_back(std::move(file));
  // No value or a single one means the files agree, and nothing is reported.
  if (groups.size() < 2) return;
  auto majority = groups.begin();
  // ">=" lets the later value in text order win a tie: with two files each at "44.1 kHz" and "48
  // kHz", the finding says mostly 48 kHz.
  for (auto it = groups.begin(); it != groups.end(); ++it)
    if (it->second.size() >= majority->second.size()) majority = it;
  std::string others;
  for (auto it = groups.begin(); it != groups.end(); ++it) {
    if (it == majority) continue;
    std::string files;
    // Names at most three files for each differing value, to keep the sentence short.
    for (std::size_t i = 0; i < it->second.size() && i < 3; ++i) {
      if (i > 0) files += ", ";
      files += it->second[i];
    }
    if (!others.empty()) others += "; ";
    others += fmt::format("{} in {}", it->first, files);
  }
  findings.push_back(fmt::format("{}: mostly {}, but {}", what, majority->first, others));
}

std::optional<std::uint32_t> most_common_kbps(const std::map<std::uint32_t, std::uint64_t>& counts) {
  std::optional<std::uint32_t> best;
  std::uint64_t best_count = 0;
  for (const auto& [kbps, count] : counts) {
    // The map runs from low to high, so a tie goes to the higher rate: 50 frames each at 128 and
    // 192 give 192. An empty map gives no rate.
    if (!best || count >= best_count) {
      best = kbps;
      best_count = count;
    }
  }
  return best;
}

}  // namespace quor_core::delivery::audiobook
