/*
 * Checks the choice log from a single JSON line up to several threads writing at once, and the
 * taste built from it. The pure parts, shape_of, nudge and rerank, run on records made in memory,
 * with expected values that follow from the smoothed rates. The log tests write through record and
 * read back through load in a temporary folder, telling records apart by their time or chosen
 * shape.
 */
#include "quor-core/cutdown/learn/learn.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::cutdown::learn {
namespace {

TEST(ChoiceRecordJson, LineRoundTripAndWhatIsNoRecord) {
  const ChoiceRecord r{1717171717, 30, {"a|b", "c"}, "c", 1, true};
  auto line = json::write(r);
  ASSERT_TRUE(line);
  // A whole length is written as 30.0, yet the integer 15 below reads into the same field.
  EXPECT_EQ(
      *line,
      R"({"atUnix":1717171717,"length":30.0,"offered":["a|b","c"],"chosen":"c","rank":1,"nudged":true})");
  EXPECT_EQ(json::read_text<ChoiceRecord>(*line).value(), r);

  // The reader takes a negative time as it stands; nothing clamps it to 0.
  auto early = json::read_text<ChoiceRecord>(
      R"({"atUnix":-5,"length":15,"offered":[],"chosen":"","rank":0,"nudged":false})");
  ASSERT_TRUE(early);
  EXPECT_EQ(early->at_unix, -5);

  // In turn: a missing key, a negative rank, a fractional time, a null length, an empty text and
  // one that isn't JSON.
  for (const char* text : {
           R"({"atUnix":1,"length":15,"offered":[],"chosen":"","rank":0})",
           R"({"atUnix":1,"length":15,"offered":[],"chosen":"","rank":-1,"nudged":false})",
           R"({"atUnix":1.5,"length":15,"offered":[],"chosen":"","rank":0,"nudged":false})",
           R"({"atUnix":1,"length":null,"offered":[],"chosen":"","rank":0,"nudged":false})",
           "",
           "some other text",
       })
    EXPECT_FALSE(json::read_text<ChoiceRecord>(text)) << text;
}

namespace fs = std::filesystem;

// Only the time and the chosen shape vary, so the tests identify a record by these two.
ChoiceRecord learn_test_choice(std::int64_t at, std::string chosen = "hook") {
  return ChoiceRecord{at, 30, {"hook", "intro"}, std::move(chosen), 0, false};
}

// Sorted because a directory is listed in no set order.
std::vector<std::string> learn_test_entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

TEST(ShapeOf, TakesTheBarNumbersOut) {
  struct Case {
    std::string_view kind;
    std::string_view shape;
  };
  // Fades are stripped repeatedly, and a kind that is nothing but a fade ends up empty. "bars" and
  // "bars-1" stay as they are because the prefix includes a space, while "from bar" matches with
  // no number after it.
  const Case cases[] = {
      {"hook first \xE2\x86\x92 bars 9-16 \xE2\x86\x92 from bar 41 (fade)",
       "hook first \xE2\x86\x92 a middle stretch \xE2\x86\x92 from a later bar"},
      {"intro \xE2\x86\x92 from bar 33 (button ending)", "intro \xE2\x86\x92 from a later bar"},
      {" (fade)", ""},
      {"hook (fade) (fade)", "hook"},
      {"from bar", "from a later bar"},
      {"bars", "bars"},
      {"bars-1", "bars-1"},
      {"bars 1-4", "a middle stretch"},
      {"your edit", "your edit"},
      {"intro", "intro"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shape_of(c.kind), c.shape) << c.kind;
}

TEST(TasteNudge, NeedsFiveRecordsAndStaysWithinItsBounds) {
  std::vector<ChoiceRecord> five;
  // Both shapes are offered five times; A is kept for i = 0, 1, 2 and B for the other two.
  for (int i = 0; i < 5; ++i) five.push_back({i, 30, {"A", "B"}, i < 3 ? "A" : "B", 0, false});
  const Taste t = Taste::from_records(five);
  // A's rate is (3 + 1) / (5 + 2) = 4/7 and B's is 3/7. Their mean is 0.5, so the nudges are equal
  // and opposite, about 0.086 each way.
  EXPECT_NEAR(t.nudge("A"), 1.2 * (4.0 / 7 - 0.5), 1e-12);
  EXPECT_NEAR(t.nudge("B"), -1.2 * (4.0 / 7 - 0.5), 1e-12);
  EXPECT_EQ(t.nudge("never seen"), 0.0);

  // The same records less the last: one below the minimum, so even a known shape gets 0.
  const Taste four = Taste::from_records({five.begin(), five.begin() + 4});
  EXPECT_EQ(four.nudge("A"), 0.0);
  EXPECT_EQ(Taste{}.nudge("A"), 0.0);

  std::vector<ChoiceRecord> lopsided;
  // A's rate is 501/502 and the others' 1/502, a mean near 0.251. A's raw nudge of about 0.896 is
  // cut to 0.6, while B's, about -0.299, is within bounds.
  for (int i = 0; i < 500; ++i) lopsided.push_back({i, 30, {"A", "B", "C", "D"}, "A", 0, false});
  const Taste l = Taste::from_records(lopsided);
  EXPECT_LE(l.nudge("A"), 0.6);
  EXPECT_GE(l.nudge("B"), -0.6);
  for (const char* s : {"A", "B", "C", "D"}) {
    EXPECT_GE(l.nudge(s), -0.6);
    EXPECT_LE(l.nudge(s), 0.6);
  }
  EXPECT_EQ(l.counts.at("A").offered, 500u);
  EXPECT_EQ(l.counts.at("A").chosen, 500u);
}

TEST(Rerank, MovesByScorePlusNudgeAndSaysWhetherTheOrderChanged) {
  std::vector<ChoiceRecord> likes_intro;
  // Intro's rate is 6/7 and hook's 1/7, so intro gains about 0.43 and hook loses as much.
  for (int i = 0; i < 5; ++i) likes_intro.push_back({i, 30, {"hook", "intro"}, "intro", 0, false});
  const Taste taste = Taste::from_records(likes_intro);
  const auto cand = [](std::string kind, double score, std::uint64_t at) {
    Candidate c;
    c.kind = std::move(kind);
    c.score = score;
    c.segments = {{at, at + 8}};
    return c;
  };

  // Hook drops from 1.0 to about 0.57 and intro rises from 0.9 to about 1.33, so they swap.
  std::vector<Candidate> plan = {cand("hook", 1.0, 0), cand("intro", 0.9, 8)};
  std::vector<Candidate> passed;
  EXPECT_TRUE(rerank(plan, passed, taste));
  EXPECT_EQ(plan[0].kind, "intro");

  // The segments tell apart candidates of the same kind and score, which is how a lost tie order
  // would show.
  std::vector<Candidate> same = {cand("hook", 1.0, 0), cand("hook", 1.0, 8), cand("hook", 0.5, 16)};
  EXPECT_FALSE(rerank(same, passed, taste)) << "equal keys keep their order";
  EXPECT_EQ(same[1].segments.front().first, 8u);

  // Both get the same nudge, so the swap comes from the scores alone: a true result doesn't mean
  // that taste made the difference.
  std::vector<Candidate> disagree = {cand("hook", 0.5, 0), cand("hook", 1.0, 8)};
  EXPECT_TRUE(rerank(disagree, passed, taste)) << "scores already out of order";

  std::vector<Candidate> unsorted_passed = {cand("hook", 0.1, 0), cand("intro", 0.1, 8)};
  std::vector<Candidate> one = {cand("hook", 1.0, 0)};
  EXPECT_FALSE(rerank(one, unsorted_passed, taste)) << "the passed-over list moving alone is not a change";
  EXPECT_EQ(unsorted_passed[0].kind, "intro");

  // With four records even the order by score isn't applied.
  std::vector<Candidate> untouched = {cand("hook", 1.0, 0), cand("intro", 0.9, 8)};
  EXPECT_FALSE(
      rerank(untouched, passed, Taste::from_records({likes_intro.begin(), likes_intro.begin() + 4})));
  EXPECT_EQ(untouched[0].kind, "hook");
}

TEST(ChoiceLog, ReadsWhatParsesAndSkipsTheRest) {
  temp_dir::TempDir dir("choice-log");
  // Read: a CRLF line, one with an unknown key, an array, and a last line with no line feed.
  // Skipped: a missing key, a key given twice, text after the object, an empty line and a damaged
  // one.
  const auto log = dir.write(
      "cutdown-choices.jsonl",
      "{\"atUnix\":1,\"length\":30,\"offered\":[\"a\"],\"chosen\":\"a\",\"rank\":0,\"nudged\":false}\r\n"
      "{\"atUnix\":2,\"length\":30,\"offered\":[],\"chosen\":\"b\",\"rank\":0,\"nudged\":true,\"x\":1}\n"
      "[3,15.5,[\"c\"],\"c\",0,false]\n"
      "{\"atUnix\":4,\"length\":30,\"offered\":[],\"chosen\":\"d\",\"rank\":0}\n"
      "{\"atUnix\":5,\"atUnix\":6,\"length\":30,\"offered\":[],\"chosen\":\"e\",\"rank\":0,\"nudged\":false}"
      "\n"
      "{\"atUnix\":7,\"length\":30,\"offered\":[],\"chosen\":\"f\",\"rank\":0,\"nudged\":false} trailing\n"
      "\n"
      "damaged {\n"
      "{\"atUnix\":8,\"length\":30,\"offered\":[],\"chosen\":\"g\",\"rank\":0,\"nudged\":false}");
  std::vector<std::string> chosen;
  for (const auto& r : load(log)) chosen.push_back(r.chosen);
  EXPECT_EQ(chosen, (std::vector<std::string>{"a", "b", "c", "g"}));
  EXPECT_TRUE(load(dir / "missing.jsonl").empty());
}

TEST(ChoiceLog, ChoicesAfterACutShortLastLineStillRead) {
  temp_dir::TempDir dir("choice-torn");
  // The torn text has no line feed after it. Were the next record joined straight onto it, that
  // record would be unreadable too and 2 would be missing below.
  const auto log = dir.write("cutdown-choices.jsonl", R"({"atUnix":1,"length":30,"offe)");
  ASSERT_TRUE(record(log, {learn_test_choice(2), learn_test_choice(3)}));
  std::vector<std::int64_t> back;
  for (const auto& r : load(log)) back.push_back(r.at_unix);
  EXPECT_EQ(back, (std::vector<std::int64_t>{2, 3}));
}

TEST(ChoiceLog, AppendsUnderTheCapAndRewritesTheNewestAtIt) {
  temp_dir::TempDir dir("choice-cap");
  const fs::path log = dir / "data" / "cutdown-choices.jsonl";
  ASSERT_TRUE(record(log, {}));
  EXPECT_FALSE(fs::exists(dir / "data")) << "an empty list touches nothing";

  std::vector<ChoiceRecord> many;
  for (int i = 0; i < 1999; ++i) many.push_back(learn_test_choice(i));
  // 1,999 and then one more make exactly 2,000, which still drops nothing; the next record is the
  // first to push one out.
  ASSERT_TRUE(record(log, many));
  ASSERT_TRUE(record(log, {learn_test_choice(1999)}));
  auto all = load(log);
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_EQ(all.front().at_unix, 0);

  ASSERT_TRUE(record(log, {learn_test_choice(2000)}));
  all = load(log);
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_EQ(all.front().at_unix, 1) << "the oldest is gone";
  EXPECT_EQ(all.back().at_unix, 2000);
  // One line feed per record, the last included, so the next append starts on a line of its own.
  const std::string text = read_back::text(log);
  EXPECT_EQ(std::ranges::count(text, '\n'), 2000);
  // Only the log and its lock file may remain; a leftover from the rewrite would fail here.
  for (const auto& name : learn_test_entries(dir / "data")) {
    EXPECT_TRUE(name == "cutdown-choices.jsonl" || name == "cutdown-choices.jsonl.lock") << name;
  }
}

TEST(ChoiceLog, WritersAtTheCapTakeTurnsAndLoseNothing) {
  temp_dir::TempDir dir("choice-race");
  const fs::path log = dir / "cutdown-choices.jsonl";
  std::vector<ChoiceRecord> start;
  // Ten places are left under the cap and 40 records are coming, so 30 of the oldest must go.
  for (int i = 0; i < 1990; ++i) start.push_back(learn_test_choice(i));
  ASSERT_TRUE(record(log, start));
  // Each writer crosses the cap part-way, so appends and whole rewrites interleave.
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&log, w] {
      for (int i = 0; i < 10; ++i) (void)record(log, {learn_test_choice(10000 + w * 100 + i, "new")});
    });
  }
  for (auto& t : writers) t.join();
  const auto all = load(log);
  // The writers ignore their results, so a failed or overwritten add shows only here: all 40 new
  // records must be among the 2,000, beside 1,960 old ones.
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_EQ(std::ranges::count(all, std::string("new"), &ChoiceRecord::chosen), 40);
}

}  // namespace
}  // namespace quor_core::cutdown::learn
