/*
 * Turns the facts known about one file into worded verdicts against a delivery specification.
 * check_file builds a Judge, which carries the file, the shared result list and the track name,
 * and hands it to the audio, naming, loudness, true peak and quality groups in turn, with the
 * audiobook rules last. A group tests whether the specification asks for a rule, compares the fact
 * with the limit, words the texts and appends a result. rules_for_file repeats the same conditions
 * without judging, so a file that can't be read or decoded still gets an entry per rule; the two
 * must change together.
 */
#include "quor-core/delivery/file_rules.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/audiobook/book_rules.hpp"
#include "quor-core/delivery/spec/loudness.hpp"
#include "quor-core/delivery/texts.hpp"

namespace quor_core::delivery {

namespace {

using spec::AppliesTo;
using spec::LevelScope;

// Added to the limits so that rounding in binary fractions can't fail a value sitting exactly on
// its bound. For example, 14.9 - 14 comes out a hair above 0.9, so a tolerance of 0.9 would reject
// it without this.
constexpr double kSlack = 1e-9;
constexpr std::string_view kCouldntMeasure = "couldn't measure";

// Shared by loudness_rules and rules_for_file so that both agree on scope. A true result also
// means s.loudness is set, which is why callers dereference it without another test.
bool loudness_applies(const spec::DeliverySpec& s, bool stem) {
  return s.loudness && (s.loudness->applies_to == LevelScope::All || !stem);
}

bool true_peak_applies(const spec::DeliverySpec& s, bool stem) {
  return s.true_peak && (s.true_peak->applies_to == LevelScope::All || !stem);
}

// As with the two checks above, true guarantees that the optional is set. The difference is that
// these rules can be aimed at stems alone, which turns them off for mixes.
bool quality_applies(const spec::DeliverySpec& s, bool stem) {
  if (!s.quality) return false;
  switch (s.quality->applies_to) {
    case AppliesTo::All: return true;
    case AppliesTo::Mixes: return !stem;
    case AppliesTo::Stems: return stem;
  }
  // Reached only by a value outside the enumerators; the rules are then treated as not applying.
  return false;
}

std::string format_words(spec::FileFormat f) { return std::string(format_label(f)); }

// The specification lists bare bit counts, so 32 can't tell float from integer. The wording says
// so, and audio_rules accepts either kind for a listed 32.
std::string depth_words(std::uint16_t bits) {
  return bits == 32 ? std::string("32-bit (float or integer)") : fmt::format("{}-bit", bits);
}

template <class T, class F>
std::string expected_list(const std::vector<T>& items, F words) {
  std::vector<std::string> texts;
  for (const auto& i : items) texts.push_back(words(i));
  return or_list(texts);
}

// T is deduced from both arguments, so the value must have exactly the element type of the list; a
// differing integer type won't compile.
template <class T>
bool listed(const std::vector<T>& items, T value) {
  return std::find(items.begin(), items.end(), value) != items.end();
}

// Everything one call needs to append a result for this file.
struct Judge {
  // References, so a Judge must not outlive the check_file call whose arguments it points at.
  const FileFacts& file;
  RuleResults& results;
  // The same for every result of the file; empty when the file has no version guess.
  std::optional<std::string> track;

  // The single point where results enter the list, so path and track are stamped the same way on
  // each. Pass `measured` as false when the verdict is a guess rather than a reading.
  void add(Rule rule, Outcome outcome, std::string expected, std::string found, std::string evidence,
           bool measured = true) {
    results.push(rule, outcome, file.rel_path, track, std::move(expected), std::move(found),
                 std::move(evidence), measured);
  }
  void not_checked(Rule rule, std::string expected, std::string evidence) {
    add(rule, Outcome::NotChecked, std::move(expected), std::string(kCouldntMeasure), std::move(evidence));
  }
  // Attaches time spans to the result added last, so it must directly follow the add it belongs
  // to. With another add in between, the spans would land on the wrong rule.
  void spans(std::vector<quality::Span> list) { results.last().spans = std::move(list); }
};

void audio_rules(const spec::DeliverySpec& s, Judge& j) {
  const auto& a = s.audio;
  const auto& f = j.file;
  if (!a.formats.empty()) {
    auto expected = expected_list(a.formats, format_words);
    // An unrecognised format leaves f.format empty. The && then stops before the dereference and
    // the rule fails, with format_label still naming what was found.
    const bool ok = f.format && listed(a.formats, *f.format);
    // Built before the add below, because the failing text quotes `expected`, which that call
    // moves away.
    auto evidence = ok ? fmt::format("The file is {} (read from its contents).", f.format_label)
                       : fmt::format("The file is {}; the spec asks for {}.", f.format_label, expected);
    j.add(Rule::Format, ok ? Outcome::Pass : Outcome::Fail, std::move(expected), f.format_label,
          std::move(evidence));
  }
  if (!a.sample_rates.empty()) {
    auto expected = expected_list(a.sample_rates, rate_words);
    if (f.sample_rate) {
      // The evidence gives the plain Hz as well, since rate_words keeps only one decimal of the
      // kHz figure.
      j.add(Rule::SampleRate, listed(a.sample_rates, *f.sample_rate) ? Outcome::Pass : Outcome::Fail,
            std::move(expected), rate_words(*f.sample_rate),
            fmt::format("The header says {} ({} Hz).", rate_words(*f.sample_rate), *f.sample_rate));
    } else {
      // Uses add instead of not_checked so that the found text can read "unknown".
      j.add(Rule::SampleRate, Outcome::NotChecked, std::move(expected), "unknown",
            "The file doesn't say its sample rate.");
    }
  }
  if (!a.bit_depths.empty()) {
    auto expected = expected_list(a.bit_depths, depth_words);
    if (f.bit_depth) {
      auto found = fmt::format("{}-bit{}", *f.bit_depth, f.is_float ? " float" : "");
      auto evidence = fmt::format("The file is {}.", found);
      j.add(Rule::BitDepth, listed(a.bit_depths, *f.bit_depth) ? Outcome::Pass : Outcome::Fail,
            std::move(expected), std::move(found), std::move(evidence));
    } else {
      // A missing bit depth is a failure, not an unchecked rule: it's taken to mean a compressed
      // format, which can't meet a bit depth requirement.
      j.add(Rule::BitDepth, Outcome::Fail, std::move(expected), "no fixed bit depth",
            fmt::format("{} is a compressed format with no fixed bit depth.", f.format_label));
    }
  }
  if (!a.channels.empty()) {
    auto expected = expected_list(a.channels, [](std::uint16_t c) { return channels_text(c); });
    if (f.channels) {
      auto found = channels_text(*f.channels);
      auto evidence = fmt::format("The file is {}.", found);
      j.add(Rule::Channels, listed(a.channels, *f.channels) ? Outcome::Pass : Outcome::Fail,
            std::move(expected), std::move(found), std::move(evidence));
    } else {
      j.not_checked(Rule::Channels, std::move(expected),
                    "Couldn't measure: the file doesn't say how many channels it has.");
    }
  }
}

void naming_rule(const spec::DeliverySpec& s, const spec::NamingPattern* pattern, Judge& j) {
  // A null pattern means there is nothing usable to match against, so no result is added at all.
  // Stems are left out unless the specification includes them.
  if (pattern == nullptr || !s.naming || (!s.naming->include_stems && j.file.is_stem)) return;
  auto name = name_without_extension(j.file.file_name);
  const bool fits = pattern->matches(name);
  // Quotes `name`, so it has to be put together before the name is moved into the result as the
  // found text.
  auto evidence = fmt::format("\"{}\" {} {}.", name, fits ? "fits" : "doesn't fit", s.naming->pattern);
  j.add(Rule::Naming, fits ? Outcome::Pass : Outcome::Fail, s.naming->pattern, std::move(name),
        std::move(evidence));
}

// Adds up to three results: integrated loudness, loudest 3 s and loudness range. The last two
// depend only on their own limits and facts, so they are still judged when the integrated reading
// is missing or the specification is dialogue-gated.
void loudness_rules(const spec::DeliverySpec& s, Judge& j) {
  if (!loudness_applies(s, j.file.is_stem)) return;
  const auto& l = *s.loudness;
  const auto& f = j.file;
  auto expected = fmt::format("{} LUFS \u00B1{} LU{}", dec(l.target_lufs, 1), dec(l.tolerance_lu, 1),
                              l.dialogue_gated ? " (dialogue)" : "");
  // Tested before the reading itself: a whole-programme figure can't stand in for a dialogue-gated
  // one, so it's quoted for reference and never judged.
  if (l.dialogue_gated) {
    std::string evidence =
        "Couldn't measure: this spec asks for dialogue-gated loudness, and Zelv can't pick out the dialogue "
        "yet.";
    if (f.lufs)
      evidence += fmt::format(
          " The whole programme measures {} LUFS, for reference; dialogue can sit well above or below that.",
          dec(*f.lufs, 1));
    j.not_checked(Rule::Loudness, std::move(expected), std::move(evidence));
  } else if (f.lufs) {
    // Written as "not within" so that a NaN reading, for which every comparison is false, fails
    // instead of passing. With target -14 and tolerance 1, -15.0 is 1.0 away and passes; -15.1 is
    // 1.1 away and fails.
    const bool fail = !(std::abs(*f.lufs - l.target_lufs) <= l.tolerance_lu + kSlack);
    j.add(Rule::Loudness, fail ? Outcome::Fail : Outcome::Pass, std::move(expected),
          fmt::format("{} LUFS", dec(*f.lufs, 1)),
          fmt::format("Measured {} LUFS integrated: {}.", dec(*f.lufs, 1),
                      loudness::describe_offset(*f.lufs, l.target_lufs)));
  } else {
    j.not_checked(
        Rule::Loudness, std::move(expected),
        "Couldn't measure: the file is too quiet (or too short) for an integrated loudness reading.");
  }

  if (l.max_short_term_lufs) {
    const double max = *l.max_short_term_lufs;
    auto expected_st = fmt::format("loudest 3 s at most {} LUFS (short-term)", dec(max, 1));
    if (f.quality && f.quality->short_term_max_lufs) {
      const double m = *f.quality->short_term_max_lufs;
      // Copied out first because the failing text needs the first start time; the list is then
      // moved into the result on a pass as well as on a fail.
      auto overs = spans_of_kind(f.spans, quality::SpanKind::ShortTermOver);
      const bool pass = m <= max + kSlack;
      auto evidence = pass ? fmt::format("The loudest 3 s measures {} LUFS.", dec(m, 1))
                           : fmt::format("The loudest 3 s measures {} LUFS, {} LU over{}.", dec(m, 1),
                                         dec(m - max, 1), first_at(overs));
      j.add(Rule::ShortTermLoudness, pass ? Outcome::Pass : Outcome::Fail, std::move(expected_st),
            fmt::format("{} LUFS", dec(m, 1)), std::move(evidence));
      j.spans(std::move(overs));
    } else {
      j.not_checked(Rule::ShortTermLoudness, std::move(expected_st),
                    "Couldn't measure: the file is shorter than 3 s, silent or couldn't be decoded.");
    }
  }

  // Either bound may stand alone, and the expected text follows which are set. These tests ask
  // whether a bound is present, not whether it is non-zero.
  if (l.min_range_lu || l.max_range_lu) {
    std::string expected_r;
    if (l.min_range_lu && l.max_range_lu)
      expected_r = fmt::format("{} to {} LU", dec(*l.min_range_lu, 1), dec(*l.max_range_lu, 1));
    else if (l.min_range_lu)
      expected_r = fmt::format("at least {} LU", dec(*l.min_range_lu, 1));
    else
      expected_r = fmt::format("at most {} LU", dec(*l.max_range_lu, 1));
    if (f.quality && f.quality->loudness_range_lu) {
      const double r = *f.quality->loudness_range_lu;
      // A bound that isn't set can't fail. With 4 to 18 LU, a range of 3.9 breaks the lower bound;
      // the negated comparisons also make NaN fail.
      const bool fail = (l.min_range_lu && !(r >= *l.min_range_lu - kSlack)) ||
                        (l.max_range_lu && !(r <= *l.max_range_lu + kSlack));
      j.add(Rule::LoudnessRange, fail ? Outcome::Fail : Outcome::Pass, std::move(expected_r),
            fmt::format("{} LU", dec(r, 1)),
            fmt::format(
                "The loudness range (LRA: how much the level moves between quiet and loud parts) measures "
                "{} LU.",
                dec(r, 1)));
    } else {
      j.not_checked(Rule::LoudnessRange, std::move(expected_r),
                    "Couldn't measure: the file is too short or too quiet for a loudness range.");
    }
  }
}

void true_peak_rule(const spec::DeliverySpec& s, Judge& j) {
  if (!true_peak_applies(s, j.file.is_stem)) return;
  const auto& t = *s.true_peak;
  const auto& f = j.file;
  // The allowance is mentioned only when there is one. It widens the limit but isn't folded into
  // the figure shown, so -1 with 0.5 reads "at most -1.0 dBTP (+0.5 dB allowed)".
  auto expected = t.tolerance_db > 0 ? fmt::format("at most {} dBTP (+{} dB allowed)", dec(t.max_dbtp, 1),
                                                   dec(t.tolerance_db, 1))
                                     : fmt::format("at most {} dBTP", dec(t.max_dbtp, 1));
  if (f.true_peak_dbtp) {
    const double p = *f.true_peak_dbtp;
    auto overs = spans_of_kind(f.spans, quality::SpanKind::TruePeakOver);
    // Must come before the plain pass below: here the standard figure is within the limit, yet
    // spans over the ceiling were found, and the spans win.
    if (p <= t.max_dbtp + t.tolerance_db + kSlack && !overs.empty()) {
      // The figure shown comes from the standard four-times filter, which can read a little low;
      // the ceiling is decided by the finer look, which found the peaks go over it.
      j.add(Rule::TruePeak, Outcome::Fail, std::move(expected), "over the ceiling between samples",
            fmt::format("The true peak reads {} dBTP on the standard meter, but measured finer (32 times "
                        "oversampled) it goes over the ceiling{}.",
                        dec(p, 1), first_at(overs)));
      j.spans(std::move(overs));
    } else if (p <= t.max_dbtp + t.tolerance_db + kSlack) {
      j.add(Rule::TruePeak, Outcome::Pass, std::move(expected), fmt::format("{} dBTP", dec(p, 1)),
            fmt::format("The highest true peak is {} dBTP.", dec(p, 1)));
    } else {
      // The overshoot is counted from max_dbtp, not from the limit with its allowance. With -1 and
      // 0.5 allowed, -0.4 dBTP fails and is reported as 0.6 dB over, not 0.1.
      j.add(Rule::TruePeak, Outcome::Fail, std::move(expected), fmt::format("{} dBTP", dec(p, 1)),
            fmt::format("The highest true peak is {} dBTP, {} dB over the ceiling{}.", dec(p, 1),
                        dec(p - t.max_dbtp, 1), first_at(overs)));
      j.spans(std::move(overs));
    }
  } else if (f.quality && (f.quality->blank || f.quality->silent)) {
    j.add(Rule::TruePeak, Outcome::Pass, std::move(expected), "silent",
          "The file is silent, so it has no peaks.");
  } else {
    j.not_checked(Rule::TruePeak, std::move(expected), "Couldn't measure: the audio couldn't be decoded.");
  }
}

void clipping_rule(const quality::QualityFacts& q, Judge& j) {
  const auto& f = j.file;
  const auto n = q.clipped_runs;
  // The verdict rests on the run count alone; the spans serve only to say where. If no clipping
  // span is present, first_at adds nothing and the text still reads well.
  if (n > 0) {
    auto clips = spans_of_kind(f.spans, quality::SpanKind::Clipping);
    j.add(Rule::Clipping, Outcome::Fail, "no clipped samples", text::count(n, "place", "places"),
          fmt::format("Clips in {}{} (3 or more samples in a row at full scale).",
                      text::count(n, "place", "places"), first_at(clips)));
  } else {
    // Samples over full scale in a float file don't fail this rule; they only change the evidence
    // into a warning about later conversion.
    j.add(Rule::Clipping, Outcome::Pass, "no clipped samples", "none",
          q.float_overs > 0 ? "No clipping. It goes over full scale in places, but it's a 32-bit float "
                              "file, so nothing is lost "
                              "yet: it will clip if converted to 16 or 24-bit as it is."
                            : "No clipped samples.");
  }
  j.spans(spans_of_kind(f.spans, quality::SpanKind::Clipping));
}

void dc_offset_rule(const quality::QualityFacts& q, double limit, Judge& j) {
  // Same negated form as for loudness, so a NaN offset fails.
  const bool fail = !(q.dc_offset_pct <= limit + kSlack);
  j.add(Rule::DcOffset, fail ? Outcome::Fail : Outcome::Pass, fmt::format("at most {}%", dec(limit, 1)),
        fmt::format("{}%", dec(q.dc_offset_pct, 2)),
        fmt::format("The waveform sits {}% off centre.", dec(q.dc_offset_pct, 2)));
}

void silence_rule(const quality::QualityFacts& q, Judge& j) {
  // Blank is tested before silent because a file of zeros can carry both flags, and "blank" is the
  // more exact answer.
  if (q.blank)
    j.add(Rule::Silence, Outcome::Fail, "sound in every file", "blank",
          "Every sample is zero: an empty or failed render.");
  else if (q.silent)
    j.add(Rule::Silence, Outcome::Fail, "sound in every file", "silent",
          "Below -60 dBFS for its whole length.");
  else
    j.add(Rule::Silence, Outcome::Pass, "sound in every file", "has sound", "The file has sound in it.");
}

// The headroom left by the true peak when it was measured, else by the sample peak.
void headroom_rule(const quality::QualityFacts& q, double h, Judge& j) {
  const auto& f = j.file;
  auto expected = fmt::format("peaks at or below {} dB ({} dB headroom)", dec(-h, 1), dec(h, 1));
  // Keeps the figure and its unit together, so a sample peak can't be printed as dBTP.
  std::optional<std::pair<double, std::string_view>> peak;
  if (f.true_peak_dbtp)
    peak = std::pair{*f.true_peak_dbtp, std::string_view("dBTP")};
  else if (q.sample_peak_dbfs)
    peak = std::pair{*q.sample_peak_dbfs, std::string_view("dBFS")};
  if (peak) {
    const auto [p, unit] = *peak;
    // Headroom is the distance from the peak up to 0 dB, so needing h means the peak may not rise
    // above -h. With h = 1, a peak of -0.5 leaves 0.5 dB and fails.
    const bool fail = p > -h + kSlack;
    j.add(Rule::Headroom, fail ? Outcome::Fail : Outcome::Pass, std::move(expected),
          fmt::format("{} {} ({} dB headroom)", dec(p, 1), unit, dec(-p, 1)),
          fmt::format(
              "The loudest peak is {} {}, leaving {} dB of headroom. Headroom is the space above the peaks, "
              "not how loud the file sounds.",
              dec(p, 1), unit, dec(-p, 1)));
  } else {
    // quality_rules returns early when the quality facts are missing, so having no peak at this
    // point is reported as silence and passes.
    j.add(Rule::Headroom, Outcome::Pass, std::move(expected), "silent",
          "The file is silent, so it has all the headroom there is.");
  }
}

void limiting_rule(const quality::QualityFacts& q, Judge& j) {
  // looks_limited has three states: unset (couldn't be judged), true and false. Test that it is
  // set before reading it; an unset value must not count as "not limited".
  if (!q.looks_limited) {
    j.not_checked(Rule::Limiting, "no master limiting",
                  "Couldn't measure: the file is too short or too quiet to judge.");
  } else if (*q.looks_limited) {
    j.add(
        Rule::Limiting, Outcome::Fail, "no master limiting", "looks limited",
        fmt::format("Looks limited: the peaks sit pinned at one level most of the time, only {} dB above the "
                    "loudness. This is a guess from the shape of the peaks: listen to confirm.",
                    dec(q.plr_db.value_or(0), 1)),
        false);
  } else {
    j.add(Rule::Limiting, Outcome::Pass, "no master limiting", "doesn't look limited",
          "The peaks move freely, as they do without a limiter (a guess from the shape of the peaks).",
          false);
  }
}

void dual_mono_rule(const quality::QualityFacts& q, bool stereo, Judge& j) {
  const std::string expected = "real stereo (left and right differ)";
  // Channel count comes first, so a mono file is told that the rule doesn't apply, whatever
  // dual_mono holds. After that, an unset dual_mono means silence and leaves the rule unchecked.
  if (!stereo)
    j.not_checked(Rule::DualMono, expected, "Doesn't apply: the file isn't stereo.");
  else if (!q.dual_mono)
    j.not_checked(Rule::DualMono, expected, "Couldn't measure: the file is silent.");
  else if (*q.dual_mono)
    j.add(Rule::DualMono, Outcome::Fail, expected, "dual mono",
          "Left and right are the same: it's mono in a stereo file.");
  else
    j.add(Rule::DualMono, Outcome::Pass, expected, "stereo", "Left and right differ.");
}

// Left and right in phase: the lowest correlation over the loud windows at least the limit.
void phase_rule(const quality::QualityFacts& q, double c, bool stereo, Judge& j) {
  const auto& f = j.file;
  auto expected = fmt::format("correlation at least {} throughout", signed_dec(c, 2));
  // Either cause leaves the rule unchecked; a file that isn't stereo gets that reason even if the
  // correlation is missing too.
  if (!stereo || !q.min_window_correlation) {
    j.not_checked(Rule::Phase, std::move(expected),
                  stereo ? "Couldn't measure: no stretch is loud enough to read."
                         : "Doesn't apply: the file isn't stereo.");
    return;
  }
  const double w = *q.min_window_correlation;
  auto out_of_phase = spans_of_kind(f.spans, quality::SpanKind::OutOfPhase);
  // Judged on the worst window, not on the whole-file figure. A file averaging +0.50 with one
  // window at -0.42 fails a limit of 0, because that one stretch suffers in mono.
  if (w >= c - kSlack) {
    // The whole-file figure falls back to the lowest window if it wasn't measured.
    j.add(Rule::Phase, Outcome::Pass, std::move(expected), fmt::format("lowest {}", signed_dec(w, 2)),
          fmt::format("Left and right stay in phase (lowest correlation {}; whole file {}).",
                      signed_dec(w, 2), signed_dec(q.correlation.value_or(w), 2)));
  } else {
    j.add(
        Rule::Phase, Outcome::Fail, std::move(expected), fmt::format("lowest {}", signed_dec(w, 2)),
        fmt::format("Left and right work against each other in places (lowest correlation {}{}): those parts "
                    "get quieter or vanish in mono.",
                    signed_dec(w, 2), first_at(out_of_phase)));
  }
  // Runs for both outcomes, after the failing text above has used the list.
  j.spans(std::move(out_of_phase));
}

// Calls the rules in the order rules_for_file lists them. A new rule needs a line in both, or
// files without quality facts would lack its entry.
void quality_rules(const spec::DeliverySpec& s, Judge& j) {
  if (!quality_applies(s, j.file.is_stem)) return;
  const auto& r = *s.quality;
  const auto& f = j.file;
  if (!f.quality) {
    for (Rule rule : rules_for_file(s, f.is_stem)) {
      // rules_for_file also returns the audio, loudness and peak rules, which already have their
      // results by now. This keeps only the quality ones, and relies on them standing together in
      // the Rule enum from Clipping to Phase.
      if (rule < Rule::Clipping || rule > Rule::Phase) continue;
      j.not_checked(rule, "", "Couldn't measure: the audio couldn't be decoded.");
    }
    return;
  }
  const auto& q = *f.quality;
  if (r.no_clipping) clipping_rule(q, j);
  if (r.max_dc_offset_pct) dc_offset_rule(q, *r.max_dc_offset_pct, j);
  if (r.no_silent_files) silence_rule(q, j);
  if (r.min_headroom_db) headroom_rule(q, *r.min_headroom_db, j);
  if (r.no_limiting) limiting_rule(q, j);
  // An unknown channel count compares unequal to 2, so it's handled as not stereo.
  const bool stereo = f.channels == 2;
  if (r.no_dual_mono) dual_mono_rule(q, stereo, j);
  if (r.min_correlation) phase_rule(q, *r.min_correlation, stereo, j);
}

}  // namespace

std::string_view format_label(spec::FileFormat format) noexcept {
  switch (format) {
    case spec::FileFormat::Wav: return "WAV";
    case spec::FileFormat::Aiff: return "AIFF";
    case spec::FileFormat::Flac: return "FLAC";
    case spec::FileFormat::Mp3: return "MP3";
    case spec::FileFormat::M4a: return "M4A/AAC";
    case spec::FileFormat::Ogg: return "Ogg Vorbis";
  }
  // There is no default case, which lets a compiler warn when a new format has no label; this
  // return covers values outside the enum.
  return "";
}

// Whole kHz values are printed without a decimal. 48000 gives 48.0 and becomes "48 kHz"; 44100
// gives 44.1, which is 0.1 from the nearest whole number, and becomes "44.1 kHz".
std::string rate_words(std::uint32_t hz) {
  const double k = hz / 1000.0;
  if (std::abs(k - std::round(k)) < 1e-9)
    return fmt::format("{} kHz", static_cast<std::uint64_t>(std::round(k)));
  return fmt::format("{} kHz", dec(k, 1));
}

std::string name_without_extension(const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  // A name with no dot comes back unchanged. A dot in first place isn't taken as the start of an
  // extension, since cutting there would leave nothing to judge.
  if (dot == std::string::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

std::vector<quality::Span> spans_of_kind(const std::vector<quality::Span>& spans, quality::SpanKind kind) {
  std::vector<quality::Span> out;
  for (const auto& s : spans)
    if (s.kind == kind) out.push_back(s);
  return out;
}

// Takes the front of the list, not the smallest time, so the spans have to arrive in time order.
// The leading comma lets callers append it directly to a sentence.
std::string first_at(const std::vector<quality::Span>& spans) {
  return spans.empty() ? std::string() : fmt::format(", first at {}", mmss(spans.front().start_secs));
}

// Must use the same conditions and order as the judging functions, since its entries replace
// theirs for a file that can't be read. Naming and the audiobook rules aren't listed: naming needs
// no audio, and check_file calls the audiobook rules itself.
std::vector<Rule> rules_for_file(const spec::DeliverySpec& s, bool is_stem) {
  std::vector<Rule> out;
  if (!s.audio.formats.empty()) out.push_back(Rule::Format);
  if (!s.audio.sample_rates.empty()) out.push_back(Rule::SampleRate);
  if (!s.audio.bit_depths.empty()) out.push_back(Rule::BitDepth);
  if (!s.audio.channels.empty()) out.push_back(Rule::Channels);
  if (loudness_applies(s, is_stem)) {
    out.push_back(Rule::Loudness);
    if (s.loudness->max_short_term_lufs) out.push_back(Rule::ShortTermLoudness);
    if (s.loudness->max_range_lu || s.loudness->min_range_lu) out.push_back(Rule::LoudnessRange);
  }
  if (true_peak_applies(s, is_stem)) out.push_back(Rule::TruePeak);
  if (quality_applies(s, is_stem)) {
    const auto& q = *s.quality;
    if (q.no_clipping) out.push_back(Rule::Clipping);
    if (q.max_dc_offset_pct) out.push_back(Rule::DcOffset);
    if (q.no_silent_files) out.push_back(Rule::Silence);
    if (q.min_headroom_db) out.push_back(Rule::Headroom);
    if (q.no_limiting) out.push_back(Rule::Limiting);
    if (q.no_dual_mono) out.push_back(Rule::DualMono);
    if (q.min_correlation) out.push_back(Rule::Phase);
  }
  return out;
}

void check_file(const spec::DeliverySpec& s, const FileFacts& file, const spec::NamingPattern* naming,
                RuleResults& results) {
  // Members are filled in declaration order. The track is copied out of the version guess when
  // there is one.
  Judge j{file, results, file.version ? std::optional<std::string>(file.version->track) : std::nullopt};
  if (file.error) {
    j.add(Rule::Readable, Outcome::Fail, "a complete, readable file", "unreadable", *file.error);
    // An error alone doesn't end the check. With a sample rate known, the header facts can still
    // be judged, and values that weren't measured are handled by the rules below. Without one,
    // every listed rule gets an unchecked entry and naming isn't judged.
    if (!file.sample_rate) {
      for (Rule rule : rules_for_file(s, file.is_stem))
        j.not_checked(rule, "",
                      fmt::format("Couldn't measure: the file couldn't be read ({}).", *file.error));
      // Needed before the early return, so that audiobook results also appear for files that
      // couldn't be read.
      if (s.audiobook) audiobook::file_rules(*s.audiobook, file, results);
      return;
    }
  }
  // This order is what callers see in the results; rules_for_file mirrors it, with naming left
  // out.
  audio_rules(s, j);
  naming_rule(s, naming, j);
  loudness_rules(s, j);
  true_peak_rule(s, j);
  quality_rules(s, j);
  if (s.audiobook) audiobook::file_rules(*s.audiobook, file, results);
}

}  // namespace quor_core::delivery
