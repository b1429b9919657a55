/*
 * Tests how a played edit is read from JSON, how note_for accepts or refuses a mark, and how notes
 * fare in the log. The JSON tests feed small texts to the typed readers and pin what may be
 * missing, null or in array form. The note tests build a track and a played edit from shared
 * helpers whose times fall between milliseconds, so that rounding shows in the results. The log
 * tests write to a fresh temporary folder with record, or plant lines by hand, and read back
 * through load, for_track or share_text.
 */
#include "quor-core/cutdown/deliver/notes.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/cutdown/deliver/cache.hpp"
#include "quor-core/cutdown/render/render.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::cutdown::notes {
namespace {

using ::testing::HasSubstr;

// value() does not let malformed text through, so a refusal in the tests below comes from the
// typed read and not from a slip in the JSON.
json::Value parsed(std::string_view text) { return json::parse_value(text).value(); }

// Writes a real render::Made and reads its parts back through the smaller Heard types, so a key
// renamed on one side alone fails here.
TEST(HeardMarksJson, ReadTheObjectsOfAMadeCutdown) {
  // What the interface sends back is what it was shown: a made cutdown's snake-case objects.
  render::Made made;
  Candidate c;
  c.segments = {{0, 4}, {12, 16}};
  c.end_kind = "button";
  // Set so that the written candidate carries more than HeardEdit reads; the extra keys must be
  // ignored.
  c.carry = {Carry{}};
  c.button = 15.5;
  made.candidate = c;
  render::Join j;
  j.edit_at = 8.25;
  made.joins = {j};
  // The first value, 12.0, is the one that must come back as `at`; the others have no place in
  // HeardHit.
  made.final_hit = FinalHit{12.0, 11.0, true, 0.5, true, 1.0};
  const json::Value shown = json::parse_value(json::write(made).value()).value();

  // Read as optional, as in Heard, where null stands for no edit.
  auto edit = json::read_value<std::optional<HeardEdit>>(*shown.find("candidate"));
  ASSERT_TRUE(edit);
  EXPECT_EQ(*edit, (HeardEdit{{{0, 4}, {12, 16}}, "button"}));
  auto joins = json::read_value<std::vector<HeardJoin>>(*shown.find("joins"));
  ASSERT_TRUE(joins);
  EXPECT_EQ(*joins, std::vector<HeardJoin>{HeardJoin{8.25}});
  auto hit = json::read_value<std::optional<HeardHit>>(*shown.find("final_hit"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, HeardHit{12.0});
}

TEST(HeardMarksJson, NullsAndRefusals) {
  struct Hit {
    const char* text;
    std::optional<HeardHit> want;
  };
  // Null as a whole gives no hit, while an object or array without a time gives a hit whose `at`
  // is empty; the two must stay apart.
  const Hit hits[] = {
      {"null", std::nullopt}, {R"({"at":null})", HeardHit{}},
      {R"({})", HeardHit{}},  {R"({"at":12})", HeardHit{12.0}},
      {"[]", HeardHit{}},     {"[3.5]", HeardHit{3.5}},
  };
  for (const Hit& h : hits) {
    auto r = json::read_value<std::optional<HeardHit>>(parsed(h.text));
    ASSERT_TRUE(r) << h.text;
    EXPECT_EQ(*r, h.want) << h.text;
  }
  // The record has one field, so a second array value is refused rather than dropped.
  EXPECT_FALSE(json::read_value<std::optional<HeardHit>>(parsed("[1,2]")));
  EXPECT_FALSE(json::read_value<std::optional<HeardHit>>(parsed(R"("12")")));

  auto none = json::read_value<std::optional<HeardEdit>>(parsed("null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto bare = json::read_value<std::optional<HeardEdit>>(parsed(R"({"segments":[[0,4],[12,16]]})"));
  ASSERT_TRUE(bare && *bare);
  EXPECT_EQ((*bare)->end_kind, "");
  // The optional wrapper forgives null, not an object that lacks a required key.
  EXPECT_EQ(json::read_value<std::optional<HeardEdit>>(parsed(R"({"end_kind":"fade"})")).error().message,
            "missing field `segments`");
  EXPECT_TRUE(json::read_value<std::optional<HeardEdit>>(parsed(R"([[[0,4]]])")));
  // Unlike a hit, an edit can't be read from an empty array, because `segments` has no default.
  EXPECT_FALSE(json::read_value<std::optional<HeardEdit>>(parsed("[]")));
  // Three values for two fields.
  EXPECT_FALSE(json::read_value<std::optional<HeardEdit>>(parsed(R"([[],"a","b"])")));

  // A join's time is a plain double, so null is refused here although a hit's `at` takes it.
  EXPECT_THAT(json::read_value<std::vector<HeardJoin>>(parsed(R"([{"edit_at":null}])")).error().message,
              HasSubstr("invalid type: null"));
  EXPECT_EQ(json::read_value<std::vector<HeardJoin>>(parsed(R"([{"at":1}])")).error().message,
            "missing field `edit_at`");
  auto array = json::read_value<std::vector<HeardJoin>>(parsed("[[4],[5.5]]"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->size(), 2u);
  EXPECT_FALSE(json::read_value<std::vector<HeardJoin>>(parsed("[[4,5]]")));
  // Null is not an empty list: `joins` may be left out of a Heard, but not sent as null.
  EXPECT_FALSE(json::read_value<std::vector<HeardJoin>>(parsed("null")));
}

namespace fs = std::filesystem;

// A track of two stem files in `dir` with `bar_lines` bar lines two seconds apart.
deliver::Analysed notes_test_track(const temp_dir::TempDir& dir, std::size_t bar_lines) {
  deliver::Analysed t;
  t.packed.stems = {{dir.write("Drums.wav", "drums"), "Drums"}, {dir.write("Bass.wav", "bass"), "Bass"}};
  for (std::size_t i = 0; i < bar_lines; ++i) t.map.bars.push_back(2.0 * static_cast<double>(i) + 0.0004);
  return t;
}

// The join at 8.0005 must round up to 8.001 and the hit at 29.12345 down to 29.123. The default
// length of 30 sets the limits tried in the note_for cases.
Heard notes_test_heard(double length = 30) {
  Heard h;
  h.length = length;
  h.candidate = HeardEdit{{{0, 4}, {12, 16}}, "button"};
  h.joins = {HeardJoin{8.0005}};
  h.final_hit = HeardHit{29.12345};
  return h;
}

// Gives one log line without its line feed, which callers add where they want it. Length and time
// are fixed, so lines of the same track count as different moments through `at` alone.
std::string notes_test_line(std::int64_t at, std::string_view track) {
  Note n;
  n.at_unix = at;
  n.track = std::string(track);
  n.length = 30;
  n.mix_type = "full";
  n.time = 1;
  return json::write(n).value();
}

TEST(HeardJson, ReadsAWholeMadeRecordOrItsArrayForm) {
  struct Case {
    const char* text;
    bool reads;
    std::size_t joins = 0;
    bool candidate = false;
  };
  // The first case has unknown keys at the top level, in the candidate and in a join, and must
  // still read. The array cases run from too few values, [], to too many, five where four fit;
  // [30] shows that the length alone is enough.
  const Case cases[] = {
      {R"({"length":30,"candidate":{"segments":[[0,4]],"end_kind":"fade","kind":"x"},"joins":[{"edit_at":2,"q":1}],"final_hit":null,"facts":[],"heard":[1]})",
       true, 1, true},
      {R"({"length":30})", true, 0, false},
      {R"({"length":30,"candidate":null})", true, 0, false},
      {R"({"length":30,"joins":null})", false, 0, false},
      {R"({"length":30,"joins":{}})", false, 0, false},
      {R"({"candidate":null})", false, 0, false},
      {"[30]", true, 0, false},
      {R"([30,[[[0,4]]],[[1.5],[2]],[7]])", true, 2, true},
      {"[]", false, 0, false},
      {"[30,null,[],null,5]", false, 0, false},
      {R"("30")", false, 0, false},
  };
  for (const Case& c : cases) {
    auto h = json::read_value<Heard>(parsed(c.text));
    // Asserted, because a wrongly refused case would otherwise slip out through the continue below
    // and skip its checks.
    ASSERT_EQ(h.has_value(), c.reads) << c.text;
    if (!h) continue;
    EXPECT_EQ(h->joins.size(), c.joins) << c.text;
    EXPECT_EQ(h->candidate.has_value(), c.candidate) << c.text;
  }
}

TEST(NoteFor, RefusesWhatIsNoMarkAndCleansTheWord) {
  temp_dir::TempDir dir("note-for");
  const auto track = notes_test_track(dir, 40);
  struct Case {
    const char* what;
    double time;
    std::optional<std::string_view> word;
    std::optional<std::string_view> refusal;  // none: accepted
    double stored_time = 0;
    std::optional<std::string> stored_word;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  constexpr std::string_view kOutside = "That moment isn't inside the cutdown.";
  constexpr std::string_view kWord = "The word is one of: join, section, ending, level, repeats, mix.";
  // The edit is 30 seconds long, so 31 is the last time accepted, and it is stored as 30. Minus
  // zero passes because it is not less than zero, while a single millisecond below is refused. The
  // word cases show that case and outer spaces are forgiven but a near miss such as "joins" is
  // not.
  const Case cases[] = {
      {"a second past the length", 31, std::nullopt, std::nullopt, 30, std::nullopt},
      {"just past that", 31.0001, std::nullopt, kOutside, 0, std::nullopt},
      {"below zero", -0.5, std::nullopt, kOutside, 0, std::nullopt},
      {"a millisecond below zero", -0.001, std::nullopt, kOutside, 0, std::nullopt},
      {"zero", 0, std::nullopt, std::nullopt, 0, std::nullopt},
      {"minus zero", -0.0, std::nullopt, std::nullopt, 0, std::nullopt},
      {"not a number", nan, std::nullopt, kOutside, 0, std::nullopt},
      {"infinite", inf, std::nullopt, kOutside, 0, std::nullopt},
      {"rounded to the millisecond", 12.3455, std::nullopt, std::nullopt, 12.346, std::nullopt},
      {"word with spaces and capitals", 5, " Join ", std::nullopt, 5, "join"},
      {"blank word is none", 5, "   ", std::nullopt, 5, std::nullopt},
      {"empty word is none", 5, "", std::nullopt, 5, std::nullopt},
      {"LEVEL", 5, "LEVEL", std::nullopt, 5, "level"},
      {"plural", 5, "joins", kWord, 0, std::nullopt},
      {"another word", 5, "Chorus", kWord, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    auto note = note_for(track, notes_test_heard(), "full", c.word, c.time, 77);
    if (c.refusal) {
      ASSERT_FALSE(note) << c.what;
      EXPECT_EQ(note.error().display(), *c.refusal) << c.what;
      continue;
    }
    ASSERT_TRUE(note) << c.what << ": " << note.error().display();
    // Compared exactly: the stored time must be the very double that the millisecond value is
    // written as.
    EXPECT_EQ(note->time, c.stored_time) << c.what;
    EXPECT_EQ(note->word, c.stored_word) << c.what;
  }

  // Everything is wrong at once here: no candidate, an unknown word and a time that is not a
  // number. The expected message pins the order of the checks, with the missing edit reported
  // first.
  Heard unheard = notes_test_heard();
  unheard.candidate.reset();
  auto refused = note_for(track, unheard, "full", "nonsense", nan, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Listen to the cutdown first, then mark the moment.");
}

TEST(NoteFor, TiesTheMarkToTheTrackAndItsBars) {
  temp_dir::TempDir dir("note-bars");
  const auto track = notes_test_track(dir, 40);
  Heard heard = notes_test_heard();
  // One segment ends far past the 40 bar lines, and the second lies earlier in the track than the
  // first, so both clamping and order are tested.
  heard.candidate->segments = {{3, 999}, {0, 2}};
  auto note = note_for(track, heard, "instrumental", std::nullopt, 3, 42).value();
  EXPECT_EQ(note.source_secs, (std::vector<std::pair<double, double>>{{6.0, 78.0}, {0.0, 4.0}}));
  // The segments themselves are stored as they came; the clamping touches the times alone.
  EXPECT_EQ(note.segments, heard.candidate->segments);
  EXPECT_EQ(note.joins_at, std::vector<double>{8.001});
  EXPECT_EQ(note.final_hit_at, 29.123);
  EXPECT_EQ(note.end_kind, "button");
  EXPECT_EQ(note.mix_type, "instrumental");
  EXPECT_EQ(note.at_unix, 42);
  EXPECT_EQ(note.length, 30);
  EXPECT_EQ(note.track, deliver::stems_digest(track.packed.stems, 2));
  // The same stems give another key under another format, so changing the format in note_for would
  // cut existing notes off from their track.
  EXPECT_NE(note.track, deliver::stems_digest(track.packed.stems, 4));

  // With no bar lines the times fall back to zero, and the mark is still accepted.
  const auto bare = notes_test_track(dir, 0);
  auto no_bars = note_for(bare, heard, "full", std::nullopt, 3, 42).value();
  EXPECT_EQ(no_bars.source_secs, (std::vector<std::pair<double, double>>{{0.0, 0.0}, {0.0, 0.0}}));
  // A hit without a time must not turn into a hit at zero.
  heard.final_hit = HeardHit{};
  EXPECT_FALSE(note_for(track, heard, "full", std::nullopt, 3, 42).value().final_hit_at);
}

TEST(NotesLog, AMarkWithTimesTooLargeToRoundIsKeptAndListed) {
  temp_dir::TempDir dir("notes-huge");
  // The "data" folder is not made here, so record has to create it.
  const fs::path log = dir / "data" / "cutdown-notes.jsonl";
  const auto track = notes_test_track(dir, 8);
  // Times a thousand, the largest double overflows to infinity. to_ms must then return the value
  // unchanged, or it would be written as null and the line would not read back.
  const double huge = std::numeric_limits<double>::max();
  Heard heard = notes_test_heard();
  heard.joins = {HeardJoin{huge}, HeardJoin{-huge}};
  heard.final_hit = HeardHit{-huge};
  auto note = note_for(track, heard, "full", std::nullopt, 4, 100).value();
  EXPECT_EQ(note.joins_at, (std::vector<double>{huge, -huge}));
  EXPECT_EQ(note.final_hit_at, -huge);
  ASSERT_TRUE(record(log, note));
  const auto listed = for_track(log, note.track);
  ASSERT_EQ(listed.size(), 1u) << "the mark the command answered for must be the one it lists";
  EXPECT_EQ(listed[0].joins_at, note.joins_at);
}

TEST(NotesLog, KeepsTheNewestAndOneNotePerMoment) {
  temp_dir::TempDir dir("notes-log");
  const fs::path log = dir / "data" / "cutdown-notes.jsonl";
  const auto track = notes_test_track(dir, 8);
  auto first = note_for(track, notes_test_heard(), "full", std::nullopt, 4, 100).value();
  ASSERT_TRUE(record(log, first));
  // Same time and same clock value as the first mark, now with a word: the same moment, so it
  // takes the first one's place when loaded.
  auto worded = note_for(track, notes_test_heard(), "full", "level", 4, 100).value();
  ASSERT_TRUE(record(log, worded));
  auto later = note_for(track, notes_test_heard(), "full", std::nullopt, 9, 101).value();
  ASSERT_TRUE(record(log, later));
  // Differs from `later` in the track alone, which is enough to make it a separate moment.
  Note other = later;
  other.track = std::string(32, 'f');
  ASSERT_TRUE(record(log, other));

  const auto mine = for_track(log, first.track);
  ASSERT_EQ(mine.size(), 2u) << "a word added to a mark replaces it";
  EXPECT_EQ(mine[0].word, "level");
  EXPECT_EQ(mine[1].time, 9);
  // Four lines were written, but two share a moment.
  EXPECT_EQ(load(log).size(), 3u);
  EXPECT_TRUE(for_track(log, "0123").empty());

  std::ifstream in(log);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The folding happens in load; record appends and leaves the older line of a moment in the file.
  EXPECT_EQ(std::ranges::count(text, '\n'), 4) << "the file keeps every line";
  // Matches the first mark's line, still there with no word, and pins the order of the last keys
  // and null for an absent word.
  EXPECT_NE(text.find(R"("finalHitAt":29.123,"time":4.0,"word":null})"), std::string::npos) << text;
}

TEST(NotesLog, ANoteAfterACutShortLastLineStillReads) {
  const struct {
    const char* name;
    std::string last_line;
    std::vector<std::int64_t> read_back;
  } cases[] = {
      {"torn", R"({"atUnix":7,"track":"k","len)", {8}},
      {"whole but without its line feed", notes_test_line(7, "k"), {7, 8}},
      {"ends with a line feed", notes_test_line(7, "k") + "\n", {7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir::TempDir dir("notes-torn");
    const fs::path log = dir.write("cutdown-notes.jsonl", c.last_line);
    // The added note is made by reading a written line, so the log gets the same form that was
    // planted.
    ASSERT_TRUE(record(log, json::read_text<Note>(notes_test_line(8, "k")).value()));
    std::vector<std::int64_t> back;
    for (const Note& n : for_track(log, "k")) back.push_back(n.at_unix);
    EXPECT_EQ(back, c.read_back);
  }
}

TEST(NotesLog, AppendsUpToTheCapThenRewritesWithoutTheOldest) {
  temp_dir::TempDir dir("notes-cap");
  std::string lines;
  for (int i = 0; i < 4999; ++i) lines += notes_test_line(i, "k") + "\n";
  // 4,999 notes and one stray line make 5,000 lines, but the stray one is no note and must not
  // count towards the cap.
  const fs::path log = dir.write("cutdown-notes.jsonl", lines + "not a note\n");
  Note n = json::read_text<Note>(notes_test_line(4999, "k")).value();
  ASSERT_TRUE(record(log, n));
  auto all = load(log);
  // The new note is the 5,000th, so nothing is dropped yet and the oldest, 0, is still in front.
  ASSERT_EQ(all.size(), 5000u);
  EXPECT_EQ(all.front().at_unix, 0);

  n.at_unix = 5000;
  ASSERT_TRUE(record(log, n));
  all = load(log);
  // One note over the cap pushes out exactly one: 0 goes, and the list runs from 1 to 5000.
  ASSERT_EQ(all.size(), 5000u);
  EXPECT_EQ(all.front().at_unix, 1);
  EXPECT_EQ(all.back().at_unix, 5000);
  // After the rewrite, the folder may hold the log and its lock file but no leftover working file.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "cutdown-notes.jsonl" || name == "cutdown-notes.jsonl.lock") << name;
  }
}

TEST(NotesShareText, EveryNoteInOnePrettyObject) {
  temp_dir::TempDir dir("notes-share");
  const fs::path log = dir / "cutdown-notes.jsonl";
  // The log does not exist yet: that gives an empty list, not an error. The whole text is
  // compared, so key order and indentation are pinned too.
  EXPECT_EQ(share_text(log, "0.1.0").value(),
            "{\n  \"zelvCutdownNotes\": 1,\n  \"appVersion\": \"0.1.0\",\n  \"notes\": []\n}");
  // The two notes belong to different tracks, and the shared text must hold both, as it is not
  // filtered by track.
  dir.write("cutdown-notes.jsonl", notes_test_line(1, "a") + "\n" + notes_test_line(2, "b") + "\n");
  const auto back = json::parse_value(share_text(log, "0.1.0").value()).value();
  ASSERT_TRUE(back.find("notes") && back.find("notes")->array());
  EXPECT_EQ(back.find("notes")->array()->size(), 2u);
}

}  // namespace
}  // namespace quor_core::cutdown::notes
