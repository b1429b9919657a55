/*
 * Checks the review's orders through small contests between assets, most of them set up so that a
 * later criterion would pick the other one. That way a swapped or dropped criterion changes the
 * winner. The name stems that feed the keep order are covered as well, and key ranking is checked
 * with hand-computed support values.
 */
#include "quor-core/review/ordering.hpp"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "quor-core/testing/assets.hpp"

namespace quor_core::review {
namespace {

using assets::audio_asset;
using lexicon::Mode;

// Sorts the way the review does and returns the id of the copy to keep. The stable sort matters
// for equal ranks, and the list must not be empty because front() is read.
std::string kept(std::vector<model::Asset> assets) {
  std::ranges::stable_sort(assets, {}, [](const model::Asset& a) { return keep_rank(a); });
  return assets.front().id;
}

TEST(VersionStem, TakesOutVersionTempoAndKeyWords) {
  struct Case {
    std::string name;
    VersionStem want;
  };
  // A tempo is taken out without marking the name, as "Keys BPM 95.aif" shows, while version
  // words, copy numbers and dates do mark it. ".backup" stays as a word instead of being dropped
  // like an audio extension, and lower-casing reaches accented letters.
  const std::vector<Case> cases = {
      {"Song_Final_120bpm_Am (2).wav", {"song", true}},
      {"Pad 2024-05-01.wav", {"pad", true}},
      {"Notes.backup", {"notes backup", false}},
      {"Kick.wav", {"kick", false}},
      {"Lead Vox take 1.wav", {"lead vox", true}},
      {"Bass copy.wav", {"bass", true}},
      {"Mix v2 key F.wav", {"mix", true}},
      {"Keys BPM 95.aif", {"keys", false}},
      {"ÉTÉ Final.wav", {"été", true}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_stem(c.name), c.want) << c.name;
}

TEST(KeepRank, LosslessThenShallowThenUnmarkedThenPath) {
  // Depth beats the name.
  EXPECT_EQ(kept({audio_asset("deep", "A/Bass.wav"), audio_asset("top", "Zed.wav")}), "top");
  // Unmarked beats the path order (a space sorts before a full stop).
  EXPECT_EQ(kept({audio_asset("v2", "Song v2.wav"), audio_asset("plain", "Song.wav")}), "plain");
  // Lossless beats shallow.
  auto mp3 = audio_asset("mp3", "Song.mp3");
  mp3.container = model::Container::Mp3;
  EXPECT_EQ(kept({mp3, audio_asset("wav", "A/B/Song.wav")}), "wav");
  // Paths equal once lower-cased: the first gathered stays first.
  EXPECT_EQ(kept({audio_asset("first", "KICK.wav"), audio_asset("second", "kick.wav")}), "first");
  // An MP4 counts by its sample format only; without audio facts it is lossless.
  auto m4a = audio_asset("m4a", "a.m4a");
  m4a.container = model::Container::Mp4;
  m4a.audio->sample_format = model::SampleFormat::Compressed;
  EXPECT_TRUE(keep_rank(m4a).lossy);
  m4a.audio.reset();
  EXPECT_FALSE(keep_rank(m4a).lossy);
}

TEST(Orders, LongestAndNewestFirst) {
  auto a = audio_asset("a", "a.wav"), b = audio_asset("b", "b.wav");
  a.audio->duration_secs = 180;
  b.audio->duration_secs = 190;
  EXPECT_TRUE(longest_first(b, a));
  auto mp3 = audio_asset("m", "m.mp3");
  mp3.container = model::Container::Mp3;
  mp3.audio->duration_secs = 240;
  // The MP3 is a minute longer, but lossless is decided before length.
  EXPECT_TRUE(longest_first(a, mp3));
  auto x = audio_asset("x", "x.wav"), y = audio_asset("y", "y.wav");
  x.audio.reset();
  y.audio.reset();
  // Without audio facts neither length is known, so the path decides. Testing both directions
  // shows that the tie is not reported as less both ways.
  EXPECT_TRUE(longest_first(x, y));
  EXPECT_FALSE(longest_first(y, x));
  // A duration that is not a number ranks like an unknown one, consistently.
  auto nan = audio_asset("n", "n.wav");
  nan.audio->duration_secs = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(longest_first(a, nan));
  EXPECT_FALSE(longest_first(nan, a));

  auto newest = audio_asset("new", "c.wav"), older = audio_asset("old", "d.wav"),
       undated = audio_asset("u", "a.wav");
  newest.modified_unix = 2000;
  older.modified_unix = 1000;
  // The critical issue sends the most recent file to the end, behind even the undated one. The
  // undated file has the first path in byte order, yet its missing date puts it after "old".
  newest.issues.push_back({"truncated", "", model::IssueSeverity::Critical, true});
  std::vector<model::Asset> v = {newest, undated, older};
  std::ranges::stable_sort(v, newest_first);
  EXPECT_EQ(v[0].id, "old");
  EXPECT_EQ(v[1].id, "u");
  EXPECT_EQ(v[2].id, "new");
}

TEST(KeyRanking, SupportThenScoreThenTonic) {
  KeyTable equal;
  // C major and A minor are relatives, so each gets 3.0 + 0.5 * 3.0 = 4.5. Support and score both
  // tie, and the lower tonic, 0, wins.
  equal[{0, Mode::Major}].score = 3.0f;
  equal[{9, Mode::Minor}].score = 3.0f;
  EXPECT_EQ(key_support(equal, 0, Mode::Major), 4.5f);
  EXPECT_EQ(key_support(equal, 9, Mode::Minor), 4.5f);
  EXPECT_EQ(rank_keys(equal).front(), std::make_pair(0, Mode::Major));

  KeyTable minor_ahead;
  // A minor has 3.0 + 0.5 * 2.0 = 4.0 against 3.5 for C major, so support beats the lower tonic.
  minor_ahead[{0, Mode::Major}].score = 2.0f;
  minor_ahead[{9, Mode::Minor}].score = 3.0f;
  EXPECT_EQ(key_support(minor_ahead, 0, Mode::Major), 3.5f);
  EXPECT_EQ(rank_keys(minor_ahead).front(), std::make_pair(9, Mode::Minor));

  KeyTable one;
  // The relative key is not in the table and adds nothing, so support equals the key's own score.
  one[{7, Mode::Minor}].score = 1.25f;
  EXPECT_EQ(key_support(one, 7, Mode::Minor), 1.25f);
  EXPECT_EQ(rank_keys(one).size(), 1u);
  EXPECT_EQ(key_support({}, 0, Mode::Major), 0.0f);

  // The built-in < treats the two zeros as equal; the total order must not.
  EXPECT_TRUE(total_less(-0.0f, 0.0f));
  EXPECT_TRUE(total_less(-1.0f, -0.5f));
  EXPECT_FALSE(total_less(2.0f, 1.0f));
}

}  // namespace
}  // namespace quor_core::review
