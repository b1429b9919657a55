// Words of names, the stem test and the grouping of a delivery's files into tracks.
#include "quor-core/delivery/versions/tracks.hpp"

#include <gtest/gtest.h>

#include "quor-core/delivery/versions/versions_guess.hpp"

namespace quor_core::delivery::versions {
namespace {

using K = VersionKind;
using C = music_model::Confidence;
using Strings = std::vector<std::string>;

TEST(Tracks, SplitWords) {
  EXPECT_EQ(split_words("TrackName"), (Strings{"Track", "Name"}));
  EXPECT_EQ(split_words("Mix2 v2 V10 30s 120bpm 24bit TVmix"),
            (Strings{"Mix", "2", "v2", "V10", "30s", "120bpm", "24bit", "TVmix"}));
  EXPECT_EQ(split_words("__Ça-va.Über_x"), (Strings{"Ça", "va", "Über", "x"}));
  EXPECT_EQ(split_words("---"), Strings{});
}

TEST(Tracks, IsStem) {
  for (std::string_view p :
       {"Stems/Song_Drums.wav", "Multitrack/Take 1.wav", "Song stems/Bass.wav", "Song - Bass Stem.wav",
        "a/STEMS_24bit/k.wav", "mystems/x.wav", "MULTITRACKS/x.wav"})
    EXPECT_TRUE(is_stem(p)) << p;
  // "multitrack" must be the whole folder name; a file name must hold the whole word.
  for (std::string_view p : {"Song.wav", "multitrack_2/kick.wav", "Stemless.wav", "SystemSound.wav"})
    EXPECT_FALSE(is_stem(p)) << p;
}

GroupEntry file(std::string path, std::optional<double> secs = {}) {
  return {path, guess(path, secs), false};
}
GroupEntry stem(std::string path) { return {std::move(path), {}, true}; }

TEST(Tracks, GroupNamesVersionsAndMissing) {
  // A lower-case name met first gives way to a capitalised one; a later form never replaces it.
  const auto g = group({file("my song.wav"), file("My Song Instrumental.wav"), file("MY SONG 30.wav")},
                       {K::FullMix, K::Instrumental, K::Clean, K::Clean});
  ASSERT_EQ(g.tracks.size(), 1u);
  const auto& t = g.tracks[0];
  EXPECT_EQ(t.track, "My Song");
  EXPECT_EQ(t.track_key, "my song");
  ASSERT_EQ(t.found.size(), 3u);
  EXPECT_EQ(t.found[0].kind, K::FullMix);
  EXPECT_EQ(t.found[1].kind, K::Instrumental);
  EXPECT_EQ(t.found[2].kind, K::Cut30);
  EXPECT_EQ(t.missing, (std::vector<K>{K::Clean, K::Clean}));

  // Two files of one version: both paths, the higher confidence.
  GroupEntry a{"a.wav", {{K::Cut30}, C::Medium, "", "Song", "song"}, false};
  GroupEntry b{"b.wav", {{K::Cut30}, C::High, "", "Song", "song"}, false};
  const auto two = group({a, b}, {});
  ASSERT_EQ(two.tracks.at(0).found.size(), 1u);
  EXPECT_EQ(two.tracks[0].found[0].files, (Strings{"a.wav", "b.wav"}));
  EXPECT_EQ(two.tracks[0].found[0].confidence, C::High);
  EXPECT_TRUE(two.tracks[0].missing.empty());
}

TEST(Tracks, StemsGoToTheLongestMatchingKey) {
  auto g = group(
      {file("Song.wav"), file("My Song.wav"), stem("Stems/My Song - Drums.wav"), stem("Stems/song_bass.wav")},
      {});
  ASSERT_EQ(g.tracks.size(), 2u);
  EXPECT_EQ(g.tracks[0].track_key, "my song");  // sorted by key
  EXPECT_EQ(g.tracks[0].stems, Strings{"Stems/My Song - Drums.wav"});
  EXPECT_EQ(g.tracks[1].stems, Strings{"Stems/song_bass.wav"});

  // The key is found by a plain substring test, in the words joined too ("MySong" reads "my song").
  g = group(
      {file("Love.wav"), file("Other.wav"), stem("Stems/Glove - Bass.wav"), stem("Stems/OtherBass.wav")}, {});
  EXPECT_EQ(g.tracks[0].stems, Strings{"Stems/Glove - Bass.wav"});
  EXPECT_EQ(g.tracks[1].stems, Strings{"Stems/OtherBass.wav"});
  g = group({file("My Song.wav"), file("X.wav"), stem("Stems/MySong_Kick.wav")}, {});
  EXPECT_EQ(g.tracks[0].stems, Strings{"Stems/MySong_Kick.wav"});
}

TEST(Tracks, UnmatchedStems) {
  // One track takes every stem; with two they are loose; with none every stem is loose.
  auto g = group({file("Song.wav"), stem("Stems/Kick.wav"), stem("Stems/Bass.wav")}, {});
  EXPECT_EQ(g.tracks.at(0).stems, (Strings{"Stems/Kick.wav", "Stems/Bass.wav"}));
  EXPECT_TRUE(g.loose_stems.empty());
  g = group({file("Song.wav"), file("Other.wav"), stem("Stems/Kick.wav")}, {});
  EXPECT_EQ(g.loose_stems, Strings{"Stems/Kick.wav"});
  g = group({stem("Stems/Kick.wav"), stem("Stems/Bass.wav")}, {K::FullMix});
  EXPECT_TRUE(g.tracks.empty());
  EXPECT_EQ(g.loose_stems, (Strings{"Stems/Kick.wav", "Stems/Bass.wav"}));
}

}  // namespace
}  // namespace quor_core::delivery::versions
