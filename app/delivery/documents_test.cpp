// The delivery document and QC sheet commands through the real zelv-cmd: the format chosen by the
// extension, the date in the user's time, an earlier document kept whole when a new one can't be
// written, the QC folder refused inside the delivery (links resolved), and the audit entry.
#include "app/delivery/documents.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/delivery/test_cmd.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/model/branding.hpp"
#include "quor-core/studio/audit.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_app::delivery {
namespace {

namespace fs = std::filesystem;
using namespace quor_core;
using quor_app::delivery::testing::as_json;
using quor_app::delivery::testing::CmdRun;
using quor_core::delivery::DeliveryReport;

// Runs the document and QC commands on a delivery holding one file that fails its check. SetUp
// keeps the report as JSON text, so each test can splice it unchanged into a command's arguments.
class DeliveryDocumentCommands : public testing::CommandFolder {
 protected:
  std::string report;  // the JSON of a check of `root`: one file at the wrong rate, with a clip

  void SetUp() override {
    CommandFolder::SetUp();
    // The file is made at 44100 Hz while the specification below allows only 48000, which gives
    // the check a result with outcome Fail.
    wav_fixture::write_wav(root / "Mix.wav", {.rate = 44100, .channels = 2, .bits = 24},
                           wav_fixture::sine(44100, 2, 1.0, 440, 0.25));
    // The clip is not found in the audio: the loop below adds it to each failed result of the
    // parsed report. It must be in place before the report is written back to JSON, since the
    // commands see only that text.
    auto parsed =
        check(R"({"zelvspec":1,"name":"Library masters","revision":3,"audio":{"sampleRates":[48000]}})");
    // A timed problem, so that the QC sheet has markers to write.
    for (auto& r : parsed.results)
      if (r.outcome == quor_core::delivery::Outcome::Fail)
        r.spans.push_back({quor_core::delivery::quality::SpanKind::Clipping, 65.3, 66, "+0.4 dBFS"});
    report = *json::write(parsed);
  }
  // `extra` is pasted straight after the path, so it has to begin with a comma. An empty string
  // leaves offsetMins out altogether, which is how the missing argument is tested.
  CmdRun export_to(const fs::path& path, const std::string& extra = R"(,"offsetMins":0)") {
    return run("delivery_export_document",
               fmt::format(R"({{"report":{},"path":{}{}}})", report, as_json(path), extra));
  }
  // directory_iterator gives no fixed order, so the names are sorted for comparison. The sort goes
  // by byte value on plain names: "Report.html" comes before "data".
  std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(DocumentExtension, LastDotOfANameThatIsNotHidden) {
  struct Case {
    const char* name;
    std::optional<std::string> extension;
  };
  // "/a/R." expects an empty extension and "/a/R" expects none: a dot with nothing after it is
  // told apart from no dot. The first two cases show that the result is lower-cased.
  for (const Case& c : {Case{"/a/R.PDF", "pdf"}, Case{"/a/R.Htm", "htm"}, Case{"/a/R.pdf.bak", "bak"},
                        Case{"/a/R", std::nullopt}, Case{"/a/.pdf", std::nullopt},
                        Case{"/a/..", std::nullopt}, Case{"/a/R.", ""}, Case{"/a/v1.2.html", "html"}})
    EXPECT_EQ(extension_of(c.name), c.extension) << c.name;
}

TEST_F(DeliveryDocumentCommands, TheExtensionChoosesTheFormat) {
  QUOR_NEED_TOOLS("qpdf", "pdftotext");
  // The upper-case extension must still choose PDF, and the file keeps the name as given, since
  // only the copy used for the comparison is lower-cased.
  auto pdf = export_to(dir / "Report.PDF");
  ASSERT_EQ(pdf.status, 0) << pdf.err;
  EXPECT_EQ(pdf.out, "null\n");
  EXPECT_TRUE(quor_core::read_back::text(dir / "Report.PDF").starts_with("%PDF-1.4"));
  // The first bytes alone would not show a usable PDF, so qpdf checks its structure and pdftotext,
  // writing to standard output because of "-", shows that the text can be extracted.
  EXPECT_TRUE(tools::run("qpdf", {"--check", (dir / "Report.PDF").native()}).ok());
  const auto text = tools::run("pdftotext", {"-layout", (dir / "Report.PDF").native(), "-"});
  EXPECT_NE(text.out.find("Delivery against Library masters (revision 3)"), std::string::npos) << text.out;

  auto html = export_to(dir / "Report.Htm");
  ASSERT_EQ(html.status, 0) << html.err;
  EXPECT_TRUE(quor_core::read_back::text(dir / "Report.Htm").starts_with("<!doctype html>"));

  // These give "txt", "bak", no extension and no extension. All end in the same refusal, which
  // returns before the write, so no file may appear.
  for (const char* name : {"Report.txt", "Report.pdf.bak", "Report", ".pdf"}) {
    auto refused = export_to(dir / name);
    EXPECT_EQ(refused.status, 1) << name;
    EXPECT_EQ(refused.err, "Reports are saved as HTML or PDF.\n") << name;
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
  struct Case {
    std::string path, error;
  };
  for (const Case& c :
       {Case{"Report.pdf", "That location isn't a full path Zelv can save to."},
        Case{(dir / "gone" / "Report.pdf").string(),
             "That folder can't be found. It may have been moved or the drive disconnected."}}) {
    // The whole message is compared, which shows the path check refused it: a write that failed
    // with an Io error would put "Couldn't save the report: " in front.
    auto refused = export_to(c.path);
    EXPECT_EQ(refused.err, c.error + "\n") << c.path;
  }
  // offsetMins is required here, unlike branding. The error has to name the argument, and no file
  // may exist because arguments are read before anything is rendered.
  auto no_offset = export_to(dir / "Late.pdf", "");
  EXPECT_EQ(no_offset.status, 1);
  EXPECT_NE(no_offset.err.find("offsetMins"), std::string::npos) << no_offset.err;
  EXPECT_FALSE(fs::exists(dir / "Late.pdf"));
  EXPECT_TRUE(audit().size() == 1);  // the check's own entry; documents are not audited
}

// Exports the page with branding absent, null and spelled out as empty, each at another offset,
// and expects the same page once the date is taken out.
TEST_F(DeliveryDocumentCommands, DatedInTheUsersTimeWithTheEmptyBrandingByDefault) {
  // The minute may turn between the run and the reading of the clock: either side is right.
  auto dated = [&](std::int32_t offset, const std::string& extra, const std::string& file) {
    const auto before = platform::now_unix();
    auto r = export_to(dir / file, extra);
    const auto after = platform::now_unix();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string page = quor_core::read_back::text(dir / file);
    const bool found = page.find("checked " + brand::date_time(before, offset)) != std::string::npos ||
                       page.find("checked " + brand::date_time(after, offset)) != std::string::npos;
    EXPECT_TRUE(found) << offset << ": " << page.substr(0, 2000);
    // The pattern removes the date up to the next tag. Without this the three pages would differ
    // by their offsets of 0, 120 and -300 minutes and could not be compared.
    return std::regex_replace(page, std::regex("checked [^<]*"), "checked");
  };
  const auto absent = dated(0, R"(,"offsetMins":0)", "a.html");
  const auto null = dated(120, R"(,"branding":null,"offsetMins":120)", "b.html");
  // Here a full branding object is sent rather than left to Branding{}, so equality below shows
  // that the defaults render like these values.
  const auto empty = dated(
      -300,
      R"(,"branding":{"name":"","title":"","intro":"","footer":"","contact":"","creditZelv":true},"offsetMins":-300)",
      "c.html");
  EXPECT_EQ(absent, null);
  EXPECT_EQ(absent, empty);
  EXPECT_NE(absent.find("<title>Delivery \u2014 Delivery report</title>"), std::string::npos);
}

TEST_F(DeliveryDocumentCommands, ASecondExportReplacesTheFirstAndAFailedOneKeepsIt) {
  auto first = export_to(dir / "Report.html");
  ASSERT_EQ(first.status, 0) << first.err;
  // The brand name marks the second document, so finding it in `kept` proves the replacement
  // happened before the failing export is tried.
  auto branded = export_to(dir / "Report.html", R"(,"branding":{"name":"North Room"},"offsetMins":0)");
  ASSERT_EQ(branded.status, 0) << branded.err;
  const std::string kept = quor_core::read_back::text(dir / "Report.html");
  EXPECT_NE(kept.find("North Room"), std::string::npos);

  // Files capped at 2 KB: the new document can't be written whole, and the earlier one stays.
  auto failed = testing::zelv_cmd(
      dir, "delivery_export_document",
      fmt::format(R"({{"report":{},"path":{},"offsetMins":0}})", report, as_json(dir / "Report.html")), 2048);
  EXPECT_EQ(failed.status, 1);
  // Only the start is compared, as the rest comes from the underlying input/output error. The
  // prefix shows that the Io branch of export_document was taken.
  EXPECT_TRUE(failed.err.starts_with("Couldn't save the report: ")) << failed.err;
  EXPECT_EQ(quor_core::read_back::text(dir / "Report.html"), kept);
  // The full listing shows that the failed export left no partly written file beside the target;
  // comparing the document alone would miss one.
  EXPECT_EQ(names(dir), (std::vector<std::string>{"Delivery", "Report.html", "data", "err.txt", "out.txt"}));
}

TEST_F(DeliveryDocumentCommands, QcSheetOnlyOutsideTheDelivery) {
  fs::create_directories(root / "Sub");
  fs::create_directories(dir / "Delivery 2");
  // "Shortcut" leads to a folder inside the delivery and "Linked delivery" to its root, so neither
  // path looks as if it lay inside when read as text.
  fs::create_directory_symlink(root / "Sub", dir / "Shortcut");
  fs::create_directory_symlink(root, dir / "Linked delivery");
  auto write = [&](const fs::path& folder, const std::string& report_json) {
    return run("delivery_write_qc",
               fmt::format(R"({{"report":{},"folder":{}}})", report_json, as_json(folder)));
  };
  // Four ways in: the root itself, a real subfolder, a link to that subfolder, and a subfolder
  // reached through a link to the root. The root counts as inside too.
  for (const fs::path& inside : {root, root / "Sub", dir / "Shortcut", dir / "Linked delivery" / "Sub"}) {
    auto refused = write(inside, report);
    EXPECT_EQ(refused.status, 1) << inside;
    EXPECT_EQ(refused.err, "Choose a folder outside the delivery: Zelv never writes into it.\n") << inside;
  }
  // A report whose root names the delivery through a link is judged by where it really is.
  auto linked = json::read_text<DeliveryReport>(report);
  // The reverse of the cases above: now the report's root goes through the link and the chosen
  // folder is the real one. Resolving only the folder would let this pass.
  linked->root = dir / "Linked delivery";
  EXPECT_EQ(write(root / "Sub", *json::write(*linked)).err,
            "Choose a folder outside the delivery: Zelv never writes into it.\n");
  // None of the refused calls may have left anything behind, because the containment test comes
  // before write_qc creates its files.
  EXPECT_EQ(names(root), (std::vector<std::string>{"Mix.wav", "Sub"}));
  EXPECT_TRUE(fs::is_empty(root / "Sub"));

  EXPECT_EQ(write(dir / "missing", report).err,
            "That folder or file can't be found. It may have been moved or the drive disconnected.\n");
  // "Delivery 2" does exist in the test's folder, but a relative path is refused whatever it might
  // lead to.
  EXPECT_EQ(write(fs::path("Delivery 2"), report).err, "That location isn't a full path Zelv can open.\n");

  // A sibling whose name only begins with the delivery's is outside it.
  auto written = write(dir / "Delivery 2", report);
  ASSERT_EQ(written.status, 0) << written.err;
  const fs::path qc = dir / "Delivery 2" / "Delivery QC sheet";
  // The answer lists every file written, in this order, and its four paths are what the audit
  // entry counts below.
  EXPECT_EQ(written.out, fmt::format("[{},{},{},{}]\n", as_json(qc / "QC sheet.csv"),
                                     as_json(qc / "Markers" / "Mix (REAPER regions).csv"),
                                     as_json(qc / "Markers" / "Mix (Audacity labels).txt"),
                                     as_json(qc / "Markers" / "Mix (markers).csv")));
  // The span added in SetUp ran from 65.3 to 66 seconds; the sheet shows minutes and seconds with
  // one decimal, so 65.3 becomes 1:05.3 and 66 becomes 1:06.0.
  EXPECT_NE(quor_core::read_back::text(qc / "QC sheet.csv").find("Mix.wav,1:05.3,1:06.0"), std::string::npos);

  auto entries = audit();
  // Two entries after all the refusals above also show that a refused folder is not recorded.
  ASSERT_EQ(entries.size(), 2u);  // the check, then the QC sheet
  EXPECT_EQ(entries[1].action, audit::Action::Other);
  EXPECT_EQ(entries[1].summary, "Saved the QC sheet and DAW markers (4 files)");
  EXPECT_EQ(entries[1].files, 4u);
  // `folder` is the delivery the sheet is about, while `output` is the folder the user chose, not
  // the "Delivery QC sheet" folder made inside it.
  EXPECT_EQ(entries[1].folder, root.string());
  EXPECT_EQ(entries[1].output, (dir / "Delivery 2").string());
}

}  // namespace
}  // namespace quor_app::delivery
