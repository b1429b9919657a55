// The sample cache: its file, what makes it unusable, the scanned libraries' table and following
// moves.
#include "app/samples/cache.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/library/analysis_cache.hpp"
#include "app/paths.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_app::library_mode {
namespace {

namespace fs = std::filesystem;

// Gives each test its own application state and a data folder inside a temporary directory. The
// library root is only a name: it keys the table and names the cache file, and the fixture never
// creates it. Members are built in the order written, so app_ has to stay below the directory, the
// states and the pool it is made from.
class SampleCacheTest : public ::testing::Test {
 protected:
  quor_core::temp_dir::TempDir dir_{"sample-cache"};
  AppState state_;
  player::PlayerState player_;
  std::unique_ptr<quor_core::workers::Pool> pool_ = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app_{state_, player_, *pool_, dir_.path() / "data"};
  const fs::path root_ = "/music/Samples";

  // Ids are "id-" plus the relative path, which is what the moves in the follow test name. The
  // folder is spelled out because a static function can't read root_; the two have to agree.
  static FolderSamples sample_items(std::initializer_list<const char*> rels) {
    FolderSamples out;
    for (const char* rel : rels) {
      quor_core::samples::SampleItem i;
      i.id = std::string("id-") + rel;
      i.rel_path = rel;
      i.abs_path = fs::path("/music/Samples") / rel;
      i.file_name = fs::path(rel).filename().string();
      i.size_bytes = 10;
      out[rel] = i;
    }
    return out;
  }
  std::string read_sample_cache() const {
    std::ifstream in(*cache_path(app_, root_), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Puts any text where the cache belongs, bypassing save_sample_cache, so that files the app
  // would not write itself can be loaded.
  void write_sample_cache(const std::string& text) const {
    std::ofstream(*cache_path(app_, root_), std::ios::binary) << text;
  }
};

TEST_F(SampleCacheTest, NamedByTheRootsHashAndSavedWholeWithNothingLeftBeside) {
  QUOR_NEED_TOOLS("b3sum");
  // An outside tool hashes the root's text, so the expected name doesn't come from the code under
  // test. The first 24 hex digits are the file's name.
  const auto sum = quor_core::tools::run("b3sum", {"--no-names", "-"}, "/music/Samples");
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(cache_path(app_, root_), dir_.path() / "data" / "Samples" / (sum.out.substr(0, 24) + ".json"));

  save_sample_cache(app_, root_, sample_items({"Kicks/a.wav"}), "stamp+1");
  EXPECT_EQ(load_sample_cache(app_, root_, "stamp+1"), sample_items({"Kicks/a.wav"}));
  EXPECT_TRUE(
      read_sample_cache().starts_with(R"({"version":8,"build":"stamp+1","root":"/music/Samples","items":{)"));
  // Saves never share a temporary name, and none is left behind.
  save_sample_cache(app_, root_, sample_items({"b.wav"}), "stamp+1");
  // Two saves have gone to this folder by now; a single entry shows that the second replaced the
  // first and that no temporary stayed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "data" / "Samples"), fs::directory_iterator()),
            1);
  EXPECT_EQ(load_sample_cache(app_, root_, "stamp+1"), sample_items({"b.wav"}));
  // Only the front is fixed here, since the rest depends on the models' fingerprint.
  EXPECT_TRUE(sample_build_stamp().starts_with("3d06f83a0a6b506e+"));
}

TEST_F(SampleCacheTest, UnusableFilesLoadAsNothing) {
  save_sample_cache(app_, root_, sample_items({"a.wav"}), "s");
  const std::string good = read_sample_cache();
  // Cuts out the value of "items": the 8 skipped characters are the quoted key and its colon, and
  // the ninth one taken off the length is the record's closing brace. For {"items":{}} that is 12
  // - 1 - 9 = 2 characters from position 9, the inner {}.
  const std::string items =
      good.substr(good.find("\"items\":") + 8, good.size() - good.find("\"items\":") - 9);
  // The first four load: the file as saved, one with an unknown key, one with its keys in another
  // order, and one written as a plain array in field order. The others each break one thing: an
  // older or newer version, another build or none, another root, a repeated key, text after the
  // end, or no text.
  struct Case {
    std::string text;
    bool loads;
  } cases[] = {
      {good, true},
      {R"({"note":"x","version":8,"build":"s","root":"/music/Samples","items":)" + items + "}", true},
      {R"({"items":)" + items + R"(,"root":"/music/Samples","build":"s","version":8})", true},
      {R"([8,"s","/music/Samples",)" + items + "]", true},
      {R"({"version":7,"build":"s","root":"/music/Samples","items":)" + items + "}", false},
      {R"({"version":9,"build":"s","root":"/music/Samples","items":)" + items + "}", false},
      {R"({"version":8,"build":"t","root":"/music/Samples","items":)" + items + "}", false},
      {R"({"version":8,"root":"/music/Samples","items":)" + items + "}", false},  // no build: no match
      {R"({"version":8,"build":"s","root":"/music/Other","items":)" + items + "}", false},
      {R"({"version":8,"build":"s","root":"/music/Samples","root":"/music/Samples","items":)" + items + "}",
       false},
      {good + "x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    write_sample_cache(c.text);
    // The saved library has one item, so an empty result can only mean that the file was turned
    // away.
    EXPECT_EQ(!load_sample_cache(app_, root_, "s").empty(), c.loads) << c.text.substr(0, 90);
  }
}

TEST_F(SampleCacheTest, ItemsForNeedsAScanInThisRunAndSortsByBytes) {
  // A usable cache on disk isn't enough for items_for, which looks only at the table.
  save_sample_cache(app_, root_, sample_items({"a.wav"}));
  auto none = items_for(state_, root_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kScanLibraryFirst);

  (**state_.sample_scans.lock())[table_key(root_)] =
      sample_items({"b.wav", "B.wav", "a", "a/b.wav", "ab.wav"});
  auto got = items_for(state_, fs::path("/music/Samples/"));  // a trailing separator names the same library
  ASSERT_TRUE(got);
  std::vector<std::string> order;
  for (const auto& i : *got) order.push_back(i.rel_path);
  // Bytes decide, not letters: "B" (0x42) comes before "a" (0x61), and the slash in "a/b.wav"
  // (0x2F) before the "b" in "ab.wav" (0x62).
  EXPECT_EQ(order, (std::vector<std::string>{"B.wav", "a", "a/b.wav", "ab.wav", "b.wav"}));

  (**state_.sample_scans.lock())[fs::path("/music/Empty")] = {};
  auto empty = items_for(state_, "/music/Empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(SampleCacheTest, FollowMovesTheTableAndTheCacheTogether) {
  const std::vector<quor_core::tidy::TidyMove> moves = {{"id-a.wav", "a.wav", "Kicks/Kick.wav", 10, false}};
  // Scanned in an earlier run only: the cache file, which the library lists, follows; the table
  // stays empty, so the organise commands still ask for a scan.
  save_sample_cache(app_, root_, sample_items({"a.wav", "b.wav"}));
  library_mode::follow(app_, root_, moves);
  const FolderSamples cached = load_sample_cache(app_, root_);
  EXPECT_TRUE(cached.contains("Kicks/Kick.wav"));
  EXPECT_FALSE(cached.contains("a.wav"));
  EXPECT_TRUE(state_.sample_scans.lock().value()->empty());

  // The cache is given one item and the table two, so the comparison at the end holds only if the
  // new cache is written from the table's entry and not from the old file.
  save_sample_cache(app_, root_, sample_items({"a.wav"}));
  const std::string before = read_sample_cache();
  (**state_.sample_scans.lock())[root_] = sample_items({"a.wav", "b.wav"});
  library_mode::follow(app_, root_, {});
  EXPECT_EQ(read_sample_cache(), before);  // no moves: nothing touched
  library_mode::follow(app_, root_, moves);
  const FolderSamples& entry = state_.sample_scans.lock().value()->at(root_);
  ASSERT_EQ(entry.size(), 2u);
  EXPECT_EQ(entry.at("Kicks/Kick.wav").abs_path, "/music/Samples/Kicks/Kick.wav");
  // sample_items sets no suggested name, so this one was worked out from the new path while
  // following.
  EXPECT_EQ(entry.at("Kicks/Kick.wav").suggested_name, "Kick");
  EXPECT_EQ(load_sample_cache(app_, root_), entry);
}

TEST(SampleRequests, OnlyACopysDestinationIsChecked) {
  quor_core::temp_dir::TempDir dir{"sample-request"};
  quor_core::samples::OrganiseRequest in_place;
  in_place.mode = quor_core::samples::OrganiseInPlace{};
  // A path that climbs out of the library passes unchanged: checked_request looks at a copy's
  // destination and at nothing else.
  in_place.names["x"] = "../../nowhere";
  EXPECT_EQ(checked_request(in_place), in_place);

  quor_core::samples::OrganiseRequest copy;
  // The trailing "/./" has to vanish from the result. The expected path is made canonical too, as
  // the temporary directory may itself be reached through a link.
  copy.mode = quor_core::samples::CopyInto{dir.path().string() + "/./"};
  auto checked = checked_request(copy);
  ASSERT_TRUE(checked);
  EXPECT_EQ(std::get<quor_core::samples::CopyInto>(checked->mode).destination,
            fs::canonical(dir.path()).string());
  copy.mode = quor_core::samples::CopyInto{"relative/place"};
  EXPECT_EQ(checked_request(copy).error(), kNotFullPath);
  // A full path isn't enough; the destination folder has to exist already.
  copy.mode = quor_core::samples::CopyInto{(dir.path() / "absent").string()};
  EXPECT_EQ(checked_request(copy).error(), kNotFound);
}

}  // namespace
}  // namespace quor_app::library_mode
