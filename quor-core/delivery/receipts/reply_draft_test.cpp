// Drafted replies: the whole text of a clean delivery, the bodies for files to send again, for
// unmeasured rules or audio left out of the check and for a delivery that doesn't match its
// receipt, and the warning list's cap.
#include "quor-core/delivery/receipts/reply_draft.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::delivery::reply {
namespace {

// The report holds one checked file, "Mix.wav", whatever plain files are passed in. A plain file
// with another subject therefore takes the reply's path for things that are missing.
DeliveryReport report_of(std::vector<plain::PlainFile> files) {
  DeliveryReport r;
  r.root = "/in/Album";
  r.spec.name = "Library";
  r.spec.revision = 2;
  r.files.resize(1);
  r.files[0].rel_path = "Mix.wav";
  r.plain.files = std::move(files);
  return r;
}

// Whether an item blocks is set apart from its kind, so a "fail" must be passed `true` to hold the
// delivery up. The place is always "0:01.0", which the expected texts repeat.
plain::PlainItem item(std::string kind, std::string what, bool blocks = false, std::string fix = "") {
  return {.what = std::move(what),
          .where = "0:01.0",
          .fix = std::move(fix),
          .blocks = blocks,
          .kind = std::move(kind)};
}

// Compares the full text, so any change to the wording, blank lines or order of the parts shows
// here. The spaces round "Ana" check that names are trimmed.
TEST(ReplyWith, CleanDeliveryWholeText) {
  const auto text = reply_with(
      report_of({}), {.to = ReplyRole::Composer, .their_name = " Ana ", .your_name = "Ben"}, std::nullopt);
  EXPECT_EQ(text,
            "Hi Ana,\n\n"
            "Thanks for \"Album\". I've checked it against \"Library\" (revision 2).\n\n"
            "Everything it has to pass passed, thank you: there's nothing to send again.\n"
            "\nTimes are minutes:seconds from the start of each file.\n"
            "\nThanks,\nBen\n");

  // A root of "/" has no last path part, and both names are only white space: the reply falls back
  // to "the delivery", a bare "Hi," and a sign-off with no name line.
  auto root = report_of({});
  root.root = "/";
  const auto nameless =
      reply_with(root, {.to = ReplyRole::Composer, .their_name = "  ", .your_name = "\t"}, std::nullopt);
  EXPECT_TRUE(nameless.starts_with("Hi,\n\nThanks for \"the delivery\".")) << nameless;
  EXPECT_TRUE(nameless.ends_with("\nThanks,\n")) << nameless;
}

// One blocking file that was checked and one subject that was not, to cover both kinds of line
// under "Please send again".
TEST(ReplyWith, FilesToSendAgain) {
  const auto report = report_of({
      {.subject = "Mix.wav",
       .verdict = "",
       .items = {item("fail", "Sample rate is 44.1 kHz", true, " Convert to 48 kHz. "),
                 item("warning", "Low headroom")}},
      {.subject = "Song", .verdict = "", .items = {item("fail", "No instrumental", true)}},
  });
  const auto text =
      reply_with(report, {.to = ReplyRole::Client, .their_name = "", .your_name = ""}, std::nullopt);
  // The match runs from the verdict through to the warnings, so it also shows that the low
  // headroom warning stays out of the Mix.wav problems, and that a fix is trimmed while an item
  // without one ends at its place.
  EXPECT_NE(text.find("A few things need putting right before I can start work on it:\n\n"
                      "Mix.wav\n"
                      "  - Sample rate is 44.1 kHz (0:01.0). Convert to 48 kHz.\n\n"
                      "Song\n"
                      "  - No instrumental (0:01.0)\n\n"
                      "Please send again:\n"
                      "  - Mix.wav\n"
                      "  - what's missing for \"Song\" (above)\n"
                      "Everything else can stay as it is.\n"
                      "\nWorth a look, but not holding anything up:\n"
                      "  - Mix.wav: Low headroom (0:01.0)\n"),
            std::string::npos)
      << text;
  // An empty request is addressed to the composer, which changes the reason given.
  const auto composer = reply_with(report, {}, std::nullopt);
  EXPECT_NE(composer.find("right before it can go into the library:"), std::string::npos);
}

TEST(ReplyWith, UnmeasuredAndWarnings) {
  // Both items have the same kind; only the words "Doesn't apply" keep the second off the list.
  std::vector<plain::PlainItem> items{item("couldn't measure", "Loudness"),
                                      item("couldn't measure", "Null test: Doesn't apply")};
  // Fifteen is three over the cap of twelve, so the reply should stop at "Warning 12" and count 3
  // more.
  for (int i = 1; i <= 15; ++i) items.push_back(item("warning", "Warning " + std::to_string(i)));
  const auto text =
      reply_with(report_of({{.subject = "Mix.wav", .verdict = "", .items = items}}), {}, std::nullopt);
  EXPECT_NE(text.find("\n\nNothing failed, but a few things couldn't be measured"), std::string::npos)
      << text;
  // The blank line straight after Loudness shows that it is the only unmeasured item listed.
  EXPECT_NE(text.find("\nCouldn't be measured (not a pass yet):\n  - Mix.wav: Loudness\n\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Doesn't apply"), std::string::npos);
  EXPECT_NE(text.find("  - Mix.wav: Warning 12 (0:01.0)\n  - and 3 more\n\nTimes"), std::string::npos)
      << text;
  // The number 13 is the first past the cap; it must be counted but not named.
  EXPECT_EQ(text.find("Warning 13"), std::string::npos);

  // Only a "Doesn't apply" left: nothing is missing.
  const auto only =
      reply_with(report_of({{.subject = "Mix.wav", .verdict = "", .items = {items[1]}}}), {}, std::nullopt);
  // With the list of unmeasured items empty, the verdict is a full pass again.
  EXPECT_NE(only.find("Everything it has to pass passed"), std::string::npos) << only;
}

TEST(ReplyWith, AudioLeftOutOfTheCheckIsNoPass) {
  // An archive in the delivery: nothing failed, but what it holds was never checked.
  const auto report =
      report_of({{.subject = "extras.zip",
                  .verdict = "Left out, so not checked",
                  .items = {item(std::string(plain::kLeftOutKind),
                                 "Readable: It's an archive, so whatever it holds wasn't checked.")}}});
  // The item doesn't block, so only its kind can keep this reply from the full-pass text.
  const auto text = reply_with(report, {}, std::nullopt);
  EXPECT_EQ(text.find("Everything it has to pass passed"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\nNothing failed, but a few things couldn't be measured"), std::string::npos)
      << text;
  // Left-out audio shares the list of unmeasured rules, written as subject and then what, without
  // the place.
  EXPECT_NE(text.find("\nCouldn't be measured (not a pass yet):\n"
                      "  - extras.zip: Readable: It's an archive, so whatever it holds wasn't checked.\n"),
            std::string::npos)
      << text;
}

// No file blocks, so the differing files choose the body. The context ends in several breaks and
// spaces, and the expected text has just one blank line between it and the verdict.
TEST(ReplyWith, IntakeExplanationThenTheMismatchBody) {
  const IntakeContext context{.text = "Your receipt from 2026-03-01 came with it.\n\n  \n",
                              .files_differ = true};
  const auto text = reply_with(report_of({}), {}, context);
  EXPECT_NE(text.find("(revision 2).\n\nYour receipt from 2026-03-01 came with it.\n\n"
                      "Our own re-check passes, but what arrived doesn't match your receipt (above)"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace quor_core::delivery::reply
