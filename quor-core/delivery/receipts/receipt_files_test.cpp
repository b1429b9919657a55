// Receipts in a folder: what is fingerprinted (checked against sha256sum), the text twin's layout,
// writing under the first free pair of names, and finding the newest receipt.
#include "quor-core/delivery/receipts/receipt_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/base/hash.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/plain.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::delivery::receipt {
namespace {
namespace fs = std::filesystem;

// The cancel flag handed to hash_folder by the tests that want it to finish. Nothing in these
// tests sets it; the test of cancelling has a flag of its own.
std::atomic<bool> kGo{false};

// A folder with everything computers and Zelv put beside the delivered files.
temp_dir::TempDir delivery_folder() {
  temp_dir::TempDir dir("receipt-hash");
  dir.write("a.wav", "little a");
  // 3,000,000 bytes is two full reads of 1,048,576 and a last one of 902,848, so the digest has to
  // carry over between reads and take in a short final one.
  dir.write("B.wav", std::string(3'000'000, 'b'));  // more than one 1 MiB read
  // A file of no bytes is still a delivered file: it must be listed, with size 0 and the digest of
  // nothing.
  dir.write("empty.txt", "");
  // Differs from the "Icon\r" below only by the trailing carriage return, so the match on that
  // name has to be exact.
  dir.write("Icon", "no carriage return: a real file");
  dir.write("Stems/Bass.wav", "bass");
  dir.write("Stems/Deep/Kick.wav", "kick");
  // The start of the twin's name is matched with its capital, so this one counts as delivered,
  // unlike "Zelv check receipt (4).txt" in the same folder.
  dir.write("Stems/zelv check receipt.txt", "lower case: a delivered file");
  // Left out:
  dir.write(".DS_Store", "x");
  // The Finder's custom icon file, whose name really ends in a carriage return.
  dir.write("Icon\r", "x");
  dir.write("Thumbs.db", "x");
  // Together with "Desktop.INI" this needs system names to be matched whatever their case, and in
  // subfolders as well as at the top.
  dir.write("Stems/THUMBS.DB", "x");
  dir.write("Desktop.INI", "x");
  // The file's own name has no leading dot, so it is left out only if the hidden folder above it
  // is.
  dir.write(".zelv/cache.json", "x");
  dir.write("Zelv check receipt.zelvcheck", "{}");
  dir.write("Zelv check receipt.txt", "twin");
  dir.write("Stems/Old.ZELVCHECK", "{}");
  dir.write("Stems/Zelv check receipt (4).txt", "twin");
  // The link points at a file that is listed anyway; following it would fingerprint the same bytes
  // under a second name.
  fs::create_symlink(dir / "a.wav", dir / "link.wav");
  // Following this one would list the whole of Stems again under "Linked stems/".
  fs::create_directory_symlink(dir / "Stems", dir / "Linked stems");
  return dir;
}

TEST(HashFolder, KeepsDeliveredFilesOnlyWithTheDigestsOfSha256sum) {
  QUOR_NEED_TOOLS("sha256sum");
  const auto dir = delivery_folder();
  auto files = hash_folder(dir.path(), kGo);
  ASSERT_TRUE(files) << files.error().text();

  // Byte order: capitals first; subfolders joined with "/".
  const std::vector<std::string> expected = {
      "B.wav", "Icon",     "Stems/Bass.wav", "Stems/Deep/Kick.wav", "Stems/zelv check receipt.txt",
      "a.wav", "empty.txt"};
  // The paths are compared in the order hash_folder returned them, without sorting here, so a
  // wrong order fails as much as a wrong choice of files.
  std::vector<std::string> paths;
  for (const auto& f : *files) paths.push_back(f.path);
  EXPECT_EQ(paths, expected);

  // The digests are held against a separate program, so a mistake in the project's own hashing
  // can't confirm itself.
  for (const auto& f : *files) {
    const auto ran = tools::run("sha256sum", {(dir / f.path).native()});
    ASSERT_TRUE(ran.ok());
    // sha256sum prints 64 hex digits and then the file's name; only the digits are compared.
    EXPECT_EQ(f.sha256, ran.out.substr(0, 64)) << f.path;
    EXPECT_EQ(f.bytes, fs::file_size(dir / f.path)) << f.path;
  }
}

// Having nothing to fingerprint is a success with an empty list, not an error. That holds for a
// folder with no entries and for one whose entries are both left out, a hidden file and an earlier
// numbered receipt.
TEST(HashFolder, EmptyOrOnlyHiddenIsAnEmptyList) {
  temp_dir::TempDir dir("receipt-empty");
  auto none = hash_folder(dir.path(), kGo);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  dir.write(".hidden", "x");
  dir.write("Zelv check receipt (2).zelvcheck", "x");
  none = hash_folder(dir.path(), kGo);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(HashFolder, Failures) {
  temp_dir::TempDir dir("receipt-fail");
  dir.write("a.wav", "a");
  // A path to a file and a path to nothing give the same kind of error, so callers can't tell them
  // apart by kind.
  EXPECT_EQ(hash_folder(dir / "a.wav", kGo).error().kind(), error::ErrorKind::NotAFolder);
  EXPECT_EQ(hash_folder(dir / "nowhere", kGo).error().kind(), error::ErrorKind::NotAFolder);

  // The flag is up before the call starts, and there is a file to hash, so a result of any length
  // would mean the flag wasn't looked at.
  std::atomic<bool> stop{true};
  EXPECT_TRUE(hash_folder(dir.path(), stop).error().is_cancelled());

  // Permission bits don't hold root back, so the refusals below can't be brought about. The skip
  // stands here so that the checks above still run for root.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
  dir.write("Locked/b.wav", "b");
  fs::permissions(dir / "Locked", fs::perms::none);
  // One subfolder that can't be listed fails the whole call. A shorter list would pass for a
  // complete one.
  const auto locked = hash_folder(dir.path(), kGo);
  // Given back before the assertions: a failing ASSERT leaves the test at once, and the folder
  // would stay locked.
  fs::permissions(dir / "Locked", fs::perms::owner_all);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind(), error::ErrorKind::Io);
  // The kind alone doesn't say where it went wrong, so the text has to name the folder.
  EXPECT_NE(locked.error().text().find("Locked"), std::string::npos) << locked.error().text();

  ::chmod((dir / "a.wav").c_str(), 0);
  // Locked can be read again by now, which leaves a.wav as the one obstacle: a file that can be
  // listed but not opened also fails the call.
  const auto unreadable = hash_folder(dir.path(), kGo);
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().text().find("a.wav"), std::string::npos) << unreadable.error().text();
}

// Only the text of the path is judged; none of these files exist. The receipt's extension counts
// in any case and under any name. The twin needs the exact words "Zelv check receipt", with or
// without a number in brackets, and a .txt ending in any case.
TEST(IsReceiptFile, Names) {
  struct Case {
    std::string_view path;
    bool receipt;
  };
  for (const auto& c : std::vector<Case>{
           {"Zelv check receipt.zelvcheck", true},
           {"a/b/Anything.ZelvCheck", true},
           {"Zelv check receipt.txt", true},
           {"Sub/Zelv check receipt (12).txt", true},
           {"Sub/Zelv check receipt.TXT", true},
           {"zelv check receipt.txt", false},
           {"Zelv check receipt.wav", false},
           {"Zelv check.txt", false},
           {"zelvcheck", false},
       })
    EXPECT_EQ(is_receipt_file(c.path), c.receipt) << c.path;
}

// Sets only what these tests look at. The other members, severity among them, keep the defaults of
// RuleResult.
RuleResult result(Rule rule, Outcome outcome, std::string subject, std::string expected, std::string found) {
  RuleResult r;
  r.rule = rule;
  r.outcome = outcome;
  r.subject = std::move(subject);
  r.expected = std::move(expected);
  r.found = std::move(found);
  return r;
}

// One passing and one failing result, shared by the tests of make, to_text, write and find_in.
// Several expected texts below repeat its wording, so a change here has to be carried over to
// them.
DeliveryReport checked_report() {
  DeliveryReport report;
  // Only the last part of this path reaches the receipt, as the delivery's name "Album".
  report.root = "/deliveries/Album";
  report.spec.name = "TV ads";
  report.spec.revision = 3;
  report.passed = false;
  report.plain.headline = "Doesn't meet the spec: 1 rule failed";
  report.counts = {.pass = 1, .fail = 1, .warn = 0, .not_checked = 0, .fail_warning_only = 0};
  report.results = {result(Rule::SampleRate, Outcome::Pass, "a.wav", "48 kHz", "48 kHz"),
                    result(Rule::Clipping, Outcome::Fail, "B.wav", "no clipping", "3 clipped samples")};
  // Set afterwards because result() takes no severity. It is what turns the printed outcome into
  // "Fail (warning only)".
  report.results[1].severity = spec::Severity::WarningOnly;
  report.notes = {"Two files were read twice."};
  return report;
}

TEST(Make, CopiesTheCheckAndPromisesNoMoreThanItHolds) {
  const auto report = checked_report();
  const std::vector<HashedFile> files = {{"a.wav", 8, std::string(64, '0')}};
  const Receipt r = make(report, files, "1.2.0", "2026-03-01T14:05:00+01:00");
  EXPECT_EQ(r.zelvcheck, 1u);
  EXPECT_EQ(r.delivery, "Album");
  EXPECT_EQ(r.verdict, "Doesn't meet the spec: 1 rule failed");
  // The report and the call name no origin, and the receipt says so in words instead of leaving
  // the member empty.
  EXPECT_EQ(r.spec_origin, "Not stated");
  EXPECT_EQ(r.spec_sha256, spec_sha256(report.spec));
  EXPECT_EQ(r.spec_sha256.size(), 64u);
  // The list of files is handed in ready made and has to come out unchanged.
  EXPECT_EQ(r.files, files);
  EXPECT_EQ(r.results.size(), 2u);
  EXPECT_EQ(r.left_out, std::vector<std::string>{std::string(kLeftOut)});
  EXPECT_FALSE(r.fixed);
  EXPECT_FALSE(r.cutdowns);

  // Only the revision differs, 4 against 3, and that must already give another digest: the
  // fingerprint covers more than the spec's rules.
  auto other = report.spec;
  other.revision = 4;
  EXPECT_NE(spec_sha256(other), r.spec_sha256);
  // A specification that can't be saved (no name) has the digest of the empty text.
  other.name = " ";
  // A single space counts as no name. The call still returns 64 digits and has no way to report
  // the failure, so this value is the sign of it.
  EXPECT_EQ(spec_sha256(other), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Audio left out on purpose leaves the delivery passed but not fully: the receipt of such a check,
// made and read back, agrees with itself and says no more than its headline.
TEST(Problems, AReceiptOfAPassWithAudioLeftOutAgreesWithItself) {
  DeliveryReport report;
  report.root = "/deliveries/Album";
  report.spec.name = "TV ads";
  // An empty severity map leaves each rule at its default severity.
  RuleResults results(spec::SeverityMap{});
  results.push(Rule::SampleRate, Outcome::Pass, "a.wav", std::nullopt, "48 kHz", "48 kHz", "", true);
  results.push_left_out("Old mixes",
                        "2 audio files in it were left out: the folder is hidden, so they weren't "
                        "checked.");
  // take() is called on a moved object and hands over the list, so results mustn't be used after
  // this line.
  report.results = std::move(results).take();
  // Counted from the finished list, because problems() compares the counts with the results and
  // would speak up if they differed.
  report.counts = tally(report.results);
  // Audio that was left out doesn't fail a delivery. The reservation has to come from the headline
  // and the result line instead.
  report.passed = true;
  report.plain.headline =
      "Nothing failed, but audio in \"Old mixes\" was left out and not checked, so this "
      "isn't a full pass.";
  const Receipt made = make(report, {}, "1.2.0", "2026-03-01 14:05");
  EXPECT_TRUE(problems(made).empty()) << text::join(problems(made), "\n");
  // Written and parsed once more, so that nothing lost or altered on the way can turn into a
  // complaint when the receipt is opened.
  auto reread = parse(write(made));
  ASSERT_TRUE(reread) << reread.error().text();
  EXPECT_TRUE(problems(*reread).empty());
  EXPECT_NE(to_text(made).find("Result: NOT A FULL PASS\n"), std::string::npos);
}

// A receipt is a file anyone can edit: each edit that makes it claim more than its own results, or
// swaps its spec under the fingerprint, is said on opening; the receipt as made (and as read back)
// has nothing to say.
TEST(Problems, EditsThatDisagreeWithTheReceiptItself) {
  DeliveryReport report;
  report.root = "/deliveries/Album";
  report.spec.name = "TV ads";
  report.spec.revision = 3;
  // The "spec tolerance" case below writes through this optional, so it has to hold a value.
  report.spec.loudness.emplace();
  report.spec.loudness->target_lufs = -23;
  report.spec.loudness->tolerance_lu = 1;
  // One pass and two fails, the numbers that come back in the expected sentences: "2 rules failed"
  // and "1 passed · 2 failed".
  report.results = {result(Rule::SampleRate, Outcome::Pass, "a.wav", "48 kHz", "48 kHz"),
                    result(Rule::Loudness, Outcome::Fail, "B.wav", "-23 LUFS", "-20 LUFS"),
                    result(Rule::Loudness, Outcome::Fail, "C.wav", "-23 LUFS", "-19 LUFS")};
  report.counts = tally(report.results);
  report.plain.headline = "Not ready to send: 2 problems to fix in 2 files or tracks.";
  const Receipt made = make(report, {}, "1.2.0", "2026-03-01 14:05");
  EXPECT_TRUE(problems(made).empty());
  auto reread = parse(write(made));
  ASSERT_TRUE(reread) << reread.error().text();
  EXPECT_TRUE(problems(*reread).empty());

  // Each edit is a lambda without captures, which is why a plain function pointer can hold it. The
  // sentences are compared as a whole list, so an extra complaint or another order fails too.
  struct Case {
    const char* edit;
    void (*change)(Receipt&);
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"passed and verdict",
       [](Receipt& r) {
         // Two claims are changed and two sentences come back, the one about the flag first. The
         // counts weren't touched and still match the results, so they draw none.
         r.passed = true;
         r.verdict = "Ready to send: every rule passed.";
       },
       {"It says the delivery passed, but its own rule results say 2 rules failed.",
        "Its verdict \"Ready to send: every rule passed.\" claims a pass that its own results don't bear "
        "out."}},
      {"verdict only",
       [](Receipt& r) { r.verdict = "Meets the spec"; },
       {"Its verdict \"Meets the spec\" claims a pass that its own results don't bear out."}},
      {"counts",
       [](Receipt& r) { r.counts = {.pass = 3}; },
       {"Its counts (3 passed) aren't those of its own rule results (1 passed · 2 failed)."}},
      {"a result",
       [](Receipt& r) {
         // Both fails become passes while the counts still read 1 passed and 2 failed. The flag
         // and the verdict go on saying "not passed", which claims nothing extra, so only the
         // counts are named.
         r.results[1].outcome = Outcome::Pass;
         r.results[2].outcome = Outcome::Pass;
       },
       {"Its counts (1 passed · 2 failed) aren't those of its own rule results (3 passed)."}},
      {"spec tolerance",
       [](Receipt& r) { r.spec.loudness->tolerance_lu = 4; },
       {"Its spec was changed after the check: the spec it holds doesn't match the SHA-256 fingerprint it "
        "gives for it."}},
      {"spec name beside the spec",
       [](Receipt& r) { r.spec_name = "Radio"; },
       {"It names the spec \"Radio\", revision 3, but the spec it holds is \"TV ads\", revision 3."}},
      {"passed on a failing verdict",
       [](Receipt& r) {
         // The fails are removed and the counts made to match, leaving one passing result.
         // Results, counts and flag now agree, and only the old verdict still contradicts them.
         r.results = {r.results[0]};
         r.counts = tally(r.results);
         r.passed = true;
       },
       {"Its verdict \"Not ready to send: 2 problems to fix in 2 files or tracks.\" says the delivery didn't "
        "pass, but it's marked as passed."}},
      // A comparison counts only one entry of a path, so a second fingerprint would go unseen.
      {"a file fingerprinted twice",
       [](Receipt& r) {
         // a.wav has two different digests and B.wav has one, so only a.wav is named.
         r.files = {{"B.wav", 3, std::string(64, 'c')},
                    {"a.wav", 8, std::string(64, 'a')},
                    {"a.wav", 8, std::string(64, 'b')}};
       },
       {"It fingerprints \"a.wav\" twice or more: its file list was changed after the check."}},
      {"several files fingerprinted again",
       [](Receipt& r) {
         // Made without files, the receipt gets nine entries here: a.wav three times, the other
         // three twice. Four paths are repeated; the first three in name order are spelled out and
         // d.wav becomes "1 other file". The third a.wav doesn't count again.
         for (const char* path :
              {"d.wav", "c.wav", "b.wav", "a.wav", "a.wav", "b.wav", "c.wav", "d.wav", "a.wav"})
           r.files.push_back({path, 1, std::string(64, 'e')});
       },
       {"It fingerprints \"a.wav\", \"b.wav\", \"c.wav\" and 1 other file twice or more: its file list "
        "was changed after the check."}},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so edits don't add up.
    Receipt edited = made;
    c.change(edited);
    // parse accepts all of these edited texts. Disagreement inside a receipt is for problems() to
    // tell, so a caller that only parses won't hear of it.
    auto read = parse(write(edited));
    ASSERT_TRUE(read) << c.edit;
    EXPECT_EQ(problems(*read), c.said) << c.edit;
  }

  // An unreached part of the delivery is no pass either.
  Receipt unreached = make(report, {}, "1.2.0", "2026-03-01 14:05");
  unreached.results = {result(Rule::Readable, Outcome::NotChecked, "Old", "readable", "couldn't be opened")};
  // Counted again so that the counts agree, and the verdict claims no pass either. Only the passed
  // flag is left to object to.
  unreached.counts = tally(unreached.results);
  unreached.passed = true;
  unreached.verdict = "Nothing to check";
  EXPECT_EQ(problems(unreached),
            std::vector<std::string>{"It says the delivery passed, but its own rule "
                                     "results say part of the delivery wasn't checked."});
}

TEST(ToText, LayoutWithAFixedCopyAndNotes) {
  Receipt r = make(checked_report(), {{"a.wav", 8, std::string(64, 'a')}}, "1.2.0", "2026-03-01 14:05");
  r.spec_id = "spec-1";
  // Replaces the real digest, so the expected text doesn't depend on how a spec is written out.
  r.spec_sha256 = std::string(64, 'f');
  // left_to_you and coming are separate lists here but are printed as one, under the "Left to the
  // sender" heading: "Loudness." and then "Dither later."
  r.fixed = fix::FixRecord{.from = "/in/Album",
                           .changes = {"Converted to 48 kHz."},
                           .left_to_you = {"Loudness."},
                           .coming = {"Dither later."}};
  const std::string text = to_text(r);
  // The order, headings and blank lines are spelled out. Wording that belongs elsewhere, such as
  // the counts line, the rule labels, kTrust and kLeftOut, is taken from its source, so rewording
  // it there doesn't break this test.
  const std::string expected =
      "ZELV CHECK RECEIPT: Album\n"
      "\n"
      "Result: DID NOT PASS\n"
      "Doesn't meet the spec: 1 rule failed\n" +
      std::string(plain::counts_line(r.counts)) + "\n" +
      "\n"
      "Checked: 2026-03-01 14:05 with Zelv Audio 1.2.0\n"
      "Spec: TV ads, revision 3 (id spec-1)\n"
      "Spec origin: Not stated\n"
      "Spec SHA-256: " +
      std::string(64, 'f') +
      "\n"
      "\n" +
      std::string(kTrust) +
      "\n"
      "\n"
      "FIXED BY ZELV (Make it pass, a fixed copy of \"/in/Album\"; the original was not changed)\n"
      "- Converted to 48 kHz.\n"
      "Left to the sender (Zelv doesn't decide these):\n"
      "- Loudness.\n"
      "- Dither later.\n"
      "\n"
      "RESULTS (every rule, including warnings and \"couldn't measure\")\n"
      "- Pass | " +
      std::string(rule_label(Rule::SampleRate)) +
      " | a.wav | expected 48 kHz | found 48 kHz\n"
      "- Fail (warning only) | " +
      std::string(rule_label(Rule::Clipping)) +
      " | B.wav | expected no clipping | found 3 clipped samples\n"
      "\n"
      "NOTES\n"
      "- Two files were read twice.\n"
      "\n"
      "FILES (1, SHA-256)\n" +
      std::string(64, 'a') +
      "  a.wav  (8 bytes)\n"
      "\n" +
      std::string(kLeftOut) + "\n";
  EXPECT_EQ(text, expected);

  // With nothing to show, the notes and the fixed copy lose their headings too, but FILES stays
  // with a 0: that no file was fingerprinted is itself worth telling.
  r.files.clear();
  r.notes.clear();
  r.fixed.reset();
  const std::string bare = to_text(r);
  EXPECT_NE(bare.find("\nFILES (0, SHA-256)\n\nHidden system files"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("NOTES"), std::string::npos);
  EXPECT_EQ(bare.find("FIXED BY ZELV"), std::string::npos);
}

// The result line never says more than the report's headline: a check where nothing failed but a
// rule couldn't be measured, or audio was left out, passed, but not fully.
TEST(ToText, ResultIsNoStrongerThanTheHeadline) {
  // A failure outweighs a rule that wasn't measured: the last case has both and reads "DID NOT
  // PASS".
  struct Case {
    const char* what;
    bool passed;
    std::uint64_t not_checked;
    const char* result;
  };
  const Case cases[] = {
      {"every rule passed", true, 0, "Result: PASSED\n"},
      {"a rule couldn't be measured", true, 1, "Result: NOT A FULL PASS\n"},
      {"a rule failed", false, 1, "Result: DID NOT PASS\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the flag and one count change; the failed clipping result stays in the list throughout.
    // The first case still prints PASSED, so the line is drawn from the flag and not_checked, not
    // worked out again from the results.
    auto report = checked_report();
    report.passed = c.passed;
    report.counts.not_checked = c.not_checked;
    const auto text = to_text(make(report, {}, "1.2.0", "2026-03-01 14:05"));
    // The two line breaks in front tie the line to its place after a blank line, so the same words
    // elsewhere wouldn't do.
    EXPECT_NE(text.find(std::string("\n\n") + c.result), std::string::npos) << text;
  }
}

TEST(Write, FirstFreePairThenNumbered) {
  temp_dir::TempDir dir("receipt-write");
  const Receipt r = make(checked_report(), {}, "1.2.0", "2026-03-01 14:05");
  // With a folder, write saves both files and returns their paths, the receipt first and the text
  // twin second. With the receipt alone it returns the text.
  auto first = write(r, dir.path());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->first, dir / "Zelv check receipt.zelvcheck");
  EXPECT_EQ(first->second, dir / "Zelv check receipt.txt");
  auto back = load(first->first);
  ASSERT_TRUE(back) << back.error().text();
  // Compared as written text, which covers all the members that reach the file.
  EXPECT_EQ(write(*back), write(r));

  // Only the twin of (2) is there, and a dangling link holds (3): both pairs are taken.
  dir.write("Zelv check receipt (2).txt", "theirs");
  // A check that follows links would find nothing at the end of this one and take the name for
  // free, so the link itself has to be looked at.
  fs::create_symlink(dir / "gone", dir / "Zelv check receipt (3).zelvcheck");
  auto next = write(r, dir.path());
  ASSERT_TRUE(next);
  // The plain pair is taken by the first write, (2) by its twin and (3) by the link, which leaves
  // (4). Both halves share the number even though the text name of (3) was free.
  EXPECT_EQ(next->first, dir / "Zelv check receipt (4).zelvcheck");
  EXPECT_EQ(next->second, dir / "Zelv check receipt (4).txt");

  // A missing folder is refused, not created.
  EXPECT_EQ(write(r, dir / "nowhere").error().kind(), error::ErrorKind::NotAFolder);
}

TEST(Write, TooManyAndUnwritable) {
  temp_dir::TempDir dir("receipt-full");
  const Receipt r = make(checked_report(), {}, "1.2.0", "2026-03-01 14:05");
  // Takes the plain pair through its twin alone. The loop below takes 2 to 999 through the other
  // half, so 999 pairs are gone with one file each.
  dir.write("Zelv check receipt.txt", "");
  for (int n = 2; n <= 999; ++n) dir.write("Zelv check receipt (" + std::to_string(n) + ").zelvcheck", "");
  const auto full = write(r, dir.path());
  ASSERT_FALSE(full);
  // After 999 the search ends with an error instead of going on to 1000.
  EXPECT_EQ(full.error().text(), kTooManyReceipts);

  if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  temp_dir::TempDir locked("receipt-locked");
  // The folder can still be listed and entered, so the search for a free name works and it is the
  // creating of the file that fails.
  fs::permissions(locked.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto refused = write(r, locked.path());
  fs::permissions(locked.path(), fs::perms::owner_all);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), error::ErrorKind::Io);
  // A refused write leaves nothing behind, not even one half of the pair.
  EXPECT_TRUE(fs::is_empty(locked.path()));
}

TEST(FindIn, NewestByCheckedThenNumberThenTime) {
  temp_dir::TempDir dir("receipt-find");
  // An empty folder and a missing one both give "no receipt", without an error to handle.
  EXPECT_FALSE(find_in(dir.path()));
  EXPECT_FALSE(find_in(dir / "nowhere"));

  auto receipt_at = [&](std::string checked) {
    return make(checked_report(), {}, "1.2.0", std::move(checked));
  };
  const auto older = write(receipt_at("2026-03-01 14:05"), dir.path());
  ASSERT_TRUE(older);
  // Has the right extension but can't be parsed; it is passed over and doesn't stop the search.
  dir.write("Broken.zelvcheck", "{");
  // A readable receipt dated a year later, yet the older one is found: the search takes only the
  // lower-case extension, though is_receipt_file accepts any case.
  dir.write("Later.ZELVCHECK", write(receipt_at("2027-01-01 00:00")));
  EXPECT_EQ(find_in(dir.path()), older->first);

  // Two receipts of the same minute: the later number wins whatever order the folder lists.
  const auto same_minute = write(receipt_at("2026-03-01 14:05"), dir.path());
  ASSERT_TRUE(same_minute);
  EXPECT_EQ(find_in(dir.path()), same_minute->first);

  // A later checked text wins over a higher number.
  dir.write("Zelv check receipt (9).zelvcheck", write(receipt_at("2026-03-01 13:00")));
  // Number (9) was checked at 13:00, before the two at 14:05, so its number doesn't help it. This
  // one has no number but the latest date, and the date is compared first.
  dir.write("Sent.zelvcheck", write(receipt_at("2026-03-02 09:00")));
  EXPECT_EQ(find_in(dir.path()), dir / "Sent.zelvcheck");

  // Same text and no number on either: the file written later.
  temp_dir::TempDir two("receipt-mtime");
  const std::string text = write(receipt_at("2026-03-01 14:05"));
  two.write("x.zelvcheck", text);
  two.write("y.zelvcheck", text);
  const auto now = fs::file_time_type::clock::now();
  // Both times are set by hand, an hour apart, since two writes in a row could end up with the
  // same one.
  fs::last_write_time(two / "x.zelvcheck", now);
  fs::last_write_time(two / "y.zelvcheck", now - std::chrono::hours(1));
  EXPECT_EQ(find_in(two.path()), two / "x.zelvcheck");
  // Turned round with the names unchanged, which shows that the time decides and not the order of
  // the names.
  fs::last_write_time(two / "y.zelvcheck", now + std::chrono::hours(1));
  EXPECT_EQ(find_in(two.path()), two / "y.zelvcheck");
}

}  // namespace
}  // namespace quor_core::delivery::receipt
