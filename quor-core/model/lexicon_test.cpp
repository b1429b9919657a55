// Groups, keys and lexicon terms as the caches, profiles and requests spell them.
#include "quor-core/model/lexicon.hpp"

#include <string>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::lexicon {
namespace {

// One field is enough to read a group as part of a record; RefusesOtherNamesListingAllTwelve uses
// it so that the refusal comes through a record's field and not from a bare Group.
struct Holder {
  Group group = Group::Unknown;
};
// The pointer parameter has no name and is not read: its type alone picks this overload. The table
// is built on the first call and kept for later ones, so the returned reference stays valid.
const json::Table& json_table(const Holder*) {
  // clang-format off
  static const json::Record<Holder> t = json::record<Holder>("Holder")
      .field<&Holder::group>("group");
  // clang-format on
  return t;
}

// The tail of the refusal message, compared word for word, so the order of the spellings matters
// as much as their number. Two of the twelve, `backingVocals` and `leadVocal`, are aliases that
// read as Group::Vocals.
constexpr const char* kTwelve =
    "one of `drums`, `bass`, `guitars`, `keys`, `synths`, `stringsBrass`, `backingVocals`, `leadVocal`, "
    "`vocals`, `fx`, `reference`, `unknown`";

// Runs the same text through both readers, straight from text and through a parsed value, and
// expects one group from the two. An alias is lost on the way out: "leadVocal" reads as
// Group::Vocals and is written "vocals".
TEST(Group, ReadsItsNamesAndTheVocalAliasesAndWritesItsOwnName) {
  struct Case {
    const char* text;
    Group group;
    const char* written;
  };
  // The last two cases use the map form, one key holding null, which means the same as the bare
  // word; aliases work there too.
  for (const Case& c : {Case{R"("drums")", Group::Drums, R"("drums")"},
                        Case{R"("stringsBrass")", Group::StringsBrass, R"("stringsBrass")"},
                        Case{R"("leadVocal")", Group::Vocals, R"("vocals")"},
                        Case{R"("backingVocals")", Group::Vocals, R"("vocals")"},
                        Case{R"({"unknown":null})", Group::Unknown, R"("unknown")"},
                        Case{R"({"leadVocal":null})", Group::Vocals, R"("vocals")"}}) {
    SCOPED_TRACE(c.text);
    auto g = json::read_text<Group>(c.text);
    ASSERT_TRUE(g) << g.error().text();
    EXPECT_EQ(*g, c.group);
    EXPECT_EQ(*json::write(*g), c.written);
    auto v = json::parse_value(c.text);
    auto from_value = json::read_value<Group>(*v);
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_EQ(*from_value, c.group);
  }
}

TEST(Group, RefusesOtherNamesListingAllTwelve) {
  // Near misses: wrong capitals, a singular, a plural, and a part of `stringsBrass`. Matching is
  // exact, so none of them falls back to Group::Unknown.
  for (const char* name : {"Drums", "vocal", "leadVocals", "strings", "Vocals"}) {
    SCOPED_TRACE(name);
    // For "Drums" the text becomes {"group":"Drums"}, which is valid JSON, so the failure can come
    // from the name alone.
    auto g = json::read_text<Holder>(std::string(R"({"group":")") + name + "\"}");
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message, std::string("unknown variant `") + name + "`, expected " + kTwelve);
  }
}

TEST(Group, RefusesMalformedEnumFormsFromTextAndValues) {
  struct Case {
    const char* text;
    const char* from_text;
    const char* from_value;
  };
  // The two readers word the same refusal differently. For 3 the text reader says just "expected
  // value", while the value reader already knows it holds an integer and names it. They agree on
  // {"drums":1}, where the name is good and the payload is not null.
  for (const Case& c : {Case{"3", "expected value", "invalid type: integer `3`, expected string or map"},
                        Case{R"({"drums":1})", "invalid type: integer `1`, expected unit",
                             "invalid type: integer `1`, expected unit"},
                        Case{"{}", "expected value", "invalid value: map, expected map with a single key"},
                        Case{R"({"drums":null,"bass":null})", "expected value",
                             "invalid value: map, expected map with a single key"}}) {
    SCOPED_TRACE(c.text);
    auto t = json::read_text<Group>(c.text);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, c.from_text);
    // The parse result is dereferenced without a check, so a case text must be valid JSON even
    // though it is no valid group.
    auto v = json::read_value<Group>(*json::parse_value(c.text));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, c.from_value);
  }
}

TEST(GroupMap, KeysReadByNameAliasesIncludedLastInByteOrderWins) {
  // A parsed value holds its keys in byte order, so "vocals" comes after "leadVocal".
  auto both = json::read_value<GroupMap>(*json::parse_value(R"({"vocals":"V","leadVocal":"L","drums":"D"})"));
  ASSERT_TRUE(both) << both.error().text();
  // Three keys leave two entries, because "vocals" and "leadVocal" both land on Group::Vocals and
  // the later one replaces "L" with "V".
  EXPECT_EQ(*both, (GroupMap{{Group::Drums, "D"}, {Group::Vocals, "V"}}));
  // "backingVocals" sorts before "leadVocal", so "L" is stored last and wins although it stands
  // first in the text.
  auto aliases = json::read_value<GroupMap>(*json::parse_value(R"({"leadVocal":"L","backingVocals":"B"})"));
  ASSERT_TRUE(aliases);
  EXPECT_EQ(aliases->at(Group::Vocals), "L");

  // Written in group order with the groups' own names.
  EXPECT_EQ(*json::write(GroupMap{{Group::Unknown, "u"}, {Group::Drums, "d"}, {Group::Vocals, "v"}}),
            R"({"drums":"d","vocals":"v","unknown":"u"})");

  EXPECT_TRUE(json::read_value<GroupMap>(*json::parse_value("{}"))->empty());
  // One unknown key fails the whole map instead of being skipped, with the same message that a bad
  // group value gives.
  auto strings = json::read_value<GroupMap>(*json::parse_value(R"({"strings":"x"})"));
  ASSERT_FALSE(strings);
  EXPECT_EQ(strings.error().message, std::string("unknown variant `strings`, expected ") + kTwelve);
  auto number = json::read_value<GroupMap>(*json::parse_value(R"({"drums":1})"));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message, "invalid type: integer `1`, expected a string");
  // An empty array is not taken for an empty map, unlike the "{}" above.
  auto not_map = json::read_value<GroupMap>(*json::parse_value("[]"));
  ASSERT_FALSE(not_map);
  EXPECT_EQ(not_map.error().message, "invalid type: sequence, expected a map");
}

TEST(MusicalKey, WritesTonicThenModeAndReadsObjectsAndArrays) {
  EXPECT_EQ(*json::write(MusicalKey{"F#", Mode::Minor}), R"({"tonic":"F#","mode":"minor"})");
  // Three spellings of one key: an object in the other key order, an array that gives tonic and
  // mode by position, and a mode in its map form.
  for (const char* text :
       {R"({"mode":"minor","tonic":"F#"})", R"(["F#","minor"])", R"({"tonic":"F#","mode":{"minor":null}})"}) {
    SCOPED_TRACE(text);
    auto k = json::read_text<MusicalKey>(text);
    ASSERT_TRUE(k) << k.error().text();
    EXPECT_EQ(*k, (MusicalKey{"F#", Mode::Minor}));
  }
  struct Bad {
    const char* text;
    const char* error;
  };
  // With two variants the message says "`major` or `minor`" and not "one of". A short array is
  // reported by its length, where a short object is reported by the missing field's name.
  for (const Bad& b :
       {Bad{R"({"tonic":"C"})", "missing field `mode`"}, Bad{R"({"mode":"major"})", "missing field `tonic`"},
        Bad{R"({"tonic":"C","mode":"Major"})", "unknown variant `Major`, expected `major` or `minor`"},
        Bad{R"({"tonic":1,"mode":"major"})", "invalid type: integer `1`, expected a string"},
        Bad{R"(["C"])", "invalid length 1, expected struct MusicalKey with 2 elements"}}) {
    SCOPED_TRACE(b.text);
    auto k = json::read_text<MusicalKey>(b.text);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().message, b.error);
  }
}

TEST(UserTerm, InstrumentIsOptionalAndWrittenAsNull) {
  // Each element covers another form: an object without "instrument" and with the group in map
  // form, an array by position with an alias, and an object with the unknown key "note", which is
  // ignored.
  auto t = json::read_value<std::vector<UserTerm>>(*json::parse_value(
      R"([{"term":"kik","group":{"drums":null}},["vox","leadVocal",null],{"term":"gtr","group":"guitars","instrument":"Electric","note":1}])"));
  ASSERT_TRUE(t) << t.error().text();
  // Must be an ASSERT, since the lines after it index the first three elements.
  ASSERT_EQ(t->size(), 3u);
  EXPECT_EQ((*t)[0], (UserTerm{"kik", Group::Drums, std::nullopt}));
  EXPECT_EQ((*t)[1], (UserTerm{"vox", Group::Vocals, std::nullopt}));
  EXPECT_EQ((*t)[2].instrument, "Electric");
  // What was read loosely is written in one form: a missing instrument becomes null, "leadVocal"
  // becomes "vocals", and "note" is gone.
  EXPECT_EQ(
      *json::write(*t),
      R"([{"term":"kik","group":"drums","instrument":null},{"term":"vox","group":"vocals","instrument":null},)"
      R"({"term":"gtr","group":"guitars","instrument":"Electric"}])");

  struct Bad {
    const char* text;
    const char* error;
  };
  // An object may leave out "instrument" but an array may not: two elements are refused, and the
  // place has to be filled with null. Too many elements give a message of their own.
  for (const Bad& b :
       {Bad{R"({"term":"x"})", "missing field `group`"}, Bad{R"({"group":"bass"})", "missing field `term`"},
        Bad{R"(["x","bass"])", "invalid length 2, expected struct UserTerm with 3 elements"},
        Bad{R"(["x","bass",null,1])", "invalid length 4, expected fewer elements in array"}}) {
    SCOPED_TRACE(b.text);
    auto u = json::read_value<UserTerm>(*json::parse_value(b.text));
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message, b.error);
  }
}

}  // namespace
}  // namespace quor_core::lexicon
