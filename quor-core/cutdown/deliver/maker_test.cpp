/*
 * Checks where cutdowns are placed, when an earlier file is given again, and which work folders
 * survive. The placement test needs no files, and the bounding test uses stems that don't exist,
 * so both run without the beat model. The other two render a small band and are skipped when the
 * model is not available. Makers are built one after another over the same work root, each
 * standing for a preview or a run, and plans pass between them through the constructor's last
 * argument.
 */
#include "quor-core/cutdown/deliver/maker.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "quor-core/audio/build_items.hpp"
#include "quor-core/cutdown/render/test_band.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::cutdown::deliver {
namespace {

namespace fs = std::filesystem;
using delivery::versions::FoundVersion;
using delivery::versions::TrackVersions;
using delivery::versions::VersionKind;

// Name and key are the same for every track built here, so reasons and output names depend on the
// length and on the lists passed in.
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
  // "Song/a.wav" gives an empty folder because the place is one level above the stems' own folder,
  // even when no folder is named for stems. In the last case the 30 second cut comes first in the
  // list and must be passed over for the mix.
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

  // A kind that isn't a cutdown is turned down without a reason, whereas a track with a single
  // stem gets one.
  StemCutdowns none(delivery, work, std::nullopt, "test", std::nullopt, {});
  EXPECT_FALSE(none.plan(track, VersionKind::Instrumental));
  EXPECT_FALSE(none.why_not(track, VersionKind::Instrumental));
  EXPECT_FALSE(none.plan(maker_test_track({"Band/Stems/Bass.wav"}), VersionKind::Cut30));
  // Asked with the three-stem track although the one-stem track failed: both are named "Band", and
  // reasons are kept under name and length, here "Band:30".
  EXPECT_EQ(none.why_not(track, VersionKind::Cut30), "there are no stems for it to be edited from");

  StemCutdowns first(delivery, work, std::nullopt, "test", std::nullopt, {});
  StemCutdowns second(delivery, work, std::nullopt, "test", std::nullopt, {});
  // Both makers plan the same track and length, so their files have the same name and only the
  // separate work folders keep them apart.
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
  // Hashed after the second maker has rendered, so an overwritten first file would show up here.
  EXPECT_EQ(build::file_hash(ra.path).value(), *ra.hash) << "the second maker left the first's file alone";

  // A later maker given what the first planned gives it again while the file is as made...
  StemCutdowns run(delivery, work, std::nullopt, "test", std::nullopt, {}, {*a});
  // Compares the whole planned file, path and hash included; a fresh render would sit in another
  // folder and fail this.
  EXPECT_EQ(run.plan(track, VersionKind::Cut30), a);
  // ...and refuses it once the file has changed.
  std::ofstream(ra.path, std::ios::app) << "x";
  // This maker gets the same plan as `run` did, but one byte has since been added to the file, so
  // the hash differs while the output path still matches.
  StemCutdowns changed(delivery, work, std::nullopt, "test", std::nullopt, {}, {*a});
  EXPECT_FALSE(changed.plan(track, VersionKind::Cut30));
  EXPECT_THAT(changed.why_not(track, VersionKind::Cut30).value_or(""), ::testing::HasSubstr("changed after"));
}

// A folder that can't be opened gives an empty list, because the error_code overload yields an end
// iterator instead of throwing. Sorting is needed since directory order is unspecified.
std::vector<std::string> maker_test_listing(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

TEST(StemCutdownsWork, ANewPreviewSupersedesTheEarlierOnesAndTheFolderIsBounded) {
  temp_dir::TempDir dir{"cutdown-maker-work"};
  const fs::path work = dir / "work";
  // Work of other deliveries (and of older builds, named by process alone), oldest first.
  const auto now = fs::file_time_type::clock::now();
  // Three more than the limit, so that exactly three have to go. Folder i is dated 100 - i hours
  // back, which makes "maker-1000-0" the oldest.
  for (std::size_t i = 0; i < StemCutdowns::kKeptWork + 3; ++i) {
    const fs::path other = work / fmt::format("maker-{}-{}", 1000 + i, i);
    fs::create_directories(other);
    std::ofstream(other / "Song-30.wav") << "x";
    // Set after the file is written, because creating a file inside a folder updates the folder's
    // own time.
    fs::last_write_time(other, now - std::chrono::hours(100 - i));
  }
  // Without the "maker-" prefix this folder is neither counted against the limit nor removed.
  fs::create_directories(work / "not-ours");

  // An earlier preview of this delivery left its work; a new one removes it and bounds the rest.
  StemCutdowns first(dir / "Delivery", work, std::nullopt, "test", std::nullopt, {});
  const auto track = maker_test_track({"Band/Stems/Bass.wav", "Band/Stems/Drums.wav"});
  // The plan fails at the analysis, before a work folder is asked for, so nothing is added to the
  // root.
  EXPECT_FALSE(first.plan(track, VersionKind::Cut30)) << "the stems aren't there";
  EXPECT_THAT(first.why_not(track, VersionKind::Cut30).value_or(""),
              ::testing::HasSubstr("couldn't be read"));
  const auto before = maker_test_listing(work);
  // With a limit of 8 that is 11 maker folders plus "not-ours", 12 in all.
  EXPECT_EQ(before.size(), StemCutdowns::kKeptWork + 3 + 1) << "a failed plan leaves no folder";

  StemCutdowns again(dir / "Delivery", work, std::nullopt, "test", std::nullopt, {});
  again.forget_earlier_work();
  const auto after = maker_test_listing(work);
  // The 8 newest maker folders plus "not-ours" make 9.
  EXPECT_EQ(after.size(), StemCutdowns::kKeptWork + 1);
  EXPECT_THAT(after, ::testing::Contains("not-ours"));
  EXPECT_THAT(after, ::testing::Not(::testing::Contains("maker-1000-0"))) << "the oldest went first";
  // The highest index, 10 with a limit of 8, has the latest date and must be among those kept.
  EXPECT_THAT(after, ::testing::Contains(fmt::format("maker-{}-{}", 1000 + StemCutdowns::kKeptWork + 2,
                                                     StemCutdowns::kKeptWork + 2)));
}

TEST(StemCutdownsWork, ARunDiscardsThePreviewsWorkAndAFailedRenderLeavesNoFolder) {
  temp_dir::TempDir dir{"cutdown-maker-discard"};
  const fs::path delivery = dir / "Delivery";
  if (!band_fixture::band_beat_model()) GTEST_SKIP() << "the beat model is not available";
  band_fixture::write_band(delivery / "Band" / "Stems");
  const auto track = maker_test_track({"Band/Stems/Bass.wav", "Band/Stems/Drums.wav", "Band/Stems/Keys.wav"});
  const fs::path work = dir / "work";

  StemCutdowns preview(delivery, work, std::nullopt, "test", std::nullopt, {});
  preview.forget_earlier_work();
  const auto planned = preview.plan(track, VersionKind::Cut30);
  ASSERT_TRUE(planned) << preview.why_not(track, VersionKind::Cut30).value_or("");
  // One folder for the one maker that has rendered; calling forget_earlier_work first must not
  // create any.
  EXPECT_EQ(maker_test_listing(work).size(), 1U);

  // A second preview of the same delivery supersedes the first: its work is gone.
  StemCutdowns second(delivery, work, std::nullopt, "test", std::nullopt, {});
  // `second` has no folder of its own yet, so everything under this delivery's prefix goes, the
  // file in `planned` included.
  second.forget_earlier_work();
  EXPECT_TRUE(maker_test_listing(work).empty());
  const auto planned_again = second.plan(track, VersionKind::Cut30);
  ASSERT_TRUE(planned_again);

  // A run given a superseded preview's plan makes the file again rather than refusing it.
  StemCutdowns stale(delivery, work, std::nullopt, "test", std::nullopt, {}, {*planned});
  // The path in `planned` no longer exists, which sends plan on to render into a new folder of
  // this maker's own; a file that was present but altered would be refused.
  const auto remade = stale.plan(track, VersionKind::Cut30);
  ASSERT_TRUE(remade) << stale.why_not(track, VersionKind::Cut30).value_or("");
  // Removes the folder `stale` rendered into and must leave the one behind `planned_again`, which
  // the next maker still needs.
  stale.discard_work();

  // The run given the current preview's plan uses its file, and once written discards that work.
  StemCutdowns run(delivery, work, std::nullopt, "test", std::nullopt, {}, {*planned_again});
  EXPECT_EQ(run.plan(track, VersionKind::Cut30), planned_again);
  // `run` rendered nothing and so has no folder itself; the one removed is found through the
  // planned file it was given.
  run.discard_work();
  // An empty root also shows that `stale` cleaned up after itself, since its folder would still be
  // listed here.
  EXPECT_TRUE(maker_test_listing(work).empty()) << ::testing::PrintToString(maker_test_listing(work));
}

}  // namespace
}  // namespace quor_core::cutdown::deliver
