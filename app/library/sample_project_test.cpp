// The sample_project command: the demo folder in the data folder, the same path every time.
#include "app/library/sample_project.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

TEST(SampleProjectCommand, MakesTheDemoInTheDataFolderOnce) {
  quor_core::temp_dir::TempDir dir{"sample-project-cmd"};
  AppState state;
  player::PlayerState player;
  auto pool = quor_core::workers::Pool::start(1);
  ASSERT_TRUE(pool);
  // Neither "not yet" nor "data" exists, so the first call has to make both levels before the demo
  // can go in.
  const fs::path data = dir.path() / "not yet" / "data";
  AppHandle app{state, player, **pool, data};
  auto call = [&] {
    Call c(app, "sample_project", quor_core::json::Value{quor_core::json::Value::Object{}},
           std::make_shared<testing::RecordingReply>());
    return sample_project(c);
  };
  // The answer is a JSON string, so the expected text is the path inside plain quotes.
  const std::string expected = "\"" + (data / "Midnight Drive (sample project)").string() + "\"";
  EXPECT_EQ(call(), expected);
  EXPECT_TRUE(fs::is_regular_file(data / "Midnight Drive (sample project)" / "Bass DI.wav"));
  // The demo is there now; the second call must answer the same path rather than refuse the folder
  // or make another beside it.
  EXPECT_EQ(call(), expected);

  // An empty folder takes the demo's place. The name alone doesn't make it Zelv's, so the call
  // refuses instead of filling it.
  fs::remove_all(data / "Midnight Drive (sample project)");
  fs::create_directories(data / "Midnight Drive (sample project)");
  EXPECT_EQ(call().error(),
            "There's already a folder called “Midnight Drive (sample project)” that Zelv didn't make.");
}

}  // namespace
}  // namespace quor_app
