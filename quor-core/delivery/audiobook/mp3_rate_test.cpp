// The MP3 frame walk against mediainfo and mutagen on files lame makes: constant bit rate with an
// Info header, variable with a Xing header, no header at all, a large ID3v2 tag in front, and junk.
#include "quor-core/delivery/audiobook/mp3_rate.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::delivery::audiobook {
namespace {

namespace fs = std::filesystem;

struct Reference {
  std::string mode;  // mediainfo's "CBR" or "VBR"
  std::uint64_t bps = 0;
  std::uint64_t frames = 0;
  std::string mutagen_mode;  // "CBR", "VBR" or "UNKNOWN"
};

Reference reference(const fs::path& p) {
  Reference r;
  auto mi = tools::run("mediainfo", {"--Inform=Audio;%BitRate_Mode%|%BitRate%|%FrameCount%", p.native()});
  const auto a = mi.out.find('|'), b = mi.out.find('|', a + 1);
  if (a == std::string::npos || b == std::string::npos) return r;
  r.mode = mi.out.substr(0, a);
  r.bps = std::stoull(mi.out.substr(a + 1, b - a - 1));
  r.frames = std::stoull(mi.out.substr(b + 1));
  auto mu = tools::run("python3", {"-c",
                                   "import sys, mutagen.mp3 as m\n"
                                   "print(str(m.MP3(sys.argv[1]).info.bitrate_mode).split('.')[-1])",
                                   p.native()});
  r.mutagen_mode = mu.out.substr(0, mu.out.find('\n'));
  return r;
}

class Mp3Rate : public ::testing::Test {
 protected:
  void SetUp() override {
    QUOR_NEED_TOOLS("sox", "lame", "mediainfo", "python3");
    QUOR_NEED(tools::have_python_modules({"mutagen"}), "python3 with mutagen");
    ASSERT_TRUE(tools::run("sox", {"-n", "-r", "44100", "-c", "1", wav().native(), "synth", "3", "pinknoise",
                                   "vol", "0.3"})
                    .ok());
  }
  fs::path wav() const { return dir_ / "in.wav"; }
  fs::path lame(const std::string& name, std::vector<std::string> options) {
    const fs::path out = dir_ / name;
    options.insert(options.begin(), "--quiet");
    options.push_back(wav().native());
    options.push_back(out.native());
    EXPECT_TRUE(tools::run("lame", options).ok()) << name;
    return out;
  }
  temp_dir::TempDir dir_{"mp3-rate"};
};

TEST_F(Mp3Rate, AgreesWithMediainfoAndMutagen) {
  const auto cbr = lame("cbr.mp3", {"-b", "192", "--cbr"});
  auto r = mp3_rate(cbr);
  auto ref = reference(cbr);
  ASSERT_TRUE(r);
  EXPECT_EQ(ref.mode, "CBR");
  EXPECT_EQ(ref.mutagen_mode, "CBR");
  EXPECT_TRUE(r->constant);
  EXPECT_EQ(r->kbps * 1000ull, ref.bps);
  EXPECT_EQ(r->min_kbps, 192u);
  EXPECT_EQ(r->max_kbps, 192u);
  EXPECT_EQ(r->tag, "Info");
  EXPECT_EQ(r->frames, ref.frames);  // the Info frame carries no audio and isn't counted

  const auto vbr = lame("vbr.mp3", {"-V", "2"});
  r = mp3_rate(vbr);
  ref = reference(vbr);
  ASSERT_TRUE(r);
  EXPECT_EQ(ref.mode, "VBR");
  EXPECT_EQ(ref.mutagen_mode, "VBR");
  EXPECT_FALSE(r->constant);
  EXPECT_EQ(r->tag, "Xing");
  EXPECT_LE(r->min_kbps * 1000ull, ref.bps);
  EXPECT_GE(r->max_kbps * 1000ull, ref.bps);
  EXPECT_EQ(r->frames, ref.frames);

  // No Xing or Info header: mutagen can't name the mode, the frames still tell.
  const auto bare = lame("bare.mp3", {"-t", "-b", "128"});
  r = mp3_rate(bare);
  ref = reference(bare);
  ASSERT_TRUE(r);
  EXPECT_EQ(ref.mutagen_mode, "UNKNOWN");
  EXPECT_TRUE(r->constant);
  EXPECT_EQ(r->kbps, 128u);
  EXPECT_FALSE(r->tag);
}

TEST_F(Mp3Rate, WhereTheFirstFrameIs) {
  // An ID3v2 tag longer than the search: the audio is found after it.
  const auto tagged = lame(
      "tagged.mp3", {"-b", "160", "--cbr", "--add-id3v2", "--pad-id3v2-size", "100000", "--tt", "Chapter 1"});
  auto r = mp3_rate(tagged);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kbps, 160u);
  EXPECT_EQ(r->frames, reference(tagged).frames);

  // More than 64 KiB of junk and no tag: no frame is looked for that far.
  const auto plain = lame("plain.mp3", {"-b", "160", "--cbr"});
  std::ifstream in(plain, std::ios::binary);
  const std::string audio((std::istreambuf_iterator<char>(in)), {});
  for (std::size_t junk : {std::size_t{65'000}, std::size_t{70'000}}) {
    const fs::path p = dir_ / ("junk" + std::to_string(junk) + ".mp3");
    std::ofstream(p, std::ios::binary) << std::string(junk, 'j') << audio;
    EXPECT_EQ(mp3_rate(p).has_value(), junk == 65'000) << junk;
  }
  EXPECT_FALSE(mp3_rate(dir_ / "missing.mp3"));
  std::ofstream(dir_ / "text.mp3") << "not audio at all";
  EXPECT_FALSE(mp3_rate(dir_ / "text.mp3"));
}

}  // namespace
}  // namespace quor_core::delivery::audiobook
