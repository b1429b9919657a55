/*
 * Checks that headers of several audio containers are read into the right layout and that the
 * samples behind them decode to exact floats. Small builders nest: payloads go into chunks, chunks
 * into a RIFF, FORM or Wave64 wrapper, and the result is a whole file in a string. Tests pass that
 * string to read_layout, mostly both as a file written by the fixture and as a source in memory,
 * then hand the layout to PcmReader and drain it with read_all. Expected offsets are sums of chunk
 * sizes, so a builder that changes length moves them.
 */
#include "quor-core/audio/pcm.hpp"

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::pcm {
namespace {

using model::Container;
using namespace std::string_literals;

// Little builders for headers written byte by byte. Fields wider than 8 bytes (`le(0, 12)`) are
// zero-extended: bytes past the value's own eight are zero, never a shift by 64 bits or more.
char byte_of(std::uint64_t v, int i) { return i < 8 ? static_cast<char>((v >> (8 * i)) & 0xFF) : '\0'; }
// Lowest byte first: le(24, 4) gives 18 00 00 00. A value too wide for n bytes loses its high ones
// without notice.
std::string le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += byte_of(v, i);
  return s;
}
std::string be(std::uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += byte_of(v, i);
  return s;
}
// The pad byte follows the real payload's parity and is not counted in the size field: "abc" is
// written with size 3 and takes 12 bytes. Passing `size` makes the header lie about the payload,
// as in a streamed file with 0 or FFFFFFFF, while the bytes stay as they are.
std::string chunk(const std::string& id, const std::string& payload, std::optional<std::uint32_t> size = {}) {
  std::string s = id + le(size.value_or(static_cast<std::uint32_t>(payload.size())), 4) + payload;
  if (payload.size() % 2 == 1) s += '\0';
  return s;
}
// The big-endian twin for AIFF, with the same uncounted pad byte.
std::string bchunk(const std::string& id, const std::string& payload) {
  std::string s = id + be(payload.size(), 4) + payload;
  if (payload.size() % 2 == 1) s += '\0';
  return s;
}
// The frame size `align` is taken as given instead of being worked out from channels and bits, so
// a test can write a header that contradicts itself, such as 5 bytes for two channels.
std::string fmt_payload(std::uint16_t code, std::uint16_t channels, std::uint32_t rate, std::uint16_t align,
                        std::uint16_t bits) {
  return le(code, 2) + le(channels, 2) + le(rate, 4) + le(std::uint64_t{rate} * align, 4) + le(align, 2) +
         le(bits, 2);
}
// A 40-byte payload: the 16 common bytes, then 2 + 2 + 4 + 2 + 14. The format code is fixed at
// 0xFFFE and the real one travels in `sub`. The `s` suffix is essential, since a plain literal
// would end at its first zero byte.
std::string extensible(std::uint16_t channels, std::uint32_t rate, std::uint16_t align, std::uint16_t bits,
                       std::uint16_t valid, std::uint16_t sub) {
  return fmt_payload(0xFFFE, channels, rate, align, bits) + le(22, 2) + le(valid, 2) + le(3, 4) + le(sub, 2) +
         "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71"s;
}
// The outer size counts "WAVE" and the chunks but not the first 8 bytes. Audio starts at 12 plus
// the chunks before it plus 8 for its own header, so 12 + 24 + 8 = 44 in the plain file.
std::string riff(const std::string& chunks, const std::string& magic = "RIFF") {
  return magic + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}
std::string fmt16(std::uint16_t channels = 2) {
  return chunk("fmt ", fmt_payload(1, channels, 48000, static_cast<std::uint16_t>(2 * channels), 16));
}
// The data size sits 8 bytes into a 28-byte payload, so the chunk takes 36 bytes and moves the
// audio of a plain file from 44 to 80.
std::string ds64(std::uint64_t data_size) { return chunk("ds64", le(0, 8) + le(data_size, 8) + le(0, 12)); }
// The 8-byte time reference lies at 338 and ends at 346, so a shorter payload has no room for it
// and `tref` is dropped. Sizes 345 and 346 both take 354 bytes in the file, because the odd one
// gets a pad byte.
std::string bext(std::size_t size, std::uint64_t tref) {
  std::string p(size, ' ');
  if (size >= 346) p.replace(338, 8, le(tref, 8));
  return chunk("bext", p);
}

// 80-bit IEEE extended, as AIFF stores its rate.
std::string extended(double rate) {
  // frexp gives 0 an exponent of 0, which the formula below would turn into a stored exponent of
  // 16382; zero has to be written as ten zero bytes.
  if (rate == 0) return std::string(10, '\0');
  int exp = 0;
  const double frac = std::frexp(rate, &exp);  // rate = frac * 2^exp, frac in [0.5, 1)
  // With the fraction scaled to 64 bits the leading one is stored explicitly, and the bias is
  // 16382, one below the format's 16383, because the fraction starts at 0.5 and not at 1. For
  // 48000, exp is 16: the exponent is 16398 (0x400E) and the mantissa 0xBB80 followed by zeros.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(frac, 64));
  return be(static_cast<std::uint64_t>(16382 + exp), 2) + be(mantissa, 8);
}
// The payload is 18 bytes, or 22 with a four-letter compression type. That is why the audio starts
// at 54 in plain cases and at 58 in those with a type.
std::string comm(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, double rate,
                 const std::string& compression = "") {
  return bchunk("COMM", be(channels, 2) + be(frames, 4) + be(bits, 2) + extended(rate) + compression);
}
// Two 4-byte fields come before the audio and count towards the size, so the true size is 8 +
// offset + audio. `offset` inserts that many filler bytes; `size` overrides the header alone, and
// padding still goes by the bytes really written.
std::string ssnd(const std::string& audio, std::optional<std::uint32_t> size = {}, std::uint32_t offset = 0) {
  std::string p = be(offset, 4) + be(0, 4) + std::string(offset, '\0') + audio;
  std::string s = "SSND" + be(size.value_or(static_cast<std::uint32_t>(p.size())), 4) + p;
  if (p.size() % 2 == 1) s += '\0';
  return s;
}
std::string form(const std::string& type, const std::string& chunks) {
  return "FORM" + be(4 + chunks.size(), 4) + type + chunks;
}

const unsigned char kW64Riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const unsigned char kW64Wave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                    0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
// Unlike in the other chunks, the size includes the 24-byte header, and padding runs to a multiple
// of 8. The id replaces the first four bytes of kW64Wave and shares its other twelve. A 16-byte
// format payload thus takes 40 bytes.
std::string w64_chunk(const std::string& id, const std::string& payload) {
  std::string s = id + std::string(reinterpret_cast<const char*>(kW64Wave) + 4, 12) +
                  le(24 + payload.size(), 8) + payload;
  while (s.size() % 8 != 0) s += '\0';
  return s;
}
std::string wave64(const std::string& chunks) {
  return std::string(reinterpret_cast<const char*>(kW64Riff), 16) + le(40 + chunks.size(), 8) +
         std::string(reinterpret_cast<const char*>(kW64Wave), 16) + chunks;
}

// The same bytes as a source in memory; they must outlive it.
bytes::Source pcm_memory(const std::string& bytes) {
  return bytes::Source::over(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

class PcmFiles : public ::testing::Test {
 protected:
  // The stream is a temporary, so it is flushed and closed at the end of its statement, before the
  // path is returned to a reader.
  std::filesystem::path write(const std::string& bytes) {
    auto p = dir_ / fmt::format("f{}", count_++);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  temp_dir::TempDir tmp_{"pcm"};
  const std::filesystem::path dir_ = tmp_.path();
  int count_ = 0;
};

// Cases fill the members by position. The last three have defaults, so a case may stop before
// them, but one that needs a rate must also write the two ahead of it, as in `false, {}, 96000`.
struct Want {
  std::uint64_t offset, len;
  std::uint16_t channels, bits, bytes;
  SampleEncoding encoding;
  bool truncated = false;
  std::optional<std::uint64_t> tref = {};
  std::uint32_t rate = 48000;
};

struct LayoutCase {
  const char* name;
  Container container;
  std::string bytes;
  Want want;
};

TEST_F(PcmFiles, LayoutsOfWellFormedAndStreamedFiles) {
  const std::string audio(400, '\x01');  // 100 stereo 16-bit frames
  // The declared size, ds64, COMM and the file's end can disagree, and the cases fix which one
  // wins. RF64 and BW64 take ds64 over the 32-bit size; plain RIFF takes it for FFFFFFFF but not
  // for a real size. With 399 bytes left of a claimed 1000, whole 4-byte frames give 99 * 4 = 396.
  // In AIFF, COMM's 120 frames mean 480 bytes: a last SSND may run past its own 396 up to the 400
  // present, while one followed by another chunk stops at its own 400.
  const LayoutCase cases[] = {
      {"plain",
       Container::Wav,
       riff(fmt16() + chunk("data", audio)),
       {44, 400, 2, 16, 2, SampleEncoding::IntLe}},
      {"the same format twice",
       Container::Wav,
       riff(fmt16() + fmt16() + chunk("data", audio)),
       {68, 400, 2, 16, 2, SampleEncoding::IntLe}},
      {"data before fmt",
       Container::Wav,
       riff(chunk("data", audio) + fmt16()),
       {20, 400, 2, 16, 2, SampleEncoding::IntLe}},
      {"size 0 reads to the end",
       Container::Wav,
       riff(fmt16() + chunk("data", audio, 0)),
       {44, 400, 2, 16, 2, SampleEncoding::IntLe}},
      {"size FFFFFFFF reads to the end",
       Container::Wav,
       riff(fmt16() + chunk("data", audio, 0xFFFFFFFF)),
       {44, 400, 2, 16, 2, SampleEncoding::IntLe}},
      {"odd chunk is padded",
       Container::Wav,
       riff(chunk("junk", "abc") + fmt16() + chunk("data", audio)),
       {56, 400, 2, 16, 2, SampleEncoding::IntLe}},
      {"rf64 takes ds64",
       Container::Rf64,
       riff(ds64(200) + fmt16() + chunk("data", audio, 0xFFFFFFFF), "RF64"),
       {80, 200, 2, 16, 2, SampleEncoding::IntLe}},
      {"bw64 takes ds64 over the 32-bit size",
       Container::Bw64,
       riff(ds64(100) + fmt16() + chunk("data", audio, 400), "BW64"),
       {80, 100, 2, 16, 2, SampleEncoding::IntLe}},
      {"riff ignores ds64 for a real size",
       Container::Wav,
       riff(ds64(100) + fmt16() + chunk("data", audio)),
       {80, 400, 2, 16, 2, SampleEncoding::IntLe}},
      {"riff takes ds64 for FFFFFFFF",
       Container::Wav,
       riff(ds64(100) + fmt16() + chunk("data", audio, 0xFFFFFFFF)),
       {80, 100, 2, 16, 2, SampleEncoding::IntLe}},
      {"bext of 345 bytes has no time reference",
       Container::Wav,
       riff(bext(345, 7) + fmt16() + chunk("data", audio)),
       {44 + 354, 400, 2, 16, 2, SampleEncoding::IntLe}},
      {"bext of 346 bytes has one",
       Container::Wav,
       riff(bext(346, 1234567) + fmt16() + chunk("data", audio)),
       {44 + 354, 400, 2, 16, 2, SampleEncoding::IntLe, false, 1234567}},
      {"data claims more than the file holds",
       Container::Wav,
       riff(fmt16() + chunk("data", audio, 1000)).substr(0, 44 + 399),
       {44, 396, 2, 16, 2, SampleEncoding::IntLe, true}},
      {"extensible 24 in 32",
       Container::Wav,
       riff(chunk("fmt ", extensible(2, 48000, 8, 32, 24, 1)) + chunk("data", audio)),
       {68, 400, 2, 24, 4, SampleEncoding::IntLe}},
      {"extensible float",
       Container::Wav,
       riff(chunk("fmt ", extensible(1, 48000, 4, 32, 0, 3)) + chunk("data", audio)),
       {68, 400, 1, 32, 4, SampleEncoding::FloatLe}},
      {"8-bit",
       Container::Wav,
       riff(chunk("fmt ", fmt_payload(1, 1, 48000, 1, 8)) + chunk("data", audio)),
       {44, 400, 1, 8, 1, SampleEncoding::U8}},
      {"64-bit float",
       Container::Wav,
       riff(chunk("fmt ", fmt_payload(3, 1, 48000, 8, 64)) + chunk("data", audio)),
       {44, 400, 1, 64, 8, SampleEncoding::FloatLe}},
      {"wave64",
       Container::Wave64,
       wave64(w64_chunk("fmt ", fmt_payload(1, 2, 48000, 4, 16)) + w64_chunk("data", audio)),
       {40 + 40 + 24, 400, 2, 16, 2, SampleEncoding::IntLe}},
      {"wave64 data before fmt",
       Container::Wave64,
       wave64(w64_chunk("data", audio) + w64_chunk("fmt ", fmt_payload(1, 2, 48000, 4, 16))),
       {40 + 24, 400, 2, 16, 2, SampleEncoding::IntLe}},
      {"aiff",
       Container::Aiff,
       form("AIFF", comm(2, 100, 16, 96000) + ssnd(audio)),
       {12 + 26 + 16, 400, 2, 16, 2, SampleEncoding::IntBe, false, {}, 96000}},
      {"aiff 20-bit with SSND offset",
       Container::Aiff,
       form("AIFF", comm(2, 50, 20, 44100) + ssnd(audio.substr(0, 300), {}, 8)),
       {12 + 26 + 24, 300, 2, 20, 3, SampleEncoding::IntBe, false, {}, 44100}},
      {"aiff last SSND trusts COMM, cut to the file",
       Container::Aiff,
       form("AIFF", comm(2, 120, 16, 48000) + ssnd(audio, 8 + 396)),
       {54, 400, 2, 16, 2, SampleEncoding::IntBe, true}},
      {"aiff SSND offset past the end of the file: nothing, at the file's end",
       Container::Aiff,
       form("AIFF", comm(2, 100, 16, 48000) + "SSND" + be(8 + 400, 4) + be(70000, 4) + be(0, 4) + audio),
       {454, 0, 2, 16, 2, SampleEncoding::IntBe, true}},
      {"aiff SSND not last takes the smaller",
       Container::Aiff,
       form("AIFF", comm(2, 120, 16, 48000) + ssnd(audio) + bchunk("ANNO", "hi")),
       {54, 400, 2, 16, 2, SampleEncoding::IntBe, true}},
      {"plain aiff ignores a compression type",
       Container::Aiff,
       form("AIFF", comm(1, 200, 16, 48000, "sowt") + ssnd(audio)),
       {58, 400, 1, 16, 2, SampleEncoding::IntBe}},
      {"aifc sowt",
       Container::Aifc,
       form("AIFC", comm(1, 200, 16, 48000, "sowt") + ssnd(audio)),
       {58, 400, 1, 16, 2, SampleEncoding::IntLe}},
      {"aifc fl32",
       Container::Aifc,
       form("AIFC", comm(1, 100, 0, 48000, "fl32") + ssnd(audio)),
       {58, 400, 1, 32, 4, SampleEncoding::FloatBe}},
      {"aifc FL64",
       Container::Aifc,
       form("AIFC", comm(1, 50, 0, 48000, "FL64") + ssnd(audio)),
       {58, 400, 1, 64, 8, SampleEncoding::FloatBe}},
  };
  // Both routes into read_layout must agree on the whole layout, so the field checks below need to
  // look at just one result. ASSERT guards the dereferences: a failed result ends the test instead
  // of being read.
  for (const auto& c : cases) {
    auto got = read_layout(write(c.bytes), c.container);
    ASSERT_TRUE(got) << c.name << ": " << got.error().display();
    auto in_memory = read_layout(pcm_memory(c.bytes), c.container);
    ASSERT_TRUE(in_memory) << c.name << " in memory";
    EXPECT_EQ(*in_memory, *got) << c.name << " in memory";
    const Want& w = c.want;
    EXPECT_EQ(got->data_offset, w.offset) << c.name;
    EXPECT_EQ(got->data_len, w.len) << c.name;
    EXPECT_EQ(got->channels, w.channels) << c.name;
    EXPECT_EQ(got->bits_per_sample, w.bits) << c.name;
    EXPECT_EQ(got->bytes_per_sample, w.bytes) << c.name;
    EXPECT_EQ(got->encoding, w.encoding) << c.name;
    EXPECT_EQ(got->truncated, w.truncated) << c.name;
    EXPECT_EQ(got->time_reference, w.tref) << c.name;
    EXPECT_EQ(got->sample_rate, w.rate) << c.name;
    EXPECT_EQ(got->container, c.container) << c.name;
  }
}

TEST_F(PcmFiles, DefectsAreNamed) {
  const std::string audio(40, '\0');
  // Lengths sit just under what a block needs: 14 bytes of a 16-byte fmt, 16 of an 18-byte COMM, 4
  // of the 8 that open SSND. A frame of 5 bytes cannot be split between two channels, while for
  // one channel it divides and fails on the sample size instead. The type "raw " loses its
  // trailing space in the message.
  struct Case {
    const char* name;
    Container container;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"fmt runs past the end", Container::Wav, riff(fmt16()).substr(0, 30),
       "This file doesn't look like valid audio: the header ends before the audio starts"},
      {"no room for a chunk", Container::Wav, "RIFF\x04\0\0\0WAVE"s,
       "This file doesn't look like valid audio: there is no format block"},
      {"no data", Container::Wav, riff(fmt16()),
       "This file doesn't look like valid audio: there is no audio data block"},
      {"short fmt", Container::Wav, riff(chunk("fmt ", std::string(14, '\1')) + chunk("data", audio)),
       "This file doesn't look like valid audio: the format block is too short"},
      {"no channels", Container::Wav,
       riff(chunk("fmt ", fmt_payload(1, 0, 48000, 4, 16)) + chunk("data", audio)),
       "This file doesn't look like valid audio: the file says it has no channels"},
      {"zero rate", Container::Wav, riff(chunk("fmt ", fmt_payload(1, 2, 0, 4, 16)) + chunk("data", audio)),
       "This file doesn't look like valid audio: the file says its sample rate is zero"},
      {"odd frame size", Container::Wav,
       riff(chunk("fmt ", fmt_payload(1, 2, 48000, 5, 16)) + chunk("data", audio)),
       "This file doesn't look like valid audio: the frame size in the header is inconsistent"},
      {"five-byte ints", Container::Wav,
       riff(chunk("fmt ", fmt_payload(1, 1, 48000, 5, 40)) + chunk("data", audio)),
       "This file doesn't look like valid audio: the sample size in the header is unusual"},
      {"three-byte floats", Container::Wav,
       riff(chunk("fmt ", fmt_payload(3, 1, 48000, 3, 24)) + chunk("data", audio)),
       "This file doesn't look like valid audio: the sample size in the header is unusual"},
      {"adpcm", Container::Wav, riff(chunk("fmt ", fmt_payload(2, 1, 48000, 4, 4)) + chunk("data", audio)),
       "This audio format isn't supported yet: compressed WAV (format code 0x0002)"},
      {"short extensible", Container::Wav,
       riff(chunk("fmt ", fmt_payload(0xFFFE, 1, 48000, 2, 16) + le(0, 2)) + chunk("data", audio)),
       "This audio format isn't supported yet: compressed WAV (format code 0xFFFE)"},
      {"wave64 guid", Container::Wave64, "riff" + std::string(60, '\0'),
       "This file doesn't look like valid audio: the Wave64 header is damaged"},
      {"aiff no COMM", Container::Aiff, form("AIFF", ssnd(audio)),
       "This file doesn't look like valid audio: there is no format block"},
      {"aiff no SSND", Container::Aiff, form("AIFF", comm(1, 10, 16, 48000)),
       "This file doesn't look like valid audio: there is no audio data block"},
      {"aiff short COMM", Container::Aiff, form("AIFF", bchunk("COMM", std::string(16, '\1')) + ssnd(audio)),
       "This file doesn't look like valid audio: the format block is too short"},
      {"aiff damaged SSND", Container::Aiff, form("AIFF", comm(1, 10, 16, 48000) + bchunk("SSND", "1234")),
       "This file doesn't look like valid audio: the audio data block is damaged"},
      {"aiff no channels", Container::Aiff, form("AIFF", comm(0, 10, 16, 48000) + ssnd(audio)),
       "This file doesn't look like valid audio: the file says it has no channels"},
      {"aiff zero rate", Container::Aiff, form("AIFF", comm(1, 10, 16, 0) + ssnd(audio)),
       "This file doesn't look like valid audio: the sample rate in the header is invalid"},
      {"aiff 33 bits", Container::Aiff, form("AIFF", comm(1, 10, 33, 48000) + ssnd(audio)),
       "This file doesn't look like valid audio: the sample size in the header is unusual"},
      {"aifc ima4", Container::Aifc, form("AIFC", comm(1, 10, 16, 48000, "ima4") + ssnd(audio)),
       "This audio format isn't supported yet: compressed AIFF-C (ima4)"},
      {"aifc raw", Container::Aifc, form("AIFC", comm(1, 10, 16, 48000, "raw ") + ssnd(audio)),
       "This audio format isn't supported yet: compressed AIFF-C (raw)"},
      // Other programs take the first of two format blocks and this one took the last: the file
      // played as one thing elsewhere and was checked as another.
      {"two formats that disagree", Container::Wav,
       riff(chunk("fmt ", fmt_payload(1, 2, 44100, 4, 16)) + chunk("fmt ", fmt_payload(1, 2, 48000, 6, 24)) +
            chunk("data", audio)),
       "This file doesn't look like valid audio: it has two format blocks that disagree, so players read "
       "it differently"},
      {"flac", Container::Flac, "fLaC", "This audio format isn't supported yet: FLAC"},
      {"mp4", Container::Mp4, "....ftyp", "This audio format isn't supported yet: M4A"},
  };
  for (const auto& c : cases) {
    auto got = read_layout(write(c.bytes), c.container);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().display(), c.error) << c.name;
    auto in_memory = read_layout(pcm_memory(c.bytes), c.container);
    ASSERT_FALSE(in_memory) << c.name << " in memory";
    EXPECT_EQ(in_memory.error().display(), c.error) << c.name << " in memory";
  }
  // A file that cannot be opened is an Io error, kept apart from the wording for bad audio. A
  // source in memory has no such case.
  auto missing = read_layout(dir_ / "missing.wav", Container::Wav);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
}

// The width of the container is the frame size over the channels: 6 / 2 = 3 bytes, or 24 bits. The
// cases give 20 from the valid bits, 24 from the chunk's own bits, 24 again from the container
// when the chunk says 0, and 16 when it claims 32 but 4 / 2 leaves two bytes.
TEST(LayoutFromFmt, BitsComeFromValidBitsOrTheChunkCappedByTheContainer) {
  struct Case {
    FmtChunk fmt;
    std::uint16_t bits;
  } cases[] = {
      {{true, 20, 48000, 1, 2, 6, 24}, 20},
      {{false, 0, 48000, 1, 2, 6, 24}, 24},
      {{false, 0, 48000, 1, 2, 6, 0}, 24},
      {{false, 0, 48000, 1, 2, 4, 32}, 16},
  };
  for (const auto& c : cases) {
    // 600 bytes divide evenly into frames of 6 and of 4, so the length comes back unchanged and
    // nothing is marked truncated.
    auto got = layout_from_fmt(Container::Wav, c.fmt, 100, 600, 9);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bits_per_sample, c.bits);
    EXPECT_EQ(got->data_offset, 100u);
    EXPECT_EQ(got->data_len, 600u);
    EXPECT_EQ(got->time_reference, 9u);
    EXPECT_FALSE(got->truncated);
  }
}

// Reads every block of a file built from a header and the given sample bytes.
std::vector<float> read_all(PcmReader& reader, std::vector<std::size_t>* blocks = nullptr) {
  std::vector<float> all, block;
  while (true) {
    auto frames = reader.next_block(block);
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // the next line leaves the loop; otherwise a reader that keeps failing would never end it.
    EXPECT_TRUE(frames);
    if (!frames || *frames == 0) break;
    if (blocks) blocks->push_back(*frames);
    all.insert(all.end(), block.begin(), block.end());
  }
  // The call that reports zero frames must leave the block empty, not holding the samples of the
  // one before.
  EXPECT_TRUE(block.empty());
  return all;
}

TEST_F(PcmFiles, SamplesConvertByTheirContainerWidth) {
  // Integers divide by half the range of their container: 0x8000 gives -32768 / 32768 = -1. The
  // 20-bit sample C00000 is scaled by its 24-bit container, -4194304 / 8388608 = -0.5. Eight-bit
  // WAV is unsigned, so 0x80 is silence, whereas in AIFF 0x80 is -1. Floats keep values beyond 1,
  // such as -2.5. The three-byte u8 case also shows that a pad byte is not decoded as a sample.
  struct Case {
    const char* name;
    Container container;
    std::string bytes;
    std::vector<float> want;
  } cases[] = {
      {"u8",
       Container::Wav,
       riff(chunk("fmt ", fmt_payload(1, 1, 8000, 1, 8)) + chunk("data", "\x00\x80\xFF"s)),
       {-1.0f, 0.0f, 127.0f / 128}},
      {"s16",
       Container::Wav,
       riff(chunk("fmt ", fmt_payload(1, 1, 8000, 2, 16)) + chunk("data", "\x00\x80\xFF\x7F\x01\x00"s)),
       {-1.0f, 32767.0f / 32768, 1.0f / 32768}},
      {"s24 le",
       Container::Wav,
       riff(chunk("fmt ", fmt_payload(1, 1, 8000, 3, 24)) +
            chunk("data", "\x00\x00\x80\xFF\xFF\x7F\xFF\xFF\xFF"s)),
       {-1.0f, 8388607.0f / 8388608, -1.0f / 8388608}},
      {"s24 be",
       Container::Aiff,
       form("AIFF", comm(1, 2, 24, 8000) + ssnd("\x80\x00\x00\x00\x00\x01"s)),
       {-1.0f, 1.0f / 8388608}},
      {"s32",
       Container::Wav,
       riff(chunk("fmt ", fmt_payload(1, 1, 8000, 4, 32)) +
            chunk("data", "\x00\x00\x00\x80\x00\x00\x00\x40"s)),
       {-1.0f, 0.5f}},
      {"20 bits left-justified",
       Container::Wav,
       riff(chunk("fmt ", extensible(1, 8000, 3, 24, 20, 1)) + chunk("data", "\x00\x00\xC0"s)),
       {-0.5f}},
      {"f32",
       Container::Wav,
       riff(chunk("fmt ", fmt_payload(3, 1, 8000, 4, 32)) + chunk("data", le(0xC0200000, 4))),
       {-2.5f}},
      {"f64 keeps 2.5",
       Container::Wav,
       riff(chunk("fmt ", fmt_payload(3, 1, 8000, 8, 64)) +
            chunk("data", le(std::bit_cast<std::uint64_t>(2.5), 8))),
       {2.5f}},
      {"f32 be",
       Container::Aifc,
       form("AIFC", comm(1, 1, 32, 8000, "fl32") + ssnd(be(0x3F000000, 4))),
       {0.5f}},
      {"aiff 8-bit",
       Container::Aiff,
       form("AIFF", comm(1, 2, 8, 8000) + ssnd("\x80\x7F"s)),
       {-1.0f, 127.0f / 128}},
  };
  for (const auto& c : cases) {
    auto path = write(c.bytes);
    auto layout = read_layout(path, c.container);
    ASSERT_TRUE(layout) << c.name << ": " << layout.error().display();
    auto reader = PcmReader::open(path, *layout);
    ASSERT_TRUE(reader) << c.name;
    // Exact comparison works here, because dividing these integers by a power of two loses nothing
    // in a float.
    EXPECT_EQ(read_all(*reader), c.want) << c.name;
    auto from_memory = PcmReader::open(pcm_memory(c.bytes), *layout);
    ASSERT_TRUE(from_memory) << c.name << " in memory";
    EXPECT_EQ(read_all(*from_memory), c.want) << c.name << " in memory";
  }
}

TEST_F(PcmFiles, BlocksAreSixteenKFramesAndEndCleanly) {
  std::string audio;
  // The counter wraps at 65536, so sample i holds the low 16 bits of i, read back as signed; the
  // last one is 79999 - 65536 = 14463.
  for (int i = 0; i < 40000 * 2; ++i) audio += le(static_cast<std::uint16_t>(i), 2);
  auto path = write(riff(fmt16() + chunk("data", audio)));
  auto layout = read_layout(path, Container::Wav);
  ASSERT_TRUE(layout);
  auto reader = PcmReader::open(path, *layout);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->channels(), 2u);
  std::vector<std::size_t> blocks;
  const auto all = read_all(*reader, &blocks);
  EXPECT_EQ(blocks, (std::vector<std::size_t>{16384, 16384, 7232}));
  ASSERT_EQ(all.size(), 80000u);
  EXPECT_EQ(all[79999], static_cast<float>(static_cast<std::int16_t>(79999 & 0xFFFF)) / 32768);
  std::vector<float> block{1.0f};
  // 99 makes a failure differ from the 0 that means the end.
  EXPECT_EQ(reader->next_block(block).value_or(99), 0u);  // stays ended
}

TEST_F(PcmFiles, PassingOverFramesLandsOnTheNextOneExactly) {
  // 300,000 stereo frames (1.2 MB, more than one read-ahead); the left sample of frame f holds 2f.
  constexpr std::uint64_t kFrames = 300'000;
  std::string audio;
  for (std::uint64_t i = 0; i < kFrames * 2; ++i) audio += le(static_cast<std::uint16_t>(i), 2);
  auto path = write(riff(fmt16() + chunk("data", audio)));
  auto layout = read_layout(path, Container::Wav);
  ASSERT_TRUE(layout);
  // Left values repeat after 32768 frames, so a landing wrong by that much would match; the check
  // on the remaining length catches it.
  const auto left_of = [](std::uint64_t frame) {
    return static_cast<float>(static_cast<std::int16_t>((2 * frame) & 0xFFFF)) / 32768;
  };
  struct Case {
    bool read_a_block_first;  // 16,384 frames, leaving the rest of the read-ahead held
    std::uint64_t pass;
    std::uint64_t passed;
  };
  // The cases pass nothing, a little after a block has been read, a long way, and more than is
  // left. In the last one 300000 - 16384 = 283616 frames remain, and that is the count returned,
  // not the million asked for.
  for (const Case c : {Case{false, 0, 0}, Case{true, 1000, 1000}, Case{false, 270'000, 270'000},
                       Case{true, 270'000, 270'000}, Case{true, 1'000'000, kFrames - 16'384}}) {
    SCOPED_TRACE(fmt::format("{} {}", c.read_a_block_first, c.pass));
    auto reader = PcmReader::open(path, *layout);
    ASSERT_TRUE(reader);
    std::vector<float> block;
    const std::uint64_t first = c.read_a_block_first ? reader->next_block(block).value_or(0) : 0;
    EXPECT_EQ(reader->pass_over(c.pass), c.passed);
    const std::uint64_t at = first + c.passed;
    auto rest = read_all(*reader);
    ASSERT_EQ(rest.size(), (kFrames - at) * 2);
    // After passing everything `rest` is empty and has no first sample to look at.
    if (at < kFrames) {
      EXPECT_EQ(rest[0], left_of(at));
    }
    EXPECT_EQ(reader->pass_over(5), 0u);  // nothing left to pass
  }
}

TEST_F(PcmFiles, AnOddChunkWithOrWithoutItsPadByteLeadsToTheAudio) {
  // 101 mono 16-bit samples, the extremes among them; the tools' reading is in little-endian.
  std::vector<std::int16_t> samples{-32768, 32767, 0, -1, 1};
  for (int i = 0; samples.size() < 101; ++i) samples.push_back(static_cast<std::int16_t>(i * 733 - 30000));
  std::string le_audio, be_audio;
  for (const std::int16_t v : samples) {
    le_audio += le(static_cast<std::uint16_t>(v), 2);
    be_audio += be(static_cast<std::uint16_t>(v), 2);
  }
  const std::string fmt = fmt16(1);  // 24 bytes
  const std::string data = chunk("data", le_audio);
  // "INFO", then INAM "Rain" and IART "Ana": 27 bytes, followed by `pad` as written.
  const auto list = [](const std::string& pad) {
    // The size field stays 27 whether or not a pad follows, so the chunk takes 35 or 36 bytes. The
    // `s` suffix keeps the zero bytes inside the literal.
    return "LIST" + le(27, 4) + "INFOINAM\x04\0\0\0RainIART\x03\0\0\0Ana"s + pad;
  };
  const auto name = [](const std::string& pad) { return "NAME" + be(5, 4) + "Rain!" + pad; };
  const std::string aiff_head = comm(1, 101, 16, 48000);  // 26 bytes
  struct Case {
    const char* what;
    Container container;
    std::string bytes;
    std::string padded;  // the same file with its pad byte, which every reader takes
    std::uint64_t offset;
  };
  // Without a pad the next chunk begins at an odd offset and has to be found there: the audio is
  // at 12 + 24 + 35 + 8 = 79, against 80 with the pad. With the format behind the audio the offset
  // is 20 either way, and the point is that fmt is still found after the unpadded list.
  const Case cases[] = {
      {"no pad before the audio", Container::Wav, riff(fmt + list("") + data), riff(fmt + list("\0"s) + data),
       12 + 24 + 35 + 8},
      {"zero pad", Container::Wav, riff(fmt + list("\0"s) + data), riff(fmt + list("\0"s) + data),
       12 + 24 + 36 + 8},
      // "xdat" would be a readable id, but its size runs past the file: the byte is a pad.
      {"printable pad", Container::Wav, riff(fmt + list("x") + data), riff(fmt + list("x") + data),
       12 + 24 + 36 + 8},
      {"no pad after the audio, the format behind it", Container::Wav, riff(data + list("") + fmt),
       riff(data + list("\0"s) + fmt), 12 + 8},
      {"no pad after the audio, at the end", Container::Wav, riff(fmt + data + list("")),
       riff(fmt + data + list("\0"s)), 12 + 24 + 8},
      {"AIFF, no pad before the sound", Container::Aiff, form("AIFF", aiff_head + name("") + ssnd(be_audio)),
       form("AIFF", aiff_head + name("\0"s) + ssnd(be_audio)), 12 + 26 + 13 + 16},
  };
  // On CI the comparison runs even when ffmpeg is not found, so a missing tool is not passed over
  // in silence.
  const bool ffmpeg = tools::have("ffmpeg") || tools::in_ci();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto layout = read_layout(pcm_memory(c.bytes), c.container);
    ASSERT_TRUE(layout) << layout.error().display();
    EXPECT_EQ(layout->data_offset, c.offset);
    EXPECT_EQ(layout->data_len, 202u);
    EXPECT_FALSE(layout->truncated);
    auto reader = PcmReader::open(pcm_memory(c.bytes), *layout);
    ASSERT_TRUE(reader);
    std::vector<std::int16_t> decoded;
    // Multiplying by 32768 undoes the reader's division, and 16-bit values survive the trip
    // through a float exactly.
    for (const float v : read_all(*reader))
      decoded.push_back(static_cast<std::int16_t>(std::lround(v * 32768)));
    EXPECT_EQ(decoded, samples);
    // The reference decoder reads the padded twin to the same samples.
    if (ffmpeg) {
      const auto twin = write(c.padded);
      // The output is raw little-endian, so the AIFF file too is compared with le_audio and not
      // with be_audio.
      const auto ran = tools::run("ffmpeg", {"-v", "error", "-i", twin.native(), "-f", "s16le", "-"});
      EXPECT_TRUE(ran.ok());
      EXPECT_EQ(ran.out, le_audio);
    }
  }
}

TEST_F(PcmFiles, AFileShorterThanItsLayoutEndsAtTheLastWholeFrame) {
  // 3 whole stereo 16-bit frames and 3 bytes of a fourth.
  const std::string bytes = riff(fmt16() + chunk("data", std::string(16, '\0'))).substr(0, 44 + 15);
  auto path = write(bytes);
  // Built by hand, since read_layout would itself shorten the length to what the file holds. The
  // reader thus has to notice the missing byte while reading.
  PcmLayout layout;
  layout.data_offset = 44;
  layout.data_len = 16;
  layout.channels = 2;
  layout.bits_per_sample = 16;
  layout.bytes_per_sample = 2;
  layout.sample_rate = 48000;
  auto reader = PcmReader::open(path, layout);
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_all(*reader).size(), 6u);
  auto from_memory = PcmReader::open(pcm_memory(bytes), layout);
  ASSERT_TRUE(from_memory);
  EXPECT_EQ(read_all(*from_memory).size(), 6u);

  // A layout without audio still opens and ends at once, without an error.
  layout.data_len = 0;
  auto empty = PcmReader::open(path, layout);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(read_all(*empty).empty());

  EXPECT_FALSE(PcmReader::open(dir_ / "missing", layout));
}

}  // namespace
}  // namespace quor_core::pcm
