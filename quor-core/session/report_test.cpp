/*
 * Checks the report in both forms against one small plan. HTML is searched for exact fragments,
 * while the PDF is written to a temporary folder, checked with qpdf and turned back into text with
 * pdftotext before it is searched. In the tests that use those programs the HTML checks come
 * first, since they need no outside tool.
 */
#include "quor-core/session/report.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::report {
namespace {

namespace fs = std::filesystem;
using build::BuildPlan;

// A plan full of awkward values: a folder name marked twice, a track name with HTML's special
// characters, a group colour that isn't one, and a length and start that need rounding. Both items
// are verified, and tests change the copy they get.
BuildPlan report_test_plan() {
  BuildPlan plan;
  plan.folder_name = "Song (Zelv Audio) (Zelv Audio)";
  plan.daw = build::Daw::Other;
  plan.session = build::SessionKind::StemsFolder;
  plan.sample_rate = 48000;
  for (const char* name : {"Kick <1> & co", "Bass"}) {
    build::PlanItem item;
    item.asset_id = name;
    item.name = name;
    item.group = lexicon::Group::Vocals;
    item.file = std::string("Audio/") + (name[0] == 'K' ? "01 Kick.wav" : "02 Bass.wav");
    item.source_rel = "stems/x.wav";
    item.length_secs = 75.04;
    item.verified = true;
    plan.items.push_back(item);
  }
  // Rounds up across a minute, so it must read 1:00.0.
  plan.items[1].position_secs = 59.96;
  plan.style.colours[lexicon::Group::Vocals] = "not a colour";
  return plan;
}

std::string report_test_pdf_text(const BuildPlan& plan) {
  temp_dir::TempDir dir("report");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // qpdf opens it.
  std::ofstream(dir / "r.pdf", std::ios::binary) << render_pdf(plan, "/music/Song");
  EXPECT_TRUE(tools::run("qpdf", {"--check", (dir / "r.pdf").native()}).ok());
  return tools::run("pdftotext", {"-layout", (dir / "r.pdf").native(), "-"}).out;
}

TEST(SessionReport, TimesAndTitles) {
  struct Case {
    double secs;
    std::string_view text;
  };
  // 3.25 is exact in binary, so it tests the tie: half away from zero gives 3.3, where rounding to
  // even would give 3.2.
  for (const Case c : {Case{75.04, "1:15.0"}, Case{59.96, "1:00.0"}, Case{3.25, "0:03.3"}, Case{0, "0:00.0"}})
    EXPECT_EQ(time_text(c.secs), c.text) << c.secs;
  EXPECT_EQ(session_title("Song (Zelv Audio) (Zelv Audio)"), "Song");
}

TEST(SessionReport, BothFormsTellTheSameStory) {
  auto plan = report_test_plan();
  const std::string html = render(plan, "/music/Song");
  // The swatch expects #9B6BFF although the plan's own colour is unusable, so the style must
  // supply a replacement.
  for (const char* wanted :
       {"<title>Song — Zelv Audio report</title>", "Kick &lt;1&gt; &amp; co", "background:#9B6BFF",
        "<td class=\"mono\">Audio/01 Kick.wav</td>", "1:15.0 <span class=\"muted\">starts 1:00.0</span>",
        "<dt>Session</dt><dd>Numbered stems to import</dd>", "No problems found in the files delivered.",
        "All 2 files were checked after writing"})
    EXPECT_NE(html.find(wanted), std::string::npos) << wanted;
  EXPECT_EQ(html.find("Left out"), std::string::npos);
  EXPECT_NE(html.find("<td>Kick &lt;1&gt; &amp; co</td><td><span class=\"sw\" "
                      "style=\"background:#9B6BFF\"></span>Vocals</td>"),
            std::string::npos);

  QUOR_NEED_TOOLS("pdftotext", "qpdf");
  const auto text = report_test_pdf_text(plan);
  // The ellipsis shows the start time cut to the width of the Length column; the full text stands
  // in the HTML.
  for (const char* wanted : {"Kick <1> & co", "01 Kick.wav", "1:15.0 …", "Numbered stems",
                             "No problems found in the files delivered.", "Song · prepared with Zelv Audio"})
    EXPECT_NE(text.find(wanted), std::string::npos) << wanted << "\n" << text;
  // The PDF leaves the folder off the file name, unlike the HTML cell checked above.
  EXPECT_EQ(text.find("Audio/01 Kick.wav"), std::string::npos);
}

TEST(SessionReport, FindingsLeftOutFilesAndVerification) {
  auto plan = report_test_plan();
  // One unverified item is enough to drop the sentence that all files were checked.
  plan.items[1].verified = false;
  using model::IssueSeverity;
  // Deliberately out of order, with two critical entries to show that equal severities keep their
  // sequence, and an asset id that no track has.
  plan.findings = {{"Bass", "a", "info one", review::Area::Check, false, IssueSeverity::Info},
                   {"Bass", "b", "critical one", review::Area::Check, true, IssueSeverity::Critical},
                   {"nobody", "c", "warning one", review::Area::Check, false, IssueSeverity::Warning},
                   {"Bass", "d", "critical two", review::Area::Check, false, IssueSeverity::Critical}};
  plan.set_aside = {"old/mix v1.wav", "old/mix v2.wav", "old/mix v3.wav"};
  const std::string html = render(plan, "/music/Song");
  const auto c1 = html.find("critical one"), c2 = html.find("critical two"), w = html.find("warning one"),
             i = html.find("info one");
  // Expected order: both critical ones as given, then the warning, then the info.
  EXPECT_TRUE(c1 < c2 && c2 < w && w < i);
  EXPECT_NE(
      html.find(
          "<div class=\"f warning\"><b>A file</b>: warning one<span class=\"tag\">Estimated</span></div>"),
      std::string::npos);
  EXPECT_NE(html.find("<h2>Left out</h2><p class=\"muted\">3 files set aside"), std::string::npos);
  EXPECT_EQ(html.find("were checked after writing"), std::string::npos);
  EXPECT_EQ(html.find("No problems found"), std::string::npos);

  // With no items the table body is empty and nothing may be said to have been checked.
  BuildPlan empty;
  empty.folder_name = "Empty";
  const std::string empty_html = render(empty, "/x");
  EXPECT_NE(empty_html.find("<dt>Tracks</dt><dd>0</dd>"), std::string::npos);
  EXPECT_NE(empty_html.find("<tbody></tbody>"), std::string::npos);
  EXPECT_EQ(empty_html.find("were checked after writing"), std::string::npos);

  QUOR_NEED_TOOLS("pdftotext", "qpdf");
  // Many tracks run on to further pages; the PDF stays sound.
  plan.items.resize(120, plan.items[0]);
  // Each table row takes 17 points, so 120 rows need 2040, more than one page holds.
  const auto text = report_test_pdf_text(plan);
  // Item 1 is still Bass, since the added rows are copies of item 0, so the finding keeps its
  // name.
  EXPECT_NE(text.find("Bass: critical one (Measured)"), std::string::npos) << text;
  EXPECT_NE(text.find("page 3"), std::string::npos);
  EXPECT_NE(text.find("old/mix v3.wav"), std::string::npos);
}

}  // namespace
}  // namespace quor_core::report
