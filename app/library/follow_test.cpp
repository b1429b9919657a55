// Following moved files: the scan result, the analysis cache and the favourites all name the new
// place, with the asset's id kept; nothing changes for no moves or a folder not scanned in this run.
#include "app/library/follow.hpp"

#include <gtest/gtest.h>

#include "app/library/analysis_cache.hpp"
#include "app/library/favourites.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/library/favourites.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder "Mix" that exists only as data: its scan result sits in state_ and one
// favourite is on disk, while no audio file is written. Members are built in the order they are
// declared, so made_ must come before dir_, and state_, player_ and pool_ before app_, which is
// made from them.
class FollowTest : public ::testing::Test {
 protected:
  quor_core::temp_dir::TempDir made_{"follow"};
  // canonical needs a path that exists, and every path below is built from its result, so both
  // sides of a comparison share one spelling.
  const fs::path dir_ = fs::canonical(made_.path());
  const fs::path folder_ = dir_ / "Mix";
  AppState state_;
  player::PlayerState player_;
  std::unique_ptr<quor_core::workers::Pool> pool_ = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app_{state_, player_, *pool_, dir_ / "data"};

  // The id is built from the path the file starts with, so an id of "id-Drums/kick.wav" on an
  // asset now at "Set aside/kick.wav" shows that it was kept and not made anew.
  static quor_core::model::Asset asset(const fs::path& folder, std::string rel) {
    quor_core::model::Asset a;
    a.id = "id-" + rel;
    a.rel_path = rel;
    a.abs_path = folder / rel;
    a.file_name = fs::path(rel).filename().native();
    a.kind = quor_core::model::AssetKind::Audio;
    return a;
  }
  void SetUp() override {
    FolderAssets assets;
    for (const char* rel : {"Drums/kick.wav", "Bass.wav"}) assets[rel] = asset(folder_, rel);
    (**state_.scans.lock())[folder_] = assets;
    quor_core::favourites::Favourite f;
    f.entry.abs_path = (folder_ / "Drums/kick.wav").native();
    f.entry.rel_path = "Drums/kick.wav";
    f.entry.file_name = "kick.wav";
    ASSERT_TRUE(quor_core::favourites::write_all(*favourites_path(app_), {f}));
  }
};

TEST_F(FollowTest, AMovedFileIsFoundAtItsNewPlaceEverywhere) {
  follow(app_, folder_, {{"id-Drums/kick.wav", "Drums/kick.wav", "Set aside/kick.wav", 0, true}});
  auto assets = assets_for(state_, folder_);
  ASSERT_TRUE(assets);
  // Found by relative path, so the check does not depend on where the asset stands in the list.
  auto moved =
      std::ranges::find(*assets, std::string("Set aside/kick.wav"), &quor_core::model::Asset::rel_path);
  ASSERT_NE(moved, assets->end());
  EXPECT_EQ(moved->file_name, "kick.wav");
  EXPECT_EQ(moved->abs_path, folder_ / "Set aside/kick.wav");
  EXPECT_EQ(moved->id, "id-Drums/kick.wav");
  // Still two: the moved asset took the place of the old one and Bass.wav stayed.
  EXPECT_EQ(assets->size(), 2u);

  // The test saved no cache itself, so these entries come from the scan result that follow
  // changed.
  auto cached = load_cache(app_, folder_);
  ASSERT_TRUE(cached.contains("Set aside/kick.wav"));
  EXPECT_FALSE(cached.contains("Drums/kick.wav"));

  auto favourites = quor_core::favourites::load_or_none(*favourites_path(app_));
  ASSERT_EQ(favourites.size(), 1u);
  EXPECT_EQ(favourites[0].entry.abs_path, (folder_ / "Set aside/kick.wav").native());
}

TEST_F(FollowTest, NoMovesOrMovesOfAnotherFolderChangeNothing) {
  follow(app_, folder_, {});
  // The path is tested before it is used, so having no cache path at all passes too.
  EXPECT_FALSE(analysis_cache_path(app_, folder_) && fs::exists(*analysis_cache_path(app_, folder_)));
  // The move names the same relative path as the starred file but belongs to "Other"; matching on
  // the relative path alone would wrongly carry the favourite to "b.wav".
  follow(app_, dir_ / "Other", {{"x", "Drums/kick.wav", "b.wav", 0, false}});
  auto favourites = quor_core::favourites::load_or_none(*favourites_path(app_));
  EXPECT_EQ(favourites[0].entry.rel_path, "Drums/kick.wav");
  EXPECT_FALSE(fs::exists(*analysis_cache_path(app_, dir_ / "Other")));
}

// A tidy undone after a restart: the folder is listed from its cache and starred from the
// favourites, and both must name the files where the undo put them.
TEST_F(FollowTest, AFolderScannedInAnEarlierRunFollowsInItsCacheAndFavourites) {
  // Saved before the scans are cleared, since the cache is filled from that same map.
  save_cache(app_, folder_, (**state_.scans.lock())[folder_]);
  (**state_.scans.lock()).clear();
  follow(app_, folder_, {{"id-Drums/kick.wav", "Drums/kick.wav", "Set aside/kick.wav", 0, true}});
  const FolderAssets cached = load_cache(app_, folder_);
  ASSERT_TRUE(cached.contains("Set aside/kick.wav"));
  EXPECT_EQ(cached.at("Set aside/kick.wav").id, "id-Drums/kick.wav");
  EXPECT_FALSE(cached.contains("Drums/kick.wav"));
  EXPECT_TRUE(cached.contains("Bass.wav"));
  // Following through the cache must not make the folder look scanned in this run.
  EXPECT_TRUE((**state_.scans.lock()).empty());
  auto favourites = quor_core::favourites::load_or_none(*favourites_path(app_));
  ASSERT_EQ(favourites.size(), 1u);
  EXPECT_EQ(favourites[0].entry.abs_path, (folder_ / "Set aside/kick.wav").native());
}

}  // namespace
}  // namespace quor_app
