// Intake: the four outcomes and their headlines, the side-by-side rows for renamed files and for
// rule outcomes that moved, and the reply drafted when the delivery can't be taken on its receipt.
#include "quor-core/delivery/receipts/assess.hpp"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::delivery::intake {
namespace {
namespace fs = std::filesystem;

// The cancel flag for runs that should finish; it stays false, and the cancellation case uses a
// flag of its own.
std::atomic<bool> kGo{false};

// Specifications from here differ in nothing but their revision, so two of them count as the same
// specification and the gap between them has no rule changes to list.
spec::DeliverySpec tv_ads(std::uint32_t revision) {
  spec::DeliverySpec s;
  s.name = "TV ads";
  s.revision = revision;
  return s;
}

// A re-check with its verdict set by hand: `passed`, the unmeasured count and the headline are
// given directly and there are no rule results unless a test adds them. Its own spec stays at
// revision 3; decide takes the receiver's specification as a separate argument. The last part of
// the root, "Spot", is the delivery name the reply uses.
DeliveryReport recheck(bool passed, std::uint64_t not_checked = 0) {
  DeliveryReport r;
  r.root = "/in/Spot";
  r.spec = tv_ads(3);
  r.passed = passed;
  r.counts.not_checked = not_checked;
  r.plain.headline = passed ? "Meets the spec" : "Doesn't meet the spec: 1 rule failed";
  return r;
}

// The sender's receipt, made from a passing check of one file, Mix.wav, with 12,288 bytes (shown
// as 12 KB) and a made-up fingerprint of 64 letters. The date is plain text that the reply repeats
// as it stands.
receipt::Receipt sent(std::uint32_t revision) {
  DeliveryReport theirs = recheck(true);
  theirs.spec = tv_ads(revision);
  return receipt::make(theirs, {{"Mix.wav", 12'288, std::string(64, 'a')}}, "1.0.0", "2026-03-01 14:05");
}

// The same path, size and fingerprint as in the receipt, so there are no changes and one unchanged
// file. The specification's revision plays no part in comparing files, so this also fits tests
// where the receiver is on a newer one.
receipt::Comparison same_files() {
  return receipt::compare_files(sent(3), {{"Mix.wav", 12'288, std::string(64, 'a')}});
}

// Runs decide over the combinations that pick the outcome: files changed or not, re-check passing
// or not, rules left unmeasured, and a newer revision on the receiver's side. Headlines are
// compared whole, so a change of wording in decide has to be made here too.
TEST(Decide, OutcomesAndHeadlines) {
  struct Case {
    std::string name;
    std::uint32_t their_revision;
    std::uint32_t your_revision;
    bool changed;
    bool passes;
    std::uint64_t unmeasured;
    IntakeOutcome outcome;
    std::string headline;
  };
  // The counts 1 and 3 cover both wordings, "1 rule ... check it" and "3 rules ... check those".
  // The changed-file cases pin how the comparison's closing full stop gives way to a single one or
  // to a semicolon.
  const std::vector<Case> cases = {
      {"accepted", 3, 3, false, true, 0, IntakeOutcome::Accepted,
       "Accepted on the receipt: every file arrived as checked and Zelv's re-check passes."},
      {"older revision", 3, 4, false, true, 0, IntakeOutcome::Accepted,
       "Accepted on the receipt: every file arrived as checked and Zelv's re-check passes. Checked against "
       "revision 3 of \"TV ads\", you are on 4."},
      {"one unmeasured", 3, 3, false, true, 1, IntakeOutcome::CheckByHand,
       "Every file arrived as checked and nothing failed, but 1 rule couldn't be measured: check it by "
       "hand."},
      {"three unmeasured", 3, 3, false, true, 3, IntakeOutcome::CheckByHand,
       "Every file arrived as checked and nothing failed, but 3 rules couldn't be measured: check those by "
       "hand."},
      {"changed file", 3, 3, true, true, 0, IntakeOutcome::ReplyDrafted,
       "Not accepted: Changed since the sender's check: 1 file different. 0 files unchanged. Reply drafted."},
      {"failing re-check", 3, 3, false, false, 0, IntakeOutcome::ReplyDrafted,
       "Not accepted: Zelv's re-check doesn't pass. Reply drafted."},
      {"both", 3, 3, true, false, 0, IntakeOutcome::ReplyDrafted,
       "Not accepted: Changed since the sender's check: 1 file different. 0 files unchanged; Zelv's re-check "
       "doesn't pass. Reply drafted."},
  };
  for (const auto& c : cases) {
    const auto receipt = sent(c.their_revision);
    // Size and fingerprint both differ from the receipt's, so its one file counts as changed and
    // none as unchanged.
    const auto comparison = c.changed
                                ? receipt::compare_files(receipt, {{"Mix.wav", 13'000, std::string(64, 'b')}})
                                : same_files();
    const auto in = decide(receipt, "/in/Spot/Zelv check receipt.zelvcheck", comparison,
                           tv_ads(c.your_revision), recheck(c.passes, c.unmeasured), {});
    EXPECT_EQ(in.outcome, c.outcome) << c.name;
    EXPECT_EQ(in.headline, c.headline) << c.name;
    // A reply goes with ReplyDrafted and with no other outcome decide can give.
    EXPECT_EQ(in.reply.has_value(), c.outcome == IntakeOutcome::ReplyDrafted) << c.name;
    // A gap is expected only when the receiver's revision is the higher one; equal revisions leave
    // it empty.
    EXPECT_EQ(in.revision.has_value(), c.your_revision > c.their_revision) << c.name;
    ASSERT_TRUE(in.receipt) << c.name;
    EXPECT_EQ(in.receipt->files, 1u);
    EXPECT_EQ(in.as_checked, c.changed ? 0u : 1u) << c.name;
  }
}

// A receipt edited to pass is not taken at its word, even when everything else agrees.
TEST(Decide, AReceiptThatContradictsItselfIsCheckedByHand) {
  // Only the results are replaced; the counts and the pass made by sent() stay, so the receipt now
  // holds a failure that its counts don't know of. Files and re-check agree, which alone would
  // give Accepted, so the contradiction is what turns the outcome.
  auto receipt = sent(3);
  RuleResult failed;
  failed.rule = Rule::Loudness;
  failed.outcome = Outcome::Fail;
  failed.subject = "Mix.wav";
  receipt.results = {failed};
  const auto in = decide(receipt, "r.zelvcheck", same_files(), tv_ads(3), recheck(true), {});
  EXPECT_EQ(in.outcome, IntakeOutcome::CheckByHand);
  EXPECT_EQ(
      in.headline,
      "Every file arrived as checked and Zelv's re-check passes, but the receipt doesn't agree with itself "
      "(it was changed after it was made): check by hand. Its counts (0 passed) aren't those of its "
      "own rule results (0 passed · 1 failed).");
}

// The expected text is one unbroken piece, so it pins the order of the sections and the blank
// lines between them. The file list is followed directly by the side-by-side part because the
// revisions are equal and the re-check agrees with the receipt, which leaves the sections between
// them out.
TEST(Decide, TheReplyExplainsWhatDidNotMatch) {
  const auto receipt = sent(3);
  const auto comparison = receipt::compare_files(receipt, {{"Mix.wav", 13'000, std::string(64, 'b')}});
  const auto in = decide(receipt, "r.zelvcheck", comparison, tv_ads(3), recheck(true),
                         {.to = reply::ReplyRole::Client, .their_name = "Ana", .your_name = "Ben"});
  ASSERT_TRUE(in.reply);
  EXPECT_NE(in.reply->find(
                "(revision 3).\n\n"
                "Your receipt from 2026-03-01 14:05 came with it, and we've compared it with what arrived.\n"
                "\nThese files don't match your receipt:\n"
                "  - Mix.wav: different since the check (12 KB then, 13 KB now).\n"
                "\nYour receipt and what we found, side by side:\n"
                "Result\n    Your receipt: Passed: Meets the spec\n    Our re-check: Passes: Meets the spec\n"
                "Spec\n    Your receipt: TV ads, revision 3\n    Our re-check: TV ads, revision 3\n"
                "Files\n    Your receipt: 1 file fingerprinted\n"
                "    Our re-check: Changed since the sender's check: 1 file different. 0 files unchanged.\n"
                "Mix.wav\n    Your receipt: checked (12 KB)\n"
                "    Our re-check: changed since the check (13 KB)\n"
                "\nOur own re-check passes, but what arrived doesn't match your receipt"),
            std::string::npos)
      << *in.reply;
  ASSERT_EQ(in.files.size(), 1u);
  EXPECT_EQ(in.files[0].state, FileState::ChangedSinceCheck);
}

// The files are the same and the receiver is on revision 4, so the failing re-check is what brings
// about a reply to look into. The gap takes the place of the specification note, which must stay
// empty.
TEST(Decide, TheReplyNamesTheNewerRevision) {
  const auto in = decide(sent(3), "r.zelvcheck", same_files(), tv_ads(4), recheck(false), {});
  ASSERT_TRUE(in.reply);
  EXPECT_FALSE(in.spec_note);
  EXPECT_NE(in.reply->find(
                "\nYou checked against revision 3 of \"TV ads\"; we're on revision 4 now, which changed:\n"
                "  - No rule changed between them (only the name, notes or origin).\n"
                "Please open the new revision in Zelv and check again.\n"),
            std::string::npos)
      << *in.reply;
  // The revision sentence closes the headline of a delivery that isn't accepted too, not only that
  // of an accepted one.
  EXPECT_TRUE(in.headline.ends_with(" Checked against revision 3 of \"TV ads\", you are on 4."))
      << in.headline;
}

// Sets the rule, subject and outcome, which are all the row tests tell results apart by; the other
// fields keep their defaults.
RuleResult result(Rule rule, std::string subject, Outcome outcome) {
  RuleResult r;
  r.rule = rule;
  r.subject = std::move(subject);
  r.outcome = outcome;
  return r;
}

// Checks which re-check results earn a row of their own and that they come after the three fixed
// rows, in the order of the re-check.
TEST(Decide, RowsForRuleOutcomesThatMoved) {
  auto receipt = sent(3);
  // A track's versions share their subject: the full mix passed and the instrumental is missing,
  // on both sides alike, so neither makes a row.
  receipt.results = {result(Rule::Versions, "Song", Outcome::Pass),
                     result(Rule::Versions, "Song", Outcome::Fail),
                     result(Rule::Clipping, "Mix.wav", Outcome::Pass)};
  // A failing re-check makes the outcome ReplyDrafted, so it doesn't matter here that the
  // receipt's counts no longer fit the results set above.
  auto now = recheck(false);
  now.results = {result(Rule::Versions, "Song", Outcome::Pass), result(Rule::Versions, "Song", Outcome::Fail),
                 result(Rule::Clipping, "Mix.wav", Outcome::Fail),
                 result(Rule::TruePeak, "Mix.wav", Outcome::Fail),
                 result(Rule::Headroom, "Mix.wav", Outcome::Warn)};
  const auto in = decide(receipt, "r.zelvcheck", same_files(), tv_ads(3), now, {});
  // Three fixed rows plus two: Clipping went from Pass to Fail, and TruePeak fails without a
  // counterpart in the receipt. Headroom has no counterpart either, but it only warns, so it adds
  // nothing.
  ASSERT_EQ(in.side_by_side.size(), 5u);
  EXPECT_EQ(in.side_by_side[3],
            (SideBySide{std::string(rule_label(Rule::Clipping)) + " on Mix.wav", "Pass", "Fail"}));
  EXPECT_EQ(in.side_by_side[4], (SideBySide{std::string(rule_label(Rule::TruePeak)) + " on Mix.wav",
                                            "not in your check", "Fail"}));
  EXPECT_EQ(in.side_by_side[2], (SideBySide{"Files", "1 file fingerprinted", "all 1 arrived as checked"}));
  EXPECT_EQ(in.differences.size(), 3u);  // the overall outcome, then the two rules
}

// An empty folder is a normal outcome, not an error, and whether a reply is drafted then hangs on
// the re-check alone.
TEST(Assess, NoReceipt) {
  temp_dir::TempDir dir("intake-none");
  auto passing = assess(dir.path(), tv_ads(3), recheck(true), {}, kGo);
  ASSERT_TRUE(passing) << passing.error().text();
  EXPECT_EQ(passing->outcome, IntakeOutcome::NoReceipt);
  EXPECT_EQ(passing->headline, "No receipt came with it: checked against your spec only.");
  EXPECT_FALSE(passing->reply);
  EXPECT_FALSE(passing->receipt);

  auto failing = assess(dir.path(), tv_ads(3), recheck(false), {}, kGo);
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->outcome, IntakeOutcome::NoReceipt);
  EXPECT_EQ(failing->headline,
            "No receipt came with it: checked against your spec only, and it doesn't pass. Reply drafted.");
  ASSERT_TRUE(failing->reply);
  // The name comes from the re-check's root, "/in/Spot", and not from the temporary folder passed
  // to assess.
  EXPECT_TRUE(failing->reply->starts_with("Hi,\n\nThanks for \"Spot\"."));
}

// Files are matched by path, so a renamed file shows up twice although its content is the same:
// the new name as not in the receipt, the old one as missing.
TEST(Assess, ARenamedFileOnBothSides) {
  temp_dir::TempDir dir("intake-renamed");
  dir.write("Old.wav", std::string(12'288, 'x'));
  auto files = receipt::hash_folder(dir.path(), kGo);
  ASSERT_TRUE(files);
  auto theirs = recheck(true);
  const auto r = receipt::make(theirs, std::move(*files), "1.0.0", "2026-03-01 14:05");
  ASSERT_TRUE(receipt::write(r, dir.path()));
  // The rename has to come after the receipt is written, so that the receipt still lists Old.wav.
  fs::rename(dir / "Old.wav", dir / "New.wav");

  auto in = assess(dir.path(), tv_ads(3), recheck(true), {}, kGo);
  ASSERT_TRUE(in) << in.error().text();
  EXPECT_EQ(in->outcome, IntakeOutcome::ReplyDrafted);
  // Three fixed rows and one for each name. The count also shows that the receipt lying in the
  // folder isn't listed as an added file.
  ASSERT_EQ(in->side_by_side.size(), 5u);
  EXPECT_EQ(in->side_by_side[3],
            (SideBySide{"New.wav", "not in your receipt", "not in the receipt (12 KB)"}));
  // The missing file has no present size, so only the sender's side shows one.
  EXPECT_EQ(in->side_by_side[4], (SideBySide{"Old.wav", "checked (12 KB)", "missing"}));
  EXPECT_EQ(in->receipt->path, dir / "Zelv check receipt.zelvcheck");

  // The receipt is still there and loads, so the run gets as far as the comparison, where the
  // raised flag ends it with a cancelled error instead of a decision.
  std::atomic<bool> stop{true};
  EXPECT_TRUE(assess(dir.path(), tv_ads(3), recheck(true), {}, stop).error().is_cancelled());
}

// A receipt that came but can't be read is never "no receipt": the receiver is told why it
// couldn't be compared, and a readable receipt beside it is still the one taken.
TEST(Assess, AReceiptThatDoesNotLoadIsNoMissingReceipt) {
  temp_dir::TempDir dir("intake-unreadable");
  dir.write("Mix.wav", std::string(4'096, 'x'));
  auto files = receipt::hash_folder(dir.path(), kGo);
  ASSERT_TRUE(files);
  const std::string good =
      receipt::write(receipt::make(recheck(true), std::move(*files), "1.0.0", "2026-03-01 14:05"));
  std::string newer = good;
  // Swaps the 14 characters of the version entry for as many others, so the text stays well formed
  // and only its version is too new.
  newer.replace(newer.find("\"zelvcheck\": 1"), 14, "\"zelvcheck\": 2");
  fs::create_directory(dir / "Stems.zelvcheck");  // a folder of that name is no receipt
  struct Case {
    std::string text;
    std::string error;
  };
  // Two ways for a receipt not to load, each with its own message: a version that is too new, and
  // a text cut off after 200 characters.
  for (const Case& c :
       {Case{newer, std::string(receipt::kNewerReceipt)},
        Case{good.substr(0, 200), "This receipt couldn't be read (it is cut short or damaged)."}}) {
    dir.write("Zelv check receipt.zelvcheck", c.text);
    // The loading error must come out the same for a passing and a failing re-check; neither may
    // fall back to the "no receipt" outcome.
    for (bool passed : {true, false}) {
      auto in = assess(dir.path(), tv_ads(3), recheck(passed), {}, kGo);
      ASSERT_FALSE(in);
      EXPECT_EQ(in.error().display(), c.error);
    }
  }
  // The cut-off receipt from the last round still lies beside this one. Accepted shows that the
  // readable one was taken and that neither the damaged receipt nor the folder counts as an added
  // file.
  dir.write("Zelv check receipt (2).zelvcheck", good);
  auto in = assess(dir.path(), tv_ads(3), recheck(true), {}, kGo);
  ASSERT_TRUE(in) << in.error().text();
  EXPECT_EQ(in->outcome, IntakeOutcome::Accepted);

  // With nothing but a folder under a receipt's name there is no file that failed to load, so this
  // is the plain NoReceipt outcome and not an error.
  temp_dir::TempDir only_folder("intake-folder-named-receipt");
  fs::create_directory(only_folder / "Stems.zelvcheck");
  auto none = assess(only_folder.path(), tv_ads(3), recheck(true), {}, kGo);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->outcome, IntakeOutcome::NoReceipt);
}

}  // namespace
}  // namespace quor_core::delivery::intake
