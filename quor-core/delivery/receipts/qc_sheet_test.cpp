// QC sheets and marker lists: the sheet read back by Python's csv module, the Audacity labels by
// awk, the REAPER lengths, the folder names, files of one name in two folders kept apart, and
// long names cut to fit the drive.
#include "quor-core/delivery/plain.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/testing/file_size_limit.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::delivery::plain {
namespace {
namespace fs = std::filesystem;

// The times are taken as given, even an end before its start, which report() uses to test the
// region length.
quality::Span span(quality::SpanKind kind, double start, double end, std::string worst) {
  return {.kind = kind, .start_secs = start, .end_secs = end, .worst = std::move(worst)};
}

// Gives each result the same awkward texts. In the sheet `found` and `evidence` show only for a
// result without spans, since a span's row takes its own worst value and label instead. The
// severity is left at its default, which the sheet prints as "must pass".
RuleResult result(Rule rule, Outcome outcome, std::string subject, std::vector<quality::Span> spans = {}) {
  RuleResult r;
  r.rule = rule;
  r.outcome = outcome;
  r.subject = std::move(subject);
  r.found = "=SUM(A1)";  // a formula from someone's file must not run in a spreadsheet
  // A quote, a comma and a line break each need CSV quoting, so one field tries the three
  // together.
  r.evidence = "a \"quoted\", comma'd\nline";
  r.fix = "Lower it, then re-check.";
  r.spans = std::move(spans);
  return r;
}

// The colon in the root can't stay in a folder name, and two subjects share the file name
// "Mix.wav". The spans of "A/Mix.wav" are out of time order across two results, at 65.25, 3.0 and
// 59.96 seconds. "Song" has a finding but no span, so it gets a row in the sheet and no marker
// list.
DeliveryReport report() {
  DeliveryReport r;
  r.root = "/in/Mix: final";
  r.results = {
      result(Rule::SampleRate, Outcome::Pass, "A/Mix.wav"),
      result(Rule::Clipping, Outcome::Fail, "A/Mix.wav",
             {span(quality::SpanKind::Clipping, 65.25, 65.5, "+0.3 dBFS, 4 samples"),
              span(quality::SpanKind::Clipping, 3.0, 2.0, "end before start")}),
      result(Rule::TruePeak, Outcome::Warn, "A/Mix.wav",
             {span(quality::SpanKind::TruePeakOver, 59.96, 61, "-0.2\tdBTP")}),
      result(Rule::Loudness, Outcome::NotChecked, "Song"),
      result(Rule::Phase, Outcome::Fail, "B/Mix.wav", {span(quality::SpanKind::OutOfPhase, 1, 2, "-0.8")}),
  };
  return r;
}

TEST(QcCsv, ReadBackByPythonsCsv) {
  QUOR_NEED_TOOLS("python3");
  const auto text = qc_csv(report());
  // Python prints each row as the JSON list of its fields.
  const auto ran =
      tools::run("python3",
                 {"-c",
                  "import csv,io,json,sys\nfor row in csv.reader(io.StringIO(sys.stdin.read(), newline='')):"
                  " print(json.dumps(row))"},
                 text);
  ASSERT_TRUE(ran.ok()) << ran.out;
  // Rows follow the report, not the clock, so 1:05.3 comes before 0:03.0. Times are rounded to a
  // tenth with the carry taken into the minute: 59.96 becomes 1:00.0. An apostrophe goes before
  // "+0.3 dBFS, 4 samples", "-0.2\tdBTP" and "=SUM(A1)", which a spreadsheet could take for
  // formulas, but not before -0.8, a plain number. The \t and \n in these raw strings are escapes
  // printed by json.dumps, so a field with a line break still gives one line of output.
  EXPECT_EQ(
      ran.out,
      R"j(["File or track", "Start", "End", "Rule", "Result", "Severity", "Worst", "What", "How to fix"])j"
      "\n"
      R"j(["A/Mix.wav", "1:05.3", "1:05.5", ")j" +
          std::string(rule_label(Rule::Clipping)) +
          R"j(", "Fail", "must pass", "'+0.3 dBFS, 4 samples", "Clipping", "Lower it, then re-check."])j"
          "\n"
          R"j(["A/Mix.wav", "0:03.0", "0:02.0", ")j" +
          std::string(rule_label(Rule::Clipping)) +
          R"j(", "Fail", "must pass", "end before start", "Clipping", "Lower it, then re-check."])j"
          "\n"
          R"j(["A/Mix.wav", "1:00.0", "1:01.0", ")j" +
          std::string(rule_label(Rule::TruePeak)) +
          R"j(", "Check", "must pass", "'-0.2\tdBTP", "True peak over the ceiling", "Lower it, then re-check."])j"
          "\n"
          R"j(["Song", "", "", ")j" +
          std::string(rule_label(Rule::Loudness)) +
          R"j(", "Couldn't measure", "must pass", "'=SUM(A1)", "a \"quoted\", comma'd\nline", "Lower it, then re-check."])j"
          "\n"
          R"j(["B/Mix.wav", "0:01.0", "0:02.0", ")j" +
          std::string(rule_label(Rule::Phase)) +
          R"j(", "Fail", "must pass", "-0.8", "Out of phase", "Lower it, then re-check."])j"
          "\n");
}

TEST(Markers, InStartOrderInEveryForm) {
  // Markers are pointers into the report, so it is kept in a variable that outlives them; a
  // temporary would be gone before the checks.
  const auto r = report();
  const auto markers = markers_for(r, "A/Mix.wav");
  ASSERT_EQ(markers.size(), 3u);
  EXPECT_EQ(markers[0].second->start_secs, 3.0);
  EXPECT_EQ(markers[1].second->start_secs, 59.96);
  EXPECT_EQ(markers[2].second->start_secs, 65.25);
  // "Song" did not pass, but without a span there is no place on the timeline to mark.
  EXPECT_TRUE(markers_for(r, "Song").empty());

  const auto clip = std::string(rule_label(Rule::Clipping));
  const auto peak = std::string(rule_label(Rule::TruePeak));
  // The region that ends before it starts gets length 0.000 instead of -1.000, while its start and
  // end are written unchanged. Only the name with a comma is quoted; the tab in the true peak's
  // name stays as it is.
  EXPECT_EQ(markers_reaper(r, "A/Mix.wav"),
            "#,Name,Start,End,Length\n"
            "R1," +
                clip +
                ": end before start,3.000,2.000,0.000\n"
                "R2," +
                peak +
                ": -0.2\tdBTP,59.960,61.000,1.040\n"
                "R3,\"" +
                clip + ": +0.3 dBFS, 4 samples\",65.250,65.500,0.250\n");
  // Each time appears twice, as seconds to three places and as clock text to one: 65.25 gives
  // 65.250 and 1:05.3.
  EXPECT_EQ(markers_csv(r, "A/Mix.wav"), "Name,Start (s),End (s),Start,End\n" + clip +
                                             ": end before start,3.000,2.000,0:03.0,0:02.0\n" + peak +
                                             ": -0.2\tdBTP,59.960,61.000,1:00.0,1:01.0\n"
                                             "\"" +
                                             clip + ": +0.3 dBFS, 4 samples\",65.250,65.500,1:05.3,1:05.5\n");
}

TEST(Markers, AudacityLabelsReadByAwk) {
  QUOR_NEED_TOOLS("awk");
  // The number of fields is printed first. A tab left inside a name would split it and make that
  // number 4 instead of 3.
  const auto ran = tools::run("awk", {"-F", "\t", "{ printf \"%d|%s|%s|%s\\n\", NF, $1, $2, $3 }"},
                              markers_audacity(report(), "A/Mix.wav"));
  ASSERT_TRUE(ran.ok());
  const auto peak = std::string(rule_label(Rule::TruePeak));
  const auto clip = std::string(rule_label(Rule::Clipping));
  // The tab in "-0.2\tdBTP" has become a space. The comma needs no quotes here, because only tabs
  // separate the fields.
  EXPECT_EQ(ran.out, "3|3.000000|2.000000|" + clip +
                         ": end before start\n"
                         "3|59.960000|61.000000|" +
                         peak +
                         ": -0.2 dBTP\n"
                         "3|65.250000|65.500000|" +
                         clip + ": +0.3 dBFS, 4 samples\n");
}

TEST(WriteQc, FoldersFilesAndRepeatedNames) {
  temp_dir::TempDir dir("qc");
  const auto r = report();
  auto first = write_qc(r, dir.path());
  ASSERT_TRUE(first) << first.error().text();
  const fs::path folder = dir / "Mix_ final QC sheet";
  const std::vector<fs::path> expected = {
      folder / "QC sheet.csv",
      folder / "Markers/Mix (REAPER regions).csv",
      folder / "Markers/Mix (Audacity labels).txt",
      folder / "Markers/Mix (markers).csv",
      folder / "Markers/Mix 2 (REAPER regions).csv",
      folder / "Markers/Mix 2 (Audacity labels).txt",
      folder / "Markers/Mix 2 (markers).csv",
  };
  // The sheet comes first, then three lists for each subject in sorted order. "A/Mix.wav"
  // therefore keeps the plain name and "B/Mix.wav" gets the 2.
  EXPECT_EQ(*first, expected);
  EXPECT_EQ(read_back::text(folder / "QC sheet.csv"), qc_csv(r));
  // The names alone wouldn't show a mix-up, so the contents are checked too: the numbered list
  // must hold the markers of B and the plain one those of A.
  EXPECT_EQ(read_back::text(folder / "Markers/Mix (markers).csv"), markers_csv(r, "A/Mix.wav"));
  EXPECT_EQ(read_back::text(folder / "Markers/Mix 2 (markers).csv"), markers_csv(r, "B/Mix.wav"));

  auto second = write_qc(r, dir.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->front(), dir / "Mix_ final QC sheet 2" / "QC sheet.csv");

  // Nothing timed: the sheet alone; nothing failed: only its header.
  DeliveryReport clean;
  // A bare "/" has no last name to take, so the folder is called "Delivery QC sheet".
  clean.root = "/";
  // This result has a span but passed. Its outcome alone must keep it out of the sheet and prevent
  // a "Markers" folder.
  clean.results = {
      result(Rule::SampleRate, Outcome::Pass, "a.wav", {span(quality::SpanKind::Clipping, 0, 1, "x")})};
  auto only = write_qc(clean, dir.path());
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, std::vector<fs::path>{dir / "Delivery QC sheet" / "QC sheet.csv"});
  EXPECT_EQ(read_back::text(only->front()),
            "File or track,Start,End,Rule,Result,Severity,Worst,What,How to fix\n");
  EXPECT_FALSE(fs::exists(dir / "Delivery QC sheet" / "Markers"));

  // A destination that doesn't exist is an error; it isn't made for the caller.
  EXPECT_EQ(write_qc(r, dir / "nowhere").error().kind(), error::ErrorKind::Io);
}

// All or nothing: a name the file system refuses, or a drive that fills up part way, leaves no
// sheet, no empty "Markers" and no empty or hidden folder; the error names the path the user
// would have seen.
TEST(WriteQc, AFailureLeavesNothingBehind) {
  temp_dir::TempDir dir("qc-none");
  const std::string long_name(250, 'x');
  // The usual findings under a plain root, so that the expected folder name is simply "Mix QC
  // sheet".
  auto with_root = [&](std::string root) {
    DeliveryReport r = report();
    r.root = "/in/" + root;
    return r;
  };
  DeliveryReport long_subject = with_root("Mix");
  // The subject sorts after A and B, so the sheet and six marker lists are already written when
  // this one fails. Its stem is cut to 200 bytes, which makes a name of 221 with " (REAPER
  // regions).csv", short enough by itself. Below a destination of 3900 bytes, "/Markers/" and that
  // name already come to 4130, more than the 4095 Linux allows for a whole path.
  long_subject.results.push_back(result(Rule::Clipping, Outcome::Fail, "C/" + long_name + ".wav",
                                        {span(quality::SpanKind::Clipping, 0, 1, "x")}));
  // A destination so deep that the sheet fits below it and a marker list's whole path doesn't.
  temp_dir::TempDir deep_dir("qc-deep");
  // The depth is built from names of 200 bytes, because a single name may hold only 255 on most
  // file systems.
  fs::path deep = deep_dir.path();
  while (deep.native().size() < 3700) deep /= std::string(200, 'd');
  deep /= std::string(3900 - deep.native().size() - 1, 'd');
  fs::create_directories(deep);
  // `shown` is the path under the visible folder name, though the write fails in the hidden one,
  // and `os_code` is the system's error number, which must survive that change of path.
  struct Case {
    std::string what;
    DeliveryReport report;
    fs::path destination;
    rlim_t file_cap;  // 0: none
    fs::path shown;
    int os_code;
  } cases[] = {
      {"a marker list's path too long", long_subject, deep, 0,
       deep / "Mix QC sheet" / "Markers" / (std::string(200, 'x') + " (REAPER regions).csv"), ENAMETOOLONG},
      {"the drive full at the first file", with_root("Mix"), dir.path(), 16,
       dir / "Mix QC sheet" / "QC sheet.csv", EFBIG},
  };
  for (const Case& c : cases) {
    Result<std::vector<fs::path>> written;
    if (c.file_cap != 0) {
      // The limit lasts only as long as this block, so the checks and later writes run without it.
      // At 16 bytes not even the sheet's header line fits.
      file_size_limit::FileSizeLimit cap(c.file_cap);
      written = write_qc(c.report, c.destination);
    } else {
      written = write_qc(c.report, c.destination);
    }
    // Stops the test if the write succeeded, because the checks below read an error that would not
    // be there.
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error().kind(), error::ErrorKind::Io) << c.what;
    EXPECT_EQ(written.error().path(), c.shown) << c.what;
    EXPECT_EQ(written.error().io_source().os_code, c.os_code) << c.what;
    // Hidden entries count as content, so a staging folder left behind would fail this. The
    // iterator in the message is read only on failure, when there is an entry to name.
    EXPECT_TRUE(fs::is_empty(c.destination))
        << c.what << ": " << fs::directory_iterator(c.destination)->path();
  }
  // Nothing was claimed: the next sheet takes the first name.
  auto after = write_qc(with_root("Mix"), dir.path());
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_EQ(after->front(), dir / "Mix QC sheet" / "QC sheet.csv");
  // One entry means that a successful write leaves no hidden folder beside the finished one
  // either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Names from other people's files are cut between letters to fit the drive: a long title in
// another script (three bytes a letter) still gets its sheet and marker lists, and two titles cut
// to one name stay apart.
TEST(WriteQc, LongNamesAreCutToFit) {
  temp_dir::TempDir dir("qc-long");
  std::string title;
  for (int i = 0; i < 80; ++i) title += "\u3042";  // 240 bytes
  DeliveryReport r;
  r.root = "/in/" + title;
  // The two subjects differ only after byte 240, beyond the cut, so both come down to the same
  // stem.
  for (const std::string& subject : {title + "A.wav", title + "B.wav"})
    r.results.push_back(
        result(Rule::Clipping, Outcome::Fail, subject, {span(quality::SpanKind::Clipping, 0, 1, "x")}));
  auto written = write_qc(r, dir.path());
  ASSERT_TRUE(written) << written.error().display();
  // One sheet and three lists for each of the two subjects.
  ASSERT_EQ(written->size(), 7u);
  // 200 bytes hold 66 letters of three bytes and two bytes more; the cut falls back to 198 so that
  // no letter is split.
  const std::string cut = title.substr(0, 198);  // 66 whole letters
  const fs::path folder = dir / (cut + " QC sheet");
  EXPECT_EQ(written->front(), folder / "QC sheet.csv");
  EXPECT_EQ((*written)[1], folder / "Markers" / (cut + " (REAPER regions).csv"));
  // Index 4 is the first list of the second subject. The 2 is added after the cut, so it can't be
  // cut off again.
  EXPECT_EQ((*written)[4], folder / "Markers" / (cut + " 2 (REAPER regions).csv"));
  for (const auto& path : *written) {
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    // The longest name here is 198 bytes of title, 2 for the number and 22 for " (Audacity
    // labels).txt", 222 in all.
    EXPECT_LE(path.filename().native().size(), 255u) << path;
  }
}

// Only the last extension is dropped, so "Bass.final.wav" keeps ".final". A dot at the very start
// doesn't begin an extension, which leaves ".hidden" whole, and a name without a dot stays as it
// is. A backslash separates folders just as a slash does, so "Win\Vox.wav" gives "Vox".
TEST(WriteQc, StemsOfSubjects) {
  temp_dir::TempDir dir("qc-stems");
  DeliveryReport r;
  r.root = "/in/Mix";
  for (const auto* subject : {"Stems/Bass.final.wav", ".hidden", "Take 3", "Win\\Vox.wav"})
    r.results.push_back(
        result(Rule::Clipping, Outcome::Fail, subject, {span(quality::SpanKind::Clipping, 0, 1, "x")}));
  auto written = write_qc(r, dir.path());
  ASSERT_TRUE(written);
  for (const auto* stem : {".hidden", "Bass.final", "Take 3", "Vox"})
    EXPECT_TRUE(fs::exists(dir / "Mix QC sheet" / "Markers" / (std::string(stem) + " (markers).csv")))
        << stem;
}

}  // namespace
}  // namespace quor_core::delivery::plain
