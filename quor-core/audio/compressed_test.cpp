#include "quor-core/audio/compressed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fstream>
#include <iterator>

#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::probe {
namespace {

namespace fs = std::filesystem;

// Sets the fault seam for one scope, and clears it however the scope ends.
class CompressedFault {
 public:
  explicit CompressedFault(void (*fault)()) { internal::fault_for_tests.store(fault); }
  ~CompressedFault() { internal::fault_for_tests.store(nullptr); }
  CompressedFault(const CompressedFault&) = delete;
  CompressedFault& operator=(const CompressedFault&) = delete;
};

void compressed_out_of_memory() { throw std::bad_alloc(); }
void compressed_library_failure() { throw std::runtime_error("inside the library"); }

// A short, sound FLAC file made by the reference encoder at `flac`; true when it was made.
bool make_compressed_flac_fixture(const fs::path& flac) {
  std::vector<float> samples(4410);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 0.06));
  const fs::path wav = flac.parent_path() / "tone.wav";
  wav_fixture::write_wav(wav, {.rate = 44100, .channels = 1, .bits = 16}, samples);
  return tools::run("flac", {"-s", "-f", wav.native(), "-o", flac.native()}).ok();
}

TEST(CompressedFailures, RunningOutOfMemoryIsNotCalledDamage) {
  QUOR_NEED_TOOLS("flac");
  temp_dir::TempDir tmp("compressed");
  const fs::path flac = tmp.path() / "tone.flac";
  ASSERT_TRUE(make_compressed_flac_fixture(flac));

  struct Case {
    void (*fault)();
    std::string expected;
  };
  const Case cases[] = {
      {compressed_out_of_memory, std::string(internal::kNoMemoryToOpen)},
      // Any other failure inside the library still reads as damage.
      {compressed_library_failure,
       "This file doesn't look like valid audio: its header is damaged, so it can't be read"},
  };
  for (const Case& c : cases) {
    CompressedFault fault(c.fault);
    auto opened = internal::open_compressed(flac, model::Container::Flac);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(), c.expected);
  }

  // The same file opens, and memory running out part-way says so too; the file itself is sound.
  auto opened = internal::open_compressed(flac, model::Container::Flac);
  ASSERT_TRUE(opened) << opened.error().display();
  std::vector<float> block;
  {
    CompressedFault fault(compressed_out_of_memory);
    auto got = opened->reader->next_block(block);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), internal::kNoMemoryToDecode);
  }
  auto got = opened->reader->next_block(block);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_GT(*got, 0u);
}

// Forty seconds of stereo noise under two tones, in every compressed form, made once.
class PassingOver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!tools::have("sox") || !tools::have("lame") || !tools::have("flac") || !tools::have("oggenc") ||
        !tools::have("ffmpeg"))
      return;
    dir_ = new temp_dir::TempDir("pass-over");
    const std::string wav = (dir_->path() / "source.wav").native();
    const auto at = [](const char* name) { return (dir_->path() / name).native(); };
    made_ =
        tools::run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "40", "whitenoise",
                           "sine", "330", "sine", "1210", "gain", "-12"})
            .ok() &&
        tools::run("lame", {"--quiet", "-V", "2", wav, at("lame.mp3")}).ok() &&
        tools::run("lame", {"--quiet", "-t", "-b", "128", wav, at("bare.mp3")}).ok() &&
        tools::run("flac", {"-s", "-f", wav, "-o", at("table.flac")}).ok() &&
        tools::run("flac", {"-s", "-f", "--no-seektable", wav, "-o", at("plain.flac")}).ok() &&
        tools::run("oggenc", {"-Q", "-q", "4", wav, "-o", at("vorbis.ogg")}).ok() &&
        tools::run("ffmpeg", {"-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "160k", at("aac.m4a")})
            .ok() &&
        tools::run("ffmpeg", {"-v", "error", "-y", "-i", wav, "-c:a", "alac", at("alac.m4a")}).ok() &&
        tools::run("lame", {"--quiet", "--tt", "A title", "--id3v2-only", "-V", "5", wav, at("tagged.mp3")})
            .ok();
    // Stray bytes in front of the first frame, as a stream rip may have.
    std::ifstream in(at("lame.mp3"), std::ios::binary);
    const std::string mp3{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ofstream(at("junk.mp3"), std::ios::binary) << std::string(3000, '\x01') << mp3;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    QUOR_NEED_TOOLS("sox", "lame", "flac", "oggenc", "ffmpeg");
    ASSERT_TRUE(made_);
  }

  static Opened open(const fs::path& path) {
    auto container = sniff::sniff_path(path);
    EXPECT_TRUE(container);
    auto opened = open_source(path, container.value_or(model::Container::Unknown));
    EXPECT_TRUE(opened) << opened.error().display();
    return std::move(*opened);
  }
  static std::vector<float> read_all(SampleSource& source) {
    std::vector<float> all, block;
    while (true) {
      auto frames = source.next_block(block);
      EXPECT_TRUE(frames) << frames.error().display();
      if (!frames || *frames == 0) return all;
      all.insert(all.end(), block.begin(), block.end());
    }
  }
  // Passing over `frames` and reading the rest gives what a decode from the start gives from
  // there on, sample for sample; returns the frames passed.
  static std::uint64_t check_pass(const fs::path& path, std::uint64_t frames) {
    auto whole = open(path);
    const std::vector<float> all = read_all(*whole.source);
    auto seeking = open(path);
    const std::uint64_t passed = seeking.source->pass_over(frames);
    const std::vector<float> rest = read_all(*seeking.source);
    const std::size_t channels = 2;
    EXPECT_EQ(passed * channels + rest.size(), all.size());
    const auto from = std::min<std::size_t>(passed * channels, all.size());
    const auto differs =
        std::mismatch(rest.begin(), rest.end(), all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    EXPECT_EQ(differs.first, rest.end())
        << "the samples differ from frame "
        << (passed + static_cast<std::uint64_t>(differs.first - rest.begin()) / 2);
    return passed;
  }

  static inline temp_dir::TempDir* dir_ = nullptr;
  static inline bool made_ = false;
};

TEST_F(PassingOver, LandsOnTheSampleADecodeFromTheStartGives) {
  constexpr std::uint64_t kTotal = 40 * 44100;
  // AAC's decoder carries state further than any lead-in (its noise generator), so it is read
  // and dropped by the caller: nothing is passed, and what follows is still exact.
  for (const char* name : {"lame.mp3", "bare.mp3", "tagged.mp3", "junk.mp3", "table.flac", "plain.flac",
                           "vorbis.ogg", "alac.m4a", "aac.m4a"}) {
    const bool exact = std::string_view(name) != "aac.m4a";
    // Frames chosen off every block size; the last is a second before the end.
    for (const std::uint64_t frames : {std::uint64_t{100'003}, std::uint64_t{1'234'567}, kTotal - 44100}) {
      SCOPED_TRACE(fmt::format("{} from frame {}", name, frames));
      EXPECT_EQ(check_pass(dir_->path() / name, frames), exact ? frames : 0);
    }
  }
}

TEST_F(PassingOver, AStartPastTheEndOrNearTheStartIsPassedAsBefore) {
  for (const char* name : {"lame.mp3", "bare.mp3", "table.flac", "plain.flac", "vorbis.ogg", "alac.m4a"}) {
    SCOPED_TRACE(name);
    // Past the end every frame is passed, and nothing is left to read.
    auto whole = open(dir_->path() / name);
    const auto total = read_all(*whole.source).size() / 2;
    EXPECT_EQ(check_pass(dir_->path() / name, 50 * 44100), total);
    // Close to the start the frames are read and dropped by the caller.
    EXPECT_EQ(check_pass(dir_->path() / name, 1000), 0u);
  }
}

TEST_F(PassingOver, ACutShortFileEndsWhereItsAudioEnds) {
  // Cut at 60 %: the headers (the LAME frame count, the FLAC stream length) still promise forty
  // seconds; the second start asked for lies beyond the cut.
  for (const char* name : {"lame.mp3", "table.flac", "vorbis.ogg"}) {
    SCOPED_TRACE(name);
    const fs::path cut = dir_->path() / (std::string("cut-") + name);
    fs::copy_file(dir_->path() / name, cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, fs::file_size(cut) * 6 / 10);
    for (const std::uint64_t frames : {std::uint64_t{10 * 44100}, std::uint64_t{32 * 44100}})
      (void)check_pass(cut, frames);
  }
}

}  // namespace
}  // namespace quor_core::probe
