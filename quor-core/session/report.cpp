/*
 * Turns a build plan into the session report twice over, as an HTML page and as a PDF. Both
 * renderers first call shared_of, which settles the wording they have in common and the order of
 * the findings, and then lay out the same sections in the same order: facts, steps, tracks,
 * checks, files left out, closing note. The HTML side appends to one string and escapes plan text
 * as it goes. The PDF side draws through a doc::Flow whose y is the shared cursor, so its helpers
 * must run in reading order, and each asks for room before moving y.
 */
#include "quor-core/session/report.hpp"

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/documents/html_csv.hpp"
#include "quor-core/documents/page_flow.hpp"
#include "quor-core/session/readme.hpp"

namespace quor_core::report {
namespace {

using build::BuildPlan;
using build::PlanItem;

// The facts and sentences both forms share.
struct Shared {
  // Stays default-constructed when the plan carries no branding.
  brand::Branding branding;
  std::string session;
  std::string title;
  std::string sub;
  std::string tempo;
  std::string key;
  std::string root;
  // Empty unless every item was verified; otherwise it ends in a space, because closing() sets the
  // next sentence straight after it.
  std::string verified;
  // The pointers refer into the plan's own findings, so the plan must outlive this struct and its
  // findings must not be changed meanwhile.
  std::vector<const review::Finding*> findings;  // critical first, plan order within a severity
};

// Sort key for findings, lowest first. Any severity other than critical or warning shares the last
// rank.
int severity_rank(model::IssueSeverity s) {
  switch (s) {
    case model::IssueSeverity::Critical: return 0;
    case model::IssueSeverity::Warning: return 1;
    default: return 2;
  }
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of nothing but whitespace ends here; substr would throw if given npos as its start.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Gathers what both renderers print, so a change of wording here reaches the page and the PDF
// alike.
Shared shared_of(const BuildPlan& plan, const std::filesystem::path& root) {
  Shared s;
  if (plan.branding) s.branding = *plan.branding;
  s.session = session_title(plan.folder_name);
  s.title = trim(s.branding.title);
  // Tested after trimming, so a title of spaces alone also gets the default.
  if (s.title.empty()) s.title = "Zelv Audio report";
  s.sub = fmt::format("Prepared for {} · {} · {} WAV", daw_name(plan.daw), build::khz(plan.sample_rate),
                      format_label(plan.format));
  const auto tempo = tempo_number(plan);
  s.tempo = tempo ? *tempo + " BPM" : "Not found";
  s.key = plan.key ? fmt::format("{} {}", plan.key->tonic,
                                 plan.key->mode == lexicon::Mode::Minor ? "minor" : "major")
                   : "Not found";
  // A path's bytes need not be valid UTF-8, while the report's text has to be.
  s.root = text::lossy_utf8(root.native());
  // all_of is true for an empty range, so without the first test a plan with no items would claim
  // that all its files were checked.
  const bool all_verified =
      !plan.items.empty() && std::ranges::all_of(plan.items, [](const PlanItem& i) { return i.verified; });
  if (all_verified)
    s.verified = fmt::format(
        "All {} were checked after writing: copies match their originals byte for byte, "
        "conversions read back at the right rate, depth and length. ",
        text::count(plan.items.size(), "file", "files"));
  // Bound by reference so that the address is that of the plan's element and not of a loop copy.
  for (const auto& f : plan.findings) s.findings.push_back(&f);
  // The sort must be stable: findings of equal severity keep the plan's order only because of it.
  std::ranges::stable_sort(s.findings, {},
                           [](const review::Finding* f) { return severity_rank(f->severity); });
  return s;
}

// Finds the item a finding is about by its asset id. The loop doesn't stop at a match, so the last
// item with that id gives the name; an id that no item has reads "A file".
std::string subject_of(const BuildPlan& plan, const review::Finding& finding) {
  std::string subject = "A file";
  for (const auto& item : plan.items)
    if (item.asset_id == finding.asset_id) subject = item.name;
  return subject;
}

// Only a conversion has its own description; every other action reads "Copied exactly". A new kind
// of action needs a case here and a look at the colour choice in pdf_tracks.
std::string change_text(const PlanItem& item) {
  if (const auto* convert = std::get_if<build::PlanConvert>(&item.action)) return convert->changes;
  return "Copied exactly";
}

std::string_view severity_class(model::IssueSeverity s) {
  switch (s) {
    case model::IssueSeverity::Critical: return "critical";
    case model::IssueSeverity::Warning: return "warning";
    default: return "info";
  }
}

// Inserts root_text as it stands, so the caller prepares it for its format: render passes escaped
// text inside a span, render_pdf the plain path.
std::string closing(const Shared& s, std::string_view root_text) {
  return fmt::format(
      "Made with Zelv Audio from {}. {}Nothing in the original folder was changed. Measured facts are "
      "read exactly from the audio; estimates come from listening.",
      root_text, s.verified);
}

}  // namespace

// Strips the mark as often as it is repeated at the end, so a folder built from an already built
// folder still shows the bare name. A name that is only the mark becomes empty.
std::string session_title(std::string_view folder_name) {
  constexpr std::string_view kMark = " (Zelv Audio)";
  while (folder_name.ends_with(kMark)) folder_name.remove_suffix(kMark.size());
  return std::string(folder_name);
}

std::string time_text(double secs) {
  // NaN and infinity count as 0, since converting them to an integer below would be undefined.
  if (!std::isfinite(secs)) secs = 0;
  // Rounding comes before the split into minutes. 59.96 becomes 60.0 and gives 1:00.0; split
  // first, it would print as 0:60.0.
  const double v = numbers::round_half_away(secs, 1);
  const double m = std::floor(v / 60);
  // The width of 4 includes the point and the decimal, so 3.3 seconds is padded to 03.3.
  return fmt::format("{}:{:04.1f}", static_cast<long long>(m), v - 60 * m);
}

std::string render(const BuildPlan& plan, const std::filesystem::path& root) {
  const Shared s = shared_of(plan, root);
  using doc::esc;
  std::string out = doc::html_open(fmt::format("{} — {}", s.session, s.title), s.branding);
  out += doc::html_header(s.branding, s.session, s.sub);
  // Built from escaped values and then inserted as markup, so it must not be escaped a second
  // time. A missing genre or mood leaves no row at all.
  std::string optional_facts;
  if (plan.genre) optional_facts += fmt::format("<div><dt>Genre</dt><dd>{}</dd></div>", esc(*plan.genre));
  if (plan.mood) optional_facts += fmt::format("<div><dt>Mood</dt><dd>{}</dd></div>", esc(*plan.mood));
  const std::string session_fact = plan.session == build::SessionKind::StemsFolder
                                       ? "Numbered stems to import"
                                       : plan.session_file.value_or("");
  out += fmt::format(
      R"(<dl class="facts"><div><dt>Tracks</dt><dd>{}</dd></div><div><dt>Tempo</dt><dd>{}</dd></div><div><dt>Key</dt><dd>{}</dd></div>{}<div><dt>Session</dt><dd>{}</dd></div></dl>)",
      plan.items.size(), esc(s.tempo), esc(s.key), optional_facts, esc(session_fact));
  out += R"(<h2>How to open it</h2><ol class="steps">)";
  // Steps go in as markup, unescaped; the PDF runs the same strings through doc::plain instead.
  for (const auto& step : full_steps(plan)) out += "<li>" + step + "</li>";
  out += "</ol>";
  // The first entry of older->steps is the introduction and the rest are the numbered steps, which
  // is why the loop starts at 1. With no entries the introduction is empty and the loop doesn't
  // run.
  if (const auto older = older_versions(plan)) {
    out += fmt::format(R"(<p class="muted"><b>{}</b>: {}</p><ol class="steps">)", esc(older->title),
                       older->steps.empty() ? std::string() : older->steps.front());
    for (std::size_t i = 1; i < older->steps.size(); ++i) out += "<li>" + older->steps[i] + "</li>";
    out += "</ol>";
  }
  out +=
      R"(<h2>Tracks</h2><table><thead><tr><th></th><th>Track</th><th>Group</th><th>File</th><th>Length</th><th>From</th><th>Change</th></tr></thead><tbody>)";
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const auto& item = plan.items[i];
    // A start time is shown only for tracks that begin after zero.
    const std::string start = item.position_secs > 0 ? fmt::format(R"( <span class="muted">starts {}</span>)",
                                                                   time_text(item.position_secs))
                                                     : "";
    out += fmt::format(
        R"(<tr><td class="n">{}</td><td>{}</td><td><span class="sw" style="background:{}"></span>{}</td><td class="mono">{}</td><td class="mono">{}{}</td><td class="mono muted">{}</td><td>{}</td></tr>)",
        i + 1, esc(item.name), plan.style.hex(item.group), esc(plan.style.name(item.group)), esc(item.file),
        time_text(item.length_secs), start, esc(item.source_rel), esc(change_text(item)));
  }
  out += "</tbody></table>";
  out += "<h2>Checks</h2>";
  if (s.findings.empty()) out += R"(<p class="muted">No problems found in the files delivered.</p>)";
  for (const auto* f : s.findings)
    out += fmt::format(R"(<div class="f {}"><b>{}</b>: {}<span class="tag">{}</span></div>)",
                       severity_class(f->severity), esc(subject_of(plan, *f)), esc(f->message),
                       f->measured ? "Measured" : "Estimated");
  if (!plan.set_aside.empty()) {
    out += fmt::format(
        R"(<h2>Left out</h2><p class="muted">{} set aside as copies or older versions. They're still in the original folder.</p><ul>)",
        text::count(plan.set_aside.size(), "file", "files"));
    for (const auto& path : plan.set_aside) out += fmt::format(R"(<li class="mono">{}</li>)", esc(path));
    out += "</ul>";
  }
  // The path is escaped before the span is wrapped round it; escaping the result would show the
  // tags as text.
  out += doc::html_close(s.branding, closing(s, fmt::format(R"(<span class="mono">{}</span>)", esc(s.root))));
  return out;
}

namespace {

using pdf::Font;

// A section heading in the accent colour.
void pdf_section(doc::Flow& flow, std::string_view heading) {
  // Asks for 40 where the heading itself moves y by 32 (22 to the baseline, 10 below), leaving a
  // little over for what follows.
  flow.break_if(40);
  flow.y += 22;
  flow.pdf.text(heading, Font::HelveticaBold, flow.accent, doc::kLeft, flow.y, 12.5F);
  flow.y += 10;
}

// Numbered steps, under a title and its introduction when there is a title.
void pdf_steps(doc::Flow& flow, const std::optional<std::string>& title, std::string_view intro,
               const std::vector<std::string>& steps) {
  // The main steps come without a title because pdf_section has already drawn their heading.
  if (title) {
    flow.break_if(30);
    flow.y += 22;
    flow.pdf.text(*title, Font::HelveticaBold, doc::kInk, doc::kLeft, flow.y, 10);
    flow.y += 4;
    flow.para(doc::plain(intro), doc::kMuted, 9.5F, 0);
  }
  for (std::size_t n = 0; n < steps.size(); ++n) {
    const auto lines = pdf::wrap(doc::plain(steps[n]), Font::Helvetica, 9.5F, 483);
    for (std::size_t l = 0; l < lines.size(); ++l) {
      // Room is asked for line by line, so a long step may run across a page break.
      flow.break_if(14);
      flow.y += 14;
      // Only a step's first line carries the number; wrapped lines start at the same x of 64 and
      // so hang beneath the text.
      if (l == 0)
        flow.pdf.text(fmt::format("{}.", n + 1), Font::HelveticaBold, doc::kMuted, doc::kLeft, flow.y, 9.5F);
      flow.pdf.text(lines[l], Font::Helvetica, doc::kInk, 64, flow.y, 9.5F);
    }
    flow.y += 3;
  }
}

// The tracks as a table: number, colour and name, group, file, length (and start), change.
void pdf_tracks(doc::Flow& flow, const BuildPlan& plan) {
  pdf_section(flow, "Tracks");
  flow.break_if(18);
  flow.y += 12;
  for (const auto& [text, x] : std::vector<std::pair<std::string_view, float>>{
           {"", 48}, {"Track", 70}, {"Group", 198}, {"File", 283}, {"Length", 423}, {"Change", 468}})
    flow.pdf.text(text, Font::Helvetica, doc::kFaint, x, flow.y, 8);
  flow.y += 5;
  flow.pdf.hline(doc::kLine, doc::kLeft, flow.y, doc::kContentWidth);
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const auto& item = plan.items[i];
    flow.break_if(17);
    flow.y += 13;
    // Taken after break_if, which may have moved the cursor, so that all cells of a row share one
    // baseline. The 17 asked for is the 13 above the baseline plus the 4 down to the rule.
    const float y = flow.y;
    flow.pdf.text(std::to_string(i + 1), Font::Helvetica, doc::kFaint, 48, y, 8.5F);
    // A colour that doesn't parse is drawn as grey, so the row always has its swatch.
    const auto rgb = style::parse_hex(plan.style.hex(item.group)).value_or(pdf::Colour{138, 143, 153});
    flow.pdf.rect(rgb, 70, y - 7, 7, 7);
    // Each fit width ends the cell short of the next column: the name runs from 81 to at most 81 +
    // 112 = 193 and the group starts at 198. Move a column and its neighbour's width has to
    // follow.
    flow.pdf.text(pdf::fit(item.name, Font::HelveticaBold, 8.5F, 112), Font::HelveticaBold, doc::kInk, 81, y,
                  8.5F);
    flow.pdf.text(pdf::fit(plan.style.name(item.group), Font::Helvetica, 8.5F, 82), Font::Helvetica,
                  doc::kMuted, 198, y, 8.5F);
    // Drops the leading folder to save width in this narrow column; the HTML table keeps the full
    // path.
    std::string_view file = item.file;
    while (file.starts_with("Audio/")) file.remove_prefix(6);
    flow.pdf.text(pdf::fit(file, Font::Helvetica, 8.5F, 136), Font::Helvetica, doc::kInk, 283, y, 8.5F);
    std::string length = time_text(item.length_secs);
    // Both times rarely fit in 42 points, so a late start may be cut: "1:15.0 @1:00.0" prints as
    // "1:15.0 …".
    if (item.position_secs > 0) length = fmt::format("{} @{}", length, time_text(item.position_secs));
    flow.pdf.text(pdf::fit(length, Font::Helvetica, 8.5F, 42), Font::Helvetica, doc::kMuted, 423, y, 8.5F);
    const bool copy = std::holds_alternative<build::PlanCopy>(item.action);
    flow.pdf.text(pdf::fit(change_text(item), Font::Helvetica, 8, 79), Font::Helvetica,
                  copy ? doc::kFaint : doc::kWarn, 468, y, 8);
    flow.y += 4;
    flow.pdf.hline(doc::kLine, doc::kLeft, flow.y, doc::kContentWidth);
  }
}

// Each finding in a shaded box with a stripe in its severity's colour.
void pdf_checks(doc::Flow& flow, const BuildPlan& plan, const Shared& s) {
  pdf_section(flow, "Checks");
  if (s.findings.empty()) flow.para("No problems found in the files delivered.", doc::kMuted, 9.5F, 0);
  for (const auto* f : s.findings) {
    const auto lines = pdf::wrap(
        fmt::format("{}: {} ({})", subject_of(plan, *f), f->message, f->measured ? "Measured" : "Estimated"),
        Font::Helvetica, 9, 485);
    // 13 for each line and 6 beneath the last baseline: two lines make a box 32 high.
    const float h = 13.0F * static_cast<float>(lines.size()) + 6;
    // Asks for the gap and the entire box at once, since the shading is one rectangle and can't be
    // split between pages.
    flow.break_if(4 + h);
    flow.y += 4;
    flow.pdf.rect(doc::kSoft, doc::kLeft, flow.y, doc::kContentWidth, h);
    const pdf::Colour stripe = f->severity == model::IssueSeverity::Critical  ? doc::kCrit
                               : f->severity == model::IssueSeverity::Warning ? doc::kWarn
                                                                              : doc::kFaint;
    flow.pdf.rect(stripe, doc::kLeft, flow.y, 2.5F, h);
    for (std::size_t i = 0; i < lines.size(); ++i)
      flow.pdf.text(lines[i], Font::Helvetica, doc::kInk, 58, flow.y + 13.0F * static_cast<float>(i + 1), 9);
    flow.y += h;
  }
}

}  // namespace

// Draws the sections in the order of render. The label is chosen first because Flow takes it when
// constructed.
std::string render_pdf(const BuildPlan& plan, const std::filesystem::path& root) {
  const Shared s = shared_of(plan, root);
  const std::string name = trim(s.branding.name);
  std::string label;
  // Without a brand name the credit is always given; credit_zelv counts only when there is a name
  // to stand in its place.
  if (name.empty())
    label = fmt::format("{} · prepared with Zelv Audio", s.session);
  else if (s.branding.credit_zelv)
    label = fmt::format("{} · {} · prepared with Zelv Audio", name, s.session);
  else
    label = fmt::format("{} · {}", name, s.session);
  doc::Flow flow(label, s.branding);
  flow.header(s.branding, s.session, s.sub);
  std::vector<doc::Fact> facts = {
      {"Tracks", std::to_string(plan.items.size())}, {"Tempo", s.tempo}, {"Key", s.key}};
  if (plan.genre) facts.push_back({"Genre", *plan.genre});
  if (plan.mood) facts.push_back({"Mood", *plan.mood});
  facts.push_back({"Session", plan.session == build::SessionKind::StemsFolder
                                  ? std::string("Numbered stems")
                                  : plan.session_file.value_or("")});
  flow.facts(facts);

  pdf_section(flow, "How to open it");
  pdf_steps(flow, std::nullopt, {}, full_steps(plan));
  if (auto older = older_versions(plan)) {
    const std::string intro = older->steps.empty() ? std::string() : older->steps.front();
    std::vector<std::string> rest;
    // The size test matters because begin() + 1 on an empty vector is undefined.
    if (older->steps.size() > 1) rest.assign(older->steps.begin() + 1, older->steps.end());
    pdf_steps(flow, older->title, intro, rest);
  }
  pdf_tracks(flow, plan);
  pdf_checks(flow, plan, s);
  if (!plan.set_aside.empty()) {
    pdf_section(flow, "Left out");
    flow.para(fmt::format("{} set aside as copies or older versions. They're still in the original folder.",
                          text::count(plan.set_aside.size(), "file", "files")),
              doc::kMuted, 9.5F, 0);
    for (const auto& path : plan.set_aside) {
      flow.break_if(13);
      flow.y += 13;
      flow.pdf.text(pdf::fit(path, Font::Courier, 8.5F, 489), Font::Courier, doc::kInk, 58, flow.y, 8.5F);
    }
  }
  // close is called on the moved flow and ends the document, so all drawing must come before it.
  return std::move(flow).close(s.branding, closing(s, s.root), fmt::format("{}: {}", s.session, s.title));
}

}  // namespace quor_core::report
