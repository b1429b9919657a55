// The intake of a delivery someone sent, with its receipt summary, file lines, side-by-side rows
// and revision gap, in their JSON forms.
#include "quor-core/delivery/receipts/intake.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/json_expect.hpp"

namespace quor_core::delivery::intake {
namespace {

using json_expect::bare_error_of;
using json_expect::error_of;

// Sets only the outcome and the headline. The other members keep their defaults, so the four
// optionals stay empty and the text written from it holds just the six required keys.
Intake no_receipt() {
  Intake i;
  i.outcome = IntakeOutcome::NoReceipt;
  i.headline = "No receipt came with it: checked against your spec only.";
  return i;
}

// Gives a value to each of the ten members, the four optional ones included, so a round trip
// passes through every key of the intake and through its nested records.
Intake everything() {
  Intake i;
  i.outcome = IntakeOutcome::ReplyDrafted;
  i.headline = "Two files changed since the sender's check.";
  i.receipt = ReceiptSummary{"/in/Album/Album.zelvcheck",
                             "2026-03-01 14:05",
                             "0.1.0",
                             "Library",
                             "lib-1",
                             3,
                             true,
                             "Passed",
                             "12 passed, 0 failed, 1 warning",
                             14,
                             true};
  i.as_checked = 12;
  i.files = {{"Song.wav", FileState::ChangedSinceCheck, "Song.wav changed since the check."},
             {"Extra.wav", FileState::NotInReceipt, "Extra.wav was added since the check."}};
  i.differences = {"Song.wav changed since the check."};
  i.revision = revisions::RevisionGap{"Library", "lib-1", 3, 4, {"Loudness target is now -16 LUFS."}, {}};
  // The gap above was built with an empty log. This adds its single entry, for the revision the
  // gap ends at, and the round-trip test reads the entry's date back.
  i.revision->log.push_back(spec::SpecChange{4, "2026-02-01", {"Loudness target is now -16 LUFS."}});
  i.spec_note = "Checked against revision 4.";
  i.side_by_side = {{"Verdict", "Passed", "Needs work"}};
  i.reply = "Hi, two files changed after your check.";
  return i;
}

TEST(IntakeForm, OptionalMembersAreLeftOutNeverNull) {
  // The whole text is compared, so a key written as null, an empty list left out or a changed key
  // order would fail here.
  EXPECT_EQ(*json::write(no_receipt()),
            R"({"outcome":"noReceipt","headline":"No receipt came with it: checked against your spec only.",)"
            R"("asChecked":0,"files":[],"differences":[],"sideBySide":[]})");
  auto back = json::read_text<Intake>(*json::write(no_receipt()));
  ASSERT_TRUE(back);
  // Intake has no == of its own, unlike its pieces in the header, so two intakes are compared by
  // the text they write.
  EXPECT_EQ(*json::write(*back), *json::write(no_receipt()));
  EXPECT_FALSE(back->receipt || back->revision || back->spec_note || back->reply);
}

TEST(IntakeForm, FullIntakeRoundTripsCompactAndPretty) {
  for (json::Layout layout : {json::Layout::Compact, json::Layout::Pretty}) {
    const std::string text = *json::write(everything(), layout);
    auto back = json::read_text<Intake>(text);
    ASSERT_TRUE(back) << error_of(back);
    // Equal text shows only that the two writings agree. The receipt and the files are therefore
    // also compared with the values they started from.
    EXPECT_EQ(*json::write(*back, layout), text);
    EXPECT_EQ(back->receipt, everything().receipt);
    EXPECT_EQ(back->files, everything().files);
    ASSERT_TRUE(back->revision);
    // at() throws if the log came back empty, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(back->revision->log.at(0).date, "2026-02-01");
  }
  EXPECT_NE(json::write(everything())->find(R"("receipt":{"path":"/in/Album/Album.zelvcheck","checked":)"),
            std::string::npos);
}

// The six required keys without their braces, so that a case can put further keys behind them.
constexpr std::string_view kRequired =
    R"("outcome":"accepted","headline":"h","asChecked":1,"files":[],"differences":[],"sideBySide":[])";

// The comma goes in only when something follows, because JSON allows none before the closing
// brace.
std::string intake_with(std::string_view extra) {
  return "{" + std::string(kRequired) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

// Ten of the summary's eleven keys. "counts" is left out so that each case can give it as text, as
// a record or not at all.
constexpr std::string_view kSummary =
    R"("path":"r.zelvcheck","checked":"2026-03-01 14:05","zelvVersion":"0.1.0","specName":"S","specId":"",)"
    R"("specRevision":1,"passed":true,"verdict":"Passed","files":2,"fixedByZelv":false)";

// Puts "counts" last, although the record holds it before "files", so the case that reads also
// shows that keys may come in another order than the record's.
std::string summary_with(std::string_view counts) {
  return R"("receipt":{)" + std::string(kSummary) + (counts.empty() ? "" : ",") + std::string(counts) + "}";
}

TEST(IntakeForm, Reading) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Unknown keys such as "later" and "why" are skipped, even with nested values, while a known key
  // given twice is refused. Null stands for absent in the four optional members but is an error
  // for "headline". Numbers fail in two ways: -1 is an integer outside the range, so its value is
  // invalid, while 2.5 is of the wrong type. 4294967296 is 2^32, one more than a u32 can hold.
  const std::vector<Case> cases = {
      {intake_with(""), ""},
      {intake_with(R"("receipt":null,"revision":null,"specNote":null,"reply":null)"), ""},
      {intake_with(R"("later":{"a":[1,{"b":null}]})"), ""},
      {intake_with(summary_with(R"("counts":"12 passed")")), ""},
      {intake_with(summary_with("")), "missing field `counts`"},
      {intake_with(summary_with(R"("counts":{"pass":1,"fail":0,"warn":0,"notChecked":0})")),
       "invalid type: map, expected a string"},
      {R"({"outcome":"accepted","headline":"h","asChecked":1,"files":[],"differences":[]})",
       "missing field `sideBySide`"},
      {R"({"outcome":"accepted","headline":null,"asChecked":1,"files":[],"differences":[],"sideBySide":[]})",
       "invalid type: null, expected a string"},
      {R"({"outcome":"CheckByHand","headline":"h","asChecked":1,"files":[],"differences":[],"sideBySide":[]})",
       "unknown variant `CheckByHand`, expected one of `accepted`, `checkByHand`, `replyDrafted`, "
       "`noReceipt`"},
      {R"({"outcome":"accepted","headline":"h","asChecked":-1,"files":[],"differences":[],"sideBySide":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"outcome":"accepted","headline":"h","asChecked":2.5,"files":[],"differences":[],"sideBySide":[]})",
       "invalid type: floating point `2.5`, expected u64"},
      {intake_with(R"("files":[])"), "duplicate field `files`"},
      {intake_with(R"("revision":{"name":"S","id":"","from":4294967296,"to":2,"changes":[],"log":[]})"),
       "invalid value: integer `4294967296`, expected u32"},
      {intake_with(R"("revision":{"name":"S","id":"","from":1,"to":-1,"changes":[],"log":[]})"),
       "invalid value: integer `-1`, expected u32"},
      {intake_with(R"("revision":{"name":"S","id":"","from":1,"to":2,"changes":[]})"), "missing field `log`"},
      {intake_with(R"("revision":{"name":"S","id":"","from":1,"to":2,"changes":[],"log":[],"why":[1]})"), ""},
      // An array of six stops after "differences": the two optional members after it take their
      // defaults, and "sideBySide" at position 8 is the first required member missing.
      {R"(["accepted","h",null,1,[],[]])", "invalid length 8, expected struct Intake with 10 elements"},
      {R"(["accepted","h",null,1,[],[],null,"note",[]])", ""},
      {R"(["accepted","h",null,1,[],[],null,null,[],"reply",0])", "trailing characters"},
  };
  // Failures are recorded without ending the test, so one wrong case doesn't hide those after it;
  // the text is added to tell which case failed.
  for (const Case& c : cases) {
    auto r = json::read_text<Intake>(c.text);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.text << ": " << error_of(r);
    else
      EXPECT_EQ(bare_error_of(r), c.error) << c.text;
  }
  // The value at the eighth place is the spec note and the ninth is "sideBySide". The array ends
  // there, so the reply takes its default, which is empty.
  auto nine = json::read_text<Intake>(R"(["accepted","h",null,1,[],[],null,"note",[]])");
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->spec_note, "note");
  EXPECT_FALSE(nine->reply);
  EXPECT_EQ(bare_error_of(json::read_text<ReceiptSummary>("{" + std::string(kSummary) + "}")),
            "missing field `counts`");
  // The first "specRevision" was already read as 1. The second is also too large for a u32, yet
  // the error is the duplicate, so the key is refused before its value is judged.
  EXPECT_EQ(bare_error_of(json::read_text<ReceiptSummary>("{" + std::string(kSummary) +
                                                          R"(,"counts":"x","specRevision":4294967296})")),
            "duplicate field `specRevision`");
  // There are two layers to check: the read itself succeeds, and the optional it gives is empty.
  auto none = json::read_text<std::optional<Intake>>("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(IntakeForm, FileLinesAndRows) {
  using Files = std::vector<IntakeFile>;
  // One list mixes both record forms: the first file is an array of values, the second an object.
  // The second also gives its state as an object with one key and a null value, which reads the
  // same as the plain string "missing".
  auto files = json::read_text<Files>(
      R"([["a.wav","asChecked","a.wav arrived as checked."],{"path":"b.wav","state":{"missing":null},"line":"gone"}])");
  ASSERT_TRUE(files) << error_of(files);
  EXPECT_EQ(*files, (Files{{"a.wav", FileState::AsChecked, "a.wav arrived as checked."},
                           {"b.wav", FileState::Missing, "gone"}}));
  // State names are matched by exact letter case. "Missing" and "AsChecked" are the C++ names, and
  // neither is taken for its JSON form.
  EXPECT_EQ(bare_error_of(json::read_text<Files>(R"([{"path":"a","state":"Missing","line":""}])")),
            "unknown variant `Missing`, expected one of `asChecked`, `changedSinceCheck`, `notInReceipt`, "
            "`missing`");
  EXPECT_EQ(bare_error_of(json::read_text<Files>(R"([{"path":"a","state":"AsChecked","line":""}])")),
            "unknown variant `AsChecked`, expected one of `asChecked`, `changedSinceCheck`, `notInReceipt`, "
            "`missing`");
  // Two values fill the path and the state. The line has no value at position 2, and as a required
  // member it isn't filled in.
  EXPECT_EQ(bare_error_of(json::read_text<Files>(R"([["a","asChecked"]])")),
            "invalid length 2, expected struct IntakeFile with 3 elements");
  EXPECT_EQ(bare_error_of(json::read_text<Files>(R"({"path":"a"})")),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(bare_error_of(json::read_text<Files>(R"(["a"])")),
            "invalid type: string \"a\", expected struct IntakeFile");
  // The struct starts `state` as AsChecked, but reading doesn't fall back on that. Otherwise a
  // file without a state would count as one that arrived unchanged.
  EXPECT_EQ(bare_error_of(json::read_text<Files>(R"([{"path":"a","line":""}])")), "missing field `state`");

  auto row =
      json::read_text<SideBySide>(R"({"topic":"Loudness","sender":"-14","receiver":"-16","note":"x"})");
  ASSERT_TRUE(row);
  // The unknown "note" was dropped on reading, so it doesn't come back when the row is written.
  EXPECT_EQ(*json::write(*row), R"({"topic":"Loudness","sender":"-14","receiver":"-16"})");
  EXPECT_EQ(bare_error_of(json::read_text<SideBySide>(R"({"topic":"t","sender":"s"})")),
            "missing field `receiver`");
}

}  // namespace
}  // namespace quor_core::delivery::intake
