// Version guessing from file names and lengths.
#include "quor-core/delivery/versions/versions_guess.hpp"

#include <gtest/gtest.h>

#include "quor-core/base/text.hpp"

namespace quor_core::delivery::versions {
namespace {

using K = VersionKind;
using C = music_model::Confidence;

// One row of the table: the two arguments of a call and four fields of the guess it must give. The
// texts are views of string literals, so a row owns nothing but its list of kinds.
struct Case {
  std::string_view name;
  // {} means the length is unknown, which differs from a length that fits no cutdown: "My Song
  // 30.wav" gets medium confidence with {} and low with 45.0.
  std::optional<double> secs;
  // Compared as a list, so the kinds must be written in the enum's order, such as Instrumental
  // before Cut30.
  std::vector<K> kinds;
  // Low occurs in a single row, where the name says 30 and the length is 45.0.
  C confidence;
  // The complete text, with its capital and full stop. It can name fewer kinds than the row lists:
  // an explicit file is also a full mix but gives only the explicit reason.
  std::string_view reason;
  // Keeps the capitals of the file name, with one space between words: "MY_SONG_TV_MIX.wav" gives
  // "MY SONG".
  std::string_view track;
};

// Neighbouring rows often differ in one detail to pin a limit. 61.5 s is exactly 1.5 s from 60 and
// gives Cut60, while 61.6 s gives the full mix. 4294967326 is 2^32 + 30, so it would pass for 30
// if the number were cut to 32 bits. The rows for "---.wav" have no words at all: they show that
// the length test and the full mix fallback still run, and that the stem then serves as the track.
TEST(VersionGuess, NamesAndLengths) {
  const std::vector<Case> cases = {
      {"My Song (Instrumental).wav",
       {},
       {K::Instrumental},
       C::High,
       "The name says instrumental.",
       "My Song"},
      {"MY_SONG_TV_MIX.wav", {}, {K::Instrumental}, C::Medium, "A TV mix (no lead vocal).", "MY SONG"},
      {"My Song 30.wav", 30.4, {K::Cut30}, C::High, "A cutdown by name and length.", "My Song"},
      {"My Song 30.wav",
       45.0,
       {K::Cut30},
       C::Low,
       "A cutdown by name, but its length doesn't match.",
       "My Song"},
      {"My Song 30.wav", {}, {K::Cut30}, C::Medium, "A cutdown by name.", "My Song"},
      {"My Song.wav", 59.0, {K::Cut60}, C::Medium, "A cutdown by its length.", "My Song"},
      {"My Song.wav", 61.5, {K::Cut60}, C::Medium, "A cutdown by its length.", "My Song"},
      {"My Song.wav", 61.6, {K::FullMix}, C::Medium, "No other version named, so the full mix.", "My Song"},
      {"My Song.wav", 200.0, {K::FullMix}, C::Medium, "No other version named, so the full mix.", "My Song"},
      {"My Song Instrumental 30s.wav",
       30.0,
       {K::Instrumental, K::Cut30},
       C::High,
       "The name says instrumental; a cutdown by name and length.",
       "My Song"},
      {"My Song Main Mix.wav", {}, {K::FullMix}, C::High, "The name says full mix.", "My Song"},
      {"My Song Explicit.wav", {}, {K::FullMix, K::Explicit}, C::High, "The name says explicit.", "My Song"},
      {"My Song Clean Explicit.wav",
       {},
       {K::Clean, K::Explicit},
       C::High,
       "The name says clean; the name says explicit.",
       "My Song"},
      {"My Song Radio Edit.wav",
       {},
       {K::Alternate},
       C::Medium,
       "The name says it's an alternate mix.",
       "My Song"},
      {"My Song No Drums.wav",
       {},
       {K::Alternate},
       C::Medium,
       "The name says it's an alternate mix.",
       "My Song"},
      // The first word never starts a phrase, and "no" is a noise word.
      {"No Drums.wav", {}, {K::FullMix}, C::Medium, "No other version named, so the full mix.", "Drums"},
      {"My Song Vocals Only.wav", {}, {K::ACappella}, C::High, "The name says a cappella.", "My Song"},
      {"My Song A Cappella.wav", {}, {K::ACappella}, C::High, "The name says a cappella.", "My Song"},
      {"My Song Underscore Bed.wav", {}, {K::Underscore}, C::High, "The name says underscore.", "My Song"},
      {"My Song Bed.wav", {}, {K::Underscore}, C::Medium, "The name says underscore.", "My Song"},
      {"01 My Song 120bpm Am v2.wav",
       {},
       {K::FullMix},
       C::Medium,
       "No other version named, so the full mix.",
       "My Song"},
      {"Master.wav", {}, {K::FullMix}, C::High, "The name says full mix.", "Master"},
      {"---.wav", 200.0, {K::FullMix}, C::Medium, "No other version named, so the full mix.", "---"},
      {"---.wav", 30.0, {K::Cut30}, C::Medium, "A cutdown by its length.", "---"},
      {".wav", {}, {K::FullMix}, C::Medium, "No other version named, so the full mix.", ".wav"},
      // Where a number is a length and where it is a track number.
      {"My_Song_60sec.wav", {}, {K::Cut60}, C::Medium, "A cutdown by name.", "My Song"},
      {"60 Spot.wav", {}, {K::Cut60}, C::Medium, "A cutdown by name.", "Spot"},
      {"30s Song.wav", {}, {K::Cut30}, C::Medium, "A cutdown by name.", "Song"},
      {"30 Second Spot.wav",
       {},
       {K::FullMix},
       C::Medium,
       "No other version named, so the full mix.",
       "30 Second Spot"},
      {"My Song 30 Seconds.wav", 30.0, {K::Cut30}, C::High, "A cutdown by name and length.", "My Song"},
      // Numbers of a date or a version number are no length; a length beside them, or beside a
      // title's own number, still is.
      {"My Song 2024-01-15.wav",
       40.0,
       {K::FullMix},
       C::Medium,
       "No other version named, so the full mix.",
       "My Song 2024 01 15"},
      {"My Song v1.30.wav",
       {},
       {K::FullMix},
       C::Medium,
       "No other version named, so the full mix.",
       "My Song 30"},
      {"My Song 2024-01-15 30s.wav",
       30.0,
       {K::Cut30},
       C::High,
       "A cutdown by name and length.",
       "My Song 2024 01 15"},
      {"Apollo 13 30.wav", 30.0, {K::Cut30}, C::High, "A cutdown by name and length.", "Apollo 13"},
      {"My Song 4294967326.wav",
       {},
       {K::FullMix},
       C::Medium,
       "No other version named, so the full mix.",
       "My Song 4294967326"},
      {"1. My Song.wav", {}, {K::FullMix}, C::Medium, "No other version named, so the full mix.", "My Song"},
      {"12 - My Song.wav",
       {},
       {K::FullMix},
       C::Medium,
       "No other version named, so the full mix.",
       "My Song"},
      {"12 My Song.wav",
       {},
       {K::FullMix},
       C::Medium,
       "No other version named, so the full mix.",
       "12 My Song"},
      {"1999 My Song.wav",
       {},
       {K::FullMix},
       C::Medium,
       "No other version named, so the full mix.",
       "1999 My Song"},
      {"My Song 128bpm Ebmajor.wav",
       {},
       {K::FullMix},
       C::Medium,
       "No other version named, so the full mix.",
       "My Song"},
      {"My Song Drum n Bass.wav",
       {},
       {K::Alternate},
       C::Medium,
       "The name says it's an alternate mix.",
       "My Song"},
      {"My Song No Lead Vocals.wav",
       {},
       {K::Instrumental, K::Alternate},
       C::Medium,
       "The name says instrumental; the name says it's an alternate mix.",
       "My Song"},
  };
  for (const Case& c : cases) {
    const auto g = guess(c.name, c.secs);
    // Adds the row to every failure message below. The length is part of it because several rows
    // share the name "My Song.wav" and differ only there.
    SCOPED_TRACE(std::string(c.name) + (c.secs ? " @" + std::to_string(*c.secs) : ""));
    // EXPECT rather than ASSERT, so one wrong field hides neither the other fields nor the rows
    // after it.
    EXPECT_EQ(g.kinds, c.kinds);
    EXPECT_EQ(g.confidence, c.confidence);
    EXPECT_EQ(g.reason, c.reason);
    EXPECT_EQ(g.track, c.track);
    // The key has no column of its own: it must be the expected track in lower case, which gives
    // files whose track names differ only in case the same key.
    EXPECT_EQ(g.track_key, text::to_lower(c.track));
  }
}

}  // namespace
}  // namespace quor_core::delivery::versions
