// Rule words (checked against the names the interface gives them), outcomes, severities, span
// kinds, spans and rule results in their JSON forms.
#include "quor-core/delivery/rule.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/base/text.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/testing/json_expect.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::delivery {
namespace {

using json_expect::error_of;
using json_expect::from_value;

// Every word is written as itself and reads back as its own value; the unknown-word error lists
// them all in declaration order.
template <class E>
void expect_words(const std::vector<std::string_view>& words, std::string_view expected_list) {
  // The index doubles as the enum value, so the words must be given in declaration order from 0; a
  // word out of place fails both the write and the read of its value.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const E value = static_cast<E>(i);
    EXPECT_EQ(*json::write(value), "\"" + std::string(words[i]) + "\"");
    auto back = json::read_text<E>("\"" + std::string(words[i]) + "\"");
    // Guards the dereference below. A failed assertion leaves only this helper, so the calling
    // test carries on with its next vocabulary.
    ASSERT_TRUE(back) << words[i];
    EXPECT_EQ(*back, value);
  }
  // The whole message is compared, position included: with its quotes the word `"nope"` is six
  // characters long, hence column 6.
  EXPECT_EQ(error_of(json::read_text<E>("\"nope\"")),
            "unknown variant `nope`, expected " + std::string(expected_list) + " at line 1 column 6");
}

// The interface shows the rule word of each result a check answers with by the name its own table
// gives it. The words in that table (read from the source tree) must be exactly the words the
// engine writes, and its names the labels the engine's documents use.
struct RuleTestInterfaceName {
  std::string word;
  std::string label;
};

// A file that cannot be opened yields an empty list rather than an error here; the caller's size
// check then stops the test and names the path.
std::vector<RuleTestInterfaceName> rule_test_interface_names() {
  std::ifstream in(tools::source_dir() / "ui/src/parts/ruleNames.js");
  // An entry is a whole line with an unquoted key of letters only, a single-quoted label and a
  // trailing comma. An entry in any other shape, such as one split over two lines or lacking its
  // last comma, is skipped and leaves the count short.
  static const std::regex entry(R"(^\s*([A-Za-z]+): '([^']*)',\s*$)");
  std::vector<RuleTestInterfaceName> names;
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, entry)) names.push_back({m[1].str(), m[2].str()});
  return names;
}

TEST(RuleWords, AreTheOnesTheInterfaceNamesWithTheSameLabels) {
  const auto names = rule_test_interface_names();
  // With as many entries as rules, finding each engine word below also rules out extra or repeated
  // entries in the interface's table: any such entry would leave some rule word without a name.
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kRuleCount)) << "ui/src/parts/ruleNames.js";
  std::vector<std::string> words;
  for (int i = 0; i < kRuleCount; ++i) {
    const auto rule = static_cast<Rule>(i);
    const std::string written = *json::write(rule);
    // Strips the JSON quotes: `"rms"` has 5 characters, so 3 are taken from index 1.
    const std::string word = written.substr(1, written.size() - 2);
    const auto named = std::ranges::find(names, word, &RuleTestInterfaceName::word);
    // Stops before `named` is dereferenced, since an end iterator has no label to compare.
    ASSERT_NE(named, names.end()) << "the interface has no name for the rule word " << word;
    EXPECT_EQ(named->label, rule_label(rule)) << word;
    words.push_back(word);
  }
  // The views point into `words`, so they are made only once that vector is complete; a later
  // push_back could move the strings and leave them dangling.
  std::vector<std::string_view> views(words.begin(), words.end());
  // These words came from the writer, so this call shows that reading agrees with writing and that
  // the error lists the words in enum order. The check against an outside source is the lookup
  // above.
  expect_words<Rule>(views, "one of `" + text::join(words, "`, `") + "`");
}

TEST(RuleWords, EachOtherVocabularyInDeclarationOrder) {
  // The form of the list depends on its length: a vocabulary of two reads "`a` or `b`", while the
  // longer ones here begin with "one of".
  expect_words<Outcome>({"pass", "fail", "warn", "notChecked"},
                        "one of `pass`, `fail`, `warn`, `notChecked`");
  expect_words<spec::Severity>({"mustPass", "warningOnly"}, "`mustPass` or `warningOnly`");
  expect_words<quality::SpanKind>(
      {"clipping", "truePeakOver", "shortTermOver", "outOfPhase", "digitalSilence", "longPause"},
      "one of `clipping`, `truePeakOver`, `shortTermOver`, `outOfPhase`, `digitalSilence`, `longPause`");
}

TEST(RuleWords, NearMissesAreUnknownInEveryForm) {
  // Each of these differs from a real word only in case or by an underscore, so a reader that
  // ignored case or accepted snake case would fail here.
  for (const char* word : {"TruePeak", "truepeak", "true_peak", "Readable", "FileSize"}) {
    const std::string quoted = std::string("\"") + word + "\"";
    // rfind with position 0 can match only at the very start, which makes it a prefix test: 0
    // means the message begins with the text, npos that it does not.
    EXPECT_EQ(error_of(from_value<Rule>(quoted)).rfind("unknown variant `" + std::string(word) + "`", 0), 0u);
    EXPECT_EQ(error_of(json::read_text<Rule>(quoted)).rfind("unknown variant", 0), 0u);
  }
  EXPECT_EQ(error_of(from_value<Outcome>("\"not_checked\"")).rfind("unknown variant `not_checked`", 0), 0u);
  EXPECT_EQ(error_of(from_value<spec::Severity>("\"mustpass\"")),
            "unknown variant `mustpass`, expected `mustPass` or `warningOnly`");
}

// A word may come as a one-key object holding null; everything else is refused with the
// wording of the form it was read from.
TEST(RuleWords, ObjectFormAndWrongKinds) {
  // One input given to both readers. They are listed apart because they can refuse the same input
  // differently: for `7` the value reader names the integer it got, while the text reader reports
  // a position where a value was expected.
  struct Case {
    const char* json;
    const char* from_value;  // "" when it reads
    // Empty leaves the text reader's error uncompared, as for "tempo"; where from_value is empty
    // too, the text reader must succeed.
    const char* from_text;
  };
  const Case cases[] = {
      {R"({"nullTest":null})", "", ""},
      {R"({"nullTest":{}})", "invalid type: map, expected unit", "invalid type: map, expected unit"},
      {R"({"nullTest":1})", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key", "expected value"},
      {R"({"rms":null,"phase":null})", "invalid value: map, expected map with a single key",
       "expected value"},
      {R"({"tempo":null})", "unknown variant `tempo`, expected one of `readable`", ""},
      {"7", "invalid type: integer `7`, expected string or map", "expected value at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected string or map", "expected value at line 1 column 1"},
      {"null", "invalid type: null, expected string or map", "expected value at line 1 column 1"},
      {R"(["rms"])", "invalid type: sequence, expected string or map", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const auto v = from_value<Rule>(c.json);
    const auto t = json::read_text<Rule>(c.json);
    // Rows that read must all stand for nullTest, because the expected value is fixed here and not
    // held in the row.
    if (std::string_view(c.from_value).empty()) {
      ASSERT_TRUE(v) << c.json;
      EXPECT_EQ(*v, Rule::NullTest);
      ASSERT_TRUE(t) << c.json;
      EXPECT_EQ(*t, Rule::NullTest);
      continue;
    }
    // Cutting the message to the expected length compares prefixes, and on failure prints the
    // differing text instead of a bare position.
    EXPECT_EQ(error_of(v).substr(0, std::string_view(c.from_value).size()), c.from_value) << c.json;
    if (!std::string_view(c.from_text).empty()) {
      EXPECT_EQ(error_of(t).rfind(c.from_text, 0), 0u) << error_of(t);
    }
  }
  // The one-key object form belongs to the other vocabularies as well, not just to Rule, and there
  // too the value must be null.
  EXPECT_EQ(*from_value<Outcome>(R"({"warn":null})"), Outcome::Warn);
  EXPECT_EQ(*from_value<spec::Severity>(R"({"warningOnly":null})"), spec::Severity::WarningOnly);
  EXPECT_FALSE(from_value<spec::Severity>(R"({"warningOnly":1})"));
  EXPECT_FALSE(from_value<spec::Severity>("{}"));
}

// The adjacent literals join into one line without blanks. Apart from rule, outcome and subject,
// each value is the default of its field.
constexpr std::string_view kBareResult =
    R"({"rule":"truePeak","outcome":"fail","subject":"Song.wav","track":null,"expected":"","found":"",)"
    R"("evidence":"","measured":false,"severity":"mustPass","fix":"","spans":[]})";

TEST(RuleResultForm, WritesAllElevenKeysInOrder) {
  RuleResult r;
  r.rule = Rule::TruePeak;
  r.outcome = Outcome::Fail;
  r.subject = "Song.wav";
  EXPECT_EQ(*json::write(r), kBareResult);

  r.track = "Song";
  r.measured = true;
  r.severity = spec::Severity::WarningOnly;
  // JSON has no way to write NaN, so the span's end is expected as null, while the whole number 3
  // is expected as 3.0.
  r.spans = {{quality::SpanKind::TruePeakOver, 3, std::numeric_limits<double>::quiet_NaN(), "+0.4 dBTP"}};
  EXPECT_EQ(*json::write(r),
            R"({"rule":"truePeak","outcome":"fail","subject":"Song.wav","track":"Song","expected":"",)"
            R"("found":"","evidence":"","measured":true,"severity":"warningOnly","fix":"","spans":)"
            R"([{"kind":"truePeakOver","startSecs":3.0,"endSecs":null,"worst":"+0.4 dBTP"}]})");
}

TEST(RuleResultForm, MissingKeysTakeDefaultsOrFailInKeyOrder) {
  // The keys come in nearly reverse order to show that order is free in the object form. Unknown
  // keys are skipped together with their nested values, as "extra" is.
  const auto r = json::read_text<RuleResult>(
      R"({"measured":true,"evidence":"e","found":"f","expected":"x","subject":"s","outcome":"warn",)"
      R"("rule":"rms","Severity":"warningOnly","extra":{"a":[1,2]}})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->rule, Rule::Rms);
  EXPECT_EQ(r->outcome, Outcome::Warn);
  EXPECT_FALSE(r->track.has_value());
  EXPECT_EQ(r->severity, spec::Severity::MustPass);  // "Severity" is not the key
  EXPECT_TRUE(r->fix.empty());
  EXPECT_TRUE(r->spans.empty());

  struct Case {
    const char* json;
    const char* error;
  };
  // Where several keys are missing, the first in field order is named, whatever the input holds:
  // the second row lacks both "outcome" and "subject" and reports "outcome". A default covers only
  // an absent key, so "fix" given as null is refused. Errors inside a span come through with the
  // span's own wording.
  const Case cases[] = {
      {R"({"rule":"rms","outcome":"pass","subject":"","expected":"","found":"","evidence":""})",
       "missing field `measured`"},
      {R"({"rule":"rms","expected":"","found":"","evidence":"","measured":true})", "missing field `outcome`"},
      {R"({"outcome":"pass"})", "missing field `rule`"},
      {R"({"rule":"rms","outcome":"pass","subject":"","expected":"","found":"","evidence":"","measured":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"rule":"rms","outcome":"pass","subject":"","expected":"","found":"","evidence":"","measured":true,)"
       R"("fix":null})",
       "invalid type: null, expected a string"},
      {R"({"rule":"rms","outcome":"pass","subject":"","expected":"","found":"","evidence":"","measured":true,)"
       R"("spans":[{"kind":"clipping","startSecs":1,"endSecs":2}]})",
       "missing field `worst`"},
      {R"({"rule":"rms","outcome":"pass","subject":"","expected":"","found":"","evidence":"","measured":true,)"
       R"("spans":[["clipping",1]]})",
       "invalid length 2, expected struct Span with 4 elements"},
      {R"("rms")", "invalid type: string \"rms\", expected struct RuleResult"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(from_value<RuleResult>(c.json)).substr(0, std::string_view(c.error).size()), c.error)
        << c.json;
    // Only the start is compared, since the text reader's messages can go on with a line and
    // column.
    EXPECT_EQ(error_of(json::read_text<RuleResult>(c.json)).rfind(c.error, 0), 0u) << c.json;
  }
}

TEST(RuleResultForm, RepeatedKeyInTextFails) {
  // The repeat is refused although both values agree, and it is reported ahead of the missing
  // "outcome".
  EXPECT_EQ(error_of(json::read_text<RuleResult>(R"({"rule":"rms","rule":"rms"})"))
                .rfind("duplicate field `rule`", 0),
            0u);
}

TEST(RuleResultForm, ArrayForm) {
  // Eight values end at "measured", the shortest array that reads. The track has to be written as
  // null, because values are matched by place and leaving it out would shift the rest.
  const char* eight = R"(["rms","fail","a.wav",null,"x","y","z",false])";
  for (const auto& r : {json::read_text<RuleResult>(eight), from_value<RuleResult>(eight)}) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->subject, "a.wav");
    EXPECT_EQ(r->severity, spec::Severity::MustPass);
    EXPECT_TRUE(r->spans.empty());
  }
  // All eleven values, with the span itself also in array form: kind, start, end, worst.
  const auto full = json::read_text<RuleResult>(
      R"(["rms","fail","a.wav","A","x","y","z",true,"warningOnly","Turn it down.",[["longPause",1,2.5,"4 s"]]])");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->track, "A");
  EXPECT_EQ(full->fix, "Turn it down.");
  ASSERT_EQ(full->spans.size(), 1u);
  EXPECT_EQ(full->spans[0].kind, quality::SpanKind::LongPause);
  EXPECT_EQ(full->spans[0].end_secs, 2.5);

  // Seven values lack "measured", which has no default when read. The message names the full
  // length of 11, not the minimum of 8.
  EXPECT_EQ(error_of(from_value<RuleResult>(R"(["rms","fail","a.wav",null,"x","y","z"])")),
            "invalid length 7, expected struct RuleResult with 11 elements");
  EXPECT_EQ(error_of(from_value<RuleResult>(R"(["rms","fail","a.wav"])")),
            "invalid length 3, expected struct RuleResult with 11 elements");
  // One value too many is noticed at different points: the text reader has its eleven values and
  // finds more characters where the array should close, while the value reader knows the array's
  // length and reports 12.
  const char* twelve = R"(["rms","fail","a",null,"x","y","z",true,"mustPass","",[],0])";
  EXPECT_EQ(error_of(json::read_text<RuleResult>(twelve)).rfind("trailing characters", 0), 0u);
  EXPECT_EQ(error_of(from_value<RuleResult>(twelve)), "invalid length 12, expected fewer elements in array");
}

TEST(RuleResultForm, ListReadsWholeOrNothing) {
  const auto empty = from_value<std::vector<RuleResult>>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(error_of(from_value<std::vector<RuleResult>>("{}")), "invalid type: map, expected a sequence");
  const std::string ok = R"(["rms","pass","a",null,"","","",true])";
  // Two good array entries come before an object without "rule". The list fails with that entry's
  // error, and the good entries are not returned; it also shows that both forms may stand in one
  // list.
  EXPECT_EQ(error_of(from_value<std::vector<RuleResult>>(
                "[" + ok + "," + ok +
                R"(,{"outcome":"pass","subject":"","expected":"","found":"",)"
                R"("evidence":"","measured":true}])")),
            "missing field `rule`");

  std::vector<RuleResult> list(2);
  // 0.5 and 1.25 are exact in binary, so the start can be compared with plain equality after the
  // round trip. The first result keeps its defaults and must survive the trip too.
  list[1].spans = {{quality::SpanKind::OutOfPhase, 0.5, 1.25, "-0.8"}};
  const auto back = json::read_text<std::vector<RuleResult>>(*json::write(list, json::Layout::Pretty));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].spans[0].worst, "-0.8");
  EXPECT_EQ((*back)[1].spans[0].start_secs, 0.5);
}

}  // namespace
}  // namespace quor_core::delivery
