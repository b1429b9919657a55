/*
 * Tests the batch helpers against real temporary folders and exact expected text. The folder tests
 * build small trees and check which entries count as deliveries and how paths nest. The naming
 * tests check replacement, trimming and both length limits, and the file tests check what is left
 * on disk. For the summaries, item, intake_of and tally build results in memory, with tally
 * keeping the totals in step with the items. The CSV is read back by Python's parser, so its
 * quoting is judged by a separate reader.
 */
#include "quor-core/delivery/receipts/batch_summary.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quor-core/base/text.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::delivery::batch {
namespace {

namespace fs = std::filesystem;
using temp_dir::TempDir;

void touch(const fs::path& p, std::string_view bytes = "x") {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is closed and complete when this statement ends.
  std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(name_of(p));
  return out;
}

TEST(Deliveries, SubfoldersSortedAndReportsLeftOut) {
  TempDir dir("batch");
  // Of these nine, "Zelv reports", ".hidden" and "Out" are left out, which gives the six expected
  // below. "zelv REPORTS" stays because the reserved name is matched with its exact case.
  for (const char* n : {"b2", "B10", "a", "A", "Zelv reports", "zelv REPORTS", ".hidden", "Out", "Holder"})
    fs::create_directories(dir / n);
  fs::create_directories(dir / "Holder" / "Reports");
  // A loose file beside real delivery folders must not add the parent to the list.
  touch(dir / "loose.wav");
  auto got = deliveries_in(dir.path(), dir / "Out");
  ASSERT_TRUE(got) << got.error().display();
  // Same lower-case names keep listing order, so only check the relative order of the others.
  auto n = names(*got);
  ASSERT_EQ(n.size(), 6u);
  EXPECT_EQ(std::count(n.begin(), n.end(), "Out"), 0);
  EXPECT_EQ(n[2], "B10");  // bytes, not numbers: "10" sorts before "2"
  EXPECT_EQ(n[3], "b2");
  EXPECT_EQ(n[4], "Holder");
  EXPECT_EQ(n[5], "zelv REPORTS");

  // The folder that holds the reports folder is no delivery either.
  got = deliveries_in(dir.path(), dir / "Holder" / "Reports");
  ASSERT_TRUE(got);
  n = names(*got);
  EXPECT_EQ(std::count(n.begin(), n.end(), "Holder"), 0);
}

TEST(Deliveries, LooseFilesMakeTheParentOneDelivery) {
  TempDir dir("batch");
  touch(dir / "one.wav");
  auto got = deliveries_in(dir.path(), std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<fs::path>{dir.path()});

  TempDir hidden("batch");
  // The hidden file doesn't count as loose, so the parent isn't offered as a delivery.
  touch(hidden / ".DS_Store");
  got = deliveries_in(hidden.path(), std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());

  // A path that doesn't exist and a plain file both fail the same folder check, before any listing
  // is tried.
  auto missing = deliveries_in(dir / "nope", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), quor_core::error::ErrorKind::NotAFolder);
  EXPECT_FALSE(deliveries_in(dir / "one.wav", std::nullopt));
}

TEST(Within, WholeComponentsAfterResolving) {
  TempDir dir("batch");
  fs::create_directories(dir / "Mix" / "In");
  fs::create_directories(dir / "Mixes");
  // Reaching "In" through the link must give the same answer as the direct path, which holds only
  // if links are resolved before comparing.
  fs::create_directory_symlink(dir / "Mix", dir / "link");
  EXPECT_TRUE(within(dir / "Mix", dir / "Mix"));
  EXPECT_TRUE(within(dir / "Mix" / "In", dir / "Mix"));
  EXPECT_TRUE(within(dir / "link" / "In", dir / "Mix"));
  EXPECT_TRUE(within(dir / "Mix/In/../In", dir / "Mix/"));
  // "Mixes" begins with the letters of "Mix" but is a different component, so a plain text prefix
  // test would get this wrong.
  EXPECT_FALSE(within(dir / "Mixes", dir / "Mix"));
  EXPECT_FALSE(within(dir / "Mix", dir / "Mix" / "In"));
}

TEST(SafeName, Cases) {
  // In the tab case, the tab, 0x7F and the pair C2 85 each become a space, and the last two are
  // then trimmed. With 79 x's and "é.", the dot goes before the cut, leaving exactly 80
  // characters, so "é" survives although the string is longer in bytes.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Film: Trailer/Cut?", "Film- Trailer-Cut-"},
      {"a\"*<>\\|b", "a------b"},
      {"tab\there\x7f\xc2\x85", "tab here"},
      {" . Song . ", "Song"},
      {". . .", "Delivery"},
      {"", "Delivery"},
      {"Ünïcödé", "Ünïcödé"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {std::string(79, 'x') + "é.", std::string(79, 'x') + "é"},
      {std::string(79, 'x') + " é", std::string(79, 'x') + " "},  // nothing trimmed after the cut
  };
  for (const auto& c : cases) EXPECT_EQ(safe(c.in), c.out) << c.in;
}

TEST(SafeName, NumberedLeavesRoomBeforeTheCut) {
  std::vector<std::string> taken;
  // Ignores case, as some file systems do. That is why "mix" can't have "mix 2" once "Mix 2" is
  // taken, and ends up as "mix 3".
  auto is_taken = [&](std::string_view n) {
    for (const auto& t : taken)
      if (text::to_lower(t) == text::to_lower(n)) return true;
    return false;
  };
  for (const char* n : {"Mix", "Mix", "mix"}) taken.push_back(numbered_safe(safe(n), is_taken));
  EXPECT_EQ(taken, (std::vector<std::string>{"Mix", "Mix 2", "mix 3"}));

  taken.clear();
  const std::string long_name = safe(std::string(100, 'y'));
  taken.push_back(numbered_safe(long_name, is_taken));
  taken.push_back(numbered_safe(long_name, is_taken));
  // The tail takes two of the 80 characters, so 78 of the base remain.
  EXPECT_EQ(taken[1], std::string(78, 'y') + " 2");
  EXPECT_EQ(safe(taken[1]), taken[1]);  // a reply named from it stays apart from the first's

  // Characters of several bytes: the label keeps room for " - delivery report.html" within the
  // 255 bytes of a file name, and a cut that ends on a space loses it.
  struct Case {
    std::string base, first, second;
  };
  // The suffix is 23 bytes, so a label may hold 232. Eighty notes are within the character limit
  // but take 320 bytes, so 58 of them fit (232 bytes), or 57 beside " 2" (228 + 2). For the signs,
  // 77 take 231 bytes and the space makes 232; the cut falls there and the space is trimmed. With
  // " 2" only 230 bytes are left, room for 76 signs.
  std::string notes, signs;
  for (int i = 0; i < 80; ++i) notes += "\U0001F3B5";
  for (int i = 0; i < 77; ++i) signs += "\u8A9E";
  const Case cases[] = {
      {notes, notes.substr(0, 58 * 4), notes.substr(0, 57 * 4) + " 2"},
      {signs + " \u8A9E\u8A9E", signs, signs.substr(0, 76 * 3) + " 2"},
  };
  for (const Case& c : cases) {
    taken.clear();
    taken.push_back(numbered_safe(c.base, is_taken));
    taken.push_back(numbered_safe(c.base, is_taken));
    EXPECT_EQ(taken, (std::vector<std::string>{c.first, c.second}));
    for (const std::string& label : taken) {
      EXPECT_LE(label.size() + std::string_view(" - delivery report.html").size(), 255u);
      EXPECT_EQ(safe(label), label);
    }
  }
}

TEST(ReportFiles, SuffixNamesTheFile) {
  TempDir dir("batch");
  std::vector<fs::path> written;
  // The label is given unsafe and the stem safe, as write_report_file cleans just the label.
  const ReportTarget target{dir.path(), "Film: Cut", "Film- Cut - delivery report", &written};
  ASSERT_TRUE(write_report_file(target, "reply to sender.txt", "hi"));
  ASSERT_TRUE(write_report_file(target, "pdf", "%PDF"));
  // Exactly four characters is enough for the label form, so this is not taken as an extension of
  // the stem.
  ASSERT_TRUE(write_report_file(target, ".txt", "t"));
  EXPECT_EQ(names(written),
            (std::vector<std::string>{"Film- Cut - reply to sender.txt", "Film- Cut - delivery report.pdf",
                                      "Film- Cut - .txt"}));
  // A failed write adds nothing and leaves no partial file behind.
  const ReportTarget gone{dir / "missing", "x", "x", &written};
  // The target folder doesn't exist, and writing must fail rather than create it.
  EXPECT_FALSE(write_report_file(gone, "csv", "a"));
  EXPECT_EQ(written.size(), 3u);
  ASSERT_TRUE(write_atomic(dir / "a.csv", "one"));
  ASSERT_TRUE(write_atomic(dir / "a.csv", "two"));
  std::ifstream in(dir / "a.csv");
  std::string back((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(back, "two");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // Three reports and a.csv: the second write replaced the first, and no temporary file remains.
  EXPECT_EQ(entries, 4u);
}

BatchItem item(std::string name, BatchOutcome outcome, Counts counts = {}) {
  BatchItem i;
  // Must come before the move on the next line, which leaves `name` with no dependable content.
  i.folder = "/deliveries/" + name;
  i.name = std::move(name);
  i.outcome = outcome;
  i.counts = counts;
  i.verdict = outcome == BatchOutcome::Error ? "Couldn't be checked" : "Meets the spec";
  return i;
}

intake::Intake intake_of(intake::IntakeOutcome o) {
  // The receipt stays unset, so intake_line gives its short form unless a test fills one in.
  intake::Intake in;
  in.outcome = o;
  in.headline = "Headline.";
  return in;
}

BatchResult tally(std::vector<BatchItem> items, bool stopped = false) {
  BatchResult r;
  r.items = std::move(items);
  // All three branches are fields of `r`, so the conditional yields the chosen field itself and
  // the increment lands there.
  for (const auto& i : r.items)
    (i.outcome == BatchOutcome::Passed   ? r.passed
     : i.outcome == BatchOutcome::Failed ? r.failed
                                         : r.errors)++;
  r.stopped = stopped;
  return r;
}

TEST(SummarySentence, Examples) {
  EXPECT_EQ(summary_sentence(tally({item("a", BatchOutcome::Passed)})),
            "1 delivery: 1 meets the spec, 0 don't");
  EXPECT_EQ(summary_sentence(tally({item("a", BatchOutcome::Passed), item("b", BatchOutcome::Passed),
                                    item("c", BatchOutcome::Failed)})),
            "3 deliveries: 2 meet the spec, 1 doesn't");
  // The fourth count is the one for unmeasured rules. Here `a` has two and `b` has one, yet the
  // sentence says "2 have rules", because it counts deliveries.
  auto a = item("a", BatchOutcome::Passed, Counts{1, 0, 0, 2, 0});
  a.intake = intake_of(intake::IntakeOutcome::Accepted);
  auto b = item("b", BatchOutcome::Failed, Counts{0, 1, 0, 1, 0});
  // NoReceipt must leave no clause, so the receipts part mentions `a` alone.
  b.intake = intake_of(intake::IntakeOutcome::NoReceipt);
  EXPECT_EQ(summary_sentence(tally({a, b, item("c", BatchOutcome::Error)}, true)),
            "3 deliveries: 1 meets the spec, 1 doesn't, 1 couldn't be checked; 2 have rules Zelv couldn't "
            "measure (not a pass: check those by hand). Receipts: 1 accepted on its receipt. Stopped before "
            "the end");
  a.intake = intake_of(intake::IntakeOutcome::CheckByHand);
  b.intake = intake_of(intake::IntakeOutcome::ReplyDrafted);
  auto c = item("c", BatchOutcome::Passed);
  c.intake = intake_of(intake::IntakeOutcome::Accepted);
  // The copy carries the intake too, making two accepted receipts and so the plural "their".
  auto d = c;
  EXPECT_EQ(
      summary_sentence(tally({a, b, c, d})),
      "4 deliveries: 3 meet the spec, 1 doesn't; 2 have rules Zelv couldn't measure (not a pass: check "
      "those by hand). Receipts: 2 accepted on their receipt, 1 to check by hand, 1 with a reply drafted");
}

TEST(IntakeLine, WithAndWithoutReceipt) {
  EXPECT_EQ(intake_line(std::nullopt), "");
  auto in = intake_of(intake::IntakeOutcome::NoReceipt);
  EXPECT_EQ(intake_line(in), "No receipt: Headline.");
  in.outcome = intake::IntakeOutcome::Accepted;
  in.receipt = intake::ReceiptSummary{};
  in.receipt->spec_name = "Podcast";
  in.receipt->spec_revision = 4;
  in.receipt->checked = "2025-03-07 10:05";
  EXPECT_EQ(intake_line(in),
            "Accepted on the receipt: Headline. (receipt: Podcast, revision 4, checked 2025-03-07 10:05)");
}

// What Python's csv module makes of the text.
std::string python_csv(const std::string& csv) {
  // A failed run returns text that can't equal the expected JSON, so the comparison fails and
  // shows why.
  auto ran = tools::run("python3",
                        {"-c", "import csv,sys,json; print(json.dumps(list(csv.reader(sys.stdin))))"}, csv);
  return ran.ok() ? ran.out : "python3 failed";
}

TEST(SummaryCsv, ColumnsReadBackThroughPythonCsv) {
  QUOR_NEED_TOOLS("python3");
  // The third and fifth counts, 2 and 1, are added together in the Warnings column as 3.
  auto a = item("=Mix, \"final\"", BatchOutcome::Failed, Counts{3, 1, 2, 1, 1});
  a.files = 7;
  a.checked_unix = 0;
  // Only the first report's file name reaches the row, without its folder.
  a.reports = {"/out/=Mix- final - delivery report.html", "/out/x.pdf"};
  // An error takes the Note column in place of the verdict; `b` has no error, so its verdict shows
  // there.
  a.error = std::string("The receipt couldn't be compared: broken.");
  auto b = item("B", BatchOutcome::Error);
  BatchResult r = tally({a, b});
  r.spec_name = "";
  r.spec_revision = 2;
  // The offset of 60 minutes moves time zero to 01:00 in the Checked column.
  const std::string csv = summary_csv(r, 60);
  // A cell starting with "=" gets a leading apostrophe, which keeps spreadsheets from reading it
  // as a formula. The Folder cell starts with "/" and stays as it is, though it contains the same
  // name.
  EXPECT_EQ(
      python_csv(csv),
      R"j([["Delivery", "Result", "Passed", "Failed", "Warnings", "Couldn't measure", "Files", "Checked", )j"
      R"j("Spec", "Note", "Report", "Folder", "Receipt"], ["'=Mix, \"final\"", "Doesn't meet the spec", "3", "1", )j"
      R"j("3", "1", "7", "1970-01-01 01:00", " (revision 2)", "The receipt couldn't be compared: broken.", )j"
      R"j("'=Mix- final - delivery report.html", "/deliveries/=Mix, \"final\"", ""], ["B", "Couldn't be checked", )j"
      R"j("0", "0", "0", "0", "0", "1970-01-01 01:00", " (revision 2)", "Couldn't be checked", "", )j"
      R"j("/deliveries/B", ""]])j"
      "\n");
}

}  // namespace
}  // namespace quor_core::delivery::batch
