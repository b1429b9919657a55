// Sample classes and sample items as the sample cache, the scan messages and requests spell them.
#include "quor-core/model/sample_item.hpp"

#include <limits>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::samples {
namespace {

// `names` repeats the spellings in enumerator order, so a swapped pair in the enum's word list
// fails here even though it would still read back what it wrote.
TEST(SampleClass, NamesRoundTripAndOtherSpellingsAreRefused) {
  const char* names[] = {"kick", "snare",     "hat", "clap", "bass808",
                         "perc", "vocalChop", "fx",  "loop", "other"};
  for (int i = 0; i < 10; ++i) {
    // The cast relies on the enumerators running from 0 to 9 without gaps.
    const auto c = static_cast<SampleClass>(i);
    EXPECT_EQ(*json::write(c), std::string("\"") + names[i] + "\"");
    EXPECT_EQ(*json::read_text<SampleClass>(*json::write(c)), c);
  }
  auto kick = json::read_text<SampleClass>(R"("Kick")");
  ASSERT_FALSE(kick);
  EXPECT_EQ(kick.error().message,
            "unknown variant `Kick`, expected one of `kick`, `snare`, `hat`, `clap`, `bass808`, `perc`, "
            "`vocalChop`, `fx`, `loop`, `other`");
  // The map form stands for the bare word only when its value is null; the 1 in the next case is
  // refused.
  EXPECT_EQ(*json::read_text<SampleClass>(R"({"kick":null})"), SampleClass::Kick);
  EXPECT_FALSE(json::read_text<SampleClass>(R"({"kick":1})"));
}

TEST(SampleClass, ClassMapFromAValue) {
  // Both spellings of a class, the word and the one-key map, may appear side by side in one
  // request.
  auto m = json::read_value<ClassMap>(*json::parse_value(R"({"a.wav":"kick","b.wav":{"snare":null}})"));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(*m, (ClassMap{{"a.wav", SampleClass::Kick}, {"b.wav", SampleClass::Snare}}));
  struct Bad {
    const char* text;
    const char* error;
  };
  // A single bad class fails the whole map, so a caller gets no partial choice. An empty map is
  // refused as a class because there is no key to name one.
  for (const Bad& b : {Bad{R"({"a":{}})", "invalid value: map, expected map with a single key"},
                       Bad{R"({"a":1})", "invalid type: integer `1`, expected string or map"},
                       Bad{R"({"a":{"kick":true}})", "invalid type: boolean `true`, expected unit"},
                       Bad{R"([])", "invalid type: sequence, expected a map"}}) {
    SCOPED_TRACE(b.text);
    auto r = json::read_value<ClassMap>(*json::parse_value(b.text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, b.error);
  }
}

using music_model::Confidence;

// Only plain fields are set; the optionals stay none and the four picture texts empty. kBareHead
// spells out this item, so the two must change together.
SampleItem bare() {
  SampleItem s;
  s.id = "a1";
  s.rel_path = "x.wav";
  s.abs_path = "/lib/x.wav";
  s.file_name = "x.wav";
  s.size_bytes = 9;
  s.sample_class = SampleClass::Kick;
  s.confidence = Confidence::High;
  s.reason = "Named kick";
  s.suggested_name = "Kick 01.wav";
  return s;
}

// Gives a value to everything bare() leaves unset, and turns the class into Loop to go with
// `loop_part`. A field left out here would go unnoticed by the round trips below.
SampleItem full() {
  SampleItem s = bare();
  s.pack = "Pack";
  s.modified_unix = 1700000000;
  s.sample_class = SampleClass::Loop;
  s.loop_part = "Drum";
  s.duration_secs = 12.0;
  s.sample_rate = 44100;
  s.channels = 2;
  s.bpm = 128.0f;
  s.bpm_confidence = Confidence::Medium;
  s.key = lexicon::MusicalKey{"C", lexicon::Mode::Minor};
  s.key_confidence = Confidence::Low;
  s.file_hash = "00112233445566778899aabbccddeeff";
  s.audio_hash = "ffeeddccbbaa99887766554433221100";
  s.problem = "Too long for a one-shot";
  s.ear = "0a0b";
  s.look = "bright";
  s.peak = 0.75f;
  s.level_db = -12.5f;
  s.wave = "7f80";
  s.shape = "01";
  return s;
}

// The written form of bare() up to `suggestedName`, the last of the 22 fields that the array form
// requires. It has no closing brace, so each test can add its own tail.
constexpr const char* kBareHead =
    R"({"id":"a1","relPath":"x.wav","absPath":"/lib/x.wav","fileName":"x.wav","pack":null,"sizeBytes":9,)"
    R"("modifiedUnix":null,"class":"kick","confidence":"high","reason":"Named kick","loopPart":null,)"
    R"("durationSecs":null,"sampleRate":null,"channels":null,"bpm":null,"bpmConfidence":null,"key":null,)"
    R"("keyConfidence":null,"fileHash":null,"audioHash":null,"problem":null,"suggestedName":"Kick 01.wav")";

TEST(SampleItem, AbsentValuesAreNullAndEmptyPictureTextsAreLeftOut) {
  // An absent `peak` or `levelDb` is still written as null, while `ear`, `look`, `wave` and
  // `shape` disappear when empty.
  EXPECT_EQ(*write_item(bare()), std::string(kBareHead) + R"(,"peak":null,"levelDb":null})");
  SampleItem pictures = bare();
  pictures.wave = "ab";
  pictures.shape = "cd";
  EXPECT_EQ(*write_item(pictures),
            std::string(kBareHead) + R"(,"peak":null,"levelDb":null,"wave":"ab","shape":"cd"})");
  // A number that isn't finite has room to be absent: it is written null and reads back as none.
  SampleItem nan = bare();
  // NaN is unequal even to itself, so the result is compared with bare(), whose `bpm` is none, and
  // not with the item that was written.
  nan.bpm = std::numeric_limits<float>::quiet_NaN();
  auto back = json::read_text<SampleItem>(*write_item(nan));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, bare());
}

TEST(SampleItem, RoundTripsThroughObjectAndArrayForms) {
  auto back = json::read_text<SampleItem>(*write_item(full()));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full());

  // Builds the array form from the object form by picking the values in table order. It must start
  // from full(), as bare() would leave the empty picture texts out and the lookup would not find
  // them.
  auto tree = json::parse_value(*write_item(full()));
  json::Value::Array values;
  for (const char* key :
       {"id",           "relPath",   "absPath",    "fileName",      "pack",     "sizeBytes",
        "modifiedUnix", "class",     "confidence", "reason",        "loopPart", "durationSecs",
        "sampleRate",   "channels",  "bpm",        "bpmConfidence", "key",      "keyConfidence",
        "fileHash",     "audioHash", "problem",    "suggestedName", "ear",      "look",
        "peak",         "levelDb",   "wave",       "shape"})
    values.push_back(*tree->find(key));
  auto all = json::read_text<SampleItem>(json::write_value(json::Value(values)));
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(*all, full());

  // Cuts the array after `suggestedName`. The six values lost are `ear`, `look`, `peak`,
  // `levelDb`, `wave` and `shape`, the same six that `want` clears below.
  values.resize(22);
  auto short_form = json::read_text<SampleItem>(json::write_value(json::Value(values)));
  ASSERT_TRUE(short_form) << short_form.error().text();
  SampleItem want = full();
  want.ear = want.look = want.wave = want.shape = "";
  want.peak.reset();
  want.level_db.reset();
  EXPECT_EQ(*short_form, want);

  // One fewer drops `suggestedName`, which has no default. The message still counts all 28 fields,
  // not the 22 that would have been enough.
  values.resize(21);
  auto too_short = json::read_text<SampleItem>(json::write_value(json::Value(values)));
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error().message, "invalid length 21, expected struct SampleItem with 28 elements");
}

TEST(SampleItem, Refusals) {
  // Leaves out the last six keys. The successful reads at the end of this test start from this
  // text too, so an object may lack them as well.
  const std::string ok = std::string(kBareHead) + "}";
  // Works on a copy, so each case differs from the good text in one place. `from` must occur in
  // it: a failed find gives npos, and std::string::replace then throws.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = ok;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Bad {
    std::string text;
    const char* error;
  };
  // The numbers sit just outside their types: -1 for an unsigned size, and 4294967296, one more
  // than a 32-bit rate can hold. 2.0 is refused for an integer although it is whole. `ear` may be
  // missing, but a null in its place is an error.
  for (const Bad& b : {
           Bad{replace(R"("reason":"Named kick",)", ""), "missing field `reason`"},
           Bad{replace(R"("class":"kick")", R"("class":"Kick")"),
               "unknown variant `Kick`, expected one of `kick`, `snare`, `hat`, `clap`, `bass808`, `perc`, "
               "`vocalChop`, `fx`, `loop`, `other`"},
           Bad{replace(R"("sizeBytes":9)", R"("sizeBytes":-1)"), "invalid value: integer `-1`, expected u64"},
           Bad{replace(R"("sampleRate":null)", R"("sampleRate":4294967296)"),
               "invalid value: integer `4294967296`, expected u32"},
           Bad{replace(R"("channels":null)", R"("channels":2.0)"),
               "invalid type: floating point `2.0`, expected u16"},
           Bad{replace(R"("suggestedName")", R"("ear":null,"suggestedName")"),
               "invalid type: null, expected a string"},
           Bad{replace(R"("bpmConfidence":null)", R"("bpmConfidence":"sure")"),
               "unknown variant `sure`, expected one of `low`, `medium`, `high`"},
       }) {
    SCOPED_TRACE(b.text);
    auto r = json::read_text<SampleItem>(b.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, b.error);
  }
  // With two required keys gone, the one that comes first in the table is reported: `id`, not
  // `reason`.
  std::string no_reason_no_id = replace(R"("reason":"Named kick",)", "");
  // 10 is the length of `"id":"a1",` with its comma, so what remains is still valid JSON.
  no_reason_no_id.replace(no_reason_no_id.find(R"("id":"a1",)"), 10, "");
  auto first = json::read_text<SampleItem>(no_reason_no_id);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "missing field `id`");

  // The opposite of the `channels` case: an integer is accepted where a floating-point number is
  // expected.
  auto whole = json::read_text<SampleItem>(replace(R"("durationSecs":null)", R"("durationSecs":12)"));
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->duration_secs, 12.0);
  EXPECT_EQ(
      json::read_text<SampleItem>(replace(R"("class":"kick")", R"("class":{"kick":null})"))->sample_class,
      SampleClass::Kick);
}

TEST(ItemMap, RoundTripsAndALaterKeyWins) {
  // Two items written from an unordered map may come out in either order; comparing the maps
  // instead of their text keeps the test free of that.
  const ItemMap items{{"x.wav", full()}, {"y.wav", bare()}};
  auto back = read_items(*write_items(items));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, items);

  SampleItem second = bare();
  second.id = "second";
  // Joined by hand because an ItemMap can't hold the same key twice, so writing one would not
  // produce this text.
  auto twice = read_items("{\"k\":" + *write_item(bare()) + ",\"k\":" + *write_item(second) + "}");
  ASSERT_TRUE(twice) << twice.error().text();
  EXPECT_EQ(twice->at("k").id, "second");
  auto not_map = read_items("[]");
  ASSERT_FALSE(not_map);
  EXPECT_EQ(not_map.error().message, "invalid type: sequence, expected a map");
}

}  // namespace
}  // namespace quor_core::samples
