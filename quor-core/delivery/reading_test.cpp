// Reading one delivered file: which files yield nothing and which are reported though they hold
// no audio, when a file is decoded, the kinds and their labels, and troubles kept in `error`.
#include "quor-core/delivery/reading.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

// Formats are built with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery {
namespace {

namespace fs = std::filesystem;
using wav_fixture::sine;

std::optional<FileFacts> read(const fs::path& p, bool measure) {
  return read_file(p.filename().string(), p, measure, {}, std::nullopt).value_or(std::nullopt);
}

// Files that hold no audio: left out unless their name says they are audio, then reported with
// why; a file that can't be opened at all is an error, whatever its name.
TEST(ReadFile, WhatIsntAudio) {
  temp_dir::TempDir dir("reading");
  struct Case {
    const char* name;
    std::string bytes;
    bool reported;
    const char* error;
  };
  const Case cases[] = {
      {"brief.pdf", "%PDF-1.4 not audio", false, ""},
      {"notes.txt", "not audio", false, ""},
      {"empty.txt", "", false, ""},
      {"Mix.wav", "", true, "The file is empty (0 bytes). It may be a failed download or export."},
      {"Mix.WAV", "not audio at all", true,
       "Its name ends in .WAV, but it doesn't hold audio Zelv can read."},
      {"take.flac", std::string("PK\x03\x04", 4) + std::string(60, 'z'), true,
       "Its name ends in .flac, but it doesn't hold audio Zelv can read."},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / c.name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    auto got = read_file(fmt::format("Sub/{}", c.name), path, true, {}, std::nullopt);
    ASSERT_TRUE(got) << c.name;
    ASSERT_EQ(got->has_value(), c.reported) << c.name;
    if (!c.reported) continue;
    const auto& facts = **got;
    EXPECT_EQ(facts.rel_path, fmt::format("Sub/{}", c.name));
    EXPECT_EQ(facts.file_name, c.name);
    EXPECT_EQ(facts.error, std::string(c.error)) << c.name;
    EXPECT_FALSE(facts.format || facts.sample_rate || facts.version || facts.quality) << c.name;
  }

  auto missing = read_file("missing.wav", dir.path() / "missing.wav", true, {}, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
}

TEST(ReadFile, NamedAsAudio) {
  const std::pair<const char*, bool> cases[] = {
      {"Mix.wav", true}, {"Mix.WAV", true},    {"a.Flac", true},       {"take.aiff", true}, {"t.bwf", true},
      {"x.opus", true},  {"song.mp3", true},   {"Mix.wav.txt", false}, {"wav", false},      {".wav", false},
      {"Mix.", false},   {"brief.pdf", false}, {"clip.mp4", false},    {"Mix.wavx", false}, {"", false},
  };
  for (auto [name, expected] : cases) EXPECT_EQ(named_as_audio(name), expected) << name;
}

TEST(ReadFile, HeaderOnlyUnlessMeasuring) {
  temp_dir::TempDir dir("reading");
  const auto path = dir.path() / "Song.wav";
  wav_fixture::write_wav(path, {.rate = 48000, .channels = 2, .bits = 24}, sine(48000, 2, 1, 440, 0.5));
  auto header = read(path, false);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->format, spec::FileFormat::Wav);
  EXPECT_EQ(header->format_label, "WAV");
  EXPECT_EQ(header->sample_rate, 48000u);
  EXPECT_EQ(header->bit_depth, 24u);
  EXPECT_EQ(header->channels, 2u);
  EXPECT_EQ(header->frames, 48000u);
  EXPECT_FALSE(header->quality || header->lufs || header->true_peak_dbtp || header->error);
  EXPECT_TRUE(header->spans.empty());
  EXPECT_TRUE(header->version);  // a mix gets a version guess
  auto measured = read(path, true);
  ASSERT_TRUE(measured && measured->quality && measured->lufs);
}

TEST(ReadFile, TruncatedWavIsStillMeasured) {
  temp_dir::TempDir dir("reading");
  const auto path = dir.path() / "cut.wav";
  wav_fixture::write_wav(path, {.rate = 48000, .channels = 1, .bits = 16}, sine(48000, 1, 1, 440, 0.5),
                         96000);
  auto facts = read(path, true);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->error, std::string(kShorterThanHeader));
  EXPECT_TRUE(facts->quality);
}

TEST(ReadFile, EmptyStreamStillGetsQuality) {
  temp_dir::TempDir dir("reading");
  const auto path = dir.path() / "empty.wav";
  wav_fixture::write_wav(path, {.rate = 48000, .channels = 2, .bits = 24}, {});
  auto facts = read(path, true);
  ASSERT_TRUE(facts && facts->quality);
  EXPECT_TRUE(facts->quality->blank);
  EXPECT_FALSE(facts->lufs);
}

TEST(ReadFile, CompressedKinds) {
  QUOR_NEED_TOOLS("ffmpeg");
  temp_dir::TempDir dir("reading");
  const auto wav = dir.path() / "src.wav";
  wav_fixture::write_wav(wav, {.rate = 44100, .channels = 2, .bits = 16}, sine(44100, 2, 1, 440, 0.5));
  const auto aac = dir.path() / "a.aac";
  const auto caf = dir.path() / "a.caf";
  ASSERT_TRUE(
      tools::run("ffmpeg", {"-y", "-i", wav.string(), "-c:a", "aac", "-f", "adts", aac.string()}).ok());
  ASSERT_TRUE(tools::run("ffmpeg", {"-y", "-i", wav.string(), "-f", "caf", caf.string()}).ok());
  auto a = read(aac, true);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->format, spec::FileFormat::M4a);
  EXPECT_EQ(a->format_label, "AAC");
  EXPECT_FALSE(a->bit_depth);
  EXPECT_FALSE(a->error) << *a->error;
  auto c = read(caf, true);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->format);
  EXPECT_EQ(c->format_label, "CAF");
  EXPECT_TRUE(c->error);  // not opened: no stream facts, no version
  EXPECT_FALSE(c->version);
  EXPECT_FALSE(c->sample_rate);
}

// A compressed file says whether it is whole only once decoded: one cut short or with frames the
// decoder had to leave out is reported, not measured as if it were complete.
TEST(ReadFile, DamagedCompressedFilesAreReported) {
  QUOR_NEED_TOOLS("ffmpeg");
  temp_dir::TempDir dir("reading");
  const auto wav = dir.path() / "src.wav";
  wav_fixture::write_wav(wav, {.rate = 48000, .channels = 2, .bits = 16}, sine(48000 * 3, 2, 1, 440, 0.5));
  auto encode = [&](const char* name, std::vector<std::string> codec) {
    const auto out = dir.path() / name;
    EXPECT_TRUE(tools::encode(wav, out, codec)) << name;
    return out;
  };
  const auto flac = encode("whole.flac", {"-c:a", "flac"});
  const auto mp3 = encode("whole.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"});
  const std::string flac_bytes = read_back::text(flac);
  const std::string mp3_bytes = read_back::text(mp3);
  std::string zeroed = flac_bytes;
  std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(zeroed.size() / 2), 64, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // a part of the sentence; empty for none
  };
  const Case cases[] = {
      {"Whole mix.flac", flac_bytes, ""},
      {"Whole mix.mp3", mp3_bytes, ""},
      {"Cut mix.flac", flac_bytes.substr(0, flac_bytes.size() / 2), kShorterThanHeader.data()},
      {"Cut mix.mp3", mp3_bytes.substr(0, mp3_bytes.size() / 2), kShorterThanHeader.data()},
      {"Zeroed mix.flac", zeroed, "of the audio couldn't be decoded and "},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / c.name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    auto measured = read(path, true);
    ASSERT_TRUE(measured) << c.name;
    EXPECT_EQ(measured->error.has_value(), *c.error != '\0')
        << c.name << ": " << measured->error.value_or("");
    EXPECT_THAT(measured->error.value_or(""), testing::HasSubstr(c.error)) << c.name;
    EXPECT_TRUE(measured->quality) << c.name;           // what could be decoded is still measured
    EXPECT_EQ(measured->frames, 48000u * 3) << c.name;  // the header's length stays
  }
}

// Without measuring, a compressed file is still read to its end, though not measured: an Ogg file
// that stops before its stream closes is reported, and keeps the length its header gives.
TEST(ReadFile, CutOggIsReportedWithoutMeasuring) {
  QUOR_NEED_TOOLS("ffmpeg");
  temp_dir::TempDir dir("reading");
  const auto wav = dir.path() / "src.wav";
  // Long enough that half of it holds whole pages of audio.
  wav_fixture::write_wav(wav, {.rate = 48000, .channels = 2, .bits = 16}, sine(48000 * 20, 2, 1, 440, 0.5));
  const auto whole = dir.path() / "Whole mix.ogg";
  ASSERT_TRUE(
      tools::run("ffmpeg", {"-y", "-v", "error", "-i", wav.string(), "-c:a", "libvorbis", whole.string()})
          .ok());
  const std::string bytes = read_back::text(whole);
  const auto cut = dir.path() / "Cut mix.ogg";
  std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
  auto intact = read(whole, false);
  ASSERT_TRUE(intact && intact->frames);
  EXPECT_FALSE(intact->error) << *intact->error;
  auto facts = read(cut, false);
  ASSERT_TRUE(facts && facts->frames);  // the length from the header
  EXPECT_FALSE(facts->quality);
  EXPECT_EQ(facts->error, std::string(kShorterThanHeader));
}

TEST(ReadFile, AudiobookRulesAskForSizeAndMeter) {
  temp_dir::TempDir dir("reading");
  const auto path = dir.path() / "ch01.wav";
  wav_fixture::write_wav(path, {.rate = 44100, .channels = 1, .bits = 16}, sine(44100, 1, 1, 440, 0.5));
  audiobook::AudiobookRules size_only;
  size_only.max_file_mb = 100;
  auto a = read_file("ch01.wav", path, true, {}, size_only).value_or(std::nullopt);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size_bytes, fs::file_size(path));
  EXPECT_FALSE(a->book);
  audiobook::AudiobookRules levels;
  levels.rms_max_db = -18;
  auto b = read_file("ch01.wav", path, true, {}, levels).value_or(std::nullopt);
  ASSERT_TRUE(b && b->book);
  EXPECT_TRUE(b->book->rms_db);
}

}  // namespace
}  // namespace quor_core::delivery
