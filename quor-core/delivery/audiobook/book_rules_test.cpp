// The whole-book audiobook rules and the retailer examples that use them.
#include "quor-core/delivery/audiobook/book_rules.hpp"

#include <gtest/gtest.h>

#include "fmt/format.h"

#include "quor-core/delivery/spec/examples.hpp"
#include "quor-core/delivery/spec/retailers.hpp"

namespace quor_core::delivery::audiobook {
namespace {

// A plain mono MP3 at 44.1 kHz, ten minutes and 1 MB by default. It carries no level or bit rate
// facts, so tests that need them set them on the result.
FileFacts file(std::string rel, std::optional<double> secs = 600, std::uint64_t bytes = 1'000'000) {
  FileFacts f;
  f.rel_path = rel;
  // Without a slash rfind returns npos, and adding 1 wraps it to 0, so the whole path is the file
  // name.
  f.file_name = rel.substr(rel.rfind('/') + 1);
  f.format_label = "MP3";
  f.format = spec::FileFormat::Mp3;
  f.sample_rate = 44100;
  f.channels = 1;
  f.duration_secs = secs;
  f.size_bytes = bytes;
  return f;
}

// Runs only the book rules, so the positions tests index into are the order in which those rules
// report.
std::vector<RuleResult> judge(const AudiobookRules& rules, const std::vector<FileFacts>& files,
                              spec::SeverityMap severity = {}) {
  RuleResults results(std::move(severity));
  book_rules(rules, files, results);
  return std::move(results).take();
}

// Returns the first result of a rule, or null if there is none. The pointer leads into the given
// vector, so callers keep that vector in a variable.
const RuleResult* find(const std::vector<RuleResult>& r, Rule rule) {
  for (const auto& x : r)
    if (x.rule == rule) return &x;
  return nullptr;
}

TEST(BookRules, ChapterNumbering) {
  AudiobookRules a;
  a.chapter_numbering = true;
  struct Case {
    std::vector<std::string> names;
    std::string_view outcome_found, evidence;
  };
  // The list is built in text order, 1, 10, 2 to 9, as unpadded names sort. Nothing is missing or
  // repeated, so the order is the only problem.
  std::vector<std::string> ten{"Chapter 1.mp3"};
  ten.push_back("Chapter 10.mp3");
  for (int i = 2; i <= 9; ++i) ten.push_back("Chapter " + std::to_string(i) + ".mp3");
  // Fifteen numbers are missing between 1 and 17, but the message ends after ten of them, at 11.
  std::vector<std::string> gaps{"Chapter 1.mp3", "Chapter 17.mp3"};
  const std::vector<Case> cases = {
      {{"Chapter 1.mp3", "Chapter 3.mp3", "Chapter 3 (alt).mp3"},
       "3 numbered",
       "Chapter numbers: chapter 3 twice (Chapter 3.mp3, Chapter 3 (alt).mp3); missing 2."},
      {{"Ch 2.mp3", "Ch 3.mp3", "Ch 4.mp3", "Ch 5.mp3"}, "4 numbered", "Chapter numbers: starts at 2."},
      {ten, "10 numbered",
       "Chapter numbers: names sort out of order (pad numbers with zeros: 01, 02 \u2026 10)."},
      {gaps, "2 numbered", "Chapter numbers: missing 2, 3, 4, 5, 6, 7, 8, 9, 10, 11."},
      {{"Intro.mp3", "Opening Credits.mp3", "Chapter 1.mp3"},
       "1 numbered",
       "Chapter numbers: no number in Intro.mp3."},
      // A credits file with a number is still credits: it takes no part in numbering.
      {{"Opening Credits 1.mp3", "01.mp3", "02.mp3"},
       "2 chapters, 1\u20132",
       "2 chapter files, numbered in order with no gaps or repeats."},
      {{"Retail Sample.mp3"}, "no chapters", "No chapter files found (only credits or a sample)."},
  };
  for (const Case& c : cases) {
    std::vector<FileFacts> files;
    for (const auto& n : c.names) files.push_back(file(n));
    const auto r = judge(a, files);
    // Only the numbering rule is on and it reports once per book, however many problems it finds.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].found, c.outcome_found) << c.names[0];
    EXPECT_EQ(r[0].evidence, c.evidence);
    // Numbering is read from names, so its results aren't marked as measured.
    EXPECT_FALSE(r[0].measured);
  }
}

// Both sample settings are on at once to show that each reports by itself. The 45 s sample is
// under the minimum, yet its length isn't mentioned because there are two candidates.
TEST(BookRules, CreditsSampleAndSize) {
  AudiobookRules a;
  a.opening_credits = true;
  a.closing_credits = true;
  a.retail_sample = SecsRange{60, 300};
  a.no_retail_sample = true;
  a.max_book_mb = 3;
  auto r = judge(a, {file("Opening Credits.mp3"), file("Sample A.mp3", 45), file("Retail Sample.mp3"),
                     file("Chapter 1.mp3", 600, 1'000'000)});
  // Five settings give five results, in order: opening credits, closing credits, sample, no
  // sample, size.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].evidence, "Opening credits: Opening Credits.mp3 (found by name).");
  EXPECT_EQ(r[1].outcome, Outcome::Fail);
  EXPECT_EQ(r[1].evidence, "No file named as closing credits (e.g. \"00 Closing credits\").");
  EXPECT_EQ(r[2].outcome, Outcome::Warn);
  EXPECT_EQ(r[2].evidence,
            "More than one file looks like a retail sample: Sample A.mp3, Retail Sample.mp3. Send one.");
  EXPECT_EQ(r[3].outcome, Outcome::Fail);
  EXPECT_EQ(r[3].found, "Sample A.mp3, Retail Sample.mp3");
  // Exactly the cap passes; one byte more fails.
  EXPECT_EQ(r[4].outcome, Outcome::Fail);
  EXPECT_EQ(r[4].evidence, "All 4 files come to 4 MB: over the cap for one book.");
  a = {};
  a.max_book_mb = 2;
  // Two files of 1,000,000 bytes are exactly 2 MB and pass; with one byte more the total is
  // 2.000001 MB and fails.
  EXPECT_EQ(judge(a, {file("a.mp3"), file("b.mp3")})[0].outcome, Outcome::Pass);
  EXPECT_EQ(judge(a, {file("a.mp3"), file("b.mp3", 1, 1'000'001)})[0].outcome, Outcome::Fail);

  // One sample, too short; with ISBN names the credits only warn.
  a = {};
  a.retail_sample = SecsRange{60, 300};
  a.closing_credits = true;
  // With this setting on, the missing closing credits turn from a failure into a warning.
  a.naming = BookNaming::IsbnNumbered;
  r = judge(a, {file("9781234567897_01.mp3"), file("Retail Sample.mp3", 45)});
  EXPECT_EQ(r[0].outcome, Outcome::Warn);
  EXPECT_EQ(r[0].evidence,
            "The files are named by ISBN and part, so Zelv can't tell which is the closing credits: make "
            "sure it's its "
            "own file (usually the last part).");
  // With a single sample the subject is the file, not the book.
  EXPECT_EQ(r[1].subject, "Retail Sample.mp3");
  EXPECT_EQ(r[1].expected, "a retail sample, 1 to 5 min");
  EXPECT_EQ(r[1].evidence, "The retail sample is 0:45.0: too short.");
}

TEST(BookRules, IsbnNames) {
  AudiobookRules a;
  a.naming = BookNaming::IsbnPartOfTotal;
  // The sample's name doesn't fit this style, so only two parts are counted. They run from 1 to 2
  // as they should, which leaves the stated total of 3 as the one problem.
  auto r = judge(
      a, {file("9781234567897_1of3.mp3"), file("9781234567897_2of3.mp3"), file("9781234567897_sample.mp3")});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].evidence, "Fits ISBN_1of3 (ISBN 9781234567897 checks out).");
  EXPECT_EQ(r[2].evidence, "Doesn't fit ISBN_1of3 (the ISBN, an underscore, then the part).");
  EXPECT_EQ(r[3].subject, "The book");
  EXPECT_EQ(r[3].evidence, "Naming: names say 3 parts, the folder has 2.");

  a.naming = BookNaming::IsbnNumbered;
  r = judge(a,
            {file("9781234567897_01.mp3"), file("9781234567898_02.mp3"), file("9781234567897_sample.mp3")});
  ASSERT_EQ(r.size(), 4u);
  // ISBN-13 weights the digits 1 and 3 in turn: the first twelve here add up to 133, so the check
  // digit must be 7 and the 8 is wrong.
  EXPECT_EQ(r[1].evidence,
            "\"9781234567898\" isn't a valid 13-digit ISBN (the check digit or length is wrong).");
  EXPECT_EQ(r[2].outcome, Outcome::Pass);
  EXPECT_EQ(r[2].evidence, "The retail sample, named ISBN_sample (ISBN 9781234567897 checks out).");
  // The parts, 1 and 2, are in order, and the sample adds no part. The mistyped ISBN still counts
  // as a second one, so the book fails too.
  EXPECT_EQ(r[3].evidence, "Naming: more than one ISBN (9781234567897, 9781234567898).");
  r = judge(a, {file("9781234567897_01.mp3"), file("9781234567897_02.mp3")});
  EXPECT_EQ(r[2].evidence, "2 files, parts 1 to 2, one ISBN.");
}

// Only c.mp3 differs in sample rate, and it has no level facts, so the level rule compares the
// other two files alone.
TEST(BookRules, ConsistencyAndSpread) {
  AudiobookRules a;
  a.consistent = true;
  a.max_rms_spread_db = 2.2;
  auto c = file("c.mp3");
  c.sample_rate = 48000;
  std::vector<FileFacts> files = {file("a.mp3"), file("b.mp3"), c};
  files[0].book = BookFacts{};
  files[0].book->rms_db = -20.3;
  files[1].book = BookFacts{};
  files[1].book->rms_db = -18.1;
  auto r = judge(a, files);
  ASSERT_EQ(r.size(), 2u);
  // Format and channels match and no file has bit rate facts, so only the sample rate gets a
  // sentence.
  EXPECT_EQ(r[0].evidence, "sample rate: mostly 44100 Hz, but 48000 Hz in c.mp3.");
  // -18.1 - -20.3 is 2.1999... and rounds to 2.2 before it is judged.
  EXPECT_EQ(r[1].outcome, Outcome::Pass);
  EXPECT_EQ(r[1].found, "2.2 dB apart");
  EXPECT_EQ(r[1].evidence, "Chapter levels sit within 2.2 dB.");

  // Two formats twice each: the label that sorts last is the common one.
  std::vector<FileFacts> mixed = {file("1.mp3"), file("2.mp3"), file("3.flac"), file("4.flac")};
  mixed[2].format_label = mixed[3].format_label = "FLAC";
  a.max_rms_spread_db.reset();
  EXPECT_EQ(judge(a, mixed)[0].evidence, "format: mostly MP3, but FLAC in 3.flac, 4.flac.");
}

TEST(RetailerSpecs, OrderAndRules) {
  const auto all = spec::builtin();
  const auto six = retailer_specs();
  ASSERT_EQ(six.size(), 6u);
  ASSERT_GE(all.size(), 6u);
  // The retailer examples must be the last six built-in ones, in the same order. The positions
  // used below rely on that order.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(all[all.size() - 6 + i].name, six[i].name);
    ASSERT_TRUE(six[i].origin);
    EXPECT_EQ(six[i].origin->checked, "2026-10-18");
    EXPECT_TRUE(six[i].audiobook);
  }
  EXPECT_EQ(six[0].name, "Audiobook: ACX / Audible");
  EXPECT_EQ(six[5].name, "Audiobook: Author's Republic");
  EXPECT_TRUE(six[1].origin->source.ends_with(" (Audiobooks Spec 5.3.5, Dec 2024)"));

  // Kobo: 11 files of 190 MB pass one by one and fail as a book.
  const auto& kobo = six[3];
  std::vector<FileFacts> files;
  // Padded to two digits so that the names also sort by chapter number, as the numbering rule
  // wants.
  for (int i = 1; i <= 11; ++i) files.push_back(file(fmt::format("Chapter {:02}.mp3", i), 600, 190'000'000));
  RuleResults results(kobo.severity);
  // Results per file and results for the book go into the same list, the files first.
  for (const auto& f : files) file_rules(*kobo.audiobook, f, results);
  book_rules(*kobo.audiobook, files, results);
  const auto r = std::move(results).take();
  const RuleResult* book = nullptr;
  int files_passed = 0;
  // The size rule reports at both levels, and a search for the first match would stop at a file,
  // so the loop tells them apart by subject.
  for (const auto& x : r) {
    if (x.rule != Rule::FileSize) continue;
    if (x.subject == "The book") {
      book = &x;
    } else if (x.outcome == Outcome::Pass) {
      ++files_passed;
    }
  }
  EXPECT_EQ(files_passed, 11);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->outcome, Outcome::Fail);
  // 11 × 190 MB.
  EXPECT_EQ(book->found, "2090 MB");

  // ACX: a short head of room tone only warns; a 128 kbps MP3 must be fixed.
  auto acx_file = file("Chapter 01.mp3");
  acx_file.book = BookFacts{};
  acx_file.book->head_secs = 0.8;
  acx_file.mp3 =
      Mp3Rate{.constant = true, .kbps = 128, .min_kbps = 128, .max_kbps = 128, .tag = {}, .frames = 10};
  RuleResults acx(six[0].severity);
  file_rules(*six[0].audiobook, acx_file, acx);
  const auto ar = std::move(acx).take();
  ASSERT_TRUE(find(ar, Rule::RoomTone) && find(ar, Rule::BitRate));
  // Outcome and severity are separate: the rule fails as usual, and the retailer's severity map
  // decides that this failure is only a warning.
  EXPECT_EQ(find(ar, Rule::RoomTone)->outcome, Outcome::Fail);
  EXPECT_EQ(find(ar, Rule::RoomTone)->severity, spec::Severity::WarningOnly);
  EXPECT_EQ(find(ar, Rule::BitRate)->outcome, Outcome::Fail);
  EXPECT_EQ(find(ar, Rule::BitRate)->severity, spec::Severity::MustPass);

  // Spotify: no sample fails, as a warning; Author's Republic: a 45 s sample is too short.
  auto sp = judge(*six[4].audiobook, {file("9781234567897_01.mp3")}, six[4].severity);
  EXPECT_EQ(find(sp, Rule::RetailSample)->severity, spec::Severity::WarningOnly);
  EXPECT_EQ(find(sp, Rule::RetailSample)->outcome, Outcome::Fail);
  auto ar2 = judge(*six[5].audiobook, {file("Retail Sample.mp3", 45)}, six[5].severity);
  EXPECT_EQ(find(ar2, Rule::RetailSample)->evidence, "The retail sample is 0:45.0: too short.");

  // Google Play: a sample-like file fails, a VBR file only warns.
  auto vbr = file("9781234567897_1of1.mp3");
  vbr.mp3 =
      Mp3Rate{.constant = false, .kbps = 160, .min_kbps = 128, .max_kbps = 160, .tag = "Xing", .frames = 9};
  RuleResults gp(six[2].severity);
  file_rules(*six[2].audiobook, vbr, gp);
  // Only the VBR file went through the rules per file, so the bit rate result is its own; the
  // sample-like file joins for the book rules alone.
  book_rules(*six[2].audiobook, {vbr, file("Sample.mp3")}, gp);
  const auto g = std::move(gp).take();
  EXPECT_EQ(find(g, Rule::BitRate)->severity, spec::Severity::WarningOnly);
  EXPECT_EQ(find(g, Rule::RetailSample)->outcome, Outcome::Fail);
}

}  // namespace
}  // namespace quor_core::delivery::audiobook
