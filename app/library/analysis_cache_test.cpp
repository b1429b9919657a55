// The analysis cache: its name, what makes it unusable, and the scanned folders' results.
#include "app/library/analysis_cache.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/state.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

// Gives each test an app whose data folder lies in a temporary directory. `folder_` need not
// exist, because the cache functions use only its path.
class AnalysisCacheTest : public ::testing::Test {
 protected:
  // `app_` is built from the members above it, so they have to stay declared before it.
  quor_core::temp_dir::TempDir dir_{"cache"};
  AppState state_;
  player::PlayerState player_;
  std::unique_ptr<quor_core::workers::Pool> pool_ = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app_{state_, player_, *pool_, dir_.path() / "data"};
  const fs::path folder_ = "/music/Album";

  static FolderAssets one_asset() {
    quor_core::model::Asset a;
    a.id = "abcd";
    a.rel_path = "Drums/kick.wav";
    a.abs_path = "/music/Album/Drums/kick.wav";
    a.file_name = "kick.wav";
    a.size_bytes = 10;
    // These values are exact in binary, so they can be compared for equality after the trip
    // through JSON text.
    a.waveform = quor_core::model::Waveform{{-0.5f, 0.25f}, {0.5f, 0.75f}};
    return {{a.rel_path, a}};
  }
  std::string read_cache() const {
    std::ifstream in(*analysis_cache_path(app_, folder_), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write_cache(const std::string& text) const {
    // Opening a stream creates no folders: a `save_cache` has to come first to make the Analysis
    // folder.
    std::ofstream(*analysis_cache_path(app_, folder_), std::ios::binary) << text;
  }
};

TEST_F(AnalysisCacheTest, NamedByTheFolderTextsHashAsB3sumGivesIt) {
  QUOR_NEED_TOOLS("b3sum");
  // The text goes in without a newline, which would change the hash; `--no-names` leaves the
  // digest at the start of the output.
  const auto sum = quor_core::tools::run("b3sum", {"--no-names", "-"}, "/music/Album");
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(analysis_cache_path(app_, folder_),
            dir_.path() / "data" / "Analysis" / (sum.out.substr(0, 24) + ".json"));
  // The same folder spelled with a trailing slash has a cache of its own.
  EXPECT_NE(folder_file_name("/music/Album"), folder_file_name("/music/Album/"));
}

TEST_F(AnalysisCacheTest, SavedAssetsLoadBackForTheSameFolderAndBuild) {
  save_cache(app_, folder_, one_asset(), "stamp+1");
  EXPECT_EQ(load_cache(app_, folder_, "stamp+1"), one_asset());
  EXPECT_TRUE(load_cache(app_, folder_, "stamp+2").empty());
  const std::string text = read_cache();
  // Pins the key order and the compact layout.
  EXPECT_TRUE(text.starts_with(R"({"version":7,"build":"stamp+1","root":"/music/Album","assets":{)")) << text;
  // Only the target is left in the folder: no temporary beside it.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(dir_.path() / "data" / "Analysis"), fs::directory_iterator()), 1);

  // An empty save replaces the earlier assets instead of merging with them. Loading it then looks
  // the same as having no cache.
  save_cache(app_, folder_, {}, "stamp+1");
  EXPECT_EQ(read_cache(), R"({"version":7,"build":"stamp+1","root":"/music/Album","assets":{}})");
  EXPECT_TRUE(load_cache(app_, folder_, "stamp+1").empty());
}

TEST_F(AnalysisCacheTest, UnusableFilesLoadAsNothing) {
  save_cache(app_, folder_, one_asset(), "s");
  const std::string good = read_cache();
  // Everything from the assets key to the closing brace, so that a case can change the head alone.
  const std::string body = good.substr(good.find("\"assets\""));
  // An unknown key is ignored. A version, build or root that differs, a second `assets` key, a
  // file cut short by three bytes and an empty one each load as nothing.
  struct Case {
    std::string text;
    bool loads;
  } cases[] = {
      {good, true},
      {R"({"note":"x","version":7,"build":"s","root":"/music/Album",)" + body, true},
      {R"({"version":6,"build":"s","root":"/music/Album",)" + body, false},
      {R"({"version":7,"build":"t","root":"/music/Album",)" + body, false},
      {R"({"version":7,"build":"s","root":"/music/Other",)" + body, false},
      {R"({"version":7,"build":"s","root":"/music/Album","assets":{},)" + body, false},
      {good.substr(0, good.size() - 3), false},
      {"", false},
  };
  for (const Case& c : cases) {
    write_cache(c.text);
    EXPECT_EQ(!load_cache(app_, folder_, "s").empty(), c.loads) << c.text.substr(0, 80);
  }
}

TEST_F(AnalysisCacheTest, AssetsForNeedsAScanInThisRun) {
  // A cache on disk is not enough: `assets_for` looks only at this run's results, so it still asks
  // for a scan.
  save_cache(app_, folder_, one_asset());
  auto none = assets_for(state_, folder_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kScanFirst);
  (**state_.scans.lock())[folder_] = one_asset();
  auto got = assets_for(state_, folder_);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().rel_path, "Drums/kick.wav");
}

TEST(ModelsFingerprint, ChangesWithAnyFileAndIgnoresWhereTheFolderIs) {
  quor_core::temp_dir::TempDir a{"models"}, b{"models"};
  // A missing folder and an empty one both give the hash of no input, still 16 digits long.
  const std::string nothing = models_fingerprint_of(a.path() / "absent");
  EXPECT_EQ(nothing, models_fingerprint_of(a.path()));
  EXPECT_EQ(nothing.size(), 16u);
  // The same files under two different parents, to show that only relative paths and contents
  // count.
  for (const auto& root : {a.path(), b.path()}) {
    fs::create_directories(root / "beats");
    std::ofstream(root / "beats" / "model.onnx") << "weights";
    std::ofstream(root / ".keep") << "";
  }
  const std::string first = models_fingerprint_of(a.path());
  EXPECT_NE(first, nothing);
  EXPECT_EQ(models_fingerprint_of(b.path()), first);
  // The same length as before, so the contents must be what changes the hash.
  std::ofstream(b.path() / "beats" / "model.onnx") << "weightz";
  EXPECT_NE(models_fingerprint_of(b.path()), first);
  // An empty file adds no contents; its name alone has to change the hash.
  std::ofstream(a.path() / "empty") << "";
  EXPECT_NE(models_fingerprint_of(a.path()), first);
  // Equal addresses show that both calls return the one kept string.
  EXPECT_EQ(&models_fingerprint(), &models_fingerprint());
}

}  // namespace
}  // namespace quor_app
