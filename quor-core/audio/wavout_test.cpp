/*
 * Checks the WAV writer from the outside: tests feed it float blocks, finish the file, read the
 * bytes back and compare them with fixed offsets, sizes and sample values. Most go through the
 * fixture's `write_file`, which runs create, write and finish in order inside a temporary folder.
 * Tests that look at a half-written file, a failure or a file past 4 GiB drive the writer
 * themselves. `by_rule` is a second implementation of the integer conversion, dither included,
 * that the stored samples must match exactly. Where reference tools are present, they read the
 * same files as an independent opinion.
 */
#include "quor-core/audio/wavout.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::wavout {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// `durable` and `channel_mask` keep their defaults here, so files are synced and an extensible
// header is expected to claim no speaker positions. A test that needs something else changes the
// returned spec.
WavSpec make_spec(std::uint32_t rate, std::uint16_t channels, PcmFormat format = PcmFormat::i16,
                  bool dither = false, std::string description = {},
                  std::optional<std::uint64_t> time_reference = std::nullopt) {
  WavSpec spec;
  spec.time_reference = time_reference;
  spec.description = std::move(description);
  spec.sample_rate = rate;
  spec.channels = channels;
  spec.dither = dither;
  spec.format = format;
  return spec;
}

// While it lives, no descriptor at or above `first_refused` can be opened. With every descriptor
// below it in use, the next open fails with EMFILE: the one failure of a folder sync that the
// superuser meets too.
class WavoutDescriptorCap {
 public:
  // The soft limit is one more than the highest number a new descriptor may get, so passing N
  // refuses N itself. Descriptors already open at or above it go on working; just new ones are
  // refused.
  explicit WavoutDescriptorCap(int first_refused) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // The hard limit stays as it was, because a process without privileges can't raise it again
    // and the destructor could then not restore the old state.
    const rlimit capped{static_cast<rlim_t>(first_refused), saved_.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &capped);
  }
  ~WavoutDescriptorCap() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  // The limit belongs to the whole process, so a copy would put the saved value back while the
  // first cap is still meant to hold.
  WavoutDescriptorCap(const WavoutDescriptorCap&) = delete;
  WavoutDescriptorCap& operator=(const WavoutDescriptorCap&) = delete;

 private:
  rlimit saved_{};
};

class WavWriterTest : public ::testing::Test {
 protected:
  // Writes a whole file from `blocks` and returns its bytes.
  std::vector<std::uint8_t> write_file(const WavSpec& spec, const std::vector<std::vector<float>>& blocks,
                                       const std::string& name = "out.wav") {
    // A failed create is reported and gives back an empty vector. The expectations here don't stop
    // the calling test, so callers check the size before they index into the bytes.
    auto writer = WavWriter::create(dir_ / name, spec);
    EXPECT_TRUE(writer.has_value());
    if (!writer) return {};
    for (const auto& block : blocks) EXPECT_TRUE(writer->write(block).has_value());
    auto frames = std::move(*writer).finish();
    EXPECT_TRUE(frames.has_value());
    return read(dir_ / name);
  }

  // A file that can't be opened reads as empty rather than raising an error, so a missing file
  // shows up as a wrong size.
  static std::vector<std::uint8_t> read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // A directory is listed in no particular order, so a test expecting several names has to compare
  // them unordered.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }

  temp_dir::TempDir tmp_{"wavout"};
  // Has to stay declared after `tmp_`: members are initialised in declaration order and this one
  // asks `tmp_` for its path.
  const fs::path dir_ = tmp_.path();
};

// Reads a little-endian number by going from the last byte down to the first. The bytes 5A 02 give
// 0x02, then 0x025A, which is 602. `at` throws when the range runs past the end of the file.
std::uint64_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
  return v;
}
// Keeps embedded zero bytes, which the padded text fields rely on. The range isn't checked, so the
// caller must know the file is long enough.
std::string text(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}
// Sign-extends a 2- or 3-byte sample by moving its top bit to bit 31 and shifting back
// arithmetically. For 24 bits, 0xC00000 becomes 0xC0000000 and then -4194304; without the two
// shifts it would read as 12582912.
std::int32_t sample(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  const auto raw = static_cast<std::uint32_t>(le(b, at, bytes));
  const int shift = 32 - 8 * bytes;
  return static_cast<std::int32_t>(raw << shift) >> shift;
}

// What a reference tool printed; empty when it isn't there (a missing tool fails under CI).
std::string run(std::string_view tool, std::vector<std::string> arguments) {
  return tools::run(tool, std::move(arguments)).out;
}
// Whether the reference checks with `tool` run: always under CI, where a missing tool must fail.
bool have(std::string_view tool) { return tools::have(tool) || tools::in_ci(); }

TEST_F(WavWriterTest, HeaderLayoutFollowsChannelsAndFormat) {
  struct Case {
    std::uint16_t channels;
    PcmFormat format;
    std::uint32_t fmt_size, tag, written_channels, block_align, bits, first_sample;
  };
  // The first sample sits at 12 (RIFF) + 36 (JUNK) + 610 (bext) + 24 (fmt) + 8 (data header) =
  // 690. The 40-byte format chunk adds 24 and makes it 714. The case with 0 channels must come out
  // as mono.
  const Case cases[] = {
      {1, PcmFormat::i16, 16, 1, 1, 2, 16, 690},       {2, PcmFormat::f32, 16, 3, 2, 8, 32, 690},
      {0, PcmFormat::i24, 16, 1, 1, 3, 24, 690},       {3, PcmFormat::i24, 40, 0xFFFE, 3, 9, 24, 714},
      {6, PcmFormat::f32, 40, 0xFFFE, 6, 24, 32, 714},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.bits << " bits");
    const WavSpec spec = make_spec(48000, c.channels, c.format);
    const std::size_t samples_per_frame = c.written_channels;
    // Ten frames give an even data size in each case, 30 bytes for mono 24-bit for instance, so no
    // pad byte follows and the file size is just header plus data.
    const auto b = write_file(spec, {std::vector<float>(10 * samples_per_frame, 0.25f)});
    const std::uint64_t data_size = 10 * c.block_align;
    ASSERT_EQ(b.size(), c.first_sample + data_size);

    EXPECT_EQ(text(b, 0, 4), "RIFF");
    // The RIFF size leaves out its own field and the four-letter tag before it, hence the 8.
    EXPECT_EQ(le(b, 4, 4), b.size() - 8);
    EXPECT_EQ(text(b, 8, 4), "WAVE");
    EXPECT_EQ(text(b, 12, 4), "JUNK");
    EXPECT_EQ(le(b, 16, 4), 28u);
    // The 28 reserved bytes have to be zero in a plain WAV; they are the room the `ds64` fields
    // take over in a large file.
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 20, b.begin() + 48), std::vector<std::uint8_t>(28, 0));
    EXPECT_EQ(text(b, 48, 4), "bext");
    EXPECT_EQ(le(b, 52, 4), 602u);
    EXPECT_EQ(text(b, 658, 4), "fmt ");
    EXPECT_EQ(le(b, 662, 4), c.fmt_size);
    EXPECT_EQ(le(b, 666, 2), c.tag);
    EXPECT_EQ(le(b, 668, 2), c.written_channels);
    EXPECT_EQ(le(b, 670, 4), 48000u);
    EXPECT_EQ(le(b, 674, 4), 48000u * c.block_align);
    EXPECT_EQ(le(b, 678, 2), c.block_align);
    EXPECT_EQ(le(b, 680, 2), c.bits);
    if (c.fmt_size == 40) {
      // An extensible header counts 22 more bytes after this field: valid bits (2), channel mask
      // (4) and the sub-format GUID (16).
      EXPECT_EQ(le(b, 682, 2), 22u);
      EXPECT_EQ(le(b, 684, 2), c.bits);
      EXPECT_EQ(le(b, 686, 4), 0u);  // channel mask
      const std::uint8_t guid_tail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      // The sub-format GUID starts with the plain format code, 1 for integers or 3 for float, and
      // the remaining 14 bytes are the same for both.
      EXPECT_EQ(le(b, 690, 2), c.format == PcmFormat::f32 ? 3u : 1u);
      EXPECT_EQ(0, std::memcmp(b.data() + 692, guid_tail, sizeof guid_tail));
    }
    EXPECT_EQ(text(b, c.first_sample - 8, 4), "data");
    EXPECT_EQ(le(b, c.first_sample - 4, 4), data_size);
    // No `fact` chunk is written, not even for float. The search runs over the samples too, which
    // is harmless because the bytes of 0.25 don't spell the word in any of the formats.
    EXPECT_EQ(text(b, 0, b.size()).find("fact"), std::string::npos);
  }
}

TEST_F(WavWriterTest, BroadcastWaveFields) {
  struct Case {
    std::string description;
    std::optional<std::uint64_t> time_reference;
    std::uint32_t low, high;
  };
  const std::string long_text(300, 'x');
  // 255 ASCII bytes then a two-byte character: the cut falls inside it.
  const std::string split = std::string(255, 'a') + "\xC3\xA9";
  // The lengths sit on both sides of the 256-byte field: 255 leaves one zero byte, 256 fills it
  // without a terminator and 300 is cut. A time reference of 2^32 + 5 must split into a low word
  // of 5 and a high word of 1.
  const Case cases[] = {
      {"", std::nullopt, 0, 0},
      {std::string(255, 'd'), 7, 7, 0},
      {std::string(256, 'e'), (std::uint64_t{1} << 32) + 5, 5, 1},
      {long_text, 0, 0, 0},
      {split, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description.size());
    const WavSpec spec = make_spec(44100, 2, PcmFormat::i16, false, c.description, c.time_reference);
    // With no blocks the file is the header alone, so its size is exactly the offset of the first
    // sample.
    const auto b = write_file(spec, {});
    ASSERT_EQ(b.size(), 690u);
    // The cut counts bytes, not characters, so for `split` the field ends with the first half of
    // the two-byte character.
    std::string expected = c.description.substr(0, 256);
    expected.resize(256, '\0');
    EXPECT_EQ(text(b, 56, 256), expected);
    EXPECT_EQ(text(b, 312, 32), std::string("Zelv") + std::string(28, '\0'));
    EXPECT_EQ(text(b, 344, 50), std::string(50, '\0'));  // reference, date, time
    EXPECT_EQ(le(b, 394, 4), c.low);
    EXPECT_EQ(le(b, 398, 4), c.high);
    EXPECT_EQ(le(b, 402, 2), 1u);
    EXPECT_EQ(text(b, 404, 254), std::string(254, '\0'));  // UMID, loudness, reserved
  }
}

TEST_F(WavWriterTest, SamplesAreRoundedAndClampedOrKeptAsFloat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Full scale is lopsided: 1.0 scales to 32768 and is clamped to 32767, while -1.0 fits as
  // -32768. The last two values land on a half in 16 bits and must go away from zero, 1.5 to 2 and
  // -1.5 to -2; in 24 bits the same inputs are exactly 384 and -384.
  const std::vector<float> in{1.0f, -1.0f, 0.5f, nan, 2.0f, -inf, -0.5f, 0.0f, 1.5f / 32768, -1.5f / 32768};
  struct Case {
    PcmFormat format;
    int bytes;
    std::vector<std::int32_t> expected;
  };
  const Case cases[] = {
      {PcmFormat::i16, 2, {32767, -32768, 16384, 0, 32767, -32768, -16384, 0, 2, -2}},
      {PcmFormat::i24, 3, {8388607, -8388608, 4194304, 0, 8388607, -8388608, -4194304, 0, 384, -384}},
  };
  for (const Case& c : cases) {
    const auto b = write_file(make_spec(8000, 1, c.format), {in});
    ASSERT_EQ(b.size(), 690 + in.size() * c.bytes);
    for (std::size_t i = 0; i < in.size(); ++i)
      EXPECT_EQ(sample(b, 690 + i * c.bytes, c.bytes), c.expected[i]) << i << " of " << c.bytes << " bytes";
  }
  const auto b = write_file(make_spec(8000, 1, PcmFormat::f32), {in});
  ASSERT_EQ(b.size(), 690 + in.size() * 4);
  // Compares bytes instead of values, since a NaN is not equal to itself.
  EXPECT_EQ(0, std::memcmp(b.data() + 690, in.data(), in.size() * 4));  // overs and NaN pass unchanged
}

// The stored integer by the rule itself: dither, round half away from zero, truncate, clamp.
std::int32_t by_rule(float x, int bytes, bool dither, std::uint32_t& state) {
  // Both scales are powers of two, so multiplying an ordinary sample by them is exact and rounding
  // happens in the later steps alone.
  const float scale = bytes == 2 ? 32768.0f : 8388608.0f;
  float v = x * scale;
  if (dither) {
    // One xorshift step. A state other than zero never leads to zero, so the sequence can't get
    // stuck.
    const auto step = [](std::uint32_t t) {
      t ^= t << 13;
      t ^= t >> 17;
      t ^= t << 5;
      return t;
    };
    // Each sample uses up two draws, and the second one becomes the state for the next sample. The
    // draws come before the NaN check below, so a NaN advances the sequence too and the samples
    // after it keep their dither.
    const std::uint32_t r1 = step(state);
    const std::uint32_t r2 = step(r1);
    state = r2;
    // The difference of two uniform values between 0 and 1 is triangular between -1 and 1 steps.
    // The grouping matters: the floats round after each operation, and adding in another order
    // could yield a different integer now and then.
    v = (static_cast<float>(r1) * 0x1p-32f - static_cast<float>(r2) * 0x1p-32f) + x * scale;
  }
  // Must come before the clamping: a NaN fails both comparisons and would reach the integer cast,
  // which is undefined for it.
  if (std::isnan(v)) return 0;
  // The constant is the float just below one half. Adding a true 0.5 to 0.49999997 would round up
  // to 1.0 and store 1; this way the sum stays under 1 and truncates to 0, while an input of
  // exactly 0.5 still reaches 1.0.
  const float t = std::trunc(v + std::copysign(0.49999997f, v));
  // Clamps while the value is still a float, because infinities and 1e30 don't fit the integer
  // cast. The upper bound is one step lower than the lower one, and 8388607 is still exact in a
  // float.
  if (t < -scale) return static_cast<std::int32_t>(-scale);
  if (t > scale - 1.0f) return static_cast<std::int32_t>(scale - 1.0f);
  return static_cast<std::int32_t>(t);
}

TEST_F(WavWriterTest, StoredIntegersFollowTheRoundingRuleAtEveryEdge) {
  // Halves and near-halves around zero and both ends of each range, overs, and a spread of
  // values, in three channels so that frames straddle the write buffer's edge.
  std::vector<float> in;
  for (const float scale : {32768.0f, 8388608.0f}) {
    for (const float at : {0.0f, 1.0f, 2.0f, scale - 2.0f, scale - 1.0f, scale, scale + 1.0f}) {
      for (const float d : {-0.5f, -0.49999997f, -0.25f, 0.0f, 0.25f, 0.49999997f, 0.5f, 0.75f}) {
        // Near the top of the 24-bit range floats lie half a step or a whole step apart, so some
        // of the offsets round away and yield repeated values.
        in.push_back((at + d) / scale);
        in.push_back(-(at + d) / scale);
      }
    }
  }
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -0.0f,
                            1e30f,
                            -1e30f};
  in.insert(in.end(), std::begin(specials), std::end(specials));
  std::uint32_t seed = 12345;
  // Fills up to 1,200,000 values, a multiple of three, so the last frame is whole and no input is
  // dropped. At 2 or 3 bytes each, the data also outgrows the 1 MiB write buffer.
  while (in.size() < 3 * 400'000) {
    seed = seed * 1664525u + 1013904223u;
    // Reads the random bits as a signed number and scales it to between -1 and 1. The factor 1.01
    // pushes about one value in a hundred past full scale, so clamping is met among ordinary
    // values too.
    in.push_back(static_cast<float>(static_cast<std::int32_t>(seed)) * 0x1p-31f * 1.01f);
  }
  for (const auto& [format, bytes] : {std::pair{PcmFormat::i16, 2}, std::pair{PcmFormat::i24, 3}}) {
    for (const bool dither : {false, true}) {
      const auto b = write_file(make_spec(48000, 3, format, dither), {in});
      // Counts back from the end to find the first sample. That holds because 2,400,000 and
      // 3,600,000 data bytes are even and take no pad byte.
      const std::size_t data = b.size() - in.size() * static_cast<std::size_t>(bytes);
      // Has to equal the starting value of the writer's `dither_state_`, and starts afresh for
      // each file as the writer does.
      std::uint32_t state = 0x9E3779B9u;
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < in.size(); ++i) {
        const std::int32_t want = by_rule(in[i], bytes, dither, state);
        // The count goes up at mismatches alone, and just the first four are printed; a broken
        // rule could otherwise report over a million lines.
        if (sample(b, data + i * static_cast<std::size_t>(bytes), bytes) != want && ++wrong < 5)
          ADD_FAILURE() << "value " << in[i] << " at " << i << ", " << bytes << " bytes, dither " << dither;
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

TEST_F(WavWriterTest, AFileLeftForALaterSyncHasTheSameBytes) {
  std::vector<float> in(2 * 70'000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.001f * static_cast<float>(i));
  // Dither is on, yet the files can be equal because each writer starts from the same dither
  // state.
  WavSpec spec = make_spec(44100, 2, PcmFormat::i24, true);
  const auto synced = write_file(spec, {in}, "synced.wav");
  spec.durable = false;
  const auto later = write_file(spec, {in}, "later.wav");
  EXPECT_EQ(synced, later);
  EXPECT_THAT(entries(), ::testing::UnorderedElementsAre("synced.wav", "later.wav"));
}

TEST_F(WavWriterTest, DitherIsTriangularRepeatableAndRunsAcrossBlocks) {
  const std::vector<float> silence(4000, 0.0f);
  const WavSpec spec = make_spec(48000, 2, PcmFormat::i16, true);
  const auto whole = write_file(spec, {silence}, "a.wav");
  const auto again = write_file(spec, {silence}, "b.wav");
  // The cut after 1000 samples falls between two frames. If the dither state were reset for each
  // block, the second part would repeat the start of the sequence and differ from `whole`.
  const auto split =
      write_file(spec, {std::vector<float>(1000, 0.0f), std::vector<float>(3000, 0.0f)}, "c.wav");
  EXPECT_EQ(whole, again);
  EXPECT_EQ(whole, split);
  int counts[3] = {0, 0, 0};
  for (std::size_t i = 0; i < silence.size(); ++i) {
    const int v = sample(whole, 690 + 2 * i, 2);
    ASSERT_GE(v, -1);
    ASSERT_LE(v, 1);
    ++counts[v + 1];
  }
  // Plus or minus one step peak, centred: both signs show up about equally.
  EXPECT_GT(counts[0], 200);
  EXPECT_GT(counts[2], 200);
  EXPECT_LT(std::abs(counts[0] - counts[2]), 200);
  // Float output ignores dither.
  const auto f = write_file(make_spec(48000, 1, PcmFormat::f32, true), {std::vector<float>{0.0f}}, "d.wav");
  EXPECT_EQ(le(f, 690, 4), 0u);
}

TEST_F(WavWriterTest, SizesCountWholeFramesAndThePadByte) {
  struct Case {
    std::uint16_t channels;
    PcmFormat format;
    std::vector<std::vector<float>> blocks;
    std::uint64_t data_size, file_size;
  };
  // Leftover samples aren't carried into the next block. In the first case five samples give two
  // stereo frames and the lone sample after them gives none, so 8 bytes are stored; joined up, the
  // six would have made 12. The second case stores one frame of three for the same reason.
  const Case cases[] = {
      // A trailing partial frame is dropped, so the data size matches what was stored.
      {2, PcmFormat::i16, {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {0.6f}}, 8, 698},
      {3, PcmFormat::f32, {{0.1f, 0.2f}, {0.1f, 0.2f, 0.3f, 0.4f}}, 12, 726},
      // Mono 24-bit with an odd frame count: one pad byte counts in the RIFF size only.
      {1, PcmFormat::i24, {{0.1f, 0.2f, 0.3f}}, 9, 700},
      {1, PcmFormat::i24, {}, 0, 690},
      {4, PcmFormat::i16, {{}}, 0, 714},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, data " << c.data_size);
    auto writer = WavWriter::create(dir_ / "s.wav", make_spec(44100, c.channels, c.format));
    ASSERT_TRUE(writer.has_value());
    for (const auto& block : c.blocks) ASSERT_TRUE(writer->write(block).has_value());
    auto frames = std::move(*writer).finish();
    ASSERT_TRUE(frames.has_value());
    const auto b = read(dir_ / "s.wav");
    // Works out the bytes per frame apart from the writer, so the frame count returned by `finish`
    // is checked against the expected data size.
    const std::uint64_t block_align =
        std::max<std::uint16_t>(c.channels, 1) * (c.format == PcmFormat::i16   ? 2
                                                  : c.format == PcmFormat::i24 ? 3
                                                                               : 4);
    EXPECT_EQ(*frames, c.data_size / block_align);
    ASSERT_EQ(b.size(), c.file_size);
    const std::size_t data_at = c.channels >= 3 ? 714 : 690;
    EXPECT_EQ(le(b, data_at - 4, 4), c.data_size);
    // For the 9-byte case the data chunk says 9 while the RIFF size is 692, which counts the pad
    // byte in the 700-byte file.
    EXPECT_EQ(le(b, 4, 4), c.file_size - 8);
    if (c.data_size % 2 == 1) {
      EXPECT_EQ(b.back(), 0);
    }
  }
}

TEST_F(WavWriterTest, BlocksLargerThanTheBufferKeepTheirOrder) {
  // Small blocks, one block past the 1 MiB buffer, then small ones again.
  std::vector<std::vector<float>> blocks;
  // The ramp runs on across blocks, so each sample's value is its own position and a lost,
  // repeated or swapped piece shows at once. Floats hold whole numbers exactly up to 2^24, far
  // above the 501,007 used here.
  float next = 0.0f;
  auto ramp = [&](std::size_t n) {
    std::vector<float> block(n);
    for (float& s : block) {
      s = next;
      next += 1.0f;
    }
    return block;
  };
  blocks.push_back(ramp(1000));
  // At 4 bytes a sample this block is 1,200,000 bytes, more than the whole buffer, and it arrives
  // while the first 1000 samples may still be waiting there. Those must reach the file first.
  blocks.push_back(ramp(300'000));
  blocks.push_back(ramp(7));
  blocks.push_back(ramp(200'000));
  const auto b = write_file(make_spec(48000, 1, PcmFormat::f32), blocks);
  const std::size_t total = 501'007;
  ASSERT_EQ(b.size(), 690 + total * 4);
  std::vector<float> back(total);
  std::memcpy(back.data(), b.data() + 690, total * 4);
  for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(back[i], static_cast<float>(i)) << i;
}

TEST_F(WavWriterTest, TargetIsReplacedOnlyWhenFinished) {
  const fs::path target = dir_ / "take.wav";
  { std::ofstream(target) << "earlier take"; }
  const std::vector<float> block(96, 0.5f);
  {
    auto writer = WavWriter::create(target, make_spec(48000, 2));
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write(block).has_value());
    // The text `earlier take` is 12 bytes long, so the size alone tells the old file from the new
    // one.
    EXPECT_EQ(read(target).size(), 12u);  // still the earlier file
    EXPECT_EQ(entries().size(), 2u);      // the file and the one being written
  }                                       // dropped without finishing
  EXPECT_EQ(read(target).size(), 12u);
  EXPECT_THAT(entries(), ::testing::ElementsAre("take.wav"));

  auto writer = WavWriter::create(target, make_spec(48000, 2));
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->write(block).has_value());
  ASSERT_TRUE(std::move(*writer).finish().has_value());
  EXPECT_EQ(read(target).size(), 690u + 96 * 2);
  EXPECT_THAT(entries(), ::testing::ElementsAre("take.wav"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask can be read only by setting it, so it is set to 0 and put back at once. It applies to
  // the whole process.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The finished file must have the permissions of an ordinarily created one, 0644 under a mask of
  // 022, and not the tighter ones often given to temporary files.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(WavWriterTest, FailuresNameTheTargetAndLeaveNothingBehind) {
  const fs::path missing = dir_ / "no such folder" / "a.wav";
  auto writer = WavWriter::create(missing, make_spec(48000, 1));
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().kind(), error::ErrorKind::Io);
  // The error has to name the path the caller asked for, not the staging file beside it.
  EXPECT_EQ(writer.error().path(), missing);
  EXPECT_THAT(writer.error().display(), HasSubstr("no such folder/a.wav"));

  fs::create_directory(dir_ / "folder.wav");
  // A folder at the target is refused by `create` already, before any samples are converted, and
  // the listing below shows that no staging file stays behind.
  auto onto_folder = WavWriter::create(dir_ / "folder.wav", make_spec(48000, 1));
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_EQ(onto_folder.error().path(), dir_ / "folder.wav");
  EXPECT_THAT(entries(), ::testing::ElementsAre("folder.wav"));

  if (::geteuid() != 0) {  // permissions don't stop root
    fs::create_directory(dir_ / "locked");
    // Without write permission the folder can still be entered and listed, but no staging file can
    // be created in it.
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto locked = WavWriter::create(dir_ / "locked" / "a.wav", make_spec(48000, 1));
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().io_source().kind, error::IoKind::PermissionDenied);
    fs::permissions(dir_ / "locked", fs::perms::owner_all);
  }
}

TEST_F(WavWriterTest, AFolderThatCannotBeSyncedFailsTheFinishAndKeepsTheFile) {
  const fs::path target = dir_ / "take.wav";
  { std::ofstream(target) << "earlier take"; }
  const std::vector<float> block(96, 0.5f);
  // The writer's descriptor is the lowest one free, so every one below it is in use: once the
  // writer closes its own, the folder sync has none to open the folder with.
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  auto writer = WavWriter::create(target, make_spec(48000, 2));
  ASSERT_TRUE(writer.has_value());
  // `F_GETFD` fails on a closed descriptor, so this proves the writer really took that number.
  // Otherwise the cap below would not cause the failure this test is after.
  ASSERT_NE(::fcntl(lowest_free, F_GETFD), -1) << "the writer holds the lowest free descriptor";
  ASSERT_TRUE(writer->write(block).has_value());

  Result<std::uint64_t> finished = std::unexpected(QuorError::internal("not run"));
  {
    // The writer's own descriptor stays usable under the cap. Once it is closed its number is free
    // again but equals the limit, so opening the folder fails. The scope has to end before `read`
    // and `entries` below, which need descriptors themselves.
    WavoutDescriptorCap cap(lowest_free);
    finished = std::move(*writer).finish();
  }
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().kind(), error::ErrorKind::Io);
  // The folder in the error, instead of the target, tells the caller that the file is in place and
  // that just the folder sync failed.
  EXPECT_EQ(finished.error().path(), dir_);
  EXPECT_EQ(finished.error().io_source().os_code, EMFILE);
  // The new file has its name all the same; nothing is removed on the way out.
  EXPECT_EQ(read(target).size(), 690u + 96 * 2);
  EXPECT_THAT(entries(), ::testing::ElementsAre("take.wav"));
}

// Sizes past 4 GiB are reached with a sparse hole of silence, so nothing large lands on disk.
TEST_F(WavWriterTest, TurnsIntoRf64JustPastFourGibibytes) {
  // Mono 24-bit: 1,431,655,537 frames give a RIFF size of 4,294,967,294 (the largest a file with
  // this header can have under 2^32, as file lengths are even); one frame more passes it.
  const std::uint64_t frames_below = 1'431'655'537;
  struct Case {
    std::uint64_t frames;
    bool rf64;
  };
  // For the smaller count the data is 4,294,966,611 bytes, and header plus pad byte make the file
  // 4,294,967,302 long, a RIFF size of 4,294,967,294. One frame more needs no pad byte and gives a
  // RIFF size of exactly 2^32, the first that doesn't fit.
  for (const Case c : {Case{frames_below, false}, Case{frames_below + 1, true}}) {
    SCOPED_TRACE(c.frames);
    const fs::path path = dir_ / "long.wav";
    auto writer = WavWriter::create(path, make_spec(48000, 1, PcmFormat::i24, false, "long take"));
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write(std::vector<float>{0.5f}).has_value());
    // Leaves out two frames because the first and last are really written. They mark both ends of
    // the hole, so the test can see that later writes land behind it.
    ASSERT_TRUE(internal::skip_frames(*writer, c.frames - 2).has_value());
    ASSERT_TRUE(writer->write(std::vector<float>{-0.5f}).has_value());
    auto done = std::move(*writer).finish();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(*done, c.frames);

    const std::uint64_t data_size = 3 * c.frames;
    const std::uint64_t length = 690 + data_size + data_size % 2;
    EXPECT_EQ(fs::file_size(path), length);
    // 714 bytes cover the 690-byte header of a mono file and its first sample, so the 4 GiB in
    // between are never read.
    std::vector<std::uint8_t> head(714);
    {
      std::ifstream in(path, std::ios::binary);
      in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
      std::vector<std::uint8_t> last(4);
      in.seekg(static_cast<std::streamoff>(length - 4));
      in.read(reinterpret_cast<char*>(last.data()), 4);
      // The last four bytes hold either sample then pad byte, or one byte of the frame before and
      // then the sample.
      const std::size_t last_sample = data_size % 2 ? 0 : 1;  // behind the pad byte, if any
      EXPECT_EQ(sample(last, last_sample, 3), -4194304);
    }
    EXPECT_EQ(sample(head, 690, 3), 4194304);
    if (!c.rf64) {
      EXPECT_EQ(text(head, 0, 4), "RIFF");
      EXPECT_EQ(le(head, 4, 4), 4'294'967'294u);
      EXPECT_EQ(text(head, 12, 4), "JUNK");
      EXPECT_EQ(le(head, 686, 4), data_size);
    } else {
      EXPECT_EQ(text(head, 0, 4), "RF64");
      // All ones in a 32-bit size field tells a reader to take the real size from `ds64`.
      EXPECT_EQ(le(head, 4, 4), 0xFFFFFFFFu);
      EXPECT_EQ(text(head, 12, 4), "ds64");
      EXPECT_EQ(le(head, 16, 4), 28u);
      EXPECT_EQ(le(head, 20, 8), length - 8);
      EXPECT_EQ(le(head, 28, 8), data_size);
      EXPECT_EQ(le(head, 36, 8), c.frames);
      EXPECT_EQ(le(head, 44, 4), 0u);
      EXPECT_EQ(text(head, 48, 4), "bext");
      EXPECT_EQ(text(head, 658, 4), "fmt ");
      EXPECT_EQ(text(head, 682, 4), "data");
      // The data size is replaced too, although 4,294,966,614 would still fit in 32 bits: the RIFF
      // size alone decides.
      EXPECT_EQ(le(head, 686, 4), 0xFFFFFFFFu);
    }
    // Reference readers see the whole length, through the ds64 chunk when it is RF64.
    if (have("ffprobe")) {
      const auto probe =
          run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,duration_ts", "-of",
                          "default=nw=1", path.native()});
      EXPECT_THAT(probe, HasSubstr("codec_name=pcm_s24le"));
      EXPECT_THAT(probe, HasSubstr("sample_rate=48000"));
      EXPECT_THAT(probe, HasSubstr("duration_ts=" + std::to_string(c.frames)));
    }
    if (have("mediainfo")) {
      const auto info =
          run("mediainfo", {"--Inform=General;%Format_Profile%|%FileSize%|%Description%", path.native()});
      EXPECT_EQ(info, fmt::format("{}|{}|long take\n", c.rf64 ? "RF64" : "", length));
    }
    // Both cases use the same path, so the next one starts without an earlier file.
    fs::remove(path);
  }
}

// Reference readers agree with what we write.
TEST_F(WavWriterTest, ReferenceToolsReadOurFiles) {
  QUOR_NEED_TOOLS("ffprobe", "sox", "mediainfo");
  struct Case {
    std::uint16_t channels;
    PcmFormat format;
    const char* codec;
    const char* sox_encoding;
  };
  // The four-channel case has the extensible header, and readers must still find the plain 24-bit
  // codec behind its sub-format.
  const Case cases[] = {
      {2, PcmFormat::i16, "pcm_s16le", "Signed Integer PCM"},
      {1, PcmFormat::i24, "pcm_s24le", "Signed Integer PCM"},
      {2, PcmFormat::f32, "pcm_f32le", "Floating Point PCM"},
      {4, PcmFormat::i24, "pcm_s24le", "Signed Integer PCM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec + std::string(" x") + std::to_string(c.channels));
    const fs::path path = dir_ / "ref.wav";
    const std::size_t frames = 4410;
    std::vector<float> block(frames * c.channels);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    // The time reference is one hour after midnight in frames, 44100 * 3600 = 158,760,000, the
    // number expected from the reader below.
    write_file(make_spec(44100, c.channels, c.format, false, "Cue 12 - final mix", 44100 * 3600), {block},
               "ref.wav");

    const auto probe =
        run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,duration_ts",
                        "-show_entries", "format_tags", "-of", "default=nw=1", path.native()});
    EXPECT_THAT(probe, HasSubstr(std::string("codec_name=") + c.codec));
    EXPECT_THAT(probe, HasSubstr("sample_rate=44100"));
    EXPECT_THAT(probe, HasSubstr("channels=" + std::to_string(c.channels)));
    // The duration counts frames and not single samples, so it is 4410 for each channel count.
    EXPECT_THAT(probe, HasSubstr("duration_ts=4410"));
    EXPECT_THAT(probe, HasSubstr("TAG:comment=Cue 12 - final mix"));
    EXPECT_THAT(probe, HasSubstr("TAG:encoded_by=Zelv"));
    EXPECT_THAT(probe, HasSubstr("TAG:time_reference=158760000"));

    const auto sox = run("sox", {"--i", path.native()});
    EXPECT_THAT(sox, HasSubstr("Sample Rate    : 44100"));
    EXPECT_THAT(sox, HasSubstr("Channels       : " + std::to_string(c.channels)));
    EXPECT_THAT(sox, HasSubstr("4410 samples"));
    EXPECT_THAT(sox, HasSubstr(c.sox_encoding));

    const auto info = run("mediainfo", {"--Inform=General;%Description%|%Producer%", path.native()});
    EXPECT_THAT(info, HasSubstr("Cue 12 - final mix"));
  }
}

}  // namespace
}  // namespace quor_core::wavout
