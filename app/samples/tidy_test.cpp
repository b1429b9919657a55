// The tidy commands: refusals before the engine, the moving flag, and the scan result following
// a run and its undo.
#include "app/samples/tidy.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/library/analysis_cache.hpp"
#include "app/paths.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/assets.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

// Everything a command needs, without the interface. Member order matters: `app` is built from the
// state, player and pool above it, and `root` from `dir`, so each must be declared before what
// uses it.
struct TidyCommandsApp {
  quor_core::temp_dir::TempDir dir{"tidy-commands"};
  // Resolved, because the test stores its scan under this path and the commands must arrive at the
  // same key from the text they are given.
  fs::path root = fs::canonical(dir.path());
  AppState state;
  player::PlayerState player;
  std::unique_ptr<quor_core::workers::Pool> pool = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app{state, player, *pool, dir.path() / "data"};

  // Runs the command directly on the calling thread and returns its answer, so state can be
  // checked straight afterwards.
  Answer call(Answer (*command)(Call&), const std::string& name, const std::string& args) {
    auto reply = std::make_shared<testing::RecordingReply>();
    Call c(app, name, *quor_core::json::parse_value(args), reply);
    return command(c);
  }
  // Undo takes only the root, so it is called without the request.
  std::string args(bool with_request = true) const {
    const std::string request =
        R"(,"request":{"tracks":[{"assetId":"k","name":"Kick","group":"drums"}],"setAside":[],)"
        R"("groupFolders":true,"numberFiles":false})";
    return R"({"root":")" + root.string() + "\"" + (with_request ? request : "") + "}";
  }
};

TEST(TidyCommands, RunAndUndoFollowTheFiles) {
  TidyCommandsApp t;
  std::ofstream(t.root / "kick.wav") << "abc";
  // Planning and running need a scan and are refused alike. Undo needs none, so it gets as far as
  // finding that there is nothing to undo.
  EXPECT_EQ(t.call(plan_tidy, "plan_tidy", t.args()).error(), kScanFirst);
  EXPECT_EQ(t.call(run_tidy, "run_tidy", t.args()).error(), kScanFirst);
  EXPECT_EQ(t.call(undo_tidy, "undo_tidy", t.args(false)).error(), "There's no tidy to undo in this folder.");

  auto kick = quor_core::assets::audio_asset("k", "kick.wav");
  // Matches the 3 bytes written above; the plan repeats it as "size":3.
  kick.size_bytes = 3;
  kick.abs_path = t.root / "kick.wav";
  (**t.state.scans.lock())[t.root] = {{"kick.wav", kick}};

  // The group gives the folder and the track's name the file name, while the extension stays:
  // kick.wav becomes Drums/Kick.wav, with no number because numberFiles is false.
  auto plan = t.call(plan_tidy, "plan_tidy", t.args());
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(*plan,
            R"({"moves":[{"assetId":"k","from":"kick.wav","to":"Drums/Kick.wav","size":3,"setAside":false}],)"
            R"("unchanged":0,"untouched":0,"notes":[]})");

  t.state.moving = true;
  EXPECT_EQ(t.call(run_tidy, "run_tidy", t.args()).error(), kAlreadyMoving);
  // The refused run must not lower a flag that another move holds.
  EXPECT_TRUE(t.state.moving);
  t.state.moving = false;
  t.state.scanning = true;
  EXPECT_EQ(t.call(run_tidy, "run_tidy", t.args()).error(), kScanReading);
  // A refusal because of a scan must not leave the moving flag up, or later moves would be refused
  // too.
  EXPECT_FALSE(t.state.moving);
  t.state.scanning = false;

  auto ran = t.call(run_tidy, "run_tidy", t.args());
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(t.state.moving);
  EXPECT_TRUE(fs::exists(t.root / "Drums/Kick.wav"));
  auto assets = assets_for(t.state, t.root);
  ASSERT_TRUE(assets);
  ASSERT_EQ(assets->size(), 1U);
  // No scan has run since the move, so the new path can only come from the stored result having
  // followed the file.
  EXPECT_EQ(assets->front().rel_path, "Drums/Kick.wav");

  auto undone = t.call(undo_tidy, "undo_tidy", t.args(false));
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_NE(undone->find(R"("restored":1,"skipped":[])"), std::string::npos) << *undone;
  EXPECT_TRUE(fs::exists(t.root / "kick.wav"));
  // Undo also removes the folder that the run had made.
  EXPECT_FALSE(fs::exists(t.root / "Drums"));
  assets = assets_for(t.state, t.root);
  ASSERT_TRUE(assets);
  EXPECT_EQ(assets->front().rel_path, "kick.wav");
}

}  // namespace
}  // namespace quor_app
