#include "quor-core/analysis/analyse.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::analysis {
namespace {

namespace fs = std::filesystem;
using model::IssueSeverity;

// Runs a tool with an argument list (no shell); both its outputs go to `out`. True on exit 0.
bool run(const std::vector<std::string>& args, const fs::path& out = "/dev/null") {
  return tools::run_logged(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), out);
}

void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}

// A 16-bit PCM WAV of `samples` (interleaved), its data chunk claiming `claimed` bytes when given.
std::string wav16(const std::vector<std::int16_t>& samples, std::uint16_t channels, std::uint32_t rate,
                  std::optional<std::uint32_t> claimed = std::nullopt) {
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string s = "RIFF";
  put32(s, 36 + claimed.value_or(bytes));
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);
  put16(s, channels);
  put32(s, rate);
  put32(s, rate * channels * 2);
  put16(s, static_cast<std::uint16_t>(channels * 2));
  put16(s, 16);
  s += "data";
  put32(s, claimed.value_or(bytes));
  for (const std::int16_t v : samples) put16(s, static_cast<std::uint16_t>(v));
  return s;
}

// The default options with one flag off.
AnalyseOptions without(bool AnalyseOptions::*flag) {
  AnalyseOptions o;
  o.*flag = false;
  return o;
}

class Analyse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_.emplace("analyse");
    dir_ = tmp_->path();
  }
  static void TearDownTestSuite() { tmp_.reset(); }

  static fs::path path(const std::string& name) { return dir_ / name; }
  static fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
  // A file made by sox from its arguments, "@" standing for the output file.
  static fs::path sox(const std::string& name, std::vector<std::string> args) {
    // -R: the same noise on every run, so a reading near a tolerance does not come and go.
    args.insert(args.begin(), {"sox", "-R"});
    std::replace(args.begin(), args.end(), std::string("@"), path(name).string());
    EXPECT_TRUE(run(args)) << name;
    return path(name);
  }
  static Result<FullAnalysis> analyse(const fs::path& p, const AnalyseOptions& options = {}) {
    auto container = sniff::sniff_path(p);
    if (!container) return std::unexpected(container.error());
    return analyse_full(p, *container, options);
  }

  static inline std::optional<temp_dir::TempDir> tmp_;
  static inline fs::path dir_;
};

std::vector<std::int16_t> sine16(std::size_t frames, std::uint16_t channels, double amplitude) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      out.push_back(static_cast<std::int16_t>(
          std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0))));
  return out;
}

// What the reference meter reads for a file: integrated loudness and true peak.
struct Reference {
  double lufs = 0;
  double peak_db = 0;
};
std::optional<Reference> reference(const fs::path& file) {
  const fs::path log = file.string() + ".log";
  if (!run({"ffmpeg", "-nostats", "-hide_banner", "-i", file.string(), "-af", "ebur128=peak=true", "-f",
            "null", "-"},
           log))
    return std::nullopt;
  // The summary at the end, not the running values logged before it.
  const std::string all = read_back::text(log);
  const std::size_t summary = all.rfind("Summary:");
  if (summary == std::string::npos) return std::nullopt;
  const std::string text = all.substr(summary);
  std::smatch i;
  std::smatch p;
  if (!std::regex_search(text, i, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)")) ||
      !std::regex_search(text, p, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)")))
    return std::nullopt;
  return Reference{std::stod(i[1]), std::stod(p[1])};
}

TEST_F(Analyse, LoudnessAndTruePeakAgreeWithTheReferenceMeter) {
  struct Case {
    const char* name;
    std::vector<std::string> sox_args;
  };
  const Case cases[] = {
      {"sine-23.wav",
       {"-n", "-r", "48000", "-c", "2", "-b", "24", "@", "synth", "10", "sine", "1000", "gain", "-23"}},
      {"pink.wav",
       {"-n", "-r", "44100", "-c", "2", "-b", "16", "@", "synth", "8", "pinknoise", "gain", "-12"}},
      {"mono.wav",
       {"-n", "-r", "48000", "-c", "1", "-b", "24", "@", "synth", "6", "sine", "440", "gain", "-6"}},
      // Crests half a sample off the sampling instants: the true peak lies above every sample.
      {"intersample.wav",
       {"-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", "@", "synth", "5", "sine", "3000",
        "0", "3.125", "gain", "-1"}},
      {"loud-pink.wav",
       {"-n", "-r", "44100", "-c", "2", "-b", "16", "@", "synth", "5", "pinknoise", "gain", "-1"}},
      {"square-and-sine.wav",
       {"-n", "-r", "44100", "-c", "2", "-b", "24", "@", "synth", "5", "square", "55", "sine", "7000", "gain",
        "-1"}},
      {"quiet-start.flac",
       {"-n", "-r", "96000", "-c", "2", "-b", "24", "@", "synth", "6", "sine", "200", "tremolo", "2", "90",
        "gain", "-18"}},
      {"surround.wav",
       {"-n", "-r", "48000", "-c", "6", "-b", "16", "@", "synth", "5", "pinknoise", "gain", "-20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = sox(c.name, c.sox_args);
    const auto ref = reference(file);
    ASSERT_TRUE(ref);
    auto full = analyse(file, without(&AnalyseOptions::features));
    ASSERT_TRUE(full) << full.error().display();
    ASSERT_TRUE(full->loudness);
    ASSERT_TRUE(full->loudness->integrated_lufs);
    ASSERT_TRUE(full->loudness->true_peak_dbtp);
    // Both sides are rounded to 0.1, so a difference of one step is within the tolerance.
    EXPECT_NEAR(*full->loudness->integrated_lufs, ref->lufs, 0.1 + 1e-9);
    EXPECT_NEAR(*full->loudness->true_peak_dbtp, ref->peak_db, 0.3 + 1e-9);
  }
  // A sine at a quarter of the rate, sampled 45 degrees off its crests: the samples peak 3 dB
  // below the true peak of -1 dB. (The reference meter reads such high tones about 0.5 dB over.)
  const fs::path quarter =
      sox("quarter.wav", {"-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", "@", "synth",
                          "2", "sine", "12000", "0", "12.5", "gain", "-1"});
  auto high = analyse(quarter);
  ASSERT_TRUE(high);
  EXPECT_NEAR(*high->loudness->true_peak_dbtp, -1.0, 0.2);
  EXPECT_NEAR(20 * std::log10(high->stats->peak), -4.0, 0.05);

  // The calibration tone reads exactly -23.0.
  auto tone = analyse(path("sine-23.wav"));
  ASSERT_TRUE(tone);
  EXPECT_EQ(tone->loudness->integrated_lufs, -23.0);
}

TEST_F(Analyse, TheHashIsOfTheDecodedSamples) {
  const fs::path src = sox("hash.wav", {"-n", "-r", "44100", "-c", "2", "-b", "16", "@", "synth", "2", "sine",
                                        "330", "gain", "-4"});
  // The reference: the decoded samples as little-endian floats, hashed by the BLAKE3 tool.
  const fs::path raw = path("hash.f32");
  ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-y", "-i", src.string(), "-f", "f32le", raw.string()}));
  ASSERT_TRUE(run({"b3sum", "--no-names", raw.string()}, path("hash.b3")));
  const std::string expected = read_back::text(path("hash.b3")).substr(0, 32);

  auto full = analyse(src);
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->audio_hash, expected);

  // New tags leave it; another bit depth changes it.
  const fs::path tagged = path("hash-tagged.wav");
  ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-y", "-i", src.string(), "-metadata", "title=Another name", "-c",
                   "copy", tagged.string()}));
  ASSERT_NE(read_back::text(tagged), read_back::text(src));
  auto retagged = analyse(tagged);
  ASSERT_TRUE(retagged);
  EXPECT_EQ(retagged->audio_hash, expected);

  // Widening to 24 bits keeps every decoded value, so the identity stays.
  auto wider = analyse(sox("hash24.wav", {src.string(), "-b", "24", "@"}));
  ASSERT_TRUE(wider);
  EXPECT_EQ(wider->audio_hash, expected);
  ASSERT_TRUE(run({"sox", src.string(), "-b", "8", path("hash8.wav").string(), "dither", "-s"}));
  auto narrower = analyse(path("hash8.wav"));
  ASSERT_TRUE(narrower);
  EXPECT_NE(narrower->audio_hash, expected);
}

TEST_F(Analyse, TruncatedAndEmptyFiles) {
  // The data chunk claims twice what the file holds: what is there is analysed in full.
  const auto samples = sine16(4800, 2, 0.5);
  const fs::path cut =
      write("cut.wav", wav16(samples, 2, 48000, static_cast<std::uint32_t>(samples.size() * 4)));
  auto full = analyse(cut);
  ASSERT_TRUE(full) << full.error().display();
  ASSERT_EQ(full->issues.size(), 1u);
  EXPECT_EQ(full->issues[0].code, "truncated");
  EXPECT_EQ(full->issues[0].severity, IssueSeverity::Critical);
  EXPECT_TRUE(full->issues[0].measured);
  EXPECT_EQ(full->stats->frames_read, 4800u);
  EXPECT_TRUE(full->audio_hash);
  EXPECT_FALSE(full->waveform->mins.empty());

  const fs::path empty = write("empty.wav", wav16({}, 2, 48000));
  auto none = analyse(empty);
  ASSERT_TRUE(none) << none.error().display();
  ASSERT_EQ(none->issues.size(), 1u);
  EXPECT_EQ(none->issues[0], issue::empty());
  EXPECT_FALSE(none->audio_hash);
  EXPECT_EQ(none->stats->frames_read, 0u);
  EXPECT_TRUE(none->stats->silent);
  EXPECT_TRUE(none->waveform->mins.empty());
  EXPECT_EQ(none->info.frames, 0u);
}

TEST_F(Analyse, SilenceHasNoLoudness) {
  const fs::path file = write("silence.wav", wav16(std::vector<std::int16_t>(96000, 0), 2, 48000));
  auto full = analyse(file);
  ASSERT_TRUE(full) << full.error().display();
  ASSERT_TRUE(full->loudness);
  EXPECT_FALSE(full->loudness->integrated_lufs);
  EXPECT_FALSE(full->loudness->true_peak_dbtp);
  EXPECT_TRUE(full->stats->silent);
  EXPECT_TRUE(full->audio_hash);
}

TEST_F(Analyse, OptionsLeaveOutOnlyTheirOwnWork) {
  const fs::path file = write("options.wav", wav16(sine16(48000, 2, 0.25), 2, 48000));

  auto all = analyse(file);
  ASSERT_TRUE(all);
  // The one pass measures the sound as it decodes: a second of a tone has a spectrum and a tone
  // curve, and too little time for a tempo.
  ASSERT_TRUE(all->features);
  EXPECT_GT(all->features->profile.centroid_hz, 0.0F);
  EXPECT_EQ(all->features->tone.size(), 16u);
  EXPECT_FALSE(all->features->tempo);
  EXPECT_TRUE(all->loudness);

  // Without features, everything else is still measured.
  auto no_features = analyse(file, without(&AnalyseOptions::features));
  ASSERT_TRUE(no_features);
  EXPECT_FALSE(no_features->features);
  EXPECT_EQ(no_features->stats, all->stats);
  EXPECT_EQ(no_features->waveform, all->waveform);
  EXPECT_EQ(no_features->audio_hash, all->audio_hash);
  EXPECT_EQ(no_features->loudness, all->loudness);
  EXPECT_EQ(all->stats->envelope->sustain_db, no_features->stats->envelope->sustain_db);

  auto no_loudness = analyse(file, without(&AnalyseOptions::loudness));
  ASSERT_TRUE(no_loudness);
  EXPECT_FALSE(no_loudness->loudness);
  EXPECT_TRUE(no_loudness->audio_hash);

  // Without decoding, only the opening runs.
  auto opened = analyse(file, without(&AnalyseOptions::decode));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->info.frames, 48000u);
  EXPECT_FALSE(opened->stats || opened->waveform || opened->audio_hash || opened->loudness ||
               opened->features);
}

TEST_F(Analyse, FlacThatDecodesShortOfItsHeader) {
  const fs::path whole = sox("whole.flac", {"-n", "-r", "44100", "-c", "1", "-b", "16", "@", "synth", "10",
                                            "pinknoise", "gain", "-10"});
  const std::string bytes = read_back::text(whole);
  struct Case {
    const char* name;
    std::size_t keep;  // bytes kept of the whole file
    bool truncated;
  };
  // Cutting the last few bytes loses at most the last frame (4,096 samples), well within the
  // slack; cutting 40% loses seconds.
  const Case cases[] = {{"short-tail.flac", bytes.size() - 200, false},
                        {"cut.flac", bytes.size() * 6 / 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = write(c.name, bytes.substr(0, c.keep));
    auto full = analyse(file);
    ASSERT_TRUE(full) << full.error().display();
    const bool flagged = std::any_of(full->issues.begin(), full->issues.end(),
                                     [](const model::Issue& i) { return i.code == "truncated"; });
    EXPECT_EQ(flagged, c.truncated);
    // The waveform is drawn over the length the file holds.
    auto view = waveform_of(file, 800);
    ASSERT_TRUE(view) << view.error().display();
    EXPECT_DOUBLE_EQ(*view->duration_secs, *full->info.duration_secs);
    if (c.truncated) {
      EXPECT_EQ(full->info.frames, full->stats->frames_read);
      EXPECT_DOUBLE_EQ(*full->info.duration_secs, static_cast<double>(full->stats->frames_read) / 44100);
    } else {
      EXPECT_EQ(full->info.frames, 441000u);
      EXPECT_LT(full->stats->frames_read, 441000u);
    }
  }
}

bool has_issue(const FullAnalysis& full, const char* code) {
  return std::any_of(full.issues.begin(), full.issues.end(),
                     [&](const model::Issue& i) { return i.code == code; });
}

TEST_F(Analyse, CutShortAndJunkStartedFilesOfEveryContainer) {
  QUOR_NEED_TOOLS("sox", "lame", "ffmpeg", "oggenc");
  // Four seconds encoded by the usual tools; every case below is made from these bytes.
  const fs::path src = sox("src4.wav", {"-n", "-r", "44100", "-c", "2", "-b", "16", "@", "synth", "4", "sine",
                                        "440", "sine", "660", "pinknoise", "gain", "-6"});
  const auto make = [&](const char* name, std::vector<std::string> args) {
    for (std::string& a : args) {
      if (a == "<") a = src.string();
      if (a == "@") a = path(name).string();
    }
    EXPECT_TRUE(run(args)) << name;
    return read_back::text(path(name));
  };
  const std::string cbr = make("cbr.mp3", {"lame", "--quiet", "-b", "128", "<", "@"});
  const std::string vbr = make("vbr.mp3", {"lame", "--quiet", "-V", "4", "<", "@"});
  const std::string m4a = make("fast.m4a", {"ffmpeg", "-v", "error", "-y", "-i", "<", "-c:a", "aac", "-b:a",
                                            "128k", "-movflags", "+faststart", "@"});
  const std::string ogg = make("src.ogg", {"oggenc", "-Q", "<", "-o", "@"});
  const std::uint64_t whole = 4 * 44100;
  const auto head = [](const std::string& b, double share) {
    return b.substr(0, static_cast<std::size_t>(b.size() * share));
  };

  struct Case {
    const char* name;
    std::string bytes;
    bool truncated;
    std::uint64_t at_least;  // frames that must decode
    std::uint64_t at_most;
  };
  const Case cases[] = {
      // Whole files: nothing to report, every frame there.
      {"whole.mp3", cbr, false, whole, whole},
      {"whole.m4a", m4a, false, whole, whole},
      {"whole.ogg", ogg, false, whole, whole},
      // Cut short: the header's frame count, the track's duration or the missing closing page
      // gives it away, and the frames counted are those decoded.
      {"cut-lame.mp3", head(cbr, 0.5), true, whole / 2 - 8192, whole / 2 + 8192},
      {"cut-vbr.mp3", head(vbr, 0.5), true, whole / 4, whole * 3 / 4},
      {"cut-fast-start.m4a", head(m4a, 0.59), true, whole / 2, whole * 3 / 4},
      {"cut.ogg", head(ogg, 0.6), true, whole / 3, whole * 3 / 4},
      {"last-bytes-cut.ogg", ogg.substr(0, ogg.size() - 100), true, whole - 44100, whole},
      // Junk in front of MPEG audio: a block of zeros leaves the stream whole (the LAME header is
      // still found); a rip that starts inside a frame loses at most that frame and its neighbour.
      {"zeros-first.mp3", std::string(1024, '\0') + cbr, false, whole, whole},
      {"zeros-first.wav", std::string(1024, '\0') + cbr, false, whole, whole},
      {"mid-frame.mp3", cbr.substr(1000), false, whole - 4 * 1152, whole},
  };
  std::optional<std::string> clean_hash;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto full = analyse(write(c.name, c.bytes), without(&AnalyseOptions::features));
    ASSERT_TRUE(full) << full.error().display();
    EXPECT_EQ(has_issue(*full, "truncated"), c.truncated);
    // The end cut through a packet is part of the cut, not a dropout to listen for.
    EXPECT_FALSE(has_issue(*full, "damaged-packets"));
    const std::uint64_t frames = full->stats->frames_read;
    EXPECT_GE(frames, c.at_least);
    EXPECT_LE(frames, c.at_most);
    if (c.truncated) {
      EXPECT_EQ(full->info.frames, frames);
      EXPECT_DOUBLE_EQ(*full->info.duration_secs, static_cast<double>(frames) / 44100);
      auto view = waveform_of(path(c.name), 800);
      ASSERT_TRUE(view) << view.error().display();
      EXPECT_DOUBLE_EQ(*view->duration_secs, static_cast<double>(frames) / 44100);
    }
    if (std::string_view(c.name) == "whole.mp3") clean_hash = full->audio_hash;
    if (std::string_view(c.name).starts_with("zeros-first")) {
      EXPECT_EQ(full->audio_hash, clean_hash);
      EXPECT_EQ(full->info.frames, whole);
    }
  }
}

TEST_F(Analyse, DamagedPartsAreCountedInTheirSentence) {
  EXPECT_EQ(issue::damaged_packets(3).message,
            "3 damaged parts of the audio couldn't be decoded and were skipped: listen for a dropout.");
  EXPECT_EQ(issue::damaged_packets(1).message,
            "1 damaged part of the audio couldn't be decoded and was skipped: listen for a dropout.");
  EXPECT_EQ(issue::damaged_packets(1).severity, IssueSeverity::Warning);

  // Garbage over two stretches of a FLAC: the analysis completes and counts what was left out.
  const fs::path whole =
      sox("damaged-src.flac", {"-n", "-r", "44100", "-c", "2", "-b", "16", "@", "synth", "4", "pinknoise"});
  std::string bytes = read_back::text(whole);
  for (const double at : {0.3, 0.6})
    for (std::size_t i = 0; i < 200; ++i) bytes[static_cast<std::size_t>(at * bytes.size()) + i] ^= 0x5A;
  const fs::path file = write("damaged.flac", bytes);
  auto full = analyse(file);
  ASSERT_TRUE(full) << full.error().display();
  const auto it = std::find_if(full->issues.begin(), full->issues.end(),
                               [](const model::Issue& i) { return i.code == "damaged-packets"; });
  ASSERT_NE(it, full->issues.end());
  auto opened = probe::open_source(file, model::Container::Flac);
  ASSERT_TRUE(opened);
  std::vector<float> block;
  while (opened->source->next_block(block).value_or(0) > 0) {
  }
  ASSERT_GE(opened->source->skipped_packets(), 1u);
  EXPECT_EQ(*it, issue::damaged_packets(opened->source->skipped_packets()));
  EXPECT_LT(full->stats->frames_read, 4u * 44100);
}

TEST_F(Analyse, WaveformColumnsAreClamped) {
  // 30 s at 48 kHz: 5,625 buckets, enough for more than 4,000 columns.
  const fs::path file =
      sox("long.wav", {"-n", "-r", "48000", "-c", "1", "-b", "16", "@", "synth", "30", "sine", "100"});
  struct Case {
    std::size_t asked;
    std::size_t most;
  };
  for (const Case c : {Case{5, 16}, Case{10000, 4000}, Case{800, 800}}) {
    SCOPED_TRACE(c.asked);
    auto view = waveform_of(file, c.asked);
    ASSERT_TRUE(view) << view.error().display();
    EXPECT_LE(view->waveform.mins.size(), c.most);
    EXPECT_GT(view->waveform.mins.size(), c.most / 2);
    EXPECT_EQ(view->waveform.mins.size(), view->waveform.maxs.size());
    EXPECT_DOUBLE_EQ(*view->duration_secs, 30.0);
  }
  auto missing = waveform_of(path("nothing-here.wav"), 800);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
}

}  // namespace
}  // namespace quor_core::analysis
