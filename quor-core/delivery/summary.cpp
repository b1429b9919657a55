/*
 * Turns the results of a delivery check into plain English for the person sending it. summarise
 * drives the work: it groups the results that didn't pass by subject, gives each a kind, a place
 * and a fix, writes a verdict per subject, sorts worst first, then picks one headline. Fixes come
 * from fix_for, which deals with unchecked material first and leaves the rest to rule_fix. Some
 * wording steers the logic: item kinds are compared as strings and evidence is searched for
 * phrases, so rewording either can change the outcome. The headline uses the report's own counts
 * beside its results, so the two must agree.
 */
#include "quor-core/delivery/plain.hpp"

#include <algorithm>
#include <utility>

#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/texts.hpp"

namespace quor_core::delivery::plain {

namespace {

// The match is case-sensitive and on exact text, so the phrases passed in must follow the wording
// of the evidence letter for letter.
bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// "a", "a and b", "a, b, c and 2 more".
std::string names_of(const std::vector<std::string>& names) {
  // Five names or more are cut to three, while four are listed in full: "a, b, c and d" is no
  // longer than a list ending in "and 1 more". The remainder named at the end is therefore at
  // least 2.
  constexpr std::size_t kShown = 3;
  std::string out;
  const std::size_t shown = names.size() > kShown + 1 ? kShown : names.size();
  for (std::size_t i = 0; i < shown; ++i) {
    // The last name gets " and " only when nothing was cut. In a cut list it gets a comma, because
    // the "and 2 more" added after the loop brings its own "and".
    if (i > 0) out += i + 1 == shown && shown == names.size() ? " and " : ", ";
    out += names[i];
  }
  if (shown < names.size()) out += fmt::format(" and {} more", names.size() - shown);
  return out;
}

// Advice for a result whose rule was really measured; fix_for has already dealt with left-out,
// partly unchecked and unmeasured ones. Several answers put the expected text straight into a
// sentence, so it has to read well after words such as "as", "at" or "fit".
std::string rule_fix(const RuleResult& r) {
  const std::string& e = r.expected;
  switch (r.rule) {
    case Rule::Readable: return "Export or copy the file again; it's damaged or incomplete.";
    case Rule::Format: return fmt::format("Export it again as {}.", e);
    case Rule::SampleRate:
      return fmt::format(
          "Export it again at {} (from the session, rather than converting a finished file, where you can).",
          e);
    case Rule::BitDepth: return fmt::format("Export it again at {}.", e);
    case Rule::Channels: return fmt::format("Export it again as {}.", e);
    case Rule::Naming: return fmt::format("Rename it to fit {}.", e);
    case Rule::Loudness:
      return "Turn the whole mix up or down to the target (gain only, after any limiter), then re-check true "
             "peak.";
    case Rule::TruePeak:
      return "Lower the peaks with a true-peak limiter set below the ceiling, or turn the mix down, then "
             "re-export.";
    case Rule::Versions:
      // A warning here means a candidate was found but is uncertain, so the advice is to confirm
      // it. Other outcomes ask for the version to be added, its name lower-cased to sit inside the
      // sentence.
      if (r.outcome == Outcome::Warn)
        return "Listen to confirm it's the right version, or rename it so it's clear.";
      return fmt::format("Add the {} (or rename it if it's there under another name).", text::to_lower(e));
    case Rule::Stems:
      return "Add the track's stems, in a folder named \"Stems\" or with \"stem\" in their names.";
    case Rule::LengthVariance:
      return "Export it again with the same start and end as the full mix (or the exact cutdown length).";
    case Rule::NullTest:
      return "Export the stems again from the same session as the mix, with the master bus clean (no limiter "
             "or bus "
             "processing), and re-check.";
    case Rule::Clipping:
      return "Turn down before the export (or the plugin that clips) and export again; clipped peaks can't "
             "be "
             "repaired afterwards.";
    case Rule::DcOffset:
      return "Run a DC offset removal (or a high-pass at 10\u201320 Hz) on the source and export again.";
    case Rule::Silence:
      return "Check the export: the track may have been muted, empty or routed elsewhere. Export it again, "
             "or leave "
             "it out if it should be silent.";
    case Rule::Headroom:
      return "Turn the export down until the loudest peak leaves the headroom asked for. Don't add a limiter "
             "to get "
             "there.";
    case Rule::Limiting:
      return "Take the limiter (or maximiser) off the master bus and export again with headroom. Listen "
             "first: this "
             "is a guess.";
    case Rule::DualMono: return "Send it as a mono file, or export the real stereo source if there is one.";
    case Rule::Phase:
      return "Check those parts in mono: flip polarity or fix the stereo widener/miking that puts left and "
             "right "
             "against each other.";
    case Rule::ShortTermLoudness:
      return "Bring down the loudest moments (ride the level or compress gently there) and re-check.";
    case Rule::LoudnessRange:
      // Chooses between too little range and too much. A found text such as "0.8" starts with '0'
      // and gets the advice to let levels differ more, while "14" gets the advice to even them
      // out. The empty test must come first, since front() on an empty string is undefined.
      if ((!r.found.empty() && r.found.front() == '0') || has(r.evidence, "measures 0"))
        return "Let quiet and loud parts differ more (less compression), or ask whether the range rule fits "
               "this kind "
               "of material.";
      return "Even out quiet and loud parts (gentle compression or level rides) until the range fits.";
    case Rule::StemsTogether:
      return "Export every stem from the same start point to the same end point (the whole song), so they "
             "line up "
             "when dropped in at the start.";
    case Rule::Rms:
      // The direction comes only from the evidence wording: "too quiet" asks for more level, and
      // anything else is treated as too loud.
      if (has(r.evidence, "too quiet"))
        return "Raise the chapter's level (normalise or a gentle compressor and gain), then re-check peak "
               "and noise "
               "floor.";
      return "Bring the chapter's level down (gain, or less compression), then re-check.";
    case Rule::PeakLevel:
      return "Lower the peaks with a limiter set below the limit (or turn the file down), then re-check RMS.";
    case Rule::NoiseFloor:
      return "Reduce background noise: gentle noise reduction or a re-record in a quieter room; a noise gate "
             "between "
             "sentences is usually rejected as unnatural.";
    case Rule::DigitalSilence:
      return "Replace the dead air with room tone recorded in the same room (most editors can fill a "
             "selection with "
             "it).";
    case Rule::RoomTone:
      return "Trim or add room tone at the start or end so it fits (room tone, not silence).";
    case Rule::Pauses:
      return "Listen at that time: shorten the pause, or check that nothing was cut out by mistake.";
    case Rule::BitRate:
      return "Export the MP3 again at a constant bit rate (CBR) at or above the rate asked, from the WAV "
             "master "
             "(never re-encode an MP3).";
    case Rule::FileLength:
      return "Split the chapter into two files at a natural break, with a spoken \"continued\" heading on "
             "the second.";
    case Rule::FileSize:
      return "Split the file, export at the bit rate asked (not higher), or use mono for voice-only books.";
    case Rule::Consistency:
      return "Export every file with the same settings (format, sample rate, mono or stereo, bit rate) and "
             "matching "
             "levels.";
    case Rule::Credits:
      return "Add the credits as their own file, named so it's clear (e.g. \"00 Opening Credits\", \"99 "
             "Closing "
             "Credits\").";
    case Rule::RetailSample:
      // When the evidence says a preview is made elsewhere, the sample is surplus, so the advice
      // turns round from adding one to removing it.
      if (has(r.evidence, "makes its own preview")) return "Leave the sample file out of this upload.";
      return "Add a retail sample of the length asked, named \"Retail Sample\" (no credits, music or "
             "explicit "
             "content).";
    case Rule::ChapterNumbering:
      return "Rename the chapters so each has one number, in order with no gaps, padded with zeros (01, 02 "
             "\u2026 "
             "10).";
    case Rule::BookNaming: {
      // The expected text may already begin with "named ", which would read badly inside the
      // brackets. The prefix is six characters, and the loop strips repeats too, so "named named
      // X" becomes "X". The view points into the result's own string, which outlives the call to
      // format.
      std::string_view pattern = e;
      while (pattern.starts_with("named ")) pattern.remove_prefix(6);
      return fmt::format("Rename the files to the distributor's pattern ({}), with the book's real ISBN.",
                         pattern);
    }
    case Rule::MetadataRequired:
      return "Open the folder in Metadata, fill in the missing fields and write tagged copies (Zelv never "
             "fills them "
             "in by itself).";
    case Rule::MetadataCodes:
      return "Correct the code in Metadata: copy it again from the registration (PPL/RIAA for ISRC, the "
             "society for "
             "ISWC and IPI) rather than retyping it.";
    case Rule::MetadataConsistent:
      return "Decide which value is right, then set it on every version and stem of the track in Metadata "
             "(select "
             "them together) and write tagged copies.";
  }
  // Every case above returns, so this is reached only by a rule value without a case; the item
  // would then show no advice. A new rule needs its own case.
  return {};
}

}  // namespace

// Tests run from the most special state to the most general, and the first match wins. Left-out
// and partly unchecked results come before the outcome test, because their remedy is about getting
// the file into the check rather than about the rule.
std::string fix_for(const RuleResult& r) {
  if (is_left_out(r))
    return "If it's part of what you're sending, put it in the delivery as ordinary files and check again; "
           "if it isn't, take it out of the delivery.";
  if (leaves_part_unchecked(r)) {
    // The found text is compared with shared constants to learn why part of the delivery went
    // unchecked. A value that matches none of them gets the general advice about presence and
    // permissions.
    if (r.found == kFoundLink)
      return "Put the file itself in the delivery in place of the link, then check again.";
    if (r.found == kFoundTooDeep)
      return "Move what's in it nearer the top of the delivery, then check again.";
    if (r.found == kFoundPastLimit)
      return "Check the rest on its own: split the delivery into folders of fewer files and check each one.";
    return "Make sure it's there and that Zelv may read it (check its permissions), then check again.";
  }
  if (r.outcome == Outcome::NotChecked) {
    // Asked before the other phrases, so a rule that doesn't apply never sends the user off to
    // measure or export anything.
    if (has(r.evidence, "Doesn't apply")) return "Nothing to do: the rule doesn't apply to this file.";
    if (has(r.evidence, "dialogue"))
      return "Measure the dialogue with a dialogue-gated meter (such as Dolby Dialogue Intelligence) and "
             "note the "
             "reading with the delivery.";
    if (has(r.evidence, "couldn't be read") || has(r.evidence, "decoded"))
      return "Export the file again and re-check; until then this rule hasn't been checked.";
    return "Check this by ear or with a meter: Zelv couldn't measure it, so it hasn't passed.";
  }
  return rule_fix(r);
}

// Lists at most four places, then the number left over: six spans give four times "and 2 more".
// The 4 in the loop, the test and the subtraction must change together.
std::string where_text(const std::vector<quality::Span>& spans) {
  if (spans.empty()) return {};
  std::string out;
  for (std::size_t i = 0; i < spans.size() && i < 4; ++i) {
    if (i > 0) out += ", ";
    const auto& s = spans[i];
    // A span shorter than 0.2 seconds is shown by its start alone: 12.0 to 12.1 gives one time,
    // 12.0 to 14.5 gives a range.
    out += s.end_secs - s.start_secs >= 0.2 ? fmt::format("{}\u2013{}", mmss(s.start_secs), mmss(s.end_secs))
                                            : mmss(s.start_secs);
  }
  if (spans.size() > 4) out = fmt::format("{} and {} more", out, spans.size() - 4);
  return out;
}

std::string counts_line(const Counts& c) {
  std::string out = fmt::format("{} passed", c.pass);
  if (c.fail > 0) out += fmt::format(" \u00B7 {} failed", c.fail);
  // A failed rule whose severity is only a warning is counted with the warnings, as summarise also
  // does for its items and headline. The passed count is shown even at zero; the other parts
  // appear only above zero.
  const auto w = c.warn + c.fail_warning_only;
  if (w > 0) out += fmt::format(" \u00B7 {}", text::count(w, "warning", "warnings"));
  if (c.not_checked > 0) out += fmt::format(" \u00B7 {} couldn't measure", c.not_checked);
  return out;
}

PlainSummary summarise(const DeliveryReport& report) {
  PlainSummary out;
  out.counts = counts_line(report.counts);
  // Stops before the headline choice below, where a report with no results and zero counts would
  // otherwise reach "every rule passed".
  if (report.results.empty()) {
    out.headline = "Nothing was checked: the spec has no rules yet.";
    return out;
  }
  for (const auto& r : report.results) {
    // A subject whose results all pass never gets a card.
    if (r.outcome == Outcome::Pass) continue;
    auto file = std::find_if(out.files.begin(), out.files.end(),
                             [&](const PlainFile& f) { return f.subject == r.subject; });
    if (file == out.files.end()) {
      out.files.push_back(PlainFile{r.subject, {}, {}});
      // push_back may move the vector's storage and invalidate iterators, so the position is taken
      // afresh from the new end.
      file = out.files.end() - 1;
    }
    PlainItem item;
    const bool fails = r.outcome == Outcome::Fail && r.severity == spec::Severity::MustPass;
    const bool unchecked = leaves_part_unchecked(r);
    const bool blocks = fails || unchecked;
    // The first true test names the kind, so a must-pass failure that also leaves part unchecked
    // is a "fail". What reaches "warning" is a Warn outcome or a failure of warning-only severity.
    item.kind = fails                              ? "fail"
                : unchecked                        ? std::string(kNotCheckedKind)
                : is_left_out(r)                   ? std::string(kLeftOutKind)
                : r.outcome == Outcome::NotChecked ? "couldn't measure"
                                                   : "warning";
    item.what = fmt::format("{}: {}", rule_label(r.rule), r.evidence);
    // Spans are ignored for unchecked and left-out material, as the problem covers the whole of
    // it. Without spans, the text says "track" only when the subject is the track itself.
    if (unchecked || is_left_out(r))
      item.where = "all of it";
    else if (!r.spans.empty())
      item.where = where_text(r.spans);
    else
      item.where = r.track && *r.track == r.subject ? "the whole track" : "the whole file";
    // A fix already carried by the result takes precedence over the generated one.
    item.fix = r.fix.empty() ? fix_for(r) : r.fix;
    item.blocks = blocks;
    file->items.push_back(std::move(item));
  }
  for (auto& f : out.files) {
    std::uint64_t b = 0, u = 0, w = 0, c = 0, l = 0;
    for (const auto& i : f.items) {
      b += i.kind == "fail" ? 1 : 0;
      u += i.kind == kNotCheckedKind ? 1 : 0;
      l += i.kind == kLeftOutKind ? 1 : 0;
      w += i.kind == "warning" ? 1 : 0;
      c += i.kind == "couldn't measure" ? 1 : 0;
    }
    // The verdict counts every item the card lists.
    std::vector<std::string> also;
    // Extras are gathered only where the verdict below will show them: parts and warnings only
    // beside a failure, unmeasured rules beside a failure or a warning.
    if (b > 0 && u > 0) also.push_back(text::count(u, "part not checked", "parts not checked"));
    if (b > 0 && w > 0) also.push_back(text::count(w, "warning", "warnings"));
    if ((b > 0 || w > 0) && c > 0)
      also.push_back(fmt::format("{} not measured", text::count(c, "rule", "rules")));
    std::string tail;
    // Joins the extras to the sentence: one gives ", and A", two give ", A and B", three give ",
    // A, B and C".
    for (std::size_t i = 0; i < also.size(); ++i)
      tail += fmt::format("{}{}", i + 1 == also.size() ? (i == 0 ? ", and " : " and ") : ", ", also[i]);
    // The worst state present decides the verdict. The last branch can rely on at least one
    // unmeasured rule, since a card is only created together with an item and the other kinds are
    // ruled out by then.
    if (b > 0)
      f.verdict = fmt::format("Fails: {} to fix{}", text::count(b, "thing", "things"), tail);
    else if (u > 0)
      f.verdict = "Not checked, so the delivery can't pass";
    else if (l > 0)
      f.verdict = "Left out, so not checked";
    else if (w > 0)
      f.verdict = fmt::format("Passes, with {}{}", text::count(w, "warning", "warnings"), tail);
    else
      f.verdict = fmt::format("Not fully checked: {} couldn't be measured", text::count(c, "rule", "rules"));
    std::stable_sort(f.items.begin(), f.items.end(), [](const PlainItem& a, const PlainItem& b2) {
      // False sorts before true, so negating puts blocking items first, then warnings, then the
      // rest. The stable sort keeps report order within each group.
      return std::pair(!a.blocks, a.kind != "warning") < std::pair(!b2.blocks, b2.kind != "warning");
    });
  }
  auto key = [](const PlainFile& f) {
    const bool blocking =
        std::any_of(f.items.begin(), f.items.end(), [](const PlainItem& i) { return i.blocks; });
    const bool warning =
        std::any_of(f.items.begin(), f.items.end(), [](const PlainItem& i) { return i.kind == "warning"; });
    // Cards follow the same order as their items: blocking, then with warnings, then others. Ties
    // go by subject regardless of case, and a blocking card that also has warnings precedes one
    // without.
    return std::tuple(!blocking, !warning, text::to_lower(f.subject));
  };
  std::stable_sort(out.files.begin(), out.files.end(),
                   [&](const PlainFile& a, const PlainFile& b) { return key(a) < key(b); });

  const auto& c = report.counts;
  // Counts cards holding a real failure; a card that blocks only because it went unchecked is not
  // included.
  std::uint64_t failing_files = 0;
  for (const auto& f : out.files)
    if (std::any_of(f.items.begin(), f.items.end(), [](const PlainItem& i) { return i.kind == "fail"; }))
      ++failing_files;
  // Counted from the results rather than from item kinds, because a result that both fails and
  // leaves part unchecked is listed as "fail" and would be missed.
  const auto unchecked =
      static_cast<std::uint64_t>(std::count_if(report.results.begin(), report.results.end(),
                                               [](const RuleResult& r) { return leaves_part_unchecked(r); }));
  std::vector<std::string> left_out;
  for (const auto& r : report.results)
    if (is_left_out(r)) left_out.push_back(fmt::format("\"{}\"", r.subject));
  // Takes unchecked and left-out results off the not-checked count, leaving rules that ran but
  // couldn't be measured: 5 with 1 unchecked and 1 left out gives 3. The min stops the unsigned
  // subtraction from wrapping: 1 with the same two gives 0.
  const auto unmeasured = c.not_checked - std::min<std::uint64_t>(c.not_checked, unchecked + left_out.size());
  const auto warnings = c.warn + c.fail_warning_only;
  // Headlines are tried from worst to best, so "Ready to send" appears only with no failures and
  // nothing unchecked, left out or unmeasured.
  if (c.fail > 0) {
    std::string tail;
    // The "and" belongs to the last clause, so this one drops it when the unmeasured clause
    // follows.
    if (unchecked > 0 || !left_out.empty())
      tail += unmeasured > 0 ? ", part of the delivery couldn't be checked"
                             : ", and part of the delivery couldn't be checked";
    if (unmeasured > 0)
      tail += fmt::format(", and {} couldn't be measured", text::count(unmeasured, "rule", "rules"));
    out.headline =
        fmt::format("Not ready to send: {} to fix in {}{}.", text::count(c.fail, "problem", "problems"),
                    text::count(failing_files, "file or track", "files or tracks"), tail);
  } else if (unchecked > 0) {
    out.headline = "Not ready to send: part of the delivery couldn't be checked, so it can't pass yet.";
  } else if (!left_out.empty()) {
    out.headline = fmt::format(
        "Nothing failed, but audio in {} was left out and not checked{}, so this isn't a full pass.",
        names_of(left_out),
        unmeasured > 0
            ? fmt::format(", and {} couldn't be measured", text::count(unmeasured, "rule", "rules"))
            : std::string());
  } else if (c.not_checked > 0) {
    // No unchecked or left-out results remain at this point, so the raw count equals the
    // unmeasured one.
    out.headline = fmt::format(
        "Nothing failed, but {} couldn't be measured, so this isn't a full pass: check {} by hand.",
        text::count(c.not_checked, "rule", "rules"), text::by_count(c.not_checked, "it", "them"));
  } else if (warnings > 0) {
    out.headline =
        fmt::format("Ready to send, with {} worth a look.", text::count(warnings, "warning", "warnings"));
  } else {
    out.headline = "Ready to send: every rule passed.";
  }
  return out;
}

}  // namespace quor_core::delivery::plain
