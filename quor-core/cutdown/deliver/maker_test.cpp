#include "quor-core/cutdown/deliver/maker.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/audio/build_items.hpp"
#include "quor-core/cutdown/render/test_band.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::cutdown::deliver {
namespace {

namespace fs = std::filesystem;
using delivery::versions::FoundVersion;
using delivery::versions::TrackVersions;
using delivery::versions::VersionKind;

TrackVersions maker_test_track(std::vector<std::string> stems, std::vector<FoundVersion> found = {}) {
  TrackVersions t;
  t.track = "Band";
  t.track_key = "band-1";
  t.stems = std::move(stems);
  t.found = std::move(found);
  return t;
}

TEST(StemCutdownsPlace, BesideTheMixesElseAboveTheStemsFolder) {
  struct Case {
    std::vector<std::string> stems;
    std::vector<FoundVersion> found;
    std::string folder;
  };
  const FoundVersion mix{VersionKind::FullMix, {"Mixes/Band.wav"}, {}};
  const FoundVersion cut{VersionKind::Cut30, {"Cuts/Band 30.wav"}, {}};
  const std::vector<Case> cases = {
      {{"Song/Stems/a.wav"}, {}, "Song"},
      {{"Song/Parts/a.wav"}, {}, "Song"},
      {{"Song/Stems/Drums/a.wav"}, {}, "Song"},
      {{"Song/a.wav"}, {}, ""},
      {{"a.wav"}, {}, ""},
      {{"Song/Stems/a.wav"}, {mix}, "Mixes"},
      {{"Song/Stems/a.wav"}, {cut, mix}, "Mixes"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StemCutdowns::target_folder(maker_test_track(c.stems, c.found)), c.folder) << c.stems.front();
}

TEST(StemCutdownsMake, EachMakerRendersIntoItsOwnFolderAndAChangedFileIsNotGivenAgain) {
  temp_dir::TempDir dir{"cutdown-maker"};
  const fs::path delivery = dir / "Delivery";
  if (!band_fixture::band_beat_model()) GTEST_SKIP() << "the beat model is not available";
  band_fixture::write_band(delivery / "Band" / "Stems");
  const auto track = maker_test_track({"Band/Stems/Bass.wav", "Band/Stems/Drums.wav", "Band/Stems/Keys.wav"});
  const fs::path work = dir / "work";

  StemCutdowns none(delivery, work, std::nullopt, "test", std::nullopt, {});
  EXPECT_FALSE(none.plan(track, VersionKind::Instrumental));
  EXPECT_FALSE(none.why_not(track, VersionKind::Instrumental));
  EXPECT_FALSE(none.plan(maker_test_track({"Band/Stems/Bass.wav"}), VersionKind::Cut30));
  EXPECT_EQ(none.why_not(track, VersionKind::Cut30), "there are no stems for it to be edited from");

  StemCutdowns first(delivery, work, std::nullopt, "test", std::nullopt, {});
  StemCutdowns second(delivery, work, std::nullopt, "test", std::nullopt, {});
  const auto a = first.plan(track, VersionKind::Cut30);
  const auto b = second.plan(track, VersionKind::Cut30);
  ASSERT_TRUE(a) << first.why_not(track, VersionKind::Cut30).value_or("");
  ASSERT_TRUE(b);
  EXPECT_EQ(a->out, "Band/Band 30.wav");
  EXPECT_TRUE(a->keep);
  const auto& ra = std::get<delivery::fix::RenderedSource>(a->source);
  const auto& rb = std::get<delivery::fix::RenderedSource>(b->source);
  EXPECT_NE(ra.path.parent_path(), rb.path.parent_path()) << "one work folder per maker";
  ASSERT_TRUE(ra.hash);
  EXPECT_EQ(build::file_hash(ra.path).value(), *ra.hash) << "the second maker left the first's file alone";

  // A later maker given what the first planned gives it again while the file is as made...
  StemCutdowns run(delivery, work, std::nullopt, "test", std::nullopt, {}, {*a});
  EXPECT_EQ(run.plan(track, VersionKind::Cut30), a);
  // ...and refuses it once the file has changed.
  std::ofstream(ra.path, std::ios::app) << "x";
  StemCutdowns changed(delivery, work, std::nullopt, "test", std::nullopt, {}, {*a});
  EXPECT_FALSE(changed.plan(track, VersionKind::Cut30));
  EXPECT_THAT(changed.why_not(track, VersionKind::Cut30).value_or(""), ::testing::HasSubstr("changed after"));
}

}  // namespace
}  // namespace quor_core::cutdown::deliver
