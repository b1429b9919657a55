/*
 * Writes short sine files to a temporary folder and checks what read_stereo and group_stems make
 * of them: frame counts, channels, rates, padding, group sums, dropped stems and error texts.
 * stem_wav makes the files and stem_song lists them directly, without pack_files, so a test
 * controls the reading order. That order matters, since the first stem sets the track's rate.
 * Frequencies and levels are what the check for copies of the mix reacts to, so changing them can
 * change which stems survive.
 */
#include "quor-core/structure/stem_audio.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::arrange {
namespace {

namespace fs = std::filesystem;
using temp_dir::TempDir;
using wav_fixture::sine;
using wav_fixture::write_wav;

// A stem file of `secs` of a sine; stereo 16-bit unless said otherwise.
fs::path stem_wav(const TempDir& dir, const std::string& name, double freq, double secs = 0.5,
                  std::uint32_t rate = 44100, std::uint16_t channels = 2) {
  const fs::path p = dir.path() / (name + ".wav");
  // The amplitude is the same for every file made here, so between files of equal length only the
  // frequency sets two stems apart.
  write_wav(p, {.rate = rate, .channels = channels, .bits = 16}, sine(rate, channels, secs, freq, 0.3));
  return p;
}

SongFiles stem_song(const std::vector<fs::path>& paths) {
  SongFiles s;
  s.song = "Song";
  for (const fs::path& p : paths) s.stems.emplace_back(p, p.stem().native());
  return s;
}

std::vector<std::string> stem_names(const TrackAudio& t) {
  std::vector<std::string> out;
  for (const auto& s : t.stems) out.push_back(s.name);
  return out;
}

TEST(ReadStereo, ChannelsBecomeStereoAndNonFiniteSamplesZero) {
  const TempDir dir("stems");
  const auto mono = stem_wav(dir, "mono", 440, 0.1, 48000, 1);
  const auto read = read_stereo(mono);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->rate, 48000U);
  // 0.1 s at 48,000 Hz is 4,800 frames.
  ASSERT_EQ(read->frames.size(), 4800U);
  EXPECT_EQ(read->frames[10][0], read->frames[10][1]);

  // Channel c holds 0.1 * c throughout, so a frame of 0 and 0.1 proves that the first two channels
  // were taken; an average of all six would be 0.25.
  std::vector<float> six;
  for (int f = 0; f < 100; ++f)
    for (int c = 0; c < 6; ++c) six.push_back(0.1F * static_cast<float>(c));
  write_wav(dir.path() / "six.wav", {.rate = 48000, .channels = 6, .bits = 32}, six);
  const auto six_read = read_stereo(dir.path() / "six.wav");
  ASSERT_TRUE(six_read) << six_read.error().display();
  EXPECT_EQ(six_read->frames[5][0], 0.0F);
  EXPECT_EQ(six_read->frames[5][1], 0.1F);

  const float inf = std::numeric_limits<float>::infinity();
  // Written as 32-bit samples because NaN and infinity have no 16-bit form. The values pair up as
  // (0.5, NaN), (inf, -inf) and (0.25, -0.25).
  write_wav(dir.path() / "odd.wav", {.rate = 48000, .channels = 2, .bits = 32},
            {0.5F, std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.25F, -0.25F});
  const auto odd = read_stereo(dir.path() / "odd.wav");
  ASSERT_TRUE(odd) << odd.error().display();
  ASSERT_EQ(odd->frames.size(), 3U);
  EXPECT_EQ(odd->frames[0][1], 0.0F);
  EXPECT_EQ(odd->frames[1][0], 0.0F);
  EXPECT_EQ(odd->frames[1][1], 0.0F);
  // A finite sample passes through unchanged.
  EXPECT_EQ(odd->frames[2][0], 0.25F);
}

TEST(ReadStereo, RefusesWhatIsNotAudioAndStopsAtTheMemoryAllowance) {
  const TempDir dir("stems");
  // A playlist named like a stem: only the engine's own readers ever see it, and they refuse it.
  const auto playlist = dir.write("Vox.mp3", "#EXTM3U\n#EXTINF:-1,x\nhttp://127.0.0.1/a.mp3\n");
  EXPECT_FALSE(read_stereo(playlist));

  const auto stem = stem_wav(dir, "long", 440, 1.0, 48000);
  // 8,000 bytes hold 1,000 frames of 8 bytes, while the file has 48,000.
  const auto stopped = internal::read_stereo_within(stem, 8 * 1000);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), error::ErrorKind::Message);
  // Both amounts are far below 50 million bytes, so each rounds to 0.0 GB.
  EXPECT_TRUE(
      stopped.error().display().starts_with("This track would need about 0.0 GB of memory for Cutdowns, more "
                                            "than the 0.0 GB Zelv allows itself on this computer."))
      << stopped.error().display();
  // An allowance of exactly the file's 384,000 bytes is enough: the limit itself is still allowed.
  EXPECT_TRUE(internal::read_stereo_within(stem, 48000 * 8));

  constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;
  // Three fifths would be 1.8 billion bytes, below the lower bound.
  EXPECT_EQ(memory_allowance(3'000'000'000ULL), 2 * kGiB);
  // Three fifths would be 9.6 GiB, above the upper bound.
  EXPECT_EQ(memory_allowance(16 * kGiB), 6 * kGiB);
  EXPECT_EQ(memory_allowance(5 * kGiB), 3 * kGiB);
  EXPECT_EQ(memory_allowance(std::nullopt), 6 * kGiB);
  // 7.25 lies exactly between two tenths and is rounded to the even one, 7.2. The 6 GiB are about
  // 6.44 billion bytes, hence 6.4.
  EXPECT_EQ(
      memory_error(7'250'000'000ULL, 6 * kGiB).display(),
      "This track would need about 7.2 GB of memory for Cutdowns, more than the 6.4 GB Zelv allows itself on "
      "this computer. Group the stems first (Send stems, grouped), then make cutdowns from those.");
}

TEST(GroupStems, CommonRateLengthAndAnalysisCopies) {
  const TempDir dir("stems");
  const auto a = stem_wav(dir, "Kick", 100, 0.5, 44100);
  const auto b = stem_wav(dir, "Bass", 60, 1.0, 48000);
  const auto track = group_stems(stem_song({a, b}), std::nullopt);
  ASSERT_TRUE(track) << track.error().display();
  // Kick is listed first, so its rate wins and Bass is converted, although Bass has the higher
  // rate.
  EXPECT_EQ(track->rate, 44100U);
  EXPECT_FALSE(track->grouped);
  ASSERT_EQ(track->stems.size(), 2U);
  EXPECT_EQ(track->stems[1].stereo.size(), 44100U);  // 1 s at 48 kHz brought to 44.1 kHz
  EXPECT_EQ(track->stems[0].stereo.size(), 44100U);  // the shorter one padded with silence
  EXPECT_EQ(track->stems[0].stereo.back()[0], 0.0F);
  // One second at 22,050 Hz: the copy is made after Kick was padded from 22,050 to 44,100 frames.
  EXPECT_EQ(track->stems[0].mono.size(), 22050U);
  EXPECT_EQ(track->stems[0].group, "drums");
  EXPECT_EQ(track->stems[1].group, "bass");

  // A full copy, so the untouched track remains to compare against.
  TrackAudio dropped = *track;
  drop_analysis_copies(dropped);
  drop_analysis_copies(dropped);
  EXPECT_TRUE(dropped.stems[0].mono.empty());
  EXPECT_EQ(dropped.stems[1].stereo, track->stems[1].stereo);
  EXPECT_EQ(dropped.rate, track->rate);
}

TEST(GroupStems, ManyStemsAreSummedPerGroup) {
  const TempDir dir("stems");
  std::vector<fs::path> paths;
  for (const char* n : {"Kick", "Snare", "Hat", "Tom", "Overhead", "Bass", "Piano", "Gtr", "Strings",
                        "Lead Vox", "Bgv", "Riser", "Click"})
    paths.push_back(stem_wav(dir, n, 200, 0.2));
  const auto twelve = group_stems(stem_song(paths), std::nullopt);  // the click leaves twelve
  ASSERT_TRUE(twelve) << twelve.error().display();
  EXPECT_FALSE(twelve->grouped);
  // All twelve are the same sine and correlate fully, yet none is taken for a copy of the mix:
  // each has 1/11, about 0.09, of the level of the other eleven together, well under the 0.4 that
  // the check asks for.
  EXPECT_EQ(twelve->stems.size(), 12U);

  // The thirteenth stem that counts, which switches to sums. It is twice as long as the others, so
  // the drum sum has to grow when it arrives.
  paths.push_back(stem_wav(dir, "Shaker", 200, 0.4));
  const auto track = group_stems(stem_song(paths), std::nullopt);
  ASSERT_TRUE(track) << track.error().display();
  EXPECT_TRUE(track->grouped);
  // The order is that of the fixed group list, not of the files, and groups without a stem, here
  // lead and other, are missing. Shaker joins Kick, Snare, Hat, Tom and Overhead to make six
  // drums.
  EXPECT_EQ(
      stem_names(*track),
      (std::vector<std::string>{"drums (6 tracks)", "bass (1 tracks)", "keys (1 tracks)", "guitar (1 tracks)",
                                "pads (1 tracks)", "vocal (2 tracks)", "fx (1 tracks)"}));
  EXPECT_EQ(track->stems[0].path, dir.path() / "__group_drums");
  EXPECT_EQ(track->stems[0].stereo.size(), 44100U * 4 / 10);  // as long as the longest member
  // Frame 1000 lies within the first 0.2 s (8,820 frames), where all six drum stems sound, so the
  // sum is six times the single bass stem.
  EXPECT_NEAR(track->stems[0].stereo[1000][0], 6 * track->stems[1].stereo[1000][0], 1e-3);
  ASSERT_TRUE(track->stems[5].members);
  EXPECT_EQ(track->stems[5].members->size(), 2U);
  EXPECT_EQ((*track->stems[5].members)[0].first, "Lead Vox");
  // No drum stem is a lead or vocal part, so the list is absent rather than empty.
  EXPECT_FALSE(track->stems[0].members);
}

TEST(GroupStems, KeepListsAndCopiesOfTheMix) {
  const TempDir dir("stems");
  const auto a = stem_wav(dir, "Drums", 220);
  const auto b = stem_wav(dir, "Bass", 330);
  const auto c = stem_wav(dir, "Keys", 550);
  const auto kept = group_stems(stem_song({a, b, c}), std::vector<fs::path>{a, b});
  ASSERT_TRUE(kept);
  EXPECT_EQ(stem_names(*kept), (std::vector<std::string>{"Drums", "Bass"}));
  EXPECT_EQ(kept->dropped, std::vector<fs::path>{c});
  // With a keep list no mono copies are made, even for the stems that stay.
  EXPECT_TRUE(kept->stems[0].mono.empty());
  // A path on the keep list that matches no stem is ignored: the three real stems are all found,
  // so nothing is dropped.
  const auto all =
      group_stems(stem_song({a, b, c}), std::vector<fs::path>{a, b, c, dir.path() / "Other.wav"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->stems.size(), 3U);
  EXPECT_TRUE(all->dropped.empty());

  // A bounce of the three among them is left out.
  std::vector<float> bounce;
  const auto s1 = sine(44100, 2, 0.5, 220, 0.3);
  const auto s2 = sine(44100, 2, 0.5, 330, 0.3);
  const auto s3 = sine(44100, 2, 0.5, 550, 0.3);
  for (std::size_t i = 0; i < s1.size(); ++i) bounce.push_back(s1[i] + s2[i] + s3[i]);
  write_wav(dir.path() / "Print.wav", {.rate = 44100, .channels = 2, .bits = 32}, bounce);
  // Print equals the sum of the other three, so its level ratio and correlation are both about 1.
  // Each of the others has only a third of the level of the rest, bounce included, and stays. Its
  // place in the middle shows that the order of the rest is kept.
  const auto without = group_stems(stem_song({a, b, dir.path() / "Print.wav", c}), std::nullopt);
  ASSERT_TRUE(without);
  EXPECT_EQ(stem_names(*without), (std::vector<std::string>{"Drums", "Bass", "Keys"}));
  EXPECT_EQ(without->dropped, std::vector<fs::path>{dir.path() / "Print.wav"});

  // Two of three look like copies of each other: nothing is removed.
  const auto twin = stem_wav(dir, "Drums 2", 220);
  const auto faint = dir.path() / "Shaker.wav";
  write_wav(faint, {.rate = 44100, .channels = 2, .bits = 32}, sine(44100, 2, 0.5, 770, 0.001));
  // Drums and its twin each match the sum of the rest almost perfectly, because Shaker is too
  // faint to matter. That makes two copies among three stems, and removing both would leave one.
  const auto twins = group_stems(stem_song({a, twin, faint}), std::nullopt);
  ASSERT_TRUE(twins);
  EXPECT_EQ(twins->stems.size(), 3U);
}

TEST(GroupStems, Refusals) {
  const TempDir dir("stems");
  // Both names fall into the skip group, so nothing is left to read.
  const auto only_guides = group_stems(
      stem_song({stem_wav(dir, "Click Track", 1000), stem_wav(dir, "Guide Vox", 300)}), std::nullopt);
  ASSERT_FALSE(only_guides);
  EXPECT_EQ(only_guides.error().kind(), error::ErrorKind::InvalidAudio);
  EXPECT_EQ(only_guides.error().text(), "no stems in this track");

  // 8,000 Hz is the lowest rate accepted; the next case is 1 Hz below it.
  EXPECT_TRUE(group_stems(stem_song({stem_wav(dir, "Low", 100, 0.2, 8000)}), std::nullopt));
  const auto too_low = group_stems(stem_song({stem_wav(dir, "Lower", 100, 0.2, 7999)}), std::nullopt);
  ASSERT_FALSE(too_low);
  EXPECT_EQ(too_low.error().display(),
            "These stems are at 7999 Hz, which is too low a sample rate for Cutdowns (8,000 Hz or more).");

  // Gone.wav is never written. Kick can be read, but one failing stem fails the whole call.
  const auto missing =
      group_stems(stem_song({stem_wav(dir, "Kick", 100), dir.path() / "Gone.wav"}), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);

  // A stem that isn't audio is named, so the user knows which of the folder's files to look at.
  const auto text = dir.write("Strings.wav", "not a recording\n");
  const auto unreadable = group_stems(stem_song({stem_wav(dir, "Bass", 60), text}), std::nullopt);
  ASSERT_FALSE(unreadable);
  const std::string said = unreadable.error().display();
  // Only the start is compared: the file's name, put in front by group_stems, and the fixed part
  // of the sentence. The detail after the colon is left open.
  EXPECT_TRUE(said.starts_with("Strings.wav: This file doesn't look like valid audio: ")) << said;
}

}  // namespace
}  // namespace quor_core::arrange
