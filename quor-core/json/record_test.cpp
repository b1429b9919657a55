// Records read from text, parsed values and buffered content, and written in every layout.
#include "quor-core/json/record.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace quor_core::json {
namespace {

// Checks that records survive a trip through JSON and that bad input gives the exact error
// wording. The small types here each pair with a `json_enum` or `json_table` overload that returns
// a description built on first use, and the reading and writing calls are tested against those
// descriptions. Most value cases go through `One<V>`: a helper reads the text by one route, writes
// the record back and returns either that text or the error as a single string. The remaining
// tests call the readers and writers directly for array forms, defaults, layouts, number forms and
// escapes.
enum class Kind : std::uint8_t { Clipping, TruePeakOver, LongPause };
// The unnamed pointer only selects the overload by its type. The words stand in enumerator order,
// so `longPause`, the third, reads as the enumerator with value 2; reordering one list without the
// other would change what each word means.
const Enum& json_enum(const Kind*) {
  static const Enum e("Kind", {"clipping", "truePeakOver", "longPause"});
  return e;
}
// Two words are enough to reach the other wording for an unknown variant: "expected `major` or
// `minor`", where three words give "expected one of".
enum class Mode : std::uint8_t { Major, Minor };
const Enum& json_enum(const Mode*) {
  static const Enum e("Mode", {"major", "minor"});
  return e;
}

// A record of one field `v` of any kind, for the table of value cases.
template <class V>
struct One {
  // Value-initialised, so numbers begin at zero and containers empty before a read fills them.
  V v{};
};
template <class V>
const Table& json_table(const One<V>*) {
  // The `template` keyword is required because the type of `record<One<V>>` depends on V; without
  // it the `<` after `field` would parse as a comparison.
  static const Record<One<V>> t = record<One<V>>("One").template field<&One<V>::v>("v");
  return t;
}

// Neither member has a default, so an object must carry both keys and an array must carry both
// elements.
struct Waveform {
  std::vector<float> peaks;
  std::vector<float> rms;
};
const Table& json_table(const Waveform*) {
  // The order of the `field` calls fixes both the written order and the positions in the array
  // form. `{"rms":[0.25],"peaks":[1]}` is therefore written back with `peaks` first, and
  // `[[1],[0.25]]` puts 1 in `peaks`.
  static const Record<Waveform> t =
      record<Waveform>("Waveform").field<&Waveform::peaks>("peaks").field<&Waveform::rms>("rms");
  return t;
}

// Used inside vectors, where one list may mix elements given as objects with elements given as
// arrays.
struct Span {
  Kind kind{};
  double start_secs = 0;
  std::string worst;
};
const Table& json_table(const Span*) {
  // Keys are given as strings apart from the member names, which is how `start_secs` is read and
  // written as `startSecs`.
  static const Record<Span> t = record<Span>("Span")
                                    .field<&Span::kind>("kind")
                                    .field<&Span::start_secs>("startSecs")
                                    .field<&Span::worst>("worst");
  return t;
}

// The common kinds together, with defaults, optional values and omitted keys.
struct Asset {
  std::string name;
  std::filesystem::path path;
  bool loud = false;
  // The same 2 is passed to `defaults_to` in the table. The initializer serves an `Asset` built in
  // code, the table's value one read from JSON without the key.
  std::uint16_t channels = 2;
  std::int64_t offset = 0;
  float gain = 0;
  double length = 0;
  // A missing key in an object leaves this empty, and it is then written as null because the table
  // has no omit option for it.
  std::optional<double> bpm;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  Kind kind = Kind::Clipping;
  Waveform wave;
  std::vector<Span> spans;
};
const Table& json_table(const Asset*) {
  // Each option applies to the `field` call just before it, so moving a line changes which member
  // it governs. Reading and writing options are separate: `channels` has a default yet is still
  // written when it equals 2, while `loud` has a default and is also left out when false. The
  // expected lengths in the array tests count positions in this chain, from `name` at 0 to `spans`
  // at 12.
  static const Record<Asset> t = record<Asset>("Asset")
                                     .field<&Asset::name>("name")
                                     .field<&Asset::path>("path")
                                     .field<&Asset::loud>("loud")
                                     .defaulted()
                                     .omit_when_false()
                                     .field<&Asset::channels>("channels")
                                     .defaults_to(2)
                                     .field<&Asset::offset>("offset")
                                     .defaulted()
                                     .omit_when_zero()
                                     .field<&Asset::gain>("gain")
                                     .field<&Asset::length>("length")
                                     .field<&Asset::bpm>("bpm")
                                     .field<&Asset::note>("note")
                                     .omit_when_absent()
                                     .array_defaulted()
                                     .field<&Asset::tags>("tags")
                                     .defaulted()
                                     .omit_when_empty()
                                     .field<&Asset::kind>("kind")
                                     .defaulted()
                                     .field<&Asset::wave>("wave")
                                     .field<&Asset::spans>("spans")
                                     .defaulted();
  return t;
}

// The per-field options that change reading.
enum class Severity : std::uint8_t { MustPass, WarningOnly, Other };
const Enum& json_enum(const Severity*) {
  // `other(2)` makes the word at index 2 the fallback, so an unlisted word such as `unheardOf`
  // reads as `Other` and is written back as `other` instead of being refused.
  static const Enum e = Enum("Severity", {"mustPass", "warningOnly", "other"}).other(2);
  return e;
}
struct Rule {
  std::string id;
  // The initializer 0 differs from both table defaults, 1 for objects and 7 for arrays, so the
  // written record shows which of them was applied.
  std::uint32_t revision = 0;
  std::optional<std::string> note;
  Severity severity = Severity::MustPass;
};
const Table& json_table(const Rule*) {
  // `id` and its alias fill one member, so giving both counts as a repeat and is reported under
  // `id`. `required` makes the `note` key compulsory in an object although the member is optional;
  // an explicit null still satisfies it. `array_defaulted` lifts that demand in the array form, so
  // `["r"]` is accepted.
  static const Record<Rule> t = record<Rule>("Rule")
                                    .field<&Rule::id>("id")
                                    .alias("ruleId")
                                    .field<&Rule::revision>("revision")
                                    .defaults_to(1)
                                    .array_defaults_to(7)
                                    .field<&Rule::note>("note")
                                    .required()
                                    .array_defaulted()
                                    .field<&Rule::severity>("severity")
                                    .defaulted();
  return t;
}

// Errors keep their " at line ..." ending here. The result of `write` is dereferenced unchecked,
// so a case must read to a value that can be written.
template <class V>
std::string from_text(std::string_view text) {
  auto r = read_text<One<V>>(text);
  if (!r) return r.error().text();
  return *write(*r);
}

// Reads by way of a parsed tree, which no longer knows positions, so read errors carry none. The
// "unparsed: " prefix keeps a failure to parse from being mistaken for a failure to read.
template <class V>
std::string from_value(std::string_view text) {
  auto v = parse_value(text);
  if (!v) return "unparsed: " + v.error().text();
  auto r = read_value<One<V>>(*v);
  if (!r) return r.error().text();
  return *write(*r);
}

// Same path over buffered content. It differs from the tree in keeping both entries of a repeated
// key, which lets the record reader refuse them.
template <class V>
std::string from_content(std::string_view text) {
  auto v = parse_content(text);
  if (!v) return "unparsed: " + v.error().text();
  auto r = read_content<One<V>>(*v);
  if (!r) return r.error().text();
  return *write(*r);
}

// Plain function pointers hide V, so cases for many different types fit in one array. The views
// refer to string literals, which outlive the table.
struct ValueCase {
  std::string (*text)(std::string_view);
  std::string (*tree)(std::string_view);
  std::string_view json;
  std::string_view result;    // the record written back, or the error without position
  std::string_view position;  // " at line ..." of the error from text; empty for a success
};

// Instantiates both routes for V. Leaving out `position` marks the case as a success, so a case
// that expects an error has to give one.
template <class V>
constexpr ValueCase kind(std::string_view json, std::string_view result, std::string_view position = "") {
  return ValueCase{&from_text<V>, &from_value<V>, json, result, position};
}

TEST(Values, EachKindAcceptsAndRefusesAsItShould) {
  using u8 = std::uint8_t;
  using u16 = std::uint16_t;
  using u32 = std::uint32_t;
  using u64 = std::uint64_t;
  using i32 = std::int32_t;
  using i64 = std::int64_t;
  using Path = std::filesystem::path;
  // The column counts the characters consumed when reading stopped. `{"v":1}` fails as a string at
  // 6, with the digit read, while `{"v":[1]}` fails at 5, with the bracket still ahead. Several
  // cases sit on a limit: 18446744073709551616 is one past u64 and so becomes a floating point
  // number, `-0` does too, 16777217 rounds to 16777216 as a float, and 1e39 exceeds float and is
  // written as null. The repeated `b` in the map case keeps its last value, 3.
  const ValueCase cases[] = {
      kind<std::string>(R"({"v":"a\tb"})", R"({"v":"a\tb"})"),
      kind<std::string>(R"({"v":null})", "invalid type: null, expected a string", " at line 1 column 9"),
      kind<std::string>(R"({"v":1})", "invalid type: integer `1`, expected a string", " at line 1 column 6"),
      kind<std::string>(R"({"v":[1]})", "invalid type: sequence, expected a string", " at line 1 column 5"),
      kind<std::string>(R"({"v":{}})", "invalid type: map, expected a string", " at line 1 column 5"),
      kind<std::string>(R"({})", "missing field `v`", " at line 1 column 2"),
      kind<Path>(R"({"v":"/a/b"})", R"({"v":"/a/b"})"),
      kind<Path>(R"({"v":false})", "invalid type: boolean `false`, expected path string",
                 " at line 1 column 10"),
      kind<bool>(R"({"v":true})", R"({"v":true})"),
      kind<bool>(R"({"v":"true"})", R"(invalid type: string "true", expected a boolean)",
                 " at line 1 column 11"),
      kind<bool>(R"({"v":1})", "invalid type: integer `1`, expected a boolean", " at line 1 column 6"),
      kind<u8>(R"({"v":255})", R"({"v":255})"),
      kind<u8>(R"({"v":256})", "invalid value: integer `256`, expected u8", " at line 1 column 8"),
      kind<u16>(R"({"v":65535})", R"({"v":65535})"),
      kind<u16>(R"({"v":65536})", "invalid value: integer `65536`, expected u16", " at line 1 column 10"),
      kind<u16>(R"({"v":-1})", "invalid value: integer `-1`, expected u16", " at line 1 column 7"),
      kind<u32>(R"({"v":5.0})", "invalid type: floating point `5.0`, expected u32", " at line 1 column 8"),
      kind<u32>(R"({"v":1e3})", "invalid type: floating point `1000.0`, expected u32", " at line 1 column 8"),
      kind<u32>(R"({"v":1.5})", "invalid type: floating point `1.5`, expected u32", " at line 1 column 8"),
      kind<u32>(R"({"v":4294967296})", "invalid value: integer `4294967296`, expected u32",
                " at line 1 column 15"),
      kind<u64>(R"({"v":18446744073709551615})", R"({"v":18446744073709551615})"),
      kind<u64>(R"({"v":18446744073709551616})",
                "invalid type: floating point `1.8446744073709552e+19`, expected u64",
                " at line 1 column 25"),
      kind<u64>(R"({"v":-1})", "invalid value: integer `-1`, expected u64", " at line 1 column 7"),
      kind<i32>(R"({"v":-2147483649})", "invalid value: integer `-2147483649`, expected i32",
                " at line 1 column 16"),
      kind<i64>(R"({"v":-9223372036854775808})", R"({"v":-9223372036854775808})"),
      kind<i64>(R"({"v":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64",
                " at line 1 column 24"),
      kind<i64>(R"({"v":-0})", "invalid type: floating point `-0.0`, expected i64", " at line 1 column 7"),
      kind<double>(R"({"v":3})", R"({"v":3.0})"),
      kind<double>(R"({"v":-7})", R"({"v":-7.0})"),
      kind<double>(R"({"v":1e16})", R"({"v":1e+16})"),
      kind<double>(R"({"v":null})", "invalid type: null, expected f64", " at line 1 column 9"),
      kind<float>(R"({"v":0.1})", R"({"v":0.1})"),
      kind<float>(R"({"v":16777217})", R"({"v":16777216.0})"),
      kind<float>(R"({"v":1e39})", R"({"v":null})"),
      kind<float>(R"({"v":"1"})", R"(invalid type: string "1", expected f32)", " at line 1 column 8"),
      kind<std::optional<double>>(R"({"v":null})", R"({"v":null})"),
      kind<std::optional<double>>(R"({})", R"({"v":null})"),
      kind<std::optional<double>>(R"({"v":2})", R"({"v":2.0})"),
      kind<std::optional<double>>(R"({"v":"x"})", R"(invalid type: string "x", expected f64)",
                                  " at line 1 column 8"),
      kind<std::vector<float>>(R"({"v":[1,0.5]})", R"({"v":[1.0,0.5]})"),
      kind<std::vector<float>>(R"({"v":[1,null]})", "invalid type: null, expected f32",
                               " at line 1 column 12"),
      kind<std::vector<float>>(R"({"v":{}})", "invalid type: map, expected a sequence",
                               " at line 1 column 5"),
      kind<std::map<std::string, u32>>(R"({"v":{"b":1,"a":2,"b":3}})", R"({"v":{"a":2,"b":3}})"),
      kind<std::map<std::string, u32>>(R"({"v":[]})", "invalid type: sequence, expected a map",
                                       " at line 1 column 5"),
      kind<std::map<Kind, u32>>(R"({"v":{"longPause":1,"clipping":2}})",
                                R"({"v":{"clipping":2,"longPause":1}})"),
      kind<std::map<Kind, u32>>(
          R"({"v":{"wave":1}})",
          "unknown variant `wave`, expected one of `clipping`, `truePeakOver`, `longPause`",
          " at line 1 column 12"),
      kind<std::pair<u64, u64>>(R"({"v":[1,2]})", R"({"v":[1,2]})"),
      kind<std::pair<u64, u64>>(R"({"v":[1]})", "invalid length 1, expected a tuple of size 2",
                                " at line 1 column 8"),
      kind<std::pair<u64, u64>>(R"({"v":{}})", "invalid type: map, expected a tuple of size 2",
                                " at line 1 column 5"),
      kind<std::tuple<u8, bool, std::string>>(R"({"v":[1,true,"x"]})", R"({"v":[1,true,"x"]})"),
      kind<std::tuple<u8, bool, std::string>>(
          R"({"v":[1,true]})", "invalid length 2, expected a tuple of size 3", " at line 1 column 13"),
      kind<std::tuple<u8, bool, std::string>>(
          R"({"v":[1,"x","y"]})", R"(invalid type: string "x", expected a boolean)", " at line 1 column 11"),
      kind<std::monostate>(R"({"v":null})", R"({"v":null})"),
      kind<std::monostate>(R"({"v":0})", "invalid type: integer `0`, expected unit", " at line 1 column 6"),
      kind<Kind>(R"({"v":"truePeakOver"})", R"({"v":"truePeakOver"})"),
      kind<Kind>(R"({"v":{"longPause":null}})", R"({"v":"longPause"})"),
      kind<Kind>(R"({"v":"TruePeakOver"})",
                 "unknown variant `TruePeakOver`, expected one of `clipping`, `truePeakOver`, `longPause`",
                 " at line 1 column 19"),
      kind<Mode>(R"({"v":"dorian"})", "unknown variant `dorian`, expected `major` or `minor`",
                 " at line 1 column 13"),
      kind<std::optional<Mode>>(R"({"v":null})", R"({"v":null})"),
      kind<Waveform>(R"({"v":{"rms":[0.25],"peaks":[1]}})", R"({"v":{"peaks":[1.0],"rms":[0.25]}})"),
      kind<Waveform>(R"({"v":[[1],[0.25]]})", R"({"v":{"peaks":[1.0],"rms":[0.25]}})"),
      kind<Waveform>(R"({"v":[[1]]})", "invalid length 1, expected struct Waveform with 2 elements",
                     " at line 1 column 10"),
      kind<Waveform>(R"({"v":{"peaks":[],"zzz":{"a":[1,{"b":null}]},"rms":[]}})",
                     R"({"v":{"peaks":[],"rms":[]}})"),
      kind<Waveform>(R"({"v":"wave"})", R"(invalid type: string "wave", expected struct Waveform)",
                     " at line 1 column 11"),
      kind<Waveform>(R"({"v":{"peaks":[]}})", "missing field `rms`", " at line 1 column 17"),
      kind<std::vector<Span>>(
          R"({"v":[{"worst":"x","startSecs":1,"kind":"clipping"},["longPause",2.5,"y"]]})",
          R"({"v":[{"kind":"clipping","startSecs":1.0,"worst":"x"},)"
          R"({"kind":"longPause","startSecs":2.5,"worst":"y"}]})"),
  };
  for (const ValueCase& c : cases) {
    // An empty position is the only sign of an expected success; the result text itself is not
    // examined.
    const bool ok = c.position.empty();
    EXPECT_EQ(c.text(c.json), ok ? std::string(c.result) : std::string(c.result) + std::string(c.position))
        << c.json;
    // The tree route must match the result alone, for successes and errors alike.
    EXPECT_EQ(c.tree(c.json), c.result) << c.json;
  }
}

// An enumeration may be a plain string or an object whose single key is the word and whose value
// is null. These cases probe the edges of the object form, where the routes report different
// errors.
TEST(Values, EnumerationFormsDifferBySource) {
  // From text a word given as neither string nor object is "expected value"; from a parsed value
  // or content it is the wrong kind.
  EXPECT_EQ(from_text<Kind>(R"({"v":3})"), "expected value at line 1 column 6");
  EXPECT_EQ(from_value<Kind>(R"({"v":3})"), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(from_text<Kind>(R"({"v":null})"), "expected value at line 1 column 6");
  // The word is accepted first and its value checked after, so the complaint is about the 1 at
  // column 18.
  EXPECT_EQ(from_text<Kind>(R"({"v":{"clipping":1}})"),
            "invalid type: integer `1`, expected unit at line 1 column 18");
  EXPECT_EQ(from_value<Kind>(R"({"v":{"clipping":1}})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(from_text<Kind>(R"({"v":{}})"), "expected value at line 1 column 7");
  // The tree can count its keys before reading, so none and two give the same message.
  EXPECT_EQ(from_value<Kind>(R"({"v":{}})"), "invalid value: map, expected map with a single key");
  // Text reads the first pair and then needs the closing brace. It stops at column 21, the end of
  // the first null, without looking at the second word.
  EXPECT_EQ(from_text<Kind>(R"({"v":{"clipping":null,"longPause":null}})"),
            "expected value at line 1 column 21");
  EXPECT_EQ(from_value<Kind>(R"({"v":{"clipping":null,"longPause":null}})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(from_text<Kind>(R"({"v":{1:null}})"), "key must be a string at line 1 column 7");
  // Content accepts an empty object in place of null as the value beside the word.
  EXPECT_EQ(from_content<Kind>(R"({"v":{"clipping":{}}})"), R"({"v":"clipping"})");
}

TEST(Records, RepeatedKeysAreRefusedFromTextAndContentOnly) {
  // Column 10 is the closing quote of the second key, so text refuses the repeat before reading
  // its value. The tree has kept only the last value by the time the record is read, hence 2.
  const std::string_view twice = R"({"v":1,"v":2})";
  EXPECT_EQ(from_text<std::uint32_t>(twice), "duplicate field `v` at line 1 column 10");
  EXPECT_EQ(from_value<std::uint32_t>(twice), R"({"v":2})");
  EXPECT_EQ(from_content<std::uint32_t>(twice), "duplicate field `v`");
  // Equal values are refused alike; a repeated unknown key is skipped.
  EXPECT_EQ(from_text<std::uint32_t>(R"({"v":1, "v" :1})"), "duplicate field `v` at line 1 column 12");
  // `x` is not a field of the record, so its two values may even differ in type.
  EXPECT_EQ(from_text<std::uint32_t>(R"({"x":1,"v":3,"x":[2]})"), R"({"v":3})");
}

// Each case isolates one option of `Rule`. In the second, column 18 is the end of the key
// `ruleId`, though the message names `id`. `["r"]` shows the array defaults, and `[]` fails at
// length 0 because `id` has no default.
TEST(Records, FieldOptions) {
  struct Case {
    std::string_view text;
    std::string_view result;
  } cases[] = {
      {R"({"ruleId":"r","note":null})", R"({"id":"r","revision":1,"note":null,"severity":"mustPass"})"},
      {R"({"id":"r","ruleId":"s","note":null})", "duplicate field `id` at line 1 column 18"},
      {R"({"id":"r"})", "missing field `note` at line 1 column 10"},
      {R"({"id":"r","note":"n","severity":"unheardOf"})",
       R"({"id":"r","revision":1,"note":"n","severity":"other"})"},
      {R"(["r"])", R"({"id":"r","revision":7,"note":null,"severity":"mustPass"})"},
      {R"([])", "invalid length 0, expected struct Rule with 4 elements at line 1 column 2"},
  };
  for (const Case& c : cases) {
    auto r = read_text<Rule>(c.text);
    // Success and failure are folded into one string, so a read that unexpectedly fails shows its
    // message in the test output.
    EXPECT_EQ(r ? *write(*r) : r.error().text(), c.result) << c.text;
  }
}

// Blank characters may surround the record, but nothing else may.
TEST(Records, TextAroundTheRecord) {
  EXPECT_EQ(read_text<Waveform>("").error().text(), "EOF while parsing a value at line 1 column 0");
  // A byte order mark is not skipped; it is refused as the start of a value at column 1.
  EXPECT_EQ(read_text<Waveform>("\xEF\xBB\xBF{\"peaks\":[],\"rms\":[]}").error().text(),
            "expected value at line 1 column 1");
  // The record ends at column 21 and the blank after it is allowed, so the error points at the `x`
  // in column 23.
  EXPECT_EQ(read_text<Waveform>("{\"peaks\":[],\"rms\":[]} x").error().text(),
            "trailing characters at line 1 column 23");
  EXPECT_TRUE(read_text<Waveform>(" \r\n\t{\"peaks\":[],\"rms\":[]}\n\n"));
  // A bare null is valid JSON of the wrong kind, so this is a type error, placed after its four
  // characters.
  EXPECT_EQ(read_text<Waveform>("null").error().text(),
            "invalid type: null, expected struct Waveform at line 1 column 4");
}

TEST(Records, ArrayFormsCountTheFirstMemberWithoutADefault) {
  // name, path: required; then loud, channels, offset defaulted; gain required.
  const std::string_view short_form = R"(["a","/p",true])";
  // The array holds 3 elements, yet the length reported is 5: `channels` at index 3 and `offset`
  // at index 4 take defaults, and `gain` at index 5 is the first that cannot.
  EXPECT_EQ(read_text<Asset>(short_form).error().text(),
            "invalid length 5, expected struct Asset with 13 elements at line 1 column 15");
  auto v = parse_value(short_form);
  EXPECT_EQ(read_value<Asset>(*v).error().text(), "invalid length 5, expected struct Asset with 13 elements");

  // Too many: each source has its own wording.
  const std::string_view long_form = R"([[1],[2],[3]])";
  // With both members filled, text expects the closing bracket. It finds a comma and then another
  // element at column 10, and so never learns how many there are.
  EXPECT_EQ(read_text<Waveform>(long_form).error().text(), "trailing characters at line 1 column 10");
  // The same comma followed directly by the bracket gets its own message.
  EXPECT_EQ(read_text<Waveform>(R"([[1],[2],])").error().text(), "trailing comma at line 1 column 10");
  // The tree and the content know the full count, so both report 3.
  EXPECT_EQ(read_value<Waveform>(*parse_value(long_form)).error().text(),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(read_content<Waveform>(*parse_content(long_form)).error().text(),
            "invalid length 3, expected 2 elements in sequence");
  using Pair = std::pair<int, int>;
  // A tuple read from content is held to its length in the same way as a record.
  EXPECT_EQ(read_content<Pair>(*parse_content("[1,2,3]")).error().text(),
            "invalid length 3, expected 2 elements in sequence");
}

TEST(Records, OptionalMembersInTheArrayForm) {
  // "bpm" (optional) is required in the array form; "note" is defaulted there.
  const std::string_view through_length = R"(["a","/p",false,2,0,1.5,10])";
  EXPECT_EQ(read_text<Asset>(through_length).error().text(),
            "invalid length 7, expected struct Asset with 13 elements at line 1 column 27");
  // Twelve elements for thirteen members: only `spans` is left out, and it has a default. `wave`
  // is itself given in array form.
  auto full = read_text<Asset>(R"(["a","/p",false,1,0,1.5,10,null,null,[],"longPause",[[],[]]])");
  // Stops the test on a failed read, since the lines below dereference the result.
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->channels, 1);
  EXPECT_EQ(full->kind, Kind::LongPause);
  // Past "bpm", the defaulted members are skipped over up to the required "wave".
  auto up_to_bpm = read_text<Asset>(R"(["a","/p",false,1,0,1.5,10,120])");
  // Eight elements are given. `note`, `tags` and `kind` at 8 to 10 take defaults, and `wave` at 11
  // does not, hence length 11.
  EXPECT_EQ(up_to_bpm.error().text(),
            "invalid length 11, expected struct Asset with 13 elements at line 1 column 31");
}

TEST(Records, MissingMembersTakeTheirDefaultsAndTheFirstRequiredOneFails) {
  // The keys run against the table's order, to show that an object may list them in any order
  // while the output follows the table.
  auto a = read_text<Asset>(R"({"wave":{"peaks":[],"rms":[]},"length":2,"gain":1,"path":"/x","name":"n"})");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->channels, 2);
  EXPECT_FALSE(a->bpm);
  // `loud`, `offset`, `note` and `tags` are missing because their omit options match the values.
  // `channels`, `kind` and `spans` also hold defaults but have no such option, so they are
  // written.
  EXPECT_EQ(*write(*a), R"({"name":"n","path":"/x","channels":2,"gain":1.0,"length":2.0,"bpm":null,)"
                        R"("kind":"clipping","wave":{"peaks":[],"rms":[]},"spans":[]})");
  // A wrong type is reported as soon as it is met, ahead of the missing `name`, which is looked
  // for only once the object ends.
  EXPECT_EQ(read_text<Asset>(R"({"wave":1})").error().text(),
            "invalid type: integer `1`, expected struct Waveform at line 1 column 9");
  EXPECT_EQ(read_text<Asset>("{\n\"length\":2\n}").error().text(), "missing field `name` at line 3 column 1");
  EXPECT_EQ(read_value<Asset>(*parse_value(R"({"name":"x"})")).error().text(), "missing field `path`");
  // A defaulted member still refuses null.
  EXPECT_EQ(read_value<Asset>(*parse_value(R"({"channels":null})")).error().text(),
            "invalid type: null, expected u16");
}

// Fills the record so that one output covers nesting, empty and non-empty lists, an omitted
// `offset` and a value JSON cannot express.
TEST(Writers, PrettyLayouts) {
  Asset a;
  a.name = "kick";
  a.path = "/s/kick.wav";
  a.loud = true;
  // Written with the shortest digits that identify the float, so it appears as 0.1 and not as its
  // longer double expansion.
  a.gain = 0.1f;
  a.length = 1e15;
  // JSON has no NaN, so a present value that is not a number is written as null, just like an
  // absent one.
  a.bpm = std::numeric_limits<double>::quiet_NaN();
  a.note = "é/\x7F\x0b";
  a.tags = {"one"};
  a.wave.peaks = {0.5f};
  // The raw string is broken around 0x7F because escapes are not interpreted inside it. Empty
  // lists stay on one line as `[]`.
  const std::string pretty = R"({
  "name": "kick",
  "path": "/s/kick.wav",
  "loud": true,
  "channels": 2,
  "gain": 0.1,
  "length": 1000000000000000.0,
  "bpm": null,
  "note": "é/)"
                             "\x7F"
                             R"(\u000b",
  "tags": [
    "one"
  ],
  "kind": "clipping",
  "wave": {
    "peaks": [
      0.5
    ],
    "rms": []
  },
  "spans": []
})";
  EXPECT_EQ(*write(a, Layout::Pretty), pretty);
  // Same content with keys in alphabetical order; only the order of members changes, not the order
  // of list elements.
  const std::string sorted = R"({
  "bpm": null,
  "channels": 2,
  "gain": 0.1,
  "kind": "clipping",
  "length": 1000000000000000.0,
  "loud": true,
  "name": "kick",
  "note": "é/)"
                             "\x7F"
                             R"(\u000b",
  "path": "/s/kick.wav",
  "spans": [],
  "tags": [
    "one"
  ],
  "wave": {
    "peaks": [
      0.5
    ],
    "rms": []
  }
})";
  EXPECT_EQ(*write(a, Layout::PrettySorted), sorted);
  // The byte 0xFF cannot occur in UTF-8, so the path has no JSON string form and writing returns
  // an error instead of text.
  a.path = std::filesystem::path("/s/\xFF.wav");
  EXPECT_EQ(write(a).error().text(), "path contains invalid UTF-8 characters");
}

TEST(Writers, FloatForms) {
  // One value feeds both writers, because they switch to exponents at different sizes. 1e13 is
  // still written out as f64 but is `1e+13` as f32, and 1e-6 is an exponent as f64 but `0.000001`
  // as f32.
  struct Case {
    double value;
    std::string_view f64;
    std::string_view f32;
  } cases[] = {
      {1.0, "1.0", "1.0"},
      {0.1, "0.1", "0.1"},
      {100, "100.0", "100.0"},
      {123.25, "123.25", "123.25"},
      {1e12, "1000000000000.0", "1000000000000.0"},
      {1e13, "10000000000000.0", "1e+13"},
      {1e15, "1000000000000000.0", "1e+15"},
      {1e16, "1e+16", "1e+16"},
      {2.5e20, "2.5e+20", "2.5e+20"},
      {1e-5, "0.00001", "0.00001"},
      {1e-6, "1e-6", "0.000001"},
      {1e-7, "1e-7", "1e-7"},
      {1.5e-7, "1.5e-7", "1.5e-7"},
      {2.5e300, "2.5e+300", "null"},
      {123456789012345.0, "123456789012345.0", "1.2345679e+14"},
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {-1.5, "-1.5", "-1.5"},
      {std::numeric_limits<double>::infinity(), "null", "null"},
      {-std::numeric_limits<double>::infinity(), "null", "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null", "null"},
  };
  for (const Case& c : cases) {
    // Fresh strings for each case, since the writers append to what is already there.
    std::string d, f;
    append_f64(d, c.value);
    // The narrowing happens before writing, so the f32 column describes the nearest float:
    // 123456789012345 becomes `1.2345679e+14`.
    append_f32(f, static_cast<float>(c.value));
    EXPECT_EQ(d, c.f64) << c.value;
    EXPECT_EQ(f, c.f32) << c.value;
  }
}

TEST(Writers, StringEscapes) {
  std::string out;
  // The length 13 counts bytes, with the accented letter as two. `append_string` adds the
  // surrounding quotes itself.
  append_string(out, std::string_view("\"\\\b\f\n\r\t\x01\x1f/\x7F\xC3\xA9", 13));
  EXPECT_EQ(out, R"("\"\\\b\f\n\r\t\u0001\u001f/)"
                 "\x7F\xC3\xA9\"");
}

// Writing turns infinity and NaN into null, so the trip back depends on the type: an optional
// reads as empty, a plain double refuses the null.
TEST(Values, NonFiniteFloatsReadBackAsAbsentOnlyWhenOptional) {
  One<std::optional<double>> o{std::numeric_limits<double>::infinity()};
  auto text = *write(o);
  EXPECT_EQ(text, R"({"v":null})");
  EXPECT_FALSE(read_text<One<std::optional<double>>>(text)->v);
  EXPECT_EQ(read_text<One<double>>(text).error().text(),
            "invalid type: null, expected f64 at line 1 column 9");
  // Elements follow the same rule, which means this output could not be read back as a vector of
  // floats.
  One<std::vector<float>> list{{1.0f, std::numeric_limits<float>::quiet_NaN()}};
  EXPECT_EQ(*write(list), R"({"v":[1.0,null]})");
}

TEST(Records, RecordFileResultsCarryTheFailureAsAnInternalError) {
  auto read = read_result<One<std::uint8_t>>("{\"v\": 7}");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->v, 7);
  // The repeat is on the second line, where the key ends at column 3, so columns restart after a
  // line break.
  auto bad = read_result<One<std::uint8_t>>("{\"v\": 7,\n\"v\": 8}");
  ASSERT_FALSE(bad);
  // `display` puts "Internal error: " before the same message, position included, that `read_text`
  // gives.
  EXPECT_EQ(bad.error().display(), "Internal error: duplicate field `v` at line 2 column 3");

  EXPECT_EQ(write_result(One<std::string>{"x"}), "{\"v\":\"x\"}");
  // The same unwritable path as in the layout test, here to show that a failed write takes the
  // same error form as a failed read.
  auto unwritable = write_result(One<std::filesystem::path>{std::filesystem::path("/s/\xFF.wav")});
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().display(), "Internal error: path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace quor_core::json
