#include "app/studio/note.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/studio/audit_log.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

TEST(StudioNote, AppendsAnEntryAndNeverFails) {
  quor_core::temp_dir::TempDir tmp("note");
  AppState state;
  player::PlayerState player;
  auto pool = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app{state, player, *pool, tmp.path() / "data"};
  studio::note_with(app, quor_core::audit::Action::Cutdowns, fs::path(std::string("/Music/caf\xE9")),
                    "3 cutdowns made", 3, fs::path("/Music/out"), {"60s", "30s"});
  auto trail = quor_core::audit::read_log(*studio::log_path(app));
  ASSERT_EQ(trail.size(), 1u);
  EXPECT_EQ(trail[0].folder, "/Music/caf\xEF\xBF\xBD");
  EXPECT_EQ(trail[0].output, "/Music/out");
  EXPECT_EQ(trail[0].files, 3u);
  EXPECT_EQ(trail[0].details, (std::vector<std::string>{"60s", "30s"}));
  EXPECT_EQ(trail[0].by, app.by);
  EXPECT_GT(trail[0].at_unix, 1600000000);

  // A data folder that can't be made: the note is dropped quietly.
  std::ofstream(tmp.path() / "file") << "x";
  app.data_dir = tmp.path() / "file" / "data";
  studio::note(app, quor_core::audit::Action::Tidy, "/Music", "tidied", 1, std::nullopt);
  EXPECT_FALSE(fs::exists(tmp.path() / "file" / "data"));
}

}  // namespace
}  // namespace quor_app
