/*
 * Renders the result of a batch check twice, as a PDF and as an HTML page, with the same subtitle,
 * verdict and one table row per delivery. Small helpers turn an outcome into a colour for the PDF
 * or a class for the HTML, so a change to how outcomes look must be made in both. documents()
 * hands the two renderers out together with those for a single delivery.
 */
#include "quor-core/documents/batch_documents.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "quor-core/base/text.hpp"
#include "quor-core/documents/delivery_document.hpp"
#include "quor-core/documents/html_csv.hpp"
#include "quor-core/documents/page_flow.hpp"

namespace quor_core::delivery::batch {
namespace {

// Error leaves the switch and shares the final return with any value outside the cases. With no
// default label, a compiler can warn about an enumerator that isn't handled.
pdf::Colour outcome_colour(BatchOutcome outcome) noexcept {
  switch (outcome) {
    case BatchOutcome::Passed: return doc::kPass;
    case BatchOutcome::Failed: return doc::kCrit;
    case BatchOutcome::Error: break;
  }
  return doc::kWarn;
}

// The same strings serve as CSS classes in the table's pills, so they must match the page's style
// sheet.
std::string_view outcome_class(BatchOutcome outcome) noexcept {
  switch (outcome) {
    case BatchOutcome::Passed: return "pass";
    case BatchOutcome::Failed: return "fail";
    case BatchOutcome::Error: break;
  }
  return "warn";
}

// A specification without a name reads, for example, "Against an untitled spec (revision 3)".
std::string subtitle(const BatchResult& result, std::string_view checked_at) {
  return fmt::format("Against {} (revision {}) \u00b7 checked {}",
                     result.spec_name.empty() ? std::string("an untitled spec") : result.spec_name,
                     result.spec_revision, checked_at);
}

// An error counts against the batch like a failure: 0 failed and 1 error is not a pass. With both
// counts at zero the batch passes, even without items.
bool all_passed(const BatchResult& result) noexcept { return result.failed + result.errors == 0; }

}  // namespace

std::string summary_pdf(const BatchResult& result, const brand::Branding& branding,
                        std::string_view checked_at) {
  constexpr std::string_view kTitle = "Batch summary";
  doc::Flow flow(doc::footer_label(branding, kTitle), branding);
  flow.header(branding, kTitle, subtitle(result, checked_at));
  // flow.y is the height at which the next thing is drawn, so each gap has to be added before the
  // text it sets apart.
  flow.y += 8;
  flow.callout(summary_sentence(result), all_passed(result) ? doc::kPass : doc::kCrit, 11);
  flow.break_if(40);
  flow.y += 22;
  flow.pdf.text("Deliveries", pdf::Font::HelveticaBold, flow.accent, doc::kLeft, flow.y, 12.5F);
  flow.y += 10;
  // Each entry is a left edge, a width and a title, and each column starts where the one before it
  // ends: 0 + 170 = 170, 170 + 130 = 300, up to 470 + 29 = 499. The cells of a row must keep this
  // order.
  const std::vector<doc::Column> columns = {
      {0, 170, "Delivery"},  {170, 130, "Result"},      {300, 40, "Passed"}, {340, 40, "Failed"},
      {380, 45, "Warnings"}, {425, 45, "Not measured"}, {470, 29, "Files"}};
  flow.table_header(columns);
  for (const BatchItem& item : result.items) {
    const auto n = [](std::uint64_t v) { return fmt::format("{}", v); };
    flow.table_row(columns, {
                                {item.name, pdf::Font::HelveticaBold, doc::kInk},
                                {std::string(outcome_words(item.outcome)), pdf::Font::Helvetica,
                                 outcome_colour(item.outcome)},
                                {n(item.counts.pass), pdf::Font::Helvetica, doc::kInk},
                                {n(item.counts.fail), pdf::Font::Helvetica, doc::kInk},
                                {n(warning_count(item.counts)), pdf::Font::Helvetica, doc::kInk},
                                {n(item.counts.not_checked), pdf::Font::Helvetica, doc::kInk},
                                {n(item.files), pdf::Font::Helvetica, doc::kFaint},
                            });
    // The error and the intake line follow the row as paragraphs, not cells, so they aren't held
    // to a column's width. In the HTML the error sits in the result cell and the intake line has
    // its own column.
    if (item.error) flow.para(*item.error, doc::kFaint, 8, 10);
    if (const std::string line = intake_line(item.intake); !line.empty()) flow.para(line, doc::kFaint, 8, 10);
  }
  // Closing takes the flow as an rvalue, so nothing may be drawn on it afterwards.
  return std::move(flow).close(branding,
                               "Checked with Zelv Audio. The deliveries were only read: nothing in them was "
                               "changed. Each delivery has its own report in this folder.",
                               kTitle);
}

std::string summary_html(const BatchResult& result, const brand::Branding& branding,
                         std::string_view checked_at) {
  constexpr std::string_view kTitle = "Batch summary";
  std::string out = doc::html_open(kTitle, branding);
  out += doc::html_header(branding, kTitle, subtitle(result, checked_at));
  out += fmt::format(R"(<div class="verdict {}"><b>{}</b></div>)", all_passed(result) ? "pass" : "fail",
                     doc::esc(summary_sentence(result)));
  out +=
      "<h2>Deliveries</h2><table><thead><tr><th>Delivery</th><th>Result</th><th>Passed</th><th>Failed</th>"
      "<th>Warnings</th><th>Couldn't measure</th><th>Files</th><th>Receipt</th><th>Report</th></tr></thead>"
      "<tbody>";
  for (const BatchItem& item : result.items) {
    const std::string error = item.error
                                  ? fmt::format(R"(<br><span class="muted">{}</span>)", doc::esc(*item.error))
                                  : std::string();
    // Only a name ending in ".html" becomes a link; any other is shown as plain text. In the link,
    // "a#1.html" has the target "a%231.html" but is still shown as "a#1.html".
    const std::string name = first_report_name(item);
    std::string report;
    // The link's target is every byte outside the unreserved set encoded, so a "#" or "?" in a
    // delivery's name stays part of the file name.
    if (name.ends_with(".html"))
      report = fmt::format(R"(<a href="{}">{}</a>)", doc::esc(text::percent_encode(name)), doc::esc(name));
    else
      report = doc::esc(name);
    // Eleven arguments fill nine cells, one for each heading above, because the result cell takes
    // the class, the words and the error. error and report already hold markup, with their text
    // escaped when they were built; escaping them here would show the tags.
    out += fmt::format(
        R"(<tr><td>{}</td><td><span class="pill {}">{}</span>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td class="mono">{}</td></tr>)",
        doc::esc(item.name), outcome_class(item.outcome), outcome_words(item.outcome), error,
        item.counts.pass, item.counts.fail, warning_count(item.counts), item.counts.not_checked, item.files,
        doc::esc(intake_line(item.intake)), report);
  }
  out += "</tbody></table>";
  out += doc::html_close(
      branding, "Checked with Zelv Audio. The deliveries were only read: nothing in them was changed.");
  return out;
}

// Designated initializers must follow the order in which the struct declares its members. The
// pointers refer to plain functions, so the result owns nothing and can be copied freely.
BatchDocuments documents() {
  return BatchDocuments{.report_html = &document::html,
                        .report_pdf = &document::pdf,
                        .summary_html = &summary_html,
                        .summary_pdf = &summary_pdf};
}

}  // namespace quor_core::delivery::batch
