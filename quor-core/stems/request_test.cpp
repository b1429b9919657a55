/*
 * Pins down how a stems request is read from JSON, both as an object and as an array whose values
 * are matched by position. A base text with the four required keys is extended with the keys a
 * case is about, and one shared check holds the values a bare request ends up with. The last test
 * compares whole error messages, so their wording is fixed as well as the refusal itself.
 */
#include "quor-core/stems/request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quor-core/json/record.hpp"

namespace quor_core::stems {
namespace {

using stem_mix::StemKind;

// Has no closing brace: with_base adds the extra keys first and then the brace.
constexpr std::string_view kBase = R"({"projectName":"Song","destination":"/out","format":"i24","tracks":[])";

// The extra text lands straight after the last required value, so it has to be empty or begin with
// a comma: ,"zip":true gives a text ending in "tracks":[],"zip":true}.
std::string with_base(std::string_view extra) { return std::string(kBase) + std::string(extra) + "}"; }

// Parsing and reading are kept apart: the text is expected to be valid JSON in each case, and a
// request refused by the record comes back as an error for the caller to inspect.
json::Expected<StemsRequest> read(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return json::read_value<StemsRequest>(*value);
}

// Every field a bare request leaves at its value when absent.
void expect_bare(const StemsRequest& r, std::string_view context) {
  // Adds the request text to the failures below, as the same checks run for several texts.
  SCOPED_TRACE(context);
  EXPECT_EQ(r.project_name, "Song");
  EXPECT_EQ(r.destination, std::filesystem::path("/out"));
  EXPECT_FALSE(r.sample_rate);
  EXPECT_EQ(r.format, build::PcmFormat::i24);
  EXPECT_TRUE(r.tracks.empty());
  EXPECT_TRUE(r.set_aside.empty());
  EXPECT_FALSE(r.tempo || r.key || r.genre || r.mood);
  EXPECT_FALSE(r.zip);
  EXPECT_EQ(r.notes, "");
  EXPECT_EQ(r.mode, StemMode::AllChannels);
  EXPECT_TRUE(r.layout.empty());
  EXPECT_TRUE(r.group_of.empty());
  EXPECT_TRUE(r.write_stems);
  EXPECT_TRUE(r.alternates.empty());
  EXPECT_EQ(r.alt_naming, "");
  EXPECT_FALSE(r.null_against);
  EXPECT_FALSE(r.keep_reference);
  EXPECT_FALSE(r.picture || r.spec || r.preset || r.tags);
}

TEST(StemsRequest, AbsentKeysTakeTheirValues) {
  // Three texts that must read to the same request: only the required keys, explicit nulls with an
  // unknown key, and the shortest array. An unknown key is passed over in an object, whereas a
  // surplus array value is refused, as RefusedRequests shows.
  for (std::string_view text : {
           std::string_view(R"({"projectName":"Song","destination":"/out","format":"i24","tracks":[]})"),
           std::string_view(R"({"projectName":"Song","destination":"/out","format":"i24","tracks":[],)"
                            R"("nullAgainst":null,"picture":null,"spec":null,"tags":null,"extra":1})"),
           std::string_view(R"(["Song","/out",null,"i24",[]])"),
       }) {
    auto r = read(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    expect_bare(*r, text);
  }
  // "writeStems" is the one flag that is true when left out, in either form.
  EXPECT_FALSE(read(with_base(R"(,"writeStems":false)"))->write_stems);
  // Sixteen values, so the array ends exactly at writeStems, the sixteenth field, and the eight
  // fields after it take their defaults.
  auto array = read(R"(["Song","/out",null,"i24",[],[],null,null,null,null,false,"","grouped",[],{},false])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_FALSE(array->write_stems);
  EXPECT_EQ(array->mode, StemMode::Grouped);
}

TEST(StemsRequest, ReadsEveryField) {
  // The mode is given in its map form here, {"grouped":null}, which must read the same as the
  // plain string "grouped".
  auto r = read(with_base(
      R"(,"sampleRate":48000,"setAside":["x"],"tempo":92.5,"key":{"tonic":"C","mode":"major"},)"
      R"("genre":"Pop","mood":"Up","zip":true,"notes":"Cut 2","mode":{"grouped":null},)"
      R"("layout":[{"name":"Drums","groups":["drums","percussion"]}],"groupOf":{"a9":"stringsBrass"},)"
      R"("writeStems":true,"alternates":[{"name":"Inst","groups":["drums","bass"],"withoutLead":true}],)"
      R"("altNaming":"{title}_{mix}","nullAgainst":"mix1","keepReference":true,)"
      R"("picture":{"lengthSecs":60,"startTimecode":"01:00:00:00","frameRate":"25"},)"
      R"("spec":{"zelvspec":1,"name":"Broadcast"},"preset":"Film","tags":{"title":"Song","isrc":"X"})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->sample_rate, 48000U);
  // 92.5 is exactly representable as a float, so plain equality holds.
  EXPECT_EQ(r->tempo, 92.5F);
  EXPECT_EQ(r->key, (lexicon::MusicalKey{"C", lexicon::Mode::Major}));
  EXPECT_TRUE(r->zip && r->keep_reference && r->write_stems);
  EXPECT_EQ(r->notes, "Cut 2");
  EXPECT_EQ(r->mode, StemMode::Grouped);
  // Has to stop the test on a wrong size, because the next line indexes the first element.
  ASSERT_EQ(r->layout.size(), 1U);
  EXPECT_EQ(r->layout[0].groups, (std::vector<StemKind>{StemKind::Drums, StemKind::Percussion}));
  EXPECT_EQ(r->group_of, (std::map<std::string, StemKind>{{"a9", StemKind::StringsBrass}}));
  ASSERT_EQ(r->alternates.size(), 1U);
  EXPECT_TRUE(r->alternates[0].without_lead);
  EXPECT_EQ(r->alt_naming, "{title}_{mix}");
  EXPECT_EQ(r->null_against, "mix1");
  ASSERT_TRUE(r->picture);
  EXPECT_EQ(r->picture->start_timecode, "01:00:00:00");
  ASSERT_TRUE(r->spec);
  EXPECT_EQ(r->spec->name, "Broadcast");
  EXPECT_EQ(r->preset, "Film");
  // Tag keys are read as metadata fields, not as free strings, which is why an unknown one such as
  // "colour" is refused below.
  EXPECT_EQ(r->tags, (std::map<metadata::Field, std::string>{{metadata::Field::Title, "Song"},
                                                             {metadata::Field::Isrc, "X"}}));
}

TEST(StemsRequest, RefusedRequests) {
  // Gives each of the twenty-four places a value that reads, so only the twenty-fifth, "extra",
  // can be the reason for the refusal.
  const std::string twenty_five =
      R"(["Song","/out",null,"i24",[],[],null,null,null,null,false,"","grouped",[],{},true,[],"",null,false,)"
      R"(null,null,null,null,"extra"])";
  struct Case {
    std::string text;
    std::string_view want;
  };
  // The expected text is the complete message. Where two keys are missing, as in the case with
  // only "tracks" and "format", the one reported is projectName, which comes before destination in
  // the record. The array of four values fails because tracks, the fifth, has no default.
  const Case cases[] = {
      {with_base(R"(,"mode":"Grouped")"), "unknown variant `Grouped`, expected `allChannels` or `grouped`"},
      {with_base(R"(,"notes":null)"), "invalid type: null, expected a string"},
      {with_base(R"(,"altNaming":null)"), "invalid type: null, expected a string"},
      {with_base(R"(,"layout":null)"), "invalid type: null, expected a sequence"},
      {with_base(R"(,"groupOf":null)"), "invalid type: null, expected a map"},
      {with_base(R"(,"groupOf":{"a1":"strings"})"),
       "unknown variant `strings`, expected one of `drums`, `percussion`, `bass`, `keys`, `guitars`, "
       "`synths`, "
       "`stringsBrass`, `vocals`, `fx`, `other`"},
      {with_base(R"(,"layout":[{"name":"D","groups":["kit"]}])"),
       "unknown variant `kit`, expected one of `drums`, `percussion`, `bass`, `keys`, `guitars`, `synths`, "
       "`stringsBrass`, `vocals`, `fx`, `other`"},
      {with_base(R"(,"spec":{"name":"Broadcast"})"), "missing field `zelvspec`"},
      {with_base(R"(,"sampleRate":48000.5)"), "invalid type: floating point `48000.5`, expected u32"},
      {with_base(R"(,"tags":{"colour":"red"})"),
       "unknown variant `colour`, expected one of `title`, `artist`, `album`, `composers`, `publishers`, "
       "`isrc`, "
       "`iswc`, `pro`, `catalogueNumber`, `description`, `bpm`, `key`, `genre`, `mood`, `instrumentation`, "
       "`versionType`, `explicit`, `vocals`, `tempoFeel`, `keywords`"},
      {R"({"projectName":"S","destination":"/o","format":null,"tracks":[]})",
       "invalid type: null, expected string or map"},
      {R"({"projectName":"S","destination":"/o","sampleRate":48000,"tracks":[]})", "missing field `format`"},
      {R"({"tracks":[],"format":"i16"})", "missing field `projectName`"},
      {R"(["Song","/out",null,"i24"])", "invalid length 4, expected struct StemsRequest with 24 elements"},
      {twenty_five, "invalid length 25, expected fewer elements in array"},
      {R"("Song")", R"(invalid type: string "Song", expected struct StemsRequest)"},
  };
  for (const Case& c : cases) {
    auto r = read(c.text);
    // A request that reads although it should be refused turns into "(read)", which equals none of
    // the expected messages, so the case fails and prints its text.
    EXPECT_EQ(r ? std::string("(read)") : r.error().message, c.want) << c.text;
  }
}

}  // namespace
}  // namespace quor_core::stems
