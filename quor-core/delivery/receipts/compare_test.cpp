// A delivery set against its receipt: sizes in words, renamed files named on both sides, the
// headline, and rule outcomes that moved since the sender's check.
#include "quor-core/delivery/receipts/compare.hpp"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/delivery/results.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::delivery::receipt {
namespace {

// As long as a SHA-256 in hex, though not always made of hex digits. The comparison only asks
// whether two digests are equal, so 'g' and 'G' stand for different contents.
std::string digest(char c) { return std::string(64, c); }

Receipt with_files(std::vector<HashedFile> files) {
  Receipt r;
  r.files = std::move(files);
  return r;
}

// Has values on both sides of each limit: 1536 is the half that rounds up, 1048575 the last size
// in KB and 1048576 the first in MB. 3670016 is 3.5 times 1048576 and shows the decimal.
TEST(SizeText, KilobytesNeverBelowOneThenMegabytes) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "1 KB"},           {200, "1 KB"},         {500, "1 KB"},          {1'536, "2 KB"},
      {2'048, "2 KB"},       {12'288, "12 KB"},     {1'048'575, "1024 KB"}, {1'048'576, "1.0 MB"},
      {3'145'728, "3.0 MB"}, {3'670'016, "3.5 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

// One file needs the singular, and an empty receipt with an empty folder counts as unchanged with
// 0 files.
TEST(CompareFiles, UnchangedFolders) {
  const auto one = compare_files(with_files({{"Mix.wav", 10, digest('a')}}), {{"Mix.wav", 10, digest('a')}});
  EXPECT_EQ(one.unchanged, 1u);
  EXPECT_TRUE(one.changes.empty());
  EXPECT_EQ(one.headline, "All 1 file unchanged since the sender's check.");

  const auto none = compare_files(with_files({}), {});
  EXPECT_EQ(none.unchanged, 0u);
  EXPECT_EQ(none.headline, "All 0 files unchanged since the sender's check.");
}

TEST(CompareFiles, EveryKindOfChange) {
  // Neither list is in path order throughout, so the order of the result comes from the comparison
  // itself. Gone.wav and Kept.wav share a digest, which leads from the missing file to Kept.wav, a
  // path the receipt already lists. Gone.wav must therefore not be called renamed.
  const Receipt then = with_files({
      {"Old name.wav", 12'288, digest('r')},  // renamed
      {"Same size.wav", 100, digest('s')},
      {"Grew.wav", 500, digest('g')},
      {"Gone.wav", 3'145'728, digest('k')},  // its digest is still at its own path below
      {"Kept.wav", 7, digest('k')},
  });
  const std::vector<HashedFile> now = {
      {"Grew.wav", 2'048, digest('G')},      {"Kept.wav", 7, digest('k')},
      {"New name.wav", 12'288, digest('r')}, {"Same size.wav", 100, digest('S')},
      {"Zebra.wav", 1, digest('z')},
  };
  const auto c = compare_files(then, now);
  EXPECT_EQ(c.unchanged, 1u);
  // A rename gives two entries, one under each name, each pointing to the other. That is why the
  // headline counts 2 missing and 2 added, although only Gone.wav has vanished and only Zebra.wav
  // is new.
  const std::vector<FileChange> expected = {
      {"Gone.wav", ChangeKind::Missing, 3'145'728, std::nullopt,
       "Gone.wav: missing (it was checked, but isn't here)."},
      {"Grew.wav", ChangeKind::Different, 500, 2'048,
       "Grew.wav: different since the check (1 KB then, 2 KB now)."},
      {"New name.wav", ChangeKind::Added, std::nullopt, 12'288,
       "New name.wav: added; it's the checked file Old name.wav under a new name."},
      {"Old name.wav", ChangeKind::Missing, 12'288, std::nullopt,
       "Old name.wav: missing; the same file is here as New name.wav (renamed or moved)."},
      {"Same size.wav", ChangeKind::Different, 100, 100,
       "Same size.wav: different since the check (same size, different contents)."},
      {"Zebra.wav", ChangeKind::Added, std::nullopt, 1,
       "Zebra.wav: added since the check (it wasn't checked)."},
  };
  // Compares whole entries, so the sizes that must be absent and the sentences are checked along
  // with path and kind.
  EXPECT_EQ(c.changes, expected);
  EXPECT_EQ(c.headline,
            "Changed since the sender's check: 2 files different, 2 files missing, 2 files added. 1 file "
            "unchanged.");

  // The form the interface is given: sizes null when absent, the kind as its word.
  const auto text = json::write(c.changes[0]);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"path":"Gone.wav","change":"missing","bytesThen":3145728,"bytesNow":null,"line":"Gone.wav: missing (it was checked, but isn't here)."})");
}

// Uses a real folder with a four-byte file, so the digest in the receipt must match what the
// hashing yields, including its lower-case letters.
TEST(Compare, HashesTheFolderOrFailsAsHashingDoes) {
  temp_dir::TempDir dir("compare");
  dir.write("Mix.wav", "test");
  // SHA-256 of "test".
  const Receipt r =
      with_files({{"Mix.wav", 4, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}});
  std::atomic<bool> go{false};
  auto c = compare(r, dir.path(), go);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->headline, "All 1 file unchanged since the sender's check.");
  // Set before the call, so the outcome doesn't depend on how fast such a small folder is hashed.
  std::atomic<bool> stop{true};
  EXPECT_TRUE(compare(r, dir.path(), stop).error().is_cancelled());
  // A folder that doesn't exist is an error of its own and isn't reported as a receipt whose files
  // are all missing.
  EXPECT_EQ(compare(r, dir / "nowhere", go).error().kind(), error::ErrorKind::NotAFolder);
}

RuleResult result(Rule rule, std::string subject, Outcome outcome) {
  RuleResult r;
  r.rule = rule;
  r.subject = std::move(subject);
  r.outcome = outcome;
  return r;
}

TEST(ResultsChanged, OutcomesKeyedByRuleAndSubject) {
  Receipt then;
  then.passed = true;
  // Clipping is listed twice for Mix.wav with different outcomes, which matters once the report
  // has only one such result. Loudness is on a file that the report never mentions and must not
  // give a sentence, even though it failed.
  then.results = {result(Rule::Clipping, "Mix.wav", Outcome::Fail),
                  result(Rule::Clipping, "Mix.wav", Outcome::Pass),
                  result(Rule::SampleRate, "Mix.wav", Outcome::Pass),
                  result(Rule::Loudness, "Only theirs.wav", Outcome::Fail)};
  DeliveryReport now;
  now.passed = true;
  now.results = {result(Rule::SampleRate, "Mix.wav", Outcome::Pass)};
  EXPECT_TRUE(results_changed(then, now).empty());

  now.passed = false;
  // The sender's two Clipping results meet one here, so the later one, Pass, is compared with
  // Fail. TruePeak isn't in the receipt: its Fail on Mix.wav is told, its Warn on Stem.wav isn't.
  now.results = {result(Rule::Clipping, "Mix.wav", Outcome::Fail),  // the later receipt entry counts: Pass
                 result(Rule::SampleRate, "Mix.wav", Outcome::NotChecked),
                 result(Rule::TruePeak, "Mix.wav", Outcome::Fail),
                 result(Rule::TruePeak, "Stem.wav", Outcome::Warn)};
  // Rule names are taken from the code under test, so only the rest of each sentence, with the
  // outcome words, is fixed here.
  const auto clip = std::string(rule_label(Rule::Clipping));
  const auto rate = std::string(rule_label(Rule::SampleRate));
  const auto peak = std::string(rule_label(Rule::TruePeak));
  EXPECT_EQ(results_changed(then, now),
            (std::vector<std::string>{"The sender's check passed; your re-check doesn't.",
                                      clip + " on Mix.wav: Pass for the sender, Fail now.",
                                      rate + " on Mix.wav: Pass for the sender, Couldn't measure now.",
                                      peak + " on Mix.wav: Fail now (not in the sender's check)."}));

  then.passed = false;
  now.passed = true;
  // Without any results, the sentence about the overall outcome has to stand alone.
  now.results.clear();
  EXPECT_EQ(results_changed(then, now),
            std::vector<std::string>{"The sender's check didn't pass; your re-check does."});
}

// All results here have the same rule and subject, so only their order and number tell them apart.
TEST(ResultsChanged, SeveralResultsOfOneSubjectPairInOrder) {
  const auto versions = std::string(rule_label(Rule::Versions));
  struct Case {
    std::string name;
    std::vector<Outcome> then;
    std::vector<Outcome> now;
    std::vector<std::string> lines;
  };
  // With equal numbers, pairing matters: if only the sender's last result counted, the first case
  // would set Pass against Fail and report a change that never happened. In the last case two
  // results meet one, so the sender's Fail is compared with Pass.
  const std::vector<Case> cases = {
      {"the same outcomes in the same order",
       {Outcome::Pass, Outcome::Fail},
       {Outcome::Pass, Outcome::Fail},
       {}},
      {"one of them moved",
       {Outcome::Pass, Outcome::Warn},
       {Outcome::Pass, Outcome::Pass},
       {versions + " on Song: Check for the sender, Pass now."}},
      {"fewer on this side: the later one counts",
       {Outcome::Pass, Outcome::Fail},
       {Outcome::Pass},
       {versions + " on Song: Fail for the sender, Pass now."}},
  };
  for (const auto& c : cases) {
    Receipt then;
    for (const auto o : c.then) then.results.push_back(result(Rule::Versions, "Song", o));
    DeliveryReport now;
    for (const auto o : c.now) now.results.push_back(result(Rule::Versions, "Song", o));
    EXPECT_EQ(results_changed(then, now), c.lines) << c.name;
  }
}

}  // namespace
}  // namespace quor_core::delivery::receipt
