// The learnt own-tags model and its tag layers as "own-tags.json" holds them.
#include "quor-core/tagging/own_tags.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::own_tags {
namespace {

constexpr const char* kMinimalLayer =
    R"({"field":"genre","value":"Ambient","examples":12,"others":30,"heldOutRight":0.75,"heldOutFound":0.5,"threshold":0.6,"used":true})";

TagLayer minimal_layer() {
  TagLayer l;
  l.field = metadata::Field::Genre;
  l.value = "Ambient";
  l.examples = 12;
  l.others = 30;
  l.held_out_right = 0.75f;
  l.held_out_found = 0.5f;
  l.threshold = 0.6f;
  l.used = true;
  return l;
}

OwnTags model_with(std::size_t dims) {
  OwnTags m;
  m.learnt_at_unix = 1700000000;
  m.folder = "/music/catalogue";
  m.files = 240;
  m.corrections = 3;
  m.mean.assign(dims, 0.25f);
  m.scale.assign(dims, 2.0f);
  TagLayer l = minimal_layer();
  l.sure = 0.9f;
  l.w.assign(dims, -0.5f);
  l.b = 0.125f;
  m.tags = {l, minimal_layer()};
  m.tags[1].used = false;
  m.tags[1].why_not = "Needs at least 8 files with this tag.";
  return m;
}

TEST(TagLayer, OptionalMembersAndTheShortArrayForm) {
  auto layer = json::read_text<TagLayer>(kMinimalLayer);
  ASSERT_TRUE(layer) << layer.error().text();
  EXPECT_EQ(*layer, minimal_layer());
  EXPECT_EQ(
      *json::write(*layer),
      R"({"field":"genre","value":"Ambient","examples":12,"others":30,"heldOutRight":0.75,"heldOutFound":0.5,)"
      R"("threshold":0.6,"sure":null,"used":true,"whyNot":null,"w":[],"b":0.0})");
  auto nine = json::read_text<TagLayer>(R"([{"genre":null},"Ambient",12,30,0.75,0.5,0.6,null,true])");
  ASSERT_TRUE(nine) << nine.error().text();
  EXPECT_EQ(*nine, minimal_layer());
  auto empty = json::read_text<std::vector<TagLayer>>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(TagLayer, Refusals) {
  const std::string ok = kMinimalLayer;
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = ok;
    s.replace(s.find(from), from.size(), to);
    return "[" + s + "]";
  };
  struct Bad {
    std::string text;
    const char* error;
  };
  for (const Bad& b : {
           Bad{R"([["genre","Ambient",12,30,0.75,0.5,0.6,null]])",
               "invalid length 8, expected struct TagLayer with 12 elements"},
           Bad{replace("12", "-1"), "invalid value: integer `-1`, expected usize"},
           Bad{replace("12", "2.5"), "invalid type: floating point `2.5`, expected usize"},
           Bad{replace("0.6", "null"), "invalid type: null, expected f32"},
           Bad{replace(R"("value":"Ambient")", R"("value":"Ambient","value":"x")"),
               "duplicate field `value`"},
           Bad{"{}", "invalid type: map, expected a sequence"},
           Bad{"[1]", "invalid type: integer `1`, expected struct TagLayer"},
           Bad{replace(R"("field":"genre")", R"("field":"Genre")"),
               "unknown variant `Genre`, expected one of `title`, `artist`, `album`, `composers`, "
               "`publishers`, "
               "`isrc`, `iswc`, `pro`, `catalogueNumber`, `description`, `bpm`, `key`, `genre`, `mood`, "
               "`instrumentation`, `versionType`, `explicit`, `vocals`, `tempoFeel`, `keywords`"},
       }) {
    SCOPED_TRACE(b.text);
    auto r = json::read_text<std::vector<TagLayer>>(b.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, b.error);
  }
  auto note =
      json::read_text<std::vector<TagLayer>>(replace(R"("used":true)", R"("used":true,"note":{"a":1})"));
  ASSERT_TRUE(note) << note.error().text();
  EXPECT_EQ(note->at(0), minimal_layer());
}

TEST(OwnTags, WritesEightKeysTagsLastAndRoundTrips) {
  OwnTags empty;
  empty.folder = "/c";
  EXPECT_EQ(
      *write_own_tags(empty),
      R"({"format":1,"learntAtUnix":0,"folder":"/c","files":0,"corrections":0,"mean":[],"scale":[],"tags":[]})");
  const OwnTags m = model_with(kEmbeddingSize);
  auto back = json::read_text<OwnTags>(*write_own_tags(m));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(usable_own_tags(*write_own_tags(m)), m);
}

TEST(OwnTags, OnlyAReadableFormatOneModelWithAFullMeanIsUsable) {
  const std::string full = *write_own_tags(model_with(kEmbeddingSize));
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string s = full;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string short_mean = *write_own_tags(model_with(511));
  struct Case {
    std::string text;
    bool reads;
    const char* what;
  };
  for (const Case& c : {
           Case{R"({"format":1,"learntAtUnix":5,"folder":"/c","files":1,"corrections":0,"tags":[]})", true,
                "no mean or scale: reads with empty lists"},
           Case{edit(R"("format":1)", R"("format":2)"), true, "format 2"},
           Case{short_mean, true, "511 means"},
           Case{edit(R"("corrections":3,)", ""), false, "no corrections"},
           Case{edit(R"("files":240)", R"("files":-1)"), false, "negative files"},
           Case{edit(R"("format":1)", R"("format":4294967296)"), false, "format beyond 32 bits"},
           Case{edit(R"("mean":[0.25,)", R"("mean":[null,)"), false, "null in the mean"},
           Case{"", false, "an empty file"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json::read_text<OwnTags>(c.text).has_value(), c.reads);
    EXPECT_FALSE(usable_own_tags(c.text));
  }
  auto notes = json::read_text<OwnTags>(edit(R"("format":1,)", R"("format":1,"notes":"x",)"));
  ASSERT_TRUE(notes) << notes.error().text();
  EXPECT_EQ(*notes, model_with(kEmbeddingSize));
}

TEST(OwnTags, ArrayFormNeedsAllEightValues) {
  auto eight = json::read_text<OwnTags>(R"([1,5,"/c",1,0,[],[],[]])");
  ASSERT_TRUE(eight) << eight.error().text();
  EXPECT_EQ(eight->folder, "/c");
  auto seven = json::read_text<OwnTags>(R"([1,5,"/c",1,0,[],[]])");
  ASSERT_FALSE(seven);
  EXPECT_EQ(seven.error().message, "invalid length 7, expected struct OwnTags with 8 elements");
}

TEST(OwnTags, WriterRefusesNumbersThatWouldNotReadBack) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    void (*spoil)(OwnTags&);
    const char* where;
  };
  for (const Case& c : {
           Case{[](OwnTags& m) { m.mean[3] = kNaN; }, "`mean`"},
           Case{[](OwnTags& m) { m.scale[0] = INFINITY; }, "`scale`"},
           Case{[](OwnTags& m) { m.tags[1].threshold = kNaN; }, "`tags[1].threshold`"},
           Case{[](OwnTags& m) { m.tags[0].w[7] = -INFINITY; }, "`tags[0].w`"},
       }) {
    SCOPED_TRACE(c.where);
    OwnTags m = model_with(8);
    c.spoil(m);
    auto refused = write_own_tags(m);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(c.where), std::string::npos) << refused.error().message;
    // The plain form writes null, which the reader refuses.
    EXPECT_FALSE(json::read_text<OwnTags>(*json::write(m)));
  }
  // A sure score has room to be absent: null reads back as none.
  OwnTags m = model_with(8);
  m.tags[0].sure = kNaN;
  auto back = json::read_text<OwnTags>(*write_own_tags(m));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_FALSE(back->tags[0].sure);
}

}  // namespace
}  // namespace quor_core::own_tags
