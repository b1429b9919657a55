/*
 * Turns the measures of one audiobook file into pass, fail or not-checked results with wording for
 * people. file_rules builds one FileJudge and hands it to each rule function in turn; the judge
 * adds the path and track and appends to the shared RuleResults, so call order is report order. A
 * rule first leaves if its setting is absent, then words what is expected, then deals with a
 * missing measure, and compares last. That order matters, because the later steps dereference
 * optionals the earlier ones have checked.
 */
#include "quor-core/delivery/audiobook/audiobook_rules.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "fmt/format.h"
#include "quor-core/delivery/texts.hpp"

namespace quor_core::delivery::audiobook {

namespace {

// Room for floating-point noise: a measure may overstep its limit by a millionth and still pass.
// rms compares without it, and file_size needs a finer one.
constexpr double kSlack = 0.000001;
constexpr std::string_view kCouldntMeasure = "couldn't measure";

// Copies the matching spans in their stored order and leaves the facts as they were, so several
// rules can draw on the same list.
std::vector<quality::Span> spans_of(const BookFacts& book, quality::SpanKind kind) {
  std::vector<quality::Span> out;
  for (const auto& s : book.spans)
    if (s.kind == kind) out.push_back(s);
  return out;
}

// A range with neither bound reads "any", which room_tone turns into "any of room tone at the
// tail". Such a range still runs the rule, unlike an absent one.
std::string range_text(const SecsRange& r) {
  if (r.min && r.max) return fmt::format("{} to {} s", whole_or_tenth(*r.min), whole_or_tenth(*r.max));
  if (r.min) return fmt::format("at least {} s", whole_or_tenth(*r.min));
  if (r.max) return fmt::format("at most {} s", whole_or_tenth(*r.max));
  return "any";
}

// Holds references to the file and the results, so both must outlive it; file_rules keeps it as a
// local for one call.
class FileJudge {
 public:
  FileJudge(const FileFacts& file, RuleResults& results)
      : file_(file),
        results_(results),
        track_(file.version ? std::optional<std::string>(file.version->track) : std::nullopt) {}

  // Returns the result just added so that digital_silence and pauses can hang their spans on it
  // straight away.
  RuleResult& push(Rule rule, Outcome outcome, std::string expected, std::string found,
                   std::string evidence) {
    // The track is passed without a move because the same judge reports several results; the texts
    // belong to this one result and are moved.
    results_.push(rule, outcome, file_.rel_path, track_, std::move(expected), std::move(found),
                  std::move(evidence), true);
    return results_.last();
  }

  // The audio wasn't read: the level and timing rules can't say anything.
  void unread(Rule rule, std::string expected) {
    // The file's own error is quoted when there is one. Returning void lets a rule leave with
    // "return j.unread(...)" in one statement.
    push(rule, Outcome::NotChecked, std::move(expected), std::string(kCouldntMeasure),
         file_.error ? fmt::format("Couldn't measure: the file couldn't be read ({}).", *file_.error)
                     : std::string("Couldn't measure: the audio couldn't be decoded."));
  }

 private:
  const FileFacts& file_;
  RuleResults& results_;
  // Empty when the file has no version guess.
  std::optional<std::string> track_;
};

// Both bounds are inclusive, so -23.0 passes a minimum of -23. BookMeter rounds the level to a
// tenth first: a file at -23.04 dB is stored as -23.0 and passes too.
void rms(const AudiobookRules& r, const FileFacts& f, FileJudge& j) {
  if (!r.rms_min_db && !r.rms_max_db) return;
  const std::string expected =
      r.rms_min_db && r.rms_max_db
          ? fmt::format("{} to {} dB RMS", dec(*r.rms_min_db, 0), dec(*r.rms_max_db, 0))
      : r.rms_min_db ? fmt::format("at least {} dB RMS", dec(*r.rms_min_db, 0))
                     : fmt::format("at most {} dB RMS", dec(*r.rms_max_db, 0));
  if (!f.book) return j.unread(Rule::Rms, expected);
  // Facts without a level mean the audio was read and held no sound. That is a Fail, whereas
  // absent facts above give NotChecked.
  if (!f.book->rms_db) {
    j.push(Rule::Rms, Outcome::Fail, expected, "no sound", "Every sample is zero: the file is blank.");
    return;
  }
  const double v = *f.book->rms_db;
  const std::string found = fmt::format("{} dB", dec(v, 1));
  if (r.rms_min_db && v < *r.rms_min_db)
    j.push(Rule::Rms, Outcome::Fail, expected, found,
           fmt::format("The whole file measures {} dB RMS: too quiet.", dec(v, 1)));
  else if (r.rms_max_db && v > *r.rms_max_db)
    j.push(Rule::Rms, Outcome::Fail, expected, found,
           fmt::format("The whole file measures {} dB RMS: too loud.", dec(v, 1)));
  else
    j.push(Rule::Rms, Outcome::Pass, expected, found,
           fmt::format("The whole file measures {} dB RMS.", dec(v, 1)));
}

void peak(const AudiobookRules& r, const FileFacts& f, FileJudge& j) {
  if (!r.peak_max_db) return;
  const std::string expected = fmt::format("at most {} dBFS", dec(*r.peak_max_db, 0));
  if (!f.book) return j.unread(Rule::PeakLevel, expected);
  if (!f.book->peak_db) {
    j.push(Rule::PeakLevel, Outcome::Fail, expected, "no sound", "Every sample is zero: the file is blank.");
    return;
  }
  const double v = *f.book->peak_db;
  // The limit itself passes. BookMeter's peak is already rounded to a tenth, so -2.96 arrives as
  // -3.0 and is within a limit of -3.
  const bool over = v > *r.peak_max_db + kSlack;
  j.push(Rule::PeakLevel, over ? Outcome::Fail : Outcome::Pass, expected, fmt::format("{} dBFS", dec(v, 1)),
         fmt::format("The highest sample is {} dBFS{}.", dec(v, 1), over ? ", over the limit" : ""));
}

void noise_floor(const AudiobookRules& r, const FileFacts& f, FileJudge& j) {
  if (!r.noise_floor_max_db) return;
  const std::string expected = fmt::format("at most {} dB RMS", dec(*r.noise_floor_max_db, 0));
  if (!f.book) return j.unread(Rule::NoiseFloor, expected);
  const auto& b = *f.book;
  // The audio was read, but no usable quiet stretch was found. The digital silence total picks
  // which of the two reasons is given.
  if (!b.noise_floor_db) {
    j.push(
        Rule::NoiseFloor, Outcome::NotChecked, expected, std::string(kCouldntMeasure),
        b.digital_silence_secs > 0
            ? "Couldn't measure: every quiet stretch is digital silence, so there's no room tone to read the "
              "noise floor from."
            : "Couldn't measure: the file is too short to find a quiet half second.");
    return;
  }
  // Lower is better here: -58.2 against a limit of -60 is over and fails.
  const bool over = *b.noise_floor_db > *r.noise_floor_max_db + kSlack;
  const std::string at =
      b.noise_floor_at_secs ? fmt::format(" (quietest half second at {})", mmss(*b.noise_floor_at_secs)) : "";
  j.push(Rule::NoiseFloor, over ? Outcome::Fail : Outcome::Pass, expected,
         fmt::format("{} dB", dec(*b.noise_floor_db, 1)),
         fmt::format("The noise floor measures {} dB RMS{}{}.", dec(*b.noise_floor_db, 1), at,
                     over ? ": too much background noise" : ""));
}

void digital_silence(const AudiobookRules& r, const FileFacts& f, FileJudge& j) {
  if (!r.no_digital_silence) return;
  const std::string expected = "no digital silence (real room tone)";
  if (!f.book) return j.unread(Rule::DigitalSilence, expected);
  const auto& b = *f.book;
  auto spans = spans_of(b, quality::SpanKind::DigitalSilence);
  // The total decides, not the span list: BookMeter caps the spans it stores but keeps adding to
  // the total.
  const bool any = b.digital_silence_secs > 0;
  // The meter sorts spans by start time, so the front one is the earliest.
  const std::string first = spans.empty() ? "" : fmt::format(", first at {}", mmss(spans.front().start_secs));
  auto& res = j.push(Rule::DigitalSilence, any ? Outcome::Fail : Outcome::Pass, expected,
                     fmt::format("{} s", dec(b.digital_silence_secs, 1)),
                     any ? fmt::format("{} s of exact zeros{}: retailers want room tone, not dead air.",
                                       dec(b.digital_silence_secs, 1), first)
                         : std::string("No stretch of exact zeros (0.25 s or longer)."));
  // Moved last, because the "first at" text above still reads the list.
  res.spans = std::move(spans);
}

// Takes the range itself rather than the whole rule set, so one function serves both ends of the
// file; head picks the measure, the flag and the wording.
void room_tone(const std::optional<SecsRange>& range, bool head, const FileFacts& f, FileJudge& j) {
  if (!range) return;
  const std::string_view where = head ? "head" : "tail";
  const std::string expected = fmt::format("{} of room tone at the {}", range_text(*range), where);
  if (!f.book) return j.unread(Rule::RoomTone, expected);
  const auto& b = *f.book;
  const auto secs = head ? b.head_secs : b.tail_secs;
  if (!secs) {
    j.push(
        Rule::RoomTone, Outcome::NotChecked, expected, std::string(kCouldntMeasure),
        "Couldn't measure: no speech found in the file, so there's no first or last word to measure from.");
    return;
  }
  std::string evidence = head ? fmt::format("{} s before the first word.", dec(*secs, 2))
                              : fmt::format("{} s after the last word.", dec(*secs, 2));
  // Starts as a failure, and the last branch alone clears it. Digital silence is tested first, so
  // a head of 1.5 s fails a range of 1 to 5 s if part of it is exact zeros, and just one reason is
  // given.
  bool fail = true;
  if (head ? b.head_digital : b.tail_digital)
    evidence += " Part of it is digital silence, not room tone.";
  else if (range->min && *secs < *range->min - kSlack)
    evidence += " Too short.";
  else if (range->max && *secs > *range->max + kSlack)
    evidence += " Too long.";
  else
    fail = false;
  j.push(Rule::RoomTone, fail ? Outcome::Fail : Outcome::Pass, expected,
         fmt::format("{} s ({})", dec(*secs, 2), where), std::move(evidence));
}

void pauses(const AudiobookRules& r, const FileFacts& f, FileJudge& j) {
  if (!r.max_pause_secs) return;
  const std::string expected = fmt::format("pauses at most {} s", whole_or_tenth(*r.max_pause_secs));
  if (!f.book) return j.unread(Rule::Pauses, expected);
  const auto& b = *f.book;
  // Empty means no speech at all. Speech without a gap comes from the meter as 0 and is judged
  // below.
  if (!b.longest_pause_secs) {
    j.push(Rule::Pauses, Outcome::NotChecked, expected, std::string(kCouldntMeasure),
           "Couldn't measure: no speech found in the file.");
    return;
  }
  const double v = *b.longest_pause_secs;
  const bool over = v > *r.max_pause_secs + kSlack;
  const std::string at = b.longest_pause_at_secs ? fmt::format(" at {}", mmss(*b.longest_pause_at_secs)) : "";
  auto& res =
      j.push(Rule::Pauses, over ? Outcome::Fail : Outcome::Pass, expected, fmt::format("{} s", dec(v, 1)),
             fmt::format("The longest pause between words is {} s{}{}.", dec(v, 1), at,
                         over ? ": check nothing's missing there" : ""));
  // The meter picked these spans by the pause limit it was built with. They are attached whatever
  // the outcome.
  res.spans = spans_of(b, quality::SpanKind::LongPause);
}

void bit_rate(const AudiobookRules& r, const FileFacts& f, FileJudge& j) {
  // Other formats get no result at all, not even NotChecked, and neither does an MP3 when both
  // settings are off.
  if (f.format != spec::FileFormat::Mp3 || (!r.mp3_constant_bit_rate && !r.mp3_min_kbps)) return;
  std::string expected;
  if (r.mp3_constant_bit_rate) expected = "constant bit rate (CBR)";
  // The comma appears when both demands are set: "constant bit rate (CBR), 192 kbps or higher".
  if (r.mp3_min_kbps)
    expected += fmt::format("{}{} kbps or higher", expected.empty() ? "" : ", ", *r.mp3_min_kbps);
  if (!f.mp3) {
    j.push(Rule::BitRate, Outcome::NotChecked, expected, std::string(kCouldntMeasure),
           "Couldn't measure: Zelv couldn't walk this MP3's frames (damaged, or not MPEG Layer III).");
    return;
  }
  const auto& m = *f.mp3;
  const std::string found = m.constant ? fmt::format("CBR {} kbps", m.kbps)
                                       : fmt::format("VBR {}\u2013{} kbps", m.min_kbps, m.max_kbps);
  std::string evidence = fmt::format("Read from {} frame headers: {}.", m.frames, found);
  // The two checks are independent, so a file can fail both and carry both sentences: a VBR 128 to
  // 160 file against constant 192 does.
  bool fail = false;
  if (r.mp3_constant_bit_rate && !m.constant) {
    evidence += " The bit rate varies; retailers ask for a constant one.";
    fail = true;
  }
  // The lowest rate counts, so one slow stretch fails the file. The constant case compares the
  // same field, so min_kbps must be filled in there as well.
  if (r.mp3_min_kbps && m.min_kbps < *r.mp3_min_kbps) {
    evidence += " Some or all of it is below the lowest rate allowed.";
    fail = true;
  }
  j.push(Rule::BitRate, fail ? Outcome::Fail : Outcome::Pass, expected, found, std::move(evidence));
}

void file_length(const AudiobookRules& r, const FileFacts& f, FileJudge& j) {
  if (!r.max_file_secs) return;
  // The setting is in seconds and the text in minutes: 7200 reads "at most 120 min", and a file of
  // 7260 s is reported as "121 min".
  const std::string expected = fmt::format("at most {} min", whole_or_tenth(*r.max_file_secs / 60));
  if (!f.duration_secs) {
    j.push(Rule::FileLength, Outcome::NotChecked, expected, std::string(kCouldntMeasure),
           "Couldn't measure: the file's length is unknown.");
    return;
  }
  const double secs = *f.duration_secs;
  const bool over = secs > *r.max_file_secs + kSlack;
  j.push(Rule::FileLength, over ? Outcome::Fail : Outcome::Pass, expected,
         fmt::format("{} min", whole_or_tenth(secs / 60)),
         fmt::format("The file is {} long{}.", mmss(secs), over ? ": split it into shorter parts" : ""));
}

void file_size(const AudiobookRules& r, const FileFacts& f, FileJudge& j) {
  if (!r.max_file_mb) return;
  const std::string expected = fmt::format("at most {} MB", whole_or_tenth(*r.max_file_mb));
  if (!f.size_bytes) {
    j.push(Rule::FileSize, Outcome::NotChecked, expected, std::string(kCouldntMeasure),
           "Couldn't measure: the file's size couldn't be read.");
    return;
  }
  // A megabyte here is 1,000,000 bytes, not 1,048,576.
  const double mb = static_cast<double>(*f.size_bytes) / 1'000'000.0;
  // One byte is 0.000001 MB, as large as kSlack, so this slack is a thousand times finer. With a
  // cap of 200 MB, 200,000,000 bytes pass and 200,000,001 fail.
  const bool over = mb > *r.max_file_mb + 0.000000001;
  j.push(Rule::FileSize, over ? Outcome::Fail : Outcome::Pass, expected,
         fmt::format("{} MB", whole_or_tenth(mb)),
         fmt::format("The file is {} MB{}.", whole_or_tenth(mb), over ? ": over the cap" : ""));
}

}  // namespace

std::string whole_or_tenth(double value) {
  // The tolerance hides arithmetic noise but not a real excess: 2.0000000001 gives "2", while
  // 200.000001 gives "200.0", which tells a file just over the cap from one exactly on it.
  if (std::abs(value - std::round(value)) <= 0.000000001) return dec(std::round(value), 0);
  return dec(value, 1);
}

// Each call adds at most one result, so there are ten at most. Callers that read results by
// position, as the tests do, depend on this order and on which settings are present.
void file_rules(const AudiobookRules& rules, const FileFacts& file, RuleResults& results) {
  FileJudge j(file, results);
  rms(rules, file, j);
  peak(rules, file, j);
  noise_floor(rules, file, j);
  digital_silence(rules, file, j);
  room_tone(rules.head_room_tone, true, file, j);
  room_tone(rules.tail_room_tone, false, file, j);
  pauses(rules, file, j);
  bit_rate(rules, file, j);
  file_length(rules, file, j);
  file_size(rules, file, j);
}

}  // namespace quor_core::delivery::audiobook
