#include "quor-core/audio/probe.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/byte_source.hpp"
#include "quor-core/base/expecting_failure.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::probe {
namespace {

namespace fs = std::filesystem;
using model::Container;
using namespace std::string_literals;

constexpr std::uint64_t kSourceFrames = 44100 * 3;

using Command = std::vector<std::string>;

// Starts a tool with an argument list (no shell), its standard output into `out`.
pid_t spawn(const Command& args, const fs::path& out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Runs the tools four at a time; true when every one succeeded.
bool run_all(const std::vector<Command>& commands) {
  bool ok = true;
  for (std::size_t i = 0; i < commands.size(); i += 4) {
    std::vector<pid_t> running;
    for (std::size_t j = i; j < std::min(commands.size(), i + 4); ++j)
      running.push_back(spawn(commands[j], "/dev/null"));
    for (pid_t pid : running) {
      int status = 0;
      ok =
          pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
  }
  return ok;
}

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The fixtures that decode without loss, checked sample for sample against the reference.
const char* const kLossless[] = {"src.wav",  "src24.wav",  "u8.wav",   "s32.wav",  "f64.wav",
                                 "rf64.wav", "s24.w64",    "s24.aiff", "f32.aifc", "sowt.aifc",
                                 "src.flac", "src24.flac", "id3.flac", "alac.m4a"};

// The commands that make the fixtures in `dir`, in two stages (sources, then their copies).
std::vector<std::vector<Command>> fixture_commands(const fs::path& dir) {
  const auto p = [&](const char* name) { return (dir / name).string(); };
  return {{{"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", p("src.wav"), "synth", "3", "sine", "440",
            "sine", "660", "gain", "-3"},
           {"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", p("src24.wav"), "synth", "3", "pinknoise",
            "gain", "-6"}},
          {{"sox", p("src24.wav"), "-b", "8", "-e", "unsigned", p("u8.wav")},
           {"sox", p("src24.wav"), "-b", "32", p("s32.wav")},
           {"sox", p("src24.wav"), "-e", "float", "-b", "64", p("f64.wav")},
           {"sox", p("src24.wav"), p("s24.aiff")},
           {"sox", p("src24.wav"), p("s24.w64")},
           {"sox", p("src24.wav"), "-e", "float", "-b", "32", p("f32.aifc")},
           {"ffmpeg", "-v", "error", "-y", "-i", p("src24.wav"), "-c:a", "pcm_s16le", p("sowt.aifc")},
           {"ffmpeg", "-v", "error", "-y", "-i", p("src24.wav"), "-c:a", "pcm_s24le", "-rf64", "always",
            p("rf64.wav")},
           {"flac", "-s", "-f", p("src.wav"), "-o", p("src.flac")},
           {"flac", "-s", "-f", p("src24.wav"), "-o", p("src24.flac")},
           {"lame", "--quiet", "-b", "128", p("src.wav"), p("cbr.mp3")},
           {"lame", "--quiet", "-V", "4", p("src.wav"), p("vbr.mp3")},
           {"lame", "--quiet", "-t", "-b", "128", p("src.wav"), p("untagged.mp3")},
           {"lame", "--quiet", "--freeformat", "-b", "400", "-m", "m", p("src.wav"), p("freeformat.mp3")},
           {"ffmpeg", "-v",         "error",     "-y",
            "-f",     "lavfi",      "-i",        "color=c=red:s=64x64:d=3",
            "-i",     p("src.wav"), "-map",      "0:v",
            "-map",   "1:a",        "-c:v",      "mpeg4",
            "-c:a",   "aac",        "-shortest", p("video-first.mp4")},
           {"ffmpeg", "-v", "error", "-y", "-i", p("src.wav"), "-c:a", "aac", "-b:a", "128k", "-movflags",
            "+faststart", p("aac.m4a")},
           {"ffmpeg", "-v", "error", "-y", "-i", p("src.wav"), "-c:a", "aac", "-b:a", "128k", "-f", "adts",
            p("src.aac")},
           {"ffmpeg", "-v", "error", "-y", "-i", p("src24.wav"), "-c:a", "alac", p("alac.m4a")},
           {"ffmpeg", "-v", "error", "-y", "-i", p("src.wav"), "-c:a", "ac3", p("ac3.m4a")},
           {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x64:d=3", "-i", p("src.wav"),
            "-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest", p("mp3-in.avi")},
           {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x64:d=3", "-i", p("src.wav"),
            "-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest", p("mp3-in.mkv")},
           {"oggenc", "-Q", p("src.wav"), "-o", p("src.ogg")},
           {"opusenc", "--quiet", p("src.wav"), p("src.opus")}}};
}

// Encoded copies of three seconds of generated stereo audio, made with the reference tools into
// a temporary folder named after the commands, so that the test processes of one run (and later
// runs) share them; they are only read. The AAC M4A keeps its index in front, so that cutting the
// file's end cuts audio rather than the index.
struct Fixtures {
  fs::path dir;
  bool ok = false;

  Fixtures() {
    std::string recipe;
    for (const auto& stage : fixture_commands("@"))
      for (const auto& command : stage)
        for (const auto& arg : command) recipe += arg + '\n';
    for (const char* name : kLossless) recipe += fmt::format("reference {}\n", name);
    const auto tmp = fs::temp_directory_path();
    dir = tmp / fmt::format("zelv-probe-fixtures-{:016x}", std::hash<std::string>{}(recipe));
    if (fs::exists(dir / "done")) {
      ok = true;
      return;
    }
    // One process makes them while the others of the run wait for it.
    const int lock = ::open((dir.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    make();
    if (lock >= 0) ::close(lock);
  }

  void make() {
    if (fs::exists(dir / "done")) {
      ok = true;
      return;
    }
    const fs::path partial = dir.string() + fmt::format(".partial-{}", ::getpid());
    fs::create_directories(partial);
    ok = true;
    for (const auto& stage : fixture_commands(partial)) ok = ok && run_all(stage);
    if (ok) {
      // An ID3v2 tag in front of FLAC, as some taggers write it.
      std::string tag = "ID3\x04"s + '\0' + '\0' + "\0\0\x01\x00"s + std::string(128, '\0');
      write_file(partial / "id3.flac", tag + read_back::text(partial / "src.flac"));
      // What the reference decoder makes of each lossless file.
      std::vector<Command> references;
      for (const char* name : kLossless)
        references.push_back({"ffmpeg", "-v", "error", "-y", "-i", (partial / name).string(), "-f", "f32le",
                              (partial / (std::string(name) + ".f32")).string()});
      ok = run_all(references);
    }
    if (ok) {
      write_file(partial / "done", "");
      std::error_code ec;
      fs::rename(partial, dir, ec);  // fails harmlessly when a finished folder is already there
    }
    fs::remove_all(partial);
    ok = fs::exists(dir / "done");
  }

  fs::path operator[](const char* name) const { return dir / name; }
};

const Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

// Files a test makes from the fixtures: this process's own, removed at exit.
const fs::path& scratch() {
  static const temp_dir::TempDir dir("probe-scratch");
  return dir.path();
}

// Skips locally, and fails under CI, when the audio tools could not make the fixtures.
#define NEED_FIXTURES() QUOR_NEED(fixtures().ok, "the audio tools (sox, flac, lame, ffmpeg, oggenc, opusenc)")

struct Decoded {
  std::vector<float> samples;
  std::uint64_t frames = 0;
  std::size_t channels = 0;
  std::uint64_t skipped = 0;
};

Result<Decoded> decode(const fs::path& path, model::AudioInfo* info = nullptr) {
  QUOR_TRY(auto container, sniff::sniff_path(path));
  QUOR_TRY(auto opened, open_source(path, container));
  if (info) *info = opened.info;
  Decoded d;
  std::vector<float> block;
  while (true) {
    QUOR_TRY(auto frames, opened.source->next_block(block));
    if (frames == 0) break;
    d.frames += frames;
    d.channels = opened.source->channels();
    d.samples.insert(d.samples.end(), block.begin(), block.end());
  }
  d.skipped = opened.source->skipped_packets();
  return d;
}

// What the reference decoder made of a fixture, as 32-bit floats.
std::vector<float> reference_samples(const char* name) {
  const std::string bytes = read_back::text(fixtures()[name].string() + ".f32");
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

TEST(OpenSource, LosslessFilesDecodeSampleForSampleLikeTheReference) {
  NEED_FIXTURES();
  for (const char* name : kLossless) {
    auto got = decode(fixtures()[name]);
    ASSERT_TRUE(got) << name << ": " << got.error().display();
    const auto want = reference_samples(name);
    ASSERT_EQ(got->samples.size(), want.size()) << name;
    EXPECT_TRUE(got->samples == want) << name << " differs from the reference decode";
    EXPECT_EQ(got->channels, 2u) << name;
    EXPECT_EQ(got->skipped, 0u) << name;
  }
}

TEST(OpenSource, AudioFactsOfEachRoute) {
  NEED_FIXTURES();
  using model::SampleFormat;
  struct Case {
    const char* name;
    std::string codec;
    std::optional<std::uint16_t> bits;
    SampleFormat format;
    std::uint32_t rate;
  } cases[] = {
      {"src.wav", "16-bit PCM", 16, SampleFormat::Int, 44100},
      {"src24.wav", "24-bit PCM", 24, SampleFormat::Int, 48000},
      {"src.flac", "FLAC", 16, SampleFormat::Int, 44100},
      {"src24.flac", "FLAC", 24, SampleFormat::Int, 48000},
      {"alac.m4a", "ALAC", 24, SampleFormat::Int, 48000},
      {"cbr.mp3", "MP3", {}, SampleFormat::Compressed, 44100},
      {"aac.m4a", "AAC", {}, SampleFormat::Compressed, 44100},
      {"src.ogg", "VORBIS", {}, SampleFormat::Compressed, 44100},
  };
  for (const auto& c : cases) {
    auto container = sniff::sniff_path(fixtures()[c.name]);
    ASSERT_TRUE(container);
    auto opened = open_source(fixtures()[c.name], *container);
    ASSERT_TRUE(opened) << c.name << ": " << opened.error().display();
    const auto& info = opened->info;
    EXPECT_EQ(info.codec, c.codec) << c.name;
    EXPECT_EQ(info.bits_per_sample, c.bits) << c.name;
    EXPECT_EQ(info.sample_format, c.format) << c.name;
    EXPECT_EQ(info.sample_rate, c.rate) << c.name;
    EXPECT_EQ(info.channels, 2) << c.name;
    EXPECT_EQ(opened->layout.has_value(), model::is_pcm(*container)) << c.name;
    ASSERT_TRUE(info.frames) << c.name;
    EXPECT_DOUBLE_EQ(info.duration_secs.value_or(0), 3.0) << c.name;
  }
}

TEST(OpenSource, LossyFilesAreGapless) {
  NEED_FIXTURES();
  // Encoder delay and padding are gone from both the stated and the decoded length where the
  // file says how much there is (LAME tag, MP4 edit list, Ogg granules).
  for (const char* name : {"cbr.mp3", "vbr.mp3", "aac.m4a", "src.ogg", "video-first.mp4"}) {
    model::AudioInfo info;
    auto got = decode(fixtures()[name], &info);
    ASSERT_TRUE(got) << name << ": " << got.error().display();
    EXPECT_EQ(info.frames, kSourceFrames) << name;
    EXPECT_EQ(got->frames, kSourceFrames) << name;
    EXPECT_EQ(got->skipped, 0u) << name;
  }
  // ADTS, and MP3 without a LAME tag, carry no gapless data and state no length.
  for (const char* name : {"src.aac", "untagged.mp3"}) {
    model::AudioInfo info;
    auto got = decode(fixtures()[name], &info);
    ASSERT_TRUE(got) << name << ": " << got.error().display();
    EXPECT_FALSE(info.frames) << name;
    EXPECT_FALSE(info.duration_secs) << name;
    EXPECT_GE(got->frames, kSourceFrames) << name;
    EXPECT_LT(got->frames, kSourceFrames + 4096) << name;
  }
}

TEST(OpenSource, RefusesWhatItDoesNotDecode) {
  NEED_FIXTURES();
  const fs::path dir = scratch();
  write_file(dir / "song.caf", "caff\0\x01\0\0desc"s + std::string(40, '\0'));
  write_file(dir / "list.mp3", "#EXTM3U\n#EXTINF:1,\n" + fixtures()["src.wav"].string() + "\n");
  write_file(dir / "data.zip", "PK\x05\x06"s + std::string(18, '\0'));
  // Behind an ID3 tag the file sniffs as MP3 and goes to the MP3 reader, which must not follow it.
  write_file(dir / "tagged-list.mp3", "ID3\x04"s + std::string(6, '\0') + "#EXTM3U\n" +
                                          fixtures()["src.wav"].string() +
                                          "\nfile:" + fixtures()["cbr.mp3"].string() + "\n");
  write_file(dir / "empty.wav", "");
  write_file(dir / "notes.wav", "Mix notes\n\tBass up 2 dB \xE2\x80\x94 vocal rides in the bridge.\r\n");
  std::string noise(20000, '\0');
  std::uint32_t seed = 12345;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  write_file(dir / "noise.mp3", noise);
  // A video file that keeps a second of audio per chunk: a long run of MPEG frames behind its
  // header.
  write_file(dir / "long-chunks.avi",
             "RIFF\0\0\0\0AVI LIST\0\0\0\0"s + read_back::text(fixtures()["cbr.mp3"]));
  // Files whose index comes last, stopped before it arrived.
  for (const char* name : {"alac.m4a", "video-first.mp4"}) {
    const std::string bytes = read_back::text(fixtures()[name]);
    write_file(dir / (std::string("incomplete-") + name), bytes.substr(0, bytes.size() * 6 / 10));
  }
  // Files stopped before their audio: an MP3 in its first frame, an ID3 tag and nothing else, an
  // Ogg file inside its stream headers.
  write_file(dir / "cut-first-frame.mp3", read_back::text(fixtures()["cbr.mp3"]).substr(0, 600));
  write_file(dir / "tag-only.mp3", "ID3\x04\0\0\0\0\0\x10"s + std::string(16, '\0'));
  write_file(dir / "cut-headers.ogg", read_back::text(fixtures()["src.ogg"]).substr(0, 300));
  // 48 bytes whose chunk-offset table claims 234,881,024 entries: 1.75 GiB of index for the
  // library to allocate before it finds out that none of them is there.
  write_file(dir / "claims.m4a",
             "\0\0\0\x10"
             "ftypM4A \0\0\0\0"
             "\0\0\0\x20"
             "moov"
             "\0\0\0\x18"
             "trak"
             "\0\0\0\x10"
             "stco"
             "\0\0\0\0"
             "\x0E\0\0\0"s);
  ASSERT_EQ(fs::file_size(dir / "claims.m4a"), 48u);
  const std::string not_valid = "This file doesn't look like valid audio: ";
  const std::string text =
      not_valid + "it holds text, not sound (a playlist, a web page or a document, for example)";
  const std::string incomplete =
      not_valid +
      "it is incomplete (the index that says where its audio lies never arrived, as "
      "when a download, copy or recording stops early)";
  const std::string no_mp3 =
      not_valid +
      "it holds no MP3 audio that can be played (not even two whole frames in a row): it may be cut "
      "short or damaged";
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir / "song.caf", "This audio format isn't supported yet: Core Audio Format (CAF)"},
      {fixtures()["src.opus"], "This audio format isn't supported yet: Opus audio"},
      {fixtures()["ac3.m4a"], "This audio format isn't supported yet: AC3 audio"},
      // Frames of no stated bit rate, which the decoder finds no rate or channels in: not silence.
      {fixtures()["freeformat.mp3"],
       "This audio format isn't supported yet: MP3 audio whose sample rate or channel count can't be read"},
      {dir / "data.zip", "This audio format isn't supported yet: Zip"},
      {dir / "empty.wav", not_valid + "it is empty (0 bytes)"},
      {dir / "notes.wav", text},
      // A playlist dressed as an MP3 must never lead the decoder to the file it names.
      {dir / "list.mp3", text},
      {dir / "noise.mp3", not_valid + "it isn't in any audio format Zelv can read"},
      // Video containers carrying MPEG audio: their frames must not be taken for an MP3 stream
      // behind some junk.
      {fixtures()["mp3-in.avi"], not_valid + "it isn't in any audio format Zelv can read"},
      {fixtures()["mp3-in.mkv"], not_valid + "it isn't in any audio format Zelv can read"},
      {dir / "long-chunks.avi", not_valid + "it isn't in any audio format Zelv can read"},
      {dir / "incomplete-alac.m4a", incomplete},
      {dir / "incomplete-video-first.mp4", incomplete},
      {dir / "claims.m4a", not_valid + "its index is damaged (it claims more than the file holds)"},
      {dir / "cut-first-frame.mp3", no_mp3},
      {dir / "tag-only.mp3", no_mp3},
      {dir / "cut-headers.ogg",
       not_valid + "it is incomplete (it ends before its audio starts, as when a download, copy or recording "
                   "stops early)"},
  };
  for (const auto& c : cases) {
    auto got = decode(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().display(), c.error) << c.path;
  }
  auto tagged = decode(dir / "tagged-list.mp3");
  if (tagged) {
    EXPECT_EQ(tagged->frames, 0u);
  }
}

// A FLAC file's metadata blocks rebuilt byte by byte: STREAMINFO from the real file, then the
// given block, then the real audio frames.
std::string flac_with_block(unsigned type, const std::string& body, bool last = true) {
  const std::string real = read_back::text(fixtures()["src.flac"]);
  std::size_t pos = 4;
  std::string streaminfo;
  while (true) {
    const auto h = static_cast<unsigned char>(real[pos]);
    const std::size_t len = (static_cast<unsigned char>(real[pos + 1]) << 16) |
                            (static_cast<unsigned char>(real[pos + 2]) << 8) |
                            static_cast<unsigned char>(real[pos + 3]);
    if ((h & 0x7F) == 0) streaminfo = std::string(1, '\0') + real.substr(pos + 1, 3 + len);
    pos += 4 + len;
    if (h & 0x80) break;
  }
  const std::size_t len = body.size();
  std::string block(1, static_cast<char>((last ? 0x80 : 0) | type));
  block += {static_cast<char>(len >> 16), static_cast<char>(len >> 8), static_cast<char>(len)};
  return "fLaC" + streaminfo + block + body + real.substr(pos);
}

std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

TEST(OpenSource, FlacMetadataThatClaimsMoreThanTheFileHoldsIsRefused) {
  NEED_FIXTURES();
  const fs::path dir = scratch();
  const std::string vendor = "ref";
  const std::string good_comments = le32(3) + vendor + le32(1) + le32(9) + "TITLE=abc";
  const std::string long_comment = le32(3) + vendor + le32(1) + le32(500) + "TITLE=abc";
  const std::string many_comments = le32(3) + vendor + le32(1000);
  const std::string picture = std::string("\0\0\0\x03", 4) + "\0\0\0\x09image/png"s + std::string(4, '\0') +
                              std::string(16, '\0') + "\0\0\x10\0"s;  // 4096 bytes of data missing
  std::string past_end = "fLaC\x84\x10\x00\x00"s + std::string(20, '\0');
  std::string id3_past_end = "ID3\x04\0\0\0\0\x7F\x7F"s + "fLaC";
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // empty: opens and decodes
  } cases[] = {
      {"good comments", flac_with_block(4, good_comments), ""},
      {"comment longer than its block", flac_with_block(4, long_comment),
       "This file doesn't look like valid audio: its tag information is damaged (it claims more than the "
       "file holds)"},
      {"more comments than the block holds", flac_with_block(4, many_comments),
       "This file doesn't look like valid audio: its tag information is damaged (it claims more than the "
       "file holds)"},
      {"picture data past its block", flac_with_block(6, picture),
       "This file doesn't look like valid audio: its tag information is damaged (it claims more than the "
       "file holds)"},
      {"block past the end of the file", past_end,
       "This file doesn't look like valid audio: its tag information is damaged (it claims more than the "
       "file holds)"},
      {"id3 tag past the end of the file", id3_past_end,
       "This file doesn't look like valid audio: its ID3 tag is damaged (it claims more than the file "
       "holds)"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / (std::string(c.name) + ".flac");
    write_file(path, c.bytes);
    // Sniffing would call a file whose ID3 tag runs past its end MP3; the FLAC checks are for
    // files sniffed as FLAC.
    auto got = [&]() -> Result<Decoded> {
      QUOR_TRY(auto opened, open_source(path, Container::Flac));
      Decoded d;
      std::vector<float> block;
      while (true) {
        QUOR_TRY(auto frames, opened.source->next_block(block));
        if (frames == 0) return d;
        d.frames += frames;
      }
    }();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().display();
      EXPECT_EQ(got->frames, kSourceFrames) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().display(), c.error) << c.name;
    }
  }
}

// Overwrites `count` bytes with garbage at each of the given fractions of the file's length.
std::string damaged(const std::string& bytes, std::initializer_list<double> at, std::size_t count) {
  std::string out = bytes;
  for (double f : at) {
    const auto pos = static_cast<std::size_t>(f * static_cast<double>(out.size()));
    for (std::size_t i = 0; i < count && pos + i < out.size(); ++i)
      out[pos + i] = static_cast<char>(0x5A ^ i);
  }
  return out;
}

TEST(OpenSource, DamagedPacketsAreSkippedAndCounted) {
  NEED_FIXTURES();
  const fs::path dir = scratch();
  for (const char* name : {"cbr.mp3", "src.flac"}) {
    const fs::path path = dir / (std::string("damaged-") + name);
    write_file(path, damaged(read_back::text(fixtures()[name]), {0.3, 0.5, 0.7}, 200));
    auto got = decode(path);
    ASSERT_TRUE(got) << name << ": " << got.error().display();
    EXPECT_GE(got->skipped, 1u) << name;
    EXPECT_LT(got->frames, kSourceFrames) << name;
    EXPECT_GT(got->frames, kSourceFrames / 2) << name;
    // The stream lacks whole refused packets (FLAC blocks of 4096 frames here; a damaged sync
    // code can join two blocks into one packet), never a noisy stretch in their place.
    if (std::string(name) == "src.flac") {
      EXPECT_EQ((kSourceFrames - got->frames) % 4096, 0u);
      EXPECT_GE(kSourceFrames - got->frames, got->skipped * 4096);
    }
  }
}

TEST(OpenSource, ATruncatedFileEndsNormally) {
  NEED_FIXTURES();
  const fs::path dir = scratch();
  for (const char* name : {"cbr.mp3", "src.flac", "aac.m4a", "src.ogg", "src.aac"}) {
    const std::string bytes = read_back::text(fixtures()[name]);
    const fs::path path = dir / (std::string("cut-") + name);
    write_file(path, bytes.substr(0, bytes.size() * 9 / 10 + 7));
    auto got = decode(path);
    ASSERT_TRUE(got) << name << ": " << got.error().display();
    EXPECT_GT(got->frames, kSourceFrames / 2) << name;
  }
}

TEST(OpenSource, ContentDecidesTheRouteAndInfoIsChecked) {
  NEED_FIXTURES();
  const fs::path dir = scratch();
  fs::copy_file(fixtures()["src.wav"], dir / "really-a-wav.mp3", fs::copy_options::overwrite_existing);
  auto wav = decode(dir / "really-a-wav.mp3");
  ASSERT_TRUE(wav) << wav.error().display();
  EXPECT_EQ(wav->frames, kSourceFrames);

  // A header rate of 1,000,000 Hz: the layout opens, the facts don't pass.
  std::string bytes = read_back::text(fixtures()["src.wav"]);
  const std::size_t fmt = bytes.find("fmt ");
  ASSERT_NE(fmt, std::string::npos);
  bytes.replace(fmt + 12, 4, le32(1'000'000));
  write_file(dir / "fast.wav", bytes);
  auto fast = decode(dir / "fast.wav");
  ASSERT_FALSE(fast);
  EXPECT_EQ(
      fast.error().display(),
      "This file doesn't look like valid audio: its header says it plays at 1000000 Hz, which no real audio "
      "does: the file is probably damaged");
}

// Decodes `bytes` through the memory entry, as `decode` does a file; Io errors aside, the two
// must agree on everything.
Result<Decoded> decode_from_memory(const std::string& bytes, model::AudioInfo* info) {
  const auto view = std::as_bytes(std::span(bytes.data(), bytes.size()));
  const auto container = sniff::sniff_bytes(view);
  QUOR_TRY(auto opened, open_source(bytes::Source::over(view), container));
  *info = opened.info;
  Decoded d;
  std::vector<float> block;
  while (true) {
    QUOR_TRY(auto frames, opened.source->next_block(block));
    if (frames == 0) break;
    d.frames += frames;
    d.channels = opened.source->channels();
    d.samples.insert(d.samples.end(), block.begin(), block.end());
  }
  d.skipped = opened.source->skipped_packets();
  return d;
}

TEST(OpenSource, BytesInMemoryReadAsTheSameFile) {
  NEED_FIXTURES();
  const fs::path dir = scratch();
  std::map<std::string, std::string> files;
  for (const char* name : {"src.wav", "s24.aiff", "src.flac", "id3.flac", "alac.m4a", "cbr.mp3", "vbr.mp3",
                           "untagged.mp3", "aac.m4a", "video-first.mp4", "src.aac", "src.ogg", "src.opus"})
    files[name] = read_back::text(fixtures()[name]);
  // Junk in front of MPEG audio is hidden from the library by moving the stream's start; seeks
  // within it must stay behind that start.
  files["junk.mp3"] = std::string(3000, '\x55') + files["cbr.mp3"];
  files["cut.ogg"] = files["src.ogg"].substr(0, files["src.ogg"].size() / 2);
  files["cut.m4a"] = files["alac.m4a"].substr(0, files["alac.m4a"].size() * 6 / 10);
  files["cut.flac"] = files["src.flac"].substr(0, files["src.flac"].size() / 3);
  files["notes.wav"] = "Mix notes\n\tBass up 2 dB.\r\n";
  files["empty.mp3"] = "";
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    write_file(dir / ("memory-" + name), bytes);
    model::AudioInfo from_file, from_memory;
    auto file = decode(dir / ("memory-" + name), &from_file);
    auto memory = decode_from_memory(bytes, &from_memory);
    ASSERT_EQ(file.has_value(), memory.has_value())
        << (file ? memory.error().display() : file.error().display());
    if (!file) {
      EXPECT_EQ(memory.error().display(), file.error().display());
      continue;
    }
    EXPECT_EQ(from_memory, from_file);
    EXPECT_GT(memory->frames, 0u);
    EXPECT_EQ(memory->frames, file->frames);
    EXPECT_EQ(memory->channels, file->channels);
    EXPECT_EQ(memory->skipped, file->skipped);
    EXPECT_TRUE(memory->samples == file->samples);
  }
}

TEST(CheckedInfo, DropsImplausibleFactsAndRefusesImpossibleOnes) {
  model::AudioInfo info{"MP3", 44100, 2, 0, model::SampleFormat::Compressed, 200000ull * 44100, 200000.0, {}};
  auto checked = checked_info(info);
  ASSERT_TRUE(checked);
  EXPECT_FALSE(checked->frames);
  EXPECT_FALSE(checked->duration_secs);
  EXPECT_FALSE(checked->bits_per_sample);
  EXPECT_EQ(checked->sample_rate, 44100u);

  info = {"AIFF", 96000, 2, 24, model::SampleFormat::Int, 96000, 1.0, {}};
  EXPECT_EQ(checked_info(info).value_or(model::AudioInfo{}), info);

  info.channels = 65;
  auto many = checked_info(info);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().display(),
            "This file doesn't look like valid audio: its header says it has 65 channels: the file is "
            "probably damaged");
  info.channels = 0;
  EXPECT_FALSE(checked_info(info));
  info.channels.reset();
  info.sample_rate = 0;
  EXPECT_FALSE(checked_info(info));
}

TEST(OpenSource, LeavesTheThreadsFailureMarkAsItFoundIt) {
  NEED_FIXTURES();
  for (bool before : {false, true}) {
    reports::EXPECTING_FAILURE = before;
    ASSERT_TRUE(decode(fixtures()["cbr.mp3"]));
    EXPECT_FALSE(decode(fixtures()["src.opus"]));
    EXPECT_EQ(reports::EXPECTING_FAILURE, before);
  }
  reports::EXPECTING_FAILURE = false;
}

// A file's own complaint says "this file"; among several files it gets the file's name, once.
TEST(NamingFile, OnlySentencesThatDontSayWhichFile) {
  const fs::path bass = "/x/Stems/Bass.wav";
  struct Case {
    QuorError error;
    std::string text;
  } cases[] = {
      {QuorError::invalid_audio("it is empty (0 bytes)"),
       "Bass.wav: This file doesn't look like valid audio: it is empty (0 bytes)"},
      {QuorError::unsupported("MIDI"), "Bass.wav: This audio format isn't supported yet: MIDI"},
      {QuorError::decode("bad frame"), "Bass.wav: Couldn't decode the audio: bad frame"},
      {error::io_error_at(bass, error::IoError::from_errno(EACCES)),
       error::io_error_at(bass, error::IoError::from_errno(EACCES)).display()},
      {QuorError::cancelled(), "Stopped before finishing. Nothing was changed."},
      {QuorError::message("Bass.wav doesn't say its sample rate."), "Bass.wav doesn't say its sample rate."},
  };
  for (const auto& c : cases) EXPECT_EQ(naming_file(bass, c.error).display(), c.text);
  EXPECT_TRUE(naming_file(bass, QuorError::cancelled()).is_cancelled());
}

}  // namespace
}  // namespace quor_core::probe
