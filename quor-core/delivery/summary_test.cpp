// The plain-language texts: fixes, where in a file, counts, the summary and the verdict.
#include "quor-core/delivery/plain.hpp"

#include <gtest/gtest.h>

#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/verdict.hpp"

// Results are built with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery::plain {
namespace {

using quality::Span;
using quality::SpanKind;

// Makes one result that counts as measured and carries only what the caller passes. Fields such as
// expected, found and track keep their defaults, so a case that depends on them sets them
// afterwards. With the default MustPass severity a Fail is a real failure; pass WarningOnly to get
// one that is worded as a warning.
RuleResult result(Rule rule, Outcome outcome, std::string subject, std::string evidence = "E",
                  spec::Severity severity = spec::Severity::MustPass) {
  // Designators have to follow the order in which RuleResult declares its fields, or this won't
  // compile.
  return RuleResult{.rule = rule,
                    .outcome = outcome,
                    .subject = std::move(subject),
                    .evidence = std::move(evidence),
                    .measured = true,
                    .severity = severity};
}

// Makes a report as summarise() reads it, with counts that agree with the results. The plain part
// stays at its default, since that is what summarise() produces.
DeliveryReport report_of(std::vector<RuleResult> results) {
  DeliveryReport r;
  // Counting has to come before the move on the next line, which takes the results out of the
  // vector.
  r.counts = tally(results);
  r.results = std::move(results);
  return r;
}

TEST(PlainTexts, WhereCountsAndPlurals) {
  EXPECT_EQ(where_text({}), "");
  // A span of 0.1 s is written as its start alone, while the next one, 0.5 s long, gets a start
  // and an end.
  EXPECT_EQ(where_text({Span{SpanKind::Clipping, 10.0, 10.1, ""}}), "0:10.0");
  EXPECT_EQ(where_text({Span{SpanKind::Clipping, 10.0, 10.5, ""}}), "0:10.0\u20130:10.5");
  // 59.96 rounds up to a full minute, the same text as the end at 60.0, so one time is written and
  // not a range from "1:00.0" to itself.
  EXPECT_EQ(where_text({Span{SpanKind::Clipping, 59.96, 60.0, ""}}), "1:00.0");
  // Equal spans aren't merged: four of the six are written and the other 6 - 4 = 2 are only
  // counted.
  std::vector<Span> six(6, Span{SpanKind::Clipping, 1, 1.01, ""});
  EXPECT_EQ(where_text(six), "0:01.0, 0:01.0, 0:01.0, 0:01.0 and 2 more");
  // The passed part is written even at zero, so the line is never empty.
  EXPECT_EQ(counts_line(Counts{}), "0 passed");
  EXPECT_EQ(counts_line(Counts{.pass = 5, .warn = 1}), "5 passed \u00B7 1 warning");
  // The two warnings are the one warn plus the one fail_warning_only; the single real failure
  // stays apart.
  EXPECT_EQ(counts_line(Counts{.pass = 12, .fail = 1, .warn = 1, .not_checked = 1, .fail_warning_only = 1}),
            "12 passed \u00B7 1 failed \u00B7 2 warnings \u00B7 1 couldn't measure");
}

TEST(PlainTexts, Fixes) {
  // Rule and outcome stay the same for both texts here. Only the evidence changes, so its wording
  // decides between "nothing to do" and "export again".
  auto nc = result(Rule::Loudness, Outcome::NotChecked, "a", "Doesn't apply: dialogue");
  EXPECT_EQ(fix_for(nc), "Nothing to do: the rule doesn't apply to this file.");
  nc.evidence = "Couldn't measure: the audio couldn't be decoded.";
  EXPECT_EQ(fix_for(nc), "Export the file again and re-check; until then this rule hasn't been checked.");
  auto versions = result(Rule::Versions, Outcome::Fail, "Song");
  // The expected label is put into the sentence in lower case.
  versions.expected = "Instrumental";
  EXPECT_EQ(fix_for(versions), "Add the instrumental (or rename it if it's there under another name).");
  auto book = result(Rule::BookNaming, Outcome::Fail, "a");
  // The leading "named " is dropped and only the pattern itself goes between the brackets.
  book.expected = "named Author_Title_ISBN";
  EXPECT_EQ(fix_for(book),
            "Rename the files to the distributor's pattern (Author_Title_ISBN), with the book's real ISBN.");
  auto range = result(Rule::LoudnessRange, Outcome::Fail, "a", "x");
  // LoudnessRange can fail in two directions, and the found value picks the advice: 0.5 LU is too
  // even, so the fix asks for more difference. Without a found value the advice is to even the
  // file out.
  range.found = "0.5 LU";
  EXPECT_TRUE(fix_for(range).starts_with("Let quiet and loud parts differ more"));
  range.found = "";
  EXPECT_TRUE(fix_for(range).starts_with("Even out"));
}

TEST(PlainSummary, Headlines) {
  EXPECT_EQ(summarise(report_of({})).headline, "Nothing was checked: the spec has no rules yet.");
  auto passes = summarise(report_of({result(Rule::Format, Outcome::Pass, "a.wav")}));
  EXPECT_EQ(passes.headline, "Ready to send: every rule passed.");
  // A file whose results are all passes gets no card.
  EXPECT_TRUE(passes.files.empty());
  EXPECT_EQ(summarise(report_of({result(Rule::Format, Outcome::Fail, "a.wav")})).headline,
            "Not ready to send: 1 problem to fix in 1 file or track.");
  // Two unmeasured rules give the plural "check them by hand"; a single one reads "check it by
  // hand".
  EXPECT_EQ(
      summarise(report_of({result(Rule::Format, Outcome::NotChecked, "a"),
                           result(Rule::Format, Outcome::NotChecked, "b")}))
          .headline,
      "Nothing failed, but 2 rules couldn't be measured, so this isn't a full pass: check them by hand.");
  // Three failures fall on two subjects, a.wav and b.wav, which gives "3 problems" in "2 files or
  // tracks". c.wav was only left unmeasured, so it isn't among those two, yet it still gets a
  // card.
  auto mixed = summarise(
      report_of({result(Rule::Format, Outcome::Fail, "b.wav"), result(Rule::TruePeak, Outcome::Fail, "a.wav"),
                 result(Rule::Loudness, Outcome::Fail, "b.wav"),
                 result(Rule::Channels, Outcome::NotChecked, "c.wav")}));
  EXPECT_EQ(mixed.headline,
            "Not ready to send: 3 problems to fix in 2 files or tracks, and 1 rule couldn't be measured.");
  ASSERT_EQ(mixed.files.size(), 3u);
  // a.wav leads although a result of b.wav was met first: the cards don't follow the order of the
  // results.
  EXPECT_EQ(mixed.files[0].subject, "a.wav");
  EXPECT_EQ(mixed.files[1].verdict, "Fails: 2 things to fix");
  EXPECT_EQ(mixed.files[2].verdict, "Not fully checked: 1 rule couldn't be measured");
}

// A card's verdict counts every item it lists, and the summary's counts line words a failure of a
// warning-only rule as a warning, as the cards, Batch and the receipt do.
TEST(PlainSummary, CardsAndCountsCountTheSameThings) {
  // a.wav has two real failures, one warning-only failure and one unmeasured rule; b.wav has one
  // warning-only failure and one pass. The two warnings in the counts line are therefore both
  // failures by outcome, one from each file.
  auto s = summarise(
      report_of({result(Rule::Format, Outcome::Fail, "a.wav"), result(Rule::Loudness, Outcome::Fail, "a.wav"),
                 result(Rule::TruePeak, Outcome::Fail, "a.wav", "E", spec::Severity::WarningOnly),
                 result(Rule::Channels, Outcome::NotChecked, "a.wav"),
                 result(Rule::SampleRate, Outcome::Fail, "b.wav", "E", spec::Severity::WarningOnly),
                 result(Rule::Clipping, Outcome::Pass, "b.wav")}));
  EXPECT_EQ(s.counts, "1 passed \u00B7 2 failed \u00B7 2 warnings \u00B7 1 couldn't measure");
  ASSERT_EQ(s.files.size(), 2u);
  EXPECT_EQ(s.files[0].items.size(), 4u);
  // 2 + 1 + 1 adds up to the four items checked above.
  EXPECT_EQ(s.files[0].verdict, "Fails: 2 things to fix, 1 warning and 1 rule not measured");
  EXPECT_EQ(s.files[1].verdict, "Passes, with 1 warning");
}

TEST(PlainSummary, WarningOnlyFailuresAreWarnings) {
  // Two subjects that differ only in case stay two cards and aren't merged into one.
  auto r = report_of({result(Rule::TruePeak, Outcome::Fail, "Mix.wav", "E", spec::Severity::WarningOnly),
                      result(Rule::Versions, Outcome::Warn, "mix.wav"),
                      result(Rule::Format, Outcome::NotChecked, "Song")});
  // Naming the track the same as the subject turns the result into one about a track, which is why
  // its place reads "the whole track" further down.
  r.results[2].track = "Song";
  auto s = summarise(r);
  EXPECT_EQ(s.headline,
            "Nothing failed, but 1 rule couldn't be measured, so this isn't a full pass: check it by hand.");
  ASSERT_EQ(s.files.size(), 3u);
  EXPECT_EQ(s.files[0].subject, "Mix.wav");  // same group, same lower case: first met first
  EXPECT_EQ(s.files[1].subject, "mix.wav");
  // The outcome is Fail, but the WarningOnly severity makes the item a warning that doesn't block.
  EXPECT_EQ(s.files[0].items[0].kind, "warning");
  EXPECT_FALSE(s.files[0].items[0].blocks);
  EXPECT_EQ(s.files[0].items[0].what, "True peak: E");
  EXPECT_EQ(s.files[0].items[0].where, "the whole file");
  EXPECT_EQ(s.files[2].items[0].where, "the whole track");
  EXPECT_EQ(s.files[0].verdict, "Passes, with 1 warning");
}

// A result saying part of the delivery went unchecked blocks it, whatever the severity map says,
// and the headline never calls such a delivery ready.
TEST(PlainSummary, WhatWentUncheckedBlocks) {
  // Makes the result for a part that was never opened. It carries kFoundUnopened in found, unlike
  // the ordinary NotChecked results below, and is given WarningOnly on purpose to show that this
  // severity doesn't soften it.
  const auto unchecked = [](std::string subject) {
    auto r = result(Rule::Readable, Outcome::NotChecked, std::move(subject), "Not opened.",
                    spec::Severity::WarningOnly);
    r.found = std::string(kFoundUnopened);
    return r;
  };
  struct Case {
    std::vector<RuleResult> results;
    const char* headline;
  };
  // The cases cover how the headline joins its parts: two are linked by ", and", three by a comma
  // and then ", and". The unopened part isn't counted as an unmeasured rule: the third case holds
  // three NotChecked results, but its headline says 2. The last case has no unopened part and
  // shows the wording without it.
  const Case cases[] = {
      {{unchecked("Stems"), result(Rule::SampleRate, Outcome::Pass, "a.wav")},
       "Not ready to send: part of the delivery couldn't be checked, so it can't pass yet."},
      {{unchecked("Stems"), result(Rule::SampleRate, Outcome::Fail, "a.wav")},
       "Not ready to send: 1 problem to fix in 1 file or track, and part of the delivery couldn't be "
       "checked."},
      {{unchecked("Stems"), result(Rule::SampleRate, Outcome::Fail, "a.wav"),
        result(Rule::Loudness, Outcome::NotChecked, "a.wav"),
        result(Rule::TruePeak, Outcome::NotChecked, "a.wav")},
       "Not ready to send: 1 problem to fix in 1 file or track, part of the delivery couldn't be checked, "
       "and 2 rules couldn't be measured."},
      {{result(Rule::SampleRate, Outcome::Fail, "a.wav"),
        result(Rule::Loudness, Outcome::NotChecked, "a.wav")},
       "Not ready to send: 1 problem to fix in 1 file or track, and 1 rule couldn't be measured."},
  };
  for (const auto& c : cases) {
    const auto s = summarise(report_of(c.results));
    EXPECT_EQ(s.headline, c.headline);
    for (const auto& f : s.files) {
      // Only the card of the unopened part is looked at here; other subjects are covered by the
      // headline.
      if (f.subject != "Stems") continue;
      EXPECT_EQ(f.verdict, "Not checked, so the delivery can't pass");
      // An assertion that stops the test, because the lines after it index the first item.
      ASSERT_EQ(f.items.size(), 1u);
      EXPECT_TRUE(f.items[0].blocks);
      EXPECT_EQ(f.items[0].kind, kNotCheckedKind);
      EXPECT_EQ(f.items[0].what, "Readable: Not opened.");
      EXPECT_EQ(f.items[0].where, "all of it");
      EXPECT_EQ(f.items[0].fix,
                "Make sure it's there and that Zelv may read it (check its permissions), then check again.");
    }
  }
  auto unread = report_of({unchecked("Stems")});
  // With no headline, verdict() has to find the unchecked part from the report itself.
  unread.plain.headline.clear();
  EXPECT_EQ(document::verdict(unread), "Doesn't meet the spec: part of it wasn't checked");
}

// One report is changed step by step, so the order of the lines matters: each expectation rests on
// what was set before it. The counts are written by hand and not tallied, to move one number at a
// time.
TEST(PlainVerdict, FromHeadlineOrCounts) {
  DeliveryReport r;
  EXPECT_EQ(document::verdict(r), "Nothing to check");
  r.results.push_back(result(Rule::Format, Outcome::Fail, "a", "E", spec::Severity::WarningOnly));
  // A warning-only failure alone still meets the spec, with nothing added to the sentence.
  r.counts.fail_warning_only = 1;
  EXPECT_EQ(document::verdict(r), "Meets the spec");
  // The text says 2 and not 3: the things to check come from warn, without the warning-only
  // failure.
  r.counts.warn = 2;
  EXPECT_EQ(document::verdict(r), "Meets the spec, with 2 things to check");
  // One real failure outranks the warnings, which are no longer mentioned.
  r.counts.fail = 1;
  EXPECT_EQ(document::verdict(r), "Doesn't meet the spec: 1 rule failed");
  // A headline, once there, is used as it stands, whatever the counts say.
  r.plain.headline = "H";
  EXPECT_EQ(document::verdict(r), "H");
  // The root folder has no last part to take as its name, so the path itself is returned.
  r.root = "/";
  EXPECT_EQ(document::folder_name(r), "/");
  r.root = "/Volumes/Drive/Delivery 3";
  EXPECT_EQ(document::folder_name(r), "Delivery 3");
}

}  // namespace
}  // namespace quor_core::delivery::plain
