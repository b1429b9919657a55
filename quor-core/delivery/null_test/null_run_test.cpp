// The null test of stems against their mix: residual levels against sox's own sum, the notes that
// explain a failed null, lengths, spans and the timeline.
#include "quor-core/delivery/null_test/null_run.hpp"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::delivery::nulltest {
namespace {

namespace fs = std::filesystem;
using Samples = std::vector<float>;

// Rate of the fixtures unless a test passes its own. At 48 kHz a 50 ms block is 2,400 frames and
// 576 frames are 12 ms.
constexpr std::uint32_t kRate = 48000;

// Low-passed noise on the 16-bit grid, so that sums and negations of it are exact in floats and
// its 1 ms envelope has something to line up (its own correlation dies off within a few ms).
Samples rumble(std::size_t frames, std::uint32_t seed, double amplitude) {
  // A fixed seed gives the same numbers on every run, so the levels and notes expected below are
  // repeatable. Two signals meant to differ need two seeds.
  std::mt19937 gen(seed);
  Samples out(frames);
  double y = 0;
  for (auto& v : out) {
    const double white = static_cast<double>(gen()) / 4294967295.0 * 2 - 1;
    // One-pole low-pass: y moves 2% of the way to each new white value, so it forgets its past in
    // roughly 50 samples, about 1 ms at 48 kHz. The factor 8 on the next line makes up for the
    // level this loses.
    y += 0.02 * (white - y);
    v = static_cast<float>(std::round(y * amplitude * 8 * 32768) / 32768);
  }
  return out;
}

Samples plus(const Samples& a, const Samples& b) {
  // The shorter input counts as silence past its end, so the sum is as long as the longer one.
  Samples out(std::max(a.size(), b.size()), 0.0f);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = (i < a.size() ? a[i] : 0.0f) + (i < b.size() ? b[i] : 0.0f);
  return out;
}

Samples scaled(Samples s, double gain) {
  // The gain is applied in double and rounded to float. A gain of -1 stays exact, while -2 dB
  // leaves the 16-bit grid and so brings in tiny rounding errors.
  for (auto& v : s) v = static_cast<float>(v * gain);
  return s;
}

// `s` later by `frames`, same length.
Samples delayed(const Samples& s, std::size_t frames) {
  Samples out(s.size(), 0.0f);
  // The last `frames` samples fall off the end and the start stays silent. `frames` must not
  // exceed the length, or the source range would end before it begins.
  std::copy(s.begin(), s.end() - static_cast<std::ptrdiff_t>(frames),
            out.begin() + static_cast<std::ptrdiff_t>(frames));
  return out;
}

void write(const fs::path& p, const Samples& s, std::uint32_t rate = kRate, std::uint16_t channels = 1) {
  // The samples have to reach the file as floats: the NaN and infinity test writes its bad values
  // through this helper and expects the reader to find them again.
  wav_fixture::write_wav(p, {.rate = rate, .channels = channels, .bits = 32}, s);
}

Result<NullResult> run(const fs::path& mix, std::vector<fs::path> stems, std::optional<double> limit = -50.0,
                       std::size_t points = 600) {
  // Never set, so a test that goes through this helper can't be cancelled; the cancel case calls
  // null_test itself.
  std::atomic<bool> cancel{false};
  return null_test(mix, stems, {.max_residual_db = limit, .timeline_points = points}, cancel);
}

// "RMS lev dB" and "Pk lev dB" of sox's stats on the difference of two files.
struct SoxLevels {
  double rms = 0, peak = 0;
};
// `inputs` are the sox arguments that name and scale the input files; the null output and the
// stats effect are added here. Gives nullopt when sox fails or either level is missing from its
// output.
std::optional<SoxLevels> sox_levels(std::vector<std::string> inputs) {
  std::vector<std::string> args = std::move(inputs);
  for (auto a : {"-n", "stats"}) args.emplace_back(a);
  // The process id keeps test processes running side by side from writing the same log.
  const fs::path log = fs::temp_directory_path() / ("zelv-sox-stats-" + std::to_string(::getpid()) + ".txt");
  if (!tools::run_logged("sox", args, log)) return std::nullopt;
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  fs::remove(log);
  std::smatch m;
  SoxLevels out;
  if (!std::regex_search(text, m, std::regex(R"(RMS lev dB\s+(-?[0-9.]+|-inf))"))) return std::nullopt;
  // Sox prints -inf for digital silence. It becomes -240, the level the exact case expects from
  // null_test, so both can be compared as plain numbers.
  out.rms = m[1] == "-inf" ? -240 : std::stod(m[1]);
  if (!std::regex_search(text, m, std::regex(R"(Pk lev dB\s+(-?[0-9.]+|-inf))"))) return std::nullopt;
  out.peak = m[1] == "-inf" ? -240 : std::stod(m[1]);
  return out;
}

TEST(NullTest, ResidualsAgainstSox) {
  QUOR_NEED_TOOLS("sox");
  temp_dir::TempDir dir;
  // 96,000 frames, which is 40 whole blocks, so the last block is a full one too.
  const std::size_t n = 2 * kRate;
  const Samples a = rumble(n, 1, 0.15), b = rumble(n, 2, 0.1), mix = plus(a, b);
  write(dir.path() / "mix.wav", mix);

  // `notes` is compared whole except for "quieter", whose sentence holds a measured level and is
  // checked by its start instead.
  struct Case {
    const char* name;
    Samples a, b;
    std::vector<std::string> notes;
  };
  // The same change is made to both stems, so their sum changes in the same way. 576 frames at 48
  // kHz are the 12 ms of the note, and 10^(-2/20) is a gain of about 0.794.
  const std::vector<Case> cases = {
      {"exact", a, b, {}},
      {"inverted",
       scaled(a, -1),
       scaled(b, -1),
       {"The stems add up upside down against the mix: the polarity of the stems (or the mix) is flipped."}},
      {"late",
       delayed(a, 576),
       delayed(b, 576),
       {"The stems seem to be about 12 ms later than the mix. Line them up and test again."}},
      {"quieter", scaled(a, std::pow(10, -2 / 20.0)), scaled(b, std::pow(10, -2 / 20.0)), {}},
  };
  // Measured once, since the mix stays the same for all cases. The residual against the mix is
  // then sox's residual level minus this one.
  const auto mix_levels = sox_levels({(dir.path() / "mix.wav").native()});
  ASSERT_TRUE(mix_levels);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir.path() / "a.wav", c.a);
    write(dir.path() / "b.wav", c.b);
    // Only sox reads this sum; null_test gets the two stems and has to add them up itself.
    write(dir.path() / "sum.wav", plus(c.a, c.b));
    auto r = run(dir.path() / "mix.wav", {dir.path() / "a.wav", dir.path() / "b.wav"});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->sample_rate, kRate);
    EXPECT_EQ(r->length_secs, 2.0);
    EXPECT_EQ(r->stems, (std::vector<std::string>{"a.wav", "b.wav"}));
    // Mixing with gains 1 and -1 is the subtraction mix minus sum. The explicit -v 1 matters, as
    // sox would otherwise scale the inputs down by their number when it mixes.
    const auto ref = sox_levels(
        {"-m", "-v", "1", (dir.path() / "mix.wav").native(), "-v", "-1", (dir.path() / "sum.wav").native()});
    ASSERT_TRUE(ref);
    EXPECT_NEAR(r->residual_rms_dbfs, ref->rms, 0.15);
    EXPECT_NEAR(r->residual_peak_dbfs, ref->peak, 0.15);
    ASSERT_TRUE(r->residual_db);
    if (std::string_view(c.name) == "exact") {
      // Exact equality is right here: all samples lie on the 16-bit grid, so the sums cancel to
      // true zeros and the level lands on its floor of -240.
      EXPECT_EQ(*r->residual_db, -240);
      EXPECT_EQ(r->passed, true);
      EXPECT_TRUE(r->differences.empty());
      EXPECT_EQ(r->notes, c.notes);
      continue;
    }
    // For the inverted stems the residual is twice the mix, so it comes out about 6 dB above it
    // rather than below.
    EXPECT_NEAR(*r->residual_db, ref->rms - mix_levels->rms, 0.15);
    EXPECT_EQ(r->passed, false);
    if (std::string_view(c.name) == "quieter") {
      // Stems at 0.794 of the mix leave 0.206 of it, and 20 * log10(0.206) is about -13.7 dB.
      EXPECT_NEAR(*r->residual_db, -13.7, 0.05);
      ASSERT_EQ(r->notes.size(), 1u);
      // The text is checked up to the minus sign only, because what is left after matching the
      // level is rounding error from scaling the stems.
      EXPECT_TRUE(r->notes[0].starts_with(
          "The stems add up 2.0 dB quieter than the mix. A level change on the mix bus (or a limiter) is the "
          "likely difference; matched in level they'd leave -"))
          << r->notes[0];
    } else {
      EXPECT_EQ(r->notes, c.notes);
    }
    // The whole two seconds differ, as one stretch.
    ASSERT_EQ(r->differences.size(), 1u);
    EXPECT_EQ(r->differences[0].start_secs, 0.0);
    // 96,000 frames at 48 kHz: the stretch has to reach the very end of the files.
    EXPECT_EQ(r->differences[0].end_secs, 2.0);
  }
}

// A swelling tone on the 16-bit grid: music that repeats, so that turned over it lines up with
// itself half a period away, and late by a few periods it comes out upside down.
Samples swell(std::size_t frames, double freq, double amplitude) {
  Samples out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The second sine moves the level between 0 and `amplitude` 1.5 times a second, which gives
    // the envelope a slow shape on top of the repeating tone.
    const double v = amplitude * std::sin(2 * M_PI * freq * t) * (1 + std::sin(2 * M_PI * 1.5 * t)) / 2;
    out[i] = static_cast<float>(std::round(v * 32768) / 32768);
  }
  return out;
}

// Of a flipped polarity and a time offset, only the one that happened is named.
TEST(NullTest, ToneStemsNameOneCause) {
  temp_dir::TempDir dir;
  const std::size_t n = 3 * kRate;
  // The quiet rumble under the tone adds a part that doesn't repeat from one period to the next.
  const Samples a = swell(n, 220, 0.3), b = rumble(n, 3, 0.05);
  write(dir.path() / "mix.wav", plus(a, b));
  struct Case {
    const char* name;
    Samples a, b;
    std::string note;
  };
  // A 220 Hz period is about 218 frames, so 576 frames are 2.64 periods. The late tone therefore
  // correlates negatively with the mix at zero offset, just as an inverted one would, and a check
  // of the sign alone would blame the polarity.
  const std::vector<Case> cases = {
      {"inverted", scaled(a, -1), scaled(b, -1),
       "The stems add up upside down against the mix: the polarity of the stems (or the mix) is flipped."},
      {"late", delayed(a, 576), delayed(b, 576),
       "The stems seem to be about 12 ms later than the mix. Line them up and test again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir.path() / "a.wav", c.a);
    write(dir.path() / "b.wav", c.b);
    auto r = run(dir.path() / "mix.wav", {dir.path() / "a.wav", dir.path() / "b.wav"});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->passed, false);
    // The whole list is compared, so a second note beside the right one fails too.
    EXPECT_EQ(r->notes, std::vector<std::string>{c.note});
  }
}

TEST(NullTest, OtherRatesAndLengths) {
  temp_dir::TempDir dir;
  const auto tone = [](std::uint32_t rate, double secs, double freq) {
    return wav_fixture::sine(rate, 1, secs, freq, 0.25);
  };
  write(dir.path() / "mix.wav", plus(tone(48000, 1, 220), tone(48000, 1, 330)));
  // One second at its own rate, so after conversion it is as long as the mix and only the rate
  // differs.
  write(dir.path() / "a.wav", tone(44100, 1, 220), 44100);
  write(dir.path() / "b.wav", tone(48000, 1, 330));
  auto r = run(dir.path() / "mix.wav", {dir.path() / "a.wav", dir.path() / "b.wav"});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->sample_rate, 48000u);
  ASSERT_FALSE(r->notes.empty());
  EXPECT_EQ(
      r->notes[0],
      "Converted to the mix's 48.0 kHz before adding up: a.wav (44.1 kHz). Conversion leaves a tiny residual "
      "of its own (about -120 dB).");
  // Far looser than the -120 dB in the note, but still below the default limit of -50, so a
  // converted stem can pass.
  EXPECT_LT(*r->residual_db, -60);

  // 10 ms of slack: 5 ms longer says nothing, 20 ms longer is named.
  const Samples mix = rumble(kRate, 3, 0.3);
  write(dir.path() / "mix.wav", mix);
  Samples longer = mix;
  // Only silence is added, so the audio still cancels and the length is all there is to remark on.
  // 240 frames are 5 ms.
  longer.resize(mix.size() + 240, 0.0f);
  write(dir.path() / "a.wav", longer);
  // Counted from the mix's length again, not from the 5 ms version: 960 frames are 20 ms in total.
  longer.resize(mix.size() + 960, 0.0f);
  write(dir.path() / "b.wav", longer);
  // A silent second stem adds nothing to the sum.
  write(dir.path() / "z.wav", Samples(mix.size(), 0.0f));
  r = run(dir.path() / "mix.wav", {dir.path() / "a.wav", dir.path() / "z.wav"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->notes.empty());
  r = run(dir.path() / "mix.wav", {dir.path() / "b.wav", dir.path() / "z.wav"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->notes, std::vector<std::string>{"b.wav is 0.02 s longer than the mix."});
  // The length covers the longest file, not the mix: 48,960 / 48,000 = 1.02.
  EXPECT_EQ(r->length_secs, 1.02);
}

TEST(NullTest, SpansAndTimeline) {
  temp_dir::TempDir dir;
  constexpr std::uint32_t rate = 8000;  // 400 frames a block
  const Samples mix = rumble(rate, 4, 0.3);
  // Silences the given blocks, counted from 0, in a copy of the mix. In such a hole the residual
  // is the mix itself; elsewhere it is exactly zero.
  const auto with_holes = [&](std::initializer_list<std::size_t> blocks) {
    Samples s = mix;
    for (std::size_t b : blocks) std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(b * 400), 400, 0.0f);
    return s;
  };
  write(dir.path() / "mix.wav", mix, rate);
  write(dir.path() / "one.wav", with_holes({2, 4}), rate);
  write(dir.path() / "two.wav", with_holes({2, 5}), rate);
  auto r = run(dir.path() / "mix.wav", {dir.path() / "one.wav"});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->differences.size(), 1u);  // one quiet block between is bridged
  // Block 2 starts at 0.10 s and block 4 ends at 0.25 s; block 3 between them cancels fully but
  // doesn't split the stretch.
  EXPECT_EQ(r->differences[0], (DiffSpan{0.1, 0.25, 0.0}));
  r = run(dir.path() / "mix.wav", {dir.path() / "two.wav"}, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->limit_db, -50);
  EXPECT_FALSE(r->passed);  // no limit given: no verdict
  // Blocks 3 and 4 are both quiet here, and two in a row are enough to keep the stretches apart.
  EXPECT_EQ(r->differences, (std::vector<DiffSpan>{{0.1, 0.15, 0.0}, {0.25, 0.3, 0.0}}));
  // One second has only 20 blocks, so the timeline has one point per block and isn't stretched to
  // the 600 asked for.
  ASSERT_EQ(r->timeline.size(), 20u);
  // Block 0 cancels exactly, which shows the timeline's floor of -120, not the -240 of the overall
  // level. Point 2 is the first hole.
  EXPECT_EQ(r->timeline[0], -120.0f);
  EXPECT_GT(r->timeline[2], -40.0f);
  EXPECT_EQ(r->mix_timeline.size(), 20u);

  // Ten minutes at 1 kHz make 12,000 blocks: 600 points of 20 blocks each.
  const Samples long_mix = rumble(600 * 1000, 5, 0.3);
  write(dir.path() / "long.wav", long_mix, 1000);
  // The mix serves as its own only stem, so the same file is open twice at once.
  r = run(dir.path() / "long.wav", {dir.path() / "long.wav"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->timeline.size(), 600u);
  EXPECT_EQ(r->length_secs, 600.0);
}

TEST(NullTest, RefusalsAndSilence) {
  temp_dir::TempDir dir;
  // The mix doesn't exist either. Getting the sentence about stems shows that the empty list is
  // refused before any file is opened.
  auto r = run(dir.path() / "missing.wav", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Choose the stems to add up.");
  write(dir.path() / "silent.wav", Samples(4800, 0.0f));
  write(dir.path() / "a.wav", rumble(4800, 6, 0.3));
  r = run(dir.path() / "silent.wav", {dir.path() / "a.wav"});
  ASSERT_TRUE(r);
  // This checks that the optional is empty; a residual of 0 dB would fail here.
  EXPECT_FALSE(r->residual_db);
  EXPECT_FALSE(r->passed);
  EXPECT_EQ(r->notes, std::vector<std::string>{"The mix is silent, so there's nothing to compare against."});
  r = run(dir.path() / "a.wav", {dir.path() / "missing.wav"});
  ASSERT_FALSE(r);
  // Set before the call, so the test must stop although both files are readable.
  std::atomic<bool> stop{true};
  r = null_test(dir.path() / "a.wav", {dir.path() / "a.wav"}, {}, stop);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(display_name("/x/Song.wav"), "Song.wav");
  // A root path has no last component, so the whole path is the name.
  EXPECT_EQ(display_name("/"), "/");
  // Only the first two positions count and the 9 is ignored: (1*2 + 2*4) / sqrt(5 * 20) = 10 / 10.
  EXPECT_EQ(correlation(std::vector<float>{1, 2}, std::vector<float>{2, 4, 9}), 1.0);
  // Zero energy would otherwise mean 0 / 0, which is NaN.
  EXPECT_EQ(correlation(std::vector<float>{0, 0}, std::vector<float>{2, 4}), 0.0);
}

// Among a mix and several stems, a file that can't be read says which one it is: the reader's own
// sentence only says "this file".
TEST(NullTest, AFileThatIsntAudioIsNamed) {
  temp_dir::TempDir dir;
  write(dir.path() / "Mix.wav", rumble(4800, 8, 0.3));
  write(dir.path() / "Drums.wav", rumble(4800, 8, 0.3));
  {
    // Each unnamed stream closes at the end of its statement, so both files are complete on disk
    // before null_test opens them.
    std::ofstream(dir.path() / "Bass.wav") << "these are the lyrics";
    std::ofstream(dir.path() / "Empty.wav");
  }
  struct Case {
    const char* mix;
    const char* stem;
    const char* starts;
  };
  const Case cases[] = {
      {"Mix.wav", "Bass.wav", "Bass.wav: This file doesn't look like valid audio: "},
      {"Mix.wav", "Empty.wav", "Empty.wav: This file doesn't look like valid audio: "},
      {"Bass.wav", "Drums.wav", "Bass.wav: This file doesn't look like valid audio: "},
  };
  for (const auto& c : cases) {
    // A readable stem comes first, so the error must carry the name of the file that failed, not
    // simply that of the first stem.
    auto r = run(dir.path() / c.mix, {dir.path() / "Drums.wav", dir.path() / c.stem});
    ASSERT_FALSE(r) << c.mix << " " << c.stem;
    EXPECT_TRUE(r.error().display().starts_with(c.starts)) << r.error().display();
  }
}

// A sample that isn't a number, in the mix or in a stem, would turn every sum into one: the test
// refuses to run and names the file and where, rather than reading a silent mix or a perfect null.
TEST(NullTest, SamplesThatArentNumbers) {
  temp_dir::TempDir dir;
  Samples loud = rumble(9600, 7, 0.3);
  write(dir.path() / "a.wav", loud);
  Samples bad = loud;
  // The files are mono, so the sample index is also the frame number expected in the error.
  bad[5000] = std::nanf("");
  write(dir.path() / "nan.wav", bad);
  // Puts the good sample back, so that inf.wav has its one bad sample at 7000 and not an earlier
  // one at 5000.
  bad[5000] = loud[5000];
  bad[7000] = -INFINITY;
  write(dir.path() / "inf.wav", bad);
  struct Case {
    const char* mix;
    const char* stem;
    const char* error;
  };
  const Case cases[] = {
      {"nan.wav", "nan.wav",
       "nan.wav holds samples that aren't numbers (NaN or infinity), first at frame 5000, so the stems "
       "can't be added up against the mix."},
      {"a.wav", "inf.wav",
       "inf.wav holds samples that aren't numbers (NaN or infinity), first at frame 7000, so the stems "
       "can't be added up against the mix."},
  };
  for (const auto& c : cases) {
    auto r = run(dir.path() / c.mix, {dir.path() / c.stem});
    // The residual is printed only if the run wrongly succeeded; a failed result holds no value to
    // read.
    ASSERT_FALSE(r) << c.mix << " " << c.stem << ": " << (r ? r->residual_rms_dbfs : 0.0);
    EXPECT_EQ(r.error().display(), c.error);
  }
}

}  // namespace
}  // namespace quor_core::delivery::nulltest
