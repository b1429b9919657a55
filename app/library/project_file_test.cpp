// The project file's records.
#include "app/library/project_file.hpp"

#include <string>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_app {
namespace {

namespace json = quor_core::json;
using quor_core::lexicon::Group;

// A case that reads when it should fail yields "(read)", so the comparison shows a clear mismatch
// instead of asking a good result for its error.
template <class T>
std::string error_of(const json::Expected<T>& r) {
  return r ? std::string("(read)") : r.error().text();
}

// Covers both sides of each optional: "a1" has all its values, "b2" lacks order and instrument,
// and the meta lacks only its file count. The quotes in the second name have to be escaped when
// written.
ProjectFile sample_project() {
  ProjectFile p;
  p.root = "/Users/ann/Mixes/Rain";
  p.decisions["a1"] = {Group::Drums, "Kick", 1, "kick"};
  p.decisions["b2"] = {Group::StringsBrass, "Strings \"A\"", std::nullopt, std::nullopt};
  // Parsed with "keep" before "done" but expected below with "done" first: the order of keys
  // inside a clean-up value is not kept.
  p.clean["group:3"] = *json::parse_value(R"({"keep": ["x.wav", 2.5], "done": true})");
  // A null is a stored choice, not a missing one: the key must be written and come back.
  p.clean["pair:9"] = nullptr;
  p.meta.last_opened = 1765860000;
  p.meta.tracks = 12;
  return p;
}

TEST(ProjectFile, WrittenPrettyAndReadBack) {
  const ProjectFile p = sample_project();
  const auto text = project_text(p);
  ASSERT_TRUE(text);
  // Fixes the whole layout: two spaces a level, null for an absent "order", no "instrument" key
  // for "b2", and no line break after the last brace.
  EXPECT_EQ(*text, R"({
  "version": 1,
  "root": "/Users/ann/Mixes/Rain",
  "decisions": {
    "a1": {
      "group": "drums",
      "name": "Kick",
      "order": 1,
      "instrument": "kick"
    },
    "b2": {
      "group": "stringsBrass",
      "name": "Strings \"A\"",
      "order": null
    }
  },
  "clean": {
    "group:3": {
      "done": true,
      "keep": [
        "x.wav",
        2.5
      ]
    },
    "pair:9": null
  },
  "meta": {
    "lastOpened": 1765860000,
    "files": null,
    "tracks": 12
  }
})");
  const auto back = project_from_text(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, p);

  // The interface gets the same record compact.
  EXPECT_EQ(
      *json::write(ProjectFile{1, "/r", {}, {}, {}}),
      R"({"version":1,"root":"/r","decisions":{},"clean":{},"meta":{"lastOpened":null,"files":null,"tracks":null}})");

  ProjectFile bad;
  // The byte 0xff never occurs in UTF-8. The path itself can hold it, so the failure comes only
  // when the project is written.
  bad.root = std::string("/x\xff");
  EXPECT_EQ(error_of(project_text(bad)), "path contains invalid UTF-8 characters");
}

TEST(ProjectFile, WhatTheReaderTakes) {
  // Keys may come in any order, "theme" is skipped with all it holds, and version 7 is taken as it
  // stands: the reader does not judge the number.
  const auto least = project_from_text(R"({"root": "/a", "version": 7, "theme": {"x": [1]}})");
  ASSERT_TRUE(least) << least.error().text();
  EXPECT_EQ(*least, (ProjectFile{7, "/a", {}, {}, {}}));

  // Both arrays stop early: the outer one before "clean" and "meta", the inner one before
  // "instrument".
  const auto arr = project_from_text(R"([1, "/a", {"k": ["drums", "K", null]}])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->decisions.at("k"), (ArrangeDecision{Group::Drums, "K", std::nullopt, std::nullopt}));

  // The columns are part of the contract. A wrong plain value is reported at its last character,
  // so -1 gives column 14; a wrong array is reported just before its bracket, so "decisions" gives
  // 42 with the bracket at 43. A repeated key is reported at the end of its second name, here
  // column 35.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"version": 1})", "missing field `root` at line 1 column 14"},
      {R"({"root": "/a"})", "missing field `version` at line 1 column 14"},
      {R"({"version": 1, "root": "/a", "root": "/b"})", "duplicate field `root` at line 1 column 35"},
      {R"({"version": -1, "root": "/a"})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"version": 1, "root": "/a", "meta": null})",
       "invalid type: null, expected struct ProjectMeta at line 1 column 41"},
      {R"({"version": 1, "root": "/a", "decisions": []})",
       "invalid type: sequence, expected a map at line 1 column 42"},
      {R"({"version": 1, "root": "/a", "clean": "x"})",
       R"(invalid type: string "x", expected a map at line 1 column 41)"},
      {R"([1, "/a", {}, {}, {}, 0])", "trailing characters at line 1 column 23"},
      {R"({"version": 1, "root": "/a"} {})", "trailing characters at line 1 column 30"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(project_from_text(c.text)), c.error) << c.text;
}

TEST(ArrangeDecision, ReadAsAMapOfDecisions) {
  // "x" is an unknown key and is skipped. "b" comes twice, first as an object and then as an
  // array, to show that both forms may be mixed in one map.
  const auto d = decisions_from_text(
      R"({"a": {"group": "leadVocal", "name": "Lead", "order": 4, "instrument": null, "x": 1},)"
      R"( "b": {"group": "bass", "name": "B1"}, "b": ["backingVocals", "B2", 0, "bv"]})");
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_EQ(d->size(), 2u);
  // "leadVocal" and "backingVocals" both read as Group::Vocals, so the two decisions end in the
  // same group.
  EXPECT_EQ(d->at("a"), (ArrangeDecision{Group::Vocals, "Lead", 4, std::nullopt}));
  // The later "b" replaces the earlier one whole. Only map keys may repeat like this; a field of a
  // record given twice is an error.
  EXPECT_EQ(d->at("b"), (ArrangeDecision{Group::Vocals, "B2", 0, "bv"}));

  const auto v = decisions_from_value(*json::parse_value(R"({"a": {"group": "fx", "name": "Rise"}})"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->at("a"), (ArrangeDecision{Group::Fx, "Rise", std::nullopt, std::nullopt}));

  // Group names are matched with their case, so "Drums" fails where "drums" reads. 4294967296 is
  // one more than a u32 can hold. An array of two values is too short, since only the fourth may
  // be missing, and a fifth is trailing text.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"null", "invalid type: null, expected a map at line 1 column 4"},
      {R"({"a": {"group": "fx"}})", "missing field `name` at line 1 column 21"},
      {R"({"a": {"name": "n"}})", "missing field `group` at line 1 column 19"},
      {R"({"a": {"group": "Drums", "name": "n"}})",
       "unknown variant `Drums`, expected one of `drums`, `bass`, `guitars`, `keys`, `synths`, "
       "`stringsBrass`, "
       "`backingVocals`, `leadVocal`, `vocals`, `fx`, `reference`, `unknown` at line 1 column 23"},
      {R"({"a": {"group": "fx", "name": "n", "order": 4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 54"},
      {R"({"a": {"group": "fx", "name": "n", "order": 1.5}})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 47"},
      {R"({"a": ["fx", "n"]})",
       "invalid length 2, expected struct ArrangeDecision with 4 elements at line 1 column 17"},
      {R"({"a": ["fx", "n", 1, "i", 2]})", "trailing characters at line 1 column 27"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(decisions_from_text(c.text)), c.error) << c.text;
  // The same mistake as "[]" above, but without a position, because a parsed value no longer knows
  // its place in the text.
  EXPECT_EQ(error_of(decisions_from_value(*json::parse_value("[1]"))),
            "invalid type: sequence, expected a map");
}

TEST(ProjectMeta, EveryValueOptional) {
  // No key is required, so an empty object equals a fresh ProjectMeta.
  EXPECT_EQ(*meta_from_text("{}"), ProjectMeta{});
  EXPECT_EQ(*meta_from_text(R"({"lastOpened": null, "files": 3})"),
            (ProjectMeta{std::nullopt, 3, std::nullopt}));
  // In array form the place says which value is meant, so an absent count has to be written as
  // null and cannot be dropped.
  EXPECT_EQ(*meta_from_text("[5, null, 2]"), (ProjectMeta{5, std::nullopt, 2}));
  EXPECT_EQ(*meta_from_value(*json::parse_value(R"({"tracks": 9})")),
            (ProjectMeta{std::nullopt, std::nullopt, 9}));

  // null may stand for each value but not for the whole record. "[5, 1]" fails at column 6, the
  // closing bracket, where the third value is found missing.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"null", "invalid type: null, expected struct ProjectMeta at line 1 column 4"},
      {R"({"lastOpened": -5})", "invalid value: integer `-5`, expected u64 at line 1 column 17"},
      {R"({"lastOpened": 1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 18"},
      {R"({"files": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {"[5, 1]", "invalid length 2, expected struct ProjectMeta with 3 elements at line 1 column 6"},
      {R"({"files": 1, "files": 2})", "duplicate field `files` at line 1 column 20"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(meta_from_text(c.text)), c.error) << c.text;
  // A default Value is null, so it fails like the text "null", only without the position.
  EXPECT_EQ(error_of(meta_from_value(json::Value())), "invalid type: null, expected struct ProjectMeta");
}

}  // namespace
}  // namespace quor_app
