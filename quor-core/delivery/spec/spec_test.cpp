// The delivery specification's JSON forms: a golden pretty text, a round trip through every
// reader and writer, and the edge cases of each block.
#include "quor-core/delivery/spec/spec.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/json_expect.hpp"

namespace quor_core::delivery::spec {
namespace {

using json_expect::error_of;
using json_expect::from_content;
using json_expect::from_value;

// Writes a value as compact text, the form in which the tables state their expectations. The
// result is dereferenced without a check, so this is for values whose write is known to succeed.
template <class T>
std::string compact(const T& v) {
  return *json::write(v);
}

// One input read by all three readers: either it reads, and each reader's record is written back
// compact as `written`, or each reader fails with `error` (the text reader adding its position).
struct Case {
  // The members are views, so the texts must outlive run_cases: literals do, and strings joined
  // inside the call's braces live until the call has returned.
  std::string_view in;
  std::string_view written;
  // An empty text marks a case that must read. Otherwise it is the whole message for the value and
  // content readers, but just the beginning for the text reader.
  std::string_view error;
};

// Checks the three readers independently, so a difference between them shows up as a failing case.
// A failed ASSERT leaves this function at once: the remaining cases of that table are skipped,
// while the calling test carries on with its next statement.
template <class T>
void run_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const auto v = from_value<T>(c.in);
    const auto t = json::read_text<T>(c.in);
    const auto k = from_content<T>(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(v) << c.in << ": " << v.error().text();
      ASSERT_TRUE(t) << c.in << ": " << t.error().text();
      ASSERT_TRUE(k) << c.in << ": " << k.error().text();
      EXPECT_EQ(compact(*v), c.written) << c.in;
      EXPECT_EQ(compact(*t), c.written) << c.in;
      EXPECT_EQ(compact(*k), c.written) << c.in;
    } else {
      EXPECT_EQ(error_of(v), c.error) << c.in;
      // The text reader appends a position to its message, so its text is cut to the expected
      // length before comparing, and the position is looked for separately. For "missing field
      // `name`" the comparison covers the first 20 characters.
      EXPECT_EQ(error_of(t).substr(0, c.error.size()), c.error) << c.in;
      EXPECT_NE(error_of(t).find(" at line "), std::string::npos) << c.in;
      EXPECT_EQ(error_of(k), c.error) << c.in;
    }
  }
}

// Fills all 22 top-level keys, since several blocks disappear from the text when unset and would
// go untested. The golden text is tied to these values, so a change here needs the same change
// there. Many blocks are initialised by position and therefore depend on the declared order of
// their fields.
DeliverySpec full_spec() {
  DeliverySpec s;
  s.zelvspec = 5;
  s.name = "Library delivery";
  s.revision = 3;
  // The quotation marks here and the line feed and tab in the notes must come out as JSON escapes,
  // while the slash and the two-byte é are written as they are.
  s.author = "Ann \"A\" Lee";
  s.notes = "Line one\nLine two\t/\xc3\xa9";
  s.audio = {{48000, 96000}, {24}, {FileFormat::Wav, FileFormat::Flac}, {}};
  // naming_regex knows no {artist} placeholder, yet this pattern passes through the readers and
  // writers unchanged: the record form carries the text and doesn't compile it.
  s.naming = NamingRule{"{artist} - {title}", true};
  s.versions = {versions::VersionKind::Clean, versions::VersionKind::FullMix, versions::VersionKind::Cut30};
  s.require_stems = true;
  s.loudness = LoudnessRule{"ebu-r128", -23, 0.5, LevelScope::All, true, -18, 20, 4};
  s.true_peak = TruePeakRule{-1, -0.5, LevelScope::Mixes};
  s.max_length_variance_secs = 0.25;
  s.max_length_variance_frames = 4800;
  s.null_test = NullRule{-60};
  s.quality = QualityRules{true, 0.1, false, 1, false, true, -0.2, AppliesTo::Stems};
  // A default block still counts as present: it is written with toleranceFrames 0, whereas an
  // unset one leaves no key.
  s.stems_start_together = StemsTogetherRule{};
  // Entered out of rule order on purpose: the map is written in rule order.
  s.severity[Rule::MetadataConsistent] = Severity::WarningOnly;
  s.severity[Rule::TruePeak] = Severity::WarningOnly;
  s.severity[Rule::Format] = Severity::MustPass;
  s.origin = Origin{OriginKind::Customer, "brief.pdf", "2024-05-01", true, "2024-05-02", 2};
  // emplace creates the block inside s and returns a reference to it, so the assignments below
  // fill s directly. closingCredits and noRetailSample keep their defaults and must appear as
  // false.
  audiobook::AudiobookRules& b = s.audiobook.emplace();
  b.rms_min_db = -23;
  b.rms_max_db = -18;
  b.peak_max_db = -3;
  b.noise_floor_max_db = -60;
  b.no_digital_silence = true;
  b.head_room_tone = audiobook::SecsRange{0.5, 1};
  // A range with neither end set is written as {}, which keeps it apart from no range at all.
  b.tail_room_tone = audiobook::SecsRange{};
  b.max_pause_secs = 5;
  b.mp3_constant_bit_rate = true;
  b.mp3_min_kbps = 192;
  b.max_file_secs = 7200;
  b.max_file_mb = 170;
  b.max_book_mb = 2048.5;
  b.consistent = true;
  b.max_rms_spread_db = 2;
  b.opening_credits = true;
  b.retail_sample = audiobook::SecsRange{std::nullopt, 180};
  b.chapter_numbering = true;
  b.naming = audiobook::BookNaming::IsbnPartOfTotal;
  // Title is listed twice to show that the list keeps its order and its repeats.
  s.metadata =
      MetadataRules{{metadata::Field::Title, metadata::Field::Isrc, metadata::Field::Title}, false, true, {}};
  s.id = "lib-01";
  // The second entry has an empty date and no changes, and both must still be written. The entries
  // stay in the given order, 3 before 1.
  s.changelog = {{3, "2024-05-02", {"Loudness target -23", "Added stems"}}, {1, "", {}}};
  return s;
}

// Written by hand from the record's key tables: every block present, each optional value set
// or left out as its table says.
constexpr std::string_view kGoldenFull = R"json({
  "zelvspec": 5,
  "name": "Library delivery",
  "revision": 3,
  "author": "Ann \"A\" Lee",
  "notes": "Line one\nLine two\t/é",
  "audio": {
    "sampleRates": [
      48000,
      96000
    ],
    "bitDepths": [
      24
    ],
    "formats": [
      "wav",
      "flac"
    ],
    "channels": []
  },
  "naming": {
    "pattern": "{artist} - {title}",
    "includeStems": true
  },
  "versions": [
    "clean",
    "fullMix",
    "cut30"
  ],
  "requireStems": true,
  "loudness": {
    "preset": "ebu-r128",
    "targetLufs": -23.0,
    "toleranceLu": 0.5,
    "appliesTo": "all",
    "dialogueGated": true,
    "maxShortTermLufs": -18.0,
    "maxRangeLu": 20.0,
    "minRangeLu": 4.0
  },
  "truePeak": {
    "maxDbtp": -1.0,
    "toleranceDb": -0.5,
    "appliesTo": "mixes"
  },
  "maxLengthVarianceSecs": 0.25,
  "maxLengthVarianceFrames": 4800,
  "nullTest": {
    "maxResidualDb": -60.0
  },
  "quality": {
    "noClipping": true,
    "maxDcOffsetPct": 0.1,
    "noSilentFiles": false,
    "minHeadroomDb": 1.0,
    "noLimiting": false,
    "noDualMono": true,
    "minCorrelation": -0.2,
    "appliesTo": "stems"
  },
  "stemsStartTogether": {
    "toleranceFrames": 0
  },
  "severity": {
    "format": "mustPass",
    "truePeak": "warningOnly",
    "metadataConsistent": "warningOnly"
  },
  "origin": {
    "kind": "customer",
    "source": "brief.pdf",
    "checked": "2024-05-01",
    "changedByYou": true,
    "changedOn": "2024-05-02",
    "basedOnRevision": 2
  },
  "audiobook": {
    "rmsMinDb": -23.0,
    "rmsMaxDb": -18.0,
    "peakMaxDb": -3.0,
    "noiseFloorMaxDb": -60.0,
    "noDigitalSilence": true,
    "headRoomTone": {
      "min": 0.5,
      "max": 1.0
    },
    "tailRoomTone": {},
    "maxPauseSecs": 5.0,
    "mp3ConstantBitRate": true,
    "mp3MinKbps": 192,
    "maxFileSecs": 7200.0,
    "maxFileMb": 170.0,
    "maxBookMb": 2048.5,
    "consistent": true,
    "maxRmsSpreadDb": 2.0,
    "openingCredits": true,
    "closingCredits": false,
    "retailSample": {
      "max": 180.0
    },
    "noRetailSample": false,
    "chapterNumbering": true,
    "naming": "isbnPartOfTotal"
  },
  "metadata": {
    "required": [
      "title",
      "isrc",
      "title"
    ],
    "requiredOnStems": false,
    "validCodes": true,
    "sameAcrossVersions": []
  },
  "id": "lib-01",
  "changelog": [
    {
      "revision": 3,
      "date": "2024-05-02",
      "changes": [
        "Loudness target -23",
        "Added stems"
      ]
    },
    {
      "revision": 1,
      "date": "",
      "changes": []
    }
  ]
})json";

// Five unset optionals (naming, loudness, truePeak, maxLengthVarianceSecs and nullTest) are
// written as null, while others, such as quality, origin and metadata, are left out, along with an
// empty severity map, id and changelog. The literal ends directly after the closing brace, so
// to_pretty must add no line feed of its own, whereas the document text from to_text ends in one.
constexpr std::string_view kGoldenBare = R"json({
  "zelvspec": 1,
  "name": "A",
  "revision": 1,
  "author": "",
  "notes": "",
  "audio": {
    "sampleRates": [],
    "bitDepths": [],
    "formats": [],
    "channels": []
  },
  "naming": null,
  "versions": [],
  "requireStems": false,
  "loudness": null,
  "truePeak": null,
  "maxLengthVarianceSecs": null,
  "nullTest": null
})json";

// Comparing whole texts pins the key order, the two-space indent, the escapes and the number forms
// together. Whole values in floating-point fields keep a decimal, as -23 becomes -23.0, whereas
// integer fields such as revision do not.
TEST(DeliverySpecForm, PrettyTextMatchesTheGoldenFilesByteForByte) {
  const DeliverySpec full = full_spec();
  EXPECT_EQ(to_pretty(full), kGoldenFull);
  EXPECT_EQ(to_pretty(full), to_pretty(full_spec()));

  DeliverySpec bare;
  bare.name = "A";
  EXPECT_EQ(to_pretty(bare), kGoldenBare);
}

// Writes one full record in several forms, reads each back and writes it again. Comparing the
// rewritten texts with the first ones catches a key that a reader drops or misplaces; what the
// writer itself might omit is held by the golden text instead.
TEST(DeliverySpecForm, FullRoundTripThroughEveryReaderAndWriter) {
  const DeliverySpec full = full_spec();
  const std::string expected = compact(full);
  const std::string pretty = to_pretty(full);
  const auto tree = json::to_value(full);
  ASSERT_TRUE(tree);

  std::vector<std::pair<const char*, json::Expected<DeliverySpec>>> reads;
  reads.emplace_back("text, compact", json::read_text<DeliverySpec>(expected));
  reads.emplace_back("text, pretty", json::read_text<DeliverySpec>(pretty));
  reads.emplace_back("value, compact", from_value<DeliverySpec>(expected));
  reads.emplace_back("value, pretty", from_value<DeliverySpec>(pretty));
  reads.emplace_back("content, compact", from_content<DeliverySpec>(expected));
  reads.emplace_back("content, pretty", from_content<DeliverySpec>(pretty));
  // This read starts from the tree built in memory, with no text in between, so it covers to_value
  // and read_value as a pair.
  reads.emplace_back("value tree", json::read_value<DeliverySpec>(*tree));
  // PrettySorted puts the keys in another order than the record's own, which shows that objects
  // are read by key and not by position.
  reads.emplace_back("sorted pretty",
                     from_value<DeliverySpec>(*json::write(full, json::Layout::PrettySorted)));
  for (const auto& [form, r] : reads) {
    ASSERT_TRUE(r) << form << ": " << r.error().text();
    EXPECT_EQ(compact(*r), expected) << form;
    EXPECT_EQ(to_pretty(*r), pretty) << form;
  }

  // A list of specifications, as the interface receives them.
  const std::vector<DeliverySpec> list{full, DeliverySpec{}};
  // The second element has an empty name. The record readers accept that; the demand for a name is
  // made by parse, which answers such a document with "Give the spec a name."
  const auto back = from_value<std::vector<DeliverySpec>>(compact(list));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(compact((*back)[0]), expected);
  EXPECT_EQ(compact(std::vector<DeliverySpec>{}), "[]");
}

// The tree orders its keys by bytes, not in the declared order of the text form, and does so in
// nested objects too. It must hold all 22 top-level keys even when one of the numbers can't be
// expressed in JSON.
TEST(DeliverySpecForm, ValueTreeHoldsTheSameKeysInByteOrder) {
  DeliverySpec s = full_spec();
  // JSON has no NaN, so the key stays and its value becomes null. Reading null into an optional
  // gives no value, so the field comes back unset rather than as NaN.
  s.max_length_variance_secs = std::numeric_limits<double>::quiet_NaN();
  const auto tree = json::to_value(s);
  ASSERT_TRUE(tree);
  std::string keys;
  // Walking the members gives their stored order, so the joined string checks order and
  // completeness together. By bytes, audio comes before audiobook and name before naming.
  for (const json::Member& m : *tree->object()) keys += m.key + " ";
  EXPECT_EQ(keys,
            "audio audiobook author changelog id loudness maxLengthVarianceFrames maxLengthVarianceSecs "
            "metadata name naming notes nullTest origin quality requireStems revision severity "
            "stemsStartTogether truePeak versions zelvspec ");
  EXPECT_TRUE(tree->find("maxLengthVarianceSecs")->is_null());
  EXPECT_EQ(json::write_value(*tree->find("audio")),
            R"({"bitDepths":[24],"channels":[],"formats":["wav","flac"],"sampleRates":[48000,96000]})");
  EXPECT_EQ(json::write_value(*tree->find("naming")),
            R"({"includeStems":true,"pattern":"{artist} - {title}"})");
  const auto back = json::read_value<DeliverySpec>(*tree);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->max_length_variance_secs.has_value());
}

// The record form puts no limit on the marker beyond its integer type, so 0 and 4000 read and are
// written back here, although parse turns down both.
TEST(DeliverySpecForm, TopLevelKeys) {
  // Made by the writer and then compared with a literal, so the cases below can rely on it as
  // their expected output.
  const std::string bare = compact([] {
    DeliverySpec s;
    s.name = "A";
    return s;
  }());
  EXPECT_EQ(bare,
            R"({"zelvspec":1,"name":"A","revision":1,"author":"","notes":"","audio":{"sampleRates":[],)"
            R"("bitDepths":[],"formats":[],"channels":[]},"naming":null,"versions":[],"requireStems":false,)"
            R"("loudness":null,"truePeak":null,"maxLengthVarianceSecs":null,"nullTest":null})");
  // Exchanges the head of the text for one with marker 5. The head {"zelvspec":1 is 13 characters
  // long, which is also why cases in the table continue from bare.substr(13).
  const std::string bare5 = R"({"zelvspec":5)" + bare.substr(std::string_view(R"({"zelvspec":1)").size());
  const std::string bare_rev3 = [&] {
    std::string s = bare5;
    // The text "revision":1 is 12 characters long, the same as the count replaced, so just the
    // number changes from 1 to 3.
    s.replace(s.find(R"("revision":1)"), 12, R"("revision":3)");
    return s;
  }();
  // In the array form, values fill the 22 fields by position: zelvspec and name are required, and
  // later positions fall back to defaults when the array ends early. An unknown key such as tempo
  // is skipped, and so is Name, because keys are case-sensitive. Null stands for absence in
  // optional blocks but is refused for strings, lists and the severity map. Whole-number fields
  // take no decimal point, not even 2.0, and 4294967296 is one more than a u32 holds.
  run_cases<DeliverySpec>({
      {R"({"zelvspec":1,"name":"A"})", bare, ""},
      {R"({"name":"A","zelvspec":1,"tempo":{"x":[1,{"y":null}]},"Name":7})", bare, ""},
      {R"([5,"A"])", bare5, ""},
      {R"([5,"A",3])", bare_rev3, ""},
      {R"([5,"A",3,"","",{},null,[],false,null,null,null,null,null,null,null,{},null,null,null,"",[]])",
       bare_rev3, ""},
      {R"({"zelvspec":1,"name":"A","naming":null,"quality":null,"origin":null,"loudness":null,"audiobook":null,)"
       R"("metadata":null,"maxLengthVarianceFrames":null,"stemsStartTogether":null})",
       bare, ""},
      {R"({"zelvspec":1,"name":"A","severity":{},"changelog":[],"id":""})", bare, ""},
      {R"({"zelvspec":1,"name":"A","maxLengthVarianceSecs":2,"maxLengthVarianceFrames":4800})",
       R"({"zelvspec":1,"name":"A","revision":1,"author":"","notes":"","audio":{"sampleRates":[],)"
       R"("bitDepths":[],"formats":[],"channels":[]},"naming":null,"versions":[],"requireStems":false,)"
       R"("loudness":null,"truePeak":null,"maxLengthVarianceSecs":2.0,"maxLengthVarianceFrames":4800,)"
       R"("nullTest":null})",
       ""},
      {R"({"zelvspec":0,"name":"A"})", R"({"zelvspec":0)" + bare.substr(13), ""},
      {R"({"zelvspec":4000,"name":"A"})", R"({"zelvspec":4000)" + bare.substr(13), ""},
      {R"({"name":"A"})", "", "missing field `zelvspec`"},
      {R"({})", "", "missing field `zelvspec`"},
      {R"({"zelvspec":1})", "", "missing field `name`"},
      {"[]", "", "invalid length 0, expected struct DeliverySpec with 22 elements"},
      {"[5]", "", "invalid length 1, expected struct DeliverySpec with 22 elements"},
      {R"("spec")", "", "invalid type: string \"spec\", expected struct DeliverySpec"},
      {"null", "", "invalid type: null, expected struct DeliverySpec"},
      {R"({"zelvspec":-1,"name":"A"})", "", "invalid value: integer `-1`, expected u32"},
      {R"({"zelvspec":1.5,"name":"A"})", "", "invalid type: floating point `1.5`, expected u32"},
      {R"({"zelvspec":4294967296,"name":"A"})", "", "invalid value: integer `4294967296`, expected u32"},
      {R"({"zelvspec":1,"name":"A","revision":"2"})", "", "invalid type: string \"2\", expected u32"},
      {R"({"zelvspec":1,"name":null})", "", "invalid type: null, expected a string"},
      {R"({"zelvspec":1,"name":"A","author":null})", "", "invalid type: null, expected a string"},
      {R"({"zelvspec":1,"name":"A","id":null})", "", "invalid type: null, expected a string"},
      {R"({"zelvspec":1,"name":"A","requireStems":"yes"})", "",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"zelvspec":1,"name":"A","audio":null})", "", "invalid type: null, expected struct AudioRules"},
      {R"({"zelvspec":1,"name":"A","versions":null})", "", "invalid type: null, expected a sequence"},
      {R"({"zelvspec":1,"name":"A","severity":null})", "", "invalid type: null, expected a map"},
      {R"({"zelvspec":1,"name":"A","changelog":null})", "", "invalid type: null, expected a sequence"},
      {R"({"zelvspec":1,"name":"A","versions":["cut45"]})", "",
       "unknown variant `cut45`, expected one of `fullMix`, `instrumental`, `underscore`, `clean`, "
       "`explicit`, "
       "`aCappella`, `cut60`, `cut30`, `cut15`, `alternate`"},
      {R"({"zelvspec":1,"name":"A","maxLengthVarianceFrames":2.0})", "",
       "invalid type: floating point `2.0`, expected u64"},
      {R"({"zelvspec":1,"name":"A","maxLengthVarianceFrames":-1})", "",
       "invalid value: integer `-1`, expected u64"},
  });
}

// These inputs stand apart from run_cases because the readers disagree on them, in wording or, for
// a repeated key, in outcome.
TEST(DeliverySpecForm, TooLongArraysAndRepeatedKeysDependOnTheReader) {
  const std::string twenty_three =
      R"([5,"A",3,"","",{},null,[],false,null,null,null,null,null,null,null,{},null,null,null,"",[],0])";
  // With 23 elements for 22 fields, the text reader has filled its record when it meets the extra
  // one and complains about trailing characters, while the other two report the whole length. A
  // result of 0 from rfind with start 0 means that the message begins with the given words.
  EXPECT_EQ(error_of(json::read_text<DeliverySpec>(twenty_three)).rfind("trailing characters", 0), 0u);
  EXPECT_EQ(error_of(from_value<DeliverySpec>(twenty_three)),
            "invalid length 23, expected fewer elements in array");
  EXPECT_EQ(error_of(from_content<DeliverySpec>(twenty_three)),
            "invalid length 23, expected 22 elements in sequence");

  // The text reader refuses a repeated key, but through the value tree the later value wins, so
  // the same document is an error in one reader and gives the name B in the other.
  const char* twice = R"({"zelvspec":1,"name":"A","name":"B"})";
  EXPECT_EQ(error_of(json::read_text<DeliverySpec>(twice)).rfind("duplicate field `name`", 0), 0u);
  const auto last = from_value<DeliverySpec>(twice);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->name, "B");
  EXPECT_EQ(error_of(json::read_text<DeliverySpec>(R"({"zelvspec":1,"name":"A","quality":{"noClipping":true,)"
                                                   R"("noClipping":false}})"))
                .rfind("duplicate field `noClipping`", 0),
            0u);
}

TEST(SpecBlocks, Audio) {
  run_cases<AudioRules>({
      {"{}", R"({"sampleRates":[],"bitDepths":[],"formats":[],"channels":[]})", ""},
      {R"({"sampleRates":[48000],"extra":1})",
       R"({"sampleRates":[48000],"bitDepths":[],"formats":[],"channels":[]})", ""},
      {R"({"bitDepths":[24,16,24],"formats":[{"flac":null},"wav"]})",
       R"({"sampleRates":[],"bitDepths":[24,16,24],"formats":["flac","wav"],"channels":[]})", ""},
      {"[[48000],[24]]", R"({"sampleRates":[48000],"bitDepths":[24],"formats":[],"channels":[]})", ""},
      {"[]", R"({"sampleRates":[],"bitDepths":[],"formats":[],"channels":[]})", ""},
      {"null", "", "invalid type: null, expected struct AudioRules"},
      {"7", "", "invalid type: integer `7`, expected struct AudioRules"},
      {R"({"sampleRates":[44100.0]})", "", "invalid type: floating point `44100.0`, expected u32"},
      {R"({"bitDepths":[65536]})", "", "invalid value: integer `65536`, expected u16"},
      {R"({"channels":[70000]})", "", "invalid value: integer `70000`, expected u16"},
      {R"({"channels":[-1]})", "", "invalid value: integer `-1`, expected u16"},
      {R"({"sampleRates":null})", "", "invalid type: null, expected a sequence"},
      {R"({"formats":null})", "", "invalid type: null, expected a sequence"},
      {R"({"formats":["WAV"]})", "",
       "unknown variant `WAV`, expected one of `wav`, `aiff`, `flac`, `mp3`, `m4a`, `ogg`"},
      {R"({"formats":["aif"]})", "",
       "unknown variant `aif`, expected one of `wav`, `aiff`, `flac`, `mp3`, `m4a`, `ogg`"},
      {R"({"formats":[{"mp3":1}]})", "", "invalid type: integer `1`, expected unit"},
  });
  // The object forms a text reader words differently ("expected value"): value tree only.
  EXPECT_EQ(error_of(from_value<AudioRules>(R"({"formats":[{"mp3":null,"wav":null}]})")),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(error_of(from_value<AudioRules>(R"({"formats":[{}]})")),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(error_of(from_value<AudioRules>(R"({"formats":[3]})")),
            "invalid type: integer `3`, expected string or map");
  // Five lists for four fields bring out the same three kinds of message as the overlong
  // specification above.
  const char* five = "[[],[],[],[],[]]";
  EXPECT_EQ(error_of(from_value<AudioRules>(five)), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(error_of(from_content<AudioRules>(five)), "invalid length 5, expected 4 elements in sequence");
  EXPECT_EQ(error_of(json::read_text<AudioRules>(five)).rfind("trailing characters", 0), 0u);
}

// pattern is required in the object and the array form alike, while includeStems defaults to false
// and is written even then. The key order of the input doesn't matter: includeStems given first
// still comes out after pattern.
TEST(SpecBlocks, Naming) {
  run_cases<NamingRule>({
      {R"({"pattern":"x"})", R"({"pattern":"x","includeStems":false})", ""},
      {R"({"includeStems":true,"pattern":"x","other":[]})", R"({"pattern":"x","includeStems":true})", ""},
      {R"(["x"])", R"({"pattern":"x","includeStems":false})", ""},
      {R"(["x",true])", R"({"pattern":"x","includeStems":true})", ""},
      {"{}", "", "missing field `pattern`"},
      {R"({"includeStems":true})", "", "missing field `pattern`"},
      {R"({"pattern":null})", "", "invalid type: null, expected a string"},
      {R"({"pattern":"x","includeStems":null})", "", "invalid type: null, expected a boolean"},
      {"[]", "", "invalid length 0, expected struct NamingRule with 2 elements"},
      {"true", "", "invalid type: boolean `true`, expected struct NamingRule"},
  });
  EXPECT_EQ(error_of(from_value<NamingRule>(R"(["x",true,false])")),
            "invalid length 3, expected fewer elements in array");

  // Inside a specification: null and a missing key both mean no rule, written back as null.
  const auto s = from_value<DeliverySpec>(R"({"zelvspec":1,"name":"A","naming":null})");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->naming.has_value());
}

// The map is written in rule order whatever the order read, so clipping before readable comes out
// reversed. Unlike an unknown key in a record, which is skipped, an unknown rule name is an error.
// Rule names and severities are case-sensitive: FileSize and mustpass both fail. A severity, like
// a format, may also be an object with one key and null.
TEST(SpecBlocks, SeverityMap) {
  run_cases<SeverityMap>({
      {R"({"clipping":"warningOnly","readable":"mustPass"})",
       R"({"readable":"mustPass","clipping":"warningOnly"})", ""},
      {R"({"nullTest":"warningOnly","format":{"mustPass":null}})",
       R"({"format":"mustPass","nullTest":"warningOnly"})", ""},
      {"{}", "{}", ""},
      {"null", "", "invalid type: null, expected a map"},
      {R"({"tempo":"mustPass"})", "",
       "unknown variant `tempo`, expected one of `readable`, `format`, `sampleRate`, `bitDepth`, `channels`, "
       "`naming`, `loudness`, `truePeak`, `versions`, `stems`, `lengthVariance`, `nullTest`, `clipping`, "
       "`dcOffset`, `silence`, `headroom`, `limiting`, `dualMono`, `phase`, `shortTermLoudness`, "
       "`loudnessRange`, "
       "`stemsTogether`, `rms`, `peakLevel`, `noiseFloor`, `digitalSilence`, `roomTone`, `pauses`, "
       "`bitRate`, "
       "`fileLength`, `fileSize`, `consistency`, `credits`, `retailSample`, `chapterNumbering`, "
       "`bookNaming`, "
       "`metadataRequired`, `metadataCodes`, `metadataConsistent`"},
      {R"({"FileSize":"mustPass"})", "",
       "unknown variant `FileSize`, expected one of `readable`, `format`, "
       "`sampleRate`, `bitDepth`, `channels`, `naming`, `loudness`, `truePeak`, `versions`, `stems`, "
       "`lengthVariance`, `nullTest`, `clipping`, `dcOffset`, `silence`, `headroom`, `limiting`, `dualMono`, "
       "`phase`, `shortTermLoudness`, `loudnessRange`, `stemsTogether`, `rms`, `peakLevel`, `noiseFloor`, "
       "`digitalSilence`, `roomTone`, `pauses`, `bitRate`, `fileLength`, `fileSize`, `consistency`, "
       "`credits`, "
       "`retailSample`, `chapterNumbering`, `bookNaming`, `metadataRequired`, `metadataCodes`, "
       "`metadataConsistent`"},
      {R"({"rms":"mustpass"})", "", "unknown variant `mustpass`, expected `mustPass` or `warningOnly`"},
      {R"({"rms":{"warningOnly":1}})", "", "invalid type: integer `1`, expected unit"},
  });
  // A rule given twice keeps the later severity (text reader and content alike).
  const char* twice = R"({"rms":"mustPass","readable":"mustPass","rms":"warningOnly"})";
  // Here the text reader accepts a repeated key, in contrast to a repeated record field: rms goes
  // from mustPass to warningOnly. Rule order still puts readable first.
  EXPECT_EQ(compact(*json::read_text<SeverityMap>(twice)), R"({"readable":"mustPass","rms":"warningOnly"})");
  EXPECT_EQ(compact(*from_content<SeverityMap>(twice)), R"({"readable":"mustPass","rms":"warningOnly"})");
}

TEST(SpecBlocks, LevelRules) {
  // preset is always written, null when unset, whereas dialogueGated is written only when true and
  // the optional limits only when set. An empty array fails with length 1, not 0, because preset
  // at position 0 may be absent and the first required value is targetLufs at position 1;
  // [null,-14] likewise stops at length 2 for toleranceLu. Null is accepted for the optional
  // maxRangeLu, but not for targetLufs or the flag dialogueGated.
  run_cases<LoudnessRule>({
      {R"({"targetLufs":-23,"toleranceLu":1})",
       R"({"preset":null,"targetLufs":-23.0,"toleranceLu":1.0,"appliesTo":"mixes"})", ""},
      {R"({"preset":"ebu-r128","targetLufs":-23,"toleranceLu":1,"dialogueGated":true,"minRangeLu":3})",
       R"({"preset":"ebu-r128","targetLufs":-23.0,"toleranceLu":1.0,"appliesTo":"mixes","dialogueGated":true,)"
       R"("minRangeLu":3.0})",
       ""},
      {R"({"targetLufs":-23,"toleranceLu":1,"dialogueGated":false,"maxRangeLu":null,"appliesTo":{"all":null}})",
       R"({"preset":null,"targetLufs":-23.0,"toleranceLu":1.0,"appliesTo":"all"})", ""},
      {"[null,-14,1]", R"({"preset":null,"targetLufs":-14.0,"toleranceLu":1.0,"appliesTo":"mixes"})", ""},
      {"[]", "", "invalid length 1, expected struct LoudnessRule with 8 elements"},
      {"[null,-14]", "", "invalid length 2, expected struct LoudnessRule with 8 elements"},
      {R"({"TargetLufs":-23,"toleranceLu":1})", "", "missing field `targetLufs`"},
      {R"({"targetLufs":-23})", "", "missing field `toleranceLu`"},
      {R"({"targetLufs":null,"toleranceLu":1})", "", "invalid type: null, expected f64"},
      {R"({"targetLufs":"-23","toleranceLu":1})", "", "invalid type: string \"-23\", expected f64"},
      {R"({"targetLufs":-23,"toleranceLu":1,"appliesTo":"stems"})", "",
       "unknown variant `stems`, expected `mixes` or `all`"},
      {R"({"targetLufs":-23,"toleranceLu":1,"dialogueGated":null})", "",
       "invalid type: null, expected a boolean"},
  });
  // A zero tolerance is left out of the text. Negative zero compares equal to zero and is left out
  // too, while -0.5 is written. maxDbtp is the sole required field, so [-2] is a complete rule.
  run_cases<TruePeakRule>({
      {R"({"maxDbtp":-1,"toleranceDb":0})", R"({"maxDbtp":-1.0,"appliesTo":"mixes"})", ""},
      {R"({"maxDbtp":-1,"toleranceDb":-0.0})", R"({"maxDbtp":-1.0,"appliesTo":"mixes"})", ""},
      {R"({"maxDbtp":-1,"toleranceDb":-0.5,"appliesTo":"all"})",
       R"({"maxDbtp":-1.0,"toleranceDb":-0.5,"appliesTo":"all"})", ""},
      {"[-2]", R"({"maxDbtp":-2.0,"appliesTo":"mixes"})", ""},
      {"[]", "", "invalid length 0, expected struct TruePeakRule with 3 elements"},
      {R"({"toleranceDb":0.5})", "", "missing field `maxDbtp`"},
      {R"({"maxDbtp":-1,"toleranceDb":null})", "", "invalid type: null, expected f64"},
      {R"({"maxDbtp":-1,"appliesTo":"stems"})", "", "unknown variant `stems`, expected `mixes` or `all`"},
  });
  // A scope given as null: the value reader and the text reader word it differently.
  EXPECT_EQ(error_of(from_value<TruePeakRule>(R"({"maxDbtp":-1,"appliesTo":null})")),
            "invalid type: null, expected string or map");
  EXPECT_EQ(error_of(json::read_text<TruePeakRule>(R"({"maxDbtp":-1,"appliesTo":null})"))
                .rfind("expected value", 0),
            0u);
  // The four flags are written even when false, but the numeric limits only when set:
  // minCorrelation 0 is kept, because presence decides and not the value, unlike the true-peak
  // tolerance. The scope defaults to all here, where the loudness and true-peak rules default to
  // mixes, and it also takes stems, which those two refuse.
  run_cases<QualityRules>({
      {"{}",
       R"({"noClipping":false,"noSilentFiles":false,"noLimiting":false,"noDualMono":false,"appliesTo":"all"})",
       ""},
      {"[]",
       R"({"noClipping":false,"noSilentFiles":false,"noLimiting":false,"noDualMono":false,"appliesTo":"all"})",
       ""},
      {R"({"appliesTo":"stems","minCorrelation":0,"maxDcOffsetPct":null})",
       R"({"noClipping":false,"noSilentFiles":false,"noLimiting":false,"noDualMono":false,"minCorrelation":0.0,)"
       R"("appliesTo":"stems"})",
       ""},
      {R"({"noClipping":null})", "", "invalid type: null, expected a boolean"},
      {R"({"appliesTo":"both"})", "", "unknown variant `both`, expected one of `all`, `mixes`, `stems`"},
  });
  // 18446744073709551615 is the largest u64. A double can't hold it exactly, so its unchanged
  // return shows that the integer isn't passed through floating point. A decimal point is refused
  // even for the whole value 2.0.
  run_cases<StemsTogetherRule>({
      {"{}", R"({"toleranceFrames":0})", ""},
      {"[]", R"({"toleranceFrames":0})", ""},
      {R"({"toleranceFrames":18446744073709551615})", R"({"toleranceFrames":18446744073709551615})", ""},
      {R"({"toleranceFrames":2.0})", "", "invalid type: floating point `2.0`, expected u64"},
      {R"({"toleranceFrames":2.5})", "", "invalid type: floating point `2.5`, expected u64"},
      {R"({"toleranceFrames":-1})", "", "invalid value: integer `-1`, expected u64"},
      {R"({"toleranceFrames":null})", "", "invalid type: null, expected u64"},
  });
  run_cases<NullRule>({
      {R"({"maxResidualDb":-60})", R"({"maxResidualDb":-60.0})", ""},
      {"[-60]", R"({"maxResidualDb":-60.0})", ""},
      {"{}", "", "missing field `maxResidualDb`"},
      {"[]", "", "invalid length 0, expected struct NullRule with 1 element"},
  });

  // Inside a specification: an absent loudness, true-peak or null-test block is written as null,
  // an absent quality or stems block not at all; a NaN tolerance is not zero and is written.
  DeliverySpec s;
  s.name = "A";
  s.true_peak = TruePeakRule{-1, std::numeric_limits<double>::quiet_NaN(), LevelScope::Mixes};
  const std::string text = compact(s);
  EXPECT_NE(text.find(R"("truePeak":{"maxDbtp":-1.0,"toleranceDb":null,"appliesTo":"mixes"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("loudness":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("nullTest":null)"), std::string::npos);
  // A plain word search is enough to prove these keys absent, as no other key or value in this
  // text contains the words.
  EXPECT_EQ(text.find("quality"), std::string::npos);
  EXPECT_EQ(text.find("stemsStartTogether"), std::string::npos);
}

TEST(SpecBlocks, OriginMetadataAndChangelog) {
  // kind is required; source and checked are written even when empty. The other three fields
  // appear only when they hold something: changedByYou when true, changedOn when not empty,
  // basedOnRevision when set. 4294967295 is the largest u32 and reads, the next number doesn't.
  run_cases<Origin>({
      {R"({"kind":"customer"})", R"({"kind":"customer","source":"","checked":""})", ""},
      {R"({"kind":"official","changedByYou":false,"changedOn":"","basedOnRevision":null})",
       R"({"kind":"official","source":"","checked":""})", ""},
      {R"({"basedOnRevision":3,"changedOn":"2024-01-02","changedByYou":true,"checked":"c","source":"s",)"
       R"("kind":"zelvExample"})",
       R"({"kind":"zelvExample","source":"s","checked":"c","changedByYou":true,"changedOn":"2024-01-02",)"
       R"("basedOnRevision":3})",
       ""},
      {R"({"kind":"official","basedOnRevision":4294967295})",
       R"({"kind":"official","source":"","checked":"","basedOnRevision":4294967295})", ""},
      {R"(["customer"])", R"({"kind":"customer","source":"","checked":""})", ""},
      {"{}", "", "missing field `kind`"},
      {"[]", "", "invalid length 0, expected struct Origin with 6 elements"},
      {R"({"kind":"Official"})", "",
       "unknown variant `Official`, expected one of `official`, `customer`, "
       "`zelvExample`"},
      {R"({"kind":"official","basedOnRevision":4294967296})", "",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"official","basedOnRevision":-1})", "", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"official","basedOnRevision":1.5})", "",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"kind":"official","changedOn":null})", "", "invalid type: null, expected a string"},
      {R"({"kind":"official","source":null})", "", "invalid type: null, expected a string"},
  });
  // An empty block is valid and is written out with all four fields. The required list keeps order
  // and repeats, so isrc, title, isrc comes back unchanged. The unknown key extraFields is
  // skipped, but an unknown name inside a list is an error: composer fails because the field is
  // called composers.
  run_cases<MetadataRules>({
      {"{}", R"({"required":[],"requiredOnStems":false,"validCodes":false,"sameAcrossVersions":[]})", ""},
      {"[]", R"({"required":[],"requiredOnStems":false,"validCodes":false,"sameAcrossVersions":[]})", ""},
      {R"({"required":["isrc","title","isrc"],"extraFields":["mood"]})",
       R"({"required":["isrc","title","isrc"],"requiredOnStems":false,"validCodes":false,"sameAcrossVersions":[]})",
       ""},
      {R"({"required":null})", "", "invalid type: null, expected a sequence"},
      {R"({"validCodes":"yes"})", "", "invalid type: string \"yes\", expected a boolean"},
      {R"({"sameAcrossVersions":["composer"]})", "",
       "unknown variant `composer`, expected one of `title`, `artist`, `album`, `composers`, `publishers`, "
       "`isrc`, `iswc`, `pro`, `catalogueNumber`, `description`, `bpm`, `key`, `genre`, `mood`, "
       "`instrumentation`, `versionType`, `explicit`, `vocals`, `tempoFeel`, `keywords`"},
  });
  // revision is the one required field. An absent date or list of changes is written back as an
  // empty one, so an entry comes out with its three keys; an explicit null is refused for the
  // date.
  run_cases<SpecChange>({
      {R"({"revision":3})", R"({"revision":3,"date":"","changes":[]})", ""},
      {"[3]", R"({"revision":3,"date":"","changes":[]})", ""},
      {R"([3,"2024-01-02",["a","b"]])", R"({"revision":3,"date":"2024-01-02","changes":["a","b"]})", ""},
      {"[]", "", "invalid length 0, expected struct SpecChange with 3 elements"},
      {R"({"date":"x"})", "", "missing field `revision`"},
      {R"({"revision":3,"date":null})", "", "invalid type: null, expected a string"},
      {R"({"revision":3,"changes":[1]})", "", "invalid type: integer `1`, expected a string"},
  });
}

TEST(SpecBlocks, Audiobook) {
  using audiobook::AudiobookRules;
  // The seven flags are written even when false. This fragment serves as long as a case sets no
  // field that falls between them in key order; rmsMinDb comes before them all and can simply be
  // put in front. Cases that set fields among the flags spell out the whole text.
  const std::string flags =
      R"("noDigitalSilence":false,"mp3ConstantBitRate":false,"consistent":false,"openingCredits":false,)"
      R"("closingCredits":false,"noRetailSample":false,"chapterNumbering":false)";
  // Null and {} mean different things for a range: null leaves headRoomTone unset and out of the
  // text, {} gives a range with no ends that is written as {}. The array case fills the block by
  // position and its ranges likewise, so [0.5] sets min alone and [null,2] max alone, and fields
  // beyond the seventh take their defaults. mp3MinKbps is a u32 and refuses 192.0, although
  // rmsMinDb takes the whole number -23.
  run_cases<AudiobookRules>({
      {"{}", "{" + flags + "}", ""},
      {"[]", "{" + flags + "}", ""},
      {R"({"rmsMinDb":-23,"naming":null,"headRoomTone":null,"tempoMax":120})",
       R"({"rmsMinDb":-23.0,)" + flags + "}", ""},
      {R"({"retailSample":{"max":180},"naming":{"isbnNumbered":null},"headRoomTone":{},"mp3MinKbps":192})",
       R"({"noDigitalSilence":false,"headRoomTone":{},"mp3ConstantBitRate":false,"mp3MinKbps":192,)"
       R"("consistent":false,"openingCredits":false,"closingCredits":false,"retailSample":{"max":180.0},)"
       R"("noRetailSample":false,"chapterNumbering":false,"naming":"isbnNumbered"})",
       ""},
      {R"([-23,null,null,null,true,[0.5],[null,2]])",
       R"({"rmsMinDb":-23.0,"noDigitalSilence":true,"headRoomTone":{"min":0.5},"tailRoomTone":{"max":2.0},)"
       R"("mp3ConstantBitRate":false,"consistent":false,"openingCredits":false,"closingCredits":false,)"
       R"("noRetailSample":false,"chapterNumbering":false})",
       ""},
      {R"({"mp3MinKbps":192.0})", "", "invalid type: floating point `192.0`, expected u32"},
      {R"({"mp3MinKbps":192.5})", "", "invalid type: floating point `192.5`, expected u32"},
      {R"({"mp3MinKbps":-1})", "", "invalid value: integer `-1`, expected u32"},
      {R"({"mp3MinKbps":4294967296})", "", "invalid value: integer `4294967296`, expected u32"},
      {R"({"headRoomTone":5})", "", "invalid type: integer `5`, expected struct SecsRange"},
      {R"({"noDigitalSilence":null})", "", "invalid type: null, expected a boolean"},
      {R"({"naming":"IsbnNumbered"})", "",
       "unknown variant `IsbnNumbered`, expected `isbnPartOfTotal` or "
       "`isbnNumbered`"},
      {R"({"retailSample":{"min":"1"}})", "", "invalid type: string \"1\", expected f64"},
      {"true", "", "invalid type: boolean `true`, expected struct AudiobookRules"},
  });
  EXPECT_EQ(error_of(from_value<audiobook::SecsRange>("[1,2,3]")),
            "invalid length 3, expected fewer elements in array");
  // Builds an array of 22 values for a record of 21 fields. Positions 4, 8, 13, 15, 16, 18 and 19
  // are the flags, which refuse null and therefore get false; the others are optional and take
  // null. With null in a flag position, the read would fail on that element's type and the length
  // would go untested. The positions follow the declared order, so a new or moved field needs them
  // adjusted.
  std::string long_block = "[null";
  for (int i = 1; i < 22; ++i)
    long_block +=
        i == 4 || i == 8 || i == 13 || i == 15 || i == 16 || i == 18 || i == 19 ? ",false" : ",null";
  long_block += "]";
  EXPECT_EQ(error_of(from_value<AudiobookRules>(long_block)),
            "invalid length 22, expected fewer elements in array");
}

}  // namespace
}  // namespace quor_core::delivery::spec
