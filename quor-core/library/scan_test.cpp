/*
 * Checks reading found files into assets against real files written to a temporary folder. Small
 * WAV and MIDI files are built byte by byte, while archives and movies come from outside tools, so
 * the expected facts don't depend on the code under test. Most tests follow one path: write a
 * file, describe it with found_at as a walk would, call read_asset and compare the fields. The
 * skipped folders and the choice between name and sound are tested directly, without files.
 */
#include "quor-core/library/scan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "quor-core/base/files.hpp"
#include "quor-core/tagging/names.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::scan {
namespace {

namespace fs = std::filesystem;
using model::AssetKind;
using model::Container;

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be read straight away.
void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Appends the low `n` bytes of `v`, lowest first, as RIFF wants them: 8000 is 0x1F40, so four
// bytes come out as 40 1F 00 00.
void le(std::string& out, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A quarter-second 440 Hz tone, 16-bit mono at 8 kHz.
std::string wav_bytes() {
  const std::uint32_t frames = 2000;
  std::string data;
  for (std::uint32_t i = 0; i < frames; ++i)
    le(data,
       static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 8000))), 2);
  std::string out = "RIFF";
  // The RIFF size leaves out the first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for the
  // data chunk's header make 36. With 2000 two-byte frames it comes to 4036.
  le(out, 36 + static_cast<std::uint32_t>(data.size()), 4);
  out += "WAVEfmt ";
  // The fmt chunk in order: 16 bytes long, format 1 (PCM), one channel, 8000 frames a second,
  // 16000 bytes a second, 2 bytes a frame, 16 bits a sample. The rates must change together if the
  // tone's format does.
  le(out, 16, 4);
  le(out, 1, 2);
  le(out, 1, 2);
  le(out, 8000, 4);
  le(out, 16000, 4);
  le(out, 2, 2);
  le(out, 16, 2);
  out += "data";
  le(out, static_cast<std::uint32_t>(data.size()), 4);
  return out + data;
}

// Takes the size from the disk, so the file must be written first. An empty file gets size 0 here,
// which is what leads read_asset to the "empty" issue. The time is a fixed value.
Found found_at(const fs::path& root, const std::string& name) {
  const fs::path p = root / name;
  return Found{p, files::relative(root, p), fs::file_size(p), 1'700'000'000};
}

// Keeps the order of the issues, so comparisons with the result also check which one came first.
std::vector<std::string> codes(const model::Asset& a) {
  std::vector<std::string> out;
  for (const auto& i : a.issues) out.push_back(i.code);
  return out;
}

TEST(ScanSkippedDirs, ExactlyTheSystemAndVersionControlFolders) {
  for (const char* name : {".git", ".svn", "__MACOSX", ".Trashes", ".fseventsd", "$RECYCLE.BIN",
                           ".Spotlight-V100", "System Volume Information"}) {
    EXPECT_TRUE(is_skipped_dir(name)) << name;
  }
  // Case, a part of a name, or a name merely near one is not enough.
  for (const char* name : {".GIT", ".git2", "git", "__macosx", "System Volume", "", ".zelv", "Drums"}) {
    EXPECT_FALSE(is_skipped_dir(name)) << name;
  }
}

// The same WAV bytes appear under several names, so differences between those rows come from the
// name alone: the kind and container stay, while the extension and the mismatch issue change.
TEST(ReadAsset, KindExtensionAndIssuesFollowTheContentNotTheName) {
  temp_dir::TempDir dir{"read-asset"};
  const fs::path root = dir.path();
  write_bytes(root / "empty.wav", "");
  write_bytes(root / "Take.WAV", wav_bytes());
  write_bytes(root / "take.mp3", wav_bytes());
  write_bytes(root / "take", wav_bytes());
  write_bytes(root / "name.", wav_bytes());
  // The bytes match no known format, so only the extension can say WavPack. "real.wv" beside it
  // proves that recognised content wins over that name.
  write_bytes(root / "loop.wv", std::string(64, 'x'));
  write_bytes(root / "real.wv", wav_bytes());
  write_bytes(root / "notes.txt", "just words, nothing audio about them at all........");
  // The length is given because the bytes contain zeros, at which a plain C string would end. The
  // 26 bytes are a 14-byte header and a 12-byte track holding nothing but its end marker.
  write_bytes(root / "song.mid", std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk\0\0\0\x04\0\xFF\x2F\0", 26));
  struct Case {
    const char* name;
    AssetKind kind;
    Container container;
    // No extension and an empty one are different results: "take" has none, while "name." has an
    // empty one and is reported as a mismatch.
    std::optional<std::string> extension;
    std::vector<std::string> issues;
    std::string first_message;
    bool analysed;
  } cases[] = {
      {"empty.wav",
       AssetKind::Unknown,
       Container::Unknown,
       "wav",
       {"empty"},
       "The file is empty (0 bytes). It may be a failed download or export.",
       false},
      {"Take.WAV", AssetKind::Audio, Container::Wav, "wav", {}, "", true},
      {"take.mp3",
       AssetKind::Audio,
       Container::Wav,
       "mp3",
       {"extension-mismatch"},
       "The file is named .mp3 but contains WAV audio.",
       true},
      {"take", AssetKind::Audio, Container::Wav, std::nullopt, {}, "", true},
      {"name.",
       AssetKind::Audio,
       Container::Wav,
       "",
       {"extension-mismatch"},
       "The file is named . but contains WAV audio.",
       true},
      {"loop.wv",
       AssetKind::Audio,
       Container::Unknown,
       "wv",
       {"unsupported"},
       "Zelv can't read WavPack yet. The file is listed but won't be analysed.",
       false},
      {"real.wv",
       AssetKind::Audio,
       Container::Wav,
       "wv",
       {"extension-mismatch"},
       "The file is named .wv but contains WAV audio.",
       true},
      {"notes.txt", AssetKind::Unknown, Container::Unknown, "txt", {}, "", false},
      {"song.mid", AssetKind::Midi, Container::Midi, "mid", {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const model::Asset a = read_asset(found_at(root, c.name), ScanOptions{}, true);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.container, c.container);
    EXPECT_EQ(a.extension, c.extension);
    EXPECT_EQ(codes(a), c.issues);
    // An empty message in the table means there is no text to compare; the codes have already
    // shown whether any issue exists.
    if (!c.first_message.empty()) {
      EXPECT_EQ(a.issues.front().message, c.first_message);
    }
    for (const auto& issue : a.issues) EXPECT_TRUE(issue.measured);
    // These fields are filled together after a successful analysis, so they are all present or all
    // absent. Loudness belongs here because a folder scan's settings ask for it.
    EXPECT_EQ(a.audio.has_value(), c.analysed);
    EXPECT_EQ(a.audio_hash.has_value(), c.analysed);
    EXPECT_EQ(a.loudness.has_value(), c.analysed);
    // Every decoded file carries its measured sound features; a label that isn't the default was
    // heard from the audio, since none of these names says what the sound is.
    EXPECT_EQ(a.features.has_value(), c.analysed);
    if (a.label != classify::Classification{}) {
      EXPECT_EQ(a.label.source, classify::LabelSource::Audio);
      ASSERT_TRUE(a.features && a.features->guess);
      EXPECT_EQ(a.label.group, a.features->guess->group);
    }
    // Nothing is hashed for an empty file or a format that is only named.
    const bool only_named = c.name == std::string("empty.wav") || c.name == std::string("loop.wv");
    // "notes.txt" and "song.mid" must have a hash although they are not analysed, because hashing
    // comes before the kind is looked at.
    EXPECT_EQ(a.file_hash.has_value(), !only_named);
  }
  // The hash is left out when the caller doesn't ask for it, even though the file is readable.
  EXPECT_FALSE(read_asset(found_at(root, "Take.WAV"), {}, false).file_hash);
}

TEST(ReadAsset, NamesAndHashesMatchB3sum) {
  QUOR_NEED_TOOLS("b3sum");
  temp_dir::TempDir dir{"read-asset"};
  fs::create_directories(dir.path() / "Drums");
  write_bytes(dir.path() / "Drums" / "kick.wav", wav_bytes());
  const model::Asset a = read_asset(found_at(dir.path(), "Drums/kick.wav"), {}, true);
  EXPECT_EQ(a.rel_path, "Drums/kick.wav");
  EXPECT_EQ(a.file_name, "kick.wav");
  // An outside program gives the expected digest, so a mistake in the hashing code can't confirm
  // itself.
  const auto file_sum = tools::run("b3sum", {"--no-names", (dir.path() / "Drums" / "kick.wav").string()});
  ASSERT_TRUE(file_sum.ok());
  EXPECT_EQ(a.file_hash, file_sum.out.substr(0, 32));
  // The id covers the relative path's bytes alone, with no line end added; a trailing newline in
  // the input would give another digest.
  const auto id_sum = tools::run("b3sum", {"--no-names", "-"}, "Drums/kick.wav");
  ASSERT_TRUE(id_sum.ok());
  EXPECT_EQ(a.id, id_sum.out.substr(0, 16));
  // The same relative path under another folder is the same asset id.
  temp_dir::TempDir other{"read-asset"};
  fs::create_directories(other.path() / "Drums");
  // The content differs on purpose, to show that it plays no part in the id.
  write_bytes(other.path() / "Drums" / "kick.wav", "different");
  EXPECT_EQ(read_asset(found_at(other.path(), "Drums/kick.wav"), {}, false).id, a.id);
  EXPECT_FALSE(hash_file(dir.path() / "absent.wav"));
}

// The name speaks first: its group, and the tempo and key written in it; a MIDI file is labelled
// from its name too, a name that says nothing gives the default label.
TEST(ReadAsset, TheNameGivesTheLabelTempoAndKey) {
  temp_dir::TempDir dir{"read-asset"};
  write_bytes(dir.path() / "Kick 120bpm F#m.wav", wav_bytes());
  write_bytes(dir.path() / "Lead Vox.mid",
              std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk\0\0\0\x04\0\xFF\x2F\0", 26));
  write_bytes(dir.path() / "take 7.wav", wav_bytes());
  const model::Asset kick = read_asset(found_at(dir.path(), "Kick 120bpm F#m.wav"), {}, false);
  EXPECT_EQ(kick.label.group, lexicon::Group::Drums);
  EXPECT_EQ(kick.label.source, classify::LabelSource::Filename);
  EXPECT_EQ(kick.tempo_bpm, 120.0f);
  ASSERT_TRUE(kick.key);
  // The key found in the full name must equal the one read from "F#m" alone, so the words around
  // it don't disturb the parsing.
  EXPECT_EQ(*kick.key, lexicon::parse_key("F#m"));
  const model::Asset vox = read_asset(found_at(dir.path(), "Lead Vox.mid"), {}, false);
  EXPECT_EQ(vox.kind, AssetKind::Midi);
  // The label is set before read_into returns for MIDI, so the name counts although no sound is
  // analysed.
  EXPECT_EQ(vox.label.group, lexicon::Group::Vocals);
  const model::Asset take = read_asset(found_at(dir.path(), "take 7.wav"), {}, false);
  // The 7 in "take 7" is a take number and must not be read as a tempo.
  EXPECT_FALSE(take.tempo_bpm);
  EXPECT_FALSE(take.key);
}

TEST(ReadAsset, ZipIsAnArchiveWithNoAnalysis) {
  QUOR_NEED_TOOLS("python3");
  temp_dir::TempDir dir{"read-asset"};
  const fs::path zip = dir.path() / "stems.zip";
  ASSERT_TRUE(tools::run("python3", {"-c",
                                     "import sys,zipfile\nwith zipfile.ZipFile(sys.argv[1],'w') as z: "
                                     "z.writestr('a.txt','hello')",
                                     zip.string()})
                  .ok());
  const model::Asset a = read_asset(found_at(dir.path(), "stems.zip"), {}, false);
  EXPECT_EQ(a.kind, AssetKind::Archive);
  EXPECT_EQ(a.container, Container::Zip);
  // A file that isn't audio is no problem in itself, so an archive carries no issue.
  EXPECT_TRUE(a.issues.empty());
  EXPECT_FALSE(a.audio);
}

// Video facts of generated movies against ffprobe's; an audio-only M4A stays audio.
TEST(ReadAsset, VideoFactsMatchFfprobe) {
  QUOR_NEED_TOOLS("ffmpeg", "ffprobe");
  temp_dir::TempDir dir{"read-asset"};
  const fs::path root = dir.path();
  // The output path goes last, where ffmpeg expects it, and its extension chooses the container to
  // write. "-y" keeps ffmpeg from asking before it overwrites.
  auto make = [&](const std::string& name, std::vector<std::string> inputs) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.push_back((root / name).string());
    return tools::run("ffmpeg", args).ok();
  };
  // The rate 30000/1001 is not a whole number, so this clip also tests how the frame rate is
  // rounded.
  ASSERT_TRUE(
      make("clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001:duration=1", "-f", "lavfi",
                        "-i", "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"}));
  ASSERT_TRUE(
      make("silent.mov", {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=1", "-c:v", "mpeg4"}));
  ASSERT_TRUE(make("tone.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"}));

  struct Case {
    const char* name;
    bool has_audio;
  } cases[] = {{"clip.mp4", true}, {"silent.mov", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asks for the first video stream only and without headers, so the answer is a single line
    // such as "320,240,30000/1001".
    const auto probe = tools::run(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=width,height,r_frame_rate", "-of", "csv=p=0", (root / c.name).string()});
    ASSERT_TRUE(probe.ok());
    unsigned w = 0, h = 0, num = 0, den = 1;
    // All four numbers must be read before they are used; the rate comes as a fraction, not as a
    // decimal.
    ASSERT_EQ(std::sscanf(probe.out.c_str(), "%u,%u,%u/%u", &w, &h, &num, &den), 4) << probe.out;
    const model::Asset a = read_asset(found_at(root, c.name), {}, false);
    EXPECT_EQ(a.kind, AssetKind::Video);
    ASSERT_TRUE(a.video);
    EXPECT_EQ(a.video->width, w);
    EXPECT_EQ(a.video->height, h);
    ASSERT_TRUE(a.video->frame_rate);
    // The frame rate is kept to three decimals: 30000/1001 is about 29.97003, which becomes 29970
    // thousandths, or 29.97. The 25 frames a second of the silent clip stay as they are.
    EXPECT_NEAR(*a.video->frame_rate, std::round(1000.0 * num / den) / 1000.0, 1e-9);
    EXPECT_EQ(a.video->has_audio, c.has_audio);
    ASSERT_TRUE(a.video->duration_secs);
    // The tolerance is wide because encoded streams end on whole frames, not exactly on the
    // second.
    EXPECT_NEAR(*a.video->duration_secs, 1.0, 0.1);
    // A video leaves read_into before labelling and analysis, so even a clip with sound has no
    // audio facts and keeps the default label.
    EXPECT_FALSE(a.audio);
    EXPECT_EQ(a.label, classify::Classification{});
  }
  EXPECT_EQ(read_asset(found_at(root, "clip.mp4"), {}, false).video->frame_rate, 29.97);

  // This file is in the same container family as the clips, so only the missing picture track
  // keeps it audio.
  const model::Asset m4a = read_asset(found_at(root, "tone.m4a"), {}, false);
  EXPECT_EQ(m4a.kind, AssetKind::Audio);
  EXPECT_FALSE(m4a.video);
  EXPECT_TRUE(m4a.audio);
}

TEST(LabelFor, TheSoundDecidesOnlyWhenTheNameSaysLittle) {
  features::SoundFeatures heard;
  // The guess is given an instrument so that the test can show it being dropped.
  heard.guess = classify::Classification{lexicon::Group::Bass, "synth bass", music_model::Confidence::High,
                                         classify::LabelSource::Audio, "bass"};
  // "take 3" names no group, so the guess is taken with its group, confidence and source.
  const auto label = label_for("take 3.wav", heard, {});
  EXPECT_EQ(label.group, lexicon::Group::Bass);
  EXPECT_FALSE(label.instrument);
  EXPECT_EQ(label.confidence, music_model::Confidence::High);
  EXPECT_EQ(label.source, classify::LabelSource::Audio);
  // Neither missing features nor features without a guess may change the name's label, which is
  // the default one here.
  EXPECT_EQ(label_for("take 3.wav", std::nullopt, {}), classify::Classification{});
  EXPECT_EQ(label_for("take 3.wav", features::SoundFeatures{}, {}), classify::Classification{});
}

}  // namespace
}  // namespace quor_core::scan
