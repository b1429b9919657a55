// The review commands: the scan they read, the order the session review takes files in, and the
// archive's projects named from the folder.
#include "app/review/review.hpp"

#include <gtest/gtest.h>

#include "app/library/analysis_cache.hpp"
#include "app/paths.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/review/review.hpp"
#include "quor-core/testing/assets.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;
using quor_core::assets::audio_asset;

// Member order matters: `app` is built from `state`, `player` and `pool`, so they are declared
// before it and destroyed after it. `root` is canonical, so the path used as a key into the scans
// holds no links.
struct ReviewCommandsApp {
  quor_core::temp_dir::TempDir dir{"review-commands"};
  fs::path root = fs::canonical(dir.path());
  AppState state;
  player::PlayerState player;
  std::unique_ptr<quor_core::workers::Pool> pool = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app{state, player, *pool, dir.path() / "data"};

  // Runs a command directly on this thread and returns its answer. The folder is pasted into the
  // JSON unescaped, so its path must hold no quote or backslash.
  Answer call(Answer (*command)(Call&), const std::string& name, const fs::path& folder) {
    Call c(app, name, *quor_core::json::parse_value(R"({"root":")" + folder.string() + R"("})"),
           std::make_shared<testing::RecordingReply>());
    return command(c);
  }
};

// A folder that exists but has no scan gives `kScanFirst`, while a missing one gives `kNotFound`,
// because the path check runs before the scan is looked up.
TEST(ReviewCommands, NeedAScanAndReviewInPathOrder) {
  ReviewCommandsApp t;
  EXPECT_EQ(t.call(review_session, "review_session", t.root).error(), kScanFirst);
  EXPECT_EQ(t.call(review_archive, "review_archive", t.root).error(), kScanFirst);
  EXPECT_EQ(t.call(review_session, "review_session", t.root / "gone").error(), kNotFound);

  auto a = audio_asset("a", "a/b.wav");
  auto bak = audio_asset("bak", "a/b.wav.bak");
  auto c = audio_asset("c", "a/c.wav");
  // The differing rates produce sample-rate findings, and the order of those findings shows the
  // order in which the files were reviewed.
  bak.audio->sample_rate = 44100;
  c.audio->sample_rate = 96000;
  // The scan's own keys put the files in another order than their paths.
  (**t.state.scans.lock())[t.root] = {{"1", c}, {"2", bak}, {"3", a}};
  const auto first = t.call(review_session, "review_session", t.root);
  ASSERT_TRUE(first) << first.error();
  (**t.state.scans.lock())[t.root] = {{"1", a}, {"2", c}, {"3", bak}};
  // The same assets under other keys must give an identical answer, which holds because
  // `review_session` sorts them before reviewing.
  EXPECT_EQ(t.call(review_session, "review_session", t.root), first);
  EXPECT_TRUE(first->starts_with(R"({"groups":[],"findings":[{"assetId":"a","code":"sample-rate",)"))
      << *first;
  EXPECT_NE(first->find(R"("},{"assetId":"bak","code":"sample-rate",)"), std::string::npos) << *first;
  EXPECT_NE(first->find(R"("session":{"tempo":null,"key":null,)"), std::string::npos) << *first;

  // A path that is a prefix of another comes first, so "a/b.wav" precedes "a/b.wav.bak", and both
  // precede "a/c.wav".
  const auto order = quor_core::review::in_review_order({c, bak, a});
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0].rel_path, "a/b.wav");
  EXPECT_EQ(order[1].rel_path, "a/b.wav.bak");
  EXPECT_EQ(order[2].rel_path, "a/c.wav");
}

TEST(ReviewCommands, ArchiveProjectsAreNamedFromTheFolder) {
  ReviewCommandsApp t;
  const fs::path archive = t.root / "Archive 2019";
  fs::create_directories(archive);
  auto loose = audio_asset("l", "notes.wav");
  auto copy = audio_asset("c2", "Song A/Mixes/Song A (1).wav");
  auto kept = audio_asset("c1", "Song A/Mixes/Song A.wav");
  // Equal hash and size make the two files duplicates. The copy is listed first in the scan, so
  // the keeper can't simply be the first one met.
  copy.file_hash = kept.file_hash = "same";
  copy.size_bytes = kept.size_bytes = 524288;
  (**t.state.scans.lock())[archive] = {{"x", loose}, {"y", copy}, {"z", kept}};
  const auto answer = t.call(review_archive, "review_archive", archive);
  ASSERT_TRUE(answer) << answer.error();
  // Both files lie in a bounce folder: the copy is a copy of the final bounce.
  EXPECT_TRUE(
      answer->starts_with(R"({"projects":[{"name":"Song A","folder":"Song A","files":2,"finalBounce":)"
                          R"({"assetId":"c1","relPath":"Song A/Mixes/Song A.wav","reason":)"))
      << *answer;
  EXPECT_NE(answer->find(R"("items":[{"assetId":"c2","relPath":"Song A/Mixes/Song A (1).wav",)"
                         R"("kind":"duplicateBounce","keeper":"Song A/Mixes/Song A.wav",)"),
            std::string::npos)
      << *answer;
  // The loose file forms a project named after the folder, with an empty "folder". One copy of
  // 524288 bytes can be set aside, half of 1048576, hence "0.5 MB"; the kept bounce isn't counted.
  EXPECT_NE(answer->find(R"({"name":"Archive 2019","folder":"","files":1,"finalBounce":null,"items":[]}],)"
                         R"("suggestedBytes":524288,"notes":["Setting the ticked files aside frees 0.5 MB)"),
            std::string::npos)
      << *answer;
}

}  // namespace
}  // namespace quor_app
