// Batch options, items and results, reply settings and the watch state in their JSON forms.
#include "quor-core/delivery/receipts/batch.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/json_expect.hpp"

namespace quor_core::delivery::batch {
namespace {

using json_expect::bare_error_of;
using json_expect::expect_reads;
using json_expect::from_value;
using json_expect::Position;

// Fills each field but the optional error and intake, so a test can show how an absent value is
// treated and add an intake of its own. The five counts are pass, fail, warn, notChecked and
// failWarningOnly in that order, and the time lies before 1970 so that a negative number goes
// through the form as well.
BatchItem checked_item() {
  BatchItem item;
  item.folder = "/in/Album";
  item.name = "Album";
  item.outcome = BatchOutcome::Failed;
  item.verdict = "Needs work";
  item.counts = {10, 1, 0, 0, 1};
  item.files = 4;
  item.reports = {"/out/Batch 2026-03-01/Album.html"};
  item.checked_unix = -86400;
  return item;
}

// Compares the whole compact text, so key order and the absence of spaces are fixed too. The two
// optional fields differ when absent: error keeps its key with null, intake loses its key.
TEST(BatchItemForm, ErrorIsWrittenNullAndAnAbsentIntakeIsLeftOut) {
  EXPECT_EQ(*json::write(checked_item()),
            R"({"folder":"/in/Album","name":"Album","outcome":"failed","verdict":"Needs work",)"
            R"("counts":{"pass":10,"fail":1,"warn":0,"notChecked":0,"failWarningOnly":1},"files":4,)"
            R"("error":null,"reports":["/out/Batch 2026-03-01/Album.html"],"checkedUnix":-86400})");
  const std::string pretty = *json::write(checked_item(), json::Layout::Pretty);
  EXPECT_NE(pretty.find("\"error\": null"), std::string::npos);
  EXPECT_EQ(pretty.find("intake"), std::string::npos);

  // A default intake with only a headline set comes last, after checkedUnix, and its outcome is
  // written as noReceipt. Writing the item that was read back must give the same text, which also
  // covers the intake keys that the search doesn't look at.
  BatchItem with_intake = checked_item();
  with_intake.intake = intake::Intake{};
  with_intake.intake->headline = "h";
  const std::string text = *json::write(with_intake);
  EXPECT_NE(text.find(R"("checkedUnix":-86400,"intake":{"outcome":"noReceipt","headline":"h",)"),
            std::string::npos);
  auto back = json::read_text<BatchItem>(text);
  ASSERT_TRUE(back) << bare_error_of(back);
  EXPECT_EQ(*json::write(*back), text);
  EXPECT_EQ(back->checked_unix, -86400);
}

// Builds its inputs by editing one valid item, so each refusal comes from the single edit made.
// Each pair holds an input and the message expected for it.
TEST(BatchItemForm, Reading) {
  const std::string item = *json::write(checked_item());
  // The item without its outer braces, so that a case can append one more key and close the object
  // again.
  const std::string body = item.substr(1, item.size() - 2);
  // Removes the first match from a copy. The pattern has to occur in the item, since erase throws
  // when find gives npos, and it has to include its comma where the rest should stay valid JSON.
  const auto without = [&](std::string_view key_and_value) {
    std::string text = item;
    text.erase(text.find(key_and_value), key_and_value.size());
    return text;
  };
  // Cutting out checkedUnix leaves a comma before the closing brace. The last comma of the uncut
  // item sits at the same place in the cut text, because the cut comes after it, so replacing that
  // one character repairs the object. An appended second files key is refused as a duplicate
  // although its value -1 is bad too, while -1 in the only files key is an invalid value. The
  // array cases are read element by element, so the unknown word Failed is reported before the
  // missing rest.
  expect_reads<BatchItem>(
      {
          {without(R"("error":null,)"), ""},
          {"{" + body + R"(,"intake":null})", ""},
          {without(R"("files":4,)"), "missing field `files`"},
          {without(R"("checkedUnix":-86400)").replace(item.rfind(','), 1, ""), "missing field `checkedUnix`"},
          {"{" + body + R"(,"files":-1})", "duplicate field `files`"},
          {without(R"("files":4,)").insert(1, R"("files":-1,)"),
           "invalid value: integer `-1`, expected usize"},
          {without(R"("files":4,)").insert(1, R"("files":2.5,)"),
           "invalid type: floating point `2.5`, expected usize"},
          {without(R"("files":4,)").insert(1, R"("files":"4",)"),
           "invalid type: string \"4\", expected usize"},
          {without(R"("checkedUnix":-86400)").replace(item.rfind(','), 1, R"(,"checkedUnix":1.0)"),
           "invalid type: floating point `1.0`, expected i64"},
          {R"(["/a","a","Failed"])", "unknown variant `Failed`, expected one of `passed`, `failed`, `error`"},
          {R"(["/a","a",{"failed":null},"v",[1,0,0,0],3,null,[],5])", ""},
          {R"(["/a","a","failed","v",[1,0,0,0],3,null,[]])",
           "invalid length 8, expected struct BatchItem with 10 elements"},
          {R"([5,"a","failed","v",[1,0,0,0],3,null,[],5])",
           "invalid type: integer `5`, expected path string"},
      },
      true, Position::Dropped);
  // An item can also come as an array in field order. Nine elements are enough because the tenth,
  // intake, may be absent, whereas eight lack checkedUnix. Likewise four counts are enough and
  // failWarningOnly becomes 0. The outcome is accepted as a map with one key and null as well as a
  // plain word.
  auto nine = json::read_text<BatchItem>(R"(["/a","a",{"failed":null},"v",[1,0,0,0],3,null,[],5])");
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->outcome, BatchOutcome::Failed);
  EXPECT_EQ(nine->counts.fail_warning_only, 0u);
  EXPECT_FALSE(nine->intake);
  EXPECT_FALSE(nine->error);
  // An object in place of the list is refused as a whole, while a bad element inside a list is
  // refused with the name of the struct it should have been.
  EXPECT_EQ(bare_error_of(json::read_text<std::vector<BatchItem>>(item)),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(bare_error_of(json::read_text<std::vector<BatchItem>>("[true]")),
            "invalid type: boolean `true`, expected struct BatchItem");
}

// The byte 0xFE can't occur in UTF-8, and it stands only in the last report, so the elements of
// the list must be examined too. The write then gives an error and no text. The hex escape ends at
// the dot, which isn't a hex digit.
TEST(BatchItemForm, APathThatIsNotUtf8FailsTheWrite) {
  BatchItem item = checked_item();
  item.reports.push_back(std::string("/out/\xfe.pdf"));
  EXPECT_EQ(bare_error_of(json::write(item)), "path contains invalid UTF-8 characters");
}

// Each level is indented by two spaces: items at two, the braces of an item at four, its keys at
// six and the keys of counts at eight. The text ends with the closing brace, without a newline
// after it.
TEST(BatchResultForm, PrettyFileIndentsItemsAndReadsBack) {
  BatchResult run;
  run.out_dir = "/out/Batch 2026-03-01";
  run.items = {checked_item()};
  run.summary = {"/out/Batch 2026-03-01/Batch summary.csv"};
  run.spec_name = "Library";
  run.spec_revision = 3;
  run.started_unix = 1772370000;
  run.finished_unix = 1772370060;
  run.failed = 1;
  const std::string text = *batch_file_text(run);
  EXPECT_EQ(text.substr(0, 2), "{\n");
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\n  \"items\": [\n    {\n      \"folder\": \"/in/Album\",\n"), std::string::npos);
  EXPECT_NE(text.find("\n      \"counts\": {\n        \"pass\": 10,\n"), std::string::npos);
  auto back = batch_from_text(text);
  ASSERT_TRUE(back) << back.error().text();
  // Comparing the rewritten text covers all written fields at once, without naming each of them
  // here.
  EXPECT_EQ(*batch_file_text(*back), text);

  // An empty list stays on one line as [], which the line number expected below depends on.
  BatchResult empty;
  empty.out_dir = "/out/x";
  const std::string empty_text = *batch_file_text(empty);
  EXPECT_NE(empty_text.find("\"items\": [],"), std::string::npos);
  ASSERT_TRUE(batch_from_text(empty_text));
  const std::string no_stopped = empty_text.substr(0, empty_text.find(",\n  \"stopped\"")) + "\n}";
  EXPECT_EQ(batch_from_text(no_stopped).error().text(), "missing field `stopped` at line 12 column 1");
}

constexpr std::string_view kSpec = R"({"zelvspec":1,"name":"Library"})";

// Starts from the two keys that options can't do without, spec and output, and appends the given
// ones. The comma is added only when something follows, as a trailing one would spoil the object.
std::string options_with(std::string_view more) {
  return R"({"spec":)" + std::string(kSpec) + R"(,"output":"/out")" + (more.empty() ? "" : ",") +
         std::string(more) + "}";
}

TEST(BatchOptionsForm, DefaultsAndRefusals) {
  // With only spec and output given, the formats default to HTML and PDF without CSV, the offset
  // to 0 and the reply to a default request.
  auto plain = from_value<BatchOptions>(options_with(""));
  ASSERT_TRUE(plain) << bare_error_of(plain);
  EXPECT_EQ(plain->spec.name, "Library");
  EXPECT_EQ(plain->output, "/out");
  EXPECT_FALSE(plain->branding);
  EXPECT_EQ(plain->formats, (ReportFormats{true, true, false}));
  EXPECT_EQ(plain->offset_mins, 0);
  EXPECT_EQ(plain->reply, reply::ReplyRequest{});

  // Null is accepted for branding, which may be absent, but the refusals below show that formats
  // and reply can't be null. A reply may name just some of its keys.
  auto set = from_value<BatchOptions>(options_with(
      R"("branding":null,"formats":{"html":false,"pdf":true,"csv":true},"offsetMins":-300,"reply":{"to":"client"})"));
  ASSERT_TRUE(set) << bare_error_of(set);
  EXPECT_EQ(set->formats, (ReportFormats{false, true, true}));
  EXPECT_EQ(set->offset_mins, -300);
  EXPECT_EQ(set->reply.to, reply::ReplyRole::Client);

  // Formats may be left out as a whole, but once given they need all three values, as keys or as
  // array elements. The unknown key later is passed over, so the missing spec is what gets
  // reported. 3000000000 is a whole number above the i32 limit of 2147483647 and so an invalid
  // value, while 90.5 is already the wrong type.
  expect_reads<BatchOptions>(
      {
          {R"({"spec":{"zelvspec":1,"name":"S"}})", "missing field `output`"},
          {R"({"later":1})", "missing field `spec`"},
          {options_with(R"("formats":{"html":true,"pdf":false})"), "missing field `csv`"},
          {options_with(R"("formats":null)"), "invalid type: null, expected struct ReportFormats"},
          {options_with(R"("formats":[true,false])"),
           "invalid length 2, expected struct ReportFormats with 3 elements"},
          {options_with(R"("formats":[true,false,true,false])"),
           "invalid length 4, expected fewer elements in array"},
          {options_with(R"("offsetMins":90.5)"), "invalid type: floating point `90.5`, expected i32"},
          {options_with(R"("offsetMins":3000000000)"), "invalid value: integer `3000000000`, expected i32"},
          {options_with(R"("reply":{"to":"Client"})"),
           "unknown variant `Client`, expected `composer` or `client`"},
          {options_with(R"("reply":null)"), "invalid type: null, expected struct ReplyRequest"},
          {options_with(R"("output":null)"), "invalid type: null, expected path string"},
          {"[]", "invalid length 0, expected struct BatchOptions with 6 elements"},
          {"[" + std::string(kSpec) + R"(,"/out",null,[true,true,true],0,{},1])",
           "invalid length 7, expected fewer elements in array"},
          {"[" + std::string(kSpec) + R"(,"/out"])", ""},
      },
      false, Position::Dropped);
}

// An empty object and an empty array both give the default request. A shorter array fills the
// members from the front, so the third one stays empty for client and Sam.
TEST(ReplyRequestForm, EveryKeyMayBeMissing) {
  for (std::string_view text : {"{}", "[]"}) {
    auto r = from_value<reply::ReplyRequest>(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, reply::ReplyRequest{});
  }
  auto named = from_value<reply::ReplyRequest>(R"(["client","Sam"])");
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, (reply::ReplyRequest{reply::ReplyRole::Client, "Sam", ""}));
  // A missing name is fine but a null one isn't. In its map form the role takes exactly one key,
  // so two are refused even though both are known words.
  expect_reads<reply::ReplyRequest>(
      {
          {R"({"theirName":null})", "invalid type: null, expected a string"},
          {"null", "invalid type: null, expected struct ReplyRequest"},
          {R"(["client","a","b","c"])", "invalid length 4, expected fewer elements in array"},
          {R"({"to":{"client":null,"composer":null}})", "invalid value: map, expected map with a single key"},
          {R"({"to":1})", "invalid type: integer `1`, expected string or map"},
      },
      false, Position::Dropped);
  // The watch options carry the request as buffered content.
  auto content = json::parse_content(R"({"to":{"client":null},"yourName":"Ana"})");
  ASSERT_TRUE(content);
  // Reading from content that was parsed beforehand must accept the same forms as reading from
  // text, including the role as a map with one key.
  auto from_content = json::read_content<reply::ReplyRequest>(*content);
  ASSERT_TRUE(from_content);
  EXPECT_EQ(*from_content, (reply::ReplyRequest{reply::ReplyRole::Client, "", "Ana"}));
}

// The key b comes twice, before and after a. Unlike a repeated field of a struct this is no error:
// the later entry replaces the earlier one whole, leaving two entries, with b holding 3 files, 30
// bytes and a checked fingerprint.
TEST(WatchStateForm, SeenEntriesAreWrittenInNameOrder) {
  auto state = json::read_text<WatchState>(
      R"({"version":7,"root":"/watch","seen":{)"
      R"("b":{"fingerprint":{"files":1,"bytes":10,"newest":5},"changedUnix":6,"checked":null},)"
      R"("a":{"fingerprint":[2,20,0],"changedUnix":7},)"
      R"("b":{"fingerprint":{"files":3,"bytes":30,"newest":9},"changedUnix":8,"checked":[3,30,9]}}})");
  ASSERT_TRUE(state) << bare_error_of(state);
  EXPECT_EQ(state->version, 7u);
  ASSERT_EQ(state->seen.size(), 2u);
  EXPECT_EQ(state->seen.at("b").checked, (Fingerprint{3, 30, 9}));
  EXPECT_FALSE(state->seen.at("a").checked);
  // The output no longer shows which form was read: the fingerprints given as arrays come out as
  // objects, and the checked key that a lacked is written as null.
  EXPECT_EQ(
      *json::write(*state),
      R"({"version":7,"root":"/watch","seen":{)"
      R"("a":{"fingerprint":{"files":2,"bytes":20,"newest":0},"changedUnix":7,"checked":null},)"
      R"("b":{"fingerprint":{"files":3,"bytes":30,"newest":9},"changedUnix":8,"checked":{"files":3,"bytes":30,"newest":9}}}})");
  // The object form may leave out checked, as a did above, but the array form may not, so two
  // elements are too few for Seen. An empty array isn't taken for an empty map, and text after the
  // closing brace is refused even though the state before it is complete.
  expect_reads<WatchState>(
      {
          {R"({"version":1,"root":"/w","seen":{"a":[[1,1,1],2]}})",
           "invalid length 2, expected struct Seen with 3 elements"},
          {R"({"version":1,"root":"/w","seen":{"a":{"fingerprint":{"files":1,"bytes":1},"changedUnix":1}}})",
           "missing field `newest`"},
          {R"({"version":1,"root":"/w","seen":[]})", "invalid type: sequence, expected a map"},
          {R"({"version":1,"root":"/w","seen":{"a":5}})", "invalid type: integer `5`, expected struct Seen"},
          {R"({"version":1,"root":"/w","seen":{}} x)", "trailing characters"},
          {R"({"version":1,"root":"/w","seen":{)", "EOF while parsing an object"},
          {R"({"version":-1,"root":"/w","seen":{}})", "invalid value: integer `-1`, expected u32"},
          {R"({"root":"/w","seen":{}})", "missing field `version`"},
          {R"([1,"/w"])", "invalid length 2, expected struct WatchState with 3 elements"},
      },
      true, Position::Dropped);
}

}  // namespace
}  // namespace quor_core::delivery::batch
