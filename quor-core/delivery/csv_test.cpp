// The report as CSV: field quoting (formula-safe), the layout of the rows, and the whole text read
// back by Python's csv module.
#include "quor-core/delivery/csv.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

// Results are built with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// g++ 12 at -O3 reports a false overlap in short string assignments here.
#pragma GCC diagnostic ignored "-Wrestrict"

namespace quor_core::delivery {
namespace {

// Two steps are checked together: an apostrophe goes before text that a spreadsheet could take for
// a formula, and quotes go around a field holding a comma, a quote or a line break. A lone CR
// needs both, and the apostrophe then sits inside the quotes. The unit is what makes "-14.0 LUFS"
// text and so guarded, while +1 stays bare. A tab counts at the start of a field but not in the
// middle.
TEST(Csv, QuoteFields) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"WAV, AIFF or FLAC", "\"WAV, AIFF or FLAC\""},
      {"\"Song\" fits x.", "\"\"\"Song\"\" fits x.\""},
      {"two\nlines", "\"two\nlines\""},
      {"semi;colon\ttab", "semi;colon\ttab"},
      {"a\rb", "\"a\rb\""},
      {"\r", "\"'\r\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "+1"},  // a number, not a formula
      {"-14.0 LUFS", "'-14.0 LUFS"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(csv_quote(in), out) << in;
}

// Shared by the row test and the Python test, so a change here moves the expected text of both.
// The name with a comma, the subject starting with "=" and the one holding a CR are there to force
// quoting and guarding inside real rows.
DeliveryReport sample() {
  DeliveryReport r;
  r.spec.name = "Brief, final";
  r.spec.revision = 3;
  r.results = {
      RuleResult{.rule = Rule::Format,
                 .outcome = Outcome::Fail,
                 .subject = "=cmd|' /C calc'!A0.wav",
                 .track = "Song",
                 .expected = "WAV, AIFF or FLAC",
                 .found = "MP3",
                 .evidence = "The file is MP3; the spec asks for WAV, AIFF or FLAC.",
                 .measured = true,
                 .severity = spec::Severity::WarningOnly,
                 .fix = "Export it again as WAV, AIFF or FLAC."},
      RuleResult{.rule = Rule::Limiting,
                 .outcome = Outcome::Fail,
                 .subject = "a.wav",
                 .found = "looks limited",
                 .measured = false},
      RuleResult{.rule = Rule::Versions, .outcome = Outcome::Pass, .subject = "Song", .measured = false},
      RuleResult{.rule = Rule::Limiting,
                 .outcome = Outcome::NotChecked,
                 .subject = "b\r.wav",
                 .measured = true,
                 .spans = {quality::Span{quality::SpanKind::Clipping, 10, 10.5, "full scale"}}}};
  // Set by hand to agree with the four results above: the two failures split into one that blocks
  // and one warning, so fail is 1 and not 2.
  r.counts = Counts{.pass = 1, .fail = 1, .not_checked = 1, .fail_warning_only = 1};
  r.plain.headline =
      "Not ready to send: 1 problem to fix in 1 file or track, and 1 rule couldn't be measured.";
  return r;
}

// Here a finished CSV text is taken apart and put together again, so quotes that are no longer
// needed disappear: "=quoted" in quotes comes back as '=quoted without them. Line ends must
// survive as they were, LF or CRLF, and a last row without one must not gain one.
TEST(Csv, GuardFormulasOfAWholeText) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      // Numbers stay numbers a spreadsheet can sort.
      {"Name,Loudness\nKick.wav,-14.2\nSnare.wav,-14.2 LUFS\n",
       "Name,Loudness\nKick.wav,-14.2\nSnare.wav,'-14.2 LUFS\n"},
      {"=SUM(A1),@cmd,+1\r\nplain,\"=quoted\",\"a,b\"\r\n",
       "'=SUM(A1),'@cmd,+1\r\nplain,'=quoted,\"a,b\"\r\n"},
      // A quoted formula that needs its quotes keeps them, with the guard inside.
      {"\"=HYPERLINK(\"\"x\"\",1)\",ok", "\"'=HYPERLINK(\"\"x\"\",1)\",ok"},
      {"\"\tTab\"\n\"line\nbreak\",,", "'\tTab\n\"line\nbreak\",,"},
      {"a,,b\nno line end", "a,,b\nno line end"},
  };
  for (const auto& c : cases) EXPECT_EQ(guard_formulas(c.in), c.out) << c.in;
}

TEST(Csv, RowsAndTail) {
  DeliveryReport empty;
  empty.spec.name = "S";
  empty.plain.headline = "H";
  // With no results the header is followed directly by the blank line and the closing rows. The
  // closing rows are padded to the header's 11 columns, and an unset revision prints as 1.
  EXPECT_EQ(
      report_csv(empty),
      "Result,Severity,Rule,File or track,Track,Expected,Measured,Why,How to fix,Where,Measured or guessed\n"
      "\nSpec,S (revision 1),,,,,0 passed,,,,\nResult,H,,,,,,,,,\n");
  auto r = sample();
  const auto text = report_csv(r);
  EXPECT_NE(text.find("\nFail,warning only,File format,"), std::string::npos);
  // The leading comma and the line end pin the words to the last column.
  EXPECT_NE(text.find(",guessed from the peaks\n"), std::string::npos);
  EXPECT_NE(text.find(",guessed from the name\n"), std::string::npos);
  EXPECT_NE(text.find("\nSpec,\"Brief, final (revision 3)\",,,,,"), std::string::npos);
  // The source row depends on the origin: absent while none is set, and just the label when the
  // origin has no source text.
  EXPECT_EQ(text.find("Spec source"), std::string::npos);
  r.spec.origin = spec::Origin{.kind = spec::OriginKind::Official};
  EXPECT_NE(report_csv(r).find("\nSpec source,Official,,,,,,,,,\n"), std::string::npos);
}

TEST(Csv, ReadBackByPython) {
  QUOR_NEED_TOOLS("python3");
  temp_dir::TempDir dir("csv");
  auto r = sample();
  r.spec.origin = spec::Origin{.kind = spec::OriginKind::Customer, .source = "Agency, \"A\""};
  const auto path = dir.path() / "report.csv";
  // Binary mode keeps the line ends as written on every platform. The unnamed stream closes at the
  // end of this statement, so the file is complete before Python opens it.
  std::ofstream(path, std::ios::binary) << report_csv(r);
  // newline='' hands the line ends to the csv module untouched. CR and LF inside a field are
  // printed as marks so that each row stays on one output line, led by its number of fields.
  const char* script = R"(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))
for row in rows:
    print(len(row), '|'.join(row).replace('\r', '<CR>').replace('\n', '<LF>'))
)";
  const auto ran = tools::run("python3", {"-c", script, path.string()});
  ASSERT_TRUE(ran.ok());
  const auto out = &ran.out;
  // The "0" row is the blank line between results and closing rows. The guard apostrophe is still
  // there after reading, because it is part of the field and not CSV syntax.
  const std::string expected =
      "11 Result|Severity|Rule|File or track|Track|Expected|Measured|Why|How to fix|Where|Measured or "
      "guessed\n"
      "11 Fail|warning only|File format|'=cmd|' /C calc'!A0.wav|Song|WAV, AIFF or FLAC|MP3|The file is MP3; "
      "the spec "
      "asks for WAV, AIFF or FLAC.|Export it again as WAV, AIFF or FLAC.||measured\n"
      "11 Fail|must pass|Master limiting|a.wav|||looks limited||||guessed from the peaks\n"
      "11 Pass|must pass|Versions|Song|||||||guessed from the name\n"
      "11 Couldn't measure|must pass|Master limiting|b<CR>.wav||||||0:10.0\u20130:10.5|measured\n"
      "0 \n"
      "11 Spec|Brief, final (revision 3)|||||1 passed \u00B7 1 failed \u00B7 1 warning \u00B7 1 couldn't "
      "measure||||\n"
      "11 Spec source|Supplied by the customer \u00B7 Agency, \"A\"|||||||||\n"
      "11 Result|Not ready to send: 1 problem to fix in 1 file or track, and 1 rule couldn't be "
      "measured.|||||||||\n";
  EXPECT_EQ(*out, expected);
}

}  // namespace
}  // namespace quor_core::delivery
