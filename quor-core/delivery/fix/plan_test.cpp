/*
 * Pins the JSON of fix plans and of the marker file, as exact text on writing and as values or
 * error messages on reading. One sample plan is written and read back, while tables of small texts
 * cover the accepted forms and the refused ones. Several checks read both through a parsed value
 * tree and straight from text, since the two take different paths and must agree.
 */
#include "quor-core/delivery/fix/plan.hpp"

#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::fix {
namespace {

using ::testing::HasSubstr;

// The whole text is compared, so indentation, key order and the lack of a final line break all
// count. "changes" comes before "from" although the record is built with the path first, which
// shows that nested keys are sorted too.
TEST(FixRecordJson, MarkerFileHoldsThePlanUnderSortedKeys) {
  const FixRecord record{"/deliveries/Song", {"Converted to 48 kHz"}, {}, {}};
  EXPECT_EQ(marker_text(record, "Broadcast", 3),
            "{\n"
            "  \"plan\": {\n"
            "    \"changes\": [\n"
            "      \"Converted to 48 kHz\"\n"
            "    ],\n"
            "    \"coming\": [],\n"
            "    \"from\": \"/deliveries/Song\",\n"
            "    \"leftToYou\": []\n"
            "  },\n"
            "  \"spec\": \"Broadcast\",\n"
            "  \"specRevision\": 3\n"
            "}");
}

// Takes the value without checking for an error, so it suits only literals that are well-formed
// JSON. Texts that should be refused must still parse, and fail later when a record is read.
json::Value parsed(std::string_view text) { return json::parse_value(text).value(); }

// The first file has each optional part set and the second leaves conversion, gain and tags at
// their defaults, so a single plan shows both the filled and the null or empty output. The steps
// do the same for a rule that is set and one that is absent.
FixPlan small_plan() {
  FixPlan p;
  p.root = "/deliveries/Song";
  p.out_dir = "/deliveries";
  p.folder_name = "Song fixed";
  p.spec_name = "Broadcast";
  p.spec_revision = 3;
  PlannedFile wav;
  wav.out = "Song.wav";
  wav.source = FileSource{"Song.aif"};
  wav.convert = ConvertTarget{48000, build::PcmFormat::i24};
  wav.gain_db = -1.5;
  // Listed with the artist first, yet the expected text has the title first: the order given here
  // does not decide the order written.
  wav.tags = {{metadata::Field::Artist, "Ann"}, {metadata::Field::Title, "Rain"}};
  wav.keep = true;
  PlannedFile sum;
  sum.out = "Song Instrumental.wav";
  sum.source = SumSource{{"Drums.wav", "Bass.wav"}, std::nullopt, 2};
  p.files = {wav, sum};
  p.steps = {FixStep{StepKind::Convert, Rule::SampleRate, "Song.wav", "Convert to 48 kHz"},
             FixStep{StepKind::Make, std::nullopt, "Song Instrumental.wav", "Make the instrumental"}};
  p.manual = {ManualFix{Rule::Naming, "Song.wav", "Rename it", "The name holds the ISRC"}};
  p.coming = {Coming{"Song", versions::VersionKind::Underscore, "An underscore is still to come"}};
  p.extras = {"notes.txt"};
  p.left_out = {{"old.wav", "not part of the delivery"}};
  p.unchanged = 4;
  return p;
}

TEST(FixPlanJson, CompactFormReadsBackUnchanged) {
  const FixPlan p = small_plan();
  auto text = json::write(p);
  ASSERT_TRUE(text);
  // Keys follow the order of the tables here, unlike the sorted marker file, and null or empty
  // values are still written out.
  EXPECT_EQ(
      *text,
      R"({"root":"/deliveries/Song","outDir":"/deliveries","folderName":"Song fixed","specName":"Broadcast",)"
      R"("specRevision":3,"files":[{"out":"Song.wav","source":{"type":"file","rel":"Song.aif"},)"
      R"("convert":[48000,"i24"],"gainDb":-1.5,"tags":{"title":"Rain","artist":"Ann"},"keep":true},)"
      R"({"out":"Song Instrumental.wav","source":{"type":"sum","inputs":["Drums.wav","Bass.wav"],)"
      R"("length_of":null,"channels":2},"convert":null,"gainDb":null,"tags":{},"keep":false}],)"
      R"("steps":[{"kind":"convert","rule":"sampleRate","file":"Song.wav","what":"Convert to 48 kHz"},)"
      R"({"kind":"make","rule":null,"file":"Song Instrumental.wav","what":"Make the instrumental"}],)"
      R"("manual":[{"rule":"naming","subject":"Song.wav","what":"Rename it","why":"The name holds the ISRC"}],)"
      R"("coming":[{"track":"Song","version":"underscore","what":"An underscore is still to come"}],)"
      R"("extras":["notes.txt"],"leftOut":[["old.wav","not part of the delivery"]],"unchanged":4})");
  auto back = json::read_value<FixPlan>(parsed(*text));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, p);
  // Reading straight from text must give the same plan as reading from the parsed tree.
  EXPECT_EQ(json::read_text<FixPlan>(*text).value(), p);

  // Emptied lists must still appear as [], because a plan's lists are required keys and leaving
  // them out would make the plan unreadable.
  FixPlan empty = p;
  empty.files.clear();
  empty.steps.clear();
  empty.manual.clear();
  empty.coming.clear();
  text = json::write(empty);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr(R"("files":[],"steps":[],"manual":[],"coming":[])"));
  EXPECT_EQ(json::read_value<FixPlan>(parsed(*text)).value(), empty);

  // The byte 0xFE never occurs in UTF-8, so this one path makes the whole write fail instead of
  // producing damaged text.
  empty.root = std::filesystem::path(std::string("/d/\xfe"));
  EXPECT_FALSE(json::write(empty));
}

// JSON has no infinity or NaN, so such a gain is written as null. A plan holding one therefore
// doesn't read back equal to itself: the gain comes back absent.
TEST(FixPlanJson, NotFiniteGainIsNoGain) {
  for (const double gain : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()}) {
    PlannedFile f;
    f.out = "a.wav";
    f.source = RenderedSource{"/tmp/r.wav"};
    f.gain_db = gain;
    auto text = json::write(f);
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, HasSubstr(R"("gainDb":null)"));
    EXPECT_FALSE(json::read_value<PlannedFile>(parsed(*text)).value().gain_db);
  }
}

// Covers the object form and the array form of a source, with the same expectations for both
// readers.
TEST(FixPlanJson, SourceForms) {
  struct Case {
    const char* text;
    // None means that the text must be refused, with `error` as a part of the message.
    std::optional<Source> want;
    const char* error;
  };
  // The tag may stand anywhere in an object, and keys that belong to another variant or to none
  // are ignored. Tags are matched by exact letter case, so "File" is unknown. 65536 channels is
  // one more than the 16-bit field can hold.
  const Case cases[] = {
      {R"({"rel":"a.wav","type":"file"})", FileSource{"a.wav"}, ""},
      {R"({"type":"file","rel":"a.wav","inputs":[],"x":{}})", FileSource{"a.wav"}, ""},
      {R"({"type":"sum","inputs":["a"],"channels":1})", SumSource{{"a"}, std::nullopt, 1}, ""},
      {R"({"type":"sum","inputs":["a"],"length_of":"a","channels":1})", SumSource{{"a"}, "a", 1}, ""},
      {R"({"type":"rendered","path":"/r.wav"})", RenderedSource{"/r.wav"}, ""},
      {R"(["sum",["a","b"],null,2])", SumSource{{"a", "b"}, std::nullopt, 2}, ""},
      {R"(["file","a.wav"])", FileSource{"a.wav"}, ""},
      {R"({"type":"sum","inputs":["a"]})", std::nullopt, "missing field `channels`"},
      {R"({"type":"sum","inputs":["a"],"channels":65536})", std::nullopt, "invalid value"},
      {R"({"rel":"a.wav"})", std::nullopt, "missing field `type`"},
      {R"({"type":"File","rel":"a.wav"})", std::nullopt,
       "unknown variant `File`, expected one of `file`, `sum`, `rendered`"},
      {R"(["file"])", std::nullopt, "invalid length 0, expected struct variant Source::File with 1 element"},
      {R"(["sum",[]])", std::nullopt,
       "invalid length 1, expected struct variant Source::Sum with 3 elements"},
      {R"([])", std::nullopt, "missing field `type`"},
      {R"(["disk","a"])", std::nullopt, "unknown variant `disk`"},
      {R"("file")", std::nullopt, "invalid type"},
  };
  for (const Case& c : cases) {
    // Each source is wrapped in a planned file because the array form is attached to that record's
    // `source` field, not to the variant itself.
    const std::string planned = std::string(R"({"out":"o.wav","keep":true,"source":)") + c.text + "}";
    // The two readers enter `SourceForms` through different overloads; the text one must pass on
    // the message of the inner reader unchanged in substance.
    for (const bool from_text : {false, true}) {
      auto r =
          from_text ? json::read_text<PlannedFile>(planned) : json::read_value<PlannedFile>(parsed(planned));
      if (c.want) {
        ASSERT_TRUE(r) << c.text << ": " << r.error().text();
        EXPECT_EQ(r->source, *c.want) << c.text;
      } else {
        ASSERT_FALSE(r) << c.text;
        EXPECT_THAT(r.error().message, HasSubstr(c.error)) << c.text;
      }
    }
  }
}

TEST(FixPlanJson, PlannedFileStepAndListReaders) {
  struct Case {
    const char* type;  // what is read
    std::string text;
    const char* error;  // empty: reads
  };
  // The closing brace is left off so that a case can append one more key, or just close the
  // object.
  const std::string file = R"({"out":"o.wav","source":{"type":"file","rel":"a"},"keep":false)";
  // A conversion is an array of exactly two values, so one or three are refused. 4294967296 is one
  // more than a 32-bit rate can hold. Formats and step kinds are also accepted as an object with
  // the name as its key and null as its value. The array form of a file gives all six values, with
  // {} standing for no tags.
  const Case cases[] = {
      {"file", file + "}", ""},
      {"file", file + R"(,"convert":null})", ""},
      {"file", file + R"(,"convert":[44100,"f32"]})", ""},
      {"file", file + R"(,"convert":[48000,{"i24":null}]})", ""},
      {"file", file + R"(,"convert":[44100]})", "invalid length 1"},
      {"file", file + R"(,"convert":[48000,"i24",1]})", "invalid length 3"},
      {"file", file + R"(,"convert":[48000.5,"i24"]})", "invalid type"},
      {"file", file + R"(,"convert":[-1,"i24"]})", "invalid value"},
      {"file", file + R"(,"convert":[4294967296,"i24"]})", "invalid value"},
      {"file", file + R"(,"convert":[48000,"i32"]})", "unknown variant `i32`"},
      {"file", file + R"(,"convert":"48000"})", "invalid type"},
      {"file", file + R"(,"tags":{"colour":"x"}})", "unknown variant `colour`"},
      {"file", R"({"out":"o.wav","source":{"type":"file","rel":"a"}})", "missing field `keep`"},
      {"file", R"(["o.wav",{"type":"file","rel":"a"},null,null,{},true])", ""},
      {"step", R"({"kind":"bext","file":"a","what":"w"})", ""},
      {"step", R"({"kind":{"layout":null},"rule":null,"file":"a","what":"w"})", ""},
      {"step", R"({"kind":"Bext","file":"a","what":"w"})",
       "unknown variant `Bext`, expected one of `convert`, `rename`, `tags`, `gain`, `make`, `layout`, "
       "`bext`"},
      {"step", R"({"kind":{"layout":1},"file":"a","what":"w"})", "invalid type"},
      {"step", R"({"kind":3,"file":"a","what":"w"})", "expected string or map"},
      {"step", R"({"kind":"gain","rule":"loud","file":"a","what":"w"})", "unknown variant `loud`"},
      {"step", R"({"kind":"gain","file":"a"})", "missing field `what`"},
      {"manual", R"({"subject":"s","what":"w","why":"y"})", ""},
      {"manual", R"({"rule":"naming","what":"w","why":"y"})", "missing field `subject`"},
      {"coming", R"({"track":"t","version":"cut30","what":"w"})", ""},
      {"coming", R"({"track":"t","what":"w"})", "missing field `version`"},
      {"coming", R"(["t","cut31","w"])", "unknown variant `cut31`"},
  };
  for (const Case& c : cases) {
    const json::Value v = parsed(c.text);
    const std::string_view type = c.type;
    // Each branch reads a different type, so the error is copied out to let the checks below serve
    // all of them.
    std::optional<json::Error> error;
    if (type == "file") {
      auto r = json::read_value<PlannedFile>(v);
      if (!r) error = r.error();
    } else if (type == "step") {
      auto r = json::read_value<FixStep>(v);
      if (!r) error = r.error();
    } else if (type == "manual") {
      auto r = json::read_value<ManualFix>(v);
      if (!r) error = r.error();
    } else {
      auto r = json::read_value<Coming>(v);
      if (!r) error = r.error();
    }
    // An empty `error` marks a text that must read. The message is asserted to exist first in the
    // other branch, because it is dereferenced right after.
    if (*c.error == '\0') {
      EXPECT_FALSE(error) << c.text << ": " << error->text();
    } else {
      ASSERT_TRUE(error) << c.text;
      EXPECT_THAT(error->message, HasSubstr(c.error)) << c.text;
    }
  }
  // The table shows only that these texts are accepted. From here on the values themselves are
  // checked, such as which kind the object form of "layout" gives.
  auto bext = json::read_value<FixStep>(parsed(R"({"kind":"bext","file":"a","what":"w"})"));
  ASSERT_TRUE(bext);
  EXPECT_EQ(bext->kind, StepKind::Bext);
  EXPECT_FALSE(bext->rule);
  EXPECT_EQ(
      json::read_value<FixStep>(parsed(R"({"kind":{"layout":null},"file":"a","what":"w"})")).value().kind,
      StepKind::Layout);
  EXPECT_EQ(json::read_value<PlannedFile>(parsed(file + R"(,"convert":[44100,"f32"]})")).value().convert,
            (ConvertTarget{44100, build::PcmFormat::f32}));
  // With no "tags" key in the object, the file reads with an empty map.
  EXPECT_TRUE(json::read_value<PlannedFile>(parsed(file + "}")).value().tags.empty());

  // Lists: an array, never null; pairs of exactly two strings.
  EXPECT_TRUE(json::read_value<std::vector<FixStep>>(parsed("[]")).value().empty());
  EXPECT_THAT(json::read_value<std::vector<FixStep>>(parsed("null")).error().message,
              HasSubstr("expected a sequence"));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_TRUE(json::read_value<Pairs>(parsed("[]")).value().empty());
  EXPECT_EQ(json::read_value<Pairs>(parsed(R"([["a","b"]])")).value(), (Pairs{{"a", "b"}}));
  // The cases are a pair too short, one too long, one with a number, a plain string in place of a
  // pair, and an empty pair.
  for (const char* bad : {R"([["a"]])", R"([["a","b","c"]])", R"([["a",1]])", R"(["ab"])", R"([[]])"})
    EXPECT_FALSE(json::read_value<Pairs>(parsed(bad))) << bad;
}

}  // namespace
}  // namespace quor_core::delivery::fix
