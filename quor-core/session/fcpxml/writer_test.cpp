/*
 * Checks the FCPXML text by searching for exact fragments, and the written file by reading it back
 * with outside tools. The text tests need no files, since the folder is only joined into the URLs.
 * The file test writes small audio files, checks that the XML is well formed and has a script
 * report each clip's lane, name, offset and path.
 */
#include "quor-core/session/fcpxml/writer.hpp"

#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::session {
namespace {

// `at` is in seconds while `frames` counts samples, so the session rate affects only the offset.
build::PlanItem fcpxml_item(std::string name, std::string file, double at, std::uint64_t frames) {
  build::PlanItem item;
  item.name = std::move(name);
  item.file = std::move(file);
  item.channels = 2;
  item.position_secs = at;
  item.frames = frames;
  return item;
}

TEST(FcpxmlText, EmptyPlanRatesOffsetsRolesAndEscaping) {
  build::BuildPlan plan;
  plan.sample_rate = 48000;
  const std::string empty = fcpxml_text(plan, "/s");
  EXPECT_NE(
      empty.find(
          "duration=\"1/48000s\" tcStart=\"0s\" tcFormat=\"NDF\" audioLayout=\"stereo\" audioRate=\"48k\""),
      std::string::npos);
  EXPECT_EQ(empty.find("<asset "), std::string::npos);
  EXPECT_NE(empty.find("<project name=\"Zelv session\">"), std::string::npos);

  struct Rate {
    std::uint32_t hz;
    std::string_view text;
  };
  // 22050 has no short name of its own and falls back to 48k.
  for (const auto& r :
       {Rate{44100, "44.1k"}, Rate{22050, "48k"}, Rate{176400, "176.4k"}, Rate{32000, "32k"}}) {
    plan.sample_rate = r.hz;
    EXPECT_NE(fcpxml_text(plan, "/s").find(fmt::format("audioRate=\"{}\"", r.text)), std::string::npos)
        << r.hz;
  }

  // The loop above left the rate at 32000, and the expected fractions below need 48000.
  plan.sample_rate = 48000;
  plan.session_file = "Song.fcpxml.fcpxml";
  // Covers a dot and a non-ASCII file name, markup with zero length, a blank name, and dots with a
  // negative position, which is clamped to 0s.
  plan.items = {fcpxml_item("Lead.Vox 2", "Audio/Lead Vox é.wav", 1.5, 96000),
                fcpxml_item("A&B", "Audio/a.wav", 0, 0), fcpxml_item("   ", "Audio/b.wav", 0, 10),
                fcpxml_item(". .", "Audio/c.wav", -3, 10)};
  const std::string x = fcpxml_text(plan, "/home/me/Song (Zelv Audio)");
  EXPECT_NE(x.find("<project name=\"Song\">"), std::string::npos);
  EXPECT_NE(
      x.find("<asset id=\"a1\" name=\"Lead.Vox 2\" "
             "src=\"file:///home/me/Song%20%28Zelv%20Audio%29/Audio/Lead%20Vox%20%C3%A9.wav\" start=\"0s\" "
             "duration=\"96000/48000s\" hasAudio=\"1\" audioSources=\"1\" audioChannels=\"2\" "
             "audioRate=\"48000\"/>"),
      std::string::npos)
      << x;
  // 1.5 s * 48000 = 72000 samples; the fraction is left unreduced.
  EXPECT_NE(
      x.find("<asset-clip ref=\"a1\" lane=\"-1\" offset=\"72000/48000s\" name=\"Lead.Vox 2\" start=\"0s\" "
             "duration=\"96000/48000s\" audioRole=\"music.Lead-Vox 2\"/>"),
      std::string::npos);
  EXPECT_NE(x.find("ref=\"a2\" lane=\"-2\" offset=\"0s\" name=\"A&amp;B\" start=\"0s\" duration=\"0s\" "
                   "audioRole=\"music.A&amp;B\""),
            std::string::npos);
  // Only the blank name gets `Track`; `. .` turns into `- -`, which is no longer blank.
  EXPECT_NE(x.find("audioRole=\"music.Track\""), std::string::npos);
  EXPECT_NE(x.find("lane=\"-4\" offset=\"0s\" name=\". .\" start=\"0s\" duration=\"10/48000s\" "
                   "audioRole=\"music.- -\""),
            std::string::npos);
  // The gap reaches the end of the latest clip: 72000 + 96000 = 168000.
  EXPECT_NE(x.find("<gap name=\"Gap\" offset=\"0s\" start=\"0s\" duration=\"168000/48000s\">"),
            std::string::npos);
  EXPECT_EQ(file_url("rel/a b"), "file:///rel/a%20b");
}

TEST(WriteFcpxml, ReadsBackFromOutsideAndNeverReplaces) {
  QUOR_NEED_TOOLS("python3", "xmllint");
  temp_dir::TempDir dir("fcpxml");
  build::BuildPlan plan;
  plan.sample_rate = 44100;
  // A raw `#` would begin a URL fragment and cut the path short, so it has to be encoded for the
  // script to get the full path back. The offset is 0.5 * 44100 = 22050 samples.
  plan.items = {fcpxml_item("Kick & Co", "Audio/Kick #1.wav", 0.5, 44100),
                fcpxml_item("Pad", "Audio/Pad é.wav", 0, 10)};
  for (const auto& item : plan.items) dir.write(item.file, "RIFF");
  const auto out = dir / "Song.fcpxml";
  ASSERT_TRUE(write_fcpxml(plan, dir.path(), out));
  EXPECT_TRUE(tools::run("xmllint", {"--noout", out.native()}).ok());
  const auto check = tools::run(
      "python3", {(tools::source_dir() / "quor-core/session/fcpxml/fcpxml_check.py").native(), out.native()});
  EXPECT_TRUE(check.ok()) << check.out;
  EXPECT_EQ(check.out, fmt::format("-1|Kick & Co|22050/44100s|{}\n-2|Pad|0s|{}\n",
                                   (dir / "Audio/Kick #1.wav").native(), (dir / "Audio/Pad é.wav").native()));
  // The file from the first write is still there, so the same call must now fail.
  EXPECT_FALSE(write_fcpxml(plan, dir.path(), out));
}

}  // namespace
}  // namespace quor_core::session
