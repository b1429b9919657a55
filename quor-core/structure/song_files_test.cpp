/*
 * Builds throwaway song folders and checks how pack_files splits them into stems, mixes, a main
 * mix and sentences about what was left out, then checks the name helpers on their own. The files
 * are empty, so names, extensions and folder layout decide the outcome. The PackFiles tests write
 * a tree, run pack_files on it and flatten the result with song_stem_names and song_mix_lines. The
 * flattened lists are compared in order, so these tests pin the sort order along with the sorting
 * into kinds.
 */
#include "quor-core/structure/song_files.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::arrange {
namespace {

namespace fs = std::filesystem;
using temp_dir::TempDir;

// A song folder of empty files: names decide everything here.
fs::path song_folder(const TempDir& dir, const std::string& song, const std::vector<std::string>& files) {
  for (const std::string& f : files) (void)dir.write(fs::path(song) / f, "");
  // The last part of this path is the song name that pack_files is expected to report as s.song.
  return dir.path() / song;
}

// Keeps the order of s.stems, so a comparison fails on a wrong order as well as on a wrong name.
std::vector<std::string> song_stem_names(const SongFiles& s) {
  std::vector<std::string> out;
  for (const auto& [path, name] : s.stems) out.push_back(name);
  return out;
}

// One line per mix: file name without extension, kind, cut length in seconds. "Song 30s.wav" gives
// "Song 30s cutdown 30"; a mix without a cut length prints 0, so 0 stands for none.
std::vector<std::string> song_mix_lines(const SongFiles& s) {
  std::vector<std::string> out;
  for (const Finished& f : s.mixes)
    out.push_back(fmt::format("{} {} {}", f.path.stem().native(), f.kind, f.cut_secs ? *f.cut_secs : 0));
  return out;
}

TEST(PackFiles, SortsStemsAndMixesByName) {
  const TempDir dir("pack");
  const auto folder = song_folder(dir, "Song",
                                  {"Song.wav", "Song Instrumental.wav", "Song 30s.wav", "Song TV Mix.wav",
                                   "Kick.wav", "Bass.wav", "Lead Vox.wav", "notes.txt"});
  const SongFiles s = pack_files(folder);
  EXPECT_EQ(s.song, "Song");
  // Song.wav carries no mix word and is not lossy, so being named like the song leaves it among
  // the stems.
  EXPECT_EQ(song_stem_names(s), (std::vector<std::string>{"Bass", "Kick", "Lead Vox", "Song"}));
  EXPECT_EQ(song_mix_lines(s),
            (std::vector<std::string>{"Song 30s cutdown 30", "Song Instrumental instrumental 0",
                                      "Song TV Mix instrumental 0"}));
  // Neither the two instrumentals nor the cutdown is promoted to main mix.
  EXPECT_FALSE(s.main);
  // notes.txt is passed over without a sentence, since it is not audio.
  EXPECT_TRUE(s.left_out.empty());
}

TEST(PackFiles, NoVocalsIsAWordOfItsOwnNotTheEndOfMonoOrPiano) {
  const TempDir dir("pack");
  const auto folder = song_folder(dir, "Song",
                                  {"Mono Vocal.wav", "Piano Vox.wav", "Drums.wav", "Song NoVox.wav",
                                   "Song_novocal.wav", "No Vocals.wav"});
  const SongFiles s = pack_files(folder);
  // "Mono Vocal" and "Piano Vox" hold the letters "no Vocal" and "no Vox" across a word break, and
  // must still be stems.
  EXPECT_EQ(song_stem_names(s), (std::vector<std::string>{"Drums", "Mono Vocal", "Piano Vox"}));
  EXPECT_EQ(song_mix_lines(s),
            (std::vector<std::string>{"No Vocals instrumental 0", "Song NoVox instrumental 0",
                                      "Song_novocal instrumental 0"}));
}

TEST(PackFiles, WeakMixWordsDependOnTheFolder) {
  const TempDir dir("pack");
  (void)dir.write("Song/Song Mix.wav", "");
  for (const char* f : {"Kick.wav", "Bass.wav", "Keys.wav"}) (void)dir.write(fs::path("Song/Stems") / f, "");
  (void)dir.write("Song/Stems/Drum Bus Mix.wav", "");
  const SongFiles s = pack_files(dir.path() / "Song");
  ASSERT_TRUE(s.main);
  // The mix above the Stems folder becomes the main one; Drum Bus Mix.wav, which also has a mix
  // word, does not take its place.
  EXPECT_EQ(s.main->filename(), "Song Mix.wav");
  // A weak mix word in a group the plain stems already have (Kick is a drum stem): a mix.
  EXPECT_EQ(song_stem_names(s), (std::vector<std::string>{"Bass", "Keys", "Kick"}));

  // With no other drum stem, the same name among the stems is a stem; alone in a folder of its own,
  // a weak mix word makes a mix.
  const TempDir other("pack");
  for (const char* f :
       {"Stems/Drum Bus Mix.wav", "Stems/Bass.wav", "Stems/Keys.wav", "Bounce/Guitar Mix.wav"})
    (void)other.write(fs::path("Song") / f, "");
  const SongFiles t = pack_files(other.path() / "Song");
  EXPECT_EQ(song_stem_names(t), (std::vector<std::string>{"Bass", "Drum Bus Mix", "Keys"}));
  EXPECT_EQ(song_mix_lines(t), (std::vector<std::string>{"Guitar Mix main 0"}));
}

TEST(PackFiles, CutLengthsAndReferenceMix) {
  const TempDir dir("pack");
  const auto folder = song_folder(dir, "My Song",
                                  {"Edit 45.wav", "45 sec.wav", "33s.wav", "Take 101 sec.wav", "5s.wav",
                                   "400 sec.wav", "Song 60s Instrumental.wav"});
  const SongFiles s = pack_files(folder);
  // 45 and 60 are taken as cut lengths, with or without a unit after the number. In "Song 60s
  // Instrumental" the length wins over the instrumental word, so the kind is cutdown.
  EXPECT_EQ(song_mix_lines(s), (std::vector<std::string>{"45 sec cutdown 45", "Edit 45 cutdown 45",
                                                         "Song 60s Instrumental cutdown 60"}));
  // 33, 5, 101 and 400 are not taken as cut lengths, so these files stay stems. The order is that
  // of text, not of numbers: "400 sec" comes before "5s".
  EXPECT_EQ(song_stem_names(s), (std::vector<std::string>{"33s", "400 sec", "5s", "Take 101 sec"}));

  const TempDir ref("pack");
  const auto with_ref = song_folder(ref, "My Song", {"Kick.wav", "Snare.wav", "My Song.mp3"});
  const SongFiles r = pack_files(with_ref);
  EXPECT_EQ(song_stem_names(r), (std::vector<std::string>{"Kick", "Snare"}));
  ASSERT_EQ(r.mixes.size(), 1U);
  // The reference mix is kept out of the stems but stays listed in mixes with its reason, and main
  // points at it.
  EXPECT_EQ(r.mixes[0].note, "named like the song and the only lossy file: a reference mix, left out");
  EXPECT_EQ(r.main, with_ref / "My Song.mp3");

  const TempDir two("pack");
  const auto two_lossy = song_folder(two, "My Song", {"Kick.wav", "Snare.mp3", "My Song.mp3"});
  // Snare.mp3 is lossy too, so My Song.mp3 is no longer the only lossy file and all three count as
  // stems.
  EXPECT_EQ(pack_files(two_lossy).stems.size(), 3U);
  const TempDir few("pack");
  // With a single other stem beside it, the lossy file named like the song also stays a stem.
  EXPECT_EQ(pack_files(song_folder(few, "My Song", {"Kick.wav", "My Song.mp3"})).stems.size(), 2U);
}

TEST(PackFiles, IgnoresHiddenForksLinksAndOtherFiles) {
  const TempDir dir("pack");
  // KICK.WAV is the one real stem here, and its upper-case extension has to be recognised.
  const auto folder = song_folder(dir, "S", {"._Kick.wav", "__MACOSX/Kick.wav", "KICK.WAV", "readme.txt"});
  fs::create_symlink(folder / "KICK.WAV", folder / "Link.wav");
  // This link leads to the parent of the song folder, so a walk that followed it would come back
  // into the same folder again and again.
  fs::create_directory_symlink(dir.path(), folder / "loop");
  const SongFiles s = pack_files(folder);
  EXPECT_EQ(song_stem_names(s), (std::vector<std::string>{"KICK"}));
}

// Cutdowns delivered into the song folder are copies of its stems: they are not taken again.
TEST(PackFiles, FoldersZelvFilledAreLeftOutAndSaid) {
  const TempDir dir("pack");
  const auto folder = song_folder(dir, "Song",
                                  {"Kick.wav", "Bass.wav", "Song Cutdowns/T 30/Bass_.wav",
                                   "Song Cutdowns/T 30.wav", "Song Cutdowns/.zelv/build.json"});
  const SongFiles s = pack_files(folder);
  EXPECT_EQ(song_stem_names(s), (std::vector<std::string>{"Bass", "Kick"}));
  EXPECT_TRUE(s.mixes.empty());
  // One sentence covers the whole folder, however many files it holds.
  EXPECT_EQ(s.left_out, (std::vector<std::string>{"\"Song Cutdowns\" was left out: Zelv made that folder, so "
                                                  "its files are copies, not this song's stems."}));
}

TEST(PackFiles, WalkStopsAtItsLimitsAndSaysSo) {
  const TempDir dir("pack");
  fs::path deep = "S";
  // Runs once more than the limit because of the <=, so deep ends one folder past the deepest one
  // that is still read.
  for (std::size_t level = 0; level <= kMaxSongDepth; ++level) deep /= "d";
  (void)dir.write(fs::path("S") / "d/d/d/d/d/d/d/d" / "Kept.wav", "");  // 8 levels in
  (void)dir.write(deep / "Lost.wav", "");                               // 9 levels in
  const SongFiles s = pack_files(dir.path() / "S");
  EXPECT_EQ(song_stem_names(s), (std::vector<std::string>{"Kept"}));
  ASSERT_EQ(s.left_out.size(), 1U);
  EXPECT_EQ(s.left_out[0], "Folders more than 8 levels inside this folder were left out.");

  const TempDir many("pack");
  // Four-digit padding makes name order equal number order, so it is known which five files fall
  // past the limit.
  for (std::size_t i = 0; i < kMaxSongFiles + 5; ++i)
    (void)many.write(fmt::format("S/Track {:04}.wav", i), "");
  const SongFiles m = pack_files(many.path() / "S");
  EXPECT_EQ(m.stems.size(), kMaxSongFiles);
  // Numbering starts at 0, so the 2000th file is Track 1999, and Track 2000 to 2004 are the ones
  // left out.
  EXPECT_EQ(m.stems.back().second, "Track 1999");
  ASSERT_EQ(m.left_out.size(), 1U);
  EXPECT_TRUE(m.left_out[0].starts_with("Only the first 2000 audio files")) << m.left_out[0];
}

TEST(SongNames, GroupsOwnNamesReturnsAndKeys) {
  // Pairs where one word has to win over another: Guide over Vox, Drum over Bass in "Bass Drum",
  // Bass over Synth. Underscore, hyphen and dot separate words like a space, and an empty name
  // falls into "other".
  const std::vector<std::pair<std::string, std::string>> groups = {
      {"Click Track", "skip"}, {"Guide Vox", "skip"},  {"Bgv 2", "vocal"},     {"", "other"},
      {"Lead Vox", "vocal"},   {"Bass Drum", "drums"}, {"Synth Bass", "bass"}, {"Synth Lead", "lead"},
      {"Room Mic", "drums"},   {"Keys Pad", "pads"},   {"Strings_Hi", "pads"}, {"E-Gtr", "guitar"},
      {"Riser", "fx"},         {"Count-In", "skip"},   {"Ac.Gtr", "guitar"},   {"Wurli", "keys"},
  };
  for (const auto& [name, want] : groups) EXPECT_EQ(group_of(name), want) << name;

  using Names = std::vector<std::string>;
  EXPECT_EQ(own_names({"Kick"}), Names{"Kick"});
  // Taking away the shared "A" would leave bare numbers, so the names come back untouched,
  // underscores included.
  EXPECT_EQ(own_names({"A_1", "A_2"}), (Names{"A_1", "A_2"}));
  // Identical names share everything; they are kept whole rather than emptied.
  EXPECT_EQ(own_names({"x", "x", "x"}), (Names{"x", "x", "x"}));
  EXPECT_EQ(own_names({"Song_Drums", "Song_Bass", "Song_Vox"}), (Names{"Drums", "Bass", "Vox"}));
  // Only words shared by all the names go: "Kick" is in two of the three and stays.
  EXPECT_EQ(own_names({"Take 1 Kick", "Take 1 Snare", "Take 1 Kick Sub"}),
            (Names{"Kick", "Snare", "Kick Sub"}));
  EXPECT_EQ(own_names({"Lead_Vox", "Kick-In", "Bass"}), (Names{"Lead Vox", "Kick In", "Bass"}));
  // Shared words are matched without regard to case and taken off both ends, while what remains
  // keeps its own case.
  EXPECT_EQ(own_names({"SONG kick mix", "song Bass MIX", "Song vox Mix"}), (Names{"kick", "Bass", "vox"}));
  // An empty name keeps its place. group_stems pairs the result with its stems by index, so the
  // list must keep its length and order.
  EXPECT_EQ(own_names({"", "a", "b"}), (Names{"", "a", "b"}));

  for (const char* r : {"FX Return", "Verb", "vox_fx", "Delay 2"}) EXPECT_TRUE(is_fx_return(r)) << r;
  for (const char* r : {"Effects", "Retro Synth"}) EXPECT_FALSE(is_fx_return(r)) << r;

  EXPECT_EQ(name_key("My Song - STEMS"), "mysong");
  EXPECT_EQ(name_key("my_song"), "mysong");
  // A name made of nothing but the word "Stems" has an empty key.
  EXPECT_EQ(name_key("Stems"), "");
}

}  // namespace
}  // namespace quor_core::arrange
