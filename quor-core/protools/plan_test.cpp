/*
 * Runs spec_from_delivery on manifests written into temporary folders. The tests cover refused
 * manifests, output paths that leave the bounce, and the defaults used for absent or mistyped
 * values.
 */
#include "quor-core/protools/plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::ptsl {
namespace {

namespace fs = std::filesystem;

// The folder is the same on each call with one TempDir, so looped cases rely on the new manifest
// replacing the previous one.
fs::path plan_bounce_with(const temp_dir::TempDir& dir, std::string_view manifest) {
  (void)dir.write(fs::path("Bounce") / kManifestName, manifest);
  return dir / "Bounce";
}

// Folds success into the word "read", so a manifest accepted by mistake shows up as a plain string
// mismatch.
std::string plan_outcome(const temp_dir::TempDir& dir, std::string_view manifest) {
  auto spec = spec_from_delivery(plan_bounce_with(dir, manifest));
  return spec ? "read" : spec.error().display();
}

TEST(ProToolsPlan, RefusesWhatIsNotAUsableBounce) {
  temp_dir::TempDir dir("pt-plan");
  // Nothing has been written yet, so the folder has no manifest at all.
  EXPECT_EQ(spec_from_delivery(dir.path()).error().display(), kNotABounce);
  // The rate is checked before the tracks. The bad-rate cases therefore carry one track, which
  // shows that the rate alone causes the refusal.
  struct Case {
    std::string manifest;
    std::string_view expected;
  } cases[] = {
      {R"({"sampleRate":48000,"tracks":[]})", kNoTracks},
      {R"({"sampleRate":48000})", kNoTracks},
      {R"({"sampleRate":0,"tracks":[{}]})", kDamaged},
      {R"({"sampleRate":48000.0,"tracks":[{}]})", kDamaged},
      {R"({"sampleRate":-48000,"tracks":[{}]})", kDamaged},
      {R"({"sampleRate":4294967296,"tracks":[{}]})", kDamaged},
      {R"({})", kDamaged},
      {R"([1])", kDamaged},
      {R"({"sampleRate":48000,"tracks":[{}]} x)", kDamaged},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_outcome(dir, c.manifest), c.expected) << c.manifest;
}

TEST(ProToolsPlan, AnOutputOutsideTheFolderIsRefused) {
  temp_dir::TempDir dir("pt-plan-out");
  (void)dir.write("secret.key", "private");
  fs::create_directories(dir / "Bounce" / "Audio");
  // The link leads back to the temporary root, so "Audio/up/secret.key" leaves the bounce without
  // containing any "..".
  fs::create_directory_symlink(dir.path(), dir / "Bounce" / "Audio" / "up");
  for (std::string output :
       {"/etc/passwd", "../secret.key", "Audio/../../secret.key", "Audio/up/secret.key"}) {
    // The first track is valid, which shows that a single bad output refuses the whole plan.
    const std::string manifest =
        R"({"sampleRate":48000,"tracks":[{"name":"Kick","output":"Audio/Kick.wav"},{"name":"x","output":")" +
        output + R"("}]})";
    EXPECT_EQ(plan_outcome(dir, manifest),
              "That bounce names a file outside its folder (" + output + "), so Zelv won't use it.");
  }
}

TEST(ProToolsPlan, ReadsTracksWithTheirDefaults) {
  temp_dir::TempDir dir("pt-plan-read");
  // The four elements cover a full track, a negative position, a group name in the wrong case, and
  // a bare number in place of an object. The empty template must read as none.
  const fs::path bounce = plan_bounce_with(
      dir,
      R"({"sampleRate":44100,"format":"f32","sessionFile":"Big Song.ptx","template":"","tracks":[)"
      R"({"name":"Vox","groupId":"leadVocal","group":"Drums","positionSecs":1.5,"output":"Audio/Vox.wav","channels":2},)"
      R"({"group":"Strings and Brass","positionSecs":-3},)"
      R"({"group":"strings and brass","positionSecs":2},)"
      R"(7]})");
  auto spec = spec_from_delivery(bounce);
  ASSERT_TRUE(spec) << spec.error().display();
  EXPECT_EQ(spec->name, "Big Song");
  EXPECT_EQ(spec->sample_rate, 44100U);
  EXPECT_EQ(spec->bits, 32);
  EXPECT_TRUE(spec->is_float);
  EXPECT_FALSE(spec->template_path);
  ASSERT_EQ(spec->tracks.size(), 4U);
  // "leadVocal" decides the group although the display name says "Drums".
  EXPECT_EQ(spec->tracks[0].group, lexicon::Group::Vocals);
  // 1.5 s at 44100 Hz is 66150 samples.
  EXPECT_EQ(spec->tracks[0].position, 66150U);
  EXPECT_EQ(spec->tracks[0].path, bounce / "Audio" / "Vox.wav");
  EXPECT_EQ(spec->tracks[0].channels, 2);
  EXPECT_EQ(spec->tracks[1].group, lexicon::Group::StringsBrass);
  EXPECT_EQ(spec->tracks[1].position, 0U);
  EXPECT_EQ(spec->tracks[1].channels, 1);
  EXPECT_EQ(spec->tracks[2].group, lexicon::Group::Unknown);
  EXPECT_EQ(spec->tracks[2].position, 88200U);
  // The bare 7 becomes a nameless track whose path is the bounce folder.
  EXPECT_EQ(spec->tracks[3].name, "");
  EXPECT_EQ(spec->tracks[3].path, bounce);

  // An unknown format, a missing one and one that isn't a string all keep 24 bits.
  struct Format {
    std::string text;
    std::uint16_t bits;
  } formats[] = {{R"("format":"i16",)", 16}, {R"("format":"i24",)", 24}, {"", 24}, {R"("format":3,)", 24}};
  for (const auto& f : formats) {
    auto read = spec_from_delivery(plan_bounce_with(
        dir, R"({)" + f.text + R"("sampleRate":48000,"template":"/t/A.ptx","tracks":[{}]})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bits, f.bits) << f.text;
    // These manifests name no session file, so the folder supplies the name.
    EXPECT_EQ(read->name, "Bounce");
    EXPECT_EQ(read->template_path, "/t/A.ptx");
  }
}

}  // namespace
}  // namespace quor_core::ptsl
