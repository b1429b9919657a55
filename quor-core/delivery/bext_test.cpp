// Broadcast-wave copies: the new folder and its numbering, the refusal inside the delivery, the
// skipped files, containment of paths sent back with a report, and the copies' bext loudness and
// audio against mediainfo and ffmpeg.
#include "quor-core/delivery/bext.hpp"

#include <atomic>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/delivery/check.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

// Formats are built with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery::bext {
namespace {

namespace fs = std::filesystem;
using wav_fixture::sine;

// Sets up a small delivery on disk and runs the real check over it, so that the tests start from
// measured facts. The exports folder lies beside the delivery, not in it, which makes it an
// acceptable output.
class BextCopiesTest : public ::testing::Test {
 protected:
  temp_dir::TempDir dir{"bext"};
  fs::path root = dir.path() / "Album 12";
  fs::path exports = dir.path() / "Exports";

  DeliveryReport checked() {
    fs::create_directories(root / "stems");
    fs::create_directories(exports);
    wav_fixture::write_wav(root / "one.wav", {.rate = 48000, .channels = 2, .bits = 24},
                           sine(48000, 2, 5, 440, 0.3));
    wav_fixture::write_wav(root / "stems/bass.wav", {.rate = 48000, .channels = 1, .bits = 16},
                           sine(48000, 1, 5, 110, 0.3));
    // One second of pure silence yields no loudness, which gives each test a WAV that write_copies
    // has to skip.
    wav_fixture::write_wav(root / "quiet.wav", {.rate = 48000, .channels = 1, .bits = 16},
                           std::vector<float>(48000, 0.0f));
    spec::DeliverySpec s;
    s.name = "Loud";
    // The rule is there so that loudness gets measured. Whether a file lands between -24 and -22
    // LUFS doesn't matter here, because write_copies never looks at the verdict.
    s.loudness = spec::LoudnessRule{.target_lufs = -23, .tolerance_lu = 1};
    std::atomic<bool> cancel{false};
    auto r = check(
        root, s, [](CheckProgress) {}, cancel);
    EXPECT_TRUE(r) << r.error().display();
    return *r;
  }
};

TEST_F(BextCopiesTest, NewNumberedFolderAndSkippedFiles) {
  auto report = checked();
  // With the plain name and " 2" both taken, the first two mkdir calls fail with EEXIST and the
  // third try makes " 3".
  fs::create_directories(exports / "Album 12 with loudness");
  fs::create_directories(exports / "Album 12 with loudness 2");
  FileFacts flac;
  flac.rel_path = "x.flac";
  flac.format_label = "FLAC";
  // The loudness is set so that only the format can be the reason for skipping. No x.flac exists
  // on disk, and none is needed, since the format is tested before the path.
  flac.lufs = -20;
  report.files.push_back(flac);
  auto copies = write_copies(report, exports);
  ASSERT_TRUE(copies) << copies.error().display();
  EXPECT_EQ(copies->folder, exports / "Album 12 with loudness 3");
  EXPECT_EQ(copies->written, (std::vector<std::string>{"one.wav", "stems/bass.wav"}));
  ASSERT_EQ(copies->skipped.size(), 2u);
  EXPECT_EQ(copies->skipped[0].rel_path, "quiet.wav");
  EXPECT_EQ(copies->skipped[0].reason,
            "loudness wasn't measured (too quiet, or the spec has no loudness rules)");
  EXPECT_EQ(copies->skipped[1].reason, "not a WAV (bext is a WAV chunk)");
  EXPECT_TRUE(fs::exists(copies->folder / "stems/bass.wav"));
  // No staged file may be left behind under its temporary name, in the new folder or below it.
  for (const auto& e : fs::recursive_directory_iterator(copies->folder))
    EXPECT_EQ(e.path().string().find("zelv-partial"), std::string::npos) << e.path();
}

TEST_F(BextCopiesTest, NeverInsideTheDelivery) {
  auto report = checked();
  const std::string refusal = "Choose a folder outside the delivery: Zelv never writes into it.";
  EXPECT_EQ(write_copies(report, root).error().display(), refusal);
  EXPECT_EQ(write_copies(report, root / "stems").error().display(), refusal);
  // Neither this link nor the ".." path further down starts with the delivery's path as text, so
  // both are refused only if the paths are resolved before they are compared.
  fs::create_directory_symlink(root, dir.path() / "via-link");
  EXPECT_EQ(write_copies(report, dir.path() / "via-link").error().display(), refusal);
  EXPECT_EQ(write_copies(report, dir.path() / "Exports" / ".." / "Album 12").error().display(), refusal);
  // The refusal comes before the first mkdir, so not even an empty folder is made.
  EXPECT_FALSE(fs::exists(root / "Album 12 with loudness"));
}

TEST_F(BextCopiesTest, PathsSentBackWithTheReportStayContained) {
  auto report = checked();
  fs::create_directories(dir.path() / "outside");
  // The file outside really exists, so a skip can't be put down to a missing source.
  wav_fixture::write_wav(dir.path() / "outside/secret.wav", {.rate = 48000, .channels = 1, .bits = 16},
                         sine(48000, 1, 1, 440, 0.3));
  ASSERT_EQ(report.files.size(), 3u);
  // Both changed entries keep their WAV label and measured loudness, so they pass the earlier
  // checks and reach the path check. The entry left alone, files[1], is the silent one, which is
  // why nothing at all is written.
  report.files[0].rel_path = "../outside/secret.wav";
  // Joining an absolute path with operator/ drops the folder on the left, so a plain join would
  // give "/etc/passwd" itself.
  report.files[2].rel_path = "/etc/passwd";
  auto copies = write_copies(report, exports);
  ASSERT_TRUE(copies);
  EXPECT_TRUE(copies->written.empty());
  ASSERT_EQ(copies->skipped.size(), 3u);
  EXPECT_EQ(copies->skipped[0].reason,
            "That path leads outside the folder it belongs to, so Zelv won't use it.");
  // From the new folder, "../outside/secret.wav" would land in an "outside" folder within exports.
  EXPECT_FALSE(fs::exists(copies->folder.parent_path() / "outside"));
}

TEST_F(BextCopiesTest, CopiesCarryTheLoudnessAndTheSameAudio) {
  QUOR_NEED_TOOLS("mediainfo", "ffmpeg");
  auto report = checked();
  auto copies = write_copies(report, exports);
  ASSERT_TRUE(copies);
  const auto& facts = report.files[0];
  ASSERT_EQ(facts.rel_path, "one.wav");
  const fs::path copy = copies->folder / "one.wav";
  // Hashes the decoded audio and not the file, since the added loudness makes the files themselves
  // differ.
  auto md5 = [](const fs::path& p) {
    return tools::run("ffmpeg", {"-v", "quiet", "-i", p.string(), "-map", "0:a", "-f", "md5", "-"}).out;
  };
  // If ffmpeg failed on both files, two empty outputs would compare equal, so a real hash is
  // required first.
  ASSERT_TRUE(md5(copy).starts_with("MD5="));
  EXPECT_EQ(md5(copy), md5(root / "one.wav"));
  const auto ran = tools::run("mediainfo", {"--Details=1", copy.string()});
  ASSERT_TRUE(ran.ok());
  const auto info = &ran.out;
  // mediainfo shows each field as its raw 16-bit word: the value in hundredths, two's complement.
  auto field = [&](const char* name) -> std::optional<double> {
    std::smatch m;
    if (!std::regex_search(*info, m, std::regex(std::string(name) + R"(:\s+([0-9]+))"))) return std::nullopt;
    // A value of -23.00 is stored as -2300 and shown as 63236; the cast to int16_t brings back
    // -2300, and dividing by 100 gives -23.0.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(std::stoul(m[1]))) / 100.0;
  };
  // The comparison is exact, so the report's own values must already be rounded to hundredths. A
  // field mediainfo doesn't show comes back as nullopt and fails against a measured value.
  EXPECT_EQ(field("LoudnessValue"), facts.lufs);
  EXPECT_EQ(field("MaxTruePeakLevel"), facts.true_peak_dbtp);
  EXPECT_EQ(field("LoudnessRange"), facts.quality->loudness_range_lu);
  EXPECT_EQ(field("MaxMomentaryLoudness"), facts.quality->momentary_max_lufs);
  EXPECT_EQ(field("MaxShortTermLoudness"), facts.quality->short_term_max_lufs);
}

}  // namespace
}  // namespace quor_core::delivery::bext
