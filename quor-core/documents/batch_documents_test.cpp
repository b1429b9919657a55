// The documents of a batch run: the summary as HTML and PDF, and each delivery's report written
// through the run with the real document set.
#include "quor-core/documents/batch_documents.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::delivery::batch {
namespace {

namespace fs = std::filesystem;
using temp_dir::TempDir;

// Only Error changes the verdict text; any other outcome gets the same sentence, so tests that
// care about the outcome read the counts rather than this field.
BatchItem batch_item(std::string name, BatchOutcome outcome, Counts counts = {}) {
  BatchItem i;
  // `name` is read here, before the next line moves it into the item; with the two lines swapped
  // the folder would be built from a moved-from string.
  i.folder = "/deliveries/" + name;
  i.name = std::move(name);
  i.outcome = outcome;
  i.counts = counts;
  i.verdict = outcome == BatchOutcome::Error ? "Couldn't be checked" : "Meets the spec";
  return i;
}

intake::Intake batch_intake(intake::IntakeOutcome o) {
  intake::Intake in;
  in.outcome = o;
  in.headline = "Headline.";
  return in;
}

// The counters are derived from the items, so a test can't state totals that disagree with its
// rows.
BatchResult batch_tally(std::vector<BatchItem> items) {
  BatchResult r;
  r.items = std::move(items);
  // The nested conditional yields one of three counters as an lvalue and the increment applies to
  // that one. An outcome that is neither Passed nor Failed lands in `errors`: {Passed, Error}
  // gives passed 1, failed 0, errors 1.
  for (const auto& i : r.items)
    (i.outcome == BatchOutcome::Passed   ? r.passed
     : i.outcome == BatchOutcome::Failed ? r.failed
                                         : r.errors)++;
  return r;
}

// One mono 16-bit WAV in a new folder. The same rate goes to the header and to the sine, which
// keeps the two in step.
void batch_delivery(const fs::path& folder, std::uint32_t rate) {
  fs::create_directories(folder);
  wav_fixture::write_wav(folder / "Mix.wav", {.rate = rate, .channels = 1, .bits = 16},
                         wav_fixture::sine(rate, 1, 0.2, 440, 0.3));
}

// Keeps the order of the paths, so comparing the result checks the order of the reports as well as
// their names.
std::vector<std::string> report_file_names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().native());
  return out;
}

TEST(SummaryHtml, LinksTheFirstHtmlReportWithEveryByteEncoded) {
  auto a = batch_item("Mix #1", BatchOutcome::Passed);
  a.reports = {"/out/Mix #1 - delivery report.html"};
  auto b = batch_item("<b>", BatchOutcome::Error);
  // This delivery has a PDF and no HTML report, so its cell is expected to show the file name
  // without a link.
  b.reports = {"/out/b - delivery report.pdf"};
  b.error = std::string("No audio.");
  BatchResult r = batch_tally({a, b});
  const std::string html = summary_html(r, brand::Branding{}, "7 Mar 2025, 10:05");
  // The link is the bare file name, without "/out/", so it works from a summary lying beside the
  // reports. A raw "#" would start a fragment and cut the name short, hence %23; spaces become
  // %20.
  EXPECT_NE(
      html.find(R"(<a href="Mix%20%231%20-%20delivery%20report.html">Mix #1 - delivery report.html</a>)"),
      std::string::npos);
  EXPECT_NE(html.find(R"(<td class="mono">b - delivery report.pdf</td>)"), std::string::npos);
  // The delivery is named like a tag, which shows that names are escaped before they reach the
  // page.
  EXPECT_NE(html.find("&lt;b&gt;"), std::string::npos);
  EXPECT_NE(html.find(R"(<br><span class="muted">No audio.</span>)"), std::string::npos);
  // One errored delivery out of two is enough to turn the verdict of the whole batch to "fail".
  EXPECT_NE(html.find(R"(<div class="verdict fail">)"), std::string::npos);
  // The result was given no spec name or revision, so the fallback wording and revision 0 are
  // expected.
  EXPECT_NE(html.find("Against an untitled spec (revision 0) \u00b7 checked 7 Mar 2025, 10:05"),
            std::string::npos);
}

TEST(SummaryPdf, ReadByPdfTools) {
  QUOR_NEED_TOOLS("qpdf", "pdftotext");
  TempDir dir("batch");
  auto a = batch_item("Harbour", BatchOutcome::Failed, Counts{3, 1, 0, 0, 0});
  a.error = std::string("The receipt couldn't be compared: broken.");
  a.intake = batch_intake(intake::IntakeOutcome::NoReceipt);
  std::vector<BatchItem> items{a};
  // Sixty passes plus the failed "Harbour" make the 61 deliveries of the verdict sentence, and are
  // enough rows to run on to a second page.
  for (int i = 0; i < 60; ++i)
    items.push_back(batch_item("Delivery " + std::to_string(i), BatchOutcome::Passed));
  BatchResult r = batch_tally(items);
  r.spec_name = "Podcast";
  r.spec_revision = 3;
  ASSERT_TRUE(write_atomic(dir / "s.pdf", summary_pdf(r, brand::Branding{}, "7 Mar 2025, 10:05")));
  EXPECT_TRUE(tools::run("qpdf", {"--check", (dir / "s.pdf").native()}).ok());
  auto text = tools::run("pdftotext", {(dir / "s.pdf").native(), "-"});
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text.out.find("Batch summary"), std::string::npos);
  EXPECT_NE(text.out.find("Against Podcast (revision 3)"), std::string::npos);
  EXPECT_NE(text.out.find("61 deliveries: 60 meet the spec, 1 doesn't"), std::string::npos);
  EXPECT_NE(text.out.find("Not measured"), std::string::npos);
  // The offsets in the extracted text stand for the order on the page: the delivery's own error
  // has to come before its intake line.
  const auto error_at = text.out.find("The receipt couldn't be compared");
  const auto intake_at = text.out.find("No receipt: Headline.");
  ASSERT_NE(error_at, std::string::npos);
  ASSERT_NE(intake_at, std::string::npos);
  EXPECT_LT(error_at, intake_at);
  // The last row added; finding it shows that the rows after the page break aren't lost.
  EXPECT_NE(text.out.find("Delivery 59"), std::string::npos);
  EXPECT_NE(text.out.find("page 2"), std::string::npos);
}

// Each checked delivery gets its delivery document in the formats asked for, beside the batch
// summaries in the same formats.
TEST(BatchRun, WritesEachDeliverysDocuments) {
  TempDir dir("batchdocs");
  const fs::path out = dir / "Reports";
  fs::create_directories(out);
  BatchOptions options;
  options.spec.name = "Podcast";
  options.spec.revision = 3;
  // The spec accepts 48000 Hz and the delivery below is written at 44100 Hz, so the report has a
  // broken rule to show.
  options.spec.audio.sample_rates = {48000};
  options.output = out;
  options.formats = ReportFormats{true, true, false};
  std::atomic<bool> cancel{false};
  // The delivery takes its name from the last folder, which is why the reports start with "Mix"
  // and "Late" appears in none of them.
  batch_delivery(dir / "Late" / "Mix", 44100);
  auto r = run({dir / "Late" / "Mix"}, options, documents(), {}, cancel);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->items.size(), 1u);
  // The order matters to the rest of the test: report 0 is opened as the HTML page and report 1 as
  // the PDF.
  EXPECT_EQ(report_file_names(r->items[0].reports),
            (std::vector<std::string>{"Mix - delivery report.html", "Mix - delivery report.pdf",
                                      "Mix - reply to sender.txt"}));
  std::ifstream in(r->items[0].reports[0]);
  const std::string page((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(page.find("<h2>Every rule</h2>"), std::string::npos);
  EXPECT_NE(page.find("Mix against Podcast (revision 3)"), std::string::npos);
  std::ifstream pdf(r->items[0].reports[1]);
  // Eight bytes is the length of "%PDF-1.4", the signature at the start of the file.
  std::string head(8, '\0');
  pdf.read(head.data(), 8);
  EXPECT_EQ(head, "%PDF-1.4");

  EXPECT_EQ(report_file_names(r->summary),
            (std::vector<std::string>{"Batch summary.html", "Batch summary.pdf", "Batch summary.csv"}));
  std::ifstream summary(r->summary[0]);
  const std::string summary_page((std::istreambuf_iterator<char>(summary)), {});
  EXPECT_NE(summary_page.find("<h2>Deliveries</h2>"), std::string::npos);
  std::ifstream summary_pdf_file(r->summary[1]);
  summary_pdf_file.read(head.data(), 8);
  EXPECT_EQ(head, "%PDF-1.4");
}

}  // namespace
}  // namespace quor_core::delivery::batch
