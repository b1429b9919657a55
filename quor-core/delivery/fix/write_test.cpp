/*
 * Runs the writer on small WAV files made in a temporary folder and reads the results back from
 * disk. Each test fills a WriteBench with sources and a plan, then calls write_file for a single
 * file or write_copy for a whole plan. Results are judged by hashes, decoded samples, raw chunks
 * and error sentences. Where ffmpeg or ffprobe is installed, some tests also ask it for an outside
 * opinion. The helpers in the middle build and take apart WAV files by hand, so chunk contents can
 * be compared byte for byte.
 */
#include "quor-core/delivery/fix/write.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/audio/build_items.hpp"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/delivery/fix/record.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/testing/read_back_audio.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::delivery::fix {
namespace {

namespace fs = std::filesystem;
using build::PcmFormat;
using wav_fixture::WavFormat;

// A delivery folder and an empty staging folder beside it.
struct WriteBench {
  // Has to stay the first member: the two paths below are initialised from it, and members are
  // built in the order they are declared.
  temp_dir::TempDir dir{"fix-write"};
  fs::path root = dir.path() / "Delivery";
  fs::path dest = dir.path() / ".staging";
  FixPlan plan;
  std::atomic<bool> cancel{false};

  WriteBench() {
    fs::create_directories(root);
    fs::create_directories(dest / ".zelv");
    plan.root = root;
  }
  // Makes a source inside the delivery, with its folders, and returns the full path so a test can
  // hash it later.
  fs::path wav(const std::string& rel, WavFormat f, const std::vector<float>& samples) {
    const fs::path path = root / rel;
    fs::create_directories(path.parent_path());
    wav_fixture::write_wav(path, f, samples);
    return path;
  }
  // The reference points into a vector, so it holds only until the next add. Tests finish with one
  // planned file before adding another, or don't keep the reference.
  PlannedFile& add(PlannedFile f) { return plan.files.emplace_back(std::move(f)); }
};

// With the defaults this plans a plain copy that is kept. `rel` is the path in the delivery and
// `out` the path in the copy, and the two may differ.
PlannedFile write_planned(std::string out, std::string rel,
                          std::optional<ConvertTarget> convert = std::nullopt,
                          std::optional<double> gain = std::nullopt, bool keep = true) {
  PlannedFile f;
  f.out = std::move(out);
  f.source = FileSource{std::move(rel)};
  f.convert = convert;
  f.gain_db = gain;
  f.keep = keep;
  return f;
}

// Searches the whole tree by extension. Tests expect an empty list whether the file was written or
// refused.
std::vector<std::string> write_leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const auto ext = e.path().extension().string();
    if (ext == ".zelv-gain" || ext == ".zelv-tags" || ext == ".zelv-bext") found.push_back(e.path().string());
  }
  return found;
}

TEST(FixWriteFile, CopiesByteForByteAndTagsWithoutTouchingTheAudio) {
  WriteBench b;
  // The format reads as rate, channels and bits; the sine lasts 0.2 seconds.
  const auto src = b.wav("Song.wav", {48000, 2, 24}, wav_fixture::sine(48000, 2, 0.2, 440, 0.5));
  auto& copied = b.add(write_planned("Song.wav", "Song.wav"));
  ASSERT_TRUE(write_file(b.plan, copied, b.dest, b.cancel).has_value());
  // Without tags the whole file must match, header and all, so the plain file hash is enough here.
  EXPECT_EQ(*build::file_hash(b.dest / "Song.wav"), *build::file_hash(src));

  auto& tagged = b.add(write_planned("Tagged/Song.wav", "Song.wav"));
  // Tags change the bytes of the file, so from here on only the audio is compared. The source is
  // the same file as before, under a new output folder that write_file has to create.
  tagged.tags = {{metadata::Field::Title, "Night Drive"}, {metadata::Field::Isrc, "GBAYE0000001"}};
  auto written = write_file(b.plan, tagged, b.dest, b.cancel);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  const auto tags = metadata::read(b.dest / "Tagged/Song.wav");
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(tags->meta.at(metadata::Field::Title), "Night Drive");
  EXPECT_EQ(*metadata::audio_hash(b.dest / "Tagged/Song.wav"), *metadata::audio_hash(src));
  EXPECT_TRUE(write_leftovers(b.dest).empty());
  // A second opinion from a decoder that shares no code with the writer; without ffmpeg the checks
  // above still stand.
  if (tools::have("ffmpeg")) {
    auto md5 = [](const fs::path& p) {
      // Takes the MD5 of the decoded audio stream, which tags have no part in.
      return tools::run("ffmpeg", {"-v", "error", "-i", p.string(), "-map", "0:a", "-f", "md5", "-"}).out;
    };
    EXPECT_EQ(md5(b.dest / "Tagged/Song.wav"), md5(src));
    EXPECT_EQ(md5(b.dest / "Song.wav"), md5(src));
  }
}

// A sibling name that someone planted (here a link to a file outside) is never written through,
// replaced or removed: the gain and tagging passes stage under a name of their own.
TEST(FixWriteFile, TakenTemporaryNamesAreLeftAlone) {
  // The two names exercise different passes: the first case only sets a tag, the second only asks
  // for a gain.
  for (std::string_view sibling : {"Song.zelv-tags", "Song.zelv-gain"}) {
    WriteBench b;
    b.wav("Song.wav", {48000, 2, 24}, wav_fixture::sine(48000, 2, 0.1, 440, 0.5));
    auto& f = sibling.ends_with("tags")
                  ? b.add(write_planned("Song.wav", "Song.wav"))
                  : b.add(write_planned("Song.wav", "Song.wav", ConvertTarget{48000, PcmFormat::i24}, -1.0));
    if (sibling.ends_with("tags")) f.tags = {{metadata::Field::Title, "Night Drive"}};
    const auto outside = b.dir.path() / "outside.txt";
    std::ofstream(outside) << "keep me";
    // The link sits in the folder the target is written to, right where a staging file named after
    // the song would go.
    fs::create_symlink(outside, b.dest / sibling);
    auto written = write_file(b.plan, f, b.dest, b.cancel);
    EXPECT_TRUE(written) << sibling << ": " << written.error().display();
    // Two separate failures are told apart: the link vanishing means it was replaced or removed,
    // and the text below changing means it was written through.
    EXPECT_TRUE(fs::is_symlink(b.dest / sibling)) << sibling;
    std::ifstream in(outside);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me") << sibling;
  }
}

// Every way a file could lose samples to clipping fails it, and nothing of it stays.
TEST(FixWriteFile, ClippingFailsTheFileAndWritesNothing) {
  // Barely past full scale, to show that the limit has no slack; exactly 1.0 is tested as a case
  // that passes.
  const float just_over = 1.0001f;
  struct Case {
    std::string name;
    WavFormat source;
    std::vector<float> samples;
    ConvertTarget convert;
    std::optional<double> gain;
    std::string said;  // empty: written
  };
  // A near full-scale square wave rings past full scale once resampled.
  std::vector<float> square(4410);
  // The sign flips every 50 samples: 0 to 49 are negative, 50 to 99 positive. One period is 100
  // samples, which is 441 Hz at 44100 Hz, and 4410 samples last a tenth of a second.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? 0.999f : -0.999f;
  // The refusals come from different checks: the float over from the count before conversion, the
  // square wave from the conversion itself, the raised integer source from the gain pass. At -3 dB
  // the factor is about 0.708, so 1.2 falls to 0.85 and passes. At +6 dB it is about 1.995, so the
  // three samples of size 0.9 reach 1.8 while 0.1 reaches 0.2, hence 3 samples of 4.
  const std::vector<Case> cases = {
      {"float over at 24-bit",
       {48000, 1, 32},
       {0.5f, just_over, 0.2f},
       {48000, PcmFormat::i24},
       {},
       "Song.wav: 1 sample would go over full scale as 24-bit, so it would be clipped. Nothing was written: "
       "lower its level first, or allow 32-bit float."},
      {"float full scale passes", {48000, 1, 32}, {0.5f, 1.0f, -1.0f}, {48000, PcmFormat::i24}, {}, ""},
      {"float over kept in float", {48000, 1, 32}, {0.5f, just_over}, {48000, PcmFormat::f32}, {}, ""},
      {"gain brings a float peak under",
       {48000, 1, 32},
       {1.2f, -1.2f, 0.3f},
       {48000, PcmFormat::i24},
       -3.0,
       ""},
      {"resampled integer source rings over",
       {44100, 1, 16},
       square,
       {48000, PcmFormat::i16},
       {},
       "would go over full scale as 16-bit"},
      {"gain pushes an integer source over",
       {48000, 1, 24},
       {0.9f, -0.9f, 0.9f, 0.1f},
       {48000, PcmFormat::i24},
       6.0,
       "Song.wav: 3 samples would go over full scale as 24-bit"},
  };
  for (const auto& c : cases) {
    // A fresh bench for each case, so a file written by one can't hide a refusal in the next.
    WriteBench b;
    b.wav("Song.wav", c.source, c.samples);
    auto& f = b.add(write_planned("Song.wav", "Song.wav", c.convert, c.gain));
    auto written = write_file(b.plan, f, b.dest, b.cancel);
    if (c.said.empty()) {
      EXPECT_TRUE(written.has_value()) << c.name << ": " << written.error().display();
      EXPECT_TRUE(fs::exists(b.dest / "Song.wav")) << c.name;
    } else {
      // An ASSERT, because the lines below ask for the error, which exists only when the write
      // failed.
      ASSERT_FALSE(written.has_value()) << c.name;
      // Looks for a part of the sentence, since some cases give only the piece that matters to
      // them.
      EXPECT_NE(written.error().display().find(c.said), std::string::npos)
          << c.name << ": " << written.error().display();
      EXPECT_FALSE(fs::exists(b.dest / "Song.wav")) << c.name;
    }
    // Holds for both outcomes: a refused gain pass has to clear its staging file just as a
    // finished one does.
    EXPECT_TRUE(write_leftovers(b.dest).empty()) << c.name;
  }
}

TEST(FixWriteFile, ConversionKeepsTheLengthAndTheTimeReference) {
  WriteBench b;
  // One second of sound, so 44100 frames have to come out as 48000.
  b.wav("Song.wav", {44100, 2, 16}, wav_fixture::sine(44100, 2, 1.0, 440, 0.5));
  auto& f = b.add(write_planned("Song.wav", "Song.wav", ConvertTarget{48000, PcmFormat::i24}));
  ASSERT_TRUE(write_file(b.plan, f, b.dest, b.cancel).has_value());
  const auto back = read_back::audio(b.dest / "Song.wav");
  EXPECT_EQ(back.rate, 48000u);
  EXPECT_EQ(back.channels, 2);
  // The samples are interleaved, so half their number is the number of stereo frames. One frame
  // either way is allowed for rounding.
  EXPECT_NEAR(static_cast<double>(back.samples.size() / 2), 48000.0, 1.0);
  if (tools::have("ffprobe")) {
    const auto probe =
        tools::run("ffprobe", {"-v", "error", "-show_entries", "stream=sample_rate,codec_name,duration_ts",
                               "-of", "default=nw=1", (b.dest / "Song.wav").string()});
    EXPECT_NE(probe.out.find("codec_name=pcm_s24le"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("sample_rate=48000"), std::string::npos) << probe.out;
    // The key with its equals sign is 12 characters long, so the number starts at `at + 12`. For a
    // WAV this duration counts in sample periods, which makes it the frame count.
    const auto at = probe.out.find("duration_ts=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::stod(probe.out.substr(at + 12)), 48000.0, 1.0);
  }
}

// Chunks of a WAV built by hand, and the chunks of a file read back, in file order.
using Chunks = std::vector<std::pair<std::string, std::string>>;

// The lowest byte comes first, as RIFF stores its numbers: le_bytes(9, 4) gives 09 00 00 00.
std::string le_bytes(std::uint64_t v, int n) {
  std::string s;
  wav_fixture::put_le(s, v, n);
  return s;
}

// Writes the chunks in the order given. The RIFF size counts "WAVE" and all that follows, but not
// the first eight bytes, which is why the body starts with "WAVE" and its size is taken at the
// end.
void write_chunks(const fs::path& path, const Chunks& chunks) {
  std::string body = "WAVE";
  for (const auto& [id, bytes] : chunks) {
    body += id + le_bytes(bytes.size(), 4) + bytes;
    // Chunks start on even offsets, but the padding byte isn't part of the stated size: a body of
    // 15 bytes states 15 and takes up 16.
    if (bytes.size() % 2) body += '\0';
  }
  std::ofstream(path, std::ios::binary) << "RIFF" << le_bytes(body.size(), 4) << body;
}

Chunks chunks_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Chunks out;
  // The first chunk follows the 12 bytes of "RIFF", the size and "WAVE". The walk stops when fewer
  // than the eight bytes of a chunk header are left.
  for (std::size_t at = 12; at + 8 <= b.size();) {
    std::uint32_t size = 0;
    // The cast to unsigned char matters: where char is signed, a byte of 0x80 or more would
    // otherwise extend its sign over the higher bytes of the size.
    for (int i = 0; i < 4; ++i) size |= std::uint32_t{static_cast<unsigned char>(b[at + 4 + i])} << (8 * i);
    out.emplace_back(b.substr(at, 4), b.substr(at + 8, size));
    // Skips header, body and the padding byte of an odd size, the reverse of what write_chunks
    // lays down.
    at += 8 + size + size % 2;
  }
  return out;
}

// Builds the body of a "fmt " chunk: 16 bytes without a mask, 40 with one.
std::string fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                     std::optional<std::uint32_t> mask = std::nullopt) {
  // Bytes per frame: 2 channels of 16 bits give 4, so at 44100 Hz the byte rate written below is
  // 176400.
  const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
  std::string f = le_bytes(tag, 2) + le_bytes(channels, 2) + le_bytes(rate, 4) +
                  le_bytes(std::uint64_t{rate} * align, 4) + le_bytes(align, 2) + le_bytes(bits, 2);
  if (mask) {
    // The extension's size of 22 is the 2 bytes of bits, the 4 of the mask and the 16 of the
    // identifier after them.
    f += le_bytes(22, 2) + le_bytes(bits, 2) + le_bytes(*mask, 4);
    // The length is spelled out because the literal holds zero bytes, and without it the string
    // would end at the first of them.
    f += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
  }
  return f;
}

std::string pcm16(const std::vector<float>& samples) {
  std::string data;
  // The cast keeps the low 16 bits, which is how a negative sample is stored: -0.5 rounds to
  // -16384 and is written as 0xC000.
  for (const float x : samples) data += le_bytes(static_cast<std::uint16_t>(std::lround(x * 32767.0)), 2);
  return data;
}

// A converted copy keeps what other programs put into the delivered file, with positions moved to
// the new rate, and leaves out what described the old audio; the fix's own tags, already there,
// add nothing. With a gain the file is written twice, and still keeps them.
TEST(FixWriteFile, ConversionKeepsOtherWritersChunks) {
  // The fixed part of a bext chunk is 602 bytes. The replacements below write at fixed offsets and
  // keep the length, since each puts in as many bytes as it takes out.
  std::string bext(602, '\0');
  bext.replace(0, 16, "Bext description");
  bext.replace(256, 10, "Originator");
  bext.replace(320, 10, "2026-01-02");
  // A time reference of ten seconds, counted in samples at the source's rate: 441000. The copy has
  // to say 480000.
  bext.replace(338, 8, le_bytes(44100 * 10, 8));
  bext.replace(346, 2, le_bytes(2, 2));
  bext.replace(412, 4, le_bytes(static_cast<std::uint16_t>(-2300), 2) + le_bytes(500, 2));
  // The coding history follows the fixed part and has a free length. The expected copy keeps this
  // line as it is, 44100 included.
  bext += "A=PCM,F=44100,W=16,M=stereo\r\n";
  const std::string info = std::string("INFO") + "INAM" + le_bytes(9, 4) + std::string("My Title\0\0", 10) +
                           "IART" + le_bytes(9, 4) + std::string("Artist X\0\0", 10) + "ICOP" +
                           le_bytes(15, 4) + std::string("(c) 2026 Owner\0", 15) + '\0';
  // Project and scene have to survive unchanged, while the rate and bit depth describe the audio
  // and have to follow the conversion.
  const std::string ixml =
      "<?xml version=\"1.0\"?><BWFXML><PROJECT>Film</PROJECT><SCENE>12A</SCENE><SPEED>"
      "<FILE_SAMPLE_RATE>44100</FILE_SAMPLE_RATE><AUDIO_BIT_DEPTH>16</AUDIO_BIT_DEPTH></SPEED></BWFXML>";
  // One cue point, whose position stands in two fields; both have to move to the new rate.
  auto cue_at = [](std::uint32_t frame) {
    return le_bytes(1, 4) + le_bytes(1, 4) + le_bytes(frame, 4) + "data" + le_bytes(0, 8) +
           le_bytes(frame, 4);
  };
  // Only the length in the "ltxt" part depends on the rate: 4410 frames at 44100 Hz are a tenth of
  // a second, which is 4800 at 48000 Hz.
  auto labels = [](std::uint32_t length) {
    return std::string("adtl") + "labl" + le_bytes(6, 4) + std::string("Verse\0", 6) + "ltxt" +
           le_bytes(20, 4) + le_bytes(1, 4) + le_bytes(length, 4) + "rgn " + le_bytes(0, 8);
  };
  const std::string acid = "tempo and beats";  // an odd size, unknown to Zelv
  // Chunks stand on both sides of the audio, and LIST occurs twice with different contents, so the
  // test sees whether place and order are kept. The fact, PEAK and smpl chunks are the ones the
  // copy is expected to drop.
  const Chunks source = {{"bext", bext},
                         {"fmt ", fmt_body(1, 2, 44100, 16)},
                         {"fact", le_bytes(44100, 4)},
                         {"PEAK", std::string(24, '\x01')},
                         {"LIST", info},
                         {"iXML", ixml},
                         {"cue ", cue_at(22050)},
                         {"smpl", std::string(60, '\x02')},
                         {"data", pcm16(wav_fixture::sine(44100, 2, 1.0, 440, 0.25))},
                         {"LIST", labels(4410)},
                         {"acid", acid}};
  std::string carried_bext = bext;
  carried_bext.replace(338, 8, le_bytes(48000 * 10, 8));
  // The five loudness fields from offset 412, two bytes each, are expected to read 0x7FFF instead
  // of keeping figures given for the old audio.
  carried_bext.replace(412, 10,
                       le_bytes(0x7FFF, 2) + le_bytes(0x7FFF, 2) + le_bytes(0x7FFF, 2) + le_bytes(0x7FFF, 2) +
                           le_bytes(0x7FFF, 2));
  std::string carried_ixml = ixml;
  carried_ixml.replace(carried_ixml.find("44100"), 5, "48000");
  // The digits are searched for with the brackets around them, so only a whole value of 16
  // matches; the + 1 steps over the first bracket.
  carried_ixml.replace(carried_ixml.find(">16<") + 1, 2, "24");

  // Both runs must give the same chunks. The one with gain goes through a float file first, yet
  // the copy has to describe itself as 24-bit.
  for (const std::optional<double> gain : {std::optional<double>{}, std::optional<double>{-1.0}}) {
    const std::string name = gain ? "with gain" : "without gain";
    WriteBench b;
    write_chunks(b.root / "Song.wav", source);
    auto& f = b.add(write_planned("Song.wav", "Song.wav", ConvertTarget{48000, PcmFormat::i24}, gain));
    // The same texts the source already holds, so the expected chunks need no change for tagging.
    f.tags = {{metadata::Field::Title, "My Title"},
              {metadata::Field::Artist, "Artist X"},
              {metadata::Field::Description, "Bext description"}};
    auto written = write_file(b.plan, f, b.dest, b.cancel);
    ASSERT_TRUE(written) << name << ": " << written.error().display();
    const auto copy = chunks_of(b.dest / "Song.wav");
    std::vector<std::string> ids;
    for (const auto& [id, bytes] : copy) ids.push_back(id);
    // JUNK has no counterpart in the source, so it comes from the writer. The rest keep the
    // source's order around the audio.
    EXPECT_EQ(ids, (std::vector<std::string>{"JUNK", "bext", "fmt ", "LIST", "iXML", "cue ", "data", "LIST",
                                             "acid"}))
        << name;
    // The EXPECT above doesn't end the test, so a wrong number of chunks has to be caught before
    // the fixed indexes below.
    if (ids.size() != 9) continue;
    EXPECT_EQ(copy[1].second, carried_bext) << name;
    EXPECT_EQ(copy[2].second, fmt_body(1, 2, 48000, 24)) << name;
    EXPECT_EQ(copy[3].second, info) << name;
    EXPECT_EQ(copy[4].second, carried_ixml) << name;
    // Half a second into the song: frame 22050 at the old rate, 24000 at the new one.
    EXPECT_EQ(copy[5].second, cue_at(24000)) << name;
    EXPECT_EQ(copy[7].second, labels(4800)) << name;
    EXPECT_EQ(copy[8].second, acid) << name;
    EXPECT_TRUE(write_leftovers(b.dest).empty()) << name;
  }
}

// A converted copy keeps the speaker positions its source claims; a file that claimed none still
// claims none.
TEST(FixWriteFile, ConversionKeepsTheChannelMask) {
  struct Case {
    std::string name;
    std::string fmt;
    std::optional<double> gain;
    std::uint32_t mask;
  };
  // The mask has six bits set, one for each channel. The case with gain matters on its own,
  // because that pass writes a second WAV and has to hand the mask on again.
  const std::vector<Case> cases = {
      {"5.1 side", fmt_body(0xFFFE, 6, 44100, 16, 0x60F), std::nullopt, 0x60F},
      {"5.1 side with gain", fmt_body(0xFFFE, 6, 44100, 16, 0x60F), -2.0, 0x60F},
      {"six channels without a mask", fmt_body(1, 6, 44100, 16), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    WriteBench b;
    write_chunks(b.root / "Surround.wav",
                 {{"fmt ", c.fmt}, {"data", pcm16(wav_fixture::sine(44100, 6, 0.5, 300, 0.1))}});
    auto& f =
        b.add(write_planned("Surround.wav", "Surround.wav", ConvertTarget{48000, PcmFormat::i24}, c.gain));
    auto written = write_file(b.plan, f, b.dest, b.cancel);
    ASSERT_TRUE(written) << c.name << ": " << written.error().display();
    for (const auto& [id, bytes] : chunks_of(b.dest / "Surround.wav")) {
      if (id == "fmt ") {
        // The extended form is expected even for the source that had the plain one; its mask is
        // then 0, so no positions are claimed.
        EXPECT_EQ(bytes, fmt_body(0xFFFE, 6, 48000, 24, c.mask)) << c.name;
      }
    }
  }
}

// The gain lands where the plan aims, as an outside meter reads it.
TEST(FixWriteFile, GainMovesTheLoudnessByItsAmount) {
  // Nothing else here measures loudness, so without ffmpeg the test is skipped rather than passed.
  if (!tools::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  WriteBench b;
  const auto src = b.wav("Song.wav", {44100, 2, 16}, wav_fixture::sine(44100, 2, 4.0, 997, 0.1));
  auto& f = b.add(write_planned("Song.wav", "Song.wav", ConvertTarget{48000, PcmFormat::i24}, 4.3));
  ASSERT_TRUE(write_file(b.plan, f, b.dest, b.cancel).has_value());
  auto integrated = [](const fs::path& p) {
    // The log goes beside the measured file. Source and copy are both called Song but lie in
    // different folders, so their logs don't collide.
    const auto log = p.parent_path() / (p.stem().string() + ".ebur128.txt");
    EXPECT_TRUE(tools::run_logged("ffmpeg",
                                  {"-nostats", "-i", p.string(), "-af", "ebur128", "-f", "null", "-"}, log));
    std::ifstream in(log);
    std::string line;
    double value = 0;
    // The meter prints running values before its summary, and each match overwrites the last, so
    // the final figure is the one that stays.
    while (std::getline(in, line))
      if (const auto at = line.find("I:"); at != std::string::npos) value = std::stod(line.substr(at + 2));
    return value;
  };
  // Comparing the two readings leaves the sine's own level out of it. Peaks of 0.1 raised by 4.3
  // dB stay near 0.16, far from clipping.
  EXPECT_NEAR(integrated(b.dest / "Song.wav") - integrated(src), 4.3, 0.1);
}

// One at a time the messages follow the writing order; several at a time, the sum still waits
// for every file it reads.
TEST(FixWriteCopy, SumsReadUnkeptStemsAndTheWorkFolderGoes) {
  for (const std::size_t width : {1u, 4u}) {
    WriteBench b;
    // Constant samples make the sum easy to predict, and the different lengths show where one stem
    // ends.
    b.wav("Stems/Drums.wav", {48000, 2, 24}, std::vector<float>(1000 * 2, 0.25f));
    b.wav("Stems/Bass.wav", {48000, 2, 24}, std::vector<float>(1200 * 2, 0.125f));
    b.wav("Song.wav", {48000, 2, 24}, std::vector<float>(100 * 2, 0.1f));
    b.plan.extras = {"Notes/read me.txt"};
    fs::create_directories(b.root / "Notes");
    std::ofstream(b.root / "Notes/read me.txt") << "notes";
    PlannedFile sum;
    sum.out = "Song - Instrumental.wav";
    // No file is named for the length, so the longest input decides it.
    sum.source = SumSource{{"Stems/Drums.wav", "Stems/Bass.wav"}, std::nullopt, 2};
    sum.keep = true;
    b.add(sum);  // listed before the stems it reads
    // Not kept, so both stems go to the working folder, the second place the sum looks for its
    // inputs.
    b.add(write_planned("Stems/Drums.wav", "Stems/Drums.wav", std::nullopt, std::nullopt, false));
    b.add(write_planned("Stems/Bass.wav", "Stems/Bass.wav", std::nullopt, std::nullopt, false));
    b.add(write_planned("Song.wav", "Song.wav"));
    b.plan.spec_name = "Sync";

    std::vector<std::string> order;
    const ProgressFn progress = [&](const FixProgress& p) {
      order.push_back(fmt::format("{}/{} {}", p.done, p.total, p.name));
    };
    // The total of 5 is four planned files and one extra.
    auto written = write_copy(b.plan, progress, 5, b.dest, b.cancel, width);
    ASSERT_TRUE(written.has_value()) << written.error().display();
    if (width == 1) {
      EXPECT_EQ(order, (std::vector<std::string>{"0/5 Stems/Drums.wav", "1/5 Stems/Bass.wav", "2/5 Song.wav",
                                                 "3/5 Song - Instrumental.wav"}));
    } else {
      // With four at a time the first three messages may come in any order. The sum's comes last
      // and reports 3 finished, since its batch starts after the other has returned.
      ASSERT_EQ(order.size(), 4u);
      EXPECT_EQ(order.back(), "3/5 Song - Instrumental.wav");
    }
    EXPECT_FALSE(fs::exists(b.dest / ".zelv/work"));
    // The stems were written only below the working folder, so the copy itself never gets a Stems
    // folder.
    EXPECT_FALSE(fs::exists(b.dest / "Stems"));
    EXPECT_TRUE(fs::exists(b.dest / "Notes/read me.txt"));
    EXPECT_TRUE(fs::is_regular_file(b.dest / kRecordPath));
    const auto mix = read_back::audio(b.dest / "Song - Instrumental.wav");
    ASSERT_EQ(mix.samples.size(), 1200u * 2) << "as long as the longest input";
    // Both stems sound here: 0.25 + 0.125 = 0.375.
    EXPECT_NEAR(mix.samples[0], 0.375f, 1e-6);
    // Frame 1100 lies past the 1000 frames of the drums, so only the bass is left; the factor 2
    // steps over both channels.
    EXPECT_NEAR(mix.samples[1100 * 2], 0.125f, 1e-6);
  }
}

TEST(FixWriteCopy, SumTakesTheLengthOfTheFileNamedAndRefusesClipping) {
  WriteBench b;
  b.wav("Song.wav", {48000, 2, 24}, std::vector<float>(500 * 2, 0.1f));
  b.wav("A.wav", {48000, 2, 24}, std::vector<float>(1000 * 2, 0.6f));
  b.add(write_planned("Song.wav", "Song.wav"));
  b.add(write_planned("A.wav", "A.wav"));
  PlannedFile sum;
  sum.out = "Sum.wav";
  // A.wav has 1000 frames, but Song.wav is named for the length and has 500, so the sum is cut
  // there.
  sum.source = SumSource{{"A.wav"}, std::string("Song.wav"), 2};
  sum.keep = true;
  b.add(sum);
  // An empty progress function is allowed; write_copy tests it before each call.
  ASSERT_TRUE(write_copy(b.plan, {}, 3, b.dest, b.cancel).has_value());
  EXPECT_EQ(read_back::audio(b.dest / "Sum.wav").samples.size(), 500u * 2);

  WriteBench loud;
  loud.wav("A.wav", {48000, 2, 24}, std::vector<float>(100 * 2, 0.6f));
  loud.add(write_planned("A.wav", "A.wav"));
  // The same file twice adds up to 1.2, which is about 1.6 dB over full scale. No conversion is
  // planned, so the sum is 24-bit and has to be refused.
  sum.source = SumSource{{"A.wav", "A.wav"}, std::nullopt, 2};
  loud.add(sum);
  auto refused = write_copy(loud.plan, {}, 2, loud.dest, loud.cancel);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(
      refused.error().display().starts_with("Sum.wav: Goes over full scale (+1.6 dBFS) at 0:00.0: clipped"))
      << refused.error().display();
  EXPECT_TRUE(refused.error().display().ends_with("and send again. Nothing was written."));
  EXPECT_FALSE(fs::exists(loud.dest / "Sum.wav"));
}

TEST(FixWriteCopy, ErrorsNameTheFileAndACancelStaysPlain) {
  WriteBench b;
  b.wav("One.wav", {48000, 2, 24}, std::vector<float>(100 * 2, 0.1f));
  b.wav("Two.wav", {48000, 2, 24}, std::vector<float>(100 * 2, 0.1f));
  b.add(write_planned("One.wav", "One.wav"));
  // Converted rather than copied, because the conversion is handed the cancel flag and the plain
  // copy isn't.
  b.add(write_planned("Two.wav", "Two.wav", ConvertTarget{44100, PcmFormat::i16}));
  // Stopped while the files are being written: the second file never starts.
  const ProgressFn stop_after_first = [&](const FixProgress& p) {
    // One file is finished when the second is announced, so the flag goes up at that message. This
    // needs the width of 1 passed below, which keeps the two files from overlapping.
    if (p.done == 1) b.cancel = true;
  };
  auto stopped = write_copy(b.plan, stop_after_first, 2, b.dest, b.cancel, 1);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().is_cancelled());
  EXPECT_FALSE(fs::exists(b.dest / "Two.wav"));

  WriteBench missing;
  // Planned but never created in the delivery, so the write has to fail.
  missing.add(write_planned("Gone.wav", "Gone.wav"));
  auto failed = write_copy(missing.plan, {}, 1, missing.dest, missing.cancel);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().display().starts_with("Gone.wav: ")) << failed.error().display();
}

// An extra that became a link after planning is not followed out of the delivery.
TEST(FixWriteCopy, ExtrasAreNeverReadThroughALink) {
  WriteBench b;
  // Lies beside the delivery, not in it, so following the link would bring an outside file into
  // the copy.
  std::ofstream(b.dir.path() / "secret.txt") << "secret";
  fs::create_symlink(b.dir.path() / "secret.txt", b.root / "notes.txt");
  b.plan.extras = {"notes.txt"};
  EXPECT_FALSE(write_copy(b.plan, {}, 1, b.dest, b.cancel).has_value());
  EXPECT_FALSE(fs::exists(b.dest / "notes.txt"));
}

// A name that isn't UTF-8 reaches a plan with its bad bytes replaced: the copy says why the file
// can't be opened instead of calling it gone.
TEST(FixWriteCopy, ANameThatIsNotTextIsSaidSo) {
  WriteBench b;
  // The byte E9 alone isn't valid UTF-8. The plan below asks for the name with U+FFFD in its
  // place, which no file on disk has.
  b.wav("caf\xE9.wav", {48000, 2, 24}, std::vector<float>(100 * 2, 0.1f));
  b.add(write_planned("caf\uFFFD.wav", "caf\uFFFD.wav"));
  auto written = write_copy(b.plan, {}, 1, b.dest, b.cancel);
  ASSERT_FALSE(written.has_value());
  // The name stands there twice: write_copy puts it in front because the sentence itself goes on
  // without a colon after the name.
  EXPECT_EQ(
      written.error().display(),
      "caf\uFFFD.wav: caf\uFFFD.wav has a name with bytes that aren't text, so Zelv can't open it by the "
      "name the check gave: rename it, then check again.");
}

// A pipe put under a checked file's name after the check holds the copy up no more than a link
// does: the file fails with a sentence, whether it was to be copied, converted or taken along.
TEST(FixWriteCopy, APipeAtAFilesNameFailsInsteadOfWaiting) {
  struct Case {
    std::string name;
    std::optional<ConvertTarget> convert;
    bool extra;
  };
  // Each case reaches the plain-file check from another place: the exact copy, the start of a
  // conversion, and the loop over extras.
  const std::vector<Case> cases = {
      {"copied", std::nullopt, false},
      {"converted", ConvertTarget{44100, PcmFormat::i16}, false},
      {"taken along", std::nullopt, true},
  };
  for (const auto& c : cases) {
    WriteBench b;
    // Nobody writes to this pipe, so an ordinary blocking open for reading would leave the test
    // hanging.
    ASSERT_EQ(::mkfifo((b.root / "Song.wav").c_str(), 0600), 0) << c.name;
    if (c.extra)
      b.plan.extras = {"Song.wav"};
    else
      b.add(write_planned("Song.wav", "Song.wav", c.convert));
    auto written = write_copy(b.plan, {}, 1, b.dest, b.cancel);
    ASSERT_FALSE(written.has_value()) << c.name;
    // Searched for rather than compared whole, because planned files get their name put in front
    // and an extra doesn't.
    EXPECT_NE(
        written.error().display().find(
            "Song.wav isn't a plain file any more (a pipe, a device or a folder is there now): check the "
            "delivery again."),
        std::string::npos)
        << c.name << ": " << written.error().display();
    EXPECT_FALSE(fs::exists(b.dest / "Song.wav")) << c.name;
  }
}

}  // namespace
}  // namespace quor_core::delivery::fix
