/*
 * Turns a checked delivery's report into a document, as a PDF laid out through `doc::Flow` and as
 * an HTML page. `pdf` and `html` walk the report section by section and take their wording, looks
 * and row order from the same helpers, so a result reads alike in both. `spec_lines`, `subtitle`,
 * `ordered`, `qc_table` and `package_kinds` decide what is shown; the two renderers decide how.
 * The helpers return plain text, which `html` has to escape, and several return pointers into the
 * report, which must outlive them.
 */
#include "quor-core/documents/delivery_document.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/file_rules.hpp"
#include "quor-core/delivery/plain.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/spec/spec_check.hpp"
#include "quor-core/delivery/texts.hpp"
#include "quor-core/delivery/track_rules.hpp"
#include "quor-core/delivery/verdict.hpp"
#include "quor-core/documents/html_csv.hpp"
#include "quor-core/documents/page_flow.hpp"

namespace quor_core::delivery::document {
namespace {

// Whole kilohertz are shown without a decimal and others with one: 48000 gives "48 kHz" and 44100
// gives "44.1 kHz". The small tolerance absorbs rounding in the division.
std::string rate_text(std::uint32_t hz) {
  const double khz = hz / 1000.0;
  if (std::abs(khz - std::round(khz)) < 1e-9) return fmt::format("{:.0f} kHz", khz);
  return fmt::format("{:.1f} kHz", khz);
}

// Turns each value into text with `words` and leaves the joining to `or_list`, so the lists in the
// spec lines read the same way.
template <typename T, typename F>
std::string or_list_of(const std::vector<T>& values, F&& words) {
  std::vector<std::string> items;
  items.reserve(values.size());
  for (const T& v : values) items.emplace_back(words(v));
  return or_list(items);
}

// How one outcome looks: its label, its style class and its colour in the PDF.
struct Look {
  // Both views point at string literals, so a Look can be copied and kept without owning anything.
  std::string_view label;
  std::string_view css;
  quor_core::pdf::Colour colour;
};

Look look_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::Pass: return {"Pass", "pass", doc::kPass};
    case Outcome::Fail: return {"Fail", "fail", doc::kCrit};
    case Outcome::Warn: return {"Check", "warn", doc::kWarn};
    case Outcome::NotChecked: return {"Couldn't measure", "notChecked", doc::kFaint};
  }
  // Reached only by a value outside the enum; it then shows as unmeasured rather than as a pass.
  // Leaving `default` out of the switch lets the compiler warn when an outcome is added.
  return {"Couldn't measure", "notChecked", doc::kFaint};
}

// Both parts are needed: a result whose outcome is already Warn isn't a failure and keeps its
// "Check" label.
bool fails_as_warning(const RuleResult& r) {
  return r.outcome == Outcome::Fail && r.severity == spec::Severity::WarningOnly;
}

// A failure that doesn't fail the delivery reads as one and is coloured as a warning.
Look look_of(const RuleResult& r) {
  if (fails_as_warning(r)) return {"Fail (warning only)", "warn", doc::kWarn};
  return look_of(r.outcome);
}

// The verdict's colour follows whether the delivery passed; a pass with anything left unmeasured
// is not shown as a clean pass, since "couldn't measure" is never a pass.
Look verdict_look(const DeliveryReport& report) {
  // The order decides: a failed delivery stays red even if some rules couldn't be measured. A
  // passed one with 2 unmeasured rules turns grey, and only a passed one with none turns green.
  if (!report.passed) return look_of(Outcome::Fail);
  if (report.counts.not_checked > 0) return look_of(Outcome::NotChecked);
  return look_of(Outcome::Pass);
}

// The item's bar: must-pass failures red, warnings amber, anything else grey.
Look item_look(const plain::PlainItem& item) {
  // `blocks` is asked first, so an item that blocks the delivery is red whatever its kind says.
  if (item.blocks) return look_of(Outcome::Fail);
  if (item.kind == "warning") return look_of(Outcome::Warn);
  return look_of(Outcome::NotChecked);
}

// Empty for measured results. Otherwise it starts with a space, so it can follow the evidence
// directly. The HTML form is finished markup and must be inserted without escaping.
std::string_view unmeasured_tag(const RuleResult& r, bool html) {
  if (r.measured) return "";
  if (r.rule == Rule::Limiting) return html ? " <span class=\"tag\">A guess</span>" : " (a guess)";
  return html ? " <span class=\"tag\">From the name</span>" : " (from the name)";
}

struct Cell {
  std::string text;
  Look look;
};

// Looks through what was found for one version kind in one track. A single find above low
// confidence gives "Yes", even next to a doubtful one; doubtful finds alone give "Probably". With
// no find, the cell says "Missing" if the spec asks for the kind and shows a dash if it doesn't.
Cell package_cell(const DeliveryReport& report, const versions::TrackVersions& track,
                  versions::VersionKind kind) {
  bool sure = false;
  bool likely = false;
  for (const auto& found : track.found) {
    if (found.kind != kind) continue;
    if (found.confidence == music_model::Confidence::Low)
      likely = true;
    else
      sure = true;
  }
  if (sure) return {"Yes", look_of(Outcome::Pass)};
  if (likely) return {"Probably", look_of(Outcome::Warn)};
  if (std::ranges::find(report.spec.versions, kind) != report.spec.versions.end())
    return {"Missing", look_of(Outcome::Fail)};
  return {"\u2013", look_of(Outcome::NotChecked)};
}

// The stems cell: a count (ink), "Missing" when stems are required, else a dash.
struct StemsCell {
  std::string text;
  quor_core::pdf::Colour colour;
  // Lets `html` draw the cell as a red pill; `pdf` needs just the colour.
  bool missing = false;
};

// Stems that are there are counted whether or not the spec requires them; the requirement matters
// only when there are none.
StemsCell stems_cell(const DeliveryReport& report, const versions::TrackVersions& track) {
  if (!track.stems.empty()) return {std::to_string(track.stems.size()), doc::kInk};
  if (report.spec.require_stems) return {"Missing", doc::kCrit, true};
  return {"\u2013", doc::kFaint};
}

Look null_look(const nulltest::NullResult& r) {
  // `passed` is optional, and unset means the test gave no verdict. Its presence has to be checked
  // before its value is read, and the result is then grey, neither pass nor fail.
  if (!r.passed) return look_of(Outcome::NotChecked);
  return look_of(*r.passed ? Outcome::Pass : Outcome::Fail);
}

std::string residual_text(const nulltest::NullResult& r) {
  // Without a residual there is no figure to print, so the text names the silent mix instead. A
  // residual of -62.34 reads "-62.3 dB left over".
  if (!r.residual_db) return "silent mix";
  return fmt::format("{:.1f} dB left over", *r.residual_db);
}

// A title made up of white space counts as empty and gets the default.
std::string title_of(const brand::Branding& branding) {
  const std::string_view title = text::trim_white_space(branding.title);
  return title.empty() ? std::string("Delivery report") : std::string(title);
}

constexpr std::string_view kClosingNote =
    "Checked with Zelv Audio. The folder was only read: nothing in it was changed. Versions are "
    "recognised from file names and lengths, and master limiting is a guess from the peaks; "
    "everything else is read or measured from the files. \"Couldn't measure\" is never a pass.";

// The sort key for `ordered`: what needs attention comes first and passes come last. A
// warning-only failure still ranks as a failure, since the severity isn't looked at.
int display_rank(const RuleResult& r) {
  switch (r.outcome) {
    case Outcome::Fail: return 0;
    case Outcome::Warn: return 1;
    case Outcome::NotChecked: return 2;
    case Outcome::Pass: return 3;
  }
  return 3;
}

void section(doc::Flow& flow, std::string_view heading) {
  // The page break has to be settled before `y` moves and the heading is drawn, because the text
  // is placed at `flow.y`. The heading itself takes 32 units of height, 22 down to its baseline
  // and 10 below.
  flow.break_if(40);
  flow.y += 22;
  flow.pdf.text(heading, quor_core::pdf::Font::HelveticaBold, flow.accent, doc::kLeft, flow.y, 12.5F);
  flow.y += 10;
}

}  // namespace

// One line per rule that is set. Lists left empty and optionals left unset add nothing, so an
// empty result means the spec has no rules, and both renderers then say so. The lines hold text
// typed by users, such as the name pattern, and aren't escaped here.
std::vector<std::string> spec_lines(const spec::DeliverySpec& spec) {
  std::vector<std::string> out;
  const auto& audio = spec.audio;
  if (!audio.formats.empty())
    out.push_back("Format: " +
                  or_list_of(audio.formats, [](auto f) { return std::string(format_label(f)); }));
  if (!audio.sample_rates.empty()) out.push_back("Sample rate: " + or_list_of(audio.sample_rates, rate_text));
  if (!audio.bit_depths.empty())
    out.push_back("Bit depth: " +
                  or_list_of(audio.bit_depths, [](auto b) { return fmt::format("{}-bit", b); }));
  if (!audio.channels.empty()) out.push_back("Channels: " + or_list_of(audio.channels, channels_text));
  if (spec.naming)
    out.push_back(fmt::format("Names fit {}{}", spec.naming->pattern,
                              spec.naming->include_stems ? " (stems too)" : ""));
  if (!spec.versions.empty()) {
    std::string kinds;
    // The conversion to `std::string` makes the plus a concatenation; two plain character pointers
    // couldn't be added. The separator goes before each label but the first.
    for (std::size_t i = 0; i < spec.versions.size(); ++i)
      kinds += (i > 0 ? ", " : "") + std::string(version_label(spec.versions[i]));
    out.push_back("Every track has: " + kinds);
  }
  if (spec.require_stems) out.emplace_back("Every track comes with stems");
  if (const auto& l = spec.loudness) {
    // A target of -16 with a tolerance of 1 and dialogue gating reads "Loudness -16.0 LUFS ±1.0
    // LU, dialogue-gated".
    out.push_back(fmt::format("Loudness {:.1f} LUFS \u00b1{:.1f} LU{}{}", l->target_lufs, l->tolerance_lu,
                              l->dialogue_gated ? ", dialogue-gated" : "",
                              l->applies_to == spec::LevelScope::All ? ", stems too" : ""));
    if (l->max_short_term_lufs)
      out.push_back(fmt::format("Loudest 3 s (short-term) at most {:.1f} LUFS", *l->max_short_term_lufs));
    // Both limits are tested together first; otherwise a range with a minimum and a maximum would
    // show only one of them.
    if (l->min_range_lu && l->max_range_lu)
      out.push_back(fmt::format("Loudness range {:.1f} to {:.1f} LU", *l->min_range_lu, *l->max_range_lu));
    else if (l->max_range_lu)
      out.push_back(fmt::format("Loudness range at most {:.1f} LU", *l->max_range_lu));
    else if (l->min_range_lu)
      out.push_back(fmt::format("Loudness range at least {:.1f} LU", *l->min_range_lu));
  }
  if (const auto& t = spec.true_peak)
    out.push_back(
        fmt::format("True peak at most {:.1f} dBTP{}{}", t->max_dbtp,
                    t->tolerance_db > 0 ? fmt::format(" (+{:.1f} dB allowed)", t->tolerance_db) : "",
                    t->applies_to == spec::LevelScope::All ? ", stems too" : ""));
  if (const auto& q = spec.quality) {
    // One suffix shared by the quality lines below; it stays empty when the rules cover mixes and
    // stems alike.
    const std::string_view scope = q->applies_to == spec::AppliesTo::Mixes   ? " (mixes)"
                                   : q->applies_to == spec::AppliesTo::Stems ? " (stems)"
                                                                             : "";
    if (q->min_headroom_db)
      out.push_back(fmt::format(
          "Headroom: peaks at least {:.1f} dB below full scale{} (space above the peaks, not loudness)",
          *q->min_headroom_db, scope));
    if (q->no_limiting) out.push_back(fmt::format("No master limiting{}", scope));
    if (q->no_clipping) out.push_back(fmt::format("No clipping{}", scope));
    if (q->max_dc_offset_pct)
      out.push_back(fmt::format("DC offset at most {:.1f}%{}", *q->max_dc_offset_pct, scope));
    if (q->no_silent_files) out.push_back(fmt::format("No silent or blank files{}", scope));
    if (q->no_dual_mono) out.push_back(fmt::format("No dual mono (stereo files really stereo){}", scope));
    if (q->min_correlation)
      out.push_back(
          fmt::format("Phase: correlation at least {:+.2f} throughout{}", *q->min_correlation, scope));
  }
  const auto& secs = spec.max_length_variance_secs;
  const auto& frames = spec.max_length_variance_frames;
  // As with the loudness range, the case with both limits comes first, so that neither is dropped
  // from the line.
  if (secs && frames)
    out.push_back(
        fmt::format("Versions within {:.1f} s and {} frames of the full mix's length", *secs, *frames));
  else if (frames)
    out.push_back(fmt::format("Versions within {} frames of the full mix's length", *frames));
  else if (secs)
    out.push_back(fmt::format("Versions within {:.1f} s of the full mix's length", *secs));
  if (const auto& s = spec.stems_start_together)
    out.push_back(s->tolerance_frames > 0
                      ? fmt::format("Stems start together (within {} frames)", s->tolerance_frames)
                      : std::string("Stems start together (same start and length)"));
  // Collects the rules whose failure doesn't fail the delivery; other severities are passed over,
  // and with none left the line isn't written.
  std::string warning_only;
  for (const auto& [rule, severity] : spec.severity) {
    if (severity != spec::Severity::WarningOnly) continue;
    if (!warning_only.empty()) warning_only += ", ";
    warning_only += rule_label(rule);
  }
  if (!warning_only.empty()) out.push_back("Warning only (doesn't fail the delivery): " + warning_only);
  if (const auto& n = spec.null_test)
    out.push_back(
        fmt::format("Stems null against the full mix (at most {:.0f} dB left)", n->max_residual_db));
  return out;
}

// With a folder "Mix" this gives "Mix against Podcast (revision 3) · checked 7 Mar 2025, 10:05".
// Author, change mark and time are each added only when present.
std::string subtitle(const DeliveryReport& report, std::string_view checked_at) {
  const auto& spec = report.spec;
  std::string out =
      fmt::format("{} against {} (revision {})", folder_name(report),
                  spec.name.empty() ? std::string_view("an untitled spec") : spec.name, spec.revision);
  if (!spec.author.empty()) out += " from " + spec.author;
  if (spec.origin && spec.origin->changed_by_you) out += " (changed by you)";
  if (!checked_at.empty()) out += fmt::format(" \u00b7 checked {}", checked_at);
  return out;
}

// The pointers lead into `report.results`, so they hold only while the report lives and that
// vector isn't changed.
std::vector<const RuleResult*> ordered(const DeliveryReport& report) {
  std::vector<const RuleResult*> out;
  out.reserve(report.results.size());
  for (const auto& r : report.results) out.push_back(&r);
  // The sort is stable, so results of equal rank keep the order they have in the report.
  std::ranges::stable_sort(out, {}, [](const RuleResult* r) { return display_rank(*r); });
  return out;
}

namespace {

// The QC table's rows: at most kMaxQcRows timed problems, and the sentence that says how many
// more there are, never dropped silently (empty when none is left out).
struct QcRows {
  std::vector<plain::Marker> rows;
  std::string left_out;
};

// Gathers the spans of all results that didn't pass, sorts them and then cuts the list. Cutting
// before sorting would keep whichever spans came first in the results instead of the first by file
// and time.
QcRows qc_table(const DeliveryReport& report) {
  QcRows out;
  for (const auto& r : report.results) {
    // A passed result may carry spans too, but they aren't problems to look up.
    if (r.outcome == Outcome::Pass) continue;
    for (const auto& span : r.spans) out.rows.emplace_back(&r, &span);
  }
  std::ranges::stable_sort(out.rows, [](const plain::Marker& a, const plain::Marker& b) {
    if (a.first->subject != b.first->subject) return a.first->subject < b.first->subject;
    // `strong_order` also ranks NaN, which a plain "<" can't do consistently; the sort needs a
    // consistent order.
    return std::strong_order(a.second->start_secs, b.second->start_secs) < 0;
  });
  if (out.rows.size() > kMaxQcRows) {
    // The sentence needs the full count, so it is built before the rows are cut.
    out.left_out = fmt::format(
        "Only the first {} of {} timed problems are listed here; the QC sheet saved from this "
        "check lists every one.",
        kMaxQcRows, out.rows.size());
    out.rows.resize(kMaxQcRows);
  }
  return out;
}
}  // namespace

// Gives the rows without the sentence about those left out, so a caller that needs to mention them
// compares the size with the full list itself.
std::vector<plain::Marker> qc_rows(const DeliveryReport& report) { return qc_table(report).rows; }

std::string qc_time(double secs) {
  // A time that is NaN or infinite can't be put into minutes and seconds and shows as a dash.
  // Negative times are raised to 0.
  if (!std::isfinite(secs)) return "\u2013";
  return mmss(std::max(secs, 0.0));
}

// Chooses the columns of the package table. If the spec names versions, those are the columns, and
// other kinds found in the tracks get none; if it names none, the kinds found in any track are
// used. Marking flags by enum value removes duplicates and puts the columns in enum order,
// whatever order the spec lists them in.
std::vector<versions::VersionKind> package_kinds(const DeliveryReport& report) {
  // One flag for each kind up to Alternate, which therefore has to stay the last enumerator; a
  // kind added after it would index past the end.
  std::vector<bool> wanted(static_cast<std::size_t>(versions::VersionKind::Alternate) + 1, false);
  if (!report.spec.versions.empty()) {
    for (const auto kind : report.spec.versions) wanted[static_cast<std::size_t>(kind)] = true;
  } else {
    for (const auto& track : report.tracks)
      for (const auto& found : track.found) wanted[static_cast<std::size_t>(found.kind)] = true;
  }
  std::vector<versions::VersionKind> out;
  for (std::size_t i = 0; i < wanted.size(); ++i)
    if (wanted[i]) out.push_back(static_cast<versions::VersionKind>(i));
  return out;
}

std::string pdf(const DeliveryReport& report, const brand::Branding& branding, std::string_view checked_at) {
  using quor_core::pdf::Font;
  const std::string title = title_of(branding);
  const std::string folder = folder_name(report);
  doc::Flow flow(doc::footer_label(branding, fmt::format("{}: {}", title, folder)), branding);
  flow.header(branding, title, subtitle(report, checked_at));

  flow.y += 8;
  flow.callout(verdict(report), verdict_look(report).colour, 11);
  const auto& c = report.counts;
  flow.facts({{"Files", std::to_string(report.files.size())},
              {"Passed", std::to_string(c.pass)},
              {"Failed", std::to_string(c.fail)},
              {"Warnings", std::to_string(c.warn + c.fail_warning_only)},
              {"Couldn't measure", std::to_string(c.not_checked)}});
  for (const auto& note : report.notes) flow.para(note, doc::kMuted, 9, 0);

  if (!report.plain.files.empty()) {
    section(flow, "What to fix");
    for (const auto& file : report.plain.files) {
      flow.para(fmt::format("{}: {}", file.subject, file.verdict), doc::kInk, 9.5F, 0);
      for (const auto& item : file.items)
        flow.callout(fmt::format("{} Where: {}. Fix: {}", item.what, item.where, item.fix),
                     item_look(item).colour, 8.5F);
    }
  }

  section(flow, "The spec");
  const auto lines = spec_lines(report.spec);
  for (const auto& line : lines) flow.para("\u2022  " + line, doc::kInk, 9.5F, 0);
  if (lines.empty()) flow.para("This spec has no rules.", doc::kMuted, 9.5F, 0);
  if (const auto notes = text::trim_white_space(report.spec.notes); !notes.empty()) {
    flow.y += 3;
    flow.para(notes, doc::kMuted, 9, 0);
  }
  if (report.spec.origin) {
    flow.y += 3;
    flow.para("Where this spec came from: " + spec::origin_line(*report.spec.origin), doc::kMuted, 9, 0);
  }

  const auto kinds = package_kinds(report);
  if (!report.tracks.empty() && !kinds.empty()) {
    section(flow, "Package");
    // The track column takes 130 and the remaining 369 is shared by the kinds and the stems
    // column. With three kinds each gets 369 / 4 = 92.25, and the stems column starts at 130 + 3 ×
    // 92.25 = 406.75.
    const float w = 369.0F / static_cast<float>(kinds.size() + 1);
    std::vector<doc::Column> columns{{0, 130, "Track"}};
    for (std::size_t i = 0; i < kinds.size(); ++i)
      columns.push_back({130 + static_cast<float>(i) * w, w, std::string(version_label(kinds[i]))});
    columns.push_back({130 + static_cast<float>(kinds.size()) * w, w, "Stems"});
    flow.table_header(columns);
    for (const auto& track : report.tracks) {
      // Cells must follow the order of `columns`: track, then the kinds, then stems.
      std::vector<doc::Cell> cells{{track.track, Font::HelveticaBold, doc::kInk}};
      for (const auto kind : kinds) {
        auto cell = package_cell(report, track, kind);
        cells.push_back({std::move(cell.text), Font::Helvetica, cell.look.colour});
      }
      auto stems = stems_cell(report, track);
      cells.push_back({std::move(stems.text), Font::Helvetica, stems.colour});
      flow.table_row(columns, cells);
    }
  }

  if (!report.null_tests.empty()) {
    section(flow, "Null tests");
    for (const auto& test : report.null_tests) {
      const auto& r = test.result;
      std::string text =
          fmt::format("{}: {} against {}: {} (limit {:.0f} dB).", test.track,
                      text::count(r.stems.size(), "stem", "stems"), r.mix, residual_text(r), r.limit_db);
      // The notes run on in the same text, so that a test and its remarks stay in one callout.
      for (const auto& note : r.notes) {
        text += ' ';
        text += note;
      }
      flow.callout(text, null_look(r).colour, 9);
    }
  }

  if (const auto qc = qc_table(report); !qc.rows.empty()) {
    section(flow, "QC sheet: where the problems are");
    constexpr float kW = doc::kContentWidth;
    // Each start is the sum of the widths before it, 0.34, 0.46, 0.58 and 0.85, and the widths add
    // up to 1. Changing one width means moving the columns after it.
    const std::vector<doc::Column> columns{{0, 0.34F * kW, "File"},
                                           {0.34F * kW, 0.12F * kW, "From"},
                                           {0.46F * kW, 0.12F * kW, "To"},
                                           {0.58F * kW, 0.27F * kW, "Problem"},
                                           {0.85F * kW, 0.15F * kW, "Worst"}};
    flow.table_header(columns);
    // The look is that of the result the span belongs to, so spans of a warning-only failure are
    // amber here as well. The other cells keep the default font and colour.
    for (const auto& [result, span] : qc.rows)
      flow.table_row(columns,
                     {{result->subject},
                      {qc_time(span->start_secs)},
                      {qc_time(span->end_secs)},
                      {std::string(plain::span_label(span->kind)), Font::Helvetica, look_of(*result).colour},
                      {span->worst}});
    if (!qc.left_out.empty()) {
      flow.y += 3;
      flow.para(qc.left_out, doc::kMuted, 9, 0);
    }
  }

  section(flow, "Every rule");
  for (const RuleResult* r : ordered(report)) {
    const Look look = look_of(*r);
    // One callout holds what the HTML table spreads over six columns. The tag comes last, straight
    // after the evidence, and brings its own space.
    flow.callout(fmt::format("{}  \u00b7  {} ({})  \u00b7  {}: expected {}; measured {}. {}{}", look.label,
                             rule_label(r->rule), severity_label(r->severity), r->subject, r->expected,
                             r->found, r->evidence, unmeasured_tag(*r, false)),
                 look.colour, 8.5F);
  }

  // Closing consumes the flow, so nothing can be drawn after this line.
  return std::move(flow).close(branding, kClosingNote, fmt::format("{}: {}", folder, title));
}

// Builds the page as one string, section by section. Text that comes from the report is passed
// through `esc` on its way in, while the labels and class names chosen by the helpers above go in
// as they are. A new section has to keep to that split.
std::string html(const DeliveryReport& report, const brand::Branding& branding, std::string_view checked_at) {
  using doc::esc;
  const std::string title = title_of(branding);
  const std::string folder = folder_name(report);
  std::string out = doc::html_open(fmt::format("{} \u2014 {}", folder, title), branding);
  out += doc::html_header(branding, title, subtitle(report, checked_at));

  const auto& c = report.counts;
  // The class is taken from `verdict_look`, so a pass with unmeasured rules is styled as
  // unmeasured here too.
  out += fmt::format(R"(<div class="verdict {}"><b>{}</b><br><span class="muted">{} · {}</span></div>)",
                     verdict_look(report).css, esc(verdict(report)), esc(plain::counts_line(c)),
                     text::count(report.files.size(), "file", "files"));

  if (!report.plain.files.empty()) {
    out += "<h2>What to fix</h2>";
    for (const auto& file : report.plain.files) {
      out += fmt::format(R"(<h3 class="mono">{}</h3><p><b>{}</b></p><ul>)", esc(file.subject),
                         esc(file.verdict));
      for (const auto& item : file.items)
        out += fmt::format(
            R"(<li><span class="pill {}">{}</span> {} <span class="muted">Where: {}.</span> <b>Fix:</b> {}</li>)",
            item_look(item).css, esc(item.kind), esc(item.what), esc(item.where), esc(item.fix));
      out += "</ul>";
    }
  }

  for (const auto& note : report.notes) out += fmt::format(R"(<p class="muted">{}</p>)", esc(note));

  out += "<h2>The spec</h2>";
  // `lines` is declared in the condition and is still in scope in the else branch, which lists it.
  if (const auto lines = spec_lines(report.spec); lines.empty()) {
    out += R"(<p class="muted">This spec has no rules.</p>)";
  } else {
    out += "<ul>";
    for (const auto& line : lines) out += "<li>" + esc(line) + "</li>";
    out += "</ul>";
  }
  if (const auto notes = text::trim_white_space(report.spec.notes); !notes.empty())
    out += fmt::format(R"(<p class="muted">{}</p>)", esc(notes));
  if (report.spec.origin)
    out += fmt::format(R"(<p class="muted"><b>Where this spec came from:</b> {}</p>)",
                       esc(spec::origin_line(*report.spec.origin)));

  const auto kinds = package_kinds(report);
  // The table needs at least one track and one kind; without kinds it would have no version
  // columns to show.
  if (!report.tracks.empty() && !kinds.empty()) {
    out += "<h2>Package</h2><table><thead><tr><th>Track</th>";
    for (const auto kind : kinds) out += fmt::format("<th>{}</th>", version_label(kind));
    out += "<th>Stems</th></tr></thead><tbody>";
    for (const auto& track : report.tracks) {
      out += "<tr><td>" + esc(track.track) + "</td>";
      for (const auto kind : kinds) {
        const auto cell = package_cell(report, track, kind);
        // The cell text is one of four fixed strings from `package_cell`, not text from the
        // report, so it isn't escaped.
        out += fmt::format(R"(<td><span class="pill {}">{}</span></td>)", cell.look.css, cell.text);
      }
      const auto stems = stems_cell(report, track);
      // A missing set of stems becomes a pill; otherwise the text is a number or a dash.
      out += fmt::format("<td>{}</td></tr>",
                         stems.missing ? R"(<span class="pill fail">Missing</span>)" : stems.text);
    }
    out += "</tbody></table>";
    // Stems without a track have no row in the table, so they are counted below it.
    if (const auto loose = report.loose_stems.size(); loose > 0)
      out += fmt::format(R"(<p class="muted">{} didn't match a track by name.</p>)",
                         text::count(loose, "stem", "stems"));
  }

  if (!report.null_tests.empty()) {
    out += "<h2>Null tests</h2>";
    for (const auto& test : report.null_tests) {
      const auto& r = test.result;
      // `residual_text` consists of fixed words and a number, while the track and mix names come
      // from the delivery and are escaped.
      out += fmt::format(R"(<div class="f {}"><b>{}</b>: {} against {}: {} (limit {:.0f} dB).)",
                         null_look(r).css, esc(test.track), text::count(r.stems.size(), "stem", "stems"),
                         esc(r.mix), residual_text(r), r.limit_db);
      for (const auto& note : r.notes) {
        out += ' ';
        out += esc(note);
      }
      out += "</div>";
    }
  }

  if (const auto qc = qc_table(report); !qc.rows.empty()) {
    out +=
        "<h2>QC sheet: where the problems are</h2><table><thead><tr><th>File</th><th>From</th><th>To</th>"
        "<th>Problem</th><th>Worst</th></tr></thead><tbody>";
    for (const auto& [result, span] : qc.rows)
      out += fmt::format(
          R"(<tr><td class="mono">{}</td><td class="mono">{}</td><td class="mono">{}</td><td>{}</td><td>{}</td></tr>)",
          esc(result->subject), qc_time(span->start_secs), qc_time(span->end_secs),
          plain::span_label(span->kind), esc(span->worst));
    out += "</tbody></table>";
    // This sentence is written by `qc_table` from two numbers, so it has nothing to escape.
    if (!qc.left_out.empty()) out += fmt::format(R"(<p class="muted">{}</p>)", qc.left_out);
  }

  out +=
      "<h2>Every rule</h2><table><thead><tr><th>Result</th><th>Rule</th><th>File or "
      "track</th><th>Expected</th>"
      "<th>Measured</th><th>Why</th></tr></thead><tbody>";
  // The same order as in the PDF, with six cells to match the six headings above.
  for (const RuleResult* r : ordered(report)) {
    const Look look = look_of(*r);
    // The tag is already markup and goes in unescaped after the evidence; escaping it would print
    // the span as text.
    out += fmt::format(
        R"(<tr><td><span class="pill {}">{}</span></td><td>{}<br><span class="muted">{}</span></td><td class="mono">{}</td><td>{}</td><td>{}</td><td>{}{}</td></tr>)",
        look.css, look.label, rule_label(r->rule), severity_label(r->severity), esc(r->subject),
        esc(r->expected), esc(r->found), esc(r->evidence), unmeasured_tag(*r, true));
  }
  out += "</tbody></table>";
  out += doc::html_close(branding, kClosingNote);
  return out;
}

}  // namespace quor_core::delivery::document
